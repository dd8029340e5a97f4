/*
 * Calls the validate-manifest handler directly, with no router, and checks each reply byte for
 * byte: status, content type and the whole JSON body. okReply and failReply rebuild the two reply
 * shapes, so a case supplies only the parts that differ. kComplete holds a signed manifest's
 * members for cases to extend. RequestShape runs one table covering signatures, maturity,
 * member-name case, trailing bytes, the body limit, parse failures and non-object manifests.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cmd/ostrel-api/convert/convert_handlers.hpp"
#include "pkg/converter/validate.hpp"
#include "platform/http/recorder.hpp"

namespace ostrel::app::convert {
namespace {

// The 200 reply; `warnings` is the JSON of its warnings member.
std::string okReply(const std::string& warnings, bool isSigned, const std::string& maturity = "", bool vm = false) {
  // Keys are in ascending order and the body ends with a newline, so the text must match the
  // encoder exactly; maturity defaults to empty text and the VM flag to false, as for a manifest
  // without those members.
  return std::string(R"({"integrity_note":"Signature/maturity verification is enforced by the Jorvainer runtime, )") +
         R"(not by /validate/manifest.","integrity_verified":false,"maturity":")" + maturity + R"(","signed":)" +
         (isSigned ? "true" : "false") + R"(,"structural":true,"valid":true,"warnings":)" + warnings +
         R"(,"workload_type_vm":)" + (vm ? "true" : "false") + "}\n";
}

// Unlike the 200 reply, the error object comes before "valid":false.
std::string failReply(const std::string& code, const std::string& message) {
  return R"({"error":{"code":")" + code + R"(","message":")" + message + R"("},"valid":false})" "\n";
}

platform::http::ResponseRecorder validate(std::string body) {
  auto r = platform::http::newRequest("POST", "/api/v1/validate/manifest", std::move(body));
  platform::http::ResponseRecorder w;
  handleValidateManifest()(w, r);
  return w;
}

// The members have no enclosing braces, so a case can wrap them as {"manifest":{...}} and append
// members such as type or metadata.
const std::string kComplete =
    R"("id":"web","runtime":{"entrypoint":["/app"]},"version":"2.0","signatures":[{"sig":"x"}])";

TEST(ValidateManifest, RequestShape) {
  struct Case {
    const char* name;
    std::string body;
    int status;
    std::string reply;
  };
  // The statuses used below are 413 for the limit, 400 for parse failures and for a missing or
  // null manifest, and 422 for a manifest that is not an object.
  const std::string tooLarge = failReply("MANIFEST_TOO_LARGE", "Manifest exceeds the 32 MiB validation limit");
  const std::string invalidJson = failReply("INVALID_JSON", "Could not parse request body");
  const std::string empty = failReply("EMPTY_MANIFEST", "Manifest content is required");
  const std::string notObject = failReply("INVALID_MANIFEST", "Manifest is not valid JSON");
  // This is exactly MaxValidateBody bytes, so any body containing it is over the limit on its own.
  const std::string big(converter::MaxValidateBody, 'a');
  // A complete value followed by more bytes, even past the limit, still gets 200. The member name
  // matches in any case, and a later duplicate replaces an earlier one, so "Manifest":null after
  // {} gives EMPTY_MANIFEST. In nesting_too_deep, the 12-byte prefix plus MaxValidateBody - 20
  // brackets is MaxValidateBody - 8 bytes, so the refusal is 400, not 413.
  const Case cases[] = {
      {"unsigned", R"({"manifest":{"id":"web","runtime":{"entrypoint":["/app"]},"version":"2.0"}})", 200,
       okReply("[\"Manifest carries no signatures[] \u2014 structural validation only; integrity is NOT verified here\"]",
               false)},
      {"maturity_and_vm",
       R"({"manifest":{)" + kComplete + R"(,"type":"vm","metadata":{"annotations":{"dev.ostrel.manifest/maturity":"beta"}}}})",
       200, okReply("null", true, "beta", true)},
      {"member_case_insensitive", R"({"MANIFEST":{)" + kComplete + "}}", 200, okReply("null", true)},
      {"trailing_bytes_ignored", R"({"manifest":{)" + kComplete + "}} {oops", 200, okReply("null", true)},
      {"complete_value_then_more_than_limit", R"({"manifest":{)" + kComplete + "}}" + big, 200,
       okReply("null", true)},
      {"over_limit", R"({"manifest":{"id":")" + big + "\"}}", 413, tooLarge},
      {"syntax_error_before_limit", R"({"manifest":{"id":x)" + big, 400, invalidJson},
      {"truncated", R"({"manifest":{"id":"a")", 400, invalidJson},
      // Nesting past the decoder's depth limit, as deep as the body limit allows.
      {"nesting_too_deep", R"({"manifest":)" + std::string(converter::MaxValidateBody - 20, '['), 400, invalidJson},
      {"empty_body", "", 400, invalidJson},
      {"body_array", "[]", 400, invalidJson},
      {"invalid_utf8", "{\"manifest\":{\"id\":\"\xff\"}}", 400, invalidJson},
      {"no_manifest", "{}", 400, empty},
      {"null_body", "null", 400, empty},
      {"manifest_null", R"({"manifest":null})", 400, empty},
      {"manifest_array", R"({"manifest":[{}]})", 422, notObject},
      {"manifest_text", R"({"manifest":"{}"})", 422, notObject},
      {"manifest_number", R"({"manifest":1})", 422, notObject},
      {"manifest_bool", R"({"manifest":false})", 422, notObject},
      {"last_manifest_wins", R"({"manifest":{},"Manifest":null})", 400, empty},
  };
  // Each expectation carries the case name, so a failure names its row.
  for (const Case& c : cases) {
    auto w = validate(c.body);
    EXPECT_EQ(w.code(), c.status) << c.name;
    EXPECT_EQ(w.sentHeaders().get("Content-Type"), "application/json") << c.name;
    EXPECT_EQ(w.body(), c.reply) << c.name;
  }
}

}  // namespace
}  // namespace ostrel::app::convert
