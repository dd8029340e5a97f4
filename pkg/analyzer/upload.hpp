// The work behind the workload upload route, after the form is read: a
// private temporary directory per upload, the upload saved in it, archives
// unpacked safely and checked, then the analysis. The directory and all it
// holds are removed before analyzeUpload returns, on every path.
//
// The saved file has a name of our own; the client's file name is data only:
// its saved form (below) picks the archive kind and names a single file for
// the analysis (entry point, ".jar").
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "pkg/analyzer/archive.hpp"
#include "pkg/analyzer/detect.hpp"
#include "platform/context/context.hpp"
#include "platform/multipart/multipart.hpp"

namespace ostrel::analyzer {

inline constexpr std::uint64_t MaxUploadBody = 256ull << 20;  // 256 MiB
inline constexpr std::uint64_t MaxUploadMemory = 64ull << 20;  // 64 MiB

struct UploadOptions {
  std::string tempRoot;  // where the "jorv-analyze-*" directory is made and form files spool; empty: the system temporary directory
  ExtractLimits limits;
};

// The limits an upload form is read under: MaxUploadBody in all, up to
// MaxUploadMemory of it held in memory, larger file parts spooled under
// options.tempRoot.
platform::multipart::Limits formLimits(const UploadOptions& options);

// The reply to give: `result` on success (status 200), else status, code and
// message of the error envelope. `logLine` is a line for the process log, or "".
struct UploadReply {
  int status = 200;
  std::string code;
  std::string message;
  std::string logLine;
  std::optional<AnalysisResult> result;
};

// The name the upload is known by: the last element of the client's file
// name; "upload" when that is empty, ".", ".." or "/".
std::string savedName(std::string_view clientFileName);

UploadReply analyzeUpload(const platform::Context& ctx, const platform::multipart::FilePart& upload,
                          const UploadOptions& options = {});

}  // namespace ostrel::analyzer
