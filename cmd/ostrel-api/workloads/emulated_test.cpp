/*
 * Exercises the emulated deploy against a shell double of the emulation script and a temporary
 * directory holding the template, the script's log and the roots. Each test builds a deployer over
 * "work" under that directory and reads the reply and the script log. Tests cover the defaults and
 * name prefixing, arch validation, the cleanup after a failed copy or a failed script, refusal of
 * an existing root, and the per-name claim under concurrent deploys.
 */
#include "cmd/ostrel-api/workloads/emulated.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "platform/http/recorder.hpp"
#include "tests/kit/scoped_env.hpp"
#include "tests/kit/temp_dir.hpp"

namespace ostrel::app::workloads {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A script double that logs each run, marks the root it deploys, and fails
// a deploy when the root's template holds a file named "fail".
constexpr const char* kScript = R"(#!/bin/sh
echo "$*" >> "$(dirname "$0")/script.log"
if [ "$1" = deploy ]; then
  [ -n "$SLOW" ] && sleep "$SLOW"
  [ -e "$3/fail" ] && { echo "  qemu: boom  " >&2; exit 3; }
  touch "$3/deployed"
fi
exit 0
)";

// The directory is created fresh for each test, so roots and logs never carry over between tests.
class EmulatedTest : public ::testing::Test {
 protected:
  EmulatedTest() {
    // The script must be executable, since the deployer runs it by path.
    fs::permissions(dir.write("emulated.sh", kScript), fs::perms::owner_all);
    dir.write("template/serve.sh", "#!/bin/sh\n");
  }
  // Points both settings at the test directory, so neither default path is used.
  std::shared_ptr<platform::settings::Values> settings() const {
    return std::make_shared<platform::settings::Values>(platform::settings::Values{
        {"JORV_EMULATED_BASE", (dir / "template").string()}, {"JORV_EMULATED_SCRIPT", (dir / "emulated.sh").string()}});
  }
  // Port 0 and an empty arch take the deployer's defaults, 80 and aarch64.
  platform::http::ResponseRecorder deploy(const EmulatedDeployer& d, std::string name, std::int64_t port = 0,
                                          std::string arch = "") {
    DeployRequest req;
    req.name = std::move(name);
    req.port = port;
    req.arch = std::move(arch);
    platform::http::ResponseRecorder w;
    d.deployEmulatedCLI(w, req);
    return w;
  }
  // Removing the log after reading means each check sees only the runs since the previous call.
  std::string scriptLog() {
    std::string log = dir.read("script.log");
    fs::remove(dir / "script.log");
    return log;
  }
  std::string root(const std::string& name) const { return (dir / "work" / name).string(); }

  tests::kit::TempDir dir;
  CliRunner runner{10s};
};

TEST_F(EmulatedTest, NamesPortsAndTheRootFileSystem) {
  EmulatedDeployer d(dir / "work", runner, settings());
  auto w = deploy(d, "web");
  ASSERT_EQ(w.code(), 200) << w.body();
  // The reply ends in a newline after the JSON object.
  EXPECT_EQ(w.body(), R"({"arch":"aarch64","id":"emulated-web","name":"emulated-web","runtime":"emulated","status":"running","success":true})"
                      "\n");
  EXPECT_EQ(scriptLog(), "deploy emulated-web " + root("emulated-web") + " aarch64 --port tcp:80:80 -- /bin/sh /serve.sh\n");
  EXPECT_TRUE(fs::exists(root("emulated-web") + "/serve.sh"));
  EXPECT_TRUE(fs::exists(root("emulated-web") + "/deployed"));

  // The name already carries the prefix, so it is not doubled, and the explicit port and arch
  // reach the script unchanged.
  w = deploy(d, "emulated-api", 8081, "x86_64");
  ASSERT_EQ(w.code(), 200) << w.body();
  EXPECT_EQ(scriptLog(), "deploy emulated-api " + root("emulated-api") + " x86_64 --port tcp:8081:80 -- /bin/sh /serve.sh\n");
}

TEST_F(EmulatedTest, AnArchitectureOutsideTheRuleRunsNothing) {
  EmulatedDeployer d(dir / "work", runner, settings());
  struct Case {
    std::string arch;
    int status;
  } cases[] = {
      {"riscv64", 200}, {"arm_v7", 200}, {std::string(32, 'a'), 200}, {std::string(33, 'a'), 400},
      {"--rm", 400},    {"ARM64", 400},  {"a b", 400},                  {"a/b", 400},
  };
  int n = 0;
  for (const auto& c : cases) {
    // Each case uses its own name, so no case is refused for a claim or root left by an earlier
    // one.
    auto w = deploy(d, "w" + std::to_string(n++), 0, c.arch);
    EXPECT_EQ(w.code(), c.status) << c.arch;
    if (c.status == 400) {
      EXPECT_EQ(w.body(), R"({"success":false,"error":{"code":"INVALID_ARCH","message":"arch must match [a-z0-9_]{1,32}"}})"
                          "\n");
    }
  }
  const std::string log = scriptLog();
  // Three lines: one deploy each for the three valid arches; the rejected arches never reach the
  // copy or the script.
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 3);
}

TEST_F(EmulatedTest, AFailingScriptIsDestroyedAndItsRootRemovedFirst) {
  // The file is copied into the root, so the script double finds "fail" there and exits with
  // status 3.
  dir.write("template/fail", "");
  EmulatedDeployer d(dir / "work", runner, settings());
  auto w = deploy(d, "web");
  EXPECT_EQ(w.code(), 502);
  // The script's stderr "  qemu: boom  " arrives trimmed.
  EXPECT_EQ(w.body(), R"({"success":false,"error":{"code":"EMULATED_DEPLOY_FAILED","message":"emulated deploy: qemu: boom"}})"
                      "\n");
  EXPECT_EQ(scriptLog(), "deploy emulated-web " + root("emulated-web") +
                             " aarch64 --port tcp:80:80 -- /bin/sh /serve.sh\ndestroy emulated-web\n");
  EXPECT_FALSE(fs::exists(root("emulated-web")));
}

TEST_F(EmulatedTest, AnExistingRootStaysAsItIs) {
  // Stands in for a live workload's root; the deploy must refuse before copying anything into it.
  dir.write("work/emulated-web/data", "running workload");
  EmulatedDeployer d(dir / "work", runner, settings());
  auto w = deploy(d, "web");
  EXPECT_EQ(w.code(), 502);
  EXPECT_EQ(w.body(), R"({"success":false,"error":{"code":"EMULATED_DEPLOY_FAILED","message":"prepare rootfs: )" +
                          root("emulated-web") + R"( already exists"}})" + "\n");
  EXPECT_EQ(dir.read("work/emulated-web/data"), "running workload");
  EXPECT_FALSE(fs::exists(root("emulated-web") + "/serve.sh"));
  // An empty log shows the script never ran.
  EXPECT_EQ(scriptLog(), "");
}

TEST_F(EmulatedTest, AFailedCopyLeavesNoRoot) {
  // A cp that makes part of the root, then fails (a full disk, say).
  fs::create_directories(dir / "bin");
  // The fake cp creates the root and a file in it before failing, so the test proves the deployer
  // removes a partial root.
  fs::permissions(dir.write("bin/cp", "#!/bin/sh\nmkdir -p \"$3\" && touch \"$3/partial\"\necho ' cp: No space left ' >&2\nexit 1\n"),
                  fs::perms::owner_all);
  {
    tests::kit::ScopedEnv path("PATH", (dir / "bin").string() + ":" + std::getenv("PATH"));
    EmulatedDeployer d(dir / "work", runner, settings());
    auto w = deploy(d, "web");
    EXPECT_EQ(w.code(), 502);
    // The message is the trimmed stderr followed by the runner's error, here "exit status 1".
    EXPECT_EQ(w.body(), R"({"success":false,"error":{"code":"EMULATED_DEPLOY_FAILED","message":"prepare rootfs: cp: No space left exit status 1"}})"
                        "\n");
    EXPECT_FALSE(fs::exists(root("emulated-web")));
  }
  // The real cp without a template.
  EmulatedDeployer noTemplate(dir / "work", runner,
                              std::make_shared<platform::settings::Values>(platform::settings::Values{
                                  {"JORV_EMULATED_BASE", (dir / "none").string()},
                                  {"JORV_EMULATED_SCRIPT", (dir / "emulated.sh").string()}}));
  // With PATH restored the real cp runs and fails on the missing template; neither a root nor a
  // script run follows.
  EXPECT_EQ(deploy(noTemplate, "web").code(), 502);
  EXPECT_FALSE(fs::exists(root("emulated-web")));
  EXPECT_EQ(scriptLog(), "");
}

TEST_F(EmulatedTest, ConcurrentDeploysOfOneNameNeverShareARoot) {
  // The script double sleeps 0.3 seconds in deploy, so the other threads start while the first
  // still holds the name.
  tests::kit::ScopedEnv slow("SLOW", "0.3");  // every deploy is still running when the others start
  EmulatedDeployer d(dir / "work", runner, settings());
  int codes[4] = {};
  std::vector<std::thread> threads;
  // i is captured by value, so each thread writes its own slot.
  for (int i = 0; i < 4; ++i) threads.emplace_back([&, i] { codes[i] = deploy(d, "web").code(); });
  for (auto& t : threads) t.join();
  // Exactly one deploy wins; the other three are refused by the claim or by the root the winner
  // made.
  EXPECT_EQ(std::count(std::begin(codes), std::end(codes), 200), 1);
  EXPECT_EQ(std::count(std::begin(codes), std::end(codes), 502), 3);
  EXPECT_EQ(scriptLog(), "deploy emulated-web " + root("emulated-web") + " aarch64 --port tcp:80:80 -- /bin/sh /serve.sh\n");
  EXPECT_TRUE(fs::exists(root("emulated-web") + "/deployed"));
}

TEST_F(EmulatedTest, AWorkDirectoryThatCannotBeMade) {
  dir.write("file", "");
  // The work directory sits under a regular file, so creating it must fail.
  EmulatedDeployer d(dir / "file" / "work", runner, settings());
  auto w = deploy(d, "web");
  EXPECT_EQ(w.code(), 502);
  EXPECT_TRUE(w.body().find(R"("message":"prepare emulated dir: )") != std::string::npos) << w.body();
}

}  // namespace
}  // namespace ostrel::app::workloads
