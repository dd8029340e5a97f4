/*
 * Checks ManifestValidator by feeding whole request bodies through the library's SAX parser and
 * comparing the resulting check. One table covers the findings for manifests that are objects,
 * each case naming its expected warnings by number into kWarnings; a second table covers the
 * verdict for bodies and manifests of other shapes.
 */
#include "pkg/converter/validate.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ostrel::converter {
namespace {

// Index 0 is a placeholder so that warnings 1 to 5 keep the order in which result() emits them.
const char* const kWarnings[] = {
    "",
    "Missing 'id' (or legacy 'workload'/'name') \u2014 workload identifier is recommended",
    "Missing 'runtime'/'source_image' (or legacy 'base') \u2014 runtime selection is recommended",
    "Missing entry point \u2014 neither 'runtime.entrypoint' nor legacy top-level 'entrypoint'/'exec' is set",
    "Missing 'version'/'format_version' field \u2014 defaulting to '2.0'",
    "Manifest carries no signatures[] \u2014 structural validation only; integrity is NOT verified here",
};

struct Want {
  // The defaults describe an unsigned, non-VM manifest without a maturity label, so most cases
  // only list warnings.
  Want(std::vector<int> w, bool s = false, std::string m = "", bool v = false)
      : warnings(std::move(w)), isSigned(s), maturity(std::move(m)), vm(v) {}
  std::vector<int> warnings;  // numbers into kWarnings, in order
  bool isSigned;
  std::string maturity;
  bool vm;
};

// The check of a body, read as its first JSON value.
ManifestCheck check(const std::string& body) {
  ManifestValidator v;
  // With strict set to false the parser stops after the first JSON value instead of rejecting
  // trailing text, which matches how the validator is fed.
  EXPECT_TRUE(nlohmann::json::sax_parse(body, &v.events(), nlohmann::json::input_format_t::json, false)) << body;
  return v.result();
}

// Members only, without braces, so cases can splice them into a larger object; together they
// silence every warning.
const std::string kComplete =
    R"("id":"web","runtime":{"entrypoint":["/app"]},"version":"2.0","signatures":[{"sig":"x"}])";

TEST(ValidateManifest, Warnings) {
  struct Case {
    const char* name;
    std::string manifest;  // the value of "manifest"
    Want want;
  };
  // Id-like keys count as set unless null or blank text, so false and [] satisfy warnings 1 and 2,
  // while entry points also treat an empty list as unset; a repeated runtime object drops the
  // runtime members recorded before it, which is why duplicate_last_wins loses its entrypoint.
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
    // Every manifest is wrapped as the value of a lowercase manifest member.
    ManifestCheck got = check(R"({"manifest":)" + c.manifest + "}");
    std::vector<std::string> warnings;
    for (int n : c.want.warnings) warnings.emplace_back(kWarnings[n]);
    // Every case in this table is a manifest object, so the verdict must be valid before the other
    // fields mean anything.
    EXPECT_EQ(got.verdict, ManifestVerdict::valid) << c.name;
    EXPECT_EQ(got.warnings, warnings) << c.name;
    EXPECT_EQ(got.isSigned, c.want.isSigned) << c.name;
    EXPECT_EQ(got.maturity, c.want.maturity) << c.name;
    EXPECT_EQ(got.isVM, c.want.vm) << c.name;
  }
}

// Each manifest key at the body's top level, in any letter case, replaces what an earlier one
// recorded, while the same key inside another object is ignored.
TEST(ValidateManifest, Verdicts) {
  struct Case {
    const char* name;
    std::string body;
    ManifestVerdict verdict;
  } cases[] = {
      {"member_case_insensitive", R"({"MANIFEST":{)" + kComplete + "}}", ManifestVerdict::valid},
      {"body_array", "[]", ManifestVerdict::bodyNotObject},
      {"body_text", R"("manifest")", ManifestVerdict::bodyNotObject},
      {"no_manifest", "{}", ManifestVerdict::empty},
      {"null_body", "null", ManifestVerdict::empty},
      {"manifest_null", R"({"manifest":null})", ManifestVerdict::empty},
      {"manifest_array", R"({"manifest":[{}]})", ManifestVerdict::notObject},
      {"manifest_number", R"({"manifest":1})", ManifestVerdict::notObject},
      {"last_manifest_wins", R"({"manifest":{},"Manifest":null})", ManifestVerdict::empty},
      {"nested_manifest_ignored", R"({"other":{"manifest":{}}})", ManifestVerdict::empty},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(check(c.body).verdict, c.verdict) << c.name;
  }
}

}  // namespace
}  // namespace ostrel::converter
