/*
 * Saves one uploaded file under a fixed name in a fresh private directory. When the sanitised
 * client name marks an archive, it unpacks the file and checks the unpacked tree, then runs the
 * analysis. Each failure becomes a reply with a status, code, message and log line. The client's
 * name goes only to archiveKindOf and Analyze and is never part of a path built here.
 */
#include "pkg/analyzer/upload.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "pkg/analyzer/tree_check.hpp"
#include "platform/statefile/private_dir.hpp"

namespace ostrel::analyzer {
namespace {

// A failure leaves result empty, so the reply carries only the error envelope; logLine stays empty
// when there is nothing to log.
UploadReply failure(int status, const char* code, const char* message, std::string logLine = {}) {
  return UploadReply{status, code, message, std::move(logLine), std::nullopt};
}

// The upload's file in the request's directory, beside "extracted".
constexpr const char* kSavedFile = "upload";

const char* const kMaliciousMessage = "Archive contains paths that escape the extraction directory";

}  // namespace

platform::multipart::Limits formLimits(const UploadOptions& options) {
  platform::multipart::Limits limits;
  limits.maxBodyBytes = MaxUploadBody;
  limits.maxMemoryBytes = MaxUploadMemory;
  limits.spoolDir = options.tempRoot;
  return limits;
}

// For "../../app.tar.gz" the last '/' is at index 5, leaving "app.tar.gz". "dir/" leaves an empty
// base and gives "upload". A backslash is not a separator, so "a\\b.zip" is kept whole.
std::string savedName(std::string_view clientFileName) {
  auto slash = clientFileName.rfind('/');
  std::string_view base = slash == std::string_view::npos ? clientFileName : clientFileName.substr(slash + 1);
  if (base.empty() || base == "." || base == "..") return "upload";
  return std::string(base);
}

UploadReply analyzeUpload(const platform::Context& ctx, const platform::multipart::FilePart& upload,
                          const UploadOptions& options) {
  auto dir = platform::statefile::PrivateDir::make("jorv-analyze-", options.tempRoot);
  if (!dir) return failure(500, "TEMP_ERROR", "Failed to create temp directory");

  // The client's name stays data: a name of any length or content is fine.
  std::string name = savedName(upload.fileName());
  std::string saved = dir->path() + "/" + kSavedFile;
  // O_NOFOLLOW refuses a symbolic link standing in place of the file, and O_TRUNC empties anything
  // already there.
  int fd = ::open(saved.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return failure(500, "WRITE_ERROR", "Failed to save uploaded file");
  platform::Error copyError = upload.copyTo(fd);
  // The result of close is checked as well, since a write error can first show up at close.
  bool closed = ::close(fd) == 0;
  if (copyError || !closed) return failure(500, "WRITE_ERROR", "Failed to write uploaded file");

  std::string target = saved;
  if (ArchiveKind kind = archiveKindOf(name); kind != ArchiveKind::none) {
    std::string extracted = dir->path() + "/extracted";
    // When this directory cannot be made, the upload is analysed as the saved single file.
    if (::mkdir(extracted.c_str(), 0700) == 0) {
      ExtractOutcome out = extractArchive(ctx, saved, kind, extracted, options.limits);
      switch (out.status) {
        case ExtractStatus::escapes:
          return failure(400, "MALICIOUS_ARCHIVE", kMaliciousMessage, "Zip slip detected: " + out.reason);
        case ExtractStatus::refused:
          return failure(400, "MALICIOUS_ARCHIVE", kMaliciousMessage, "Archive refused: " + out.reason);
        case ExtractStatus::unusable:
          break;  // analysed as the single file it is
        case ExtractStatus::ok:
          // Extraction can succeed yet leave a symlink whose full resolution leaves the tree or
          // cannot be found. That is refused and logged like a zip slip.
          if (platform::Error e = validateExtractedPaths(extracted))
            return failure(400, "MALICIOUS_ARCHIVE", kMaliciousMessage, "Zip slip detected: " + e.message());
          target = extracted;
          break;
      }
    }
  }

  auto result = Analyze(target, name);
  if (!result)
    return failure(422, "ANALYSIS_ERROR", "An internal error occurred. Please try again.",
                   "Workload analysis failed: " + result.error().message());
  UploadReply ok;
  ok.result = std::move(*result);
  return ok;
}

}  // namespace ostrel::analyzer
