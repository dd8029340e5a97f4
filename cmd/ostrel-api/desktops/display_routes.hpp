// The four workload display routes under /api/v1 (workspace group). Each
// first checks {id} with isValidWorkloadName: 400 {"error":{"code":
// "INVALID_ID","message":"Valid workload ID is required"}}. No route checks
// that the workload exists.
//   GET  /workload/{id}/display        200 DisplayInfo (a 500 ms probe: blocking)
//   POST /workload/{id}/display/share  201 ShareInfo; 400 INVALID_JSON (also for a body over
//                                      MaxShareBody), 400 SHARE_ERROR
//   GET  /workload/{id}/display/stats  200 DisplayStats (runs ode-client: blocking)
//   GET  /workload/{id}/thumbnail      200 the fixed PNG, "Cache-Control: public, max-age=10"
#pragma once

#include <cstddef>

#include "pkg/display/display.hpp"
#include "platform/http/handler.hpp"

namespace ostrel::app::desktops {

// The largest share request body read (1 MiB); the route runs on the worker
// pool, so decoding a body that large never holds an I/O thread.
inline constexpr std::size_t MaxShareBody = 1 << 20;

platform::http::Handler handleWorkloadDisplay(const display::Manager& mgr);
platform::http::Handler handleWorkloadDisplayShare(display::Manager& mgr);
platform::http::Handler handleWorkloadDisplayStats(const display::Manager& mgr);
platform::http::Handler handleWorkloadThumbnail();

}  // namespace ostrel::app::desktops
