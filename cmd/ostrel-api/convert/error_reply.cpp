/*
 * Builds the platform error body for code and message, adds the caller's flag member set to false,
 * and writes it as JSON with the given status.
 */
#include "cmd/ostrel-api/convert/error_reply.hpp"

#include <string>

#include "platform/http/reply.hpp"
#include "platform/json/json.hpp"

namespace ostrel::app::convert {

void writeFlaggedError(platform::http::ResponseWriter& w, int status, std::string_view flag, std::string_view code,
                       std::string_view message) {
  platform::json::Value body = platform::http::errorBody(code, message);
  body[std::string(flag)] = false;
  platform::http::writeJSON(w, status, body);
}

}  // namespace ostrel::app::convert
