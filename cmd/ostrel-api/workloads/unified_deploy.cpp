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

VMDeployRequest vmRequest(UnifiedDeployRequest req) {
  if (req.vm.image.empty()) req.vm.image = std::move(req.runtimeBase);
  return std::move(req.vm);
}

// The container deploy's request; the manifest in compact form as it was written.
DeployRequest containerRequest(UnifiedDeployRequest req) {
  DeployRequest out;
  out.name = std::move(req.vm.name);
  out.runtimeBase = req.runtimeBase.empty() ? std::move(req.vm.image) : std::move(req.runtimeBase);
  out.replicas = req.replicas;
  out.env = EnvMap(std::make_move_iterator(req.env.begin()), std::make_move_iterator(req.env.end()));
  out.port = req.port;
  if (req.manifest) platform::json::appendCompact(out.manifest.emplace(), *req.manifest);
  return out;
}

// Runs `deploy` on `r` with a recording writer, then writes its reply,
// annotated when it succeeded with a JSON object.
template <class Deploy, class Decoded>
void dispatchAnnotated(ResponseWriter& w, Request& r, const Decoded& req, const Deploy& deploy, std::string_view kind,
                       const std::function<bool()>& toggleable) {
  platform::http::ResponseRecorder rec;
  deploy(rec, r, req);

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

Handler handleUnifiedDeploy(ContainerDeploy containerDeploy, VMDeploy vmDeploy, std::function<bool()> toggleable) {
  return [containerDeploy = std::move(containerDeploy), vmDeploy = std::move(vmDeploy),
          toggleable = std::move(toggleable)](ResponseWriter& w, Request& r) {
    w.header().set("Content-Type", "application/json");
    auto body = r.readBody(MaxDeployBody);
    if (!body.ok()) return platform::http::writeFailure(w, 400, "INVALID_BODY", "Could not read request body");
    auto req = decodeUnified(body.data);
    if (!req) return platform::http::writeFailure(w, 400, "INVALID_JSON", "Could not parse request body");
    if (normalizeMode(req->mode) == "vm") {
      return dispatchAnnotated(w, r, vmRequest(std::move(*req)), vmDeploy, "vm", toggleable);
    }
    dispatchAnnotated(w, r, containerRequest(std::move(*req)), containerDeploy, "container", toggleable);
  };
}

}  // namespace ostrel::app::workloads
