/*
 * Writes one shell script under three program names into a temporary bin directory and puts that
 * directory first on PATH while the object lives. Each run appends its name and arguments to a
 * shared "calls" log. It then acts on key files, which answer and sleepFor write and calls and
 * manifestDir read back.
 */
#include "tests/kit/stub_programs.hpp"

#include <cstdlib>
#include <fstream>

namespace ostrel::tests::kit {

namespace fs = std::filesystem;

StubPrograms::StubPrograms() {
  const std::string d = dir_.path().string();
  // The directory is embedded in single quotes. The key is the program name, a dash and the first
  // argument, so "journalctl -u x" gives "journalctl--u".
  const std::string script = "#!/bin/sh\nd='" + d + R"SH('
name=$(basename "$0")
{ printf '%s\n' "$name"; for a in "$@"; do printf '%s\n' "$a"; done; echo "--end--"; } >> "$d/calls"
prev=""
for a in "$@"; do
  if [ "$prev" = "--manifest" ]; then cp "$a" "$d/manifest.copy"; dirname "$a" > "$d/manifest.dir"; fi
  prev="$a"
done
key="$name-$1"
[ -f "$d/$key.sleep" ] && sleep "$(cat "$d/$key.sleep")"
[ -f "$d/$key.out" ] && cat "$d/$key.out"
[ -f "$d/$key.err" ] && cat "$d/$key.err" >&2
[ -f "$d/$key.exit" ] && exit "$(cat "$d/$key.exit")"
exit 0
)SH";
  for (const char* name : {"jorv", "jorvainer", "journalctl"}) {
    fs::path p = dir_.write(fs::path("bin") / name, script);
    // owner_all makes the scripts executable.
    fs::permissions(p, fs::perms::owner_all);
  }
  const char* old = std::getenv("PATH");
  // Falls back to "/usr/bin:/bin" when PATH is unset; ScopedEnv restores the old PATH when
  // destroyed.
  path_ = std::make_unique<ScopedEnv>("PATH", (dir_ / "bin").string() + ":" + (old ? old : "/usr/bin:/bin"));
}

// All three files are written, so an empty stderr and exit 0 are set explicitly too.
void StubPrograms::answer(const std::string& key, const std::string& out, const std::string& err, int exitCode) {
  dir_.write(key + ".out", out);
  dir_.write(key + ".err", err);
  dir_.write(key + ".exit", std::to_string(exitCode));
}

void StubPrograms::sleepFor(const std::string& key, int seconds) { dir_.write(key + ".sleep", std::to_string(seconds)); }

std::vector<std::vector<std::string>> StubPrograms::calls() const {
  std::vector<std::vector<std::string>> out;
  std::ifstream in(dir_ / "calls");
  std::vector<std::string> call;
  for (std::string line; std::getline(in, line);) {
    // "--end--" closes each call, so an argument equal to it would split that call in two.
    if (line == "--end--") {
      out.push_back(std::move(call));
      call.clear();
    } else {
      call.push_back(line);
    }
  }
  return out;
}

std::string StubPrograms::manifestDir() const {
  std::string d = dir_.read("manifest.dir");
  while (!d.empty() && d.back() == '\n') d.pop_back();
  return d;
}

}  // namespace ostrel::tests::kit
