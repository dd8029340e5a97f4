/*
 * Checks the three express rules against tables of inputs with the exact results expected: the
 * base chosen for a plan, the desktop keyword match, and the workload name with its random suffix
 * or fallback.
 */
#include "pkg/express/intent_rules.hpp"

#include <gtest/gtest.h>

namespace ostrel::express {
namespace {

// Each row sets only the plan's name and version, since those are the only fields the base rule
// reads.
TEST(PlanToBase, FirstRuleThatHolds) {
  // Only the AnalyzeIntent case at the end uses this hosting.
  const Hosting hosting{"apps.example", ".svc"};
  const struct {
    std::string name, version, want;
  } cases[] = {
      {"Node.js App", "Node.js 22", "jorv-runtime-node-20"},
      {"Flask", "Python 3.12", "jorv-runtime-python-312"},
      {"Spring", "Java 21", "jorv-runtime-java-21"},
      {"Static Site", "nginx", "jorv-runtime-web"},
      {"Web Server", "Node 20", "jorv-runtime-node-20"},  // the version decides first
      {"Minecraft Server", "1.21", "jorv-runtime-minimal"},
      {"static site", "x", "jorv-runtime-minimal"},  // case-sensitive
      {"API Server", "Auto-detected", "jorv-runtime-minimal"},
  };
  for (const auto& c : cases) {
    ExpressPlan p;
    p.Name = c.name;
    p.Version = c.version;
    EXPECT_EQ(planToBase(p), c.want) << c.name;
  }
  // A plan that AnalyzeIntent builds goes through the same rules, and a minecraft intent is
  // expected to fall through to the minimal base.
  EXPECT_EQ(planToBase(AnalyzeIntent("a minecraft server", hosting)), "jorv-runtime-minimal");
}

// The matching is case-insensitive and by substring, so "FIREFOX" matches, and "obs" and "office"
// match inside longer words.
TEST(IsDesktopIntent, Keywords) {
  const struct {
    std::string intent;
    bool want;
  } cases[] = {
      {"An observability stack", true},           // obs
      {"back-office tools for accounting", true},  // office
      {"A trading dashboard with real-time market data and low-latency remote display", true},
      {"A remote computer lab with student Linux desktops and assessment tools", true},
      {"A media production pipeline with Blender rendering and video transcoding", true},
      {"I need a Postgres database", false},
      {"A monitoring stack with Prometheus, Grafana, Loki, and Alertmanager", false},
      {"FIREFOX please", true},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isDesktopIntent(c.intent), c.want) << c.intent;
}

// Worked example: "Node.js App" becomes "node.js-app-abcde", and the dot sends it to the fallback.
// An empty plan gives "-abcde", which has a leading "-".
TEST(ExpressWorkloadName, SuffixOrFallback) {
  // Draws are "abcde" for 5 characters and "12345678" for 8, so each case
  // shows which form it took.
  const RandomID draw = [](std::size_t n) { return n == 5 ? std::string("abcde") : std::string("12345678"); };
  const struct {
    std::string plan, want;
  } cases[] = {
      {"PostgreSQL Database", "postgresql-database-abcde"},
      {"Minecraft Server", "minecraft-server-abcde"},
      {"Node.js App", "workload-12345678"},      // the dot fails the pattern
      {"", "workload-12345678"},                 // a leading "-"
      {" Redis", "workload-12345678"},           // a blank first becomes a leading "-"
      {std::string(57, 'a'), std::string(57, 'a') + "-abcde"},  // 63 characters
      {std::string(58, 'a'), "workload-12345678"},
      {"Caf\xC3\xA9", "workload-12345678"},      // bytes outside the pattern
      {"Tab\there", "workload-12345678"},        // only spaces become "-"
  };
  // Each row's plan is streamed on failure, so a failing row shows which input broke.
  for (const auto& c : cases) EXPECT_EQ(expressWorkloadName(c.plan, draw), c.want) << c.plan;
}

}  // namespace
}  // namespace ostrel::express
