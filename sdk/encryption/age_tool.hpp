// Running the age tools, shared by AGEProvider and the direct decryption of
// pkg/secrets.
//
// The tools are found on the process's search path and run as children with
// their input on a pipe, under the caller's Context only. Their standard
// output is kept up to kAgeOutputCap bytes, above any secret the API accepts
// (request bodies are bounded at 1 MiB); a longer output fails the run, so a
// cut plaintext or ciphertext is never returned.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/context/context.hpp"
#include "platform/errors/result.hpp"

namespace ostrel::sdk::encryption {

inline constexpr std::size_t kAgeOutputCap = 8 << 20;

// One tool run. `error` is set when the tool could not start, ended with a
// non-zero status or a signal, or wrote more than kAgeOutputCap bytes.
struct ToolRun {
  std::string out;       // standard output, unchanged
  std::string errText;   // standard error without surrounding blanks and line ends
  platform::Error error;

  ToolRun() = default;
  ~ToolRun();  // wipes `out`: it holds a plaintext or a private key
  ToolRun(ToolRun&&) noexcept = default;
  ToolRun& operator=(ToolRun&&) = delete;
};

ToolRun runAgeTool(const platform::Context& ctx, const std::vector<std::string>& argv,
                   std::optional<std::string_view> input);

// The wording of each failure of ageDecrypt; the callers word them differently.
struct AgeDecryptTexts {
  std::string_view missingKey;    // empty private key
  std::string_view missingData;   // empty ciphertext
  std::string_view createFile;    // prefix of "<text>: <cause>"
  std::string_view setMode;       // likewise
  std::string_view writeKey;      // likewise
  // The error of a failed `age -d` run from its trimmed standard error and the run's error.
  platform::Error (*toolFailed)(std::string_view errText, const platform::Error& cause);
};

// Opens an age ciphertext with an identity: the identity goes, followed by a
// line feed, into a new file "age-identity-<random>" of mode 0600 in the
// system's temporary directory (TMPDIR, else /tmp), `age -d -i <file>` reads
// the ciphertext on its standard input, and the file is removed on every path.
platform::Result<std::string> ageDecrypt(const platform::Context& ctx, std::string_view ciphertext,
                                         std::string_view identity, const AgeDecryptTexts& texts);

}  // namespace ostrel::sdk::encryption
