/*
 * Builds the HTTP handlers for the service's fixed documents from a ServiceDocs value read from
 * settings. Every document except /health is rendered to text once, when its handler is created,
 * and fixedBody shares that text with every request. /health formats its answer per request from
 * an injected clock. The HTML landing page escapes every inserted value, while the JSON documents
 * rely on the JSON encoder.
 */
#include "cmd/ostrel-api/frame/service_docs.hpp"

#include <memory>
#include <string_view>

#include "platform/json/json.hpp"
#include "platform/timefmt/timefmt.hpp"

namespace ostrel::app::frame {

namespace http = platform::http;
namespace json = platform::json;

namespace {

// A fixed body written with a content type ("" = none: the server labels it).
http::Handler fixedBody(std::string contentType, std::string body) {
  // The pair is shared and immutable, so copies of the handler share one body and never re-render
  // it.
  auto doc = std::make_shared<const std::pair<std::string, std::string>>(std::move(contentType), std::move(body));
  return [doc](http::ResponseWriter& w, http::Request&) {
    // With an empty content type no header is set, leaving the choice to the server; the info and
    // AI-integration handlers rely on this.
    if (!doc->first.empty()) w.header().set("Content-Type", doc->first);
    w.write(doc->second);
  };
}

// Escapes the five characters that matter in HTML text and quoted attributes. For example,
// "a=1&b=2" becomes "a=1&amp;b=2", and "1.2<3>" becomes "1.2&lt;3&gt;".
std::string htmlEscape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

// The page is one raw string split at three insertion points. Each inserted value is escaped
// because the URLs and the version come from outside and can hold & or quotes.
std::string landingPage(const ServiceDocs& d) {
  std::string page = R"(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Jorv Ostrel API</title>
<style>
*{box-sizing:border-box;margin:0;padding:0}
body{min-height:100vh;display:flex;align-items:center;justify-content:center;background:#0a0a0f;color:#e8e6e3;font-family:-apple-system,BlinkMacSystemFont,"Segoe UI",Roboto,sans-serif;padding:24px}
main{width:100%;max-width:480px;text-align:center}
h1{font-size:2.5rem;font-weight:900;letter-spacing:-0.02em;margin-bottom:16px}
h1 span{color:#39ff14}
p{color:#a0a0b0;line-height:1.6;margin-bottom:32px}
nav{display:flex;flex-direction:column;gap:12px;margin-bottom:32px}
a{display:block;padding:14px 20px;border:1px solid #2a2a3a;color:#e8e6e3;text-decoration:none;font-family:"SF Mono",Menlo,Consolas,monospace;font-size:0.85rem;text-transform:uppercase;letter-spacing:0.08em;transition:border-color .15s,color .15s}
a:hover{border-color:#39ff14;color:#39ff14}
a.primary{background:#39ff14;border-color:#39ff14;color:#000}
a.primary:hover{background:#4dff28;border-color:#4dff28;color:#000}
footer{color:#6a6a7a;font-family:"SF Mono",Menlo,Consolas,monospace;font-size:0.75rem}
</style>
</head>
<body>
<main>
<h1>Jorv <span>Ostrel</span></h1>
<p>Unified workload management API. Import, analyze, and deploy workloads as containers, VMs, or emulated across any architecture.</p>
<nav>
<a class="primary" href=")";
  // The value lands inside a double-quoted href, so escaping the quote character keeps it from
  // ending the attribute.
  page += htmlEscape(d.platformURL);
  page += R"(">Platform Overview</a>
<a href=")";
  page += htmlEscape(d.docsURL);
  page += R"(">Documentation</a>
<a href="/health">API Health</a>
</nav>
<footer>)";
  page += htmlEscape(d.version);
  page += R"( · API Server</footer>
</main>
</body>
</html>
)";
  return page;
}

// Documents built from maps: members in ascending key order.
std::string rootDocument(const ServiceDocs& d) {
  // docs and ostrel hold configured URLs, version comes from the caller, and health is a fixed
  // path.
  nlohmann::json v;
  v["docs"] = d.docsURL;
  v["health"] = "/health";
  v["name"] = "Jorv Ostrel API";
  v["ostrel"] = d.frontendURL;
  v["version"] = d.version;
  return json::encode(v);
}

std::string infoDocument(const ServiceDocs& d) {
  nlohmann::json v;
  v["approach"] = "workload-first";
  v["description"] = "Describe your workload. We handle the rest.";
  // An initializer list of key and text pairs becomes a JSON object with one member per endpoint.
  v["endpoints"] = {
      {"analyze", "POST /api/v1/workload/analyze — Upload and analyze your workload"},
      {"bases", "GET /api/v1/bases — View our curated runtime bases (source-available)"},
      {"deploy", "POST /api/v1/workload/deploy — Deploy your workload"},
      {"inspect", "GET /api/v1/workload/{id}/inspect — See everything we did (transparency)"},
      {"migrate", "POST /api/v1/convert/dockerfile — Migrate from Docker (on-ramp)"},
      {"vibe",
       "POST /api/v1/vibe/session — Conversational, full-lifecycle build loop (every step anchored to TessaryLedger)"},
  };
  v["manifest_version"] = "2.0";
  v["service"] = "jorv-ostrel";
  v["version"] = d.version;
  return json::encode(v);
}

std::string aiIntegrationDocument() {
  nlohmann::json v;
  v["available"] = true;
  v["summary"] =
      "JorvOstrel can be driven by an AI agent through MCP or through the REST API, over the same authentication "
      "chain as every other client, with no parallel action path.";
  // Assigning through v["surfaces"] creates the nested object on first use; the rest and vibe
  // entries below add to it.
  v["surfaces"]["mcp"] = {
      {"backed_by", "real Jorvainer/TessaryLedger surfaces (no fake successes)"},
      {"tools", nlohmann::json::array({"jorv_convert", "jorv_deploy", "jorv_status", "jorv_logs", "jorv_inspect",
                                       "jorv_list", "jorv_destroy", "jorv_bases", "jorv_org_create", "jorv_app_run",
                                       "jorv_attest_submit", "jorv_compliance_scan", "jorv_fips_status"})},
      {"transport_http", "POST /mcp (StreamableHTTP)"},
      {"transport_stdio", "ostrel-api --mcp-stdio"},
  };
  v["surfaces"]["rest"] = {
      {"auth", "ostrel-api auth (API key / workspace token); same scope as the interactive UI"},
      {"base", "/api/v1"},
      {"docs", "GET /api/v1/info"},
      {"examples", nlohmann::json::array(
                       {"POST /api/v1/workload/deploy", "GET /api/v1/workloads", "POST /api/v1/convert/dockerfile"})},
  };
  v["surfaces"]["vibe"] = {
      {"advance", "POST /api/v1/vibe/session/{id}/turn {intent: confirm|skip|edit|ask, ask?, params?}"},
      {"get", "GET /api/v1/vibe/session/{id}"},
      {"provenance", "every executed step → TL compliance-label, producer=jorvostrel-vibe, ref=vibe:<session>:<seq>"},
      {"start", "POST /api/v1/vibe/session {goal, mode}"},
      {"summary",
       "Conversational, multi-turn full-lifecycle build loop (design→scaffold→build→deploy→observe→manage). Confirmed "
       "steps run through the SAME authorized action layer; every step is anchored to TessaryLedger."},
  };
  // A sample client configuration whose args start this binary in stdio mode, matching the
  // --mcp-stdio flag.
  v["client_config_example"]["mcpServers"]["jorv-ostrel"] = {
      {"command", "/path/to/ostrel-api"},
      {"args", nlohmann::json::array({"--mcp-stdio"})},
  };
  return json::encode(v);
}

}  // namespace

std::string docsURL(const platform::settings::Source& source) {
  return source.text("JORV_DOCS_URL", "https://docs.ostrel.dev");
}
std::string platformURL(const platform::settings::Source& source) {
  return source.text("JORV_PLATFORM_URL", "https://ostrel.dev/platform");
}
std::string frontendURL(const platform::settings::Source& source) {
  return source.text("JORV_FRONTEND_URL", "https://app.ostrel.dev");
}

// Reads the three URLs through the helpers above, so the same variables and defaults apply here as
// wherever else those helpers are called.
ServiceDocs loadServiceDocs(const platform::settings::Source& settings, std::string version) {
  return ServiceDocs{.version = std::move(version),
                     .docsURL = docsURL(settings),
                     .platformURL = platformURL(settings),
                     .frontendURL = frontendURL(settings)};
}

// Both variants are rendered once up front; each request only chooses between them.
http::Handler handleRoot(const ServiceDocs& docs) {
  http::Handler jsonDoc = fixedBody("application/json", rootDocument(docs));
  http::Handler htmlDoc = fixedBody("text/html; charset=utf-8", landingPage(docs));
  return [jsonDoc, htmlDoc](http::ResponseWriter& w, http::Request& r) {
    // A plain substring test that ignores order and q-values, so "application/json, text/html"
    // picks HTML. A request without an Accept header gets JSON.
    if (r.headers.get("Accept").find("text/html") != std::string_view::npos) {
      htmlDoc(w, r);
    } else {
      jsonDoc(w, r);
    }
  };
}

http::Handler handleHealth(const ServiceDocs& docs, std::function<std::chrono::system_clock::time_point()> clock) {
  // The version is copied into the closure, so the handler does not need docs to outlive it. The
  // clock is called on every request.
  return [version = docs.version, clock = std::move(clock)](http::ResponseWriter& w, http::Request&) {
    nlohmann::json v;
    v["status"] = "ok";
    // Formatted per request, so the body changes from call to call and cannot be a fixedBody.
    v["time"] = platform::timefmt::formatRFC3339Nano(clock());
    v["version"] = version;
    w.header().set("Content-Type", "application/json");
    w.write(json::encode(v));
  };
}

// Encoded at build time, so the reported version cannot change afterwards.
http::Handler handleVersion(const ServiceDocs& docs) {
  nlohmann::json v;
  v["version"] = docs.version;
  return fixedBody("application/json", json::encode(v));
}

// No content type is set; the tests check that the header stays absent.
http::Handler handleInfo(const ServiceDocs& docs) { return fixedBody("", infoDocument(docs)); }

// Takes no ServiceDocs because this document contains no version or deployment values.
http::Handler handleAIIntegration() { return fixedBody("", aiIntegrationDocument()); }

}  // namespace ostrel::app::frame
