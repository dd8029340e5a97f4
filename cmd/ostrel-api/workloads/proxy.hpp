// The transparent controller proxy of the container operations: one call to
// the controller for the caller's tenant, whose status, Content-Type (empty
// when the controller sent none) and body reach the caller unchanged. The
// body streams through as it arrives (bounded memory whatever its length).
//
// The call runs under its own context, not the request's: the controller
// client's time-out alone bounds it, body included. Failures before the
// controller answered are the proxy's own replies:
//   principal cannot be minted   500  text/plain {"error":"failed to mint controller principal assertion"}
//   no principal configured      503  text/plain {"error":"controller principal not configured; ..."}
//   bad controller URL           500  text/plain {"error":"failed to build controller request"}
//   unreachable, time-out        502  application/json, no line break
// A reply cut after it began (time-out, dropped controller) is reported as
// `cut`: the caller then ends the connection with AbortHandler, so the client
// sees the cut instead of a complete reply.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "cmd/ostrel-api/workloads/controller_client.hpp"
#include "platform/http/handler.hpp"

namespace ostrel::app::workloads {

struct ProxyOutcome {
  int status = 0;    // the controller's status passed on; 0 when the proxy answered itself
  bool cut = false;  // the controller's reply ended early, after it began
};

// Forwards `method` `path` (beginning with "/") with `body` when given and
// writes the reply. The request serves for its tenant only.
[[nodiscard]] ProxyOutcome proxyToController(platform::http::ResponseWriter& w, const platform::http::Request& r,
                                             const ControllerClient& controller, std::string_view method,
                                             std::string_view path, std::optional<std::string> body = std::nullopt);

// Ends a proxied reply: throws platform::http::AbortHandler when it was cut.
void endProxied(const ProxyOutcome& outcome);

// The 502 of an unreachable controller, written and logged as the proxy does.
void writeControllerUnreachable(platform::http::ResponseWriter& w, std::string_view method, std::string_view url,
                                std::string_view why);

}  // namespace ostrel::app::workloads
