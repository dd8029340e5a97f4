#include "pkg/express/express.hpp"

#include <gtest/gtest.h>

#include <set>

namespace ostrel::express {
namespace {

const Hosting kHosting{"apps.test", ".svc.test"};

bool isSlug(std::string_view s) {
  if (s.size() != 8) return false;
  for (char c : s)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
  return true;
}

// The slug of "https://<label>-<slug>.apps.test".
std::string slugOfURL(const std::string& url, std::string_view label) {
  std::string prefix = "https://" + std::string(label) + "-";
  EXPECT_EQ(url.rfind(prefix, 0), 0u) << url;
  EXPECT_TRUE(url.ends_with(".apps.test")) << url;
  return url.substr(prefix.size(), url.size() - prefix.size() - std::string_view(".apps.test").size());
}

TEST(AnalyzeIntent, MatchesTheFirstCatalogRowInTableOrder) {
  struct Case {
    std::string intent;
    std::string name;
    std::string icon;
  };
  const std::vector<Case> cases = {
      {"grafana dashboard for postgres", "PostgreSQL", "🐘"},
      {"An EXPRESS.JS backend", "Node.js App", "🌐"},
      {"a few nodes", "Node.js App", "🌐"},
      {"javascript frontend", "Java App", "☕"},
      {"my portfolio static site", "Static Site", "📄"},
      {"an nginx proxy", "Web Server", "🌐"},
      {"a cache please", "Redis", "🚀"},
      {"a message queue", "RabbitMQ", "📨"},
      {"Minecraft for the kids", "Minecraft Server", "\u26CF\uFE0F"},
      {"DJANGO website", "Python App", "🐍"},  // row 12 beats row 14
      {"something unusual", "Custom Workload", "📦"},
      {"my internal Service", "API Server", "⚡"},
      {"a REST API", "API Server", "⚡"},
      {"", "Custom Workload", "📦"},
      // Unicode lower-casing: KELVIN SIGN lower-cases to 'k'.
      {"FLAS\u212A app", "Python App", "🐍"},
  };
  for (const auto& c : cases) {
    ExpressPlan p = AnalyzeIntent(c.intent, kHosting);
    EXPECT_EQ(p.Name, c.name) << c.intent;
    EXPECT_EQ(p.Icon, c.icon) << c.intent;
    EXPECT_EQ(p.MonthlyCost, "$0") << c.intent;
  }
}

TEST(AnalyzeIntent, PrivateRowHasConnectionStringAndNoURL) {
  ExpressPlan p = AnalyzeIntent("I need a postgres database", kHosting);
  EXPECT_EQ(p.Version, "16.4");
  EXPECT_EQ(p.Network, "Private network only");
  EXPECT_TRUE(p.URL.empty());
  const std::string prefix = "postgresql://app:auto-generated@postgres-";
  ASSERT_EQ(p.ConnectionString.rfind(prefix, 0), 0u) << p.ConnectionString;
  std::string rest = p.ConnectionString.substr(prefix.size());
  EXPECT_TRUE(isSlug(rest.substr(0, 8))) << rest;
  EXPECT_EQ(rest.substr(8), ".svc.test:5432/main");
  ASSERT_EQ(p.EnvVars.size(), 3u);
  EXPECT_EQ(p.EnvVars[2].Key, "POSTGRES_PASSWORD");
  EXPECT_EQ(p.EnvVars[2].Value, kPasswordMask);
  EXPECT_EQ(kPasswordMask.size(), 36u);

  ExpressPlan redis = AnalyzeIntent("redis", kHosting);
  EXPECT_EQ(redis.ConnectionString.rfind("redis://:auto-generated@redis-", 0), 0u) << redis.ConnectionString;
  EXPECT_TRUE(redis.ConnectionString.ends_with(".svc.test:6379"));
}

TEST(AnalyzeIntent, PublicRowsAndGenericPlanURLs) {
  struct Case {
    std::string intent;
    std::string label;
  };
  for (const auto& c : std::vector<Case>{{"grafana", "grafana"},
                                         {"minecraft", "minecraft-server"},
                                         {"node", "node.js-app"},
                                         {"whatever", "app"}}) {
    ExpressPlan p = AnalyzeIntent(c.intent, kHosting);
    EXPECT_TRUE(isSlug(slugOfURL(p.URL, c.label))) << p.URL;
    EXPECT_EQ(p.Network, "Public internet (HTTPS)");
    EXPECT_TRUE(p.ConnectionString.empty());
  }
  ExpressPlan generic = AnalyzeIntent("whatever", kHosting);
  EXPECT_EQ(generic.Version, "Auto-detected");
  ASSERT_EQ(generic.EnvVars.size(), 1u);
  EXPECT_EQ(generic.EnvVars[0].Key, "PORT");
  EXPECT_EQ(generic.EnvVars[0].Value, "8080");
}

TEST(AnalyzeIntent, TwoCallsDrawDifferentSlugs) {
  std::set<std::string> urls;
  for (int i = 0; i < 5; ++i) urls.insert(AnalyzeIntent("grafana", kHosting).URL);
  EXPECT_EQ(urls.size(), 5u);
}

TEST(ToJson, KeepsMemberOrderOmitsEmptyLinksAndWritesAnEmptyArray) {
  ExpressPlan p = AnalyzeIntent("prometheus", kHosting);
  std::string out;
  platform::json::appendTo(out, toJson(p));
  EXPECT_EQ(out,
            R"({"name":"Prometheus","version":"2.53","icon":"🔥","description":"We'll deploy Prometheus for metrics )"
            R"(collection on your private network. Scrapes your other workloads automatically.","size":"Medium",)"
            R"("sizeDetail":"512 MB memory, 1 CPU core","security":"Locked down — only your other workloads can )"
            R"(reach it","network":"Private network only","storage":"5 GB","monthlyCost":"$0","envVars":[]})");
  std::string withLinks;
  platform::json::appendTo(withLinks, toJson(AnalyzeIntent("mysql", kHosting)));
  EXPECT_NE(withLinks.find(R"("monthlyCost":"$0","connectionString":"mysql://app:auto-generated@mysql-)"),
            std::string::npos);
}

TEST(AnalyzeManifest, DefaultsForMissingOrMistypedMembers) {
  for (const auto& doc : {platform::json::Value::object(), platform::json::Value::parse(R"({"name":5,"version":""})"),
                          platform::json::Value::parse("[1]")}) {
    ExpressPlan p = AnalyzeManifest(doc, kHosting);
    EXPECT_EQ(p.Name, "Converted Workload");
    EXPECT_EQ(p.Version, "latest");
    EXPECT_EQ(p.Description,
              "Deploy 'Converted Workload' from your converted Dockerfile. All settings pre-configured from the "
              "conversion.");
    EXPECT_TRUE(p.EnvVars.empty());
    EXPECT_TRUE(isSlug(slugOfURL(p.URL, "converted-workload")));
    EXPECT_EQ(p.Security, "Configured from Dockerfile — Landlock sandbox, no root");
  }
}

TEST(AnalyzeManifest, EnvironmentValuesAndFirstPort) {
  auto doc = platform::json::Value::parse(R"({"name":"Café App!","version":"2.1","ports":[8080,443],
    "environment":{"A":"x","B":true,"C":8080,"D":1000000,"E":0.0001,"F":0.00001,"G":123456,"H":1.5,"I":null}})");
  ExpressPlan p = AnalyzeManifest(doc, kHosting);
  EXPECT_EQ(p.Name, "Café App!");
  EXPECT_EQ(p.Version, "2.1");
  EXPECT_TRUE(p.Description.ends_with("conversion. Exposes port 8080.")) << p.Description;
  EXPECT_TRUE(isSlug(slugOfURL(p.URL, "caf-app")));
  std::map<std::string, std::string> env;
  for (const auto& e : p.EnvVars) {
    EXPECT_EQ(e.Description, "From Dockerfile ENV");
    env[e.Key] = e.Value;
  }
  EXPECT_EQ(env, (std::map<std::string, std::string>{{"A", "x"},
                                                      {"B", "true"},
                                                      {"C", "8080"},
                                                      {"D", "1e+06"},
                                                      {"E", "0.0001"},
                                                      {"F", "1e-05"},
                                                      {"G", "123456"},
                                                      {"H", "1.5"},
                                                      {"I", ""}}));
}

TEST(SanitizeName, KeepsOnlyHostSafeBytes) {
  EXPECT_EQ(sanitizeName("My Café Site!"), "my-caf-site");
  EXPECT_EQ(sanitizeName(" a  b "), "-a--b-");
  EXPECT_EQ(sanitizeName("Node.js App"), "nodejs-app");
}

TEST(Hosting, ReadFromSettingsWithDefaults) {
  using platform::settings::Values;
  const Hosting defaults = Hosting::read(Values{{"JORV_EXPRESS_PUBLIC_DOMAIN", " \t"}});
  EXPECT_EQ(defaults.publicDomain, "apps.jorv.example");
  EXPECT_EQ(defaults.internalHostSuffix, ".svc.jorv.internal");
  const Hosting set = Hosting::read(
      Values{{"JORV_EXPRESS_PUBLIC_DOMAIN", " apps.acme.test "}, {"JORV_EXPRESS_INTERNAL_HOST_SUFFIX", ".svc.acme\n"}});
  EXPECT_EQ(set.publicDomain, "apps.acme.test");
  EXPECT_EQ(set.internalHostSuffix, ".svc.acme");
}

}  // namespace
}  // namespace ostrel::express
