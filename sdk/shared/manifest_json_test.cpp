/*
 * Tests the manifest JSON encoder and decoder. They check the exact bytes written for a minimal
 * converted manifest and how nested records, sorted maps and omitted members appear. They also run
 * a full encode, decode and encode round trip, cover lenient reading and the legacy top-level
 * keys, and check the path-bearing error messages for values of the wrong type. Records are built
 * with the at and minimalConverted helpers, and results are compared as whole encodings or as
 * dumped sub-objects.
 */
#include "sdk/shared/manifest_json.hpp"

#include <gtest/gtest.h>

#include <string>

namespace ostrel::sdk::shared {
namespace {

// Unwraps the parse result directly, so it may only be given literals known to be valid RFC 3339
// times.
Time at(const char* rfc3339) { return *platform::timefmt::parseRFC3339(rfc3339); }

// The manifest the converter makes from a single FROM line.
JorvainerManifest minimalConverted() {
  JorvainerManifest m;
  m.schema = kSchemaURL;
  m.id = "nginx";
  m.format_version = kFormatVersion;
  m.created = at("2026-12-14T13:57:28.5Z");
  m.source_image = "nginx";
  // The two trailing empty texts do not appear in the expected encoding, which shows omitempty
  // applied inside nested records.
  m.provenance.conversion = ConversionProvenance{"jorv-ostrel", "0.1.0", "development", at("2026-12-14T13:57:28Z"), "", ""};
  m.security.seccomp_profile = "default";
  m.security.capabilities_dropped = {"ALL"};
  JorvainerHints hints;
  // The empty fourth member is left out when written, so the object carries only the three true
  // flags and drop_capability.
  hints.nspawn_options = {true, true, true, {}, {"ALL"}};
  m.deployment_specs.jorvainer = hints;
  return m;
}

TEST(ManifestJsonTest, WritesRecordOrderAndOmitRules) {
  // Expected bytes for the converter's manifest. version is written as "" because it is not
  // omitempty, files is null as an absent map, zero statistics are still written, metadata and
  // runtime appear as {}, the created fraction .5 keeps its digit, and encodeManifest adds the
  // final line feed.
  const std::string want = std::string(R"({"$schema":")") + kSchemaURL +
                           R"(","id":"nginx","version":"","format_version":"2.0",)"
                           R"("created":"2026-12-14T13:57:28.5Z","source_image":"nginx","metadata":{},"runtime":{},)"
                           R"("files":null,"statistics":{"total_files":0,"total_symlinks":0,"total_directories":0,)"
                           R"("unique_blobs":0,"total_size":0,"estimated_dunmere_time_ms":0},)"
                           R"("provenance":{"conversion":{"tool":"jorv-ostrel","version":"0.1.0","mode":"development",)"
                           R"("converted_at":"2026-12-14T13:57:28Z"}},)"
                           R"("security":{"seccomp_profile":"default","capabilities_dropped":["ALL"]},)"
                           R"("deployment_specs":{"jorvainer":{"nspawn_options":{"private_network":true,)"
                           R"("read_only":true,"no_new_privileges":true,"drop_capability":["ALL"]},)"
                           R"("resource_hints":{},"storage_hints":{},"network_hints":{}}}})"
                           "\n";
  EXPECT_EQ(encodeManifest(minimalConverted()), want);
}

TEST(ManifestJsonTest, NestedValuesAndMaps) {
  JorvainerManifest m;
  // A present but empty map, unlike the absent files of minimalConverted, which is written as
  // null.
  m.files = std::map<std::string, FileEntry>{};
  // "z" is listed first here, yet the expected output starts with "a" because map keys are written
  // in ascending byte order.
  m.metadata.annotations = {{"z", "1"}, {"a", "2"}};
  // The first port has an empty name and host 0, so both are omitted. The second port keeps all
  // four members.
  m.deployment_specs.kubernetes = KubernetesHints{{PortSpec{"", 80, 0, "tcp"}, PortSpec{"web", 443, 8443, "tcp"}}, {}};
  auto v = toJson(m);
  EXPECT_EQ(v["files"].dump(), "{}");  // present but empty: an object, not null
  EXPECT_EQ(v["metadata"].dump(), R"({"annotations":{"a":"2","z":"1"}})");
  EXPECT_EQ(v["deployment_specs"].dump(),
            R"({"kubernetes":{"service_ports":[{"container":80,"protocol":"tcp"},)"
            R"({"name":"web","container":443,"host":8443,"protocol":"tcp"}],)"
            R"("resources":{"requests":{},"limits":{}}}})");
  EXPECT_EQ(v["created"], "0001-01-01T00:00:00Z");  // an unset time is the zero time
}

// Fills every record type, then requires that re-encoding the decoded manifest gives the identical
// bytes, so any member that reading loses or changes shows up as a difference.
TEST(ManifestJsonTest, RoundTripOfEveryRecord) {
  JorvainerManifest m = minimalConverted();
  m.version = "1.2.3";
  m.metadata.compliance_labels = ComplianceLabels{"CTI", 2, "cui", {"NOFORN"}, "EAR99", true, false, 1, "moderate", {{"k", "v"}}};
  m.metadata.labels = {{"team", "core"}};
  m.runtime = RuntimeConfig{{"/bin/app"}, {"--serve"}, "/srv", {{"A", "1"}}, "app", "staff"};
  // 0755 is an octal literal, 493 in decimal. It is written as a plain JSON integer and checked
  // after reading at the end of the test.
  m.files = std::map<std::string, FileEntry>{
      {"/bin/app", FileEntry{"file", "sha256:ab", 10, "", 0755, "", 0, 0, "public", "org", "eu", "", true, "age", 2}},
      {"/lib", FileEntry{"symlink", "", 0, "/usr/lib", 0, "", 0, 0, "", "", "", "https://cdn/x", false, "", 0}}};
  m.statistics = ManifestStatistics{1, 1, 0, 1, 10, 5, 4};
  // Nine fractional digits check that reading keeps full sub-second precision, which the pulled_at
  // check below compares.
  m.provenance.source = SourceProvenance{"docker.io", "library/nginx", "1.25", "sha256:cd", at("2026-01-02T03:04:05.123456789Z"), "oci"};
  m.provenance.base_images = {BaseImageRef{"r", "repo", "sha256:ef"}};
  // The map holds values of mixed JSON type, a text and an integer, and both must survive the
  // round trip.
  m.provenance.sbom = ArtifactReference{"sbom.json", "sha256:01", {{"format", "spdx"}, {"count", 3}}};
  m.security.fips_mode = true;
  m.security.validated_algorithms = {"AES-256-GCM"};
  // jorvainer was set by minimalConverted, so dereferencing it here is valid.
  m.deployment_specs.jorvainer->health_check = HealthCheck{"exec", 0, "", "true", "30s", "30s", 3};
  m.deployment_specs.jorvainer->storage_hints.writable_paths = {WritablePath{"/data", "persistent", "1Gi"}};
  m.deployment_specs.jorvainer->network_hints = NetworkHints{{PortSpec{"", 8080, 0, "tcp"}}, {"1.1.1.1"}, "web"};
  m.storage = StorageSection{"sfp", SFPSection{"h", 9, "u", true, "k", {"/a"}}, SFPConfig{1, "zstd", 3, true, false},
                             SFPStatistics{1, 1, 0, 1, 9, 9, 12.5, "90%", 0}};
  m.desktop = DesktopConfig{DisplayConfig{"wayland", true, false}, AudioConfig{false, ""}, GPUConfig{true, false, "amd"},
                            InputConfig{true, false, false}, DesktopIntegration{"i", "w", {"Dev"}, {}, true, false},
                            PersistenceConfig{"/p", "1G", true}};
  m.signatures = {ManifestSignature{"k1", "ed25519", "c2ln", "", at("2026-05-06T07:08:09Z"),
                                    TSATimestamp{"tsa", "", "tok", at("2026-05-06T07:08:10Z")}, "iss", "", 42}};

  const std::string first = encodeManifest(m);
  auto back = decodeManifest(first);
  // Streams the error text so a failed decode reports why.
  ASSERT_TRUE(back.ok()) << back.error().message();
  EXPECT_EQ(encodeManifest(*back), first);
  EXPECT_EQ(back->files->at("/bin/app").mode, 0755u);
  EXPECT_EQ(back->provenance.source->pulled_at, m.provenance.source->pulled_at);
  // AudioConfig{false, ""} has only empty members, so it is written as {}. Reading must still
  // create the reference, or this access would have nothing to read.
  EXPECT_EQ(back->desktop->audio->enabled, false);  // present reference with only a false member
}

TEST(ManifestJsonTest, ReadsLeniently) {
  // Shows several lenient rules at once. "ID", "Source_Image" and "ENV" match by letter case
  // alone, a null cmd and a null files keep their defaults, the unknown key is skipped, and text
  // after the first JSON value is ignored.
  auto m = decodeManifest(
      R"({"ID":"web","Source_Image":"nginx","runtime":{"ENV":{"A":"1"},"cmd":null},"unknown":[1,2],)"
      R"("files":null,"statistics":{"total_files":3}} trailing)");
  ASSERT_TRUE(m.ok()) << m.error().message();
  EXPECT_EQ(m->id, "web");
  EXPECT_EQ(m->source_image, "nginx");
  EXPECT_EQ(m->runtime.env.at("A"), "1");
  EXPECT_TRUE(m->runtime.cmd.empty());
  EXPECT_FALSE(m->files.has_value());
  EXPECT_EQ(m->statistics.total_files, 3);
}

TEST(ManifestJsonTest, LegacyKeys) {
  struct Case {
    const char* json;
    std::string id, source, format;
    std::vector<std::string> entrypoint, cmd;
  };
  // Case one: exec as one text becomes a one-element cmd and is not split at spaces, and version
  // fills format_version. Case two: a null workload counts as absent, so name supplies the id, and
  // a text entrypoint becomes a one-element list.
  const Case cases[] = {
      {R"({"workload":"w","base":"alpine","version":"1.0","entrypoint":["/init"],"exec":"/bin/app --x"})",
       "w", "alpine", "1.0", {"/init"}, {"/bin/app --x"}},
      {R"({"name":"n","workload":null,"entrypoint":"/init"})", "n", "", "", {"/init"}, {}},
      // Format 2.0 members win over legacy keys.
      {R"({"id":"i","name":"n","source_image":"s","base":"b","format_version":"2.0","version":"7",)"
       R"("runtime":{"entrypoint":["/a"],"cmd":["b"]},"entrypoint":["/x"],"exec":["/y"]})",
       "i", "s", "2.0", {"/a"}, {"b"}},
  };
  // Each failure message carries the JSON text so the failing case can be told apart.
  for (const Case& c : cases) {
    auto m = decodeManifest(c.json);
    ASSERT_TRUE(m.ok()) << c.json << ": " << m.error().message();
    EXPECT_EQ(m->id, c.id) << c.json;
    EXPECT_EQ(m->source_image, c.source) << c.json;
    EXPECT_EQ(m->format_version, c.format) << c.json;
    EXPECT_EQ(m->runtime.entrypoint, c.entrypoint) << c.json;
    EXPECT_EQ(m->runtime.cmd, c.cmd) << c.json;
  }
}

TEST(ManifestJsonTest, RejectsWrongTypes) {
  // Error paths join object members with dots, list elements as [index] and map keys as they
  // stand, as in files./a.mode. mode is bounded on both sides: -1 lies below zero and 4294967296
  // is 2^32.
  const std::pair<const char*, const char*> cases[] = {
      {R"([])", "invalid manifest: not a JSON object"},
      {R"({"id":5})", "invalid manifest: id must be a text"},
      {R"({"runtime":{"env":{"A":1}}})", "invalid manifest: runtime.env.A must be a text"},
      {R"({"runtime":[]})", "invalid manifest: runtime must be an object"},
      {R"({"statistics":{"total_size":1.5}})", "invalid manifest: statistics.total_size must be an integer"},
      {R"({"files":{"/a":{"type":"file","mode":-1}}})", "invalid manifest: files./a.mode must be an integer in range"},
      {R"({"files":{"/a":{"mode":4294967296}}})", "invalid manifest: files./a.mode must be an integer in range"},
      {R"({"created":"yesterday"})", "invalid manifest: created must be an RFC 3339 time"},
      {R"({"signatures":[{"keyid":true}]})", "invalid manifest: signatures[0].keyid must be a text"},
      {R"({"workload":["w"]})", "invalid manifest: workload must be a text"},
  };
  for (const auto& [json, want] : cases) {
    auto m = decodeManifest(json);
    ASSERT_FALSE(m.ok()) << json;
    EXPECT_EQ(m.error().message(), want);
  }
  // Empty input holds no JSON value at all; only the failure is checked, not its message.
  EXPECT_FALSE(decodeManifest("").ok());
}

}  // namespace
}  // namespace ostrel::sdk::shared
