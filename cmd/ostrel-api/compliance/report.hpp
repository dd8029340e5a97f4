// POST /api/v1/compliance/report: a compliance report made by
// `jorvainer comply report --framework=<f> --format=<fmt> --no-color`, found
// on the PATH of the App's settings and run without a shell, answered as an
// attachment in the requested format (html when none is given).
//
// The run ends at 60 s, at the request's deadline or when the client goes
// away, whichever comes first; its whole process group is killed then. The
// report (standard output) is kept up to 64 MiB: a larger one ends the run
// at once and fails it; standard error is kept up to 1 MiB for the log line
// and never sent.
//
//   400 INVALID_JSON       empty, malformed, non-object or over 1 MiB body
//   400 INVALID_FRAMEWORK  framework outside the list (exact, case-sensitive)
//   400 INVALID_FORMAT     format other than html, json or text
//   503 CLI_NOT_FOUND      no jorvainer on PATH
//   500 REPORT_FAILED      "Report generation failed: <why>", why one of the
//                          start failure, "exit status N", "signal: killed"
//                          (the deadline), "report output larger than 64 MiB"
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>

#include "platform/http/handler.hpp"
#include "platform/settings/settings.hpp"

namespace ostrel::app::compliance {

inline constexpr std::chrono::seconds ReportTimeout{60};
inline constexpr std::size_t MaxReportBytes = std::size_t{64} << 20;

platform::http::Handler handleComplianceReport(std::shared_ptr<const platform::settings::Source> settings);

}  // namespace ostrel::app::compliance
