// The five service documents: GET /, /health, /version, /api/v1/info and
// /api/v1/ai-integration. All answer 200 and never fail; the fixed documents
// are encoded once, when their handler is built.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "platform/http/handler.hpp"
#include "platform/settings/settings.hpp"

namespace ostrel::app::frame {

// What the documents report: the version text and the deployment URLs.
struct ServiceDocs {
  std::string version{};
  std::string docsURL{};
  std::string platformURL{};  // the platform overview
  std::string frontendURL{};  // the hosted web front end
};

// Deployment values, each changed with its variable (not trimmed).
std::string docsURL(const platform::settings::Source& source);      // JORV_DOCS_URL
std::string platformURL(const platform::settings::Source& source);  // JORV_PLATFORM_URL
// JORV_FRONTEND_URL: the hosted web front end, also a default CORS origin.
std::string frontendURL(const platform::settings::Source& source);

// The documents of this process: `version` and the URL settings of `settings`, read now.
ServiceDocs loadServiceDocs(const platform::settings::Source& settings, std::string version);

// GET /: the JSON root document, or the HTML landing page when the "Accept"
// header contains "text/html".
platform::http::Handler handleRoot(const ServiceDocs& docs);
// GET /health: {"status":"ok","time":<now, RFC 3339 UTC>,"version":...}.
platform::http::Handler handleHealth(const ServiceDocs& docs,
                                     std::function<std::chrono::system_clock::time_point()> clock);
// GET /version: {"version":...}.
platform::http::Handler handleVersion(const ServiceDocs& docs);
// GET /api/v1/info: the service information document.
platform::http::Handler handleInfo(const ServiceDocs& docs);
// GET /api/v1/ai-integration: how an AI agent drives this server.
platform::http::Handler handleAIIntegration();

}  // namespace ostrel::app::frame
