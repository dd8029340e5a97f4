/*
 * Makes secret IDs from 16 random bytes, which encode to 22 unpadded URL-safe base64 characters
 * after the "secret-" prefix; a random-source failure is wrapped with "secret ID".
 */
#include "pkg/secrets/secret.hpp"

#include "platform/crypto/crypto.hpp"

namespace ostrel::secrets {

platform::Result<std::string> GenerateSecretID() {
  auto bytes = platform::crypto::randomBytes(16);
  if (!bytes) return platform::Error::wrap("secret ID", bytes.error());
  return "secret-" + platform::crypto::base64RawUrlEncode(*bytes);
}

}  // namespace ostrel::secrets
