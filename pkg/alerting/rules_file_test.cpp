/*
 * Tests how the alerting engine finds, creates, loads and protects its rules file.
 * resolveDefaultCfgPath is checked on its own: it walks a chain of candidate places and reports
 * whether the chosen one is shared. NewEngine is then started against files prepared in a TempDir:
 * missing, unparsable, unreadable, too large, or in an unsafe shared temporary directory. In the
 * failing cases the engine keeps working from memory and reports errors through AddRule and
 * UpdateRule. optionsIn keeps every root inside the TempDir and fixes the clock, and modeOf reads
 * permission bits, so each result can be checked exactly.
 */
#include "pkg/alerting/rules_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "pkg/alerting/engine.hpp"
#include "tests/kit/log_capture.hpp"
#include "tests/kit/temp_dir.hpp"

namespace ostrel::alerting {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using tests::kit::LogCapture;
using tests::kit::TempDir;

// A fixed clock makes any time-stamped name predictable, such as the suffix of the kept-aside file
// in UnparsableFileIsKeptAside.
const platform::TimePoint kNow = sys_days{2026y / December / 14} + 21h + 20min + 57s;

// Both roots sit under the test's TempDir, so no run touches the real state or temporary
// directories.
EngineOptions optionsIn(const TempDir& tmp) {
  return {.roots = {.stateDir = tmp / "var-lib" / "jorv-ostrel", .systemTmp = tmp / "tmp"}, .clock = [] { return kNow; }};
}

// lstat reports a link's own mode rather than its target's. A path that cannot be examined gives
// 0, which matches no expected mode. The 07777 mask keeps the permission, set-id and sticky bits.
mode_t modeOf(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

TEST(RulesPath, DefaultChain) {
  TempDir tmp("alert-path");
  // A regular file where the state directory would go makes the probe fail.
  tmp.write("blocked", "");
  // Both the state directory and the system temporary directory sit beside or under the regular
  // file "blocked", so the state-directory probe fails and resolution falls through to the
  // settings.
  const PathRoots blocked{.stateDir = tmp / "blocked" / "jorv-ostrel", .systemTmp = tmp / "systmp"};
  // The cases follow the chain in order: the state directory, XDG_STATE_HOME, HOME's .local/state,
  // an absolute XDG_CONFIG_HOME, tmpDir, then the system temporary directory. Only the last two
  // are marked shared. A relative XDG_CONFIG_HOME is passed over, and the space in "/x s" is kept
  // as given.
  const struct {
    const char* name;
    PathRoots roots;
    EngineSettings settings;
    fs::path want;
    bool shared;
  } cases[] = {
      {"state dir takes the probe", {.stateDir = tmp / "var" / "jorv-ostrel"}, {.home = "/home/u"},
       tmp / "var" / "jorv-ostrel" / "alert-rules.json", false},
      {"XDG_STATE_HOME", blocked, {.xdgStateHome = "/x s", .home = "/home/u"}, "/x s/jorv-ostrel/alert-rules.json", false},
      {"HOME", blocked, {.home = "/home/u", .xdgConfigHome = "/c"}, "/home/u/.local/state/jorv-ostrel/alert-rules.json", false},
      {"absolute XDG_CONFIG_HOME", blocked, {.xdgConfigHome = "/c", .tmpDir = "/t"}, "/c/jorv-ostrel/alert-rules.json", false},
      {"relative XDG_CONFIG_HOME skipped", blocked, {.xdgConfigHome = "c", .tmpDir = "/t"}, "/t/jorv-ostrel/alert-rules.json", true},
      {"system temporary directory", blocked, {}, tmp / "systmp" / "jorv-ostrel" / "alert-rules.json", true},
  };
  for (const auto& c : cases) {
    const RulesLocation got = resolveDefaultCfgPath(c.settings, c.roots);
    EXPECT_EQ(got.path, c.want) << c.name;
    EXPECT_EQ(got.shared, c.shared) << c.name;
  }
  // A successful probe leaves no probe file behind and creates the state directory with mode 0755.
  EXPECT_FALSE(fs::exists(tmp / "var" / "jorv-ostrel" / ".write-probe"));
  EXPECT_EQ(modeOf(tmp / "var" / "jorv-ostrel"), 0755u);
}

TEST(RulesFileStart, FirstStartWritesTheFiveDefaults) {
  TempDir tmp("alert-first");
  const fs::path path = tmp / "conf" / "rules.json";
  auto engine = NewEngine({.configPath = path}, optionsIn(tmp));
  ASSERT_EQ(engine->configPath(), path);
  const std::string text = tmp.read("conf/rules.json");
  ASSERT_FALSE(text.empty());
  // The exact prefix pins the layout: a JSON array with two-space indentation whose first object
  // begins with its id.
  EXPECT_TRUE(text.starts_with("[\n  {\n    \"id\": \"rule_"));
  EXPECT_EQ(text.back(), ']');
  EXPECT_EQ(modeOf(path), 0644u);
  EXPECT_EQ(modeOf(path.parent_path()), 0755u);
  auto rules = decodeRulesFile(text);
  ASSERT_TRUE(rules);
  ASSERT_EQ(rules->size(), 5u);
  EXPECT_EQ((*rules)[3].name, "Workload Down");
  // Re-encoding the rules the engine loaded reproduces the file byte for byte, so writing is
  // deterministic.
  EXPECT_EQ(encodeRulesFile(engine->GetRules()), text);

  // A later start reads the file and does not rewrite it; "[]" stays "[]".
  tmp.write("conf/empty.json", "[]");
  auto empty = NewEngine({.configPath = tmp / "conf" / "empty.json"}, optionsIn(tmp));
  EXPECT_TRUE(empty->GetRules().empty());
  EXPECT_EQ(tmp.read("conf/empty.json"), "[]");
}

// A file that parses but is not a list is renamed aside with a suffix taken from the fixed clock
// in UTC. Defaults are then written in its place, and both steps are logged.
TEST(RulesFileStart, UnparsableFileIsKeptAside) {
  TempDir tmp("alert-bad");
  tmp.write("rules.json", "{\"not\": \"a list\"}");
  LogCapture log;
  auto engine = NewEngine({.configPath = tmp / "rules.json"}, optionsIn(tmp));
  EXPECT_EQ(engine->GetRules().size(), 5u);
  EXPECT_EQ(tmp.read("rules.json.bad-20261214T212057Z"), "{\"not\": \"a list\"}");
  EXPECT_EQ(decodeRulesFile(tmp.read("rules.json"))->size(), 5u);
  EXPECT_NE(log.text().find("[alerting] could not load rules from " + (tmp / "rules.json").string()), std::string::npos);
  EXPECT_NE(log.text().find("kept the unparsable rules file as"), std::string::npos);
}

// A directory at the config path exists but cannot be read as a file. The engine starts on the
// five defaults and never replaces the path. AddRule still keeps the new rule in memory but
// returns an error that names the failed read at start.
TEST(RulesFileStart, FileThatCannotBeReadIsNeverWrittenOver) {
  TempDir tmp("alert-unreadable");
  fs::create_directories(tmp / "rules.json");  // exists, does not read
  auto engine = NewEngine({.configPath = tmp / "rules.json"}, optionsIn(tmp));
  EXPECT_EQ(engine->GetRules().size(), 5u);
  const auto err = engine->AddRule({.name = "kept in memory"});
  ASSERT_TRUE(err);
  EXPECT_NE(err.message().find("could not be read at start"), std::string::npos) << err.message();
  EXPECT_EQ(engine->GetRules().size(), 6u);
  EXPECT_TRUE(fs::is_directory(tmp / "rules.json"));
}

// After a normal start, the parent directory is replaced by a regular file, so the next save fails
// while creating the directory. The error is not kRuleNotFound, and the rename stays applied in
// memory.
TEST(RulesFileStart, FailedWritesKeepChangesInMemory) {
  TempDir tmp("alert-nowrite");
  auto engine = NewEngine({.configPath = tmp / "dir" / "rules.json"}, optionsIn(tmp));
  const std::string id = engine->GetRules()[0].id;
  fs::remove_all(tmp / "dir");
  tmp.write("dir", "a regular file in place of the directory");

  auto rule = engine->GetRules()[0];
  rule.name = "renamed";
  const auto err = engine->UpdateRule(id, rule);
  ASSERT_TRUE(err);
  EXPECT_TRUE(err.message().starts_with("create config dir: ")) << err.message();
  EXPECT_FALSE(err.is(kRuleNotFound));
  EXPECT_EQ(engine->GetRules()[0].name, "renamed");
}

// A single 9 MiB description (9u << 20 bytes) is accepted and saved. A second one is refused with
// kRulesTooLarge, whether added or written over an existing rule. The refused change is dropped
// from memory, and the file on disk still decodes to six rules.
TEST(RulesFileStart, RulesNeverOutgrowWhatTheFileCanLoad) {
  TempDir tmp("alert-big");
  auto engine = NewEngine({.configPath = tmp / "rules.json"}, optionsIn(tmp));
  const std::string nine(9u << 20, 'x');
  ASSERT_FALSE(engine->AddRule({.id = "big", .name = "big", .description = nine}));
  const auto added = engine->AddRule({.name = "too much", .description = nine});
  EXPECT_TRUE(added.is(kRulesTooLarge)) << added.message();
  EXPECT_EQ(engine->GetRules().size(), 6u);  // the refused rule is not kept

  const auto updated = engine->UpdateRule(engine->GetRules()[0].id, {.name = "grown", .description = nine});
  EXPECT_TRUE(updated.is(kRulesTooLarge));
  EXPECT_EQ(engine->GetRules()[0].name, "High CPU Usage");
  EXPECT_EQ(decodeRulesFile(tmp.read("rules.json"))->size(), 6u);
}

// When the path falls back to a shared temporary directory, only a place made by and for this user
// is used. In each unsafe setup the engine logs "not using", runs on in-memory defaults, and
// returns an error from AddRule while still keeping the rule.
TEST(RulesFileShared, UsesOnlyItsOwnPlaceUnderATemporaryDirectory) {
  TempDir tmp("alert-shared");
  tmp.write("blocked", "");
  const auto sharedOptions = [&](const fs::path& tmpDir) {
    EngineOptions o = optionsIn(tmp);
    o.roots.stateDir = tmp / "blocked" / "jorv-ostrel";
    o.roots.systemTmp = tmpDir;
    return o;
  };

  // A fresh place: the directory is made for this user alone and the file written.
  {
    auto engine = NewEngine({}, sharedOptions(tmp / "fresh"));
    EXPECT_EQ(engine->configPath(), tmp / "fresh" / "jorv-ostrel" / "alert-rules.json");
    EXPECT_EQ(modeOf(tmp / "fresh" / "jorv-ostrel"), 0755u);
    EXPECT_EQ(modeOf(engine->configPath()), 0644u);
  }

  const struct {
    const char* name;
    std::function<void(const fs::path& dir)> setUp;  // dir: <tmpdir>/jorv-ostrel
    bool needsRoot;
  } cases[] = {
      {"directory writable by others", [](const fs::path& d) { fs::create_directory(d); ::chmod(d.c_str(), 0777); }, false},
      {"directory is a link", [&](const fs::path& d) { fs::create_directory(tmp / "elsewhere"); fs::create_directory_symlink(tmp / "elsewhere", d); }, false},
      {"file is a link", [&](const fs::path& d) {
         fs::create_directory(d);
         ::chmod(d.c_str(), 0755);
         tmp.write("target.json", "[]");
         fs::create_symlink(tmp / "target.json", d / "alert-rules.json");
       }, false},
      {"directory of another user", [](const fs::path& d) { fs::create_directory(d); ::chmod(d.c_str(), 0755); ASSERT_EQ(::chown(d.c_str(), 4242, 4242), 0); }, true},
  };
  int n = 0;
  for (const auto& c : cases) {
    // Giving the directory to another user needs chown, so that case runs only as root.
    if (c.needsRoot && ::geteuid() != 0) continue;
    // Each case gets its own temporary root, so one setup cannot affect the next.
    const fs::path base = tmp / ("t" + std::to_string(n++));
    fs::create_directory(base);
    c.setUp(base / "jorv-ostrel");
    LogCapture log;
    auto engine = NewEngine({}, sharedOptions(base));
    EXPECT_EQ(engine->GetRules().size(), 5u) << c.name;
    EXPECT_NE(log.text().find("[alerting] not using " + (base / "jorv-ostrel" / "alert-rules.json").string()),
              std::string::npos)
        << c.name << ": " << log.text();
    EXPECT_TRUE(engine->AddRule({.name = "x"})) << c.name;
    EXPECT_EQ(engine->GetRules().size(), 6u) << c.name;
  }
  // The checks here confirm that no case wrote through a link: the link's target file still holds
  // "[]" and the linked-to directory is still empty.
  EXPECT_EQ(tmp.read("target.json"), "[]");  // a link's target is never written
  EXPECT_TRUE(fs::is_empty(tmp / "elsewhere"));
}

}  // namespace
}  // namespace ostrel::alerting
