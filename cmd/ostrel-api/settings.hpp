// The entry package's settings: the record of the global middleware chain,
// read once at start-up, and the deployment values (URLs of the maker's
// sites) that the service documents read. Also random identifiers.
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
  std::string frontendURL;               // see frontendURL below

  static ChainSettings read(const platform::settings::Source& source);
};

// `n` characters drawn uniformly from a-z0-9 by a cryptographic source. A
// failing source logs "crypto/rand failed: %v" and yields 'a' for that character.
std::string randomID(std::size_t n);

// Deployment values, each changed with its variable (not trimmed).
std::string docsURL(const platform::settings::Source& source);      // JORV_DOCS_URL
std::string platformURL(const platform::settings::Source& source);  // JORV_PLATFORM_URL
// JORV_FRONTEND_URL: the hosted web front end, also a default CORS origin.
std::string frontendURL(const platform::settings::Source& source);

}  // namespace ostrel::app
