// The express planner: turns a plain request in the user's words ("I need a
// postgres database") or a converted manifest into a ready-made deployment
// plan that a user can accept in one step.
//
// Pure computation over its inputs and a built-in, read-only catalog; only
// the slug draws from the cryptographic random source. Every call returns a
// plan: unknown intents get the generic plan, missing or mistyped manifest
// members get defaults, and a failing random source degrades the slug.
// Safe to call from any number of threads at once.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/json/json.hpp"
#include "platform/record/record.hpp"
#include "platform/settings/settings.hpp"

namespace ostrel::express {

// Stands where a generated secret would be shown: twelve U+2022 BULLETs.
// Display text, not a credential; callers skip variables holding it.
inline constexpr std::string_view kPasswordMask =
    "\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2"
    "\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2";

struct EnvVar {
  std::string Key;
  std::string Value;
  std::string Description;

  template <class V>
  void visit(V& v) {
    v("key", Key);
    v("value", Value);
    v("description", Description);
  }
};

struct ExpressPlan {
  std::string Name;
  std::string Version;
  std::string Icon;
  std::string Description;
  std::string Size;        // "Small", "Medium" or "Large"
  std::string SizeDetail;
  std::string Security;
  std::string Network;     // "Private network only" or "Public internet (HTTPS)"
  std::string Storage;
  std::string MonthlyCost;  // always "$0"
  std::string ConnectionString;  // omitted from JSON when empty
  std::string URL;               // omitted from JSON when empty
  std::vector<EnvVar> EnvVars;   // always a JSON array

  template <class V>
  void visit(V& v) {
    v("name", Name);
    v("version", Version);
    v("icon", Icon);
    v("description", Description);
    v("size", Size);
    v("sizeDetail", SizeDetail);
    v("security", Security);
    v("network", Network);
    v("storage", Storage);
    v("monthlyCost", MonthlyCost);
    v("connectionString", ConnectionString, platform::record::kOmitEmpty);
    v("url", URL, platform::record::kOmitEmpty);
    v("envVars", EnvVars);
  }
};

// The plan as JSON, members in the order of visit (name, version, icon,
// description, size, sizeDetail, security, network, storage, monthlyCost,
// connectionString?, url?, envVars); the record codec reads it back.
platform::json::Value toJson(const ExpressPlan& plan);

// Where plans are reached: public plans get
// "https://<label>-<slug>.<publicDomain>", connection strings use the host
// "<service>-<slug><internalHostSuffix>".
struct Hosting {
  std::string publicDomain;
  std::string internalHostSuffix;

  // JORV_EXPRESS_PUBLIC_DOMAIN (default "apps.jorv.example") and
  // JORV_EXPRESS_INTERNAL_HOST_SUFFIX (default ".svc.jorv.internal"),
  // trimmed; blank counts as unset.
  static Hosting read(const platform::settings::Source& source);
};

// The plan of the first catalog row whose keyword occurs in the lower-cased
// intent, else the generic plan.
ExpressPlan AnalyzeIntent(std::string_view intent, const Hosting& hosting);

// A plan from a decoded converted manifest ("name", "version",
// "environment", "ports"); a non-object is read as an empty object.
ExpressPlan AnalyzeManifest(const platform::json::Value& manifest, const Hosting& hosting);

// A host-safe label: lower-cased, blanks to hyphens, then only a-z, 0-9 and
// '-' kept (every other byte dropped).
std::string sanitizeName(std::string_view name);

// 8 characters drawn uniformly from a-z0-9. A character whose draw fails is
// "a" (and the failure is logged).
std::string randomSlug();

}  // namespace ostrel::express
