#include "common/compliance/gate.hpp"

#include <gtest/gtest.h>

#include <map>

#include "tests/kit/recording_server.hpp"

namespace ostrel::compliance {
namespace {

using tests::kit::RecordingServer;

class GateTest : public ::testing::Test {
 protected:
  void set(const char* name, const std::string& value) { values_[name] = value; }
  GateSettings settings() const { return GateSettings::read(platform::settings::Values(values_)); }

  static unsigned short closedPort() {
    RecordingServer gone;
    return gone.port();
  }

 private:
  std::map<std::string, std::string, std::less<>> values_;
};

TEST_F(GateTest, ActiveOnlyForTheExactWordEnforce) {
  struct Case {
    std::string mode;
    bool active;
  };
  for (const auto& c : std::vector<Case>{{" enforce\t", true}, {"enforce", true}, {"Enforce", false},
                                         {"ENFORCE", false}, {"audit", false}, {"", false}}) {
    set("JORV_COMPLIANCE_MODE", c.mode);
    EXPECT_EQ(settings().enforce, c.active) << c.mode;
  }
}

TEST_F(GateTest, OffGateReadsNothingAndProbesNothing) {
  EXPECT_FALSE(CheckEnforce(settings(), "svc", "X_URL", ""));
  set("JORV_OSTREL_TL_URL", "http://127.0.0.1:" + std::to_string(closedPort()));
  EXPECT_FALSE(checkComplianceEnforce(settings(), true));
}

TEST_F(GateTest, AnyHTTPStatusPassesAndThePathIsProbedWithOneSlash) {
  set("JORV_COMPLIANCE_MODE", "enforce");
  RecordingServer tl;
  tl.reply("GET", "/base/", {.status = 500, .body = "down"});
  EXPECT_FALSE(CheckEnforce(settings(), "svc", "X_URL", "  " + tl.url() + "/base///  "));
  EXPECT_EQ(tl.requests().at(0).target, "/base/");
  EXPECT_EQ(tl.requests().at(0).method, "GET");

  RecordingServer missing;  // answers 404 to everything
  EXPECT_FALSE(CheckEnforce(settings(), "svc", "X_URL", missing.url()));
  EXPECT_EQ(missing.requests().at(0).target, "/");
}

TEST_F(GateTest, RefusalReasons) {
  set("JORV_COMPLIANCE_MODE", "enforce");
  auto unset = CheckEnforce(settings(), "jorvostrel-mcp", "JORV_OSTREL_TL_URL", " \t");
  ASSERT_TRUE(unset);
  EXPECT_EQ(unset->text(),
            "compliance: JORV_COMPLIANCE_MODE=enforce but jorvostrel-mcp cannot emit provenance: JORV_OSTREL_TL_URL "
            "is unset or empty (set JORV_OSTREL_TL_URL)");
  EXPECT_EQ(refusalLine(*unset), "compliance_violation=true: refusing to start: " + unset->text() + "\n");

  std::string closed = "http://127.0.0.1:" + std::to_string(closedPort());
  auto refused = CheckEnforce(settings(), "svc", "X_URL", closed + "/");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->Reason.rfind("X_URL=" + closed + "/ is unreachable: ", 0), 0u) << refused->Reason;

  // An endpoint that never answers is covered on the binary, with the real
  // 5-second probe (tests/e2e/ledger_gate_test.cpp).

  auto secret = CheckEnforce(settings(), "svc", "X_URL", "http://user:hunter2@127.0.0.1:" + std::to_string(closedPort()));
  ASSERT_TRUE(secret);
  EXPECT_EQ(secret->text().find("hunter2"), std::string::npos) << secret->text();

  auto notHTTP = CheckEnforce(settings(), "svc", "X_URL", "ftp://127.0.0.1/");
  ASSERT_TRUE(notHTTP);
  EXPECT_NE(notHTTP->Reason.find(" is unreachable: "), std::string::npos);
}

TEST_F(GateTest, RoadsAndTheLedgerURLFallback) {
  set("JORV_COMPLIANCE_MODE", "enforce");
  auto noTL = checkComplianceEnforce(settings(), false);
  ASSERT_TRUE(noTL);
  EXPECT_EQ(noTL->EndpointEnvKey, "JORV_OSTREL_TL_URL");

  RecordingServer tl;
  set("JORV_OSTREL_TL_URL", tl.url());
  set("TESSARYLEDGER_URL", "http://127.0.0.1:" + std::to_string(closedPort()));
  EXPECT_FALSE(checkComplianceEnforce(settings(), false));  // the ledger URL is not read on this road
  auto viaFallback = checkComplianceEnforce(settings(), true);
  ASSERT_TRUE(viaFallback);
  EXPECT_EQ(viaFallback->Service, "jorvostrel-vibe");
  EXPECT_EQ(viaFallback->EndpointEnvKey, "LEDGER_URL");
  EXPECT_EQ(viaFallback->Reason.rfind("LEDGER_URL=http://127.0.0.1:", 0), 0u) << viaFallback->Reason;

  RecordingServer ledger;
  set("LEDGER_URL", ledger.url());
  EXPECT_FALSE(checkComplianceEnforce(settings(), true));
  EXPECT_EQ(ledger.count(), 1u);
}

}  // namespace
}  // namespace ostrel::compliance
