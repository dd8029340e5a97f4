#include "cmd/ostrel-api/workloads/unified_deploy.hpp"

#include <map>
#include <optional>

#include "cmd/ostrel-api/workloads/deploy_request.hpp"
#include "cmd/ostrel-api/workloads/vm_request.hpp"
#include "platform/http/recorder.hpp"
#include "platform/http/reply.hpp"
#include "platform/json/json.hpp"
#include "platform/json/raw.hpp"
#include "platform/strfmt/ascii.hpp"
#include "platform/strfmt/strfmt.hpp"

namespace ostrel::app::workloads {
namespace {

using platform::http::Handler;
using platform::http::Request;
using platform::http::ResponseWriter;
using platform::json::ObjectReader;
using platform::json::Value;

struct UnifiedDeployRequest {
  std::string mode;
  std::string runtimeBase;
  std::optional<std::string_view> manifest;  // raw, inside the body
  std::map<std::string, std::string> env;
  std::int64_t port = 0;
  std::int64_t replicas = 0;
  VMDeployRequest vm;  // name and image here too
};

std::optional<UnifiedDeployRequest> decodeUnified(std::string_view body) {
  auto v = platform::json::decodeBody(body);
  if (!v || !v->is_object()) return std::nullopt;
  ObjectReader rd(*v);
  UnifiedDeployRequest req;
  rd.text("mode", req.mode);
  rd.text("name", req.vm.name);
  rd.text("image", req.vm.image);
  rd.text("runtime_base", req.runtimeBase);
  rd.textMap("env", req.env);
  rd.integer("port", req.port);
  rd.integer("replicas", req.replicas);
  if (!readVMFields(rd, req.vm) || !rd.ok()) return std::nullopt;
  if (rd.raw("manifest") != nullptr) {
    req.manifest = platform::json::rawMember(body, "manifest");
    if (!req.manifest) return std::nullopt;
  }
  return req;
}

std::string vmBody(UnifiedDeployRequest req) {
  if (req.vm.image.empty()) req.vm.image = req.runtimeBase;
  std::string out;
  platform::json::appendTo(out, toJson(req.vm));
  return out;
}

// The container deploy's body; the manifest in compact form as it was written.
std::string containerBody(const UnifiedDeployRequest& req) {
  Value v = Value::object();
  v["name"] = req.vm.name;
  v["runtime_base"] = req.runtimeBase.empty() ? req.vm.image : req.runtimeBase;
  v["replicas"] = req.replicas;
  v["env"] = Value::object();
  for (const auto& [k, value] : req.env) v["env"][k] = value;
  v["port"] = req.port;
  std::string out;
  platform::json::appendTo(out, v);
  if (req.manifest) {
    std::string member = R"("manifest":)";
    platform::json::appendCompact(member, *req.manifest);
    out.insert(1, member + ",");
  }
  return out;
}

// Runs `handler` on a copy of `r` with `body`, then writes its reply,
// annotated when it succeeded with a JSON object.
void dispatchAnnotated(ResponseWriter& w, const Request& r, std::string body, const Handler& handler,
                       std::string_view kind, const std::function<bool()>& toggleable) {
  Request inner = r;
  inner.contentLength = static_cast<long long>(body.size());
  inner.body = std::make_shared<platform::http::StringBody>(std::move(body));
  inner.headers.set("Content-Type", "application/json");
  platform::http::ResponseRecorder rec;
  handler(rec, inner);

  for (const auto& [name, value] : rec.sentHeaders().fields()) w.header().set(name, value);
  const int status = rec.code();
  std::string out = rec.body();
  if (status >= 200 && status <= 299) {
    if (auto v = platform::json::decodeBody(out); v && v->is_object()) {
      if (!v->contains("mode")) (*v)["mode"] = kind;
      (*v)["toggleable"] = toggleable();
      platform::json::sortKeys(*v);
      out.clear();
      platform::json::appendTo(out, *v);
    }
  }
  w.writeHeader(status);
  w.write(out);
}

}  // namespace

std::string normalizeMode(std::string_view raw) {
  const std::string mode = platform::strfmt::asciiLower(platform::strfmt::trimSpace(raw));
  return mode == "vm" || mode == "jorvvisor" || mode == "virtualmachine" || mode == "virtual-machine" ? "vm"
                                                                                                        : "container";
}

Handler handleUnifiedDeploy(Handler containerDeploy, Handler vmDeploy, std::function<bool()> toggleable) {
  return [containerDeploy = std::move(containerDeploy), vmDeploy = std::move(vmDeploy),
          toggleable = std::move(toggleable)](ResponseWriter& w, Request& r) {
    w.header().set("Content-Type", "application/json");
    auto body = r.readBody(MaxDeployBody);
    if (!body.ok()) return platform::http::writeFailure(w, 400, "INVALID_BODY", "Could not read request body");
    auto req = decodeUnified(body.data);
    if (!req) return platform::http::writeFailure(w, 400, "INVALID_JSON", "Could not parse request body");
    if (normalizeMode(req->mode) == "vm") {
      return dispatchAnnotated(w, r, vmBody(std::move(*req)), vmDeploy, "vm", toggleable);
    }
    dispatchAnnotated(w, r, containerBody(*req), containerDeploy, "container", toggleable);
  };
}

}  // namespace ostrel::app::workloads
