// A double of the remote container controller on the test kit's recording
// server. It checks X-Jorv-Principal on every call it serves itself (the
// static token, or an ES256 token: exact header bytes, claim order,
// exp - iat = 60, signature by the key of a PEM file), keeps containers and
// VMs per (tenant, name), and serves
//   POST /controller/v1/containers              201 {"opId":"op-1"}, stored under the caller's tenant
//   GET  /controller/v1/containers/{id}/status  the stored status object, else 404
//   GET  /controller/v1/vms/{id}/live           the stored live object, else 404
//   POST   /controller/v1/containers/{id}/actions, /freeze, /thaw, /exec
//   GET    /controller/v1/containers/{id}/console
//   DELETE /controller/v1/containers/{id}        (forgets it)
//                                               200 {"opId":"op-<n>"} for a stored container, else 404
//   GET    /controller/v1/containers/{id}/logs   the log script (below) for a stored container, else 404
//   POST   /controller/v1/vms                    201 {"opId":"op-<n>"}, stored under the caller's tenant
//                                               with live {"phase":"Pending"}; 409 when it exists
//   POST   /controller/v1/vms/{id}/actions, DELETE /controller/v1/vms/{id} (forgets it)
//                                               200 {"opId":"op-<n>"} for a stored VM, else 404
// A refused principal gets 401. The tenant of a static-token call is "".
// Scripted answers go on server() at exact paths, which win over these.
#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "tests/kit/recording_server.hpp"

namespace ostrel::tests::doubles {

// How GET .../logs answers: `bytes` bytes of log lines in chunks of
// `piece`, `pause` after each; with `dropAfter` > 0 the connection is dropped
// once that many bytes are out, before the final chunk.
struct LogScript {
  std::size_t bytes = 64;
  std::size_t piece = 64 * 1024;
  std::chrono::milliseconds pause{0};
  std::size_t dropAfter = 0;
};

class ControllerDouble {
 public:
  ControllerDouble();

  void acceptStaticToken(std::string token);
  // Accept tokens signed by the private key in `pemPath` under `kid`.
  void acceptSigningKey(const std::string& pemPath, std::string kid = "ostrel-api-1");

  void putContainer(const std::string& tenant, const std::string& name, std::string statusJson = R"({"state":"running"})");
  void forgetContainer(const std::string& tenant, const std::string& name);
  void putVM(const std::string& tenant, const std::string& name, std::string liveJson);

  void setLog(LogScript script);
  // Whether a container or VM is stored under (tenant, name).
  bool hasContainer(const std::string& tenant, const std::string& name) const;
  bool hasVM(const std::string& tenant, const std::string& name) const;

  // Why each refused principal was refused, in order.
  std::vector<std::string> refusals() const;
  // The tenant claim of each accepted call, in order.
  std::vector<std::string> tenants() const;

  kit::RecordingServer& server() { return server_; }
  std::string url() const { return server_.url(); }

 private:
  // The caller's tenant, or the reason the principal is refused.
  std::pair<bool, std::string> checkPrincipal(const std::string& token);
  void serveObject(platform::http::ResponseWriter& w, platform::http::Request& r, const char* kind);
  // The tenant of an accepted principal and the id of the path when
  // `kind`/<id> is stored; otherwise the 401 or 404 is written and false returned.
  bool findStored(platform::http::ResponseWriter& w, platform::http::Request& r, const char* kind, std::string& tenant,
                  std::string& id);
  void serveOperation(platform::http::ResponseWriter& w, platform::http::Request& r, const char* kind, bool forget);
  void serveLog(platform::http::ResponseWriter& w, platform::http::Request& r);
  // The caller's tenant and the metadata.name of a create; otherwise the 401
  // or 400 is written and false returned.
  bool acceptCreate(platform::http::ResponseWriter& w, platform::http::Request& r, std::string& tenant, std::string& name);
  void serveCreateVM(platform::http::ResponseWriter& w, platform::http::Request& r);
  void writeOp(platform::http::ResponseWriter& w, int status);

  mutable std::mutex mu_;
  std::string staticToken_;
  std::string publicKeyPem_;
  std::string kid_;
  std::map<std::pair<std::string, std::string>, std::string> objects_;  // (tenant, kind/name) -> JSON
  std::vector<std::string> refusals_;
  std::vector<std::string> tenants_;
  LogScript log_;
  int ops_ = 0;
  kit::RecordingServer server_;
};

}  // namespace ostrel::tests::doubles
