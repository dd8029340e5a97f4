// The metrics history queries over 30 days of 30-second samples for 50
// workloads plus the system table (4.3 million and 86,400 rows, seeded by a
// recursive CTE in the sqlite3 shell), for 1h, 24h, 7d and 30d: the store's
// QueryWorkloadHistory and QuerySystemHistory against the same SQL (kWorkloadHistorySQL,
// kSystemHistorySQL) run by the sqlite3 shell with `.timer on` on the same file, and the read latency while
// Cleanup holds the write lock. Prints the ratios.
//   tsdb_bench [rounds]
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "internal/tsdb/store.hpp"
#include "platform/proc/proc.hpp"
#include "tests/kit/temp_dir.hpp"

namespace {

using namespace std::chrono_literals;
using ostrel::tsdb::Store;
using Clock = std::chrono::steady_clock;

constexpr std::int64_t kEnd = 1'800'000'000;
constexpr std::int64_t kSpan = 30 * 86400;

std::string shell(const std::string& db, const std::string& sql, bool timer = false) {
  // The timer reports only for statements read from standard input.
  const std::string script = timer ? ".timer on\n" + sql : std::string();
  ostrel::platform::proc::Options options;
  std::vector<std::string> argv{"sqlite3", db};
  if (timer) {
    options.input = script;
  } else {
    argv.push_back(sql);
  }
  auto r = ostrel::platform::proc::run(ostrel::platform::Context::background().withTimeout(600s), argv, options);
  if (!r || r->exitCode != 0) {
    std::fprintf(stderr, "sqlite3 failed: %s\n", r ? r->err.c_str() : r.error().message().c_str());
    std::exit(1);
  }
  return r->out;
}

// The fastest "Run Time: real X" of the shell's output, in seconds.
double shellSeconds(const std::string& out) {
  double best = 1e9;
  for (std::size_t at = out.find("Run Time: real "); at != std::string::npos; at = out.find("Run Time: real ", at + 1)) {
    best = std::min(best, std::stod(out.substr(at + 15)));
  }
  return best;
}

template <class Fn>
double best(int rounds, Fn fn) {
  double best = 1e9;
  for (int i = 0; i < rounds; ++i) {
    const auto t = Clock::now();
    fn();
    best = std::min(best, std::chrono::duration<double>(Clock::now() - t).count());
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
  ostrel::tests::kit::TempDir dir("tsdb-bench");
  const std::string db = (dir / "metrics.db").string();
  {
    auto s = Store::New({.DBPath = db});  // the schema
    if (!s) return std::fprintf(stderr, "%s\n", s.error().message().c_str()), 1;
  }
  const std::string start = std::to_string(kEnd - kSpan), end = std::to_string(kEnd);
  shell(db, "WITH RECURSIVE t(ts) AS (SELECT " + start + " UNION ALL SELECT ts + 30 FROM t WHERE ts + 30 <= " + end +
                "), w(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM w WHERE n < 50) "
                "INSERT INTO workload_metrics (timestamp, workload_id, workload_name, status, mode, cpu_usage, "
                "memory_usage, memory_limit) SELECT ts, 'w' || n, 'app' || n, 'running', 'container', "
                "(ts % 97) / 10.0, 67108864 + ts % 1000, 268435456 FROM t, w;"
                "WITH RECURSIVE t(ts) AS (SELECT " + start + " UNION ALL SELECT ts + 30 FROM t WHERE ts + 30 <= " + end +
                ") INSERT INTO system_metrics (timestamp, total_workloads, running_workloads, stopped_workloads, "
                "frozen_workloads, total_cpu_usage, total_memory_usage, total_memory_limit, memory_saved_bytes) "
                "SELECT ts, 50, 48, 1, 1, 200.5, 3355443200, 13421772800, 67108864 FROM t;");
  auto opened = Store::New({.DBPath = db}, [] { return ostrel::tsdb::TimePoint(std::chrono::seconds(kEnd)); });
  if (!opened) return 1;
  Store& store = **opened;
  const ostrel::tsdb::TimePoint to{std::chrono::seconds(kEnd)};
  std::printf("%-8s %-9s %12s %12s %8s\n", "range", "query", "store ms", "sqlite3 ms", "ratio");
  for (auto [label, span] : {std::pair{"1h", 3600}, {"24h", 86400}, {"7d", 7 * 86400}, {"30d", 30 * 86400}}) {
    const ostrel::tsdb::TimePoint from = to - std::chrono::seconds(span);
    const std::int64_t bucket = span / 100;
    const std::string lo = std::to_string(kEnd - span), b = std::to_string(bucket);
    const double wl = best(rounds, [&] { (void)store.QueryWorkloadHistory("w7", from, to, 100); });
    const double sys = best(rounds, [&] { (void)store.QuerySystemHistory(from, to, 100); });
    std::string wlSQL = ".parameter set ?1 " + b + "\n.parameter set ?2 'w7'\n.parameter set ?3 " + lo +
                        "\n.parameter set ?4 " + end + "\n";
    std::string sysSQL = ".parameter set ?1 " + b + "\n.parameter set ?2 " + lo + "\n.parameter set ?3 " + end + "\n";
    for (int i = 0; i < rounds; ++i) {
      wlSQL += std::string(ostrel::tsdb::kWorkloadHistorySQL) + ";\n";
      sysSQL += std::string(ostrel::tsdb::kSystemHistorySQL) + ";\n";
    }
    const double wlShell = shellSeconds(shell(db, wlSQL, true));
    const double sysShell = shellSeconds(shell(db, sysSQL, true));
    std::printf("%-8s %-9s %12.3f %12.3f %8.2f\n", label, "workload", wl * 1e3, wlShell * 1e3, wlShell / wl);
    std::printf("%-8s %-9s %12.3f %12.3f %8.2f\n", label, "system", sys * 1e3, sysShell * 1e3, sysShell / sys);
  }
  // A 24h system read while Cleanup deletes the first day under the write lock.
  const double alone = best(rounds, [&] { (void)store.QuerySystemHistory(to - 24h, to, 100); });
  double during = 0;
  {
    std::thread cleaner([&] {
      auto s = Store::New({.DBPath = db, .RetentionDays = 29},
                          [] { return ostrel::tsdb::TimePoint(std::chrono::seconds(kEnd)); });
    });
    std::this_thread::sleep_for(5ms);
    const auto t = Clock::now();
    (void)store.QuerySystemHistory(to - 24h, to, 100);
    during = std::chrono::duration<double>(Clock::now() - t).count();
    cleaner.join();
  }
  std::printf("24h system read: %.3f ms alone, %.3f ms beside a cleanup of one day (another connection)\n",
              alone * 1e3, during * 1e3);
  return 0;
}
