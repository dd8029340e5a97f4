/*
 * Runs age child processes, and opens age ciphertexts through a temporary identity file.
 * runAgeTool runs one tool under the caller's Context, caps standard output at kAgeOutputCap and
 * keeps the trimmed standard error. On a failed run it wipes the output instead of returning it.
 * ageDecrypt checks its arguments, then has IdentityFile create, chmod and fill a file in the
 * temporary directory, in that order, and passes that file's path to `age -d -i` with the
 * ciphertext as input. The file is unlinked when ageDecrypt returns, whatever the outcome.
 */
#include "sdk/encryption/age_tool.hpp"

#include <cerrno>
#include <cstring>
#include <filesystem>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/crypto/crypto.hpp"
#include "platform/proc/proc.hpp"
#include "platform/strfmt/strfmt.hpp"

namespace ostrel::sdk::encryption {
namespace {

using platform::Error;
using platform::Result;

Error errnoError(int e) { return Error(std::strerror(e)); }

// The temporary identity file: removed (and its descriptor closed) when it goes away.
class IdentityFile {
 public:
  IdentityFile() = default;
  IdentityFile(const IdentityFile&) = delete;
  IdentityFile& operator=(const IdentityFile&) = delete;
  // The descriptor is closed before the unlink. The unlink happens only once create has stored a
  // path, so a file that was never created is left alone.
  ~IdentityFile() {
    closeFd();
    if (!path_.empty()) ::unlink(path_.c_str());
  }

  // mkostemp in the temporary directory: mode 0600, close-on-exec, so that
  // concurrent children never inherit it.
  Error create() {
    std::error_code ec;
    const std::filesystem::path dir = std::filesystem::temp_directory_path(ec);
    if (ec) return Error(ec.message());
    std::string pattern = (dir / "age-identity-XXXXXX").string();
    // mkostemp replaces the trailing XXXXXX inside `pattern` itself, which then becomes the file's
    // path. On failure the error names the pattern that was tried.
    const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) return Error(pattern + ": " + std::strerror(errno));
    fd_ = fd;
    path_ = std::move(pattern);
    return Error();
  }

  Error setMode() { return ::fchmod(fd_, 0600) == 0 ? Error() : errnoError(errno); }

  // The identity and a line feed, then close: written from the caller's
  // buffer, so no copy of the key is made here.
  Error write(std::string_view identity) {
    for (std::string_view part : {identity, std::string_view("\n")}) {
      while (!part.empty()) {
        const ssize_t n = ::write(fd_, part.data(), part.size());
        // An interrupted write is retried, and a short write advances past the bytes written, so
        // the whole identity and its line feed always reach the file.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errnoError(errno);
        part.remove_prefix(static_cast<std::size_t>(n));
      }
    }
    // std::exchange sets fd_ to -1 first, so the destructor cannot close the descriptor a second
    // time. A failing close is reported, and age never runs on a file that may be incomplete.
    return ::close(std::exchange(fd_, -1)) == 0 ? Error() : errnoError(errno);
  }

  const std::string& path() const { return path_; }

 private:
  void closeFd() {
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  }
  int fd_ = -1;
  std::string path_;
};

}  // namespace

ToolRun::~ToolRun() { platform::crypto::wipe(out); }

ToolRun runAgeTool(const platform::Context& ctx, const std::vector<std::string>& argv,
                   std::optional<std::string_view> input) {
  ToolRun run;
  // The limit is one byte over the cap, so an output above the cap shows up below as a size
  // greater than kAgeOutputCap.
  auto outcome = platform::proc::run(ctx, argv,
                                     {.dir = {}, .env = {}, .outLimit = kAgeOutputCap + 1, .errLimit = 64 << 10,
                                      .input = input});
  if (!outcome) {
    run.error = outcome.error();
    return run;
  }
  run.errText = platform::strfmt::trimSpace(outcome->err);
  run.error = outcome->error();
  if (!run.error && outcome->out.size() > kAgeOutputCap) {
    run.error = Error("output exceeds " + std::to_string(kAgeOutputCap) + " bytes");
  }
  if (run.error) {
    platform::crypto::wipe(outcome->out);
  } else {
    run.out = std::move(outcome->out);
  }
  return run;
}

Result<std::string> ageDecrypt(const platform::Context& ctx, std::string_view ciphertext, std::string_view identity,
                               const AgeDecryptTexts& texts) {
  if (identity.empty()) return Error(std::string(texts.missingKey));
  if (ciphertext.empty()) return Error(std::string(texts.missingData));

  IdentityFile file;
  // Each step's error is wrapped with its own caller-chosen text. `file` is declared before `run`,
  // so the file is removed only after the tool has finished.
  if (Error e = file.create()) return Error::wrap(texts.createFile, e);
  if (Error e = file.setMode()) return Error::wrap(texts.setMode, e);
  if (Error e = file.write(identity)) return Error::wrap(texts.writeKey, e);

  ToolRun run = runAgeTool(ctx, {"age", "-d", "-i", file.path()}, ciphertext);
  if (run.error) return texts.toolFailed(run.errText, run.error);
  return std::move(run.out);
}

}  // namespace ostrel::sdk::encryption
