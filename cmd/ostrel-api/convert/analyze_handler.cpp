/*
 * Builds the workload upload handler. It first rejects a missing body or a declared length over
 * MaxUploadBody, then reads the multipart form under the analyzer's limits and picks the
 * "workload" file part. That file goes to analyzer::analyzeUpload. The handler writes either the
 * filename-and-result reply or an error with "success" set to false, with status, code and message
 * chosen by the analyzer.
 */
#include "cmd/ostrel-api/convert/analyze_handler.hpp"

#include "cmd/ostrel-api/convert/error_reply.hpp"
#include "platform/http/reply.hpp"
#include "platform/log/log.hpp"
#include "platform/multipart/multipart.hpp"

namespace ostrel::app::convert {

using platform::json::Value;

platform::http::Handler handleAnalyzeWorkload(analyzer::UploadOptions options) {
  return [options = std::move(options)](platform::http::ResponseWriter& w, platform::http::Request& r) {
    w.header().set("Content-Type", "application/json");
    const char* invalid = "Expected multipart form with 'workload' file field";
    // This check uses only the declared length, so an oversized upload is refused before any of it
    // is read.
    if (r.contentLength > static_cast<long long>(analyzer::MaxUploadBody) || r.body == nullptr) {
      writeFlaggedError(w, 400, "success", "INVALID_UPLOAD", invalid);
      return;
    }
    auto form = platform::multipart::readForm(r.ctx, *r.body, r.headers.get("Content-Type"), analyzer::formLimits(options));
    // The spool error must be tested before the general form failure; otherwise a disk or
    // descriptor failure would be answered as the client's 400.
    if (!form && form.error().is(platform::multipart::errSpool())) {
      // Our side failed (descriptors, disk), not the client's form.
      platform::log::print("Failed to spool upload: " + form.error().message());
      writeFailure(w, 500, "WRITE_ERROR", "Failed to save uploaded file");
      return;
    }
    if (!form) {
      writeFlaggedError(w, 400, "success", "INVALID_UPLOAD", invalid);
      return;
    }
    const platform::multipart::FilePart* file = form->file("workload");
    if (file == nullptr) {
      writeFlaggedError(w, 400, "success", "MISSING_FILE", "No 'workload' file in upload");
      return;
    }

    analyzer::UploadReply reply = analyzer::analyzeUpload(r.ctx, *file, options);
    // The analyzer may supply a log line on success as well as on failure, so it is printed before
    // the branch.
    if (!reply.logLine.empty()) platform::log::print(reply.logLine);
    if (!reply.result) {
      writeFlaggedError(w, reply.status, "success", reply.code, reply.message);
      return;
    }
    Value body = Value::object();
    body["filename"] = file->fileName();
    body["result"] = analyzer::toJson(*reply.result);
    body["success"] = true;
    platform::http::writeJSON(w, 200, body);
  };
}

}  // namespace ostrel::app::convert
