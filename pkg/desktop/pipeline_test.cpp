/*
 * Tests the execution-mode toggle and the host capability checks against a database double, a
 * fixed clock and a scripted node agent. Each Rig is a store over a fresh double, with instance i1
 * running as a container. Its host check records the mode it was asked about and returns a
 * settable error. The state table runs one fresh Rig per failure point, checking phases, error
 * text, the committed flag, the instance's status and mode, and snapshot rows. Further tests cover
 * demo and agent results, argument checks, roll back under a spent deadline or a failing database,
 * the per-instance toggle lock, and the KVM, qemu and runtime lookups on a controlled PATH.
 */
#include <sstream>

#include <gtest/gtest.h>

#include "pkg/desktop/store.hpp"
#include "platform/log/log.hpp"
#include "tests/doubles/supabase/supabase_double.hpp"
#include "tests/kit/scoped_env.hpp"
#include "tests/kit/temp_dir.hpp"

namespace ostrel::desktop {
namespace {

using namespace std::chrono_literals;
using platform::Error;
using tests::doubles::SupabaseDouble;
using tests::doubles::SupabaseFault;

// A fixed instant returned by the store's clock, so the snapshot label's stamp is predictable.
const platform::TimePoint kNow = *platform::timefmt::parseRFC3339("2026-12-14T09:30:05Z");

// An agent that answers as scripted and records its calls.
class FakeAgent final : public jorvhopagent::JorvHopAgent {
 public:
  // Each reply pairs an optional response with an error, and the store checks the error first.
  jorvhopagent::Reply<jorvhopagent::GenerateSuitResponse> suit;
  jorvhopagent::Reply<jorvhopagent::ToggleWorkloadResponse> toggle;
  bool stallToggle = false;  // wait until the call's context ends
  // Each call as its method name and arguments, in call order.
  std::vector<std::string> calls;

  Error Close() override { return {}; }
  jorvhopagent::Reply<jorvhopagent::GenerateSuitResponse> GenerateSuit(const platform::Context&, const std::string& type) override {
    calls.push_back("GenerateSuit " + type);
    return suit;
  }
  jorvhopagent::Reply<jorvhopagent::GetToggleStatusResponse> GetToggleStatus(const platform::Context&, const std::string&,
                                                                   const std::string&) override {
    return {};
  }
  jorvhopagent::Reply<jorvhopagent::ToggleWorkloadResponse> ToggleWorkload(const platform::Context& ctx, const std::string& profile,
                                                                 const std::string& name,
                                                                 const std::string& mode) override {
    calls.push_back("ToggleWorkload " + profile + " " + name + " " + mode);
    // A stalled toggle polls until the context the store passed ends, then answers like a deadline
    // failure.
    if (stallToggle) {
      while (!ctx.done()) ctx.waitFor(1s);
      return {std::nullopt, Error("jorvhopagent: toggle workload: context deadline exceeded")};
    }
    return toggle;
  }
};

jorvhopagent::GenerateSuitResponse suitReply(std::string hash, std::int64_t size) {
  jorvhopagent::GenerateSuitResponse r;
  r.success = true;
  r.suit_hash = std::move(hash);
  r.size_bytes = size;
  return r;
}

jorvhopagent::ToggleWorkloadResponse toggleReply(std::string hash, std::int64_t ms) {
  jorvhopagent::ToggleWorkloadResponse r;
  r.success = true;
  r.suit_hash = std::move(hash);
  r.toggle_duration_ms = ms;
  return r;
}

// A store on a fresh database double with instance i1 running as a container.
struct Rig {
  Rig() {
    db_.seed("desktop_instances", R"({"id":"i1","org_id":"o","status":"running","execution_mode":"container"})");
    // Records the mode asked for and returns hostError_, which is empty by default so that
    // preflight passes.
    store_.SetHostCapCheck([this](std::string_view mode) {
      checked_ = std::string(mode);
      return hostError_;
    });
  }

  // Reads a column of the first instance row, which is i1, the only seeded instance.
  std::string column(const std::string& name) { return db_.rows("desktop_instances").at(0)[name].get<std::string>(); }
  std::vector<platform::json::Value> snapshots() { return db_.rows("desktop_profile_snapshots"); }
  // Drops the encoder's last character so the result compares against a bare object.
  static std::string encode(const CommitModeResult& r) {
    std::string s = platform::json::encode(toJson(r));
    s.pop_back();
    return s;
  }

  SupabaseDouble db_{"anon", "service"};
  // Only the clock is fixed; no agent is used until a test calls SetAgent.
  Store store_{{.supabaseURL = db_.url(), .anonKey = "anon", .serviceKey = "service", .clock = [] { return kNow; }}};
  Error hostError_;
  std::string checked_;
  FakeAgent agent_;
};

class PipelineTest : public testing::Test, public Rig {};

// The state table: each failure point with where the instance ends up.
TEST_F(PipelineTest, StateTable) {
  struct Case {
    std::string name;
    std::function<void(Rig&)> arrange;
    bool withAgent;
    std::string phases, error, status, mode;
    bool committed;
    std::size_t snapshotRows;
  };
  // Every case toggles i1 from container to vm. Faults match on method and body text. The stop
  // fault hits only the PATCH carrying stopped. The start fault, limited to one hit, catches the
  // first PATCH carrying running, which is the start update because no roll back ran. A snapshot
  // row once written stays after a roll back.
  const Case cases[] = {
      {"preflight fails", [](Rig& t) { t.hostError_ = Error("cannot toggle to VM: no"); }, false,
       "preflight:fail", "cannot toggle to VM: no", "running", "container", false, 0},
      {"stop fails", [](Rig& t) { t.db_.fault({.method = "PATCH", .bodyContains = "stopped"}); }, false,
       "preflight:ok,stop:error", R"(desktop: commit stop phase: desktop: supabase 500: {"message":"fault"})", "running",
       "container", false, 0},
      {"suit fails",
       [](Rig& t) { t.agent_.suit = {std::nullopt, Error("jorvhopagent: generate suit: node says no")}; }, true,
       "preflight:ok,stop:ok,snapshot:error",
       "desktop: commit snapshot phase (CAS suit capture): jorvhopagent: generate suit: node says no", "running",
       "container", false, 0},
      {"snapshot row fails", [](Rig& t) { t.db_.fault({.method = "POST"}); }, false,
       "preflight:ok,stop:ok,snapshot:error",
       R"(desktop: commit snapshot phase: desktop: supabase 500: {"message":"fault"})", "running", "container", false, 0},
      {"node toggle fails",
       [](Rig& t) {
         // The suit succeeds, so the snapshot row is written, and the toggle reply holds a
         // response together with an error; the error decides.
         t.agent_.suit = {suitReply("sha256:aa", 9), {}};
         t.agent_.toggle = {toggleReply("", 0), Error("jorvhopagent: toggle failed: disk full")};
       },
       true, "preflight:ok,stop:ok,snapshot:ok,recreate:error",
       "desktop: commit recreate phase (node agent toggle): jorvhopagent: toggle failed: disk full", "running",
       "container", false, 1},
      {"mode update fails", [](Rig& t) { t.db_.fault({.method = "PATCH", .bodyContains = "execution_mode"}); },
       false, "preflight:ok,stop:ok,snapshot:ok,recreate:error",
       R"(desktop: commit recreate phase: desktop: supabase 500: {"message":"fault"})", "running", "container", false, 1},
      {"start fails", [](Rig& t) { t.db_.fault({.method = "PATCH", .bodyContains = "running", .times = 1}); },
       false, "preflight:ok,stop:ok,snapshot:ok,recreate:ok,start:error",
       R"(desktop: commit start phase: desktop: supabase 500: {"message":"fault"})", "stopped", "vm", true, 1},
      {"success", [](Rig&) {}, false, "preflight:ok,stop:ok,snapshot:ok,recreate:ok,start:ok", "", "running",
       "vm", true, 1},
  };
  for (const auto& c : cases) {
    // A fresh Rig per case keeps faults, rows and agent replies from carrying into the next case.
    Rig t;
    c.arrange(t);
    if (c.withAgent) t.store_.SetAgent(t.agent_);
    // Every case returns a result because each failure comes after the lock is held, unlike the
    // argument checks.
    CommitOutcome out = t.store_.CommitMode(platform::Context::background(), "i1", "container", "vm");
    ASSERT_TRUE(out.result) << c.name;
    std::string phases;
    for (const auto& p : out.result->phases) phases += (phases.empty() ? "" : ",") + p;
    EXPECT_EQ(phases, c.phases) << c.name;
    EXPECT_EQ(out.error.message(), c.error) << c.name;
    EXPECT_EQ(out.result->committed, c.committed) << c.name;
    EXPECT_EQ(t.column("status"), c.status) << c.name;
    EXPECT_EQ(t.column("execution_mode"), c.mode) << c.name;
    EXPECT_EQ(t.snapshots().size(), c.snapshotRows) << c.name;
    // Preflight runs first in every case, so the host check always saw the target mode.
    EXPECT_EQ(t.checked_, "vm") << c.name;
  }
}

TEST_F(PipelineTest, ControlPlaneOnlySuccess) {
  CommitOutcome out = store_.CommitMode(platform::Context::background(), "i1", "container", "vm");
  ASSERT_FALSE(out.error);
  const std::string id = snapshots().at(0)["id"].get<std::string>();
  // Without an agent the result is a demonstration, and no suit hash or agent duration is encoded.
  EXPECT_EQ(encode(*out.result),
            R"({"instance_id":"i1","from_mode":"container","to_mode":"vm","snapshot_id":")" + id +
                R"(","phases":["preflight:ok","stop:ok","snapshot:ok","recreate:ok","start:ok"],"committed":true,)"
                R"("live_migration":false,"is_demo":true})");
  const auto row = snapshots().at(0);
  // The label joins both modes with the fixed clock's date and time written as digits.
  EXPECT_EQ(row["label"], "jorvhop-container-to-vm-20261214-093005");
  // With no suit, the row takes the store's default size, is marked a demonstration and has no
  // suit_hash column.
  EXPECT_EQ(row["size_bytes"], 268435456);
  EXPECT_EQ(row["is_demo"], true);
  EXPECT_FALSE(row.contains("suit_hash"));
}

TEST_F(PipelineTest, WithTheAgent) {
  store_.SetAgent(agent_);
  agent_.suit = {suitReply("sha256:suit", 1234), {}};
  agent_.toggle = {toggleReply("sha256:other", 4200), {}};
  CommitOutcome out = store_.CommitMode(platform::Context::background(), "i1", "vm", "container");
  ASSERT_FALSE(out.error) << out.error.message();
  // GenerateSuit is asked for the default type; ToggleWorkload gets the instance id as both
  // profile and name, plus the target mode.
  EXPECT_EQ(agent_.calls, (std::vector<std::string>{"GenerateSuit default", "ToggleWorkload i1 i1 container"}));
  EXPECT_FALSE(out.result->is_demo);
  // The suit's hash wins over the toggle's, and the row's size comes from the suit.
  EXPECT_EQ(out.result->suit_hash, "sha256:suit");
  EXPECT_EQ(out.result->agent_duration_ms, 4200);
  const auto row = snapshots().at(0);
  EXPECT_EQ(row["suit_hash"], "sha256:suit");
  EXPECT_EQ(row["size_bytes"], 1234);
  EXPECT_EQ(row["is_demo"], false);

  // A suit without a hash: the toggle's hash stands, the row is a demonstration.
  Rig t;
  t.store_.SetAgent(t.agent_);
  t.agent_.suit = {suitReply("", 0), {}};
  t.agent_.toggle = {toggleReply("sha256:toggle", 0), {}};
  // Only the result takes the toggle's hash; the row, written before the toggle, is still checked
  // as a demonstration.
  out = t.store_.CommitMode(platform::Context::background(), "i1", "container", "vm");
  ASSERT_FALSE(out.error);
  EXPECT_EQ(out.result->suit_hash, "sha256:toggle");
  EXPECT_EQ(t.snapshots().at(0)["is_demo"], true);
  // A zero agent duration is left out of the encoded result.
  EXPECT_FALSE(encode(*out.result).find("agent_duration_ms") != std::string::npos);
}

TEST_F(PipelineTest, ArgumentChecksGiveNoResult) {
  struct Case {
    std::string from, to, error;
  };
  // Target modes match exactly, so VM in capitals is refused, as is a toggle to the current mode.
  const Case cases[] = {
      {"container", "VM", R"(desktop: invalid target execution mode "VM" (want container|vm))"},
      {"vm", "vm", "desktop: instance i1 is already in vm mode"},
  };
  for (const auto& c : cases) {
    CommitOutcome out = store_.CommitMode(platform::Context::background(), "i1", c.from, c.to);
    EXPECT_FALSE(out.result);
    EXPECT_EQ(out.error.message(), c.error);
  }
  // Both checks run before the lock and the stop update, so the double saw no request.
  EXPECT_TRUE(db_.requests().empty());
}

// A stalled agent uses up the request's deadline; the roll back still lands.
TEST_F(PipelineTest, RollbackOutlivesTheRequestDeadline) {
  store_.SetAgent(agent_);
  agent_.suit = {suitReply("sha256:aa", 1), {}};
  agent_.stallToggle = true;
  // The stalled toggle uses up the 300ms deadline. The roll back runs under its own timeout from a
  // background context, so status returns to running while the mode stays container.
  CommitOutcome out =
      store_.CommitMode(platform::Context::background().withTimeout(300ms), "i1", "container", "vm");
  EXPECT_EQ(out.result->phases.back(), "recreate:error");
  EXPECT_EQ(column("status"), "running");
  EXPECT_EQ(column("execution_mode"), "container");
}

TEST_F(PipelineTest, AFailedRollbackIsLogged) {
  std::ostringstream log;
  // Log output goes to a stream for the toggle and is restored right after it.
  auto saved = platform::log::output();
  platform::log::setOutput(platform::log::streamOutput(log));
  // The snapshot row fails, then the roll back's PATCH to running fails with 503, so the instance
  // stays stopped and the failure shows only in the log.
  db_.fault({.method = "POST"});
  db_.fault({.method = "PATCH", .bodyContains = "running", .status = 503, .body = "down"});
  CommitOutcome out = store_.CommitMode(platform::Context::background(), "i1", "container", "vm");
  platform::log::setOutput(saved);
  EXPECT_EQ(out.result->phases.back(), "snapshot:error");
  EXPECT_EQ(column("status"), "stopped");
  EXPECT_NE(log.str().find("desktop: roll back of instance i1 to running failed: desktop: supabase 503: down"),
            std::string::npos)
      << log.str();
}

TEST_F(PipelineTest, ToggleWaitsForAnEarlierToggleOfTheSameInstance) {
  // The first toggle's stop update is held back 400ms and, as the later check shows, still
  // succeeds; the loop below waits until it has reached the double and so holds the lock.
  db_.fault({.method = "PATCH", .bodyContains = "stopped", .status = 0, .delay = 400ms, .times = 1});
  std::optional<CommitOutcome> first;
  std::thread t([&] { first = store_.CommitMode(platform::Context::background(), "i1", "container", "vm"); });
  while (db_.requests().empty()) std::this_thread::sleep_for(5ms);
  // Waits for the first toggle, then gives up at its own deadline.
  CommitOutcome second = store_.CommitMode(platform::Context::background().withTimeout(100ms), "i1", "vm", "container");
  t.join();
  // The second toggle waits on the same instance and gives up at its 100ms deadline with no
  // result.
  EXPECT_FALSE(second.result);
  EXPECT_EQ(second.error.message(), "desktop: instance i1: another toggle is still running");
  // The first toggle completed; a third toggle back from vm succeeds because the lock was
  // released.
  ASSERT_TRUE(first && !first->error);
  // Afterwards the instance is free again.
  EXPECT_FALSE(store_.CommitMode(platform::Context::background(), "i1", "vm", "container").error);
}

class HostCheckTest : public testing::Test {
 protected:
  tests::kit::TempDir dir_{"hostcheck"};
  // PATH holds only the temp bin directory, so lookups find just the tools a test writes.
  tests::kit::ScopedEnv path_{"PATH", (dir_.path() / "bin").string()};

  void tool(const std::string& name) {
    // A shell script made executable for its owner counts as a found tool.
    auto p = dir_.write("bin/" + name, "#!/bin/sh\n");
    std::filesystem::permissions(p, std::filesystem::perms::owner_all);
  }
  Error check(const std::string& kvm, const std::string& mode) {
    // A store with only kvmPath set, which is enough for the capability checks.
    Store store({.kvmPath = kvm});
    return store.checkHostCapability(mode);
  }
};

TEST_F(HostCheckTest, VMAndContainerChecks) {
  // An empty regular file passes the KVM stat and open. A directory passes stat but fails open,
  // and the error lowercases the first letter of the system message.
  const std::string kvm = dir_.write("kvm", "").string();
  std::filesystem::create_directories(dir_.path() / "kvmdir");
  const std::string kvmDir = (dir_.path() / "kvmdir").string();
  const std::string missing = (dir_.path() / "nokvm").string();
  EXPECT_EQ(check(missing, "vm").message(), "cannot toggle to VM: host lacks KVM (" + missing + " not present)");
  EXPECT_EQ(check(kvmDir, "vm").message(),
            "cannot toggle to VM: " + kvmDir + " present but not accessible: open " + kvmDir + ": is a directory");
  EXPECT_EQ(check(kvm, "vm").message(), "cannot toggle to VM: host lacks a qemu binary (need qemu-system-x86_64/aarch64)");
  EXPECT_EQ(check(kvm, "container").message(),
            "cannot toggle to container: host lacks a reachable container runtime (jorv/jorvainer CLI not found)");
  EXPECT_EQ(check(kvm, "desk").message(), R"(desktop: cannot toggle to "desk": unsupported target execution mode)");
  // One qemu name and one runtime name are enough for each check to pass.
  tool("qemu-kvm");
  tool("jorvainer");
  EXPECT_FALSE(check(kvm, "vm"));
  EXPECT_FALSE(check(kvm, "container"));
}

}  // namespace
}  // namespace ostrel::desktop
