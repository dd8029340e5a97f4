// ostrel-api: the API server. Builds the process-wide objects, reads the
// flags, then serves HTTP until SIGINT or SIGTERM and shuts down gracefully,
// or, with -mcp-stdio, serves MCP over standard input and output until the
// input ends.
#include <pthread.h>
#include <unistd.h>
#include <signal.h>
#include <sys/resource.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <thread>

#include "cmd/ostrel-api/app.hpp"
#include "cmd/ostrel-api/chain.hpp"
#include "cmd/ostrel-api/flags.hpp"
#include "cmd/ostrel-api/monitoring/feed.hpp"
#include "cmd/ostrel-api/monitoring/memory_saved.hpp"
#include "cmd/ostrel-api/monitoring/tsdb_source.hpp"
#include "internal/tsdb/poller.hpp"
#include "common/compliance/gate.hpp"
#include "platform/http/server.hpp"
#include "platform/log/log.hpp"

namespace {

using namespace ostrel;
using namespace std::chrono_literals;

constexpr auto kShutdownTimeout = 15s;
// How long the MCP audit records still queued at the end may take to send.
constexpr auto kAuditDrainTimeout = 10s;

// Each connection holds a descriptor: allow as many as the hard limit does.
void raiseOpenFileLimit() {
  rlimit lim{};
  if (getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur < lim.rlim_max) {
    lim.rlim_cur = lim.rlim_max;
    setrlimit(RLIMIT_NOFILE, &lim);
  }
}

[[noreturn]] void exitNow(int status) {
  platform::log::flush();
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(status);
}

// Blocks until SIGINT or SIGTERM arrives (they are blocked in every thread).
void waitForShutdownSignal() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  int sig = 0;
  sigwait(&signals, &sig);
}

// The standard-input road: MCP on standard input and output, logs on
// standard error, no HTTP server.
int serveStdio(app::App& a) {
  if (auto refusal = compliance::checkComplianceEnforce(a.gateSettings, false)) {
    std::cerr << compliance::refusalLine(*refusal) << std::flush;
    return 2;
  }
  if (auto err = app::buildMCPServer(a)) exitNow(1);  // the emitter logged why
  platform::log::printf("Starting Jorv Ostrel MCP server (stdio mode)");
  // SIGINT or SIGTERM ends the run like the end of input: the calls still
  // running are cancelled (their children killed), then the audit queue drains.
  const platform::Context serving = platform::Context::background().withCancel();
  std::thread([serving] {
    waitForShutdownSignal();
    serving.cancel();
  }).detach();
  platform::Error err = a.mcpServer->RunStdio(serving, STDIN_FILENO, STDOUT_FILENO);
  a.mcpServer->shutdown(kAuditDrainTimeout);
  if (err) {
    std::cerr << "MCP stdio server failed: " << err.message() << "\n";
    exitNow(1);
  }
  exitNow(0);
}

// "http://127.0.0.1:<port of addr>/mcp (StreamableHTTP)".
std::string mcpEndpointLine(const std::string& addr) {
  return "MCP endpoint: http://127.0.0.1:" + addr.substr(addr.rfind(':') + 1) + "/mcp (StreamableHTTP)";
}

int serveHTTP(app::App& a) {
  if (auto refusal = compliance::checkComplianceEnforce(a.gateSettings, true)) {
    std::cerr << compliance::refusalLine(*refusal) << std::flush;
    return 2;
  }
  app::chooseSecretProvider(a);
  if (auto err = app::buildMCPServer(a)) exitNow(1);  // the emitter logged why
  app::buildRouter(a);
  app::openMetricsStore(a);

  // Cancelled on SIGINT or SIGTERM: ends the background tasks and kills
  // their tools still running.
  const platform::Context background = platform::Context::background().withCancel();
  const app::workloads::CliRunner backgroundRunner(30s, background);
  std::unique_ptr<tsdb::Collector> poller;
  if (a.tsdbStore) {
    poller = std::make_unique<tsdb::Collector>(*a.tsdbStore, a.tsdbConfig,
                                               app::monitoring::jorvListFetch(backgroundRunner, *a.settings));
    poller->SetS2ZFn(app::monitoring::memorySavedFn(*a.s2zManager));
    poller->Start();
    platform::log::printf("Metrics collector: polling every {}s",
                          std::chrono::duration_cast<std::chrono::seconds>(poller->interval()).count());
  } else {
    platform::log::print("Metrics collector: disabled (TSDB unavailable, serving demo data)");
  }

  app::monitoring::MonitoringFeed feed({.controller = *a.controller,
                                        .registry = *a.workloadRegistry,
                                        .runner = backgroundRunner,
                                        .settings = a.settings,
                                        .hostRoot = a.hostRoot,
                                        .s2z = *a.s2zManager,
                                        .meter = *a.usageMeter,
                                        .compliance = *a.complianceSvc,
                                        .collector = *a.metricsCollector,
                                        .alerts = *a.alertEngine,
                                        .ctx = background});

  platform::log::printf("Jorv Ostrel API starting on {} (version {})", a.addr, a.version);
  platform::log::print(mcpEndpointLine(a.addr));
  platform::log::print(
      "Production monitoring: Prometheus /api/v1/metrics, TSDB /api/v1/metrics/history/*, Alerts /api/v1/alerts/*");
  if (a.verbose) platform::log::printf("Verbose logging enabled");

  platform::http::Server server({.addr = a.addr,
                                 .handler = a.router->handler(),
                                 .routes = a.router->lookup(),
                                 .admits = app::chainAdmission(a.chainSettings),
                                 .spooledBodyBudget = a.serverSettings.spooledBodyBudget});

  // SIGINT and SIGTERM are blocked in every thread (see main); the watcher
  // takes the first one and shuts the server down. Later signals stay pending
  // and are absorbed.
  std::thread watcher([&server, &background] {
    waitForShutdownSignal();
    platform::log::printf("[server] Shutting down gracefully...");
    background.cancel();
    if (auto err = server.shutdown(kShutdownTimeout)) {
      platform::log::printf("[server] Shutdown error: {}", err.message());
    }
  });

  platform::log::printf("[server] Listening on {}", a.addr);
  platform::Error err = server.listenAndServe();
  if (err && !err.is(platform::http::Server::errClosed())) {
    platform::log::printf("[server] Fatal: {}", err.message());
    exitNow(1);
  }
  watcher.join();
  a.mcpServer->shutdown(kAuditDrainTimeout);
  platform::log::printf("[server] Stopped");
  background.cancel();
  feed.stop();
  // The poller writes to the store: stop it before closing the store.
  if (poller) poller->Stop();
  if (a.tsdbStore) {
    if (auto e = a.tsdbStore->Close()) platform::log::printf("[tsdb] close: {}", e);
  }
  // Requests cut off by the shutdown deadline may still hold workers: end
  // without waiting for them.
  exitNow(0);
}

}  // namespace

int main(int argc, char** argv) {
  // Block the shutdown signals before any thread starts, so every thread
  // inherits the mask and only the watcher receives them.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  std::signal(SIGPIPE, SIG_IGN);
  raiseOpenFileLimit();

  auto built = app::buildApp(std::make_shared<platform::settings::Environment>());
  if (!built) exitNow(1);  // the component logged why
  auto& a = *built;

  const std::string program = argc > 0 ? argv[0] : "ostrel-api";
  app::Flags flags;
  auto parsed = app::parseFlags(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc), flags);
  switch (parsed.outcome) {
    case app::FlagOutcome::help:
      std::cerr << app::usage(program);
      return 0;
    case app::FlagOutcome::error:
      std::cerr << parsed.error << "\n" << app::usage(program);
      return 2;
    case app::FlagOutcome::run:
      break;
  }
  a->addr = flags.addr;
  a->verbose = flags.verbose;
  a->desktopHandler->SetAuditLogger(a->auditLogger);
  app::connectNodeAgent(*a);

  return flags.mcpStdio ? serveStdio(*a) : serveHTTP(*a);
}
