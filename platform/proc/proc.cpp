#include "platform/proc/proc.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace ostrel::platform::proc {
namespace {

using namespace std::chrono;

// How often a child without output notices a cancelled context.
constexpr milliseconds kCancelPoll{50};

std::string lowerFirst(std::string s) {
  if (!s.empty()) s[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(s[0])));
  return s;
}

std::string errnoText(int e) {
  char buf[128];
  return lowerFirst(strerror_r(e, buf, sizeof buf));
}

// Owns a file descriptor.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    reset(std::exchange(o.fd_, -1));
    return *this;
  }
  ~Fd() { reset(); }
  int get() const { return fd_; }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

struct Pipe {
  Fd read, write;
};

Result<Pipe> makePipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return Error("pipe: " + errnoText(errno));
  return Pipe{Fd(fds[0]), Fd(fds[1])};
}

// posix_spawn attributes and file actions, released on every path.
struct SpawnSetup {
  posix_spawnattr_t attr;
  posix_spawn_file_actions_t actions;
  SpawnSetup() {
    posix_spawnattr_init(&attr);
    posix_spawn_file_actions_init(&actions);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
};

// Collects one stream up to its cap, draining the rest.
struct Capture {
  Fd fd;
  std::string* text;
  bool* truncated;
  std::size_t limit;

  // Reads what is available; false at the end of the stream.
  bool readSome() {
    char buf[16384];
    for (;;) {
      const ssize_t n = ::read(fd.get(), buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      const std::size_t room = limit - std::min(limit, text->size());
      const std::size_t keep = std::min(room, static_cast<std::size_t>(n));
      text->append(buf, keep);
      if (keep < static_cast<std::size_t>(n)) *truncated = true;
      // Output may be a secret (a key the child generated): none stays on the stack.
      ::explicit_bzero(buf, static_cast<std::size_t>(n));
      return true;
    }
  }
};

// Feeds the given bytes to the child's standard input without blocking.
struct Feed {
  Fd fd;
  std::string_view rest;
  bool brokenPipe = false;  // the child stopped reading before the end

  // Writes what the pipe takes; false once there is nothing more to write
  // (all written, or the child closed its end), with the pipe then closed.
  bool writeSome() {
    while (!rest.empty()) {
      const ssize_t n = ::write(fd.get(), rest.data(), rest.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EAGAIN) return true;
      if (n < 0) {
        brokenPipe = errno == EPIPE;
        break;
      }
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
    fd.reset();
    return false;
  }
};

// Blocks SIGPIPE on this thread while input is fed, so that a child that stops
// reading costs an EPIPE and not the process; a SIGPIPE raised by the feeding
// is taken back before the mask is restored.
class SigpipeBlock {
 public:
  SigpipeBlock() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    wasPending_ = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipe_, &old_);
  }
  ~SigpipeBlock() {
    if (raised && !wasPending_) {
      const timespec now{};
      while (::sigtimedwait(&pipe_, nullptr, &now) < 0 && errno == EINTR) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  SigpipeBlock(const SigpipeBlock&) = delete;
  SigpipeBlock& operator=(const SigpipeBlock&) = delete;

  bool raised = false;  // a write got EPIPE

 private:
  sigset_t pipe_, old_;
  bool wasPending_ = false;
};

std::string signalName(int sig) {
  const char* d = sigdescr_np(sig);
  return d ? lowerFirst(d) : "signal " + std::to_string(sig);
}

}  // namespace

Error Outcome::error() const {
  if (signal != 0) {
    const std::string text = "signal: " + signalName(signal);
    if (timedOut) return Error::withCause(text, kDeadlineExceeded);
    if (canceled) return Error::withCause(text, kCanceled);
    return Error(text);
  }
  if (exitCode != 0) return Error("exit status " + std::to_string(exitCode));
  // The child itself had ended well, but its group outlived the context.
  if (timedOut) return kDeadlineExceeded;
  if (canceled) return kCanceled;
  return Error();
}

namespace {

// Kills the child's group because the context is done, and notes why.
void killForContext(const Context& ctx, pid_t pid, Outcome& outcome) {
  ::kill(-pid, SIGKILL);
  outcome.timedOut = ctx.deadlineExceeded();
  outcome.canceled = !outcome.timedOut;
}

// Waits for the child to end and returns its wait status. A child that was
// not killed may have closed its outputs and kept running: it is waited for
// until the context is done, then its group is killed like at any deadline.
int reap(const Context& ctx, pid_t pid, bool killed, Outcome& outcome) {
  int status = 0;
  // Most children are gone a moment after closing their outputs: the first
  // looks come soon, later ones back off to the cancellation poll.
  microseconds pause{50};
  while (!killed) {
    const pid_t ended = ::waitpid(pid, &status, WNOHANG);
    if (ended == pid) return status;
    if (ended < 0 && errno != EINTR) break;
    if (ctx.done()) {
      killForContext(ctx, pid, outcome);
      break;
    }
    const auto left = duration_cast<microseconds>(ctx.remaining()) + microseconds{1};
    std::this_thread::sleep_for(std::min<microseconds>({pause, left, kCancelPoll}));
    pause *= 2;
  }
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

}  // namespace

Result<Outcome> run(const Context& ctx, const std::vector<std::string>& argv, const Options& options) {
  if (argv.empty() || argv[0].empty()) return Error("exec: no command");
  if (ctx.done()) return ctx.deadlineExceeded() ? kDeadlineExceeded : kCanceled;

  auto outPipe = makePipe();
  if (!outPipe) return outPipe.error();
  auto errPipe = makePipe();
  if (!errPipe) return errPipe.error();
  std::optional<Pipe> inPipe;
  if (options.input) {
    auto p = makePipe();
    if (!p) return p.error();
    if (::fcntl(p->write.get(), F_SETFL, O_NONBLOCK) != 0) return Error("pipe: " + errnoText(errno));
    inPipe = std::move(*p);
  }

  SpawnSetup setup;
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  // Own process group; default dispositions and an empty mask, whatever the
  // server ignores or blocks (SIGPIPE, the signals its threads wait for).
  posix_spawnattr_setflags(&setup.attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  posix_spawnattr_setpgroup(&setup.attr, 0);
  posix_spawnattr_setsigmask(&setup.attr, &none);
  posix_spawnattr_setsigdefault(&setup.attr, &all);
  if (inPipe) {
    posix_spawn_file_actions_adddup2(&setup.actions, inPipe->read.get(), STDIN_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  }
  posix_spawn_file_actions_adddup2(&setup.actions, outPipe->write.get(), STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&setup.actions, errPipe->write.get(), STDERR_FILENO);
  if (!options.dir.empty()) posix_spawn_file_actions_addchdir_np(&setup.actions, options.dir.c_str());

  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<char*> envp;
  if (options.env) {
    envp.reserve(options.env->size() + 1);
    for (const auto& e : *options.env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
  }

  pid_t pid = -1;
  const bool searchPath = argv[0].find('/') == std::string::npos;
  const int rc = (searchPath ? ::posix_spawnp : ::posix_spawn)(&pid, argv[0].c_str(), &setup.actions, &setup.attr,
                                                               args.data(), options.env ? envp.data() : environ);
  if (rc != 0) {
    if (!options.dir.empty() && ::access(options.dir.c_str(), X_OK) != 0) {
      return Error("chdir " + options.dir + ": " + errnoText(errno));
    }
    if (searchPath && (rc == ENOENT || rc == EACCES)) {
      return Error("exec: \"" + argv[0] + "\": executable file not found in $PATH");
    }
    return Error("fork/exec " + argv[0] + ": " + errnoText(rc));
  }
  outPipe->write.reset();
  errPipe->write.reset();

  std::optional<SigpipeBlock> sigpipe;
  Feed feed;
  bool feeding = false;
  if (inPipe) {
    inPipe->read.reset();
    sigpipe.emplace();
    feed = Feed{std::move(inPipe->write), *options.input};
    feeding = feed.writeSome();
  }

  Outcome outcome;
  std::array<Capture, 2> streams{
      Capture{std::move(outPipe->read), &outcome.out, &outcome.outTruncated, options.outLimit},
      Capture{std::move(errPipe->read), &outcome.err, &outcome.errTruncated, options.errLimit},
  };
  std::array<bool, 2> open{true, true};
  bool killed = false;
  while (open[0] || open[1] || feeding) {
    if (ctx.done()) {
      killForContext(ctx, pid, outcome);
      killed = true;
      break;
    }
    const auto left = duration_cast<milliseconds>(ctx.remaining()) + milliseconds{1};
    const int timeout = static_cast<int>(std::min(left, milliseconds{kCancelPoll}).count());
    // Slots 0 and 1 are the outputs, 2 the input.
    std::array<pollfd, 3> fds{};
    nfds_t n = 0;
    std::array<int, 3> which{};
    for (int i = 0; i < 2; ++i) {
      if (!open[i]) continue;
      fds[n] = pollfd{streams[i].fd.get(), POLLIN, 0};
      which[n++] = i;
    }
    if (feeding) {
      fds[n] = pollfd{feed.fd.get(), POLLOUT, 0};
      which[n++] = 2;
    }
    const int ready = ::poll(fds.data(), n, timeout);
    if (ready < 0 && errno != EINTR) {
      ::kill(-pid, SIGKILL);  // cannot watch the child any longer
      killed = true;
      break;
    }
    for (nfds_t k = 0; ready > 0 && k < n; ++k) {
      if (fds[k].revents == 0) continue;
      const int i = which[k];
      if (i == 2) {
        feeding = feed.writeSome();
      } else if (!streams[i].readSome()) {
        open[i] = false;
      }
    }
    if (options.killPastOutLimit && outcome.outTruncated) {
      ::kill(-pid, SIGKILL);
      killed = true;
      break;
    }
  }
  feed.fd.reset();
  if (sigpipe) sigpipe->raised = feed.brokenPipe;
  // Close our ends first: a killed group cannot be held up by a member that
  // escaped it and still writes.
  streams[0].fd.reset();
  streams[1].fd.reset();

  const int status = reap(ctx, pid, killed, outcome);
  if (WIFEXITED(status)) {
    outcome.exitCode = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    outcome.signal = WTERMSIG(status);
  }
  return outcome;
}

}  // namespace ostrel::platform::proc
