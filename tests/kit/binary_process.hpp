// Starts the built ostrel-api binary for end-to-end tests.
//
//   BinaryProcess p({.args = {"-addr", "127.0.0.1:" + std::to_string(port)},
//                    .env = {{"JORV_API_KEYS", "k1"}}});
//   ASSERT_FALSE(p.start());                 // Error: empty on success
//   ASSERT_FALSE(p.waitForPort(port));       // Error when the process exited first
//   ... fetch(...) ...
//   p.signal(SIGTERM);
//   EXPECT_EQ(p.waitExit(std::chrono::seconds(20)), 0);
//
// The child gets a clean environment: PATH (the test's own unless `env`
// gives one) plus `env`, and HOME, TMPDIR and its working directory set to a
// fresh temporary directory that is removed afterwards, which also holds the
// alert rules file (JORV_ALERTS_CONFIG) and the metrics store
// (JORV_METRICS_DB) unless `env` names others. Standard input is
// /dev/null unless `pipeStdin`; standard output and error go to files in that
// directory. The destructor kills the child's process group.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/errors/result.hpp"

namespace ostrel::tests::kit {

// A TCP port on 127.0.0.1 that was free a moment ago.
unsigned short freePort();

// $OSTREL_BINARY_DIR/cmd/ostrel-api/ostrel-api.
std::string builtBinaryPath();

struct ProcessOptions {
  std::vector<std::string> args{};                          // arguments after the program name
  std::vector<std::pair<std::string, std::string>> env{};   // added to (or replacing) PATH, HOME, TMPDIR
  std::string binary{};                                     // empty: builtBinaryPath()
  bool pipeStdin = false;                                   // feed standard input through writeStdin()
};

class BinaryProcess {
 public:
  explicit BinaryProcess(ProcessOptions options = {});
  ~BinaryProcess();
  BinaryProcess(const BinaryProcess&) = delete;
  BinaryProcess& operator=(const BinaryProcess&) = delete;

  // Starts the process in its own process group.
  platform::Error start();
  // Waits until 127.0.0.1:`port` accepts connections. Fails when the process
  // exits first or the time runs out.
  platform::Error waitForPort(unsigned short port, std::chrono::milliseconds timeout = std::chrono::milliseconds(15000));
  // Waits until standard output (or error) contains `text`; false on time-out.
  bool waitForStdout(std::string_view text, std::chrono::milliseconds timeout = std::chrono::milliseconds(10000));
  bool waitForStderr(std::string_view text, std::chrono::milliseconds timeout = std::chrono::milliseconds(10000));

  void signal(int sig);
  // Waits for the exit: the exit code, 128 + the signal number when killed by
  // a signal, or nullopt when still running after `timeout`.
  std::optional<int> waitExit(std::chrono::milliseconds timeout);
  bool running();

  // Standard input (with pipeStdin only).
  bool writeStdin(std::string_view bytes);
  void closeStdin();

  std::string stdoutText() const;
  std::string stderrText() const;
  // The temporary directory: working directory, HOME and TMPDIR of the child.
  const std::filesystem::path& dir() const { return dir_; }
  pid_t pid() const { return pid_; }

 private:
  ProcessOptions options_;
  std::filesystem::path root_;  // holds dir_ and the output files
  std::filesystem::path dir_;
  pid_t pid_ = -1;
  int stdinFd_ = -1;
  std::optional<int> exitStatus_;
};

// A server of the built binary listening on a free loopback port, with the
// script doubles of tests/doubles/bin ($OSTREL_SOURCE_DIR) first on PATH,
// the API key "k1" and the metrics store in its directory; `env` comes on
// top. Fails when it does not listen.
struct ServedBinary {
  unsigned short port = 0;
  std::unique_ptr<BinaryProcess> process;
  std::string url(std::string_view path = {}) const;
};
platform::Result<ServedBinary> serveBinary(std::vector<std::pair<std::string, std::string>> env);

}  // namespace ostrel::tests::kit
