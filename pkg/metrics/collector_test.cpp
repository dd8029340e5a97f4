#include "pkg/metrics/collector.hpp"

#include <functional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/http/recorder.hpp"

namespace ostrel::metrics {
namespace {

using platform::http::Request;
using platform::http::ResponseRecorder;
using platform::http::ResponseWriter;

// Serves one request through the instrumented handler; `route` plays the router.
void serve(Collector& c, const std::string& method, const std::string& path, const std::string& route, int status) {
  auto handler = std::bind_front(&Collector::InstrumentHandler, &c)([route, status](ResponseWriter& w, Request& r) {
    r.routePattern = route;
    if (status != 0) w.writeHeader(status);
  });
  ResponseRecorder w;
  Request r = platform::http::newRequest(method, path);
  handler(w, r);
}

bool contains(const std::string& page, const std::string& line) { return page.find(line + "\n") != std::string::npos; }

TEST(InstrumentHandler, CountsByMethodRouteAndStatus) {
  auto c = NewCollector();
  serve(*c, "GET", "/api/v1/workload/a1", "/api/v1/workload/{id}", 201);
  serve(*c, "GET", "/api/v1/workload/b2", "/api/v1/workload/{id}", 201);
  serve(*c, "GET", "/api/v1/workload/b2", "/api/v1/workload/{id}", 404);
  serve(*c, "POST", "/health", "/health", 0);  // no status set: 200
  serve(*c, "GET", "/no/such/route", "", 404);   // unmatched: the request path

  const std::string page = c->render();
  const char* lines[] = {
      "# HELP jorv_http_requests_total Total number of HTTP requests",
      "# TYPE jorv_http_requests_total counter",
      R"(jorv_http_requests_total{method="GET",path="/api/v1/workload/{id}",status="201"} 2)",
      R"(jorv_http_requests_total{method="GET",path="/api/v1/workload/{id}",status="404"} 1)",
      R"(jorv_http_requests_total{method="POST",path="/health",status="200"} 1)",
      R"(jorv_http_requests_total{method="GET",path="/no/such/route",status="404"} 1)",
      "# TYPE jorv_http_request_duration_seconds histogram",
      R"(jorv_http_request_duration_seconds_count{method="GET",path="/api/v1/workload/{id}"} 3)",
      R"(jorv_http_request_duration_seconds_count{method="POST",path="/health"} 1)",
      R"(jorv_http_request_duration_seconds_bucket{method="POST",path="/health",le="+Inf"} 1)",
  };
  for (const char* line : lines) EXPECT_TRUE(contains(page, line)) << line << "\n---\n" << page;

  // The default buckets, in order.
  std::string bounds;
  const std::string prefix = R"(jorv_http_request_duration_seconds_bucket{method="POST",path="/health",le=")";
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
  EXPECT_EQ(c->render().find("jorv_http_requests_total{"), std::string::npos);
}

TEST(RequestMetrics, ConcurrentObservations) {
  prometheus::Registry registry;
  RequestMetrics m(registry);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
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
  for (std::size_t i = 0; i < RequestMetrics::kCachedSeries + extra; ++i) {
    m.observe("GET", "/probe/" + std::to_string(i), 404, 0.001, false);
  }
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

}  // namespace
}  // namespace ostrel::metrics
