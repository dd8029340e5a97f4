/*
 * Builds the four display route handlers over a display::Manager. Each starts with validID, which
 * writes the 400 itself, so a handler simply returns when it gets nothing back. The handlers hold
 * the manager by reference, so the manager must outlive them.
 */
#include "cmd/ostrel-api/desktops/display_routes.hpp"

#include "cmd/ostrel-api/workloads/names.hpp"
#include "platform/http/reply.hpp"

namespace ostrel::app::desktops {

namespace http = platform::http;

namespace {

// The workload id of the path, or nothing after answering 400 INVALID_ID.
std::optional<std::string> validID(http::ResponseWriter& w, const http::Request& r) {
  const std::string_view id = r.pathValue("id");
  if (!workloads::isValidWorkloadName(id)) {
    http::writeJSONError(w, 400, "INVALID_ID", "Valid workload ID is required");
    return std::nullopt;
  }
  return std::string(id);
}

}  // namespace

http::Handler handleWorkloadDisplay(const display::Manager& mgr) {
  return [&mgr](http::ResponseWriter& w, http::Request& r) {
    auto id = validID(w, r);
    if (!id) return;
    http::writeJSON(w, 200, display::toJson(mgr.GetDisplayInfo(*id)));
  };
}

http::Handler handleWorkloadDisplayShare(display::Manager& mgr) {
  return [&mgr](http::ResponseWriter& w, http::Request& r) {
    // The body is read before the id is checked, but a bad id still answers INVALID_ID first. A
    // failed read, such as a body over MaxShareBody, gets the same INVALID_JSON reply as a body
    // that does not decode.
    const http::BodyResult body = r.readBody(MaxShareBody);
    auto id = validID(w, r);
    if (!id) return;
    auto req = body.ok() ? display::decodeShareRequest(body.data) : std::nullopt;
    if (!req) return http::writeJSONError(w, 400, "INVALID_JSON", "Could not parse request body");
    auto share = mgr.CreateShare(*id, *req);
    // The manager's own message, such as an expires_in bound, goes to the client unchanged.
    if (!share) return http::writeJSONError(w, 400, "SHARE_ERROR", share.error().message());
    http::writeJSON(w, 201, display::toJson(*share));
  };
}

http::Handler handleWorkloadDisplayStats(const display::Manager& mgr) {
  return [&mgr](http::ResponseWriter& w, http::Request& r) {
    auto id = validID(w, r);
    if (!id) return;
    http::writeJSON(w, 200, display::toJson(mgr.GetStats(r.ctx, *id)));
  };
}

http::Handler handleWorkloadThumbnail() {
  return [](http::ResponseWriter& w, http::Request& r) {
    if (!validID(w, r)) return;
    // Both headers are set before writeHeader(200), so they are sent with the status.
    w.header().set("Content-Type", "image/png");
    w.header().set("Cache-Control", "public, max-age=10");
    w.writeHeader(200);
    w.write(display::thumbnailPNG());
  };
}

}  // namespace ostrel::app::desktops
