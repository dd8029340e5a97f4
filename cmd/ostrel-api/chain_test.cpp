/*
 * Checks the CORS origin choice, the TLS flag parsing and the assembled global chain end to end
 * through a response recorder.
 */
#include "cmd/ostrel-api/chain.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/http/recorder.hpp"
#include "platform/settings/settings.hpp"

namespace ostrel::app {
namespace {

namespace http = platform::http;
using platform::settings::Values;

TEST(CORS, OriginsFromSettings) {
  // Entries are trimmed and empty ones dropped; in production, configured origins are still used.
  const Values configured{{"JORV_CORS_ORIGINS", " https://a.test ,, https://b.test"}, {"JORV_ENV", "production"}};
  EXPECT_EQ(loadCORSOrigins(ChainSettings::read(configured)),
            (std::vector<std::string>{"https://a.test", "https://b.test"}));
  // The production value is matched without regard to case: "Production" with no origins yields
  // none.
  EXPECT_TRUE(loadCORSOrigins(ChainSettings::read(Values{{"JORV_ENV", "Production"}})).empty());
  EXPECT_EQ(loadCORSOrigins(ChainSettings::read(Values{{"JORV_FRONTEND_URL", "https://app.test"}})),
            (std::vector<std::string>{"http://localhost:3000", "http://localhost:8080", "http://localhost:5173",
                                      "https://app.test"}));
}

TEST(ChainSettings, TLSOnlyWhenTrue) {
  // Only a true spelling turns TLS on; "1" does not.
  EXPECT_FALSE(ChainSettings::read(Values{{"JORV_TLS", "1"}}).tls);
  EXPECT_TRUE(ChainSettings::read(Values{{"JORV_TLS", "TRUE"}}).tls);
  EXPECT_FALSE(ChainSettings::read(Values{}).tls);
}

// The stages in order around `last`, as the root router applies them.
http::Handler wrap(const std::vector<http::Middleware>& chain, http::Handler last) {
  // Wrapping from the back makes the first middleware the outermost, as the root router applies
  // them.
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) last = (*it)(std::move(last));
  return last;
}

TEST(GlobalChain, KeyRuleAndReplyHeaders) {
  auto collector = metrics::NewCollector();
  const auto settings = ChainSettings::read(Values{{"JORV_API_KEYS", "k1"}, {"JORV_TLS", "true"}});
  int reached = 0;
  http::Handler h = wrap(globalChain(settings, *collector), [&](http::ResponseWriter& w, http::Request&) {
    ++reached;
    w.writeHeader(204);
  });
  auto serve = [&](http::Request r) {
    http::ResponseRecorder w;
    h(w, r);
    return w;
  };

  // The health path passes without a key, and still gets the security header and HSTS because TLS
  // is on.
  auto health = serve(http::newRequest("GET", "/health"));
  EXPECT_EQ(health.code(), 204);
  EXPECT_EQ(health.sentHeaders().get("X-Frame-Options"), "DENY");
  EXPECT_TRUE(health.sentHeaders().has("Strict-Transport-Security"));

  // Without a key this non-public route is refused before the handler runs, so reached counts only
  // the health request and the keyed request.
  EXPECT_EQ(serve(http::newRequest("POST", "/api/v1/convert/dockerfile")).code(), 401);
  auto keyed = http::newRequest("POST", "/api/v1/convert/dockerfile");
  keyed.headers.set("X-API-Key", "k1");
  EXPECT_EQ(serve(keyed).code(), 204);
  EXPECT_EQ(reached, 2);
  // The metrics stage recorded these requests in the collector that was passed to the chain.
  EXPECT_NE(collector->render().find("jorv_http_requests_total"), std::string::npos);
}

}  // namespace
}  // namespace ostrel::app
