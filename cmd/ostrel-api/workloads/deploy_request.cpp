/*
 * Decodes the deploy body into a DeployRequest. Members are read through one ObjectReader, which
 * records type errors instead of stopping, and the outcome is checked once at the end, so any
 * single bad member fails the whole body. The manifest is copied as raw text from the body, and
 * the nested repo and device_config objects get their own readers whose results join `ok`.
 */
#include "cmd/ostrel-api/workloads/deploy_request.hpp"

#include <vector>

#include "platform/json/json.hpp"
#include "platform/json/raw.hpp"
#include "platform/strfmt/ascii.hpp"

namespace ostrel::app::workloads {
namespace {

using platform::Error;
using platform::json::ObjectReader;
using platform::json::Value;

// A member that must be an object when present and not null.
const Value* objectMember(ObjectReader& rd, std::string_view key, bool& ok) {
  // Absent or null gives nullptr and leaves `ok` alone; any other non-object clears `ok`, and once
  // `ok` is false no member is returned for reading.
  const Value* v = rd.raw(key);
  if (v == nullptr || v->is_null()) return nullptr;
  if (!v->is_object()) ok = false;
  return ok ? v : nullptr;
}

}  // namespace

bool DeployRequest::emulated() const { return platform::strfmt::asciiLower(runtime) == "emulated"; }

std::string DeployRequest::compactManifest() const {
  std::string out;
  if (manifest) platform::json::appendCompact(out, *manifest);
  return out;
}

platform::Result<DeployRequest> decodeDeployRequest(std::string_view body) {
  const Error invalid("invalid deploy request");
  auto v = platform::json::decodeBody(body);
  if (!v || !v->is_object()) return invalid;
  ObjectReader rd(*v);
  DeployRequest req;
  rd.text("name", req.name);
  rd.text("binary_url", req.binaryURL);
  rd.text("runtime_base", req.runtimeBase);
  rd.integer("replicas", req.replicas);
  std::map<std::string, std::string> env;
  rd.textMap("env", env);
  req.env.insert(env.begin(), env.end());
  rd.integer("port", req.port);
  rd.integer("container_port", req.containerPort);
  rd.text("runtime", req.runtime);
  rd.text("arch", req.arch);
  bool ok = rd.ok();
  // rawMember takes the manifest's bytes from the body text itself, so a JSON null is kept as
  // "null" and counts as given.
  if (rd.raw("manifest") != nullptr) {
    auto raw = platform::json::rawMember(body, "manifest");
    if (!raw) return invalid;
    req.manifest = std::string(*raw);
  }
  if (const Value* repo = objectMember(rd, "repo", ok)) {
    ObjectReader rr(*repo);
    DeployRepoRef ref;
    rr.text("url", ref.url);
    rr.text("provider", ref.provider);
    rr.text("branch", ref.branch);
    rr.text("commit", ref.commit);
    rr.text("tag", ref.tag);
    ok = ok && rr.ok();
    req.repo = std::move(ref);
  }
  if (const Value* device = objectMember(rd, "device_config", ok)) {
    // Not used on this road, but a wrong type still fails the body.
    ObjectReader dr(*device);
    bool flag = false;
    std::string mode;
    // The values are thrown away; reading them only lets a wrong type clear the reader's ok.
    for (const char* key : {"display", "audio", "gpu", "camera", "usb"}) dr.boolean(key, flag);
    dr.text("mode", mode);
    ok = ok && dr.ok();
  }
  if (!ok) return invalid;
  return req;
}

}  // namespace ostrel::app::workloads
