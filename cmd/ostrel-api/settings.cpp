#include "cmd/ostrel-api/settings.hpp"

#include <charconv>
#include <cstdlib>

#include "platform/crypto/crypto.hpp"
#include "platform/log/log.hpp"
#include "platform/strfmt/strfmt.hpp"

namespace ostrel::app {

std::string envOrDefault(const char* key, std::string_view fallback) {
  const char* v = std::getenv(key);
  return (v && *v) ? std::string(v) : std::string(fallback);
}

long long envOrDefaultInt(const char* key, long long fallback) {
  const char* v = std::getenv(key);
  if (!v || !*v) return fallback;
  std::string_view s(v);
  if (s.starts_with('+')) {
    s.remove_prefix(1);
    if (s.starts_with('-')) return fallback;
  }
  long long out = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  if (ec != std::errc() || end != s.data() + s.size() || s.empty()) return fallback;
  return out;
}

std::string envTrimmed(const char* key) {
  const char* v = std::getenv(key);
  return std::string(platform::strfmt::trimSpace(v ? v : ""));
}

std::string randomID(std::size_t n) {
  static constexpr std::string_view alphabet = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::string out(n, 'a');
  for (auto& c : out) {
    auto r = platform::crypto::randomBelow(alphabet.size());
    if (!r) {
      platform::log::printf("crypto/rand failed: {}", r.error().message());
      continue;
    }
    c = alphabet[*r];
  }
  return out;
}

std::string docsURL() { return envOrDefault("JORV_DOCS_URL", "https://docs.ostrel.dev"); }
std::string platformURL() { return envOrDefault("JORV_PLATFORM_URL", "https://ostrel.dev/platform"); }
std::string frontendURL() { return envOrDefault("JORV_FRONTEND_URL", "https://app.ostrel.dev"); }

}  // namespace ostrel::app
