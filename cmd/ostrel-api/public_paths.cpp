/*
 * Checks the method before any path, so every OPTIONS passes and every method other than GET
 * fails; then it tries the exact paths, the workload-history prefix, the workload suffixes and the
 * fixed prefixes, returning at the first match.
 */
#include "cmd/ostrel-api/public_paths.hpp"

namespace ostrel::app {

bool isPublicEndpoint(const platform::http::Request& r) {
  if (r.method == "OPTIONS") return true;
  if (r.method != "GET") return false;
  const std::string_view path = r.path;
  for (auto p : kPublicPaths) {
    if (path == p) return true;
  }
  if (path.starts_with("/api/v1/metrics/history/workload/")) return true;
  // Both the prefix and a suffix must match, at any depth: /api/v1/workload/a/b/c/inspect passes.
  if (path.starts_with("/api/v1/workload/")) {
    for (auto suffix : kWorkloadPublicSuffixes) {
      if (path.ends_with(suffix)) return true;
    }
  }
  for (auto prefix : kPublicPrefixes) {
    if (path.starts_with(prefix)) return true;
  }
  return false;
}

}  // namespace ostrel::app
