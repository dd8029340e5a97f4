/*
 * Drives the manifest-validation handler with recorded POST requests and compares the status and
 * the exact JSON body. kWarnings numbers the warning texts. Want chooses which warnings appear and
 * sets the signed, maturity and VM flags, and okReply builds the full success body from it;
 * failReply builds error bodies. One table covers which manifest fields count as present, and the
 * other covers how the request body itself is parsed and limited.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cmd/ostrel-api/convert_handlers.hpp"
#include "platform/http/recorder.hpp"

namespace ostrel::app {
namespace {

// Entry 0 is empty so that warnings are numbered 1 to 5, the order in which a reply lists them.
const char* const kWarnings[] = {
    "",
    "Missing 'id' (or legacy 'workload'/'name') \u2014 workload identifier is recommended",
    "Missing 'runtime'/'source_image' (or legacy 'base') \u2014 runtime selection is recommended",
    "Missing entry point \u2014 neither 'runtime.entrypoint' nor legacy top-level 'entrypoint'/'exec' is set",
    "Missing 'version'/'format_version' field \u2014 defaulting to '2.0'",
    "Manifest carries no signatures[] \u2014 structural validation only; integrity is NOT verified here",
};

struct Want {
  Want(std::vector<int> w, bool s = false, std::string m = "", bool v = false)
      : warnings(std::move(w)), isSigned(s), maturity(std::move(m)), vm(v) {}
  std::vector<int> warnings;  // numbers into kWarnings, in order
  bool isSigned;
  std::string maturity;
  bool vm;
};

std::string okReply(const Want& want) {
  // A reply without warnings has null here, not an empty array.
  std::string warnings = "null";
  if (!want.warnings.empty()) {
    warnings = "[";
    for (std::size_t i = 0; i < want.warnings.size(); ++i) {
      warnings += (i ? ",\"" : "\"") + std::string(kWarnings[want.warnings[i]]) + "\"";
    }
    warnings += "]";
  }
  // The expected reply puts its keys in byte order, ending with a newline.
  return std::string(R"({"integrity_note":"Signature/maturity verification is enforced by the Jorvainer runtime, )") +
         R"(not by /validate/manifest.","integrity_verified":false,"maturity":")" + want.maturity +
         R"(","signed":)" + (want.isSigned ? "true" : "false") + R"(,"structural":true,"valid":true,"warnings":)" +
         warnings + R"(,"workload_type_vm":)" + (want.vm ? "true" : "false") + "}\n";
}

std::string failReply(const std::string& code, const std::string& message) {
  return R"({"error":{"code":")" + code + R"(","message":")" + message + R"("},"valid":false})" "\n";
}

platform::http::ResponseRecorder validate(std::string body) {
  auto r = platform::http::newRequest("POST", "/api/v1/validate/manifest", std::move(body));
  platform::http::ResponseRecorder w;
  handleValidateManifest()(w, r);
  return w;
}

// This field set silences all five warnings and makes the manifest signed.
const std::string kComplete =
    R"("id":"web","runtime":{"entrypoint":["/app"]},"version":"2.0","signatures":[{"sig":"x"}])";

TEST(ValidateManifest, Warnings) {
  struct Case {
    const char* name;
    std::string manifest;  // the value of "manifest"
    Want want;
  };
  // Among the cases: null runtime counts as present; blank or null ids don't, but false and [] do;
  // entrypoint 0 counts. A [null] signatures list makes the manifest signed. VM is found through
  // type, workload_type, runtime.mode or deployment_specs.workload_type, ignoring case and
  // surrounding spaces, and only in those places.
  const Case cases[] = {
      {"empty_object", "{}", {{1, 2, 3, 4, 5}}},
      {"complete", "{" + kComplete + "}", {{}, true}},
      {"runtime_null_counts_as_present", R"({"runtime":null})", {{1, 3, 4, 5}}},
      {"legacy_keys", R"({"workload":"w","base":"b","exec":"run","format_version":"2"})", {{5}}},
      {"name_and_source_image", R"({"name":"n","source_image":"alpine","entrypoint":["a"],"version":null})",
       {{5}}},
      {"blank_and_null_ids_missing", R"({"id":"  \t","workload":null,"name":"\u00a0"})", {{1, 2, 3, 4, 5}}},
      {"false_and_empty_list_ids_count", R"({"id":false,"source_image":[]})", {{3, 4, 5}}},
      {"zero_entrypoint_is_set", R"({"entrypoint":0})", {{1, 2, 4, 5}}},
      {"empty_entrypoints", R"({"runtime":{"entrypoint":"  ","cmd":[]},"entrypoint":null,"exec":[]})",
       {{1, 3, 4, 5}}},
      {"runtime_cmd", R"({"runtime":{"cmd":{}}})", {{1, 4, 5}}},
      {"runtime_not_object_ignores_its_entrypoint", R"({"runtime":[{"entrypoint":"x"}]})", {{1, 3, 4, 5}}},
      {"signatures_empty_list", R"({"signatures":[]})", {{1, 2, 3, 4, 5}}},
      {"signatures_one_null", R"({"signatures":[null]})", {{1, 2, 3, 4}, true}},
      {"signatures_not_list", R"({"signatures":{"a":1}})", {{1, 2, 3, 4, 5}}},
      {"maturity", R"({"metadata":{"annotations":{"dev.ostrel.manifest/maturity":"beta"}}})",
       {{1, 2, 3, 4, 5}, false, "beta"}},
      {"maturity_not_text", R"({"metadata":{"annotations":{"dev.ostrel.manifest/maturity":1}}})",
       {{1, 2, 3, 4, 5}}},
      {"maturity_outside_metadata", R"({"annotations":{"dev.ostrel.manifest/maturity":"beta"}})",
       {{1, 2, 3, 4, 5}}},
      {"type_vm_any_case_trimmed", R"({"type":" Vm "})", {{1, 2, 3, 4, 5}, false, "", true}},
      {"workload_type_vm", R"({"workload_type":"VM"})", {{1, 2, 3, 4, 5}, false, "", true}},
      {"runtime_mode_vm", R"({"runtime":{"mode":"vm"}})", {{1, 3, 4, 5}, false, "", true}},
      {"deployment_workload_type_vm", R"({"deployment_specs":{"workload_type":"vM"}})",
       {{1, 2, 3, 4, 5}, false, "", true}},
      {"vm_nested_too_deep", R"({"other":{"type":"vm"},"type":"vms"})", {{1, 2, 3, 4, 5}}},
      // Within one object the last occurrence of a key wins.
      {"duplicate_last_wins", "{" + kComplete + R"(,"runtime":{"mode":"x"},"signatures":[],"id":""})",
       {{1, 3, 5}}},
      {"duplicate_restores", R"({"type":"vm","type":"container","id":"","id":"x"})", {{2, 3, 4, 5}}},
  };
  for (const Case& c : cases) {
    // Each case's manifest text is wrapped as the value of a "manifest" member.
    auto w = validate(R"({"manifest":)" + c.manifest + "}");
    EXPECT_EQ(w.code(), 200) << c.name;
    EXPECT_EQ(w.sentHeaders().get("Content-Type"), "application/json") << c.name;
    EXPECT_EQ(w.body(), okReply(c.want)) << c.name;
  }
}

TEST(ValidateManifest, RequestShape) {
  struct Case {
    const char* name;
    std::string body;
    int status;
    std::string reply;
  };
  const std::string tooLarge = failReply("MANIFEST_TOO_LARGE", "Manifest exceeds the 32 MiB validation limit");
  const std::string invalidJson = failReply("INVALID_JSON", "Could not parse request body");
  const std::string empty = failReply("EMPTY_MANIFEST", "Manifest content is required");
  const std::string notObject = failReply("INVALID_MANIFEST", "Manifest is not valid JSON");
  // big is exactly MaxValidateBody bytes. Inside the manifest it pushes the body past the limit,
  // giving 413; after a complete value it is never reached, giving 200.
  const std::string big(MaxValidateBody, 'a');
  // The member name matches regardless of case, and the last occurrence wins: a null "Manifest"
  // after {} yields EMPTY_MANIFEST. A syntax error found before the limit gives 400, not 413.
  const Case cases[] = {
      {"member_case_insensitive", R"({"MANIFEST":{)" + kComplete + "}}", 200, okReply({{}, true})},
      {"trailing_bytes_ignored", R"({"manifest":{)" + kComplete + "}} {oops", 200, okReply({{}, true})},
      {"complete_value_then_more_than_limit", R"({"manifest":{)" + kComplete + "}}" + big, 200,
       okReply({{}, true})},
      {"over_limit", R"({"manifest":{"id":")" + big + "\"}}", 413, tooLarge},
      {"syntax_error_before_limit", R"({"manifest":{"id":x)" + big, 400, invalidJson},
      {"truncated", R"({"manifest":{"id":"a")", 400, invalidJson},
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
  for (const Case& c : cases) {
    auto w = validate(c.body);
    EXPECT_EQ(w.code(), c.status) << c.name;
    EXPECT_EQ(w.body(), c.reply) << c.name;
  }
}

}  // namespace
}  // namespace ostrel::app
