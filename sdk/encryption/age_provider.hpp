// The age provider: the real `age` and `age-keygen` tools (found on the
// search path) do the cryptography; see age_tool.hpp for how they run.
//
// Errors, besides the empty-argument checks:
//   Encrypt          "age encrypt: <trimmed stderr> (<run error>)"
//   Decrypt          "age: create temp key file: <cause>", "age: set key file
//                    permissions: <cause>", "age: write identity: <cause>",
//                    "age decrypt: <trimmed stderr> (<run error>)"
//   GenerateKeypair  "age-keygen: <trimmed stderr> (<run error>)", or
//                    "age-keygen: failed to parse output" (without the output,
//                    which holds the private key)
#pragma once

#include "sdk/encryption/provider.hpp"

namespace ostrel::sdk::encryption {

// The prefix of an age identity's text form.
inline constexpr std::string_view kAgeSecretKeyPrefix = "AGE-SECRET-KEY-";

class AGEProvider final : public SecretProvider {
 public:
  // `age -d -i <identity file>` with the ciphertext (armoured or binary) on standard input.
  platform::Result<std::string> Decrypt(const platform::Context& ctx, std::string_view ciphertext,
                                        std::string_view privateKey) const override;
  // `age -r <recipient> -a`: the armoured ciphertext, as the tool wrote it.
  platform::Result<std::string> Encrypt(const platform::Context& ctx, std::string_view plaintext,
                                        std::string_view recipientKey) const override;
  // `age-keygen`: the "# public key: " comment and the identity line of its
  // output (the last of each when there are several).
  platform::Result<Keypair> GenerateKeypair(const platform::Context& ctx) const override;
  std::string_view Name() const override { return "age"; }
};

}  // namespace ostrel::sdk::encryption
