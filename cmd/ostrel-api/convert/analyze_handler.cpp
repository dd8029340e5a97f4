#include "cmd/ostrel-api/convert/analyze_handler.hpp"

#include "platform/http/reply.hpp"
#include "platform/log/log.hpp"
#include "platform/multipart/multipart.hpp"

namespace ostrel::app::convert {
namespace {

using platform::json::Value;

// The error first, then "success": false.
void writeUploadFailure(platform::http::ResponseWriter& w, int status, std::string_view code, std::string_view message) {
  Value body = platform::http::errorBody(code, message);
  body["success"] = false;
  platform::http::writeJSON(w, status, body);
}

}  // namespace

platform::http::Handler handleAnalyzeWorkload(analyzer::UploadOptions options) {
  return [options = std::move(options)](platform::http::ResponseWriter& w, platform::http::Request& r) {
    w.header().set("Content-Type", "application/json");
    const char* invalid = "Expected multipart form with 'workload' file field";
    if (r.contentLength > static_cast<long long>(analyzer::MaxUploadBody) || r.body == nullptr) {
      writeUploadFailure(w, 400, "INVALID_UPLOAD", invalid);
      return;
    }
    auto form = platform::multipart::readForm(r.ctx, *r.body, r.headers.get("Content-Type"), analyzer::formLimits(options));
    if (!form && form.error().is(platform::multipart::errSpool())) {
      // Our side failed (descriptors, disk), not the client's form.
      platform::log::print("Failed to spool upload: " + form.error().message());
      writeFailure(w, 500, "WRITE_ERROR", "Failed to save uploaded file");
      return;
    }
    if (!form) {
      writeUploadFailure(w, 400, "INVALID_UPLOAD", invalid);
      return;
    }
    const platform::multipart::FilePart* file = form->file("workload");
    if (file == nullptr) {
      writeUploadFailure(w, 400, "MISSING_FILE", "No 'workload' file in upload");
      return;
    }

    analyzer::UploadReply reply = analyzer::analyzeUpload(r.ctx, *file, options);
    if (!reply.logLine.empty()) platform::log::print(reply.logLine);
    if (!reply.result) {
      writeUploadFailure(w, reply.status, reply.code, reply.message);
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
