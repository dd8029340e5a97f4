/*
 * Builds the export-control handlers. Each lambda holds a reference to the service, so the service
 * must outlive them. The three digest reads go through pathRead via digestRead, which adds the
 * shared missing-digest 400 and writes the result beside its isDemo flag. Levels and images call
 * the service directly. The PUT route decodes the body, puts the path digest onto the request and
 * answers a refusal as a 400 carrying the service's text.
 */
#include "cmd/ostrel-api/compliance/export_control.hpp"

#include <string>

#include "cmd/ostrel-api/compliance/envelope.hpp"
#include "cmd/ostrel-api/compliance/path_read.hpp"
#include "ledger/types/codec.hpp"
#include "platform/log/log.hpp"

namespace ostrel::app::compliance {
namespace {

namespace http = platform::http;
using platform::log::escapeControls;

// A read route of one digest, answered with isDemo beside the result.
template <class Read>
http::Handler digestRead(Read read, std::string_view logText, std::string_view code, std::string_view message) {
  // The PathRead fields go in this order: path parameter, missing code and message, log prefix,
  // then the 502 code and message.
  return pathRead({"digest", kMissingDigestCode, kMissingDigest, logText, code, message}, read,
                  [](http::ResponseWriter& w, const auto& answer) {
                    writeDemoResult(w, ledger::types::toJson(answer.result), answer.isDemo);
                  });
}

}  // namespace

http::Handler handleExportControlLevels(const exportcontrol::Service& svc) {
  // Levels take no request context and have no failure branch, so the reply is a plain result
  // without isDemo.
  return [&svc](http::ResponseWriter& w, http::Request&) { writeResult(w, ledger::types::toJson(svc.AvailableLevels())); };
}

http::Handler handleExportControlImages(const exportcontrol::Service& svc) {
  return [&svc](http::ResponseWriter& w, http::Request& r) {
    auto answer = svc.GetAllClassifications(r.ctx);
    // On a service error only the log line carries the cause, escaped so control characters stay
    // on one line. The client gets a fixed 502 EXPORT_ERROR.
    if (!answer) {
      platform::log::printf("Export control images error: {}", escapeControls(answer.error().message()));
      return writeFailure(w, 502, "EXPORT_ERROR", "Failed to fetch classification data");
    }
    writeDemoResult(w, ledger::types::toJson(answer->result), answer->isDemo);
  };
}

http::Handler handleGetExportClassification(const exportcontrol::Service& svc) {
  return digestRead([&svc](const platform::Context& ctx, std::string_view d) { return svc.GetClassification(ctx, d); }, "Export classification error",
                    "EXPORT_ERROR", "Failed to fetch classification");
}

http::Handler handleExportFederation(const exportcontrol::Service& svc) {
  return digestRead([&svc](const platform::Context& ctx, std::string_view d) { return svc.GetFederationScope(ctx, d); }, "Export federation error",
                    "FEDERATION_ERROR", "Failed to fetch federation scope");
}

http::Handler handleExportAudit(const exportcontrol::Service& svc) {
  return digestRead([&svc](const platform::Context& ctx, std::string_view d) { return svc.GetAuditTrail(ctx, d); }, "Export audit error", "AUDIT_ERROR",
                    "Failed to fetch audit trail");
}

http::Handler handleSetExportClassification(exportcontrol::Service& svc) {
  return [&svc](http::ResponseWriter& w, http::Request& r) {
    const std::string_view digest = r.pathValue("digest");
    // This is checked before the body is read, so an empty digest is 400 MISSING_DIGEST even when
    // the body is also bad.
    if (digest.empty()) return writeFailure(w, 400, kMissingDigestCode, kMissingDigest);
    auto body = readObjectBody(r);
    exportcontrol::ClassificationRequest req;
    if (body) {
      // An absent key leaves its string empty and still passes; a key holding a non-string resets
      // body. For example, {"reason":"none"} reaches the service with an empty level, while
      // {"level":5} becomes INVALID_JSON.
      platform::json::ObjectReader in(*body);
      // The path's digest stands whatever the body names.
      if (!in.text("digest", req.Digest) || !in.text("level", req.Level) || !in.text("reason", req.Reason)) body.reset();
    }
    if (!body) return writeFailure(w, 400, "INVALID_JSON", "Could not parse request body");
    // This overwrites whatever the body put in Digest. The body's "digest" only has its type
    // checked.
    req.Digest = std::string(digest);
    // A refusal is a 400, not a 502. The service's message goes to the client unescaped, while the
    // log copy is escaped.
    if (platform::Error err = svc.SetClassification(req.Digest, req.Level, req.Reason)) {
      platform::log::printf("Export set classification error for {}: {}", escapeControls(digest),
                            escapeControls(err.message()));
      return writeFailure(w, 400, "CLASSIFICATION_ERROR", err.message());
    }
    // The reply echoes the level as requested, not a value read back from the service.
    writeMessage(w, "Classification set to " + req.Level);
  };
}

}  // namespace ostrel::app::compliance
