/*
 * Reads the global middleware chain's and the HTTP server's settings from a settings source into
 * plain records, and draws random identifiers from a cryptographic source.
 */
#include "cmd/ostrel-api/settings.hpp"

#include "cmd/ostrel-api/frame/service_docs.hpp"
#include "platform/crypto/crypto.hpp"
#include "platform/http/headers.hpp"
#include "platform/http/server.hpp"
#include "platform/log/log.hpp"

namespace ostrel::app {

ChainSettings ChainSettings::read(const platform::settings::Source& source) {
  using platform::http::equalsIgnoreCase;
  return ChainSettings{
      .apiKeys = source.text("JORV_API_KEYS"),
      .workspaceMap = source.text("JORV_WORKSPACE_MAP"),
      .trustedProxies = source.text("JORV_TRUSTED_PROXIES"),
      .corsOrigins = source.list("JORV_CORS_ORIGINS"),
      .production = equalsIgnoreCase(source.text("JORV_ENV"), "production"),
      .tls = equalsIgnoreCase(source.text("JORV_TLS"), "true"),
      .frontendURL = frame::frontendURL(source),
  };
}

ServerSettings ServerSettings::read(const platform::settings::Source& source) {
  constexpr auto fallback = static_cast<long long>(platform::http::kDefaultSpooledBodyBudget);
  const long long budget = source.integer("JORV_MAX_SPOOLED_BODY_BYTES", fallback);
  // A negative value falls back to the default, so "-5" gives 1 GiB, while 0 is kept as no limit.
  return ServerSettings{.spooledBodyBudget = static_cast<unsigned long long>(budget < 0 ? fallback : budget)};
}

std::string randomID(std::size_t n) {
  static constexpr std::string_view alphabet = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::string out(n, 'a');
  for (auto& c : out) {
    // randomBelow(36) picks an index into the alphabet, so every character comes from a-z0-9.
    auto r = platform::crypto::randomBelow(alphabet.size());
    if (!r) {
      platform::log::printf("crypto/rand failed: {}", r.error().message());
      // The character keeps the 'a' it was initialised with, and the loop moves on to the next
      // character.
      continue;
    }
    c = alphabet[*r];
  }
  return out;
}

}  // namespace ostrel::app
