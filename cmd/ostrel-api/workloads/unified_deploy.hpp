// POST /workload: one request for both kinds of workload. The kind comes
// from `mode` (trimmed, any case: "vm", "jorvvisor", "virtualmachine" and
// "virtual-machine" are a VM, anything else a container); the request is
// rewritten into the decoded request of the VM deploy (image, else
// runtime_base) or the container deploy (runtime_base, else image; name,
// manifest in compact form, env, port and replicas only), which runs in
// process on a recording writer. No second size limit applies to what is
// handed over: the client's body was read under 2 MiB.
//
// A 2xx reply whose body is a JSON object gains `mode` (when missing) and
// `toggleable` (the host's), and goes out compact, keys in byte order, with
// no line break; any other reply passes unchanged, headers included.
// Own failures: 400 INVALID_BODY (unreadable or over 2 MiB), 400 INVALID_JSON.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "cmd/ostrel-api/workloads/deploy_request.hpp"
#include "cmd/ostrel-api/workloads/vm_request.hpp"
#include "platform/http/handler.hpp"

namespace ostrel::app::workloads {

// The deploys of a decoded request: each writes its reply on the writer and
// reads no body.
using ContainerDeploy =
    std::function<void(platform::http::ResponseWriter&, platform::http::Request&, const DeployRequest&)>;
using VMDeploy = std::function<void(platform::http::ResponseWriter&, platform::http::Request&, const VMDeployRequest&)>;

// "vm" or "container".
std::string normalizeMode(std::string_view raw);

platform::http::Handler handleUnifiedDeploy(ContainerDeploy containerDeploy, VMDeploy vmDeploy,
                                            std::function<bool()> toggleable);

}  // namespace ostrel::app::workloads
