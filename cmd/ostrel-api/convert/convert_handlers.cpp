/*
 * Handles a Dockerfile conversion request. It counts the request, reads and decodes the body under
 * MaxConvertBody, converts the content and applies the fips and profile options to the manifest.
 * It then records the manifest for the workspace, writes an audit event, optionally signs, and
 * encodes the reply. Counting comes before the body is read, so failed requests are counted too.
 * The options are applied before recording and signing, so the stored record, the audit metadata
 * and the signature all see the final manifest. The reply text is built by converter::appendJson
 * with a flush callback; once that callback has written anything, the rest goes out through
 * w.write.
 */
#include "cmd/ostrel-api/convert/convert_handlers.hpp"

#include <chrono>
#include <exception>
#include <optional>
#include <string>

#include "pkg/converter/demo_signature.hpp"
#include "platform/http/reply.hpp"
#include "platform/http/json_body.hpp"
#include "internal/auth/auth.hpp"
#include "internal/clientip/clientip.hpp"
#include "pkg/converter/converter.hpp"
#include "platform/json/json.hpp"
#include "platform/log/log.hpp"

namespace ostrel::app::convert {
namespace {

using platform::http::writeFailure;
using platform::json::Value;

struct ConvertOptions {
  bool annotate = false;  // accepted; the reply does not depend on it
  bool warnings = false;  // accepted; the reply does not depend on it
  bool fips = false;
  std::string profile;
};

struct ConvertRequest {
  std::string content;
  ConvertOptions options;
};

// Reads the request with the body decoder's rules; nullopt when a member has
// the wrong type or the body is neither an object nor null.
std::optional<ConvertRequest> readConvertRequest(const Value& body) {
  // A JSON null body yields a default request with empty content, which the handler answers with
  // EMPTY_CONTENT rather than INVALID_JSON.
  ConvertRequest req;
  if (body.is_null()) return req;
  platform::json::ObjectReader r(body);
  r.text("content", req.content);
  // An "options" member set to null is treated as absent, and its defaults stay false and empty.
  if (const Value* opts = r.raw("options"); opts && !opts->is_null()) {
    platform::json::ObjectReader o(*opts);
    o.boolean("annotate", req.options.annotate);
    o.boolean("warnings", req.options.warnings);
    o.boolean("fips", req.options.fips);
    o.text("profile", req.options.profile);
    if (!o.ok()) return std::nullopt;
  }
  if (!r.ok()) return std::nullopt;
  return req;
}

}  // namespace

platform::http::Handler handleConvertDockerfile(std::shared_ptr<const platform::settings::Source> settings,
                                                metering::Meter& meter, workspace::Store& store,
                                                audit::Logger& auditLog) {
  return [settings = std::move(settings), &meter, &store, &auditLog](platform::http::ResponseWriter& w, platform::http::Request& r) {
    w.header().set("Content-Type", "application/json");
    const std::string ip = clientip::FromRequest(r);
    const auth::Workspace* ws = auth::WorkspaceFromContext(r.ctx);
    // Metering happens before the body is read, so 413 and 400 replies are counted as well.
    meter.RecordConversion(ip, ws);

    platform::http::BodyResult body = r.readBody(MaxConvertBody);
    platform::http::BodyScan scan = platform::http::scanLimitedBody(body, nullptr);
    if (scan == platform::http::BodyScan::tooLarge) {
      writeFailure(w, 413, "TOO_LARGE", "Request body exceeds 2 MB limit");
      return;
    }
    std::optional<Value> decoded;
    // The body is decoded only when the scan reports ok. An invalid scan leaves decoded empty, and
    // the request falls through to the 400 below.
    if (scan == platform::http::BodyScan::ok) decoded = platform::json::decodeBody(body.data);
    std::optional<ConvertRequest> req = decoded ? readConvertRequest(*decoded) : std::nullopt;
    if (!req) {
      writeFailure(w, 400, "INVALID_JSON", "Could not parse request body");
      return;
    }
    // The decoded tree and the raw body, up to 2 MiB, are dropped before conversion, so they are
    // not held while the result is built and encoded.
    decoded.reset();
    body.data = std::string();

    // Only an empty string is refused here. Whitespace-only content reaches the converter, which
    // answers 422 PARSE_ERROR.
    if (req->content.empty()) {
      writeFailure(w, 400, "EMPTY_CONTENT", "Dockerfile content is required");
      return;
    }

    std::optional<converter::ConvertOutcome> converted;
    // A thrown exception becomes a generic 422 and its text goes only to the log. The converter's
    // own ConversionError codes and messages are passed to the client unchanged.
    try {
      converted = converter::Convert(req->content);
    } catch (const std::exception& e) {
      platform::log::printf("Dockerfile conversion error: {}", e.what());
      writeFailure(w, 422, "CONVERSION_ERROR", "An internal error occurred. Please try again.");
      return;
    }
    converter::ConvertOutcome& outcome = *converted;
    if (!outcome) {
      const converter::ConversionError& e = outcome.error();
      writeFailure(w, 422, e.code, e.message);
      return;
    }
    converter::ConversionResult result = std::move(outcome).value();
    sdk::shared::JorvainerManifest& manifest = result.manifest;
    if (req->options.fips) manifest.security.fips_mode = true;
    if (!req->options.profile.empty()) manifest.metadata.annotations[kProfileAnnotation] = req->options.profile;

    // Anonymous requests store nothing. The audit event below still records them, as "anonymous".
    if (ws) {
      // A refused write is logged by the store; the conversion still succeeds.
      (void)store.RecordManifest(ws->id, workspace::ManifestRecord{manifest.id, manifest.source_image,
                                                                    result.confidence,
                                                                    std::chrono::system_clock::now()});
    }
    auditLog.RecordFromRequest(r, "mcp.tool_call", "success", "conversion", manifest.id, "dockerfile converted",
                               {{"sourceImage", manifest.source_image}, {"workspace", ws ? ws->id : "anonymous"}});

    std::optional<converter::DemoManifestSignature> signature = converter::signManifestDemoKey(*settings, manifest);

    // {"success":true,"result":...[,"signature":...]}, encoded straight from
    // the result. A reply that outgrows one piece goes out as it is written.
    std::string reply = R"({"success":true,"result":)";
    bool streaming = false;
    // appendJson calls this when the buffered text grows too large. The first call marks the reply
    // as streaming, and each call writes the text and clears it. A false return, meaning the
    // client has gone, stops the encoding.
    const bool clientThere = converter::appendJson(reply, result, [&w, &streaming](std::string& text) {
      streaming = true;
      const bool open = w.write(text);
      text.clear();
      return open;
    });
    // The client is gone, so nothing more is written.
    if (!clientThere) return;
    if (signature) {
      reply += R"(,"signature":)";
      platform::json::appendTo(reply, converter::toJson(*signature));
    }
    reply += "}\n";
    // When streaming, the status and headers have already gone out with the first piece, so the
    // tail is written as is, without Content-Length. Otherwise the whole reply is sent in one
    // writeEncodedJSON with status 200.
    if (streaming) {
      w.write(reply);
    } else {
      platform::http::writeEncodedJSON(w, 200, reply);
    }
  };
}

}  // namespace ostrel::app::convert
