/*
 * Implements the Corvel prepare gate and the helpers the deploy paths share with it. signedImage
 * calls prepareViaCorvel, which builds a CorvelPrepareRequest from freshly read settings and calls
 * callCorvelPrepare. callCorvelPrepare encodes the body with encodePrepareRequest, posts it and
 * decodes the reply. Both of those wrap an inner error with their own prefix, and prepareViaCorvel
 * returns a digest only for a succeeded status with a real signature. The actor label, express
 * manifest and argument rewrite helpers do not touch the prepare path.
 */
#include "cmd/ostrel-api/workloads/corvel_deploy.hpp"

#include <utility>

#include "internal/clientip/clientip.hpp"
#include "platform/strfmt/ascii.hpp"
#include "platform/strfmt/strfmt.hpp"

namespace ostrel::app::workloads {
namespace {

using platform::Error;
using platform::json::Value;
using platform::strfmt::trimSpace;

// Lowercases ASCII copies of both sides, so "ON", "On" and "on" all equal "on".
bool equalFold(std::string_view a, std::string_view b) {
  return platform::strfmt::asciiLower(a) == platform::strfmt::asciiLower(b);
}

using ledger::types::kOmitEmpty;

// Both members are left out when empty, but publish itself is always written, so an unset publish
// encodes as "publish":{}.
struct PublishSpec {
  std::string registry;
  std::string namespace_;
  template <class V>
  void visit(V& v) {
    v("registry", registry, kOmitEmpty);
    v("namespace", namespace_, kOmitEmpty);
  }
};

// The members of a prepare request after its manifest.
struct PrepareTail {
  // repoRef and publish carry no kOmitEmpty, so the encoded tail is never "{}".
  // encodePrepareRequest depends on this when it splices the tail in after a comma.
  DeployRepoRef repoRef;
  PublishSpec publish;
  std::string track;
  std::string requestedBy;
  std::vector<std::string> deployNodes;
  template <class V>
  void visit(V& v) {
    v("repoRef", repoRef);
    v("publish", publish);
    v("track", track, kOmitEmpty);
    v("requestedBy", requestedBy, kOmitEmpty);
    v("deployNodes", deployNodes, kOmitEmpty);
  }
};

}  // namespace

CorvelSettings CorvelSettings::read(const platform::settings::Source& source) {
  CorvelSettings s;
  s.endpoint = source.trimmed("CORVEL_ENDPOINT");
  while (!s.endpoint.empty() && s.endpoint.back() == '/') s.endpoint.pop_back();
  s.token = source.trimmed("CORVEL_API_TOKEN");
  s.track = source.trimmed("CORVEL_TRACK");
  s.publishRegistry = source.trimmed("CORVEL_PUBLISH_REGISTRY");
  s.publishNamespace = source.trimmed("CORVEL_PUBLISH_NAMESPACE");
  // Only "on", in any letter case, turns the switch on; "true" leaves it off.
  s.switchOn = equalFold(source.trimmed("JORVOSTREL_CORVEL_DEPLOY"), "on");
  s.deployNodes = source.list("JORVOSTREL_DEPLOY_NODES");
  return s;
}

bool corvelDeployEnabled(const platform::settings::Source& source) { return CorvelSettings::read(source).deployEnabled(); }

std::vector<std::string> deployTargetNodes(const platform::settings::Source& source) {
  return source.list("JORVOSTREL_DEPLOY_NODES");
}

DeployRepoRef repoRefFromDeploy(const std::optional<DeployRepoRef>& repo) {
  // A blank url empties the whole reference, even a provider or branch that was set.
  if (!repo || trimSpace(repo->url).empty()) return {};
  return {std::string(trimSpace(repo->url)), std::string(trimSpace(repo->provider)), std::string(trimSpace(repo->branch)),
          std::string(trimSpace(repo->commit)), std::string(trimSpace(repo->tag))};
}

std::string clientActor(const platform::http::Request& r) {
  // The subject header counts only when the immediate peer is a trusted proxy. From any other peer
  // it is ignored, since a caller could set it to any name.
  if (clientip::viaTrustedProxy(r)) {
    std::string_view subject = trimSpace(r.headers.get("X-Jorv-Principal-Subject"));
    if (!subject.empty()) return std::string(subject);
  }
  if (r.remoteAddr.empty()) return "ostrel-api";
  // hostOf drops the port and IPv6 brackets: "[2001:db8::1]:80" gives "ostrel-api:2001:db8::1".
  return "ostrel-api:" + std::string(clientip::hostOf(r.remoteAddr));
}

std::string expressManifest(std::string_view workloadId, std::string_view baseImage) {
  Value m = Value::object();
  m["format_version"] = "2.0";
  m["id"] = std::string(workloadId);
  m["source_image"] = std::string(baseImage);
  m["version"] = "0.0.0";
  std::string out;
  platform::json::appendTo(out, m);
  return out;
}

std::vector<std::string> rewriteDeployArgsForSignedDigest(const std::vector<std::string>& args, const std::string& digest) {
  std::vector<std::string> out;
  out.reserve(args.size() + 1);
  if (!args.empty()) out.push_back(args.front());
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Skips both the flag and its value. When "--manifest" is the last argument, ++i just ends the
    // loop.
    if (a == "--manifest") {
      ++i;
    } else if (a == "--name" || a == "--port" || a == "--env-file") {
      out.push_back(a);
      // A value-taking flag at the end is kept alone: {"deploy","--port"} gives
      // {"deploy","--port",digest}.
      if (i + 1 < args.size()) out.push_back(args[++i]);
    } else if (a.starts_with("--")) {
      out.push_back(a);
    }
  }
  out.push_back(digest);
  return out;
}

std::string encodePrepareRequest(const CorvelPrepareRequest& req) {
  // The manifest goes in as the compact bytes it already is; the rest is
  // written by the record codec.
  const Value tail = ledger::types::toJson(PrepareTail{req.repoRef, {req.publishRegistry, req.publishNamespace},
                                                      req.track, req.requestedBy, req.deployNodes});
  std::string out = "{\"workloadId\":";
  platform::json::appendString(out, req.workloadId);
  out += ",\"manifest\":";
  // An empty manifest writes null. Otherwise its bytes are copied as they are, so "1.50" is not
  // re-encoded.
  out += req.manifest.empty() ? std::string_view("null") : std::string_view(req.manifest);
  out += ',';
  std::string rest;
  platform::json::appendTo(rest, tail);
  // Position 0 of rest is the "{" of tail's object, and tail's closing "}" ends the whole body.
  out.append(rest, 1);  // tail's members, without its "{"
  return out;
}

Corvel::Corvel(std::shared_ptr<const platform::settings::Source> settings)
    : settings_(std::move(settings)),
      prepareClient_({.timeout = kPrepareTimeout, .maxBody = kPrepareReplyLimit, .truncateBody = true}) {}

platform::Result<CorvelPrepareResult> Corvel::callCorvelPrepare(const platform::Context& ctx,
                                                                const CorvelPrepareRequest& req) const {
  const CorvelSettings s = CorvelSettings::read(*settings_);
  // Without both an endpoint and a token nothing is sent and the prepare fails, so the gate stays
  // closed.
  if (s.endpoint.empty() || s.token.empty()) return Error("corvel endpoint or token not configured");
  platform::httpclient::Request out{.method = "POST", .url = s.endpoint + "/api/v1/prepare"};
  out.headers.set("Content-Type", "application/json");
  out.headers.set("Authorization", "Bearer " + s.token);
  out.body = encodePrepareRequest(req);
  auto reply = prepareClient_.send(ctx.withTimeout(kPrepareTimeout), out);
  if (!reply) return Error::wrap("contacting corvel", reply.error());
  // Any status outside 2xx fails without decoding. For example, a rejected token gives "corvel
  // prepare returned HTTP 401".
  if (reply->status < 200 || reply->status > 299) return Error(fmt::format("corvel prepare returned HTTP {}", reply->status));

  // A reply cut at kPrepareReplyLimit is incomplete JSON, so an oversized reply fails here as a
  // decoding error.
  auto res = ledger::types::decodeJSON<CorvelPrepareResult>(reply->body);
  if (!res) return Error::wrap("decoding corvel prepare result", res.error());
  return res;
}

platform::Result<std::string> Corvel::prepareViaCorvel(const platform::Context& ctx, std::string_view workloadId,
                                                       std::string manifest, std::string requester,
                                                       const DeployRepoRef& repoRef) const {
  CorvelSettings s = CorvelSettings::read(*settings_);
  CorvelPrepareRequest req{.workloadId = std::string(workloadId),
                           .manifest = std::move(manifest),
                           .repoRef = repoRef,
                           .publishRegistry = std::move(s.publishRegistry),
                           .publishNamespace = std::move(s.publishNamespace),
                           .track = std::move(s.track),
                           .requestedBy = std::move(requester),
                           .deployNodes = std::move(s.deployNodes)};
  auto res = callCorvelPrepare(ctx, req);
  if (!res) return Error::wrap("corvel prepare failed (deploy refused, fail-closed)", res.error());
  // "SUCCEEDED" passes too. On failure the message uses Corvel's error text, or the status when
  // the error text is empty.
  if (!equalFold(res->status, "succeeded")) {
    return Error("corvel prepare did not succeed (deploy refused, fail-closed): " +
                 (res->error.empty() ? res->status : res->error));
  }
  // The digest is tested in trimmed form but returned untrimmed.
  if (trimSpace(res->manifestDigest).empty() || !res->signature) return errCorvelUnsigned;
  std::string_view format = trimSpace(res->signature->format);
  if (format.empty() || equalFold(format, "stub")) return errCorvelUnsigned;
  return std::move(res->manifestDigest);
}

platform::Result<std::string> Corvel::signedImage(const platform::Context& ctx, std::string_view workloadId,
                                                  std::string manifest, std::string requester,
                                                  const DeployRepoRef& repoRef, bool toolArgument) const {
  auto digest = prepareViaCorvel(ctx, workloadId, std::move(manifest), std::move(requester), repoRef);
  // A failed prepare is returned unchanged. The leading "-" check applies only to a digest that
  // will be a tool argument.
  if (digest && toolArgument && digest->starts_with('-')) {
    return Error("signed digest is not an image reference: " + platform::strfmt::quote(*digest));
  }
  return digest;
}

}  // namespace ostrel::app::workloads
