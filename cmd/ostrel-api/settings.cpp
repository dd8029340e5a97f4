#include "cmd/ostrel-api/settings.hpp"

#include "platform/crypto/crypto.hpp"
#include "platform/http/headers.hpp"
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
      .frontendURL = app::frontendURL(source),
  };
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

std::string docsURL(const platform::settings::Source& source) {
  return source.text("JORV_DOCS_URL", "https://docs.ostrel.dev");
}
std::string platformURL(const platform::settings::Source& source) {
  return source.text("JORV_PLATFORM_URL", "https://ostrel.dev/platform");
}
std::string frontendURL(const platform::settings::Source& source) {
  return source.text("JORV_FRONTEND_URL", "https://app.ostrel.dev");
}

}  // namespace ostrel::app
