#include "cmd/ostrel-api/workloads/vm_request.hpp"

namespace ostrel::app::workloads {

using platform::json::ObjectReader;
using platform::json::Value;

bool readVMFields(ObjectReader& rd, VMDeployRequest& req) {
  rd.text("engine", req.engine);
  rd.text("display", req.display);
  rd.integer("vcpu", req.vcpu);
  rd.integer("memory_mb", req.memoryMB);
  rd.text("disk_size", req.diskSize);
  rd.text("firmware", req.firmware);
  rd.boolean("tpm", req.tpm);
  rd.text("bridge", req.bridge);
  rd.text("cloud_init_user_data", req.cloudInitUserData);
  bool ok = rd.ok();
  if (const Value* ports = rd.raw("ports"); ports != nullptr && !ports->is_null()) {
    if (!ports->is_array()) return false;
    for (const Value& p : *ports) {
      VMPortRequest port;
      if (!p.is_null()) {
        ObjectReader pr(p);
        pr.integer("port", port.port);
        pr.text("protocol", port.protocol);
        ok = ok && pr.ok();
      }
      req.ports.push_back(std::move(port));
    }
  }
  return ok;
}

platform::Result<VMDeployRequest> decodeVMDeployRequest(std::string_view body) {
  const platform::Error invalid("invalid VM deploy request");
  auto v = platform::json::decodeBody(body);
  if (!v || !v->is_object()) return invalid;
  ObjectReader rd(*v);
  VMDeployRequest req;
  rd.text("name", req.name);
  rd.text("image", req.image);
  if (!readVMFields(rd, req) || !rd.ok()) return invalid;
  return req;
}

Value toJson(const VMDeployRequest& req) {
  Value v = Value::object();
  v["name"] = req.name;
  v["image"] = req.image;
  v["engine"] = req.engine;
  v["display"] = req.display;
  v["vcpu"] = req.vcpu;
  v["memory_mb"] = req.memoryMB;
  v["disk_size"] = req.diskSize;
  v["firmware"] = req.firmware;
  v["tpm"] = req.tpm;
  v["bridge"] = req.bridge;
  Value ports = Value::array();
  for (const auto& p : req.ports) {
    Value e = Value::object();
    e["port"] = p.port;
    e["protocol"] = p.protocol;
    ports.push_back(std::move(e));
  }
  v["ports"] = std::move(ports);
  v["cloud_init_user_data"] = req.cloudInitUserData;
  return v;
}

}  // namespace ostrel::app::workloads
