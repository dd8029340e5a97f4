/*
 * Runs a built server binary as a child process for end-to-end tests and watches it from outside.
 * start() makes a temporary root that holds the child's home directory and its stdout/stderr log
 * files, then forks and execs with a composed environment. The wait helpers poll those log files
 * or a loopback port. running() reaps the child with a non-blocking waitpid and caches its exit
 * status, which signal(), waitExit() and the destructor then consult. serveBinary strings these
 * together on a free port.
 */
#include "tests/kit/binary_process.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

namespace ostrel::tests::kit {

namespace fs = std::filesystem;
using platform::Error;

namespace {

// Port 0 asks bind to choose a port.
sockaddr_in loopback(unsigned short port) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return sa;
}

// Each probe opens a real connection and drops it at once, so the server sees one accepted and
// closed connection per poll.
bool accepts(unsigned short port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in sa = loopback(port);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
  ::close(fd);
  return ok;
}

// A missing file reads as an empty string, because the stream yields no characters.
std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The file is reread whole every 20 ms. It is read at least once, even with a zero timeout,
// because the text check comes before the deadline check.
bool waitForText(const fs::path& file, std::string_view text, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (readFile(file).find(text) != std::string::npos) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace

// Lets the kernel choose the port, reads it back, then closes the socket. The port is known free
// only at that moment. Returns 0 if the socket, bind or getsockname fails.
unsigned short freePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  sockaddr_in sa = loopback(0);
  socklen_t len = sizeof sa;
  unsigned short port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) == 0) {
    port = ntohs(sa.sin_port);
  }
  ::close(fd);
  return port;
}

std::string builtBinaryPath() {
  const char* dir = std::getenv("OSTREL_BINARY_DIR");
  return std::string(dir ? dir : ".") + "/cmd/ostrel-api/ostrel-api";
}

BinaryProcess::BinaryProcess(ProcessOptions options) : options_(std::move(options)) {
  // An empty binary option means the default build output.
  if (options_.binary.empty()) options_.binary = builtBinaryPath();
}

BinaryProcess::~BinaryProcess() {
  // Closing the pipe first gives a child that is blocked reading its input an end of file.
  closeStdin();
  if (pid_ > 0) {
    ::kill(-pid_, SIGKILL);  // the whole group: helpers the binary started too
    // Waits only if running() has not already reaped the child, since a reaped pid cannot be
    // waited for again.
    if (!exitStatus_) {
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
  }
  std::error_code ec;
  // The error_code overload keeps a failed cleanup from throwing out of the destructor.
  if (!root_.empty()) fs::remove_all(root_, ec);
}

Error BinaryProcess::start() {
  // Also rejects a second start after the child has exited, because pid_ stays set.
  if (pid_ > 0) return Error("already started");
  std::error_code ec;
  std::string pattern = (fs::temp_directory_path(ec) / "ostrel-e2e-XXXXXX").string();
  // mkdtemp rewrites the XXXXXX in place, so `pattern` becomes the path of the created directory.
  if (::mkdtemp(pattern.data()) == nullptr) return Error("mkdtemp: " + std::string(std::strerror(errno)));
  root_ = pattern;
  dir_ = root_ / "home";
  fs::create_directory(dir_, ec);
  if (ec) return Error("create home: " + ec.message());

  // Everything the child needs is built before fork: only async-signal-safe
  // calls happen between fork and exec.
  std::vector<std::pair<std::string, std::string>> env;
  const char* path = std::getenv("PATH");
  env.emplace_back("PATH", path ? path : "/usr/bin:/bin");
  env.emplace_back("HOME", dir_.string());
  env.emplace_back("TMPDIR", dir_.string());
  // Files the server would otherwise keep under /var/lib.
  env.emplace_back("JORV_ALERTS_CONFIG", (dir_ / "alert-rules.json").string());
  env.emplace_back("JORV_METRICS_DB", (dir_ / "metrics.db").string());
  for (const auto& setting : options_.env) {
    // An option replaces any earlier entry of the same name, including a later option with a name
    // already given. For example, a PATH in options_.env overrides the test's own PATH.
    std::erase_if(env, [&](const auto& e) { return e.first == setting.first; });
    env.push_back(setting);
  }
  std::vector<std::string> envText;
  for (const auto& [k, v] : env) envText.push_back(k + "=" + v);
  std::vector<char*> envp;
  // envp and argv point into envText and argText. The strings stay alive and unchanged through
  // fork and execve because all four vectors live in this frame.
  for (auto& e : envText) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> argText{options_.binary};
  argText.insert(argText.end(), options_.args.begin(), options_.args.end());
  std::vector<char*> argv;
  for (auto& a : argText) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::string outPath = (root_ / "stdout.log").string();
  std::string errPath = (root_ / "stderr.log").string();
  std::string home = dir_.string();

  int pipeFds[2] = {-1, -1};
  // Both ends are close-on-exec. The child still keeps its read end, because dup2 onto descriptor
  // 0 clears that flag on the copy.
  if (options_.pipeStdin && ::pipe2(pipeFds, O_CLOEXEC) != 0) return Error("pipe: " + std::string(std::strerror(errno)));

  pid_t pid = ::fork();
  if (pid < 0) return Error("fork: " + std::string(std::strerror(errno)));
  if (pid == 0) {
    ::setpgid(0, 0);
    int in = options_.pipeStdin ? pipeFds[0] : ::open("/dev/null", O_RDONLY);
    int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Exit code 126 marks a setup failure before exec and 127 a failed execve. running() reports
    // both like any other exit code.
    if (in < 0 || out < 0 || err < 0 || ::chdir(home.c_str()) != 0) ::_exit(126);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    ::close_range(3, ~0U, 0);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  ::setpgid(pid, pid);  // also from here, so signals to the group work at once
  pid_ = pid;
  if (options_.pipeStdin) {
    ::close(pipeFds[0]);
    stdinFd_ = pipeFds[1];
  }
  return {};
}

Error BinaryProcess::waitForPort(unsigned short port, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // Checking for exit first makes a crashed child fail at once, with its stderr, instead of
    // running out the timeout.
    if (!running()) {
      return Error("process exited (status " + std::to_string(exitStatus_.value_or(-1)) + ") before listening; stderr:\n" +
                   stderrText());
    }
    if (accepts(port)) return {};
    if (std::chrono::steady_clock::now() >= deadline) {
      return Error("port " + std::to_string(port) + " not accepting after " + std::to_string(timeout.count()) + "ms");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
}

bool BinaryProcess::waitForStdout(std::string_view text, std::chrono::milliseconds timeout) {
  return waitForText(root_ / "stdout.log", text, timeout);
}

bool BinaryProcess::waitForStderr(std::string_view text, std::chrono::milliseconds timeout) {
  return waitForText(root_ / "stderr.log", text, timeout);
}

void BinaryProcess::signal(int sig) {
  // Sends the signal to the child's pid only, not its group. Once the exit is recorded it sends
  // nothing, since the pid may already be reused.
  if (pid_ > 0 && !exitStatus_) ::kill(pid_, sig);
}

// The exit code is cached: the status for a normal exit, or 128 plus the signal number, so SIGKILL
// (9) gives 137. A waitpid error records -1. After that, running() never polls again.
bool BinaryProcess::running() {
  if (pid_ <= 0 || exitStatus_) return false;
  int status = 0;
  pid_t r = ::waitpid(pid_, &status, WNOHANG);
  if (r == 0) return true;
  if (r == pid_) {
    exitStatus_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  } else {
    exitStatus_ = -1;
  }
  return false;
}

std::optional<int> BinaryProcess::waitExit(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (running()) {
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return exitStatus_;
}

bool BinaryProcess::writeStdin(std::string_view bytes) {
  ::signal(SIGPIPE, SIG_IGN);  // a child that stopped reading must not end the test
  while (stdinFd_ >= 0 && !bytes.empty()) {
    ssize_t n = ::write(stdinFd_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // After a short write, the loop continues with the bytes that are left.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  // Returns false when there is no pipe, either because pipeStdin was not set or closeStdin() was
  // called.
  return stdinFd_ >= 0;
}

void BinaryProcess::closeStdin() {
  if (stdinFd_ >= 0) ::close(stdinFd_);
  stdinFd_ = -1;
}

std::string BinaryProcess::stdoutText() const { return readFile(root_ / "stdout.log"); }
std::string BinaryProcess::stderrText() const { return readFile(root_ / "stderr.log"); }

std::string ServedBinary::url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(port) + std::string(path);
}

platform::Result<ServedBinary> serveBinary(std::vector<std::pair<std::string, std::string>> env) {
  const char* source = std::getenv("OSTREL_SOURCE_DIR");
  const char* path = std::getenv("PATH");
  std::vector<std::pair<std::string, std::string>> all = {
      {"PATH", std::string(source ? source : ".") + "/tests/doubles/bin:" + (path ? path : "/usr/bin:/bin")},
      {"JORV_API_KEYS", "k1"},
      {"JORV_METRICS_DB", "metrics.db"}};
  // Caller entries come after the defaults. Because start() lets later entries replace earlier
  // ones, `env` can override PATH, the key or the metrics store. The relative metrics.db path
  // resolves in the child's working directory, its home.
  all.insert(all.end(), std::make_move_iterator(env.begin()), std::make_move_iterator(env.end()));
  env = std::move(all);
  ServedBinary served;
  served.port = freePort();
  served.process = std::make_unique<BinaryProcess>(
      ProcessOptions{.args = {"-addr", "127.0.0.1:" + std::to_string(served.port)}, .env = std::move(env)});
  if (Error e = served.process->start()) return e;
  // Adds stderr to time-out failures too, since waitForPort includes it only when the process has
  // exited.
  if (Error e = served.process->waitForPort(served.port)) return Error(e.message() + "\n" + served.process->stderrText());
  return served;
}

}  // namespace ostrel::tests::kit

