// Where the rules live and how they reach the disk.
//
// The path is JORV_ALERTS_CONFIG when set; else
// "/var/lib/jorv-ostrel/alert-rules.json" when that directory can be made and
// takes a probe file; else "jorv-ostrel/alert-rules.json" under the first of
// XDG_STATE_HOME, HOME/.local/state, XDG_CONFIG_HOME (when absolute), TMPDIR
// and /tmp. Values are used untrimmed.
//
// Under TMPDIR or /tmp, directories that other users share, the
// "jorv-ostrel" directory and the file are used only when they are this
// user's and nobody else can write them; the file is read without following
// a link. A directory or file that fails that test is logged and left alone:
// the rules stay in memory and every save fails.
//
// Saves go through the state-file writer (temporary file, fsync, rename,
// directory fsync; mode 0644), so a crash leaves the old file or the new one.
// A file that exists but cannot be read is never written over. A file that
// reads but does not parse is first renamed aside to "<path>.bad-<UTC time>".
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "pkg/alerting/records.hpp"
#include "platform/clock/clock.hpp"
#include "platform/errors/result.hpp"
#include "platform/settings/settings.hpp"

namespace ostrel::alerting {

// The settings NewEngine reads, untrimmed.
struct EngineSettings {
  std::string configPath{};  // JORV_ALERTS_CONFIG
  std::string xdgStateHome{};
  std::string home{};
  std::string xdgConfigHome{};
  std::string tmpDir{};  // TMPDIR
  static EngineSettings read(const platform::settings::Source& source);
};

// The fixed directories of the path chain (tests point them elsewhere).
struct PathRoots {
  std::filesystem::path stateDir = "/var/lib/jorv-ostrel";
  std::filesystem::path systemTmp = "/tmp";
};

struct RulesLocation {
  std::filesystem::path path;
  bool shared = false;  // under TMPDIR or the system temporary directory
};

RulesLocation resolveDefaultCfgPath(const EngineSettings& settings, const PathRoots& roots);

// Rules files above this size are refused as unreadable, and never written:
// such a save fails with the cause kRulesTooLarge.
inline constexpr std::size_t kMaxRulesFileBytes = 16u << 20;
inline const platform::Error kRulesTooLarge("rules too large");

class RulesFile {
 public:
  explicit RulesFile(RulesLocation location) : location_(std::move(location)) {}

  // What load found. `rules` are set only when `loaded`.
  struct Loaded {
    bool loaded = false;
    bool missing = false;  // no file: the caller may save defaults
    std::vector<AlertRule> rules{};
    platform::Error error{};  // why nothing loaded
  };
  // Reads the file once at start. An unreadable or unsafe file blocks every
  // later save; an unparsable one is renamed aside (when that fails, saves
  // are blocked too) and reported as missing.
  Loaded load(platform::TimePoint now);

  // Replaces the file with `rules`. Errors: "create config dir: <cause>",
  // "write config: <cause>" (kRulesTooLarge among the causes), or why the
  // file is left alone.
  platform::Error save(const std::vector<AlertRule>& rules) const;

  const std::filesystem::path& path() const { return location_.path; }

 private:
  // Blocks saves for a place that is not this user's alone, and says why.
  Loaded refuse(const platform::Error& unsafe);

  RulesLocation location_;
  platform::Error blocked_{};  // set: saves fail with this
};

}  // namespace ostrel::alerting
