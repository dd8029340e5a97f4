// The client of the remote container controller (REST under /controller/v1).
//
// Every call carries X-Jorv-Principal: a fresh ES256 token minted for the
// caller's tenant when JORV_CONTROLLER_PRINCIPAL_KEY_FILE is set, else the
// static JORV_CONTROLLER_TOKEN (which cannot be scoped per tenant). Settings
// are read from the source at every call, never cached:
//   JORV_WORKLOAD_BACKEND               "cli" (trimmed, any case) or the controller
//   JORV_CONTROLLER_URL                 base URL, trailing "/" removed; default http://127.0.0.1:8080
//   JORV_CONTROLLER_TOKEN               static token, verbatim
//   JORV_CONTROLLER_PRINCIPAL_KEY_FILE  PEM file of the P-256 key, trimmed; read on every mint
//   JORV_CONTROLLER_PRINCIPAL_KID       token key id, default "ostrel-api-1"
//   JORV_CONTROLLER_PRINCIPAL_TENANT    tenant claim of calls without a tenant, default "ostrel-dev"
//   JORV_CONTROLLER_PRINCIPAL_ROLE      role claim, default "admin"
//
// Replies are read up to a cap (32 MiB); a longer reply, like a time-out, is
// a transport failure. A refusal (status outside 200..299) comes back as a
// ControllerError with the status and body, so callers can tell 404 apart.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/context/context.hpp"
#include "platform/errors/result.hpp"
#include "platform/httpclient/httpclient.hpp"
#include "platform/json/json.hpp"
#include "platform/settings/settings.hpp"

namespace ostrel::app::workloads {

// Fixed values the controller expects of this deployment.
inline constexpr std::string_view kPrincipalIssuer = "ostrel-api.local";
inline constexpr std::string_view kControllerAPIVersion = "controller.ostrel.local/v1";
inline constexpr std::string_view kPrincipalSubject = "ostrel-api";
inline constexpr std::string_view kPrincipalHeader = "X-Jorv-Principal";

// A controller refusal: "controller returned <status>: <body>".
struct ControllerError {
  int status = 0;
  std::string body;
  std::string message() const;
};

// The outcome of a controller call: a value, or an error that is a refusal
// (`refused` set) or anything else (token, transport, decoding).
template <class T>
struct ControllerResult {
  T value{};
  platform::Error error{};
  std::optional<ControllerError> refused{};

  explicit operator bool() const { return !error; }
  static ControllerResult fail(platform::Error e) { return {T{}, std::move(e), std::nullopt}; }
  template <class U>
  static ControllerResult failLike(const ControllerResult<U>& other) { return {T{}, other.error, other.refused}; }
};

struct ControllerResources {
  std::string cpu{};
  std::string memory{};
};
struct ControllerPort {
  std::string name{};
  int containerPort = 0;
  int hostPort = 0;
  std::string protocol{};
};
struct ControllerEnvVar {
  std::string name{};
  std::string value{};
};
// The body of a container create; apiVersion and kind are set by the client.
struct ControllerContainer {
  std::string name{};
  std::string image{};
  int replicas = 0;
  std::optional<ControllerResources> resources{};
  std::vector<ControllerPort> ports{};
  std::vector<ControllerEnvVar> env{};
};
// {cpu, memory}, and the list of {name, containerPort, hostPort, protocol},
// empty members left out (containerPort always written); containers and VMs share them.
platform::json::Value toJson(const ControllerResources& r);
platform::json::Value toJson(const std::vector<ControllerPort>& ports);
// apiVersion, kind "Container", metadata {name}, spec with the empty members left out.
platform::json::Value toJson(const ControllerContainer& c);
// One entry per variable, sorted by name; an empty value carries no `value`.
std::vector<ControllerEnvVar> envMapToController(const std::vector<std::pair<std::string, std::string>>& env);

// The `opId` of an operation reply ("" when the reply has none or does not
// decode); a failed call stays failed.
ControllerResult<std::string> operationID(ControllerResult<std::string> reply);

// The tenant of a request: its workspace id, "" when anonymous.
std::string tenantFromContext(const platform::Context& ctx);

class ControllerClient {
 public:
  struct Options {
    std::chrono::milliseconds timeout{30000};
    std::size_t maxBody = 32u << 20;
  };
  using Now = std::function<std::chrono::system_clock::time_point()>;

  explicit ControllerClient(std::shared_ptr<const platform::settings::Source> settings);
  ControllerClient(std::shared_ptr<const platform::settings::Source> settings, Options options,
                   Now now = std::chrono::system_clock::now);

  // "cli" or "controller".
  std::string workloadBackendMode() const;
  // The trimmed URL is set and so is the trimmed key file or the token.
  bool controllerConfigured() const;
  std::string controllerBaseURL() const;
  // Whether tokens are minted (a key file is set); otherwise the static token is sent.
  bool mintsTokens() const;
  // The tenant claim a call for `tenant` carries: `tenant`, else the
  // configured fallback, else "ostrel-dev".
  std::string claimTenant(std::string_view tenant) const;

  // The token for `tenant`: minted, or the static token (possibly empty; a
  // non-empty tenant logs the static-mode warning).
  platform::Result<std::string> controllerPrincipalForTenant(std::string_view tenant) const;
  platform::Result<std::string> mintControllerPrincipalForTenant(std::string_view tenant) const;

  // The shared HTTP client of every controller call (its time-out covers a
  // whole exchange, body included).
  const platform::httpclient::Client& http() const { return http_; }

  // One call for the tenant of `ctx`; `path` begins with "/". The reply body
  // of a 2xx status. Content-Type is sent only with a body.
  ControllerResult<std::string> controllerDo(const platform::Context& ctx, std::string_view method, std::string_view path,
                                     std::optional<std::string> body = std::nullopt) const;
  // POST /controller/v1/containers; the reply's opId ("" when the reply has none).
  ControllerResult<std::string> controllerCreateContainer(const platform::Context& ctx, const ControllerContainer& c) const;
  // GET /controller/v1/containers/<id>/status as an object.
  ControllerResult<platform::json::Value> controllerContainerStatus(const platform::Context& ctx, std::string_view id) const;
  // GET /controller/v1/vms/<id>/live as an object.
  ControllerResult<platform::json::Value> controllerVMLive(const platform::Context& ctx, std::string_view id) const;

 private:
  ControllerResult<platform::json::Value> getObject(const platform::Context& ctx, std::string path) const;

  std::shared_ptr<const platform::settings::Source> settings_;
  platform::httpclient::Client http_;
  Now now_;
};

}  // namespace ostrel::app::workloads
