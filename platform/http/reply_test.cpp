/*
 * Checks the exact bytes the reply writers produce and how the body scanner classifies bodies.
 * Responses are captured by ResponseRecorder, and every expected body ends in the newline the
 * encoder appends. Further cases check that members added to errorBody follow the error, that
 * scanLimitedBody judges a body by both its bytes and its read status, and that a scan hands a SAX
 * consumer no nesting level beyond json::kMaxDepth.
 */
#include "platform/http/reply.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "platform/http/json_body.hpp"
#include "platform/http/recorder.hpp"

namespace ostrel::platform::http {
namespace {

TEST(Reply, ErrorShapesAreExactBytes) {
  struct Case {
    const char* name;
    // All three writers share this signature, so a single loop drives every shape.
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
    // The message contains <, > and &, so the expected bodies show how the encoder escapes them.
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
  // deepest opens exactly kMaxDepth arrays. tooDeep nests kMaxDepth+1 arrays inside an object,
  // reaching depth kMaxDepth+2.
  const std::string deepest = std::string(json::kMaxDepth, '[') + std::string(json::kMaxDepth, ']');
  const std::string tooDeep = "{\"a\":" + std::string(json::kMaxDepth, '[') + "[]" + std::string(json::kMaxDepth, ']') + "}";
  // A cut-off body whose bytes end mid-value scans as tooLarge. A cut-off body that is too deep,
  // malformed, or complete with trailing bytes is judged by its bytes instead. An ioError body,
  // and an empty body, scan as invalid.
  struct Case {
    std::string data;
    BodyStatus status;
    BodyScan want;
  } cases[] = {
      {deepest, BodyStatus::ok, BodyScan::ok},
      {tooDeep, BodyStatus::ok, BodyScan::invalid},
      {tooDeep, BodyStatus::tooLarge, BodyScan::invalid},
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
    // With no SAX consumer, only the classification is checked.
    EXPECT_EQ(scanLimitedBody(body, nullptr), c.want) << c.data.substr(0, 40) << " status " << static_cast<int>(c.status);
  }
}

// The events a scan hands on: never a level deeper than the decoder takes,
// however deep the body goes.
TEST(Reply, ScanStopsHandingOnLevelsPastTheDepthLimit) {
  // Accepts every event and records the greatest nesting depth it was handed. parse_error returns
  // false to stop the parse.
  struct Deepest final : nlohmann::json_sax<nlohmann::json> {
    std::size_t depth = 0, most = 0;
    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    bool key(string_t&) override { return true; }
    bool start_object(std::size_t) override { return enter(); }
    bool end_object() override { return --depth, true; }
    bool start_array(std::size_t) override { return enter(); }
    bool end_array() override { return --depth, true; }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }
    bool enter() {
      most = std::max(most, ++depth);
      return true;
    }
  };
  // Arrays and objects both count toward depth, so each opener is tried.
  for (const std::string opener : {"[", "{\"k\":"}) {
    BodyResult body;
    // 2^20 openers and no closers: the body ends mid-value.
    for (int i = 0; i < 1 << 20; ++i) body.data += opener;
    // The body is marked tooLarge, yet the too-deep nesting still makes the scan return invalid.
    body.status = BodyStatus::tooLarge;  // cut by the limit: still refused as invalid, not as too large
    Deepest sax;
    EXPECT_EQ(scanLimitedBody(body, &sax), BodyScan::invalid) << opener;
    // Although the body nests deeper, the consumer saw exactly kMaxDepth levels open.
    EXPECT_EQ(sax.most, json::kMaxDepth) << opener;
  }
}

}  // namespace
}  // namespace ostrel::platform::http
