// Which requests pass authentication without an API key: the public side of
// the route table (routes.cpp). Whoever adds a route decides here whether it
// needs a key. Decided on the decoded path, the same path the router matches:
// every OPTIONS request, and GET of
//   - the exact paths of kPublicPaths,
//   - a path under one of kPublicPrefixes or /api/v1/metrics/history/workload/,
//   - a path under /api/v1/workload/ ending in one of kWorkloadPublicSuffixes.
// Every other request needs a key.
#pragma once

#include <array>
#include <string_view>

#include "platform/http/handler.hpp"

namespace ostrel::app {

inline constexpr std::array<std::string_view, 23> kPublicPaths = {
    "/",
    "/health",
    "/version",
    "/api/v1/info",
    "/api/v1/bases",
    "/api/v1/catalog",
    "/api/v1/metrics",
    "/api/v1/scenarios",
    "/api/v1/workloads",
    "/api/v1/s2z/status",
    "/api/v1/alerts/rules",
    "/api/v1/metrics/json",
    "/api/v1/alerts/active",
    "/api/v1/alerts/history",
    "/api/v1/system/devices",
    "/api/v1/metrics/summary",
    "/api/v1/compliance/images",
    "/api/v1/system/environment",
    "/api/v1/catalog/collections",
    "/api/v1/compliance/dashboard",
    "/api/v1/export-control/images",
    "/api/v1/export-control/levels",
    "/api/v1/metrics/history/system",
};
inline constexpr std::array<std::string_view, 4> kPublicPrefixes = {
    "/api/v1/attestations/", "/api/v1/provenance/", "/api/v1/display/share/", "/api/v1/catalog/collections/"};
inline constexpr std::array<std::string_view, 5> kWorkloadPublicSuffixes = {"/display", "/display/stats", "/thumbnail", "/inspect",
                                                                     "/manifest"};


bool isPublicEndpoint(const platform::http::Request& r);

}  // namespace ostrel::app
