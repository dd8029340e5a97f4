#include "platform/http/reply.hpp"

#include <gtest/gtest.h>

#include "platform/http/json_body.hpp"
#include "platform/http/recorder.hpp"

namespace ostrel::platform::http {
namespace {

TEST(Reply, ErrorShapesAreExactBytes) {
  struct Case {
    const char* name;
    void (*write)(ResponseWriter&, int, std::string_view, std::string_view);
    const char* body;
  } cases[] = {
      {"frame", writeJSONError, R"({"error":{"code":"NOPE","message":"a \u003cb\u003e \u0026 c"}})"},
      {"envelope", writeFailure, R"({"success":false,"error":{"code":"NOPE","message":"a \u003cb\u003e \u0026 c"}})"},
      {"sorted envelope", writeSortedFailure,
       R"({"error":{"code":"NOPE","message":"a \u003cb\u003e \u0026 c"},"success":false})"},
  };
  for (const auto& c : cases) {
    ResponseRecorder w;
    c.write(w, 418, "NOPE", "a <b> & c");
    EXPECT_EQ(w.code(), 418) << c.name;
    EXPECT_EQ(w.header().get("Content-Type"), "application/json") << c.name;
    EXPECT_EQ(w.body(), std::string(c.body) + "\n") << c.name;  // <, > and & escaped
  }
}

TEST(Reply, ErrorBodyTakesMembersAfterTheError) {
  json::Value body = errorBody("RATE_LIMITED", "slow down");
  body["limit"] = 10;
  ResponseRecorder w;
  writeJSON(w, 429, body);
  EXPECT_EQ(w.body(), "{\"error\":{\"code\":\"RATE_LIMITED\",\"message\":\"slow down\"},\"limit\":10}\n");
}

TEST(JSONBody, ScanTellsCutOffFromMalformed) {
  struct Case {
    const char* data;
    BodyStatus status;
    BodyScan want;
  } cases[] = {
      {R"({"a":1})", BodyStatus::ok, BodyScan::ok},
      {R"({"a":1} trailing bytes)", BodyStatus::tooLarge, BodyScan::ok},
      {R"({"a":[1,2)", BodyStatus::tooLarge, BodyScan::tooLarge},
      {R"({"a":[1,2)", BodyStatus::ok, BodyScan::invalid},
      {R"({"a":x)", BodyStatus::tooLarge, BodyScan::invalid},
      {"", BodyStatus::ok, BodyScan::invalid},
      {R"({"a":1})", BodyStatus::ioError, BodyScan::invalid},
  };
  for (const auto& c : cases) {
    BodyResult body;
    body.data = c.data;
    body.status = c.status;
    EXPECT_EQ(scanLimitedBody(body, nullptr), c.want) << c.data << " status " << static_cast<int>(c.status);
  }
}

}  // namespace
}  // namespace ostrel::platform::http
