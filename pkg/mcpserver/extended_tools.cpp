// The tools that reach beyond the host's workloads: organisation creation,
// application run, attestation submit, compliance scan and FIPS posture.
#include <chrono>

#include "ledger/ledger/escape.hpp"
#include "pkg/mcpserver/command.hpp"
#include "pkg/mcpserver/tools.hpp"
#include "platform/httpclient/httpclient.hpp"
#include "platform/timefmt/timefmt.hpp"

namespace ostrel::mcpserver {
namespace {

using platform::json::Value;
using namespace std::chrono_literals;

// Each backend request made by these tools, the organisation and attestation POSTs and the FIPS
// GET, is bounded by ten seconds.
constexpr auto kExtendedHTTPTimeout = 10s;
// Reply bodies read by postJSON are capped at 1 << 20 = 1,048,576 bytes, with the client built
// with truncateBody set.
constexpr std::size_t kMaxPostReply = 1 << 20;
// FIPS API replies are capped at 64 << 10 = 65,536 bytes, a smaller limit than the POST replies.
constexpr std::size_t kMaxFIPSReply = 64 << 10;
// The ledger of jorv_attest_submit when JORV_LEDGER_URL is unset: this host.
constexpr std::string_view kDefaultLedgerURL = "http://127.0.0.1:8083";
// The processor architecture this server is built for, in the product's words.
#if defined(__aarch64__)
constexpr std::string_view kArch = "arm64";
#else
// Any build that is not aarch64 reports amd64; handleFIPSStatus sends this value as "goarch" on
// its CLI path.
constexpr std::string_view kArch = "amd64";
#endif

// The reply body as a JSON object, or {"raw_output": body} when it is not one.
Value objectOrRaw(const std::string& body) {
  // Invalid JSON, arrays, strings and numbers all fall through to raw_output. For example, the
  // body "created ok" becomes {"raw_output":"created ok"}.
  auto v = platform::json::decodeBody(body);
  if (v && v->is_object()) return std::move(*v);
  return {{"raw_output", body}};
}

// `answer` with the members of `out` when it is a JSON object, else with
// `raw_output` the trimmed text.
Value mergedOutput(Value answer, const std::string& out) {
  // When the output is not merged, only its trimmed text is kept, under raw_output, and that
  // replaces any raw_output that answer already held.
  if (!mergeObjectOutput(answer, out)) answer["raw_output"] = trimmed(out);
  return answer;
}

// "<what> (<scheme://host[:port]>): <reason>" for a request that got no
// reply. Backend URLs come from settings and may carry credentials or a
// token in their query: callers see only the origin.
std::string unreachable(std::string_view what, const std::string& url, const platform::Error& err) {
  // The wrapped cause is preferred when there is one, so the message gives the transport's own
  // reason rather than the wrapper's text.
  const platform::Error& reason = err.cause() != nullptr ? *err.cause() : err;
  return std::string(what) + " (" + platform::httpclient::originOf(url) + "): " + reason.message();
}

// POSTs `body` as JSON with a bearer key when one is given; the reply object
// (or {"raw_output": ...}) for a status below 400.
platform::Result<Value> postJSON(const platform::Context& ctx, const std::string& url, const std::string& bearer,
                                 const Value& body) {
  // A new client is built on each call, so the limits above apply per request and no connection
  // state is shared between tools.
  platform::httpclient::Client client({.timeout = kExtendedHTTPTimeout, .maxBody = kMaxPostReply, .truncateBody = true});
  platform::httpclient::Request req{.method = "POST", .url = url, .body = {}};
  // The body is serialized with appendTo, so keys go out in whatever order the Value already
  // holds.
  platform::json::appendTo(req.body, body);
  req.headers.set("Content-Type", "application/json");
  req.headers.set("Accept", "application/json");
  // An empty key sends no Authorization header at all. handleAttestSubmit always passes "", so it
  // never authenticates.
  if (!bearer.empty()) req.headers.set("Authorization", "Bearer " + bearer);
  auto resp = client.send(ctx, req);
  if (!resp) return platform::Error(unreachable("backend unreachable", url, resp.error()));
  // Only statuses of 400 and above fail; 201 and 3xx replies are decoded as success. A 409 with
  // body "  exists \n" yields "status 409: exists".
  if (resp->status >= 400) {
    return platform::Error("status " + std::to_string(resp->status) + ": " + trimmed(resp->body));
  }
  return objectOrRaw(resp->body);
}

}  // namespace

ToolResult handleOrgCreate(const ToolEnv& env, const Call& call, const Args& args) {
  const std::string name = args.text("name");
  // A name that is only whitespace is refused, but a valid name is sent untrimmed. No record is
  // emitted for this refusal.
  if (trimmed(name).empty()) return toolError("Error: organization name is required");
  const std::string url = env.settings.trimmed("JORV_ORG_API_URL");
  if (url.empty()) {
    return toolError(
        "jorv_org_create unavailable: JORV_ORG_API_URL is not set on this MCP server. Configure the Jorv Ostrel org "
        "endpoint to enable org provisioning.");
  }
  Value body = {{"name", name}};
  // Optional fields are copied only when non-empty. For example, "slug":"" is left out of the body
  // rather than sent as an empty string.
  for (const char* key : {"slug", "plan", "owner_email"}) {
    if (std::string v = args.text(key); !v.empty()) body[key] = std::move(v);
  }
  auto reply = postJSON(call.ctx, url, env.settings.text("JORV_ORG_API_KEY"), body);
  std::optional<std::string> error;
  if (!reply) error = reply.error().message();
  // A record is emitted for success (error nullopt) and for failure alike; on failure the backend
  // message becomes the record's outcome detail.
  env.emitter.emit("jorv_org_create", name, actorFor(env, call, "jorv_org_create"), error);
  if (!reply) return toolError("org create failed: " + *error);
  return sortedResult(std::move(*reply));
}

ToolResult handleAppRun(const ToolEnv& env, const Call& call, const Args& args) {
  const std::string name = args.text("name");
  if (trimmed(name).empty()) return toolError("Error: application name is required");
  const std::string image = args.text("image");
  const std::string manifestURL = args.text("manifest_url");
  const std::string appID = args.text("app_id");
  // At least one source is required; every source that is given is passed on, so image and
  // manifest_url can go together.
  if (image.empty() && manifestURL.empty() && appID.empty()) {
    return toolError("Error: one of image, manifest_url, or app_id is required");
  }
  std::vector<std::string> cmd = {"app", "run", "--name", name};
  if (!image.empty()) cmd.insert(cmd.end(), {"--image", image});
  if (!manifestURL.empty()) cmd.insert(cmd.end(), {"--manifest-url", manifestURL});
  if (!appID.empty()) cmd.insert(cmd.end(), {"--app-id", appID});
  // Only a positive port is passed. For example, port 80 adds "--port 80", while 0 or a negative
  // value adds nothing.
  if (std::int64_t port = args.integer("port"); port > 0) cmd.insert(cmd.end(), {"--port", std::to_string(port)});
  if (args.boolean("detach")) cmd.push_back("--detach");
  // Each env entry becomes its own "--env k=v" pair, in the map's iteration order.
  for (const auto& [k, v] : args.textMap("env")) cmd.insert(cmd.end(), {"--env", k + "=" + v});
  env.logf("jorv " + loggedArgs(cmd));

  // The command is logged before it runs, so a failing run still leaves its argument line in the
  // log.
  auto run = runCommand(call.ctx, "jorv", cmd);
  Value answer = {{"app", name}};
  if (!run.error) {
    answer["status"] = "running";
    answer["output"] = trimmed(run.out);
    env.emitter.emit("jorv_app_run", name, actorFor(env, call, "jorv_app_run"), std::nullopt);
    return sortedResult(std::move(answer));
  }
  answer["status"] = "failed";
  answer["error"] = trimmed(run.err);
  // On failure, stderr becomes "error". Stdout is added only when it was non-empty, so a silent
  // failure carries just app, error and status.
  if (!run.out.empty()) answer["stdout"] = trimmed(run.out);
  env.emitter.emit("jorv_app_run", name, actorFor(env, call, "jorv_app_run"), "app run failed: " + trimmed(run.err));
  // A failed run still answers a sorted JSON object, with the error mark set, rather than plain
  // text.
  return sortedResult(std::move(answer), true);
}

ToolResult handleAttestSubmit(const ToolEnv& env, const Call& call, const Args& args) {
  const std::string scheme = args.text("scheme");
  const std::string digest = args.text("image_digest");
  if (trimmed(scheme).empty()) return toolError("Error: scheme is required (e.g. apple-app-attest-v2)");
  // Only the prefix is checked, so a bare "sha256:" with no hex is accepted.
  if (!digest.starts_with("sha256:")) return toolError("Error: image_digest must be a sha256: digest");
  std::string base = env.settings.text("JORV_LEDGER_URL", kDefaultLedgerURL);
  while (!base.empty() && base.back() == '/') base.pop_back();

  Value body = {{"scheme", scheme}, {"image_digest", digest}};
  if (std::string att = args.text("attestation_object"); !att.empty()) body["attestation_object"] = std::move(att);
  Value extra = args.object("extra");
  // Members of extra overwrite the named fields. For example, extra {"scheme":"x"} replaces the
  // scheme argument "slsa" in the body that is sent.
  for (auto& [k, v] : extra.items()) body[k] = std::move(v);
  // Keys are sorted so the body goes out in ascending key order; the test expects
  // {"image_digest":...,"n":1,"scheme":"x"}.
  platform::json::sortKeys(body);
  // This call sends no bearer and emits no record, on both success and failure.
  auto reply = postJSON(call.ctx, base + "/v1/attest", "", body);
  if (!reply) return toolError("attestation submit failed: " + reply.error().message());
  return sortedResult(std::move(*reply));
}

ToolResult handleComplianceScan(const ToolEnv& env, const Call& call, const Args& args) {
  const std::string digest = args.text("image_digest");
  if (!digest.starts_with("sha256:")) return toolError("Error: image_digest must be a sha256: digest");
  // The digest goes in as a positional argument before the optional "--framework <name>".
  std::vector<std::string> cmd = {"comply", "check", "--json", digest};
  if (std::string framework = args.text("framework"); !framework.empty()) {
    cmd.insert(cmd.end(), {"--framework", framework});
  }
  env.logf("jorvainer " + loggedArgs(cmd));
  auto run = runCommand(call.ctx, "jorvainer", cmd);
  if (run.error) {
    // Any jorvainer failure, whether a missing program or a non-zero exit, retries jorv with the
    // same arguments. Only the second run's stderr is reported.
    run = runCommand(call.ctx, "jorv", cmd);
    if (run.error) return toolError("compliance scan failed: " + trimmed(run.err));
  }
  // Members of the command's JSON output override the seeded image_digest. For example, output
  // "sha256:other" replaces the requested "sha256:ab".
  return sortedResult(mergedOutput({{"image_digest", digest}}, run.out));
}

ToolResult handleFIPSStatus(const ToolEnv& env, const Call& call, const Args& args) {
  const std::string node = args.text("node");
  // A non-empty trimmed JORV_FIPS_API_URL selects the HTTP path. Otherwise the local jorvainer CLI
  // is asked.
  if (std::string url = env.settings.trimmed("JORV_FIPS_API_URL"); !url.empty()) {
    if (!node.empty()) {
      // The separator depends on the existing query. For example, ".../fips?x=1" with node "node
      // a" becomes "...?x=1&node=node+a".
      url += url.find('?') == std::string::npos ? '?' : '&';
      url += ledger::Query().add("node", node).encoded();
    }
    platform::httpclient::Client client(
        {.timeout = kExtendedHTTPTimeout, .maxBody = kMaxFIPSReply, .truncateBody = true});
    platform::httpclient::Request req{.method = "GET", .url = url};
    req.headers.set("Accept", "application/json");
    auto resp = client.send(call.ctx, req);
    if (!resp) return toolError(unreachable("fips status backend unreachable", url, resp.error()));
    if (resp->status >= 400) {
      return toolError("fips status returned " + std::to_string(resp->status) + ": " + trimmed(resp->body));
    }
    // Success here only requires a status below 400, and the body is passed through as an object
    // or as raw_output.
    return sortedResult(objectOrRaw(resp->body));
  }

  auto run = runCommand(call.ctx, "jorvainer", {"version", "--json"});
  // The node argument is echoed even when empty, and "checked" records the time of this call in
  // RFC 3339.
  Value answer = {{"node", node},
                  {"goarch", kArch},
                  {"goos", "linux"},
                  {"backend", "cli"},
                  {"checked", platform::timefmt::formatRFC3339(std::chrono::system_clock::now())}};
  // A failed CLI run reports fips_build false with the error mark, so callers cannot tell "not
  // FIPS" from "could not check" without reading "error".
  if (run.error) {
    answer["fips_build"] = false;
    answer["error"] = trimmed(run.err);
    answer["note"] = "jorvainer CLI unavailable on this host; configure JORV_FIPS_API_URL to query a node directly";
    return sortedResult(std::move(answer), true);
  }
  // Output members are merged over the seeded fields, so the CLI's own values win on any key they
  // share.
  return sortedResult(mergedOutput(std::move(answer), run.out));
}

}  // namespace ostrel::mcpserver
