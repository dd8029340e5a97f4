/*
 * Feeds method and path pairs built with http::newRequest through isPublicEndpoint. The cases pin
 * the edges: a trailing slash breaks an exact match, HEAD is not treated as GET, OPTIONS passes on
 * any path, and a workload suffix matches however deep the path. An unlisted suffix such as
 * /secrets, or an unlisted path such as /mcp, still needs a key.
 */
#include "cmd/ostrel-api/public_paths.hpp"

#include <gtest/gtest.h>

#include "platform/http/recorder.hpp"

namespace ostrel::app {
namespace {

namespace http = platform::http;

TEST(PublicPaths, PublicEndpoints) {
  struct Case {
    const char* method;
    const char* path;
    bool isPublic;
  } cases[] = {
      {"GET", "/", true},
      {"GET", "/health", true},
      {"GET", "/health/", false},
      {"HEAD", "/health", false},
      {"OPTIONS", "/api/v1/anything", true},
      {"GET", "/api/v1/workloads", true},
      {"POST", "/api/v1/workloads", false},
      {"GET", "/api/v1/metrics/history/workload/abc", true},
      {"GET", "/api/v1/workload/abc/inspect", true},
      {"GET", "/api/v1/workload/a/b/c/inspect", true},
      {"GET", "/api/v1/workload/abc/secrets", false},
      {"GET", "/api/v1/attestations/sha256:1", true},
      {"GET", "/api/v1/catalog/collections/x", true},
      {"GET", "/api/v1/ai-integration", false},
      {"GET", "/api/v1/audit/events", false},
      {"GET", "/mcp", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isPublicEndpoint(http::newRequest(c.method, c.path)), c.isPublic) << c.method << " " << c.path;
  }
}

}  // namespace
}  // namespace ostrel::app
