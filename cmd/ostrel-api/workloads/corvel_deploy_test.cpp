/*
 * Tests the deploy-side Corvel helpers: the gate switch and settings parsing, argument rewriting
 * and the exact prepare body. It also tests the actor label behind the client-address rewrite
 * middleware, and prepareViaCorvel against a scripted Corvel double covering each success and
 * refusal path. The PrepareTest fixture points a Corvel at the double with a default token, which
 * each test can override.
 */
#include "cmd/ostrel-api/workloads/corvel_deploy.hpp"

#include <gtest/gtest.h>

#include "internal/clientip/rewrite.hpp"
#include "platform/http/recorder.hpp"
#include "tests/doubles/corvel/corvel_double.hpp"

namespace ostrel::app::workloads {
namespace {

using namespace std::chrono_literals;
using tests::doubles::CorvelDouble;
using tests::doubles::PrepareScript;
using Values = std::map<std::string, std::string, std::less<>>;

TEST(CorvelSettings, TheGateNeedsTheSwitchTheEndpointAndTheToken) {
  struct Case {
    Values values;
    bool on;
  } cases[] = {
      {{{"JORVOSTREL_CORVEL_DEPLOY", " ON "}, {"CORVEL_ENDPOINT", "http://c"}, {"CORVEL_API_TOKEN", "t"}}, true},
      {{{"JORVOSTREL_CORVEL_DEPLOY", "on"}, {"CORVEL_ENDPOINT", "http://c"}}, false},
      {{{"JORVOSTREL_CORVEL_DEPLOY", "on"}, {"CORVEL_ENDPOINT", " "}, {"CORVEL_API_TOKEN", "t"}}, false},
      {{{"JORVOSTREL_CORVEL_DEPLOY", "true"}, {"CORVEL_ENDPOINT", "http://c"}, {"CORVEL_API_TOKEN", "t"}}, false},
  };
  // The cases cover four settings. " ON " is trimmed and matched in any case, so the gate is on. A
  // missing token, or an endpoint of only spaces, keeps the gate off. "true" is not the switch
  // word.
  for (const auto& c : cases) EXPECT_EQ(corvelDeployEnabled(platform::settings::Values(c.values)), c.on);

  // The endpoint loses its spaces and both trailing slashes. The blank node entries are dropped,
  // leaving "a" and "b".
  platform::settings::Values s{{"CORVEL_ENDPOINT", " http://c/x// "}, {"JORVOSTREL_DEPLOY_NODES", " a, ,b , "}};
  EXPECT_EQ(CorvelSettings::read(s).endpoint, "http://c/x");
  EXPECT_EQ(deployTargetNodes(s), (std::vector<std::string>{"a", "b"}));
  // No setting at all yields an empty list rather than one empty name.
  EXPECT_TRUE(deployTargetNodes(platform::settings::Values{}).empty());
}

TEST(RewriteDeployArgs, KeepsOptionsDropsTheManifestAndTheImageAndAppendsTheDigest) {
  using Args = std::vector<std::string>;
  struct Case {
    Args in;
    Args want;
  } cases[] = {
      {{"deploy", "--name", "web", "--skip-preflight", "--manifest", "/t/m.json", "--port", "20001:80", "--env-file", "/t/env"},
       {"deploy", "--name", "web", "--skip-preflight", "--port", "20001:80", "--env-file", "/t/env", "sha256:d"}},
      {{"deploy", "--name", "web", "--skip-preflight", "nginx:1", "--port", "9000:80"},
       {"deploy", "--name", "web", "--skip-preflight", "--port", "9000:80", "sha256:d"}},
      {{"deploy", "--port"}, {"deploy", "--port", "sha256:d"}},
      {{}, {"sha256:d"}},
  };
  // Cases: "--manifest" and its path vanish, and the bare "nginx:1" is dropped. A trailing
  // "--port" keeps no value. With no arguments there is no subcommand, so only the digest is left.
  for (const auto& c : cases) EXPECT_EQ(rewriteDeployArgsForSignedDigest(c.in, "sha256:d"), c.want);
}

TEST(PrepareRequest, MembersInOrderEmptyOnesLeftOutTheManifestAsGiven) {
  // With everything else empty, repoRef still writes its url, publish stays an empty object and
  // the manifest becomes null.
  EXPECT_EQ(encodePrepareRequest({.workloadId = "web"}),
            R"({"workloadId":"web","manifest":null,"repoRef":{"url":""},"publish":{}})");
  EXPECT_EQ(encodePrepareRequest({.workloadId = "web",
                                  .manifest = R"({"b":1.50,"a":"\u003c"})",
                                  .repoRef = {"https://g/r", "git", "main", "", "v1"},
                                  .publishRegistry = "reg",
                                  .publishNamespace = "ns",
                                  .track = "beta",
                                  .requestedBy = "alice",
                                  .deployNodes = {"n1", "n2"}}),
            R"({"workloadId":"web","manifest":{"b":1.50,"a":"\u003c"},"repoRef":{"url":"https://g/r","provider":"git",)"
            R"("branch":"main","tag":"v1"},"publish":{"registry":"reg","namespace":"ns"},"track":"beta",)"
            R"("requestedBy":"alice","deployNodes":["n1","n2"]})");
  // Each member is trimmed, so " c1 " comes back as "c1".
  EXPECT_EQ(repoRefFromDeploy(DeployRepoRef{" https://g/r ", " git ", "", " c1 ", ""}).commit, "c1");
  // A url of only spaces empties the whole reference, even though the provider was "git".
  EXPECT_EQ(repoRefFromDeploy(DeployRepoRef{"  ", "git", "main", "", ""}).provider, "");
  EXPECT_EQ(expressManifest("web", "nginx:1"), R"({"format_version":"2.0","id":"web","source_image":"nginx:1","version":"0.0.0"})");
}

TEST(ClientActor, TheSubjectHeaderCountsOnlyThroughATrustedProxy) {
  auto rewrite = clientip::addressRewriteMiddleware(
      std::make_shared<const clientip::TrustedProxies>(clientip::parseCIDRs("10.0.0.0/8")));
  struct Case {
    const char* name;
    std::string peer;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string want;
  } cases[] = {
      {"trusted proxy naming the client", "10.0.0.2:443",
       {{"X-Forwarded-For", "203.0.113.5"}, {"X-Jorv-Principal-Subject", "  alice  "}}, "alice"},
      {"trusted proxy, no subject", "10.0.0.2:443", {{"X-Forwarded-For", "203.0.113.5"}}, "ostrel-api:203.0.113.5"},
      {"untrusted peer", "192.0.2.1:1234", {{"X-Jorv-Principal-Subject", "alice"}}, "ostrel-api:192.0.2.1"},
      {"untrusted peer claiming a proxy's address", "192.0.2.1:1234",
       {{"X-Forwarded-For", "10.0.0.9"}, {"X-Jorv-Principal-Subject", "alice"}}, "ostrel-api:192.0.2.1"},
      {"no port", "10.0.0.7", {}, "ostrel-api:10.0.0.7"},
      {"IPv6", "[2001:db8::1]:80", {}, "ostrel-api:2001:db8::1"},
      {"no address", "", {}, "ostrel-api"},
  };
  for (const auto& c : cases) {
    auto r = platform::http::newRequest("POST", "/api/v1/workload/deploy", "", c.peer);
    for (const auto& [k, v] : c.headers) r.headers.add(k, v);
    std::string got;
    platform::http::ResponseRecorder w;
    // clientActor runs inside the middleware, so it sees the request after any address rewrite.
    rewrite([&](platform::http::ResponseWriter&, platform::http::Request& req) { got = clientActor(req); })(w, r);
    EXPECT_EQ(got, c.want) << c.name;
  }
}

class PrepareTest : public ::testing::Test {
 protected:
  Corvel corvel(Values extra = {}) {
    // try_emplace fills only keys the test did not set, so passing an empty or different token
    // overrides the default.
    extra.try_emplace("CORVEL_ENDPOINT", double_.url() + "/");
    extra.try_emplace("CORVEL_API_TOKEN", "corvel-t");
    return Corvel(std::make_shared<platform::settings::Values>(std::move(extra)));
  }
  CorvelDouble double_;
};

TEST_F(PrepareTest, OnlyASucceededSignedDigestComesBack) {
  const std::string failed = "corvel prepare failed (deploy refused, fail-closed): ";
  const std::string unsigned_ = "corvel prepare did not return a signed manifest digest";
  struct Case {
    PrepareScript script;
    std::string want;  // the digest, or the start of the error
    bool ok;
  } cases[] = {
      {PrepareScript::succeeded, CorvelDouble::kDigest, true},
      {PrepareScript::succeededCaps, CorvelDouble::kDigest, true},
      {PrepareScript::stubFormat, unsigned_, false},
      {PrepareScript::stubCaps, unsigned_, false},
      {PrepareScript::blankFormat, unsigned_, false},
      {PrepareScript::noSignature, unsigned_, false},
      {PrepareScript::noDigest, unsigned_, false},
      {PrepareScript::failedWithError, "corvel prepare did not succeed (deploy refused, fail-closed): quota exceeded", false},
      {PrepareScript::failedNoError, "corvel prepare did not succeed (deploy refused, fail-closed): failed", false},
      {PrepareScript::status500, failed + "corvel prepare returned HTTP 500", false},
      {PrepareScript::notJson, failed + "decoding corvel prepare result: ", false},
      {PrepareScript::oversized, failed + "decoding corvel prepare result: ", false},
  };
  // One Corvel serves every case. Its settings are read again on each call, and the double's
  // script is swapped before each prepare.
  const Corvel c = corvel();
  for (const auto& tc : cases) {
    double_.script(tc.script);
    // With an empty manifest the sent body carries "manifest":null. The status500, notJson and
    // oversized cases get prepareViaCorvel's prefix followed by the inner cause.
    auto got = c.prepareViaCorvel(platform::Context::background(), "web", "", "alice", {});
    // The script's enum value is printed to identify the failing case.
    ASSERT_EQ(got.ok(), tc.ok) << static_cast<int>(tc.script);
    if (tc.ok) {
      EXPECT_EQ(*got, tc.want);
    } else {
      EXPECT_TRUE(got.error().message().starts_with(tc.want)) << got.error().message();
    }
  }
}

TEST_F(PrepareTest, SendsTheSettingsAndStopsWithTheRequestsDeadline) {
  const Corvel c = corvel({{"CORVEL_TRACK", "beta"}, {"CORVEL_PUBLISH_REGISTRY", "reg"}, {"JORVOSTREL_DEPLOY_NODES", "n1"}});
  // Only the settings given here appear in the body: with no namespace, publish holds the registry
  // alone.
  ASSERT_TRUE(c.prepareViaCorvel(platform::Context::background(), "web", "{}", "alice", {}));
  EXPECT_EQ(double_.prepareBodies().back(),
            R"({"workloadId":"web","manifest":{},"repoRef":{"url":""},"publish":{"registry":"reg"},"track":"beta",)"
            R"("requestedBy":"alice","deployNodes":["n1"]})");

  double_.script(PrepareScript::slow);
  double_.slowFor(600ms);
  // The 200 ms caller deadline is shorter than both the 300 s prepare timeout and the double's 600
  // ms delay. The narrowed context ends the call, and the error comes from the send.
  auto slow = c.prepareViaCorvel(platform::Context::background().withTimeout(200ms), "web", "", "", {});
  ASSERT_FALSE(slow);
  EXPECT_TRUE(slow.error().message().find("contacting corvel") != std::string::npos) << slow.error().message();

  // An empty token is refused before sending, and the message is the full two-level text.
  auto unconfigured = corvel({{"CORVEL_API_TOKEN", ""}}).prepareViaCorvel(platform::Context::background(), "web", "", "", {});
  ASSERT_FALSE(unconfigured);
  EXPECT_EQ(unconfigured.error().message(),
            "corvel prepare failed (deploy refused, fail-closed): corvel endpoint or token not configured");
  // The double rejects any token but "corvel-t" with 401, which reaches the caller through the
  // status check.
  auto wrongToken = corvel({{"CORVEL_API_TOKEN", "other"}}).prepareViaCorvel(platform::Context::background(), "web", "", "", {});
  ASSERT_FALSE(wrongToken);
  EXPECT_TRUE(wrongToken.error().message().ends_with("corvel prepare returned HTTP 401"));
}

}  // namespace
}  // namespace ostrel::app::workloads
