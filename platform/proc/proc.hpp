// Child processes: started from an argument vector (searched on PATH like
// execvp, never through a shell), standard input from /dev/null or fed from
// given bytes, standard output and standard error captured up to a cap each.
//
// The child leads a process group of its own. When the Context is done
// (deadline or cancellation) the whole group is killed with SIGKILL and the
// outcome says so, also for a child that closed both outputs and kept running.
// Safe to call from many threads at once; no descriptor leaks into other
// children, and the child is always reaped.
//
//   auto r = proc::run(ctx.withTimeout(30s), {"jorv", "list", "-o", "json"});
//   if (!r) return r.error();                 // could not start
//   if (Error e = r->error()) log(e, r->err); // "exit status 2", "signal: killed"
//
// Given input is written to the child's standard input through a pipe while
// both outputs drain, so a child that writes as it reads never blocks on a
// full pipe; the pipe is closed once all of it is written. A child that stops
// reading (it exits, or closes its standard input) ends the feeding without
// an error of its own: its exit status tells. A child that never reads is held
// only by the Context, like one that never ends.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/context/context.hpp"
#include "platform/errors/result.hpp"

namespace ostrel::platform::proc {

// The cause attached to the error of a child killed at its deadline or on
// cancellation (test with error().is(kDeadlineExceeded)).
inline const Error kDeadlineExceeded("context deadline exceeded");
inline const Error kCanceled("context canceled");

struct Options {
  std::string dir;                              // working directory; empty: the server's
  std::optional<std::vector<std::string>> env;  // whole environment ("K=V"); unset: the server's
  std::size_t outLimit = 4 << 20;               // bytes of standard output kept
  std::size_t errLimit = 1 << 20;               // bytes of standard error kept
  std::optional<std::string_view> input;        // standard input; unset: /dev/null. Must outlive run().
  bool killPastOutLimit = false;                // kill the group once standard output passes outLimit
};

struct Outcome {
  int exitCode = -1;  // -1 when ended by a signal
  int signal = 0;     // the terminating signal, 0 after a normal exit
  bool timedOut = false;   // killed because the deadline passed
  bool canceled = false;   // killed because the context was cancelled
  std::string out;         // standard output (at most outLimit bytes)
  std::string err;         // standard error (at most errLimit bytes)
  bool outTruncated = false;
  bool errTruncated = false;

  // No error after exit status 0; else "exit status N" or "signal: killed"
  // (with kDeadlineExceeded or kCanceled attached when the context ended it).
  Error error() const;
};

// Runs argv[0] with argv as its arguments and waits for it to end. The error
// value is for a child that never ran: empty argv, a context already done,
// `exec: "name": executable file not found in $PATH`, or
// "fork/exec <path>: <reason>".
Result<Outcome> run(const Context& ctx, const std::vector<std::string>& argv, const Options& options = {});

}  // namespace ostrel::platform::proc
