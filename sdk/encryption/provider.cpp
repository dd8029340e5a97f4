/*
 * Chooses a secret-encryption provider by name and wipes the private key of each Keypair when it
 * is destroyed. NewSecretProvider folds the name to lower case and maps it to the age or NaCl
 * implementation. ProviderSettings::read takes that name from a settings source, and
 * NewSecretProviderFromEnv passes it on unchanged.
 */
#include "sdk/encryption/provider.hpp"

#include <algorithm>
#include <cctype>

#include "platform/crypto/crypto.hpp"
#include "platform/strfmt/strfmt.hpp"
#include "sdk/encryption/age_provider.hpp"
#include "sdk/encryption/nacl_provider.hpp"

namespace ostrel::sdk::encryption {

using platform::Error;
using platform::Result;

Keypair::Keypair(std::string publicKey, std::string privateKey)
    : publicKey(std::move(publicKey)), privateKey(std::move(privateKey)) {}

// The wipe runs in the destructor body, before the string member itself is destroyed.
Keypair::~Keypair() { platform::crypto::wipe(privateKey); }

Result<std::unique_ptr<SecretProvider>> NewSecretProvider(std::string_view name) {
  std::string lower(name);
  // The lambda takes unsigned char so that bytes above 127 do not reach tolower as negative
  // values.
  std::ranges::transform(lower, lower.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  // An empty name selects age, so an unset or empty setting falls back to it.
  if (lower.empty() || lower == "age") return std::unique_ptr<SecretProvider>(std::make_unique<AGEProvider>());
  if (lower == "nacl" || lower == "x25519") return std::unique_ptr<SecretProvider>(std::make_unique<NaClProvider>());
  // The message quotes the caller's `name`, not the lowered copy, so "AES" is reported as "AES".
  return Error("unknown secret provider: " + platform::strfmt::quote(name) + " (supported: age, nacl)");
}

ProviderSettings ProviderSettings::read(const platform::settings::Source& source) {
  return {.provider = source.text("JORV_SECRET_PROVIDER")};
}

Result<std::unique_ptr<SecretProvider>> NewSecretProviderFromEnv(const ProviderSettings& settings) {
  return NewSecretProvider(settings.provider);
}

}  // namespace ostrel::sdk::encryption
