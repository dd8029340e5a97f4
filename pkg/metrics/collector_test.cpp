/*
 * Tests the request metrics stage end to end through rendered exposition text, and tests
 * RequestMetrics directly through registry collections. The cases cover grouping by method, route
 * and status, no counting when a handler throws, exact totals under concurrent observation, and
 * the bounds that stop series count and label bytes from growing with client-chosen methods and
 * paths.
 */
#include "pkg/metrics/collector.hpp"

#include <algorithm>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/http/recorder.hpp"

namespace ostrel::metrics {
namespace {

using platform::http::Request;
using platform::http::ResponseRecorder;
using platform::http::ResponseWriter;

// Serves one request through the metrics stage; `route` plays the router.
void serve(Collector& c, const std::string& method, const std::string& path, const std::string& route, int status) {
  // The inner handler sets routePattern itself, as a router would while matching, and leaves the
  // header unwritten when status is 0.
  auto handler = Middleware(c)([route, status](ResponseWriter& w, Request& r) {
    r.routePattern = route;
    if (status != 0) w.writeHeader(status);
  });
  ResponseRecorder w;
  Request r = platform::http::newRequest(method, path);
  handler(w, r);
}

// Appending a newline makes the match cover a whole sample line, so an expected value of 2 does
// not also match 20.
bool contains(const std::string& page, const std::string& line) { return page.find(line + "\n") != std::string::npos; }

TEST(InstrumentHandler, CountsByMethodRouteAndStatus) {
  auto c = NewCollector();
  // Two 201s on one route with different ids share a series, because the pattern, not the path, is
  // the label.
  serve(*c, "GET", "/api/v1/workload/a1", "/api/v1/workload/{id}", 201);
  serve(*c, "GET", "/api/v1/workload/b2", "/api/v1/workload/{id}", 201);
  serve(*c, "GET", "/api/v1/workload/b2", "/api/v1/workload/{id}", 404);
  serve(*c, "POST", "/health", "/health", 0);  // no status set: 200
  // An empty route means no match, so the raw path becomes the label.
  serve(*c, "GET", "/no/such/route", "", 404);   // unmatched: the request path

  const std::string page = c->render();
  // The duration histogram is labelled only by method and path, so the three GETs on one route add
  // up to a count of 3 whatever their status.
  const char* lines[] = {
      "# HELP jorv_http_requests_total Total HTTP requests by method, path, and status code.",
      "# TYPE jorv_http_requests_total counter",
      R"(jorv_http_requests_total{method="GET",path="/api/v1/workload/{id}",status_code="201"} 2)",
      R"(jorv_http_requests_total{method="GET",path="/api/v1/workload/{id}",status_code="404"} 1)",
      R"(jorv_http_requests_total{method="POST",path="/health",status_code="200"} 1)",
      R"(jorv_http_requests_total{method="GET",path="/no/such/route",status_code="404"} 1)",
      "# TYPE jorv_http_request_duration_seconds histogram",
      R"(jorv_http_request_duration_seconds_count{method="GET",path="/api/v1/workload/{id}"} 3)",
      R"(jorv_http_request_duration_seconds_count{method="POST",path="/health"} 1)",
      R"(jorv_http_request_duration_seconds_bucket{method="POST",path="/health",le="+Inf"} 1)",
  };
  for (const char* line : lines) EXPECT_TRUE(contains(page, line)) << line << "\n---\n" << page;

  // The default buckets, in order.
  std::string bounds;
  const std::string prefix = R"(jorv_http_request_duration_seconds_bucket{method="POST",path="/health",le=")";
  // Walks every bucket line of the POST /health series and collects its le values in page order.
  for (std::size_t at = page.find(prefix); at != std::string::npos; at = page.find(prefix, at + 1)) {
    const std::size_t start = at + prefix.size();
    bounds += page.substr(start, page.find('"', start) - start) + " ";
  }
  EXPECT_EQ(bounds, "0.005 0.01 0.025 0.05 0.1 0.25 0.5 1 2.5 5 10 +Inf ");
}

TEST(InstrumentHandler, NotCountedWhenTheHandlerThrows) {
  auto c = NewCollector();
  auto handler = c->InstrumentHandler([](ResponseWriter&, Request&) { throw std::runtime_error("boom"); });
  ResponseRecorder w;
  Request r = platform::http::newRequest("GET", "/x");
  EXPECT_THROW(handler(w, r), std::runtime_error);
  // The HELP and TYPE lines still appear, so the check looks for a sample line with labels.
  EXPECT_EQ(c->render().find("jorv_http_requests_total{"), std::string::npos);
}

TEST(RequestMetrics, ConcurrentObservations) {
  prometheus::Registry registry;
  RequestMetrics m(registry);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // Odd i gives GET and even i gives POST, and thread parity picks /p0 or /p1, so exactly four
    // series receive the 8000 increments.
    threads.emplace_back([&m, t] {
      for (int i = 0; i < 1000; ++i) m.observe(i % 2 ? "GET" : "POST", "/p" + std::to_string(t % 2), 200, 0.001);
    });
  }
  for (auto& th : threads) th.join();
  double total = 0;
  for (const auto& family : registry.Collect()) {
    if (family.name != "jorv_http_requests_total") continue;
    EXPECT_EQ(family.metric.size(), 4u);
    for (const auto& metric : family.metric) total += metric.counter.value;
  }
  EXPECT_EQ(total, 8000);
}

}  // namespace
}  // namespace ostrel::metrics

namespace ostrel::metrics {
namespace {

TEST(RequestMetrics, UnroutedPathsStopAddingSeriesAtTheLimit) {
  prometheus::Registry registry;
  RequestMetrics m(registry);
  const std::size_t extra = 50;
  // The first kCachedSeries distinct raw paths each get a series. The remaining 50 fold into the
  // overflow path, whose single 404 series ends with a count of 50.
  for (std::size_t i = 0; i < RequestMetrics::kCachedSeries + extra; ++i) {
    m.observe("GET", "/probe/" + std::to_string(i), 404, 0.001, false);
  }
  // Routed patterns are not limited, so this one still gets its own series past the limit.
  m.observe("GET", "/api/v1/workload/{id}", 200, 0.001, true);
  std::size_t series = 0, overflow = 0;
  for (const auto& family : registry.Collect()) {
    if (family.name != "jorv_http_requests_total") continue;
    series = family.metric.size();
    for (const auto& metric : family.metric) {
      for (const auto& label : metric.label) {
        if (label.name == "path" && label.value == RequestMetrics::kOverflowPath) overflow = metric.counter.value;
      }
    }
  }
  EXPECT_EQ(series, RequestMetrics::kCachedSeries + 2);  // the unmatched label and the routed pattern
  EXPECT_EQ(overflow, extra);
}


// Label bytes and series of both request families.
struct LabelUse {
  std::size_t series = 0, longestValue = 0, valueBytes = 0;
};

// Sums over every family in the registry, so both request families count toward series and label
// bytes.
LabelUse labelUse(prometheus::Registry& registry) {
  LabelUse use;
  for (const auto& family : registry.Collect()) {
    for (const auto& metric : family.metric) {
      ++use.series;
      for (const auto& label : metric.label) {
        use.longestValue = std::max(use.longestValue, label.value.size());
        use.valueBytes += label.value.size();
      }
    }
  }
  return use;
}

TEST(RequestMetrics, LabelMemoryStaysBoundedWhateverClientsSend) {
  // Each value is distinct and over 4096 bytes long, so without limits every call would add a long
  // new label.
  const std::string longText(4096, 'a');
  const auto unique = [&](std::size_t i) { return "/" + std::to_string(i) + longText; };
  // In each case every hostile call maps to a single key. An overlong raw path becomes the
  // overflow path, an unknown method becomes the overflow method label, and past the raw-series
  // limit a new short path folds into the overflow path as well.
  struct Case {
    const char* name;
    std::size_t fill;  // short raw paths observed first, up to the series limit
    std::function<void(RequestMetrics&, std::size_t)> observe;
  } cases[] = {
      {"long raw paths", 0, [&](RequestMetrics& m, std::size_t i) { m.observe("GET", unique(i), 404, 0, false); }},
      {"long methods on a route", 0,
       [&](RequestMetrics& m, std::size_t i) { m.observe(unique(i), "/api/v1/workload/{id}", 405, 0, true); }},
      {"long methods past the limit", RequestMetrics::kCachedSeries,
       [&](RequestMetrics& m, std::size_t i) { m.observe(unique(i), "/p" + std::to_string(i), 404, 0, false); }},
      {"unknown short methods", 0,
       [&](RequestMetrics& m, std::size_t i) { m.observe("M" + std::to_string(i), "/x", 404, 0, false); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    prometheus::Registry registry;
    RequestMetrics m(registry);
    // The fill reaches the raw-series limit before the baseline is taken, so the third case
    // exercises the folding past it.
    for (std::size_t i = 0; i < c.fill; ++i) m.observe("GET", "/f" + std::to_string(i), 404, 0, false);
    const LabelUse before = labelUse(registry);
    for (std::size_t i = 0; i < 3000; ++i) c.observe(m, i);
    const LabelUse after = labelUse(registry);
    EXPECT_LE(after.longestValue, RequestMetrics::kMaxRawPath);
    // Allows at most one new series per request family, and no more than 64 bytes of new label
    // text, across 3000 calls.
    EXPECT_LE(after.series - before.series, 2u) << "hostile requests added series";
    EXPECT_LE(after.valueBytes - before.valueBytes, 64u);
  }
}

TEST(RequestMetrics, StandardMethodsAndShortPathsKeepTheirLabels) {
  prometheus::Registry registry;
  RequestMetrics m(registry);
  // A path exactly kMaxRawPath long is kept, because only longer raw paths are replaced.
  const std::string longest(RequestMetrics::kMaxRawPath, 'p');
  for (const char* method : {"GET", "HEAD", "POST", "PUT", "PATCH", "DELETE", "CONNECT", "OPTIONS", "TRACE"}) {
    m.observe(method, longest, 404, 0, false);
  }
  // Lowercase get is not a standard method and the path is one byte over the limit, so both labels
  // become the overflow value, which the test expects to read unmatched.
  m.observe("get", longest + "p", 404, 0, false);
  std::vector<std::string> seen;
  for (const auto& family : registry.Collect()) {
    if (family.name != "jorv_http_requests_total") continue;
    // prometheus::Labels is an ordered map, so label 0 is method and label 1 is path.
    for (const auto& metric : family.metric) seen.push_back(metric.label[0].value + " " + metric.label[1].value);
  }
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<std::string>{"CONNECT " + longest, "DELETE " + longest, "GET " + longest,
                                            "HEAD " + longest, "OPTIONS " + longest, "PATCH " + longest,
                                            "POST " + longest, "PUT " + longest, "TRACE " + longest,
                                            "unmatched unmatched"}));
}

}  // namespace
}  // namespace ostrel::metrics
