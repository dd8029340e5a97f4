/*
 * Tests the envelope helpers with the platform's request builder and response recorder. It covers
 * strtoll-style integer reading, object-only body decoding under the 1 MiB cap, and the exact
 * bytes, status and content type each reply writer produces. Each test walks a case table and
 * labels a failure with its input.
 */
#include "cmd/ostrel-api/compliance/envelope.hpp"

#include <gtest/gtest.h>

#include "platform/http/recorder.hpp"

namespace ostrel::app::compliance {
namespace {

// The table pins the edge cases. "12abc" stops at the first non-digit and gives 12. "0x10" reads
// only its leading 0, because no base prefix is taken. One past INT64_MAX or below INT64_MIN is
// none, not clamped. A sign must be followed at once by a digit.
TEST(LeadingInteger, ReadLikeStrtoll) {
  struct Case {
    std::string_view text;
    std::optional<std::int64_t> want;
  } cases[] = {
      {"12", 12},
      {"12abc", 12},
      {" \t\n+7", 7},
      {"-3", -3},
      {"007", 7},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", std::nullopt},
      {"-9223372036854775809", std::nullopt},
      {"99999999999999999999999", std::nullopt},
      {"", std::nullopt},
      {"abc", std::nullopt},
      {"+-1", std::nullopt},
      {"- 1", std::nullopt},
      {"0x10", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(leadingInteger(c.text), c.want) << "'" << c.text << "'";
}

// The two large cases differ in where the first value ends. A string longer than MaxBody cannot
// close inside the read, so it is refused. "{}" followed by MaxBody spaces is accepted, because
// the value itself fits.
TEST(ReadObjectBody, ObjectsOnly) {
  struct Case {
    const char* name;
    std::string body;
    const char* want;  // the object's encoding, or nullptr when refused
  } cases[] = {
      {"object", R"({"a":1} trailing)", R"({"a":1})"},
      {"null reads as empty", "null", "{}"},
      {"empty", "", nullptr},
      {"array", "[1]", nullptr},
      {"text", R"("x")", nullptr},
      {"malformed", "{", nullptr},
      {"over 1 MiB", R"({"a":")" + std::string(MaxBody, 'x') + R"("})", nullptr},
      {"object within 1 MiB, padding after it", "{}" + std::string(MaxBody, ' '), "{}"},
  };
  for (auto& c : cases) {
    auto r = platform::http::newRequest("POST", "/", c.body);
    auto v = readObjectBody(r);
    if (!c.want) {
      EXPECT_FALSE(v) << c.name;
    } else {
      ASSERT_TRUE(v) << c.name;
      // encode ends its text with a newline, so the expected encoding gets "\n" added. The
      // "object" case also shows that text after the first value is ignored.
      EXPECT_EQ(platform::json::encode(*v), std::string(c.want) + "\n") << c.name;
    }
  }
}

// Each writer gets its own recorder. The expected bodies pin ascending key order and the trailing
// newline. writeRawResult splices its text unquoted, so "[1,2]" comes out as an array, not a
// string.
TEST(Envelope, KeysAscending) {
  platform::http::ResponseRecorder a, b, c, d, e;
  writeResult(a, platform::json::Value(1));
  writeRawResult(e, "[1,2]");
  writeDemoResult(b, platform::json::Value("x"), true);
  writeMessage(c, "done");
  writeFailure(d, 418, "CODE", "why");
  EXPECT_EQ(a.body(), "{\"result\":1,\"success\":true}\n");
  EXPECT_EQ(b.body(), "{\"isDemo\":true,\"result\":\"x\",\"success\":true}\n");
  EXPECT_EQ(c.body(), "{\"message\":\"done\",\"success\":true}\n");
  EXPECT_EQ(d.body(), "{\"error\":{\"code\":\"CODE\",\"message\":\"why\"},\"success\":false}\n");
  EXPECT_EQ(e.body(), "{\"result\":[1,2],\"success\":true}\n");
  EXPECT_EQ(e.sentHeaders().get("Content-Type"), "application/json");
  // writeFailure sends the status it is given unchanged, even a non-error code such as 418.
  EXPECT_EQ(d.code(), 418);
  EXPECT_EQ(a.sentHeaders().get("Content-Type"), "application/json");
}

}  // namespace
}  // namespace ostrel::app::compliance
