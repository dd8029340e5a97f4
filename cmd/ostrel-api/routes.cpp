// The route table. Rows are registered in the table's order: the root
// routes, then the groups under /api/v1 with their rate tiers, then the
// routes without a tier.
#include "cmd/ostrel-api/app.hpp"
#include "cmd/ostrel-api/middleware.hpp"
#include "internal/ratelimit/ratelimit.hpp"

namespace ostrel::app {

void buildRouter(App& a) {
  a.router = std::make_unique<platform::http::Router>();
  auto& root = *a.router;
  for (auto& m : globalChain(*a.metricsCollector)) root.use(std::move(m));

  auto& api = root.mount("/api/v1");

  // Group 1, tier convert.
  auto& convert = api.group({ratelimit::Middleware(ratelimit::TierConvert)});
  (void)convert;

  // Group 2, tier compliance: compliance views.
  // Group 3, tier compliance: workload operations (its own counters).
  // Group 4, tier secrets.
  // Group 5, tier workspace.
  auto& workspace = api.group({ratelimit::Middleware(ratelimit::TierWorkspace)});
  (void)workspace;

  // Routes without a tier.
}

}  // namespace ostrel::app
