/*
 * Passes this package's error texts to the shared age decryption routine and exposes it as
 * Decrypt, so the steps are shared and only the messages differ.
 */
#include "pkg/secrets/decrypt.hpp"

#include <fmt/format.h>

#include "platform/strfmt/strfmt.hpp"
#include "sdk/encryption/age_tool.hpp"

namespace ostrel::secrets {
namespace {

using platform::Error;

const sdk::encryption::AgeDecryptTexts kTexts{
    .missingKey = "private key (identity) is required",
    .missingData = "encrypted data is required",
    .createFile = "failed to create temp key file",
    .setMode = "failed to set key file permissions",
    .writeKey = "failed to write identity",
    .toolFailed = [](std::string_view errText, const Error& cause) {
      // The text carries the tool's error output and the run error, and the run error is also kept
      // as the cause.
      return Error::withCause(fmt::format("age decrypt failed: {} (err: {})", errText, cause), cause);
    },
};

}  // namespace

platform::Result<std::string> Decrypt(const platform::Context& ctx, std::string_view data, std::string_view privateKey) {
  return sdk::encryption::ageDecrypt(ctx, data, privateKey, kTexts);
}

}  // namespace ostrel::secrets
