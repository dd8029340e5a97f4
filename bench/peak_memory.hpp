// Peak-memory measurement for the memory benchmarks: each measurement runs in
// a child process of its own, so one run's peak does not hide the next.
#pragma once

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <type_traits>

namespace ostrel::bench {

// The peak resident set of this process so far, in KiB.
inline long maxRssKiB() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

// Runs `fn` in a child process and returns the record it measured (a
// default record when the child failed).
template <class Fn>
auto inChild(Fn fn) -> decltype(fn()) {
  using Measure = decltype(fn());
  static_assert(std::is_trivially_copyable_v<Measure>);
  int fds[2];
  if (pipe(fds) != 0) return {};
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    Measure m = fn();
    ssize_t n = write(fds[1], &m, sizeof m);
    _exit(n == static_cast<ssize_t>(sizeof m) ? 0 : 1);
  }
  close(fds[1]);
  Measure m{};
  if (read(fds[0], &m, sizeof m) != static_cast<ssize_t>(sizeof m)) m = {};
  close(fds[0]);
  waitpid(pid, nullptr, 0);
  return m;
}

}  // namespace ostrel::bench
