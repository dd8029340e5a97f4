// A double of the remote container controller on the test kit's recording
// server. It checks X-Jorv-Principal on every call it serves itself (the
// static token, or an ES256 token: exact header bytes, claim order,
// exp - iat = 60, signature by the key of a PEM file), keeps containers and
// VMs per (tenant, name), and serves
//   POST /controller/v1/containers              201 {"opId":"op-1"}, stored under the caller's tenant
//   GET  /controller/v1/containers/{id}/status  the stored status object, else 404
//   GET  /controller/v1/vms/{id}/live           the stored live object, else 404
// A refused principal gets 401. The tenant of a static-token call is "".
// Scripted answers go on server() at exact paths, which win over these.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "tests/kit/recording_server.hpp"

namespace ostrel::tests::doubles {

class ControllerDouble {
 public:
  ControllerDouble();

  void acceptStaticToken(std::string token);
  // Accept tokens signed by the private key in `pemPath` under `kid`.
  void acceptSigningKey(const std::string& pemPath, std::string kid = "ostrel-api-1");

  void putContainer(const std::string& tenant, const std::string& name, std::string statusJson = R"({"state":"running"})");
  void forgetContainer(const std::string& tenant, const std::string& name);
  void putVM(const std::string& tenant, const std::string& name, std::string liveJson);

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

  mutable std::mutex mu_;
  std::string staticToken_;
  std::string publicKeyPem_;
  std::string kid_;
  std::map<std::pair<std::string, std::string>, std::string> objects_;  // (tenant, kind/name) -> JSON
  std::vector<std::string> refusals_;
  std::vector<std::string> tenants_;
  kit::RecordingServer server_;
};

}  // namespace ostrel::tests::doubles
