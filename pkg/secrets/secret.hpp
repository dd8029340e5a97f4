// Workload secrets as the server keeps them: encrypted by the client to the
// server's public key and stored exactly as sent. Nothing here ever holds
// a plaintext; the ciphertext is opened only at deploy time (decrypt.hpp or a
// provider of sdk/encryption).
#pragma once

#include <string>
#include <string_view>

#include "ledger/types/codec.hpp"
#include "ledger/types/time.hpp"
#include "platform/errors/result.hpp"

namespace ostrel::secrets {

// The kind of a secret. Clients may send any text; "env" (the default) marks
// an environment variable of the workload, the only kind deploys use.
using SecretType = std::string;
inline constexpr std::string_view SecretTypeEnv = "env";

// One stored secret. JSON members in this order; RFC 3339 UTC time with as
// many fraction digits as needed (up to nine).
struct EncryptedSecret {
  std::string ID;          // "secret-" and 22 URL-safe base64 characters (GenerateSecretID)
  std::string Name;        // for "env", the variable's name
  SecretType Type;
  std::string Ciphertext;  // exactly as the client sent it
  std::string Recipient;   // the public key it was encrypted to
  std::string MountPath;   // stored, not otherwise read
  ledger::types::Time Created;
  std::string PlaintextHash;  // never set here; kept when read from a file

  template <class V>
  void visit(V& v) {
    v("id", ID);
    v("name", Name);
    v("type", Type);
    v("ciphertext", Ciphertext);
    v("recipient", Recipient);
    v("mount_path", MountPath, ledger::types::kOmitEmpty);
    v("created", Created);
    v("plaintext_hash", PlaintextHash, ledger::types::kOmitEmpty);
  }
};

// A new secret ID: "secret-" and 16 random bytes in URL-safe base64 without
// "=" fill, 29 characters in all. Fails only when the random source does.
platform::Result<std::string> GenerateSecretID();

}  // namespace ostrel::secrets
