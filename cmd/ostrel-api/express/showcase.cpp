/*
 * Serves built-in demo data as JSON: six catalog collections and ten scenarios. collections() and
 * scenarios() rebuild each set from literal tables, and the two toJson overloads turn each entry
 * into a JSON object. The list handlers assemble their whole body once, when the handler is
 * created, and hand it to fixedJSONReply. The single-collection handler encodes every collection
 * once up front and looks one up by path id on each request. The handlers share nothing except the
 * literal tables, so they can be built in any order.
 */
#include "cmd/ostrel-api/express/showcase.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/http/reply.hpp"

namespace ostrel::app::express {
namespace {

namespace http = platform::http;
using platform::json::Value;

// One catalog collection. Every pointer refers to a string literal in collections(), so the struct
// owns no text. The icon is an escaped UTF-8 byte sequence and is copied into the JSON as a
// string.
struct Collection {
  const char* id;
  const char* name;
  const char* icon;
  const char* description;
  std::vector<const char*> images;
};

// Returns a fresh copy of the six collections on each call. Ids are unique, but one image name can
// appear in several collections; one name appears in four of them.
std::vector<Collection> collections() {
  return {
      {"desktop-essentials", "Desktop Essentials", "\xF0\x9F\x96\xA5\xEF\xB8\x8F", "The apps every desktop user needs",
       {"chrome", "firefox", "gimp", "vlc", "libreoffice", "thunderbird", "filezilla", "audacity", "obs", "blender"}},
      {"developer-tools", "Developer Tools", "\xF0\x9F\x9B\xA0", "Essential tools for developers",
       {"code-server", "gitea", "jenkins", "gitlab", "jupyter", "deno", "bun", "postgres", "redis", "mongodb", "kafka",
        "grafana", "prometheus"}},
      {"media-stack", "Media Stack", "\xF0\x9F\x8E\xAC", "Complete media server and player setup",
       {"plex", "jellyfin", "sonarr", "radarr", "transmission", "vlc", "kodi"}},
      {"security-toolkit", "Security Toolkit", "\xF0\x9F\x94\x90", "Penetration testing and security analysis",
       {"wireshark", "burpsuite", "nmap", "metasploit", "keycloak", "authelia", "vault"}},
      {"popular-wsl2", "Popular on WSL2", "\xF0\x9F\xAA\x9F", "Most deployed apps on Windows WSL2",
       {"chrome", "gimp", "vlc", "libreoffice", "python", "node", "postgres", "redis"}},
      {"popular-macos", "Popular on macOS", "\xF0\x9F\x8D\x8E", "Most deployed apps on macOS via Lima",
       {"chrome", "firefox", "gimp", "vlc", "libreoffice", "code-server", "postgres", "redis"}},
  };
}

// Builds the object sent for one collection. Both the list endpoint and the single lookup use it,
// so the two endpoints return identical entries.
Value toJson(const Collection& c) {
  Value v = Value::object();
  v["id"] = c.id;
  v["name"] = c.name;
  v["icon"] = c.icon;
  v["description"] = c.description;
  // Derived from the list rather than stored, so it always matches the images array;
  // desktop-essentials gives 10.
  v["image_count"] = c.images.size();
  v["images"] = Value::array();
  for (const char* image : c.images) v["images"].push_back(image);
  // Every built-in collection is reported as featured, and no field turns this off.
  v["featured"] = true;
  return v;
}

// One workload shown inside a scenario. Memory figures are held in MiB here and converted to bytes
// when serialized.
struct Workload {
  const char* id;
  const char* name;
  const char* mode;
  const char* uptime;
  double cpu;
  std::int64_t memoryMiB;
  std::int64_t limitMiB;
};

// A demonstration scenario: display texts, the highlight list, the sample intent sentence and the
// workloads it lists.
struct Scenario {
  const char* id;
  const char* name;
  const char* icon;
  const char* sector;
  const char* description;
  const char* replaces;
  std::vector<const char*> highlights;
  const char* intent;
  std::vector<Workload> workloads;
};

// Returns a fresh copy of the ten scenarios. Only fullstack-web (four) and healthcare-portal (two)
// list more than one workload; the rest list one each.
std::vector<Scenario> scenarios() {
  return {
      {"fullstack-web", "Full-Stack Web Platform", "\xF0\x9F\x8C\x90", "Technology",
       "Production web stack with reverse proxy, API, database, and cache.", "Docker + Nginx + PostgreSQL",
       {"40-60% smaller than Docker images via CAS deduplication", "Cryptographically signed manifests for every layer",
        "Zero-config Landlock + Seccomp security isolation", "Shared blob storage across all containers"},
       "I need a production web stack with Nginx reverse proxy, Node.js API, PostgreSQL database, and Redis cache",
       {{"sc-web-nginx", "nginx-proxy", "container", "6d 14h", 0.8, 32, 128},
        {"sc-web-api", "node-api", "container", "6d 14h", 4.2, 128, 512},
        {"sc-web-db", "postgres-db", "hybrid-native", "6d 14h", 2.1, 256, 1024},
        {"sc-web-cache", "redis-cache", "container", "6d 14h", 0.3, 16, 128}}},
      {"healthcare-portal", "Healthcare Patient Portal", "\xF0\x9F\x8F\xA5", "Healthcare",
       "HIPAA-compliant patient portal with encrypted database and audit logging.", "VMware + Salesforce",
       {"HIPAA-compliant isolation via Landlock filesystem protection", "Encrypted at rest with age encryption",
        "Immutable audit trail for all data access", "Automated daily backups with 7-year retention"},
       "A HIPAA-compliant patient portal with encrypted PostgreSQL, audit logging, and daily backups",
       {{"sc-hc-portal", "patient-portal", "container", "12d 3h", 3.5, 256, 512},
        {"sc-hc-db", "hipaa-postgres", "hybrid-native", "12d 3h", 5.8, 512, 2048}}},
      {"finance-trading", "Financial Trading Dashboard", "\xF0\x9F\x93\x88", "Finance",
       "Low-latency trading dashboard with ODE remote display.", "RDP/VNC + Docker",
       {"ODE remote display: 2 Mbps vs RDP at 15 Mbps", "54ms display latency vs 90ms for RDP", "Works over 2G connections"},
       "A trading dashboard with real-time market data and low-latency remote display",
       {{"sc-fin-dash", "trading-dashboard", "hybrid-native", "3d 9h", 12.4, 512, 2048}}},
      {"ecommerce-crm", "E-Commerce + CRM", "\xF0\x9F\x9B\x92", "Retail",
       "Unified storefront, CRM, data enrichment, and email campaigns.",
       "Hosted CRM + Contact data provider + Email marketing service",
       {"TessaryEnrich: contact data on par with the leading commercial providers at a fraction of the cost",
        "Customer 360 view in one platform", "NMI payment processing built-in"},
       "An e-commerce storefront with integrated CRM, contact data enrichment, and email campaigns",
       {{"sc-ec-store", "storefront", "container", "21d 6h", 5.2, 256, 512}}},
      {"devops-monitoring", "DevOps Monitoring Stack", "\xF0\x9F\x93\x8A", "DevOps",
       "Complete observability stack from verified upstream sources.", "Docker Compose + Chainguard",
       {"Every image built from upstream GitHub releases", "Sigstore-signed manifests", "73% average size reduction"},
       "A monitoring stack with Prometheus, Grafana, Loki, and Alertmanager",
       {{"sc-do-prom", "prometheus", "container", "45d 2h", 7.6, 512, 2048}}},
      {"ai-ml-lab", "AI/ML Development Lab", "\xF0\x9F\xA4\x96", "AI / Research",
       "GPU-accelerated Jupyter lab with local LLM and scale-to-zero.", "Docker + GPU passthrough",
       {"GPU passthrough for CUDA workloads", "Scale-to-zero: freeze idle, thaw in <100ms", "Desktop GUI via ODE"},
       "An AI development lab with Jupyter notebooks, Ollama, and ChromaDB",
       {{"sc-ai-jupyter", "jupyter-lab", "hybrid-native", "2d 18h", 15.2, 2048, 8192}}},
      {"msp-management", "MSP Client Management", "\xF0\x9F\x8F\xA2", "Managed Services",
       "Manage 50+ clients with backups, remote support, and ticketing.", "Salesforce + Veeam + RDP",
       {"50 client environments on one server", "ODE remote support at 2 Mbps", "White-label ready"},
       "An MSP management platform with client portal, automated backups, and remote support",
       {{"sc-msp-portal", "client-portal", "container", "30d 11h", 4.6, 256, 512}}},
      {"education-lab", "Education / Remote Lab", "\xF0\x9F\x8E\x93", "Education",
       "30 student desktops on one server with exam proctoring.", "VMware + VNC",
       {"30 isolated student desktops on one server", "ODE screen sharing for live instruction", "Scale-to-zero after class"},
       "A remote computer lab with student Linux desktops and assessment tools",
       {{"sc-edu-desktop", "student-desktop", "hybrid-native", "1d 4h", 18.5, 4096, 16384}}},
      {"government-compliance", "Government / Compliance", "\xF0\x9F\x9B\xA1", "Government",
       "NIST 800-171 compliant workloads with export control.", "Chainguard + Veeam",
       {"NIST 800-171 compliance reporting", "Export control with CUI/ITAR classification",
        "SBOM and CVE scanning for every container"},
       "A government-compliant deployment with NIST 800-171 and export control",
       {{"sc-gov-app", "classified-app", "container", "60d 0h", 3.9, 256, 512}}},
      {"media-production", "Media Production Pipeline", "\xF0\x9F\x8E\xAC", "Media",
       "GPU-accelerated rendering, transcoding, and automated backups.", "Docker + VNC + Veeam",
       {"GPU-accelerated Blender via ODE desktop", "Low-latency remote display", "99% deduplication on similar assets"},
       "A media production pipeline with Blender rendering and video transcoding",
       {{"sc-med-render", "blender-render", "hybrid-native", "5d 17h", 45.2, 4096, 16384}}},
  };
}

// Builds one scenario's JSON. The intent field is renamed to express_intent, and each workload is
// expanded into its own object.
Value toJson(const Scenario& s) {
  Value v = Value::object();
  v["id"] = s.id;
  v["name"] = s.name;
  v["icon"] = s.icon;
  v["sector"] = s.sector;
  v["description"] = s.description;
  v["replaces"] = s.replaces;
  v["highlights"] = Value::array();
  for (const char* h : s.highlights) v["highlights"].push_back(h);
  v["express_intent"] = s.intent;
  v["workloads"] = Value::array();
  for (const Workload& w : s.workloads) {
    Value item = Value::object();
    item["id"] = w.id;
    item["name"] = w.name;
    // Status is not stored per workload, so every workload is reported as running.
    item["status"] = "running";
    item["mode"] = w.mode;
    item["uptime"] = w.uptime;
    item["cpu_usage"] = w.cpu;
    // Shifting left by 20 multiplies by 1,048,576 to turn MiB into bytes; for example, 32 MiB
    // becomes 33,554,432. std::int64_t keeps the largest value in the table, 16384 MiB, well
    // inside range.
    item["memory_usage"] = w.memoryMiB << 20;
    item["memory_limit"] = w.limitMiB << 20;
    v["workloads"].push_back(std::move(item));
  }
  return v;
}

}  // namespace

// The body is assembled once, when the handler is built, under the single key collections.
http::Handler handleCatalogCollections() {
  Value list = Value::array();
  for (const auto& c : collections()) list.push_back(toJson(c));
  Value body = Value::object();
  body["collections"] = std::move(list);
  return http::fixedJSONReply(body);
}

http::Handler handleCatalogCollection() {
  // Pairs of id and already-encoded JSON text. The shared_ptr lets every copy of the returned
  // handler share one table, so nothing is re-encoded per request.
  auto rows = std::make_shared<std::vector<std::pair<std::string, std::string>>>();
  for (const auto& c : collections()) rows->emplace_back(c.id, platform::json::encode(toJson(c)));
  return [rows](http::ResponseWriter& w, http::Request& r) {
    const std::string_view id = r.pathValue("id");
    for (const auto& [rowID, bytes] : *rows) {
      // The comparison is exact and case-sensitive, so Desktop-Essentials does not match. The
      // first matching row is written and the handler returns at once.
      if (rowID == id) return http::writeEncodedJSON(w, 200, bytes);
    }
    // Reached only after every row has failed to match; the requested id is echoed in the message.
    http::writeJSONError(w, 404, "NOT_FOUND", "Collection '" + std::string(id) + "' not found");
  };
}

// Follows the same pattern as the collection list, but the array sits under result beside a
// success flag that is always true.
http::Handler handleListScenarios() {
  Value list = Value::array();
  for (const auto& s : scenarios()) list.push_back(toJson(s));
  Value body = Value::object();
  body["result"] = std::move(list);
  body["success"] = true;
  return http::fixedJSONReply(body);
}

}  // namespace ostrel::app::express
