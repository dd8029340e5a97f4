#include "platform/http/reply.hpp"

namespace ostrel::platform::http {
namespace {

json::Value errorObject(std::string_view code, std::string_view message) {
  json::Value err = json::Value::object();
  err["code"] = code;
  err["message"] = message;
  return err;
}

}  // namespace

void writeJSON(ResponseWriter& w, int status, const json::Value& body) {
  w.header().set("Content-Type", "application/json");
  w.writeHeader(status);
  w.write(json::encode(body));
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
  body["success"] = false;
  writeJSON(w, status, body);
}

}  // namespace ostrel::platform::http
