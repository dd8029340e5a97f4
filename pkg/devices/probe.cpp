#include "pkg/devices/probe.hpp"

#include "platform/proc/proc.hpp"

namespace ostrel::devices {

std::optional<std::string> runProbe(const platform::Context& ctx, const std::vector<std::string>& argv) {
  platform::proc::Options options;
  options.outLimit = kProbeOutputCap;
  options.errLimit = 4 << 10;
  auto outcome = platform::proc::run(ctx.withTimeout(kProbeLimit), argv, options);
  if (!outcome || outcome->error()) return std::nullopt;
  return std::move(outcome->out);
}

}  // namespace ostrel::devices
