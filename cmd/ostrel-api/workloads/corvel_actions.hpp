// The Actions proxy: workflow validation and workflow runs passed through to
// Corvel with the server's token (CORVEL_ENDPOINT, CORVEL_API_TOKEN, read at
// each request). Corvel's status and body go back unchanged up to a bound
// (1 MiB for validation, 4 MiB for runs), always as application/json; the
// incoming query is not passed on. The proxy's own failures are plain text:
//   503 "corvel endpoint not configured..."  no endpoint
//   400 "read body"                          a validation body over 1 MiB, or unreadable
//   500 "build request"                      the outbound request could not be made
//   502 "contacting corvel: <cause>"         transport failure or time-out
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include "platform/http/handler.hpp"
#include "platform/httpclient/httpclient.hpp"
#include "platform/settings/settings.hpp"

namespace ostrel::app::workloads {

inline constexpr std::size_t MaxActionsValidateBody = 1u << 20;

class CorvelActions {
 public:
  static constexpr std::size_t kRunsReplyLimit = 4u << 20;

  explicit CorvelActions(std::shared_ptr<const platform::settings::Source> settings);

  // POST /actions/validate: the YAML body to <endpoint>/api/v1/actions/validate (30 s).
  void handleValidateActions(platform::http::ResponseWriter& w, platform::http::Request& r) const;
  // GET /actions/runs and /actions/runs/{id} (the id as one escaped path segment), 15 s.
  void handleListActionRuns(platform::http::ResponseWriter& w, platform::http::Request& r) const;
  void handleGetActionRun(platform::http::ResponseWriter& w, platform::http::Request& r) const;

 private:
  void proxyCorvelGET(platform::http::ResponseWriter& w, platform::http::Request& r, const std::string& path) const;
  // Sends `out` and writes Corvel's answer, or the proxy's failure.
  void forward(platform::http::ResponseWriter& w, const platform::Context& ctx, platform::httpclient::Request out,
               const platform::httpclient::Client& client, std::chrono::seconds deadline) const;

  std::shared_ptr<const platform::settings::Source> settings_;
  platform::httpclient::Client validateClient_;
  platform::httpclient::Client runsClient_;
};

// `segment` percent-encoded as one URL path segment: letters, digits and
// "-._~!$&'()*+=:@" stay, every other byte becomes %XX.
std::string escapePathSegment(std::string_view segment);

}  // namespace ostrel::app::workloads
