/*
 * Turns a validated POST body into one run of the jorvainer tool and sends its standard output
 * back as a download. Checks run in order (body, framework, format) before the PATH lookup, so a
 * bad request is refused whether or not the tool is installed. The run is bounded by ReportTimeout
 * on the request's context and by MaxReportBytes of output. Any run failure becomes a 500 that
 * carries its reason, while standard error goes only to the log.
 */
#include "cmd/ostrel-api/compliance/report.hpp"

#include <algorithm>
#include <array>
#include <fmt/format.h>
#include <string>
#include <vector>

#include "cmd/ostrel-api/compliance/envelope.hpp"
#include "platform/log/log.hpp"
#include "platform/proc/look_path.hpp"
#include "platform/proc/proc.hpp"

namespace ostrel::app::compliance {
namespace {

namespace http = platform::http;
namespace proc = platform::proc;
using platform::log::escapeControls;

// Matched exactly and case-sensitively. A framework also goes into argv and into the attachment's
// filename, so only these strings reach either.
constexpr std::array<std::string_view, 8> kFrameworks = {"nist-800-171", "cmmc-l2", "fedramp", "hipaa",
                                                          "pci-dss", "eu-ai-act", "nist-ai-rmf", "iso-42001"};

struct Format {
  std::string_view name;
  std::string_view contentType;
  std::string_view extension;
};
// name is both the accepted request value and the value passed as --format. contentType and
// extension feed the reply headers.
constexpr std::array<Format, 3> kFormats = {{
    {"html", "text/html; charset=utf-8", "html"},
    {"json", "application/json", "json"},
    {"text", "text/plain; charset=utf-8", "txt"},
}};

// Why a run that started produced no report, or nothing. A report past the
// cap is never sent cut short.
platform::Error runFailure(const proc::Outcome& outcome) {
  // Truncation is checked first, so an oversized run is reported by its size and not by how its
  // process ended.
  if (outcome.outTruncated) return platform::Error("report output larger than 64 MiB");
  return outcome.error();
}

}  // namespace

http::Handler handleComplianceReport(std::shared_ptr<const platform::settings::Source> settings) {
  return [settings = std::move(settings)](http::ResponseWriter& w, http::Request& r) {
    auto body = readObjectBody(r);
    std::string framework, format;
    if (body) {
      platform::json::ObjectReader in(*body);
      // A missing key leaves its string empty; a non-string value makes the whole body
      // INVALID_JSON.
      if (!in.text("framework", framework) || !in.text("format", format)) body.reset();
    }
    if (!body) return writeFailure(w, 400, "INVALID_JSON", "Could not parse request body");
    if (std::find(kFrameworks.begin(), kFrameworks.end(), framework) == kFrameworks.end()) {
      return writeFailure(w, 400, "INVALID_FRAMEWORK", "Unsupported framework: " + framework);
    }
    // Only the format has a default. An empty framework already failed the list check above.
    if (format.empty()) format = "html";
    const auto fmtIt = std::find_if(kFormats.begin(), kFormats.end(), [&](const Format& f) { return f.name == format; });
    if (fmtIt == kFormats.end()) return writeFailure(w, 400, "INVALID_FORMAT", "Unsupported format: " + format);

    // The PATH searched is the settings' value, not the server process's own environment.
    const auto tool = proc::lookPath("jorvainer", settings->text("PATH"));
    if (!tool) {
      return writeFailure(w, 503, "CLI_NOT_FOUND",
                          "Jorvainer CLI is not installed or not in PATH. Cannot generate compliance reports.");
    }
    const std::vector<std::string> argv = {*tool, "comply", "report", "--framework=" + framework,
                                           "--format=" + format, "--no-color"};
    // The timeout is layered on the request context, so the deadline, the client leaving or
    // ReportTimeout ends the run, whichever comes first. killPastOutLimit stops the process once
    // its output passes the cap.
    auto run = proc::run(r.ctx.withTimeout(ReportTimeout), argv, {.outLimit = MaxReportBytes, .killPastOutLimit = true});
    // run.error() is a failure to start. Otherwise runFailure judges the finished run by
    // truncation and then by its own error.
    platform::Error failed = run ? runFailure(*run) : run.error();
    if (failed) {
      platform::log::printf("Compliance report generation failed: {}, stderr: {}", escapeControls(failed.message()),
                            run ? escapeControls(run->err) : std::string());
      return writeFailure(w, 500, "REPORT_FAILED", "Report generation failed: " + failed.message());
    }
    // Headers must be set before writeHeader(200). The filename joins the validated framework with
    // the format's extension: fedramp with text gives compliance-report-fedramp.txt.
    w.header().set("Content-Type", fmtIt->contentType);
    w.header().set("Content-Disposition",
                   fmt::format("attachment; filename=compliance-report-{}.{}", framework, fmtIt->extension));
    w.writeHeader(200);
    w.write(run->out);
  };
}

}  // namespace ostrel::app::compliance
