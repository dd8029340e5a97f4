/*
 * Writes handler replies as JSON: writeJSON sets the content type, the status and the body, and
 * writeJSONError builds a nested error object and reuses it.
 */
#include "cmd/ostrel-api/json_reply.hpp"

namespace ostrel::app {

void writeJSON(platform::http::ResponseWriter& w, int status, const platform::json::Value& body) {
  w.header().set("Content-Type", "application/json");
  w.writeHeader(status);
  w.write(platform::json::encode(body));
}

// For example, 404, "not_found" and "no route" give {"error":{"code":"not_found","message":"no
// route"}}.
void writeJSONError(platform::http::ResponseWriter& w, int status, std::string_view code, std::string_view message) {
  platform::json::Value err = platform::json::Value::object();
  err["code"] = code;
  err["message"] = message;
  platform::json::Value body = platform::json::Value::object();
  body["error"] = std::move(err);
  writeJSON(w, status, body);
}

}  // namespace ostrel::app
