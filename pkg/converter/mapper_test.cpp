/*
 * Runs whole Dockerfile texts through Convert and checks the manifest fields, annotations,
 * warnings, counters and confidence that the mapper produces. Table tests then cover the exec-form
 * and ENV parsers, the id and URL helpers, clamping, and the failure codes Convert returns. Most
 * cases go through convertOK, so a failed conversion is reported but the test carries on with an
 * empty result.
 */
#include "pkg/converter/mapper.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pkg/converter/converter.hpp"
#include "sdk/shared/manifest_json.hpp"

namespace ostrel::converter {
namespace {

using Strings = std::vector<std::string>;
using Pairs = std::vector<std::pair<std::string, std::string>>;

// EXPECT_TRUE does not stop the test, so on failure it logs the error text and returns a default
// result.
ConversionResult convertOK(const std::string& text) {
  ConvertOutcome out = Convert(text);
  EXPECT_TRUE(out.ok()) << (out.ok() ? "" : out.error().text());
  return out.ok() ? std::move(out).value() : ConversionResult{};
}

TEST(ConvertTest, SingleFrom) {
  ConversionResult r = convertOK("FROM nginx");
  EXPECT_EQ(r.confidence, 100);
  EXPECT_TRUE(r.warnings.empty());
  ASSERT_EQ(r.annotations.size(), 1u);
  EXPECT_EQ(r.annotations[0].instruction, "FROM");
  EXPECT_EQ(r.annotations[0].mapping, "source_image");
  EXPECT_EQ(r.annotations[0].line, 1);
  EXPECT_EQ(r.stats.total_instructions, 1);
  EXPECT_EQ(r.stats.mapped_cleanly, 1);
  EXPECT_EQ(r.stats.mapped_with_warning, 0);
  EXPECT_EQ(r.stats.skipped, 0);
  EXPECT_EQ(r.stats.stage_count, 1);
  EXPECT_EQ(r.manifest.source_image, "nginx");
  EXPECT_EQ(r.manifest.id, "nginx");
  EXPECT_EQ(r.manifest.format_version, "2.0");
  ASSERT_TRUE(r.manifest.provenance.conversion.has_value());
  EXPECT_EQ(r.manifest.provenance.conversion->tool, "jorv-ostrel");
  EXPECT_GE(r.manifest.provenance.conversion->converted_at, r.manifest.created);
  ASSERT_EQ(r.stages.size(), 1u);
  EXPECT_TRUE(r.stages[0].is_final);
}

// The manifest of a FROM-only Dockerfile: empty version, empty metadata and
// runtime objects, null files, zero statistics, empty storage and network hints.
TEST(ConvertTest, SingleFromManifestJson) {
  ConversionResult r = convertOK("FROM nginx\n");
  // Zeroes both timestamps so the encoded text is fixed; the epoch is written as
  // "1970-01-01T00:00:00Z".
  r.manifest.created = {};
  r.manifest.provenance.conversion->converted_at = {};
  EXPECT_EQ(sdk::shared::encodeManifest(r.manifest),
            std::string(R"({"$schema":")") + sdk::shared::kSchemaURL +
                R"(","id":"nginx","version":"","format_version":"2.0","created":"1970-01-01T00:00:00Z",)"
                R"("source_image":"nginx","metadata":{},"runtime":{},"files":null,)"
                R"("statistics":{"total_files":0,"total_symlinks":0,"total_directories":0,"unique_blobs":0,)"
                R"("total_size":0,"estimated_dunmere_time_ms":0},)"
                R"("provenance":{"conversion":{"tool":"jorv-ostrel","version":"0.1.0","mode":"development",)"
                R"("converted_at":"1970-01-01T00:00:00Z"}},)"
                R"("security":{"seccomp_profile":"default","capabilities_dropped":["ALL"]},)"
                R"("deployment_specs":{"jorvainer":{"nspawn_options":{"private_network":true,"read_only":true,)"
                R"("no_new_privileges":true,"drop_capability":["ALL"]},"resource_hints":{},"storage_hints":{},)"
                R"("network_hints":{}}}})"
                "\n");
  auto v = toJson(r);
  // With no warnings at all, the JSON field comes out as null rather than an empty array.
  EXPECT_TRUE(v["warnings"].is_null());
  EXPECT_EQ(v["stats"].dump(),
            R"({"total_instructions":1,"mapped_cleanly":1,"mapped_with_warning":0,"skipped":0,"stage_count":1})");
}

// Only the final stage's FROM and CMD are mapped, so the total is 2 and the CMD in the first stage
// is ignored. The unnamed second stage is called "stage-1". The tag is dropped from the source
// image, but the registry port's colon is kept.
TEST(ConvertTest, OnlyTheFinalStageIsMapped) {
  ConversionResult r = convertOK(
      "FROM golang:1.22 AS build\nRUN go build\nCMD [\"ignored\"]\n"
      "FROM registry:5000/team/app:1.2\nCMD [\"/app\"]\n");
  EXPECT_EQ(r.confidence, 90);
  ASSERT_EQ(r.warnings.size(), 1u);
  EXPECT_EQ(r.warnings[0].level, "info");
  EXPECT_EQ(r.warnings[0].line, 0);
  EXPECT_EQ(r.warnings[0].message,
            "Multi-stage build detected (2 stages). Converting final stage 'stage-1' only. Intermediate stages are "
            "build-time only.");
  EXPECT_EQ(r.stats.total_instructions, 2);
  EXPECT_EQ(r.manifest.runtime.cmd, Strings{"/app"});
  EXPECT_EQ(r.manifest.source_image, "registry:5000/team/app");
  EXPECT_EQ(r.manifest.id, "registry-5000-team-app");
  ASSERT_EQ(r.stages.size(), 2u);
  EXPECT_EQ(r.stages[0].name, "build");
  EXPECT_EQ(r.stages[0].base_image, "golang");
  EXPECT_FALSE(r.stages[0].is_final);
  EXPECT_TRUE(r.stages[1].is_final);
}

// First case: FROM is clean. Five ONBUILD cost −50 and SHELL costs −5, giving 45. That is 5
// skipped, 1 with a warning, 6 warnings, and one annotation from FROM. A mounted RUN gives two
// annotations, while an ADD of a URL gives no annotation of its own.
TEST(ConvertTest, ConfidenceAndCounters) {
  struct Case {
    const char* name;
    std::string text;
    std::int64_t confidence, cleanly, withWarning, skipped;
    std::size_t warnings, annotations;
  };
  const Case cases[] = {
      {"five ONBUILD and a SHELL", "FROM a\n"
                                       "ONBUILD RUN a\nONBUILD RUN a\nONBUILD RUN a\nONBUILD RUN a\nONBUILD RUN a\n"
                                       "SHELL [\"/bin/bash\", \"-c\"]\n",
       45, 1, 1, 5, 6, 1},
      {"six ONBUILD and three unknown words clamp at 0",
       "FROM a\nONBUILD x\nONBUILD x\nONBUILD x\nONBUILD x\nONBUILD x\nONBUILD x\nfoo\nbar\nbaz\n", 0, 1, 0, 9, 9, 1},
      {"RUN with a mount", "FROM a\nRUN --mount=type=cache,target=/x make\n", 85, 1, 1, 0, 1, 2},
      {"ADD from an https address", "FROM a\nADD https://example.com/x.tgz /x\n", 90, 1, 1, 0, 1, 1},
      {"ADD of a local file and COPY", "FROM a\nADD x.tgz /x\nCOPY . /src\n", 100, 3, 0, 0, 0, 3},
      {"VOLUME is mapped with an info warning", "FROM a\nVOLUME /data\n", 100, 1, 1, 0, 1, 2},
      {"ENV without arguments counts in the total only", "FROM a\nENV\n", 100, 1, 0, 0, 0, 1},
      {"EXPOSE without a valid port still maps cleanly", "FROM a\nEXPOSE $PORT\n", 100, 2, 0, 0, 0, 2},
  };
  for (const Case& c : cases) {
    ConversionResult r = convertOK(c.text);
    EXPECT_EQ(r.confidence, c.confidence) << c.name;
    EXPECT_EQ(r.stats.mapped_cleanly, c.cleanly) << c.name;
    EXPECT_EQ(r.stats.mapped_with_warning, c.withWarning) << c.name;
    EXPECT_EQ(r.stats.skipped, c.skipped) << c.name;
    EXPECT_EQ(r.warnings.size(), c.warnings) << c.name;
    EXPECT_EQ(r.annotations.size(), c.annotations) << c.name;
  }
}

// "foobar" takes no arguments, so its warning context is empty. The message shows the type in
// upper case, as the parser produced it.
TEST(ConvertTest, WarningsCarryLineAndContext) {
  ConversionResult r = convertOK("FROM a\nRUN --mount=type=cache,target=/x make\nfoobar\n");
  ASSERT_EQ(r.warnings.size(), 2u);
  EXPECT_EQ(r.warnings[0].line, 2);
  EXPECT_EQ(r.warnings[0].context, "--mount=type=cache,target=/x make");
  EXPECT_EQ(r.warnings[1].message, "Unknown instruction: FOOBAR");
  EXPECT_EQ(r.warnings[1].line, 3);
  EXPECT_EQ(r.warnings[1].context, "");
  ASSERT_EQ(r.annotations.size(), 2u);
  EXPECT_EQ(r.annotations[1].line, 2);  // the RUN annotation comes with its warning
}

// Eleven clean instructions: FROM, ENTRYPOINT, CMD, two WORKDIR, two USER and four ENV. ENV
// mappings come one per pair, in order, with "=x" taken as a key because its '=' is at position 0.
TEST(ConvertTest, Runtime) {
  ConversionResult r = convertOK(
      "FROM a\nENTRYPOINT [\"node\", \"server.js\"]\nCMD npm start\nWORKDIR /app\nWORKDIR rel\n"
      "USER 1000:1000\nUSER app\nENV NAME value with spaces\nENV A=1 B=\"two words\"\nENV A=3\nENV =x\n");
  const auto& rt = r.manifest.runtime;
  EXPECT_EQ(rt.entrypoint, (Strings{"node", "server.js"}));
  EXPECT_EQ(rt.cmd, (Strings{"/bin/sh", "-c", "npm start"}));
  EXPECT_EQ(rt.workdir, "rel");
  EXPECT_EQ(rt.user, "app");
  EXPECT_EQ(rt.group, "1000");
  EXPECT_EQ(rt.env, (std::map<std::string, std::string>{
                        {"=x", ""}, {"A", "3"}, {"B", "two words"}, {"NAME", "value with spaces"}}));
  Strings envMappings;
  for (const Annotation& a : r.annotations) {
    if (a.instruction == "ENV") envMappings.emplace_back(a.mapping.view());
  }
  EXPECT_EQ(envMappings, (Strings{"runtime.env[NAME]", "runtime.env[A]", "runtime.env[B]", "runtime.env[A]",
                                  "runtime.env[=x]"}));
  EXPECT_EQ(r.stats.mapped_cleanly, 11);
}

// "80/UDP" comes back with the protocol "udp", and a bare "8080" comes back as "tcp". The repeated
// "80/udp" is kept as a third port, and the quoted label key keeps its space.
TEST(ConvertTest, HealthcheckPortsLabelsAndMaintainer) {
  ConversionResult r = convertOK(
      "FROM a\nHEALTHCHECK CMD curl -f localhost/\nEXPOSE 80/UDP 8080 80/udp\nLABEL a=1 \"b c\"=2\n"
      "MAINTAINER Jo <jo@example.com>\n");
  ASSERT_TRUE(r.manifest.deployment_specs.jorvainer.has_value());
  const auto& hints = *r.manifest.deployment_specs.jorvainer;
  ASSERT_TRUE(hints.health_check.has_value());
  EXPECT_EQ(hints.health_check->type, "exec");
  EXPECT_EQ(hints.health_check->command, "curl -f localhost/");
  EXPECT_EQ(hints.health_check->interval, "30s");
  EXPECT_EQ(hints.health_check->timeout, "30s");
  EXPECT_EQ(hints.health_check->retries, 3);
  ASSERT_EQ(hints.network_hints.ports.size(), 3u);
  EXPECT_EQ(hints.network_hints.ports[0].container, 80);
  EXPECT_EQ(hints.network_hints.ports[0].protocol, "udp");
  EXPECT_EQ(hints.network_hints.ports[1].container, 8080);
  EXPECT_EQ(hints.network_hints.ports[1].protocol, "tcp");
  EXPECT_EQ(r.manifest.metadata.labels, (std::map<std::string, std::string>{{"a", "1"}, {"b c", "2"}}));
  EXPECT_EQ(r.manifest.metadata.annotations.at("maintainer"), "Jo <jo@example.com>");

  // The later "HEALTHCHECK NONE" clears the check set by the earlier line, and its annotation is
  // the last one.
  ConversionResult disabled = convertOK("FROM a\nHEALTHCHECK --interval=5s CMD true\nHEALTHCHECK NONE\n");
  EXPECT_FALSE(disabled.manifest.deployment_specs.jorvainer->health_check.has_value());
  EXPECT_EQ(disabled.annotations.back().mapping, "disabled");
}

TEST(ConvertTest, Failures) {
  struct Case {
    std::string text;
    const char* code;
    const char* message;
  };
  const Case cases[] = {
      {"", "EMPTY_DOCKERFILE", "Dockerfile appears to be empty"},
      {"\n# just a comment\n", "PARSE_ERROR", "no FROM instruction found — is this a valid Dockerfile?"},
      {"FOOBAR x\n", "EMPTY_DOCKERFILE", "Dockerfile appears to be empty"},
  };
  for (const Case& c : cases) {
    ConvertOutcome out = Convert(c.text);
    ASSERT_FALSE(out.ok()) << c.text;
    EXPECT_EQ(out.error().code, c.code);
    EXPECT_EQ(out.error().message, c.message);
    EXPECT_EQ(out.error().line, 0);
  }
  EXPECT_EQ((ConversionError{"PARSE_ERROR", "bad", 0}.text()), "PARSE_ERROR: bad");
  EXPECT_EQ((ConversionError{"PARSE_ERROR", "bad", 7}.text()), "PARSE_ERROR (line 7): bad");
  EXPECT_EQ(toJson(ConversionError{"PARSE_ERROR", "bad", 0}).dump(), R"({"code":"PARSE_ERROR","message":"bad"})");
  EXPECT_EQ(toJson(ConversionError{"PARSE_ERROR", "bad", 7}).dump(),
            R"({"code":"PARSE_ERROR","message":"bad","line":7})");
}

// JSON escapes are decoded. Single quotes, a non-string element, a missing bracket or trailing
// text all fall back to the shell form.
TEST(ParseExecFormTest, Table) {
  const std::pair<const char*, Strings> cases[] = {
      {"[\"node\", \"server.js\"]", {"node", "server.js"}},
      {" [ \"a,b\" , \"say \\\"hi\\\"\", \"\\u00e9\\n\" ] ", {"a,b", "say \"hi\"", "\u00e9\n"}},
      {"[\"\", \"x\"]", {"", "x"}},
      {"[]", {}},
      // Not a JSON array of texts: the shell form, as a Dockerfile takes it.
      {"['single', 'quotes']", {"/bin/sh", "-c", "['single', 'quotes']"}},
      {"[\"a\", 1]", {"/bin/sh", "-c", "[\"a\", 1]"}},
      {"[\"unterminated\"", {"/bin/sh", "-c", "[\"unterminated\""}},
      {"[\"a\"] trailing", {"/bin/sh", "-c", "[\"a\"] trailing"}},
      {"  npm start  ", {"/bin/sh", "-c", "npm start"}},
      {"", {"/bin/sh", "-c", ""}},
  };
  for (const auto& [args, want] : cases) EXPECT_EQ(parseExecForm(args), want) << args;
}

// A tab separates like a space. A bare word with no '=' after the pair form is dropped, and empty
// text gives one empty pair.
TEST(ParseEnvLineTest, Table) {
  const std::pair<const char*, Pairs> cases[] = {
      {"NAME value", {{"NAME", "value"}}},
      {"NAME value with spaces", {{"NAME", "value with spaces"}}},
      {"NAME value=with equals", {{"NAME", "value=with equals"}}},
      {"PATH\t/usr/local/go/bin:$PATH", {{"PATH", "/usr/local/go/bin:$PATH"}}},
      {"NAME  two spaces", {{"NAME", " two spaces"}}},
      {"A=1 B=2", {{"A", "1"}, {"B", "2"}}},
      {"A=\"x y\" B='z' C", {{"A", "x y"}, {"B", "z"}}},
      {"A=b=c", {{"A", "b=c"}}},
      {"=x", {{"=x", ""}}},
      {"ALONE", {{"ALONE", ""}}},
      {"", {{"", ""}}},
  };
  for (const auto& [args, want] : cases) EXPECT_EQ(parseEnvLine(args), want) << args;
}

TEST(MapperHelpersTest, SanitizeIDAndURLs) {
  EXPECT_EQ(sanitizeID("team/static.base"), "team-static-base");
  EXPECT_EQ(sanitizeID("Registry:5000/Team/App"), "registry-5000-team-app");
  EXPECT_TRUE(containsURL("x https://a /b"));
  EXPECT_TRUE(containsURL("http://a"));
  EXPECT_FALSE(containsURL("ftp://a HTTP://b"));
  EXPECT_EQ(clamp(-5, 0, 100), 0);
  EXPECT_EQ(clamp(150, 0, 100), 100);
}

}  // namespace
}  // namespace ostrel::converter
