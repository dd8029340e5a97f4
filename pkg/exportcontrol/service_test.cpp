/*
 * Tests the export-control service against a recording ledger server, a temporary directory for
 * the store file and a capture of the log, all made fresh for each test by the fixture. Every
 * service comes from make, which points LEDGER_URL at the recording server and fixes the clock at
 * kNow, so assigned times are predictable. The tests drive deploy checks, classification reads and
 * writes, and the saving of the on-disk table. They pin exact error and log texts, file modes, and
 * the rule that a refused save leaves both the file and the in-memory table unchanged. Paths the
 * ledger has no scripted reply for answer 404, as the logged texts show, and that is what sends
 * reads to demo data.
 */
#include "pkg/exportcontrol/service.hpp"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "platform/timefmt/timefmt.hpp"
#include "tests/kit/log_capture.hpp"
#include "tests/kit/recording_server.hpp"
#include "tests/kit/temp_dir.hpp"

namespace ostrel::exportcontrol {
namespace {

using namespace std::chrono_literals;
using platform::settings::Values;
using Settings = std::map<std::string, std::string, std::less<>>;

const std::string kDash = "\xe2\x80\x94";  // U+2014
// The fixed clock for every service from make, so a classification set through the service carries
// this instant's text as its AssignedAt.
const platform::TimePoint kNow = *platform::timefmt::parseRFC3339("2026-12-14T12:00:00Z");

using tests::kit::LogCapture;

// Holds one recording ledger, one temporary directory and one log capture per test, shared by
// every service the test makes.
class ExportControlTest : public ::testing::Test {
 protected:
  // A service over the recording ledger with `settings` added.
  std::unique_ptr<Service> make(Settings settings = {}, std::size_t maxStoreBytes = kMaxStoreBytes) {
    // emplace keeps a LEDGER_URL the caller already gave; otherwise the service talks to the
    // recording server.
    settings.emplace("LEDGER_URL", ledger_.url());
    // maxStoreBytes keeps the real limit unless a test lowers it to reach the size refusal
    // cheaply.
    return NewService(std::make_shared<Values>(std::move(settings)), [] { return kNow; }, maxStoreBytes);
  }
  // Returns the written file's path as text, ready to pass as JORV_EXPORT_CONTROL_STORE.
  std::string storeWith(std::string_view content) { return tmp_.write("store.json", content).string(); }

  tests::kit::RecordingServer ledger_;
  tests::kit::TempDir tmp_{"exportcontrol"};
  LogCapture log_;
};

TEST_F(ExportControlTest, DeployCheckRefusesWithExactTexts) {
  // Longer than the 16 characters refusal messages keep, so its case below shows the cut: the
  // message names only "sha256:012345678".
  const std::string longRef = "sha256:0123456789abcdef0123456789abcdef";
  // img-empty has a level of "" and so does not count as a table answer; the long reference is
  // spliced in as a key.
  const std::string store = storeWith(R"({
    "img-public": {"level": "PUBLIC"}, "img-internal": {"level": "INTERNAL"}, "img-cui": {"level": "CUI"},
    "img-noforn": {"level": "CUI-NOFORN"}, "img-itar": {"level": "ITAR"}, "img-secret": {"level": "SECRET"},
    "img-empty": {"level": "", "reason": "set without a level"},
    ")" + longRef + R"(": {"level": "INTERNAL"}})");
  // led-itar answers in lower case, and led-numbers gives numbers where texts are expected, which
  // the cases below treat as no classification at all.
  ledger_.replyJson("GET", "/api/v1/export-control/led-itar", 200, R"({"level":"itar"})");
  ledger_.replyJson("GET", "/api/v1/export-control/led-numbers", 200, R"({"level":4,"reason":5})");
  // This ledger answer is what lets img-empty through: PUBLIC needs trust 0, and an unset trust
  // level reads as 0.
  ledger_.replyJson("GET", "/api/v1/export-control/img-empty", 200, R"({"level":"PUBLIC"})");

  // The shared tail of the refusal for an image with no usable level, whether the ledger gave bad
  // fields or could not be reached.
  const std::string unclassified = " has no classification; enforcement (JORV_EXPORT_CONTROL_ENFORCE=on) refuses "
                                   "unclassified images " + kDash + " assign a classification (PUBLIC if unrestricted) before deploying";
  // Builds the common refusal shape: level as found, reference as shortened, then the specific
  // reason after a dash.
  auto refused = [&](std::string level, std::string ref, std::string reason) {
    return "export-control: deploy of " + level + " image " + ref + " refused " + kDash + " " + reason;
  };
  // The cases show the required trust levels (PUBLIC 0, INTERNAL 4, CUI 5), that "abc" and a lone
  // space count as trust 0, and that CUI-NOFORN, ITAR and SECRET also need US_PERSON to read as
  // true, ignoring case and surrounding spaces, while "yes" does not count.
  struct Case {
    std::string ref, trust, us, want;
  } cases[] = {
      {"img-public", "", "", ""},
      {"img-public", "-1", "", refused("PUBLIC", "img-public", "trust level -1 < required 0 for PUBLIC")},
      {"img-internal", "3", "true", refused("INTERNAL", "img-internal", "trust level 3 < required 4 for INTERNAL")},
      {"img-internal", "abc", "", refused("INTERNAL", "img-internal", "trust level 0 < required 4 for INTERNAL")},
      {"img-internal", " ", "", refused("INTERNAL", "img-internal", "trust level 0 < required 4 for INTERNAL")},
      {"img-internal", "4", "", ""},
      {"img-cui", "3", "", refused("CUI", "img-cui", "trust level 3 < required 5 for CUI")},
      {"img-cui", "5", "", ""},
      {"img-noforn", "5", "", refused("CUI-NOFORN", "img-noforn", "CUI-NOFORN requires a US-person environment (NOFORN)")},
      {"img-noforn", "5", "TRUE", ""},
      {"img-itar", "5", "yes", refused("ITAR", "img-itar", "ITAR requires a US-person environment (NOFORN)")},
      {"img-itar", "5", " true ", ""},
      {"img-secret", "5", "", refused("SECRET", "img-secret", "SECRET requires a US-person environment (NOFORN)")},
      {"img-secret", "5", "true", ""},
      {longRef, "3", "", refused("INTERNAL", "sha256:012345678", "trust level 3 < required 4 for INTERNAL")},
      // From the ledger: lower case counts as upper case; the message shows it as given.
      {"led-itar", "5", "", refused("itar", "led-itar", "itar requires a US-person environment (NOFORN)")},
      {"led-itar", "5", "true", ""},
      // A table entry with an empty level falls through to the ledger.
      {"img-empty", "", "", ""},
      {"led-numbers", "5", "true", "export-control: image led-numbers" + unclassified},
      {"ledger-down-0123456789", "5", "true", "export-control: image ledger-down-0123" + unclassified},
  };
  // A fresh service per case; " ON " shows the enforcement switch ignores surrounding spaces and
  // case.
  for (const auto& c : cases) {
    auto svc = make({{"JORV_EXPORT_CONTROL_ENFORCE", " ON "},
                     {"JORV_EXPORT_CONTROL_STORE", store},
                     {"JORV_EXPORT_CONTROL_ENV_TRUST_LEVEL", c.trust},
                     {"JORV_EXPORT_CONTROL_US_PERSON", c.us}});
    Error err = svc->CheckDeployAllowed(c.ref);
    // An empty Error means the deploy is allowed, compared here as an empty message.
    EXPECT_EQ(err ? err.message() : "", c.want) << c.ref << " trust=" << c.trust << " us=" << c.us;
  }
  EXPECT_TRUE(ledger_.requestsTo("/api/v1/export-control/img-public").empty());  // the table answered

  // Enforcement off answers at once for anything, asking nobody.
  ledger_.clearRequests();
  // None of these values reads as on, so each service allows even an image never classified and
  // makes no ledger call.
  for (const char* off : {"", "yes", "1", "true", "off"}) {
    auto svc = make({{"JORV_EXPORT_CONTROL_ENFORCE", off}, {"JORV_EXPORT_CONTROL_STORE", store}});
    EXPECT_FALSE(svc->CheckDeployAllowed("img-itar")) << off;
    EXPECT_FALSE(svc->CheckDeployAllowed("never-classified")) << off;
  }
  EXPECT_EQ(ledger_.count(), 0u);
}

// A table entry answers without the ledger, a ledger answer is used as given, and a reference
// neither knows falls back to demo data.
TEST_F(ExportControlTest, ClassificationFromTableLedgerOrDemo) {
  auto svc = make();
  // Setting through the service fills AssignedBy with "api-user" and AssignedAt with the clock's
  // time, as the checks below show.
  ASSERT_FALSE(svc->SetClassification("mine", "CUI", "why"));
  auto mine = svc->GetClassification(Context::background(), "mine");
  ASSERT_TRUE(mine);
  EXPECT_FALSE(mine->isDemo);
  EXPECT_EQ(mine->result.Level, "CUI");
  EXPECT_EQ(mine->result.AssignedBy, "api-user");
  EXPECT_EQ(mine->result.AssignedAt, "2026-12-14T12:00:00Z");
  EXPECT_EQ(ledger_.count(), 0u);

  // category is a number here, so it comes back empty while level and reason still pass through.
  ledger_.replyJson("GET", "/api/v1/export-control/from-ledger", 200, R"({"level":"ITAR","category":7,"reason":"r"})");
  auto led = svc->GetClassification(Context::background(), "from-ledger");
  ASSERT_TRUE(led);
  EXPECT_FALSE(led->isDemo);
  EXPECT_EQ(led->result.Level, "ITAR");
  EXPECT_EQ(led->result.Category, "");  // not a text
  EXPECT_EQ(led->result.Reason, "r");

  // A reference the demo data knows keeps the demo's own AssignedAt instead of the clock's time.
  auto demo = svc->GetClassification(Context::background(), "sha256:custom-ml-model-v2");
  ASSERT_TRUE(demo);
  EXPECT_TRUE(demo->isDemo);
  EXPECT_EQ(demo->result.Level, "ITAR");
  EXPECT_EQ(demo->result.AssignedAt, "2026-12-11T12:00:00Z");

  // The newline in this reference tests escaping in both the request path and the log.
  auto fallback = svc->GetClassification(Context::background(), "unknown\nforged line");
  ASSERT_TRUE(fallback);
  EXPECT_TRUE(fallback->isDemo);
  EXPECT_EQ(fallback->result.Level, "PUBLIC");
  EXPECT_EQ(fallback->result.AssignedBy, "system-default");
  EXPECT_EQ(fallback->result.Reason, "No classification assigned " + kDash + " defaulting to PUBLIC");
  EXPECT_EQ(ledger_.requestsTo("/api/v1/export-control/unknown\nforged line").at(0).target,
            "/api/v1/export-control/unknown%0Aforged%20line");
  const std::string log = log_.text();
  // The logged reference has its newline escaped and is cut to 16 characters: "unknown", the
  // newline, "forged", a space and "l".
  EXPECT_NE(log.find("ExportControl: ledger unavailable (ledger returned 404: ), returning demo data for unknown\\nforged l\n"),
            std::string::npos)
      << log;
  // No raw newline precedes "forged" anywhere, so a reference cannot start a log line of its own.
  EXPECT_EQ(log.find("\nforged"), std::string::npos) << log;
}

TEST_F(ExportControlTest, ListReadsFallBackToDemoData) {
  auto svc = make();
  ASSERT_FALSE(svc->SetClassification("mine", "ITAR", ""));

  auto images = svc->GetAllClassifications(Context::background());
  // With the ledger answering 404 for the list, the result is demo data, marked as such.
  ASSERT_TRUE(images && images->result);
  EXPECT_TRUE(images->isDemo);
  // The demo list has eight entries; its first and last are spot-checked.
  ASSERT_EQ(images->result->size(), 8u);
  EXPECT_EQ(images->result->at(0).Repository, "postgres");
  EXPECT_EQ(images->result->at(7).classification.Level, "ITAR");

  // Federation scopes follow the classification's level; the table counts.
  auto scopes = svc->GetFederationScope(Context::background(), "mine");
  ASSERT_TRUE(scopes && scopes->result);
  EXPECT_TRUE(scopes->isDemo);
  // Five peer scopes; for the ITAR classification of "mine", the first peer is refused and the
  // last allowed.
  ASSERT_EQ(scopes->result->size(), 5u);
  EXPECT_FALSE(scopes->result->at(0).CanAccess);
  EXPECT_TRUE(scopes->result->at(4).CanAccess);
  EXPECT_EQ(scopes->result->at(4).Reason, "US-cleared contractor with valid TAA");
  EXPECT_EQ(scopes->result->at(4).PeerName.rfind("Contractor - ", 0), 0u);
  // "other" is in neither the table nor the ledger, so it gets the demo default PUBLIC, and the
  // scopes follow that level.
  auto unknownLevel = svc->GetFederationScope(Context::background(), "other");  // demo default PUBLIC
  EXPECT_EQ(unknownLevel->result->at(3).Reason, "PUBLIC images available to partners");

  // Audit IDs take the reference's first 12 characters ("sha256:a1b2c") plus a three-digit
  // sequence number.
  auto trail = svc->GetAuditTrail(Context::background(), "sha256:a1b2c3d4e5f6");
  ASSERT_TRUE(trail && trail->result);
  EXPECT_TRUE(trail->isDemo);
  ASSERT_EQ(trail->result->size(), 4u);
  EXPECT_EQ(trail->result->at(0).ID, "audit-sha256:a1b2c-001");
  EXPECT_EQ(trail->result->at(3).ID, "audit-sha256:a1b2c-004");
  // The first audit entry has no earlier level.
  EXPECT_EQ(trail->result->at(0).OldLevel, "");

  // The ledger's answers, null included, are passed on as they are.
  ledger_.replyJson("GET", "/api/v1/export-control", 200, "null");
  ledger_.replyJson("GET", "/api/v1/export-control/mine/federation", 200,
                    R"([{"peerId":"p","peerName":"n","trustLevel":4,"canAccess":true,"reason":"ok"}])");
  // An empty array stays an empty, present list instead of turning into demo data.
  ledger_.replyJson("GET", "/api/v1/export-control/mine/audit", 200, "[]");
  images = svc->GetAllClassifications(Context::background());
  EXPECT_FALSE(images->isDemo);
  EXPECT_FALSE(images->result.has_value());
  scopes = svc->GetFederationScope(Context::background(), "mine");
  EXPECT_FALSE(scopes->isDemo);
  EXPECT_EQ(scopes->result->at(0).TrustLevel, 4);
  trail = svc->GetAuditTrail(Context::background(), "mine");
  EXPECT_FALSE(trail->isDemo);
  EXPECT_TRUE(trail->result.has_value() && trail->result->empty());

  const std::string log = log_.text();
  // Each 404 reply earlier in this test left one of these log lines.
  for (const char* line : {"ExportControl: classification list unavailable (ledger returned 404: ), returning demo data",
                           "ExportControl: federation data unavailable (ledger returned 404: ), using policy-based scopes",
                           "ExportControl: audit trail unavailable (ledger returned 404: ), returning demo data"}) {
    EXPECT_NE(log.find(line), std::string::npos) << line;
  }
}

TEST_F(ExportControlTest, SetValidatesReferenceAndLevel) {
  auto svc = make();
  // An empty reference is refused before the level is checked.
  EXPECT_EQ(svc->SetClassification("", "PUBLIC", "").message(), "digest is required");
  // Levels must match exactly: lower case, a leading space and an empty level are refused. SECRET
  // is refused here too, though deploy checks still handle a SECRET entry already in the store.
  for (const char* bad : {"public", " PUBLIC", "", "SECRET"}) {
    EXPECT_EQ(svc->SetClassification("x", bad, "").message(), "invalid classification level: " + std::string(bad));
  }
  EXPECT_EQ(svc->AvailableLevels().size(), 5u);
  // The fourth of the five levels carries a longer label than its name.
  EXPECT_EQ(svc->AvailableLevels().at(3).Label, "CUI " + kDash + " No Foreign Nationals");
}

// The store path is given with surrounding spaces, which are trimmed; its missing directories are
// made on the first change.
TEST_F(ExportControlTest, FirstChangeCreatesTheStoreAndANewServiceReadsItBack) {
  const auto path = tmp_ / "nested" / "dir" / "store.json";
  {
    auto svc = make({{"JORV_EXPORT_CONTROL_STORE", " " + path.string() + " "}});
    // A store path with no file behind it is an empty table, not a load failure.
    EXPECT_EQ(log_.text(), "");  // no file yet is no warning
    ASSERT_FALSE(svc->SetClassification("sha256:b/c?d", "CUI-NOFORN", "reason"));
    ASSERT_FALSE(svc->SetClassification("a-first", "PUBLIC", ""));
  }
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The store file is readable by its owner only.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(path.parent_path().c_str(), &st), 0);
  // New directories are made with 0755, which a umask of 022 leaves as is.
  EXPECT_EQ(st.st_mode & 0777, 0755u & ~0022u);
  // Only the nested directory exists at the top, so no temporary file is left beside the store.
  EXPECT_EQ(tmp_.names(), std::vector<std::string>{"nested"});
  const std::string content = tmp_.read("nested/dir/store.json");
  // "a-first" leads although it was set second, because keys are written in sorted order.
  EXPECT_EQ(content.rfind("{\n  \"a-first\": {\n    \"level\": \"PUBLIC\",", 0), 0u) << content;
  // The store has no final line break.
  EXPECT_NE(content.back(), '\n');

  auto again = make({{"JORV_EXPORT_CONTROL_STORE", path.string()}});
  auto c = again->GetClassification(Context::background(), "sha256:b/c?d");
  ASSERT_TRUE(c);
  EXPECT_FALSE(c->isDemo);
  EXPECT_EQ(c->result.Level, "CUI-NOFORN");
  EXPECT_EQ(c->result.Reason, "reason");

  // The temporary file is <path>.tmp: a directory in its place stops the write.
  std::filesystem::create_directory(path.string() + ".tmp");
  // Enforcement turns the failed write into an error from SetClassification.
  auto enforcing = make({{"JORV_EXPORT_CONTROL_STORE", path.string()}, {"JORV_EXPORT_CONTROL_ENFORCE", "on"}});
  Error err = enforcing->SetClassification("x", "PUBLIC", "");
  ASSERT_TRUE(err);
  EXPECT_EQ(err.message().rfind("export-control: failed to persist classification for x: export-control: write store: ", 0), 0u)
      << err.message();
}

// With enforcement on, a failed save leaves the table exactly as it was; with it off, the change
// is kept in memory and a warning is logged.
TEST_F(ExportControlTest, FailedSaveWithEnforcementRestoresTheEarlierEntry) {
  const auto path = tmp_ / "store.json";
  const std::string tmpDir = path.string() + ".tmp";
  auto enforcing = make({{"JORV_EXPORT_CONTROL_STORE", path.string()}, {"JORV_EXPORT_CONTROL_ENFORCE", "on"},
                         {"JORV_EXPORT_CONTROL_ENV_TRUST_LEVEL", "5"}});
  // Trust 5 is set so the later deploy refusal comes from the missing classification, not from
  // trust.
  ASSERT_FALSE(enforcing->SetClassification("img", "CUI", "first"));
  const std::string saved = tmp_.read("store.json");
  // A directory at the temporary path makes every later write fail.
  std::filesystem::create_directory(tmpDir);

  Error changed = enforcing->SetClassification("img", "PUBLIC", "second");
  ASSERT_TRUE(changed);
  EXPECT_EQ(changed.message().rfind("export-control: failed to persist classification for img: ", 0), 0u);
  // The failed change to PUBLIC is rolled back, and the earlier reason with it.
  EXPECT_EQ(enforcing->LookupClassification("img"), "CUI");
  EXPECT_EQ(enforcing->GetClassification(Context::background(), "img")->result.Reason, "first");
  EXPECT_TRUE(enforcing->SetClassification("new-img", "PUBLIC", ""));
  EXPECT_EQ(enforcing->LookupClassification("new-img"), std::nullopt);  // ledger has none either
  // The unsaved new-img is unclassified and the ledger answers 404, so enforcement refuses its
  // deploy.
  EXPECT_TRUE(enforcing->CheckDeployAllowed("new-img"));
  EXPECT_EQ(tmp_.read("store.json"), saved);

  // Enforcement off: a warning, and the change counts in memory.
  auto relaxed = make({{"JORV_EXPORT_CONTROL_STORE", path.string()}});
  // Without enforcement the same failed save is not an error; the change lives in memory only.
  ASSERT_FALSE(relaxed->SetClassification("new\nimg", "ITAR", ""));
  EXPECT_EQ(relaxed->LookupClassification("new\nimg"), "ITAR");
  // The warning escapes the newline in the reference.
  EXPECT_NE(log_.text().find("ExportControl: WARNING " + kDash + " classification for new\\nimg not durably persisted "
                             "(export-control: write store: "),
            std::string::npos)
      << log_.text();
  EXPECT_EQ(tmp_.read("store.json"), saved);
}

// A change whose encoding would pass the limit is refused with enforcement, without it, and with
// no store file at all.
TEST_F(ExportControlTest, AChangeThatWouldOutgrowTheStoreLimitIsRefusedInEveryMode) {
  const auto path = (tmp_ / "store.json").string();
  // A limit small enough that a 1024-character reason alone passes it.
  constexpr std::size_t kCap = 1024;
  const std::vector<Settings> modes = {
      {{"JORV_EXPORT_CONTROL_STORE", path}, {"JORV_EXPORT_CONTROL_ENFORCE", "on"}},
      {{"JORV_EXPORT_CONTROL_STORE", path}},
      {},
  };
  for (const Settings& mode : modes) {
    // The three modes hold 2, 1 and 0 settings, so the size names the failing mode.
    SCOPED_TRACE(mode.size());
    std::filesystem::remove(path);
    auto svc = make(mode, kCap);
    ASSERT_FALSE(svc->SetClassification("img", "CUI", "first"));
    // With no store setting there is no file to compare.
    const std::string saved = mode.empty() ? "" : tmp_.read("store.json");

    // The limit applies both to replacing an entry ("img") and to adding one ("other").
    for (const char* reference : {"img", "other"}) {
      Error err = svc->SetClassification(reference, "ITAR", std::string(kCap, 'r'));
      ASSERT_TRUE(err) << reference;
      EXPECT_EQ(err.message(), "export-control: failed to persist classification for " + std::string(reference) +
                                   ": export-control: store would exceed 1024 bytes");
    }
    // Neither refused change reached memory.
    EXPECT_EQ(svc->LookupClassification("img"), "CUI");
    EXPECT_EQ(svc->LookupClassification("other"), std::nullopt);
    if (!mode.empty()) {
      EXPECT_EQ(tmp_.read("store.json"), saved);
    }
    // After the refusals, a change that fits is still saved.
    ASSERT_FALSE(svc->SetClassification("small", "PUBLIC", ""));  // room is left for a change that fits
    if (mode.empty()) continue;
    EXPECT_NE(tmp_.read("store.json"), saved);
    // A new service reads back the old entry and the small one, so the file held both.
    auto again = make(mode, kCap);
    EXPECT_EQ(again->LookupClassification("img"), "CUI");
    EXPECT_EQ(again->LookupClassification("small"), "PUBLIC");
  }
}

// A store that fails to load at start is never written over, not even by a later change; without
// enforcement the change stays in memory only.
TEST_F(ExportControlTest, UnloadableStoreIsNeverOverwritten) {
  struct Case {
    const char* name;
    bool directory;
    const char* error;
  } cases[] = {{"invalid JSON", false, "parse"}, {"array", false, "parse"}, {"directory", true, "read"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = tmp_ / "bad.json";
    std::filesystem::remove_all(path);
    if (c.directory) {
      std::filesystem::create_directory(path);
    } else {
      tmp_.write("bad.json", std::string(c.name) == "array" ? R"([{"level":"ITAR"}])" : "{\"img\": {\"level\": ");
    }
    const std::string before = c.directory ? "" : tmp_.read("bad.json");
    // Made before the service so it holds the load warning logged at start.
    LogCapture log;
    auto enforcing = make({{"JORV_EXPORT_CONTROL_STORE", path.string()}, {"JORV_EXPORT_CONTROL_ENFORCE", "on"}});
    EXPECT_NE(log.text().find("ExportControl: WARNING " + kDash + " could not load classification store \"" +
                              path.string() + "\" (export-control: " + c.error + " store " + path.string() + ": "),
              std::string::npos)
        << log.text();
    EXPECT_NE(log.text().find("; starting empty\n"), std::string::npos);

    const std::string refusal = "export-control: store " + path.string() + " was not loaded at start; not overwriting it";
    Error err = enforcing->SetClassification("img", "PUBLIC", "");
    ASSERT_TRUE(err);
    EXPECT_EQ(err.message(), "export-control: failed to persist classification for img: " + refusal);
    // The refused change is not kept in memory either.
    EXPECT_EQ(enforcing->LookupClassification("img"), std::nullopt);

    auto relaxed = make({{"JORV_EXPORT_CONTROL_STORE", path.string()}});
    ASSERT_FALSE(relaxed->SetClassification("img", "PUBLIC", ""));
    EXPECT_EQ(relaxed->LookupClassification("img"), "PUBLIC");
    EXPECT_NE(log.text().find("not durably persisted (" + refusal + "); kept in-memory only"), std::string::npos);
    // The bad store survives as it was: the directory remains and the file's text is unchanged.
    if (c.directory) {
      EXPECT_TRUE(std::filesystem::is_directory(path));
    } else {
      EXPECT_EQ(tmp_.read("bad.json"), before);
    }
  }
}

// The service still starts, but warns that classifications will not outlive a restart.
TEST_F(ExportControlTest, EnforcementWithoutStoreWarnsAtStart) {
  make({{"JORV_EXPORT_CONTROL_ENFORCE", "on"}});
  EXPECT_NE(log_.text().find("ExportControl: WARNING " + kDash + " enforcement is ON but JORV_EXPORT_CONTROL_STORE is "
                             "unset; classifications are in-memory only and will be lost on restart\n"),
            std::string::npos)
      << log_.text();
}

// A ledger call held for three seconds must not block table reads, table writes or deploy checks.
TEST_F(ExportControlTest, SlowLedgerBlocksNoReaderOfTheTable) {
  ledger_.reply("GET", "/api/v1/export-control/slow", {.body = "{}", .delay = 3s});
  auto svc = make({{"JORV_EXPORT_CONTROL_STORE", (tmp_ / "s.json").string()}, {"JORV_EXPORT_CONTROL_ENFORCE", "on"}});
  auto pending = std::async(std::launch::async, [&] { return svc->GetClassification(Context::background(), "slow"); });
  // Waits until the slow request is in flight, so the calls below overlap it.
  ASSERT_TRUE(ledger_.waitForCount(1));
  ASSERT_FALSE(svc->SetClassification("fast", "PUBLIC", ""));
  EXPECT_FALSE(svc->CheckDeployAllowed("fast"));
  EXPECT_EQ(svc->GetClassification(Context::background(), "fast")->result.Level, "PUBLIC");
  // The read is still waiting, which proves the table calls above finished without waiting on it.
  EXPECT_EQ(pending.wait_for(0s), std::future_status::timeout);  // all the above ran while the read waited
  // The delayed {} reply is a real ledger answer, so the result is not demo data.
  EXPECT_FALSE(pending.get()->isDemo);
}

// A child process saves in a loop until SIGKILL. After each kill the store must still load and
// hold entries, so no kill may leave a partial file.
TEST(ExportControlCrash, StoreStillLoadsAfterSigkillDuringSaves) {
  tests::kit::TempDir tmp("exportcontrol-kill");
  const std::string path = (tmp / "store.json").string();
  // The same path is kept across rounds, so each round writes over the file the last one left.
  for (int round = 0; round < 5; ++round) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      auto svc = NewService(std::make_shared<Values>(Settings{{"JORV_EXPORT_CONTROL_STORE", path}}));
      // The loop never ends; 200 references with reasons of 0 to 96 characters keep the file
      // changing in both content and size.
      for (int i = 0;; ++i) svc->SetClassification("img-" + std::to_string(i % 200), "PUBLIC", std::string(i % 97, 'r'));
    }
    // Kill delays of 60, 97, 134, 171 and 208 ms land at different points of a save.
    std::this_thread::sleep_for(std::chrono::milliseconds(60 + 37 * round));
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    auto table = loadStore(path);
    ASSERT_TRUE(table) << table.error().message();
    EXPECT_FALSE(table->empty());
  }
}

}  // namespace
}  // namespace ostrel::exportcontrol
