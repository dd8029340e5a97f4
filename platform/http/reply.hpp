// The handler kit for JSON replies. Every reply is written by the project
// encoder with "Content-Type: application/json". Errors come in the two
// shapes of the API:
//   the frame's           {"error":{"code":<code>,"message":<message>}}
//   the success envelope  {"success":false,"error":{"code":<code>,"message":<message>}}
// Replies that add members to the frame's shape start from errorBody.
#pragma once

#include <string_view>

#include "platform/http/handler.hpp"
#include "platform/json/json.hpp"

namespace ostrel::platform::http {

// "Content-Type: application/json", `status`, and the encoding of `body`.
void writeJSON(ResponseWriter& w, int status, const json::Value& body);
// The same with a body encoded beforehand (a cached or fixed reply).
void writeEncodedJSON(ResponseWriter& w, int status, std::string_view encoded);
// A handler that answers 200 with `body`, encoded once here.
Handler fixedJSONReply(const json::Value& body);

// {"error":{"code":<code>,"message":<message>}}, for replies that add members after it.
json::Value errorBody(std::string_view code, std::string_view message);

// The frame's shape with `status`.
void writeJSONError(ResponseWriter& w, int status, std::string_view code, std::string_view message);

// The envelope's failure with `status`.
void writeFailure(ResponseWriter& w, int status, std::string_view code, std::string_view message);
// The same with its keys in ascending order, as routes whose envelopes are
// built from maps write it: {"error":{...},"success":false}.
void writeSortedFailure(ResponseWriter& w, int status, std::string_view code, std::string_view message);

}  // namespace ostrel::platform::http
