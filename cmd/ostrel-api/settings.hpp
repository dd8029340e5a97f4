// Small shared helpers of the entry package: environment settings, random
// identifiers and the deployment values (URLs of the maker's sites) that the
// service documents and the CORS stage use.
#pragma once

#include <string>
#include <string_view>

namespace ostrel::app {

// The variable's value, or `fallback` when unset or empty. Not trimmed.
std::string envOrDefault(const char* key, std::string_view fallback);
// The variable as a base-10 integer (optional sign), or `fallback` when unset,
// empty or not such an integer.
long long envOrDefaultInt(const char* key, long long fallback);
// The variable's value trimmed of surrounding blanks ("" when unset).
std::string envTrimmed(const char* key);

// `n` characters drawn uniformly from a-z0-9 by a cryptographic source. A
// failing source logs "crypto/rand failed: %v" and yields 'a' for that character.
std::string randomID(std::size_t n);

// Deployment values. Each may be changed with its variable.
std::string docsURL();      // JORV_DOCS_URL
std::string platformURL();  // JORV_PLATFORM_URL
std::string frontendURL();  // JORV_FRONTEND_URL: the hosted web front end, also a default CORS origin

}  // namespace ostrel::app
