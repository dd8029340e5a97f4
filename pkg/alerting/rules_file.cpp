#include "pkg/alerting/rules_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fmt/format.h>

#include "platform/log/log.hpp"
#include "platform/statefile/state_file.hpp"

namespace ostrel::alerting {

namespace fs = std::filesystem;
using platform::Error;

namespace {

constexpr mode_t kFileMode = 0644;
constexpr mode_t kDirMode = 0755;

// Makes each missing level of `dir` with mode 0755; levels that exist stay
// as they are.
Error makeDirectories(const fs::path& dir) {
  if (dir.empty()) return {};
  fs::path level;
  for (const auto& part : dir) {
    level /= part;
    if (::mkdir(level.c_str(), kDirMode) != 0 && errno != EEXIST) {
      return Error(fmt::format("mkdir {}: {}", level.string(), std::strerror(errno)));
    }
  }
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return Error("mkdir " + dir.string() + ": not a directory");
  return {};
}

// Whether `dir` exists (made with its parents when missing) and takes a
// file: the probe is created and removed again.
bool writableDirectory(const fs::path& dir) {
  if (makeDirectories(dir)) return false;
  const fs::path probe = dir / ".write-probe";
  const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  ::close(fd);
  ::unlink(probe.c_str());
  return true;
}

// For a place other users share: `path` must be absent, or this user's, of
// the expected kind, and writable by nobody else. lstat, so a link fails.
Error checkOwnedBySelf(const fs::path& path, bool directory) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return {};
    return Error(fmt::format("stat {}: {}", path.string(), std::strerror(errno)));
  }
  if (directory ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode)) {
    return Error(fmt::format("{} is not a {}", path.string(), directory ? "directory" : "regular file"));
  }
  if (st.st_uid != ::geteuid()) return Error(fmt::format("{} belongs to uid {}", path.string(), st.st_uid));
  if ((st.st_mode & 022) != 0) return Error(fmt::format("{} is writable by others", path.string()));
  return {};
}

Error checkSharedPlace(const fs::path& path) {
  if (Error err = checkOwnedBySelf(path.parent_path(), true)) return err;
  return checkOwnedBySelf(path, false);
}

// "20261214T212057Z"
std::string utcStamp(platform::TimePoint now) {
  const std::time_t secs = std::chrono::system_clock::to_time_t(now);
  std::tm utc{};
  gmtime_r(&secs, &utc);
  char buf[32];
  return std::string(buf, std::strftime(buf, sizeof buf, "%Y%m%dT%H%M%SZ", &utc));
}

}  // namespace

EngineSettings EngineSettings::read(const platform::settings::Source& source) {
  return {.configPath = source.text("JORV_ALERTS_CONFIG"),
          .xdgStateHome = source.text("XDG_STATE_HOME"),
          .home = source.text("HOME"),
          .xdgConfigHome = source.text("XDG_CONFIG_HOME"),
          .tmpDir = source.text("TMPDIR")};
}

RulesLocation resolveDefaultCfgPath(const EngineSettings& s, const PathRoots& roots) {
  if (writableDirectory(roots.stateDir)) return {roots.stateDir / "alert-rules.json", false};
  fs::path base;
  bool shared = false;
  if (!s.xdgStateHome.empty()) {
    base = s.xdgStateHome;
  } else if (!s.home.empty()) {
    base = fs::path(s.home) / ".local" / "state";
  } else if (!s.xdgConfigHome.empty() && fs::path(s.xdgConfigHome).is_absolute()) {
    base = s.xdgConfigHome;
  } else {
    base = s.tmpDir.empty() ? roots.systemTmp : fs::path(s.tmpDir);
    shared = true;
  }
  return {base / "jorv-ostrel" / "alert-rules.json", shared};
}

RulesFile::Loaded RulesFile::refuse(const Error& unsafe) {
  blocked_ = Error("not using " + location_.path.string() + ": " + unsafe.message());
  platform::log::printf("[alerting] {}; rules stay in memory", blocked_);
  return {.error = blocked_};
}

RulesFile::Loaded RulesFile::load(platform::TimePoint now) {
  const fs::path& path = location_.path;
  if (location_.shared) {
    if (Error unsafe = checkSharedPlace(path)) return refuse(unsafe);
  }
  const auto links = location_.shared ? platform::statefile::Links::refuse : platform::statefile::Links::follow;
  auto content = platform::statefile::readStateFile(path, kMaxRulesFileBytes, links);
  if (!content) {
    blocked_ = Error("rules file " + path.string() + " could not be read at start; it is left as it is");
    return {.error = content.error()};
  }
  if (!content->exists) {
    return {.missing = true, .error = Error("open " + path.string() + ": " + std::strerror(ENOENT))};
  }
  if (location_.shared) {
    // What was read must still be this user's: a directory made by someone
    // else between the check and the read is caught here (the sticky
    // temporary directory keeps it from being swapped back).
    Error unsafe = checkSharedPlace(path);
    if (!unsafe && !fs::is_directory(path.parent_path())) unsafe = Error(path.parent_path().string() + " is gone");
    if (unsafe) return refuse(unsafe);
  }
  auto rules = decodeRulesFile(content->data);
  if (rules) return {.loaded = true, .rules = std::move(*rules)};

  const fs::path aside = path.string() + ".bad-" + utcStamp(now);
  if (::rename(path.c_str(), aside.c_str()) != 0) {
    blocked_ = Error(fmt::format("rules file {} does not parse and could not be kept aside: {}", path.string(),
                                 std::strerror(errno)));
    platform::log::printf("[alerting] {}", blocked_);
    return {.error = rules.error()};
  }
  platform::log::printf("[alerting] kept the unparsable rules file as {}", aside.string());
  return {.missing = true, .error = rules.error()};
}

Error RulesFile::save(const std::vector<AlertRule>& rules) const {
  if (blocked_) return blocked_;
  const fs::path& path = location_.path;
  if (Error err = makeDirectories(path.parent_path())) return Error::wrap("create config dir", err);
  if (location_.shared) {
    // Checked again at each save: the directory may have been made meanwhile.
    if (Error unsafe = checkSharedPlace(path)) return Error("not using " + path.string() + ": " + unsafe.message());
  }
  // Every file written loads again at the next start.
  const std::string text = encodeRulesFile(rules);
  if (text.size() > kMaxRulesFileBytes) {
    return Error::withCause(
        fmt::format("write config: the rules would take {} bytes, more than {}", text.size(), kMaxRulesFileBytes),
        kRulesTooLarge);
  }
  if (Error err = platform::statefile::writeStateFile(path, text, kFileMode)) {
    return Error::wrap("write config", err);
  }
  return {};
}

}  // namespace ostrel::alerting
