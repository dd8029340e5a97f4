/*
 * Writes the compliance routes' JSON reply envelopes and reads their request bodies. Success
 * replies put success:true beside a result or a message. writeRawResult splices already-serialised
 * JSON into the same shape without reparsing it. leadingInteger parses a signed decimal prefix of
 * text with overflow checks.
 */
#include "cmd/ostrel-api/compliance/envelope.hpp"

#include "platform/http/json_body.hpp"
#include "platform/http/reply.hpp"

namespace ostrel::app::compliance {

namespace http = platform::http;
namespace json = platform::json;

void writeResult(http::ResponseWriter& w, json::Value result) {
  json::Value body = json::Value::object();
  body["result"] = std::move(result);
  body["success"] = true;
  http::writeJSON(w, 200, body);
}

// The result text is inserted verbatim, so it must already be valid JSON; the 32 reserved bytes
// cover the fixed wrapper text.
void writeRawResult(http::ResponseWriter& w, std::string_view result) {
  std::string body;
  body.reserve(result.size() + 32);
  body.append("{\"result\":").append(result).append(",\"success\":true}\n");
  w.header().set("Content-Type", "application/json");
  w.writeHeader(200);
  w.write(body);
}

void writeDemoResult(http::ResponseWriter& w, json::Value result, bool isDemo) {
  json::Value body = json::Value::object();
  body["isDemo"] = isDemo;
  body["result"] = std::move(result);
  body["success"] = true;
  http::writeJSON(w, 200, body);
}

void writeMessage(http::ResponseWriter& w, std::string_view message) {
  json::Value body = json::Value::object();
  body["message"] = message;
  body["success"] = true;
  http::writeJSON(w, 200, body);
}

void writeFailure(http::ResponseWriter& w, int status, std::string_view code, std::string_view message) {
  http::writeSortedFailure(w, status, code, message);
}

// A body that is over the limit, unreadable, undecodable or not a JSON object gives no value. A
// decoded null becomes an empty object.
std::optional<json::Value> readObjectBody(http::Request& r) {
  const http::BodyResult body = r.readBody(MaxBody);
  if (http::scanLimitedBody(body, nullptr) != http::BodyScan::ok) return std::nullopt;
  auto value = json::decodeBody(body.data);
  if (!value) return std::nullopt;
  if (value->is_null()) return json::Value::object();
  if (!value->is_object()) return std::nullopt;
  return value;
}

// Skips leading whitespace (space, and tab through carriage return), takes one optional sign, then
// every digit that follows; any text after the digits is ignored.
std::optional<std::int64_t> leadingInteger(std::string_view text) {
  std::size_t i = 0;
  auto isBlank = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  while (i < text.size() && isBlank(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  const std::size_t digits = i;
  // Accumulated negatively so that the most negative value fits.
  std::int64_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    // For example, "-9223372036854775808" builds exactly INT64_MIN and is returned.
    // "9223372036854775808" reaches the same value and is rejected below, because negating it
    // would overflow.
    if (__builtin_mul_overflow(value, 10, &value) || __builtin_sub_overflow(value, text[i] - '0', &value)) {
      return std::nullopt;
    }
  }
  // Text with no digits after the optional sign, such as "-x" or "", fails here.
  if (i == digits) return std::nullopt;
  if (negative) return value;
  if (value == INT64_MIN) return std::nullopt;
  return -value;
}

}  // namespace ostrel::app::compliance
