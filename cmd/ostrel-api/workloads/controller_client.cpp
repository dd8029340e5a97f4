/*
 * Builds controller request bodies as JSON, picks a principal token for each call, and sends REST
 * calls to the configured base URL. controllerDo is the path every call takes: it gets a token for
 * the context's tenant (minted from the key file, or the static token), sets the principal header,
 * sends, and splits the reply into a body, a transport error or a refusal.
 * controllerCreateContainer and getObject sit on top of it and decode the opId or a JSON object.
 */
#include "cmd/ostrel-api/workloads/controller_client.hpp"

#include <algorithm>

#include "common/identity/token.hpp"
#include "internal/auth/auth.hpp"
#include "platform/log/log.hpp"
#include "platform/strfmt/ascii.hpp"
#include "platform/strfmt/strfmt.hpp"

namespace ostrel::app::workloads {
namespace {

using platform::Error;
using platform::json::Value;

constexpr std::string_view kKeyFileEnv = "JORV_CONTROLLER_PRINCIPAL_KEY_FILE";

}  // namespace

// For example, status 409 with body "exists" gives "controller returned 409: exists". An empty
// body leaves the trailing ": ".
std::string ControllerError::message() const { return "controller returned " + std::to_string(status) + ": " + body; }

Value toJson(const ControllerResources& r) {
  Value v = Value::object();
  if (!r.cpu.empty()) v["cpu"] = r.cpu;
  if (!r.memory.empty()) v["memory"] = r.memory;
  return v;
}

Value toJson(const std::vector<ControllerPort>& ports) {
  Value list = Value::array();
  for (const auto& p : ports) {
    Value e = Value::object();
    if (!p.name.empty()) e["name"] = p.name;
    // containerPort is written even when it is 0, while a hostPort of 0 and an empty name or
    // protocol are dropped.
    e["containerPort"] = p.containerPort;
    if (p.hostPort != 0) e["hostPort"] = p.hostPort;
    if (!p.protocol.empty()) e["protocol"] = p.protocol;
    list.push_back(std::move(e));
  }
  return list;
}

Value toJson(const ControllerContainer& c) {
  Value spec = Value::object();
  spec["image"] = c.image;
  if (c.replicas != 0) spec["replicas"] = c.replicas;
  if (c.resources) spec["resources"] = toJson(*c.resources);
  if (!c.ports.empty()) spec["ports"] = toJson(c.ports);
  if (!c.env.empty()) {
    Value env = Value::array();
    for (const auto& v : c.env) {
      Value e = Value::object();
      e["name"] = v.name;
      // An empty value leaves only the name, so "" and no value look the same on the wire.
      if (!v.value.empty()) e["value"] = v.value;
      env.push_back(std::move(e));
    }
    spec["env"] = std::move(env);
  }
  Value out = Value::object();
  out["apiVersion"] = std::string(kControllerAPIVersion);
  out["kind"] = "Container";
  out["metadata"] = Value::object();
  out["metadata"]["name"] = c.name;
  out["spec"] = std::move(spec);
  return out;
}

std::vector<ControllerEnvVar> envMapToController(const std::vector<std::pair<std::string, std::string>>& env) {
  std::vector<ControllerEnvVar> out;
  out.reserve(env.size());
  for (const auto& [name, value] : env) out.push_back({name, value});
  // Sorting by name makes the body independent of the input order. std::sort is not stable, so
  // duplicate names may come out in either order.
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  return out;
}

ControllerResult<std::string> operationID(ControllerResult<std::string> reply) {
  if (!reply) return reply;
  std::string opId;
  // Anything other than an object with a string opId gives an empty id but still a success; for
  // example, {"opId":5} yields "".
  if (auto v = platform::json::decodeBody(reply.value); v && v->is_object()) {
    if (const Value* id = platform::json::member(*v, "opId"); id != nullptr && id->is_string()) opId = id->get<std::string>();
  }
  return {std::move(opId)};
}

std::string tenantFromContext(const platform::Context& ctx) {
  const auth::Workspace* ws = auth::WorkspaceFromContext(ctx);
  return ws != nullptr ? ws->id : std::string();
}

ControllerClient::ControllerClient(std::shared_ptr<const platform::settings::Source> settings)
    : ControllerClient(std::move(settings), Options{}) {}

// The HTTP client takes the time-out and the body cap once, here. now_ supplies the issue time of
// minted tokens.
ControllerClient::ControllerClient(std::shared_ptr<const platform::settings::Source> settings, Options options, Now now)
    : settings_(std::move(settings)),
      http_({.timeout = options.timeout, .maxBody = options.maxBody}),
      now_(std::move(now)) {}

std::string ControllerClient::workloadBackendMode() const {
  // Only "cli", after trimming and lower-casing, selects the CLI backend. Any other value, such as
  // "clix", means the controller.
  return platform::strfmt::asciiLower(settings_->trimmed("JORV_WORKLOAD_BACKEND")) == "cli" ? "cli" : "controller";
}

bool ControllerClient::controllerConfigured() const {
  // The URL is trimmed for this check but the token is not, so a token of two spaces still counts
  // as set.
  return !settings_->trimmed("JORV_CONTROLLER_URL").empty() &&
         (mintsTokens() || !settings_->text("JORV_CONTROLLER_TOKEN").empty());
}

std::string ControllerClient::controllerBaseURL() const {
  // The URL itself is not trimmed: a value of " " is returned as " ", even though
  // controllerConfigured reports false for it.
  std::string url = settings_->text("JORV_CONTROLLER_URL", "http://127.0.0.1:8080");
  while (url.ends_with('/')) url.pop_back();
  return url;
}

bool ControllerClient::mintsTokens() const { return !settings_->trimmed(kKeyFileEnv).empty(); }

std::string ControllerClient::claimTenant(std::string_view tenant) const {
  if (!tenant.empty()) return std::string(tenant);
  return settings_->text("JORV_CONTROLLER_PRINCIPAL_TENANT", "ostrel-dev");
}

platform::Result<std::string> ControllerClient::controllerPrincipalForTenant(std::string_view tenant) const {
  if (mintsTokens()) return mintControllerPrincipalForTenant(tenant);
  // In static mode a non-empty tenant is logged on every such call, since the static token carries
  // no tenant.
  if (!tenant.empty()) {
    platform::log::printf(
        "controller principal: WARNING — tenant {} requested but running in static-token mode; the container "
        "namespace CANNOT be scoped per tenant. Set JORV_CONTROLLER_PRINCIPAL_KEY_FILE for multi-tenant isolation.",
        platform::strfmt::quote(tenant));
  }
  return settings_->text("JORV_CONTROLLER_TOKEN");
}

platform::Result<std::string> ControllerClient::mintControllerPrincipalForTenant(std::string_view tenant) const {
  // The key path is read and the key loaded on every mint, so a removed or replaced file takes
  // effect on the next call.
  const std::string path = settings_->trimmed(kKeyFileEnv);
  if (path.empty()) return Error("JORV_CONTROLLER_PRINCIPAL_KEY_FILE not set");
  auto key = identity::loadControllerSigningKey(path);
  if (!key) return key.error();
  // The issue time is whole seconds since the epoch, taken from now_. The token expires 60 seconds
  // later; for example, iat 1700000000 gives exp 1700000060.
  const auto issued = std::chrono::duration_cast<std::chrono::seconds>(now_().time_since_epoch()).count();
  identity::JorvClaims claims{.sub = std::string(kPrincipalSubject),
                              .tenant = claimTenant(tenant),
                              .role = {settings_->text("JORV_CONTROLLER_PRINCIPAL_ROLE", "admin")},
                              .assurance = {"high"},
                              .iss = std::string(kPrincipalIssuer),
                              .iat = issued,
                              .exp = issued + 60};
  return identity::signJorvClaimsES256(*key, settings_->text("JORV_CONTROLLER_PRINCIPAL_KID", "ostrel-api-1"), claims);
}

ControllerResult<std::string> ControllerClient::controllerDo(const platform::Context& ctx, std::string_view method,
                                                     std::string_view path, std::optional<std::string> body) const {
  using R = ControllerResult<std::string>;
  // A token error, such as an unreadable key file, fails the call before anything is sent. There
  // is no fallback to the static token. An empty token also stops the call.
  auto token = controllerPrincipalForTenant(tenantFromContext(ctx));
  if (!token) return R::fail(token.error());
  if (token->empty()) return R::fail(Error("controller token not set"));

  platform::httpclient::Request req{.method = std::string(method), .url = controllerBaseURL() + std::string(path)};
  req.headers.set(std::string(kPrincipalHeader), *token);
  // Content-Type and the body go out only when there is a body, so GET requests carry neither.
  if (body) {
    req.headers.set("Content-Type", "application/json");
    req.body = std::move(*body);
  }
  auto reply = http_.send(ctx, req);
  if (!reply) return R::fail(reply.error());
  // A non-2xx status becomes both an Error with the refusal message and the refused field, so
  // callers can test the status, for example 404.
  if (reply->status < 200 || reply->status > 299) {
    ControllerError refusal{reply->status, std::move(reply->body)};
    Error e(refusal.message());
    return {std::string(), std::move(e), std::move(refusal)};
  }
  return {std::move(reply->body)};
}

ControllerResult<std::string> ControllerClient::controllerCreateContainer(const platform::Context& ctx,
                                                                const ControllerContainer& c) const {
  std::string body;
  platform::json::appendTo(body, toJson(c));
  // The reply's opId is extracted. A 2xx reply without one still succeeds, with an empty id.
  return operationID(controllerDo(ctx, "POST", "/controller/v1/containers", std::move(body)));
}

ControllerResult<Value> ControllerClient::getObject(const platform::Context& ctx, std::string path) const {
  using R = ControllerResult<Value>;
  auto reply = controllerDo(ctx, "GET", path);
  // failLike carries over both the error and the refusal, so a 404 stays visible to the caller.
  if (!reply) return R::failLike(reply);
  std::string why;
  auto v = platform::json::decodeBody(reply.value, &why);
  // Decode failures report the path and the decoder's reason; they are not refusals. A reply that
  // decodes but is not an object, such as [], is an error too.
  if (!v) return R::fail(Error("decode " + path + ": " + why));
  if (!v->is_object()) return R::fail(Error("decode " + path + ": reply is not a JSON object"));
  return {std::move(*v)};
}

ControllerResult<Value> ControllerClient::controllerContainerStatus(const platform::Context& ctx, std::string_view id) const {
  return getObject(ctx, "/controller/v1/containers/" + std::string(id) + "/status");
}

ControllerResult<Value> ControllerClient::controllerVMLive(const platform::Context& ctx, std::string_view id) const {
  return getObject(ctx, "/controller/v1/vms/" + std::string(id) + "/live");
}

}  // namespace ostrel::app::workloads
