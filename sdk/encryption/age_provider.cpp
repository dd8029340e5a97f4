/*
 * Implements the age secret provider by running the external age and age-keygen tools through
 * runAgeTool, which reports output, error text and error in a ToolRun. Encrypt passes the
 * plaintext on standard input; Decrypt hands the whole job, with this provider's error texts, to
 * the shared ageDecrypt helper; GenerateKeypair scans the keygen output for the public key and the
 * identity.
 */
#include "sdk/encryption/age_provider.hpp"

#include <fmt/format.h>

#include "platform/strfmt/strfmt.hpp"
#include "sdk/encryption/age_tool.hpp"

namespace ostrel::sdk::encryption {
namespace {

using platform::Error;
using platform::Result;

Error toolError(std::string_view tool, const ToolRun& run) {
  // The tool's error stays as the cause, so callers can still inspect it.
  return Error::withCause(fmt::format("{}: {} ({})", tool, run.errText, run.error), run.error);
}

// Built once at namespace scope and shared by every Decrypt call.
const AgeDecryptTexts kDecryptTexts{
    .missingKey = "age: private key (identity) is required",
    .missingData = "age: ciphertext is required",
    .createFile = "age: create temp key file",
    .setMode = "age: set key file permissions",
    .writeKey = "age: write identity",
    .toolFailed = [](std::string_view errText, const Error& cause) {
      return Error::withCause(fmt::format("age decrypt: {} ({})", errText, cause), cause);
    },
};

}  // namespace

Result<std::string> AGEProvider::Decrypt(const platform::Context& ctx, std::string_view ciphertext,
                                         std::string_view privateKey) const {
  return ageDecrypt(ctx, ciphertext, privateKey, kDecryptTexts);
}

Result<std::string> AGEProvider::Encrypt(const platform::Context& ctx, std::string_view plaintext,
                                         std::string_view recipientKey) const {
  // Arguments are checked before any tool runs; if both are empty, the missing key is the one
  // reported.
  if (recipientKey.empty()) return Error("age: public key (recipient) is required");
  if (plaintext.empty()) return Error("age: plaintext is required");
  // The recipient is one argument after -r: it cannot become an option of its own.
  ToolRun run = runAgeTool(ctx, {"age", "-r", std::string(recipientKey), "-a"}, plaintext);
  if (run.error) return toolError("age encrypt", run);
  return std::move(run.out);
}

Result<Keypair> AGEProvider::GenerateKeypair(const platform::Context& ctx) const {
  // nullopt: age-keygen gets no standard input.
  ToolRun run = runAgeTool(ctx, {"age-keygen"}, std::nullopt);
  if (run.error) return toolError("age-keygen", run);
  constexpr std::string_view kPublicKeyComment = "# public key: ";
  std::string_view publicKey, privateKey;
  // Splits on '\n' and also takes a last line without one; a later matching line replaces an
  // earlier one, so the last of each wins.
  for (std::string_view rest = run.out; !rest.empty();) {
    const auto end = rest.find('\n');
    // Trimming also removes a '\r' from CRLF output before the prefix tests.
    const std::string_view line = platform::strfmt::trimSpace(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (line.starts_with(kPublicKeyComment)) {
      publicKey = line.substr(kPublicKeyComment.size());
    } else if (line.starts_with(kAgeSecretKeyPrefix)) {
      privateKey = line;
    }
  }
  // Both parts must be found; the error leaves out the output, which holds the private key.
  if (publicKey.empty() || privateKey.empty()) return Error("age-keygen: failed to parse output");
  return Keypair(std::string(publicKey), std::string(privateKey));
}

}  // namespace ostrel::sdk::encryption
