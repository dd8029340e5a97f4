// Small pieces of the HTTP/1.1 wire format shared by the server's connection
// code: the Date header value, status lines and request-target parsing.
#pragma once

#include <string>
#include <string_view>

#include "platform/http/handler.hpp"

namespace ostrel::platform::http::wire {

// The current time in IMF-fixdate form ("Mon, 14 Dec 2026 14:04:12 GMT"),
// formatted at most once per second per thread.
std::string_view httpDate();

// Appends "HTTP/1.1 <code> <reason>\r\n".
void appendStatusLine(std::string& out, int code);

// Splits a request target into Request::path (percent-decoded), rawQuery and,
// for an absolute target, host. False when the target is malformed.
bool parseTarget(std::string_view method, std::string_view target, Request& r);

// True for statuses whose replies never carry a body (1xx, 204, 304).
inline bool bodyAllowedForStatus(int code) { return !(code >= 100 && code < 200) && code != 204 && code != 304; }

}  // namespace ostrel::platform::http::wire
