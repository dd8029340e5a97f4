// The workload name check of the handlers, from the component that owns it.
#pragma once

#include "pkg/workloadname/workloadname.hpp"

namespace ostrel::app::workloads {

using workloadname::isValidWorkloadName;

}  // namespace ostrel::app::workloads
