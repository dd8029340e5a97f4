// The entry package's settings: the records of the global middleware chain
// and of the HTTP server, read once at start-up. Also random identifiers.
#pragma once

#include <string>
#include <vector>

#include "platform/settings/settings.hpp"

namespace ostrel::app {

// The global middleware chain's settings.
struct ChainSettings {
  std::string apiKeys;                   // JORV_API_KEYS
  std::string workspaceMap;              // JORV_WORKSPACE_MAP
  std::string trustedProxies;            // JORV_TRUSTED_PROXIES
  std::vector<std::string> corsOrigins;  // JORV_CORS_ORIGINS: entries trimmed, empty ones dropped
  bool production = false;               // JORV_ENV equals "production", ignoring case
  bool tls = false;                      // JORV_TLS equals "true", ignoring case
  std::string frontendURL;               // JORV_FRONTEND_URL (frame::frontendURL)

  static ChainSettings read(const platform::settings::Source& source);
};

// The HTTP server's settings.
struct ServerSettings {
  // JORV_MAX_SPOOLED_BODY_BYTES: request body bytes kept on disk at once for
  // handlers that have not run yet, over all connections (0: no limit; unset,
  // negative or not a number: 1 GiB).
  unsigned long long spooledBodyBudget = 0;

  static ServerSettings read(const platform::settings::Source& source);
};

// `n` characters drawn uniformly from a-z0-9 by a cryptographic source. A
// failing source logs "crypto/rand failed: %v" and yields 'a' for that character.
std::string randomID(std::size_t n);

}  // namespace ostrel::app
