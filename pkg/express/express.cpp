#include "pkg/express/express.hpp"

#include <charconv>
#include <cstdio>
#include <cwctype>
#include <locale.h>

#include "ledger/types/codec.hpp"
#include "pkg/express/catalog.hpp"
#include "platform/crypto/crypto.hpp"
#include "platform/log/log.hpp"

namespace ostrel::express {
namespace {

constexpr std::string_view kMonthlyCost = "$0";
constexpr std::string_view kPrivateNetwork = "Private network only";
constexpr std::string_view kPublicNetwork = "Public internet (HTTPS)";
constexpr std::string_view kMediumDetail = "512 MB memory, 1 CPU core";
constexpr std::string_view kPublicSecurity = "Public HTTPS — rate-limited, auto-restarts on failure";

std::string trimmedOr(const platform::settings::Source& source, std::string_view key, std::string_view fallback) {
  std::string v = source.trimmed(key);
  return v.empty() ? std::string(fallback) : v;
}

// Full Unicode lower-casing of UTF-8 text (simple case mappings of the C.UTF-8
// locale); bytes that are not valid UTF-8 are kept as they are.
std::string lowerUnicode(std::string_view s) {
  static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      out.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c));
      ++i;
      continue;
    }
    int len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 0;
    if (len == 0 || i + len > s.size() || utf8 == static_cast<locale_t>(0)) {
      out.push_back(s[i++]);
      continue;
    }
    char32_t cp = c & (0x7F >> len);
    bool valid = true;
    for (int k = 1; k < len; ++k) {
      auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) valid = false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    if (!valid) {
      out.push_back(s[i++]);
      continue;
    }
    auto lower = static_cast<char32_t>(towlower_l(static_cast<wint_t>(cp), utf8));
    if (lower < 0x80) {
      out.push_back(static_cast<char>(lower));
    } else if (lower < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (lower >> 6)));
      out.push_back(static_cast<char>(0x80 | (lower & 0x3F)));
    } else if (lower < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (lower >> 12)));
      out.push_back(static_cast<char>(0x80 | ((lower >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (lower & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (lower >> 18)));
      out.push_back(static_cast<char>(0x80 | ((lower >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((lower >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (lower & 0x3F)));
    }
    i += len;
  }
  return out;
}

std::string publicURL(std::string_view label, std::string_view slug, const Hosting& hosting) {
  std::string url = "https://";
  url.append(label).append("-").append(slug).append(".").append(hosting.publicDomain);
  return url;
}

// A number in its plain form: the fewest digits that read back exactly,
// in exponent form ("1e+06") when the decimal exponent is below -4 or above 5.
std::string plainNumber(double d) {
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  if (ec != std::errc()) return "0";
  std::string_view sci(buf, end - buf);  // "-1.2345e+06"
  auto e = sci.find('e');
  int exp = std::atoi(std::string(sci.substr(e + 1)).c_str());
  if (exp < -4 || exp > 5) {
    std::string out(sci.substr(0, e));
    char eb[16];
    std::snprintf(eb, sizeof eb, "e%c%02d", exp < 0 ? '-' : '+', exp < 0 ? -exp : exp);
    return out + eb;
  }
  auto [pend, pec] = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
  if (pec != std::errc()) return "0";
  return std::string(buf, pend - buf);
}

// The plain text form of a JSON value standing as an environment value or a
// port: texts as they are, booleans as true/false, numbers as above, null as
// the empty text, arrays and objects as compact JSON.
std::string plainText(const platform::json::Value& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_boolean()) return v.get<bool>() ? "true" : "false";
  if (v.is_number()) return plainNumber(v.get<double>());
  if (v.is_null()) return {};
  std::string out;
  platform::json::appendTo(out, v);
  return out;
}

std::string textMember(const platform::json::Value& obj, std::string_view key, std::string_view fallback) {
  if (obj.is_object()) {
    auto it = obj.find(std::string(key));
    if (it != obj.end() && it->is_string() && !it->get<std::string>().empty()) return it->get<std::string>();
  }
  return std::string(fallback);
}

const Profile* matchProfile(std::string_view lowered) {
  for (const Profile& p : catalog()) {
    for (auto kw : p.keywords) {
      if (lowered.find(kw) != std::string_view::npos) return &p;
    }
  }
  return nullptr;
}

ExpressPlan profileToPlan(const Profile& p, const Hosting& hosting) {
  std::string slug = randomSlug();
  ExpressPlan plan;
  plan.Name = p.name;
  plan.Version = p.version;
  plan.Icon = p.icon;
  plan.Description = p.description;
  plan.Size = p.size;
  plan.SizeDetail = p.sizeDetail;
  plan.Security = p.security;
  plan.Network = p.isPrivate ? kPrivateNetwork : kPublicNetwork;
  plan.Storage = p.storage;
  plan.MonthlyCost = kMonthlyCost;
  plan.EnvVars = p.env;
  const ConnectionTemplate& c = p.connection;
  if (!c.scheme.empty()) {
    std::string& s = plan.ConnectionString;
    s.append(c.scheme).append("://").append(c.user).append(":auto-generated@");
    s.append(c.service).append("-").append(slug).append(hosting.internalHostSuffix);
    s.append(":").append(std::to_string(c.port)).append(c.path);
  }
  if (!p.isPrivate) {
    std::string label;
    for (char ch : p.name) label.push_back(ch == ' ' ? '-' : (ch >= 'A' && ch <= 'Z' ? ch + 32 : ch));
    plan.URL = publicURL(label, slug, hosting);
  }
  return plan;
}

ExpressPlan genericPlan(std::string_view lowered, const Hosting& hosting) {
  std::string slug = randomSlug();
  ExpressPlan plan;
  bool api = lowered.find("api") != std::string_view::npos || lowered.find("server") != std::string_view::npos ||
             lowered.find("service") != std::string_view::npos;
  if (api) {
    plan.Name = "API Server";
    plan.Icon = "⚡";
    plan.Description =
        "We'll deploy your API with HTTPS, auto-restart on failure, and health monitoring. Public access with rate "
        "limiting enabled.";
  } else {
    plan.Name = "Custom Workload";
    plan.Icon = "📦";
    plan.Description =
        "We'll set up a general-purpose workload with HTTPS and auto-restart. You can customize the runtime, "
        "resources, and environment below.";
  }
  plan.Version = "Auto-detected";
  plan.Size = "Medium";
  plan.SizeDetail = kMediumDetail;
  plan.Security = kPublicSecurity;
  plan.Network = kPublicNetwork;
  plan.Storage = "1 GB";
  plan.MonthlyCost = kMonthlyCost;
  plan.URL = publicURL("app", slug, hosting);
  plan.EnvVars = {{"PORT", "8080", "Listening port (auto-configured)"}};
  return plan;
}

}  // namespace

platform::json::Value toJson(const ExpressPlan& p) { return ledger::types::toJson(p); }

Hosting Hosting::read(const platform::settings::Source& source) {
  return Hosting{trimmedOr(source, "JORV_EXPRESS_PUBLIC_DOMAIN", "apps.jorv.example"),
                 trimmedOr(source, "JORV_EXPRESS_INTERNAL_HOST_SUFFIX", ".svc.jorv.internal")};
}

ExpressPlan AnalyzeIntent(std::string_view intent, const Hosting& hosting) {
  std::string lowered = lowerUnicode(intent);
  if (const Profile* p = matchProfile(lowered)) return profileToPlan(*p, hosting);
  return genericPlan(lowered, hosting);
}

ExpressPlan AnalyzeManifest(const platform::json::Value& manifest, const Hosting& hosting) {
  ExpressPlan plan;
  plan.Name = textMember(manifest, "name", "Converted Workload");
  plan.Version = textMember(manifest, "version", "latest");
  plan.Description = "Deploy '" + plan.Name +
                     "' from your converted Dockerfile. All settings pre-configured from the conversion.";
  plan.URL = publicURL(sanitizeName(plan.Name), randomSlug(), hosting);
  plan.Icon = "📦";
  plan.Size = "Medium";
  plan.SizeDetail = kMediumDetail;
  plan.Security = "Configured from Dockerfile — Landlock sandbox, no root";
  plan.Network = kPublicNetwork;
  plan.Storage = "1 GB";
  plan.MonthlyCost = kMonthlyCost;
  if (!manifest.is_object()) return plan;
  if (auto env = manifest.find("environment"); env != manifest.end() && env->is_object()) {
    for (const auto& [key, value] : env->items()) plan.EnvVars.push_back({key, plainText(value), "From Dockerfile ENV"});
  }
  if (auto ports = manifest.find("ports"); ports != manifest.end() && ports->is_array() && !ports->empty()) {
    plan.Description += " Exposes port " + plainText(ports->front()) + ".";
  }
  return plan;
}

std::string sanitizeName(std::string_view name) {
  std::string out;
  for (char c : lowerUnicode(name)) {
    if (c == ' ') c = '-';
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-') out.push_back(c);
  }
  return out;
}

std::string randomSlug() {
  static constexpr std::string_view kAlphabet = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::string slug;
  for (int i = 0; i < 8; ++i) {
    auto n = platform::crypto::randomBelow(kAlphabet.size());
    if (!n) {
      platform::log::printf("express: crypto/rand failed: {}", n.error());
      slug.push_back('a');
      continue;
    }
    slug.push_back(kAlphabet[*n]);
  }
  return slug;
}

}  // namespace ostrel::express
