// POST /api/v1/workload/analyze (convert tier): one uploaded file in the
// multipart field "workload" (a binary, a JAR, or a tar, tar.gz or zip archive
// of a project), analysed by pkg/analyzer.
//
// The body may hold up to 256 MiB; up to 64 MiB of the form is held in
// memory and larger file parts are spooled to one unnamed temporary file
// (analyzer::formLimits). A
// spool file that cannot be made or written is our failure: 500 WRITE_ERROR
// "Failed to save uploaded file", never the client's 400. The request's
// deadline does not cut a body that keeps arriving. The upload is saved in a
// private "jorv-analyze-*" directory that is removed before the reply is
// written, on every path.
//
// Replies (keys in ascending order): {"filename", "result", "success": true}
// or {"error": {"code", "message"}, "success": false}.
#pragma once

#include "pkg/analyzer/upload.hpp"
#include "platform/http/handler.hpp"

namespace ostrel::app::convert {

platform::http::Handler handleAnalyzeWorkload(analyzer::UploadOptions options = {});

}  // namespace ostrel::app::convert
