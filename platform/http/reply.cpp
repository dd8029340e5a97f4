/*
 * Builds JSON replies and the API's two error shapes. Each writer encodes its body with
 * json::encode and passes the bytes to writeEncodedJSON, which sets the headers and then writes
 * the status and body. errorObject supplies the inner code/message object that errorBody,
 * writeFailure and writeSortedFailure all share. As the tests show, members are output in the
 * order they are assigned, so writeFailure puts "success" first and writeSortedFailure puts
 * "error" first.
 */
#include "platform/http/reply.hpp"

#include <memory>
#include <string>

namespace ostrel::platform::http {
namespace {

json::Value errorObject(std::string_view code, std::string_view message) {
  json::Value err = json::Value::object();
  err["code"] = code;
  err["message"] = message;
  return err;
}

}  // namespace

void writeJSON(ResponseWriter& w, int status, const json::Value& body) { writeEncodedJSON(w, status, json::encode(body)); }

void writeEncodedJSON(ResponseWriter& w, int status, std::string_view encoded) {
  w.header().set("Content-Type", "application/json");
  // The length up front: a large reply goes out in one piece, not chunked.
  w.header().set("Content-Length", std::to_string(encoded.size()));
  // Both headers are set before writeHeader sends the status, so they go out with it.
  w.writeHeader(status);
  w.write(encoded);
}

Handler fixedJSONReply(const json::Value& body) {
  // The body is encoded once, here. Every copy of the handler shares the result, so each request
  // writes the same bytes without encoding again.
  auto encoded = std::make_shared<const std::string>(json::encode(body));
  return [encoded](ResponseWriter& w, Request&) { writeEncodedJSON(w, 200, *encoded); };
}

json::Value errorBody(std::string_view code, std::string_view message) {
  json::Value body = json::Value::object();
  body["error"] = errorObject(code, message);
  return body;
}

void writeJSONError(ResponseWriter& w, int status, std::string_view code, std::string_view message) {
  writeJSON(w, status, errorBody(code, message));
}

void writeFailure(ResponseWriter& w, int status, std::string_view code, std::string_view message) {
  json::Value body = json::Value::object();
  body["success"] = false;
  body["error"] = errorObject(code, message);
  writeJSON(w, status, body);
}

void writeSortedFailure(ResponseWriter& w, int status, std::string_view code, std::string_view message) {
  json::Value body = errorBody(code, message);
  // This is added after errorBody's "error" member, so "success" comes second, matching ascending
  // key order.
  body["success"] = false;
  writeJSON(w, status, body);
}

}  // namespace ostrel::platform::http
