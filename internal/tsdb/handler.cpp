/*
 * Serves the metrics history routes by turning the `range` parameter into a window, asking the
 * store for at most kMaxPoints bucketed points, and swapping in a generated series when there is
 * no store or the query returns no rows. The generators seed their random draws from the window
 * start, so a given window always produces the same series. Points are converted to JSON objects
 * in field order and wrapped by writeResult. A store error ends the history handlers with a 500
 * before any fallback, while the summary handler logs its error and answers the fixed figures.
 */
#include "internal/tsdb/handler.hpp"

#include <cmath>
#include <random>

#include "platform/http/reply.hpp"
#include "platform/log/log.hpp"

namespace ostrel::tsdb {

namespace http = platform::http;
using platform::json::Value;
using namespace std::chrono_literals;

namespace {

// One cap shared by the store queries and the demonstration generators, so both kinds of series
// have at most 100 points.
constexpr int kMaxPoints = 100;
constexpr std::int64_t kMiB = 1024 * 1024;

std::int64_t unixSeconds(TimePoint t) {
  return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}
std::int64_t unixNanos(TimePoint t) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

// Rounds to two decimals, e.g. 3.14159 becomes 314.159, rounds to 314 and gives 3.14.
double round2(double v) { return std::round(v * 100) / 100; }

// Uniform draws in [0, 1) from a generator seeded with `seed`.
class Draws {
 public:
  explicit Draws(std::int64_t seed) : gen_(static_cast<std::uint64_t>(seed)) {}
  // Keeps the top 53 bits of the 64-bit draw and scales them by 2^-53, so every result is below 1
  // and evenly spaced.
  double next() { return static_cast<double>(gen_() >> 11) * 0x1.0p-53; }

 private:
  std::mt19937_64 gen_;
};

// Calls fn(i, t) for the points of a demonstration series.
template <class Fn>
void demoFrame(TimePoint start, TimePoint end, Fn fn) {
  // A hundredth of the window, but never under one second: a 1h window steps 36 s, while a 50 s
  // window would step 0.5 s and is raised to 1 s, giving 50 points. Timestamps are truncated to
  // whole seconds, and an empty window yields no points.
  const auto step = std::max<std::chrono::system_clock::duration>((end - start) / kMaxPoints, 1s);
  TimePoint t = start;
  for (int i = 0; i < kMaxPoints && t < end; ++i, t += step) fn(i, unixSeconds(t));
}

Value toJson(const WorkloadDataPoint& p) {
  Value v = Value::object();
  v["timestamp"] = p.Timestamp;
  v["cpu_usage"] = p.CPUUsage;
  v["memory_usage"] = p.MemoryUsage;
  v["memory_limit"] = p.MemoryLimit;
  v["status"] = p.Status;
  return v;
}

Value toJson(const SystemDataPoint& p) {
  Value v = Value::object();
  v["timestamp"] = p.Timestamp;
  v["total_workloads"] = p.TotalWorkloads;
  v["running_workloads"] = p.RunningWorkloads;
  v["stopped_workloads"] = p.StoppedWorkloads;
  v["frozen_workloads"] = p.FrozenWorkloads;
  v["total_cpu"] = p.TotalCPU;
  v["total_memory_usage"] = p.TotalMemoryUsage;
  v["total_memory_limit"] = p.TotalMemoryLimit;
  v["memory_saved_bytes"] = p.MemorySavedBytes;
  return v;
}

template <class Point>
Value pointList(const std::vector<Point>& points) {
  Value list = Value::array();
  for (const Point& p : points) list.push_back(toJson(p));
  return list;
}

// {"result":<result>,"success":true}
void writeResult(http::ResponseWriter& w, Value result) {
  Value body = Value::object();
  body["result"] = std::move(result);
  body["success"] = true;
  http::writeJSON(w, 200, body);
}

// Every store error becomes a 500, with the store's own message after "query failed: ".
void writeError(http::ResponseWriter& w, const Error& e) {
  http::writeSortedFailure(w, 500, "Internal Server Error", "query failed: " + e.message());
}

// The eight figures of a point without its timestamp, keys in ascending order.
Value summary(const SystemDataPoint& p) {
  // toJson writes keys in field order, so the timestamp is dropped and the remaining keys are
  // sorted to give the ascending order the summary body uses.
  Value v = toJson(p);
  v.erase("timestamp");
  platform::json::sortKeys(v);
  return v;
}

// The timestamp stays zero because summary() erases it. 226 MiB and 1342 MiB come out as 236978176
// and 1407188992 bytes.
const SystemDataPoint kDemoSummary{.TotalWorkloads = 4, .RunningWorkloads = 3, .StoppedWorkloads = 1,
                                   .FrozenWorkloads = 0, .TotalCPU = 5.0, .TotalMemoryUsage = 226 * kMiB,
                                   .TotalMemoryLimit = 1342 * kMiB, .MemorySavedBytes = 0};

}  // namespace

// Matches exactly and is case-sensitive, so "", "2h" and "1H" all fall through to 24h. The labels
// are string literals, so the returned string_view stays valid.
Range parseRange(std::string_view raw, TimePoint now) {
  if (raw == "1h") return {now - 1h, "1h"};
  if (raw == "6h") return {now - 6h, "6h"};
  if (raw == "7d") return {now - 7 * 24h, "7d"};
  if (raw == "30d") return {now - 30 * 24h, "30d"};
  return {now - 24h, "24h"};
}

std::vector<WorkloadDataPoint> generateDemoWorkloadPoints(TimePoint start, TimePoint end) {
  // Seeding from the start's nanosecond count makes equal windows give equal series, while a start
  // just 1 ns later gives another series.
  Draws u(unixNanos(start));
  const double base = 1 + 3 * u.next();
  std::vector<WorkloadDataPoint> points;
  demoFrame(start, end, [&](int i, std::int64_t ts) {
    // Draws are consumed in a fixed order: one for base, then two per point (CPU, then memory).
    // Adding or reordering a draw changes every later value. With base near 1 the sine can push
    // CPU to about -0.5, which the next line clamps to 0.1.
    double c = base + 1.5 * std::sin(i / 10.0) + 0.5 * u.next();
    if (c < 0) c = 0.1;
    const double m = 64.0 * kMiB;
    std::int64_t mem = 64 * kMiB + static_cast<std::int64_t>(std::sin(i / 15.0) * m * 0.3) +
                       static_cast<std::int64_t>(u.next() * m * 0.1);
    if (mem < 0) mem = 32 * kMiB;
    points.push_back({ts, round2(c), mem, 256 * kMiB, "running"});
  });
  return points;
}

std::vector<SystemDataPoint> generateDemoSystemPoints(TimePoint start, TimePoint end) {
  // A different seed from the workload series for the same start.
  Draws u(unixNanos(start) + 42);
  std::vector<SystemDataPoint> points;
  demoFrame(start, end, [&](int i, std::int64_t ts) {
    const double cpu = round2(4 + 2 * std::sin(i / 8.0) + 0.8 * u.next());
    // The last four points of every twenty (i % 20 is 16 to 19) show one frozen workload taken out
    // of the running count, with 64 MiB saved.
    const bool frozen = i % 20 >= 16;
    points.push_back({.Timestamp = ts,
                      .TotalWorkloads = 4,
                      .RunningWorkloads = frozen ? 2 : 3,
                      .StoppedWorkloads = 1,
                      .FrozenWorkloads = frozen ? 1 : 0,
                      .TotalCPU = cpu,
                      .TotalMemoryUsage = 200 * kMiB + static_cast<std::int64_t>(std::sin(i / 12.0) * 50 * kMiB),
                      .TotalMemoryLimit = 1342 * kMiB,
                      .MemorySavedBytes = frozen ? 64 * kMiB : 0});
  });
  return points;
}

void Handler::RegisterRoutes(http::Router& api) const {
  // Each lambda captures this, so the Handler must outlive the router.
  api.get("/metrics/history/workload/{id}",
          [this](http::ResponseWriter& w, http::Request& r) { handleWorkloadHistory(w, r); }, http::blockingRoute(0));
  api.get("/metrics/history/system", [this](http::ResponseWriter& w, http::Request& r) { handleSystemHistory(w, r); },
          http::blockingRoute(0));
  api.get("/metrics/summary", [this](http::ResponseWriter& w, http::Request& r) { handleSummary(w, r); },
          http::blockingRoute(0));
}

void Handler::handleWorkloadHistory(http::ResponseWriter& w, http::Request& r) const {
  const std::string id(r.pathValue("id"));
  // The clock is read twice: the window start comes from the first reading and the end from the
  // second, so the end can be slightly later than the "now" the start was computed from.
  const Range range = parseRange(r.queryValue("range"), clock_());
  const TimePoint end = clock_();
  std::vector<WorkloadDataPoint> points;
  // A null store means demonstration mode and skips straight to the generated series.
  if (store_ != nullptr) {
    auto got = store_->QueryWorkloadHistory(id, range.start, end, kMaxPoints);
    // Returning here keeps a failing query from being hidden behind demonstration data.
    if (!got) return writeError(w, got.error());
    points = std::move(*got);
  }
  // Applies both without a store and when the window holds no rows for this id.
  if (points.empty()) points = generateDemoWorkloadPoints(range.start, end);
  Value result = Value::object();
  result["points"] = pointList(points);
  result["range"] = range.label;
  result["workload_id"] = id;
  writeResult(w, std::move(result));
}

void Handler::handleSystemHistory(http::ResponseWriter& w, http::Request& r) const {
  // Same flow as the workload history, without an id filter.
  const Range range = parseRange(r.queryValue("range"), clock_());
  const TimePoint end = clock_();
  std::vector<SystemDataPoint> points;
  if (store_ != nullptr) {
    auto got = store_->QuerySystemHistory(range.start, end, kMaxPoints);
    if (!got) return writeError(w, got.error());
    points = std::move(*got);
  }
  if (points.empty()) points = generateDemoSystemPoints(range.start, end);
  Value result = Value::object();
  result["points"] = pointList(points);
  result["range"] = range.label;
  writeResult(w, std::move(result));
}

void Handler::handleSummary(http::ResponseWriter& w, http::Request&) const {
  if (store_ != nullptr) {
    const TimePoint now = clock_();
    // With maxPoints 1 the bucket equals the 120-second span. Buckets are aligned to multiples of
    // 120, so the window can touch two of them, and back() takes the newest.
    auto got = store_->QuerySystemHistory(now - 120s, now, 1);
    // A failure is only logged; `got` then fails the next test, and control falls through to the
    // fixed figures.
    if (!got) platform::log::printf("[tsdb] summary query failed: {}", got.error());
    if (got && !got->empty()) return writeResult(w, summary(got->back()));
  }
  writeResult(w, summary(kDemoSummary));
}

}  // namespace ostrel::tsdb
