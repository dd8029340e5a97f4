// The body of POST /workload/deploy, decoded with the API's rules (the
// first JSON value only, unknown members ignored, exact key first then any
// case, a wrong type fails the body). `manifest` is kept as the bytes the
// client wrote: it is passed on to Corvel and to the runtime tool, never
// read as a record here.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "cmd/ostrel-api/workloads/corvel_deploy.hpp"
#include "platform/errors/result.hpp"

namespace ostrel::app::workloads {

// Bytes the deploy route reads.
inline constexpr std::size_t MaxDeployBody = 2u << 20;

// The environment of a deploy, by name.
using EnvMap = std::map<std::string, std::string, std::less<>>;

struct DeployRequest {
  std::string name;
  std::optional<std::string> manifest;  // the raw bytes; a JSON null counts as given ("null")
  std::string binaryURL;
  std::string runtimeBase;
  std::optional<DeployRepoRef> repo;
  std::int64_t replicas = 0;
  EnvMap env;
  std::int64_t port = 0;
  std::int64_t containerPort = 0;
  std::string runtime;
  std::string arch;

  // `runtime` is "emulated" in any case.
  bool emulated() const;
  // The manifest in compact form, "" when none was given.
  std::string compactManifest() const;
};

// Decodes `body` (already read under MaxDeployBody). Fails on anything the
// decoder refuses: syntax, a first value that is not an object, wrong types
// (device_config's members included), integers out of range or with fractions.
platform::Result<DeployRequest> decodeDeployRequest(std::string_view body);

}  // namespace ostrel::app::workloads
