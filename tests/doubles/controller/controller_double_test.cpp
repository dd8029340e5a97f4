/*
 * Tests for the controller double and the script doubles. The first two tests drive the controller
 * double over HTTP with kit::fetch. One checks that the static token guards stored containers. The
 * other checks that each broken ES256 token is refused, with a reason that starts with a known
 * prefix. The third test runs the shell script doubles in a temporary directory and checks their
 * call log and the files they copy.
 */
#include "tests/doubles/controller/controller_double.hpp"

#include <gtest/gtest.h>

#include "platform/crypto/crypto.hpp"
#include "tests/kit/fetch.hpp"
#include "tests/kit/signing_test_keys.hpp"

namespace ostrel::tests::doubles {
namespace {

TEST(ControllerDouble, StaticTokenKeepsContainersAndRefusesOthers) {
  ControllerDouble c;
  c.acceptStaticToken("t1");
  // The create expects "op-1" because it is the first operation this double numbers, and the
  // container is stored under the static-token tenant.
  auto create = kit::fetch(c.url() + "/controller/v1/containers",
                           {.method = "POST", .headers = {{"X-Jorv-Principal", "t1"}}, .body = R"({"metadata":{"name":"web"}})"});
  EXPECT_EQ(create.status, 201);
  EXPECT_EQ(create.body, R"({"opId":"op-1"})");
  // The create sent no status, so the read expects {"state":"running"}, the same object
  // putContainer stores by default.
  auto status = kit::fetch(c.url() + "/controller/v1/containers/web/status", {.headers = {{"X-Jorv-Principal", "t1"}}});
  EXPECT_EQ(status.body, R"({"state":"running"})");
  // Containers and VMs are keyed by kind as well as name, so "web" is not found as a VM. The
  // answer is 404, not 401, because the principal is accepted.
  EXPECT_EQ(kit::fetch(c.url() + "/controller/v1/vms/web/live", {.headers = {{"X-Jorv-Principal", "t1"}}}).status, 404);
  // A different token is refused before any lookup, and the refusal is recorded. That is why
  // exactly one reason is expected next: the three earlier calls were all accepted.
  EXPECT_EQ(kit::fetch(c.url() + "/controller/v1/containers/web/status", {.headers = {{"X-Jorv-Principal", "t2"}}}).status,
            401);
  EXPECT_EQ(c.refusals(), std::vector<std::string>{"wrong static token"});
}

TEST(ControllerDouble, RefusesForgedTokens) {
  kit::TempDir dir;
  // The key file must exist before acceptSigningKey reads its PEM. The assertion stops the test if
  // it could not be written.
  ASSERT_TRUE(testkeys::makeKey(testkeys::KeyKind::p256Sec1, dir / "k.pem"));
  ControllerDouble c;
  c.acceptSigningKey((dir / "k.pem").string(), "kid");
  auto b64 = [](std::string_view s) { return platform::crypto::base64RawUrlEncode(s); };
  const std::string header = b64(R"({"alg":"ES256","kid":"kid","typ":"JWT"})");
  // With iat 1 and exp 61, exp - iat is 60, so these claims pass the lifetime check and only the
  // later checks can refuse them.
  const std::string claims = b64(R"({"sub":"s","tenant":"t","role":"admin","assurance":"high","aud":"","iat":1,"exp":61})");
  // This is 64 bytes, the length of an ES256 r||s signature. Fixed bytes like these will not
  // verify under the key.
  const std::string sig = b64(std::string(64, '\1'));
  // Each case breaks one more check than the one before. The parts do not split as compact JWS,
  // then the header keys are reordered, then iat is missing and the claims are reordered, then exp
  // is 62 (a lifetime of 61), and last only the signature is wrong.
  const std::pair<std::string, std::string> cases[] = {
      {"x.y", "not a compact JWS"},
      {b64(R"({"kid":"kid","alg":"ES256","typ":"JWT"})") + "." + claims + "." + sig, "header bytes: "},
      {header + "." + b64(R"({"tenant":"t","sub":"s","role":"admin","assurance":"high","aud":"","exp":61})") + "." + sig, "claims: "},
      {header + "." + b64(R"({"sub":"s","tenant":"t","role":"admin","assurance":"high","aud":"","iat":1,"exp":62})") + "." + sig,
       "lifetime: "},
      {header + "." + claims + "." + sig, "signature"},
  };
  for (const auto& [token, why] : cases) {
    EXPECT_EQ(kit::fetch(c.url() + "/controller/v1/containers/a/status", {.headers = {{"X-Jorv-Principal", token}}}).status, 401);
    // This guards back() against an empty vector before the reason is read.
    ASSERT_FALSE(c.refusals().empty());
    // Reasons are matched by prefix, since text may follow the colon.
    EXPECT_TRUE(c.refusals().back().starts_with(why)) << c.refusals().back();
  }
}

// The script doubles in tests/doubles/bin.
TEST(ScriptDoubles, LogArgumentsAndCopyDeployFilesWithTheirModes) {
  kit::TempDir dir;
  // The bin/ scripts are found through the source tree named by OSTREL_SOURCE_DIR.
  const std::string bin = std::string(std::getenv("OSTREL_SOURCE_DIR")) + "/tests/doubles/bin/";
  dir.write("m.json", "{}");
  dir.write("e.env", "A=1\n");
  // The env file is set to owner read/write only so the copy's mode can be compared at the end.
  std::filesystem::permissions(dir / "e.env", std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  std::filesystem::create_directories(dir / "out");
  // Each command runs inside dir, so FAKE_LOG and FAKE_DIR resolve to dir/log and dir/out.
  const std::string env = "cd " + testkeys::quote(dir.path()) + " && FAKE_LOG=log FAKE_DIR=out ";
  ASSERT_TRUE(testkeys::run(env + bin + "jorvainer deploy --name web --manifest m.json --env-file e.env img"));
  ASSERT_TRUE(testkeys::run(env + bin + "jorv status web"));
  // FAKE_MODE=fail makes the script exit unsuccessfully, yet the call is still logged as the third
  // line.
  ASSERT_FALSE(testkeys::run(env + "FAKE_MODE=fail " + bin + "jorv list -o json"));
  EXPECT_EQ(dir.read("log"),
            "jorvainer deploy --name web --manifest m.json --env-file e.env img\njorv status web\njorv list -o json\n");
  EXPECT_EQ(dir.read("out/manifest"), "{}");
  // Masking with perms::all drops any bits outside the permission set before the modes are
  // compared.
  EXPECT_EQ(std::filesystem::status(dir / "out/env-file").permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

}  // namespace
}  // namespace ostrel::tests::doubles
