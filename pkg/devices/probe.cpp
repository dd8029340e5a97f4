/*
 * Runs host programs and reads host files for the probes, both bounded. A run lasts until the
 * sooner of the caller's deadline and kProbeLimit, with capped output. A file read stops at
 * kProbeOutputCap bytes.
 */
#include "pkg/devices/probe.hpp"

#include <fstream>

#include "platform/proc/proc.hpp"

namespace ostrel::devices {

std::optional<std::string> runProbe(const platform::Context& ctx, const std::vector<std::string>& argv) {
  platform::proc::Options options;
  options.outLimit = kProbeOutputCap;
  options.errLimit = 4 << 10;
  auto outcome = platform::proc::run(ctx.withTimeout(kProbeLimit), argv, options);
  // Either a failed start or a run that reports an error yields nothing, and any partial output is
  // dropped.
  if (!outcome || outcome->error()) return std::nullopt;
  return std::move(outcome->out);
}

std::optional<std::string> readHostFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text(kProbeOutputCap, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  // A short file stops the read at end of file, which sets failbit but not badbit. Only badbit
  // counts as a read error, and gcount then trims the buffer: a 100-byte file leaves 100 bytes.
  if (in.bad()) return std::nullopt;
  text.resize(static_cast<std::size_t>(in.gcount()));
  return text;
}

}  // namespace ostrel::devices
