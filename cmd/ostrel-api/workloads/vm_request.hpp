// The body of POST /vm (the VM routes are in cmd/ostrel-api/vm), decoded
// with the API's rules (first JSON value only, unknown members ignored, exact
// key first then any case, a wrong type fails the body). The unified deploy
// reads the same members from its own request and hands them on encoded by
// toJson.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/errors/result.hpp"
#include "platform/json/json.hpp"

namespace ostrel::app::workloads {

// Bytes the VM deploy reads.
inline constexpr std::size_t MaxVMDeployBody = 2u << 20;
// Bytes a snapshot request reads; more is the same as no body.
inline constexpr std::size_t MaxSnapshotBody = 16u << 10;

struct VMPortRequest {
  std::int64_t port = 0;
  std::string protocol{};
};

struct VMDeployRequest {
  std::string name;
  std::string image;
  std::string engine;
  std::string display;
  std::int64_t vcpu = 0;
  std::int64_t memoryMB = 0;
  std::string diskSize;
  std::string firmware;
  bool tpm = false;
  std::string bridge;
  std::vector<VMPortRequest> ports;
  std::string cloudInitUserData;
};

// Reads the VM members of `rd`'s object into `req`; false on a wrong type.
bool readVMFields(platform::json::ObjectReader& rd, VMDeployRequest& req);
platform::Result<VMDeployRequest> decodeVMDeployRequest(std::string_view body);
// name, image, engine, display, vcpu, memory_mb, disk_size, firmware, tpm,
// bridge, ports [{port, protocol}], cloud_init_user_data.
platform::json::Value toJson(const VMDeployRequest& req);

}  // namespace ostrel::app::workloads
