// JSON replies of the entry package's handlers.
#pragma once

#include <string_view>

#include "platform/http/handler.hpp"
#include "platform/json/json.hpp"

namespace ostrel::app {

// "Content-Type: application/json", `status`, and the encoding of `body`.
void writeJSON(platform::http::ResponseWriter& w, int status, const platform::json::Value& body);

// {"error":{"code":<code>,"message":<message>}} with `status`.
void writeJSONError(platform::http::ResponseWriter& w, int status, std::string_view code, std::string_view message);

}  // namespace ostrel::app
