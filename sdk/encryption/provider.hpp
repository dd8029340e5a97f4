// Secret encryption providers: encrypt a workload secret to the server's
// public key and decrypt it with the matching private key at deploy time.
//
//   "age"   AGEProvider: the `age` and `age-keygen` tools; age recipients
//           ("age1...") and identities ("AGE-SECRET-KEY-1...") in their text forms.
//   "nacl"  NaClProvider: X25519 with XChaCha20-Poly1305, raw 32-byte keys as
//           64 hex digits or base64.
//
// Providers hold no state: one instance serves any number of threads. Every
// operation takes the caller's Context; the age tools have no deadline of
// their own and are killed (with their process group) when it is done, the
// NaCl provider works in memory and does not look at it.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/context/context.hpp"
#include "platform/errors/result.hpp"
#include "platform/settings/settings.hpp"

namespace ostrel::sdk::encryption {

// Bytes of an X25519 key and of the derived symmetric key.
inline constexpr std::size_t KeySize = 32;
// Bytes of an XChaCha20-Poly1305 nonce.
inline constexpr std::size_t NonceSize = 24;

// A new key pair; the private key is wiped when the pair goes away.
struct Keypair {
  std::string publicKey;
  std::string privateKey;

  Keypair(std::string publicKey, std::string privateKey);
  ~Keypair();
  Keypair(Keypair&&) noexcept = default;
  Keypair& operator=(Keypair&&) = delete;  // would drop the old private key unwiped
};

class SecretProvider {
 public:
  virtual ~SecretProvider() = default;

  // The plaintext of `ciphertext`, opened with `privateKey`. An empty private
  // key is reported before an empty ciphertext.
  virtual platform::Result<std::string> Decrypt(const platform::Context& ctx, std::string_view ciphertext,
                                                std::string_view privateKey) const = 0;
  // `plaintext` sealed to `recipientKey`. An empty key is reported before an
  // empty plaintext.
  virtual platform::Result<std::string> Encrypt(const platform::Context& ctx, std::string_view plaintext,
                                                std::string_view recipientKey) const = 0;
  virtual platform::Result<Keypair> GenerateKeypair(const platform::Context& ctx) const = 0;
  // "age" or "nacl".
  virtual std::string_view Name() const = 0;
};

// The provider of `name`, compared without regard to case: "" and "age" give
// the AGEProvider, "nacl" and "x25519" the NaClProvider; any other name fails
// with `unknown secret provider: "<name>" (supported: age, nacl)`, the name
// quoted as it was given.
platform::Result<std::unique_ptr<SecretProvider>> NewSecretProvider(std::string_view name);

// The provider choice, read once at start-up.
struct ProviderSettings {
  std::string provider;  // JORV_SECRET_PROVIDER, unchanged (not trimmed); unset or empty: age

  static ProviderSettings read(const platform::settings::Source& source);
};

// NewSecretProvider of the configured name.
platform::Result<std::unique_ptr<SecretProvider>> NewSecretProviderFromEnv(const ProviderSettings& settings);

}  // namespace ostrel::sdk::encryption
