#include "cmd/ostrel-api/express/bases.hpp"

#include <nlohmann/json.hpp>

#include "platform/http/reply.hpp"
#include "platform/log/log.hpp"
#include "platform/strfmt/strfmt.hpp"

namespace ostrel::app::express {

namespace http = platform::http;
using platform::json::Value;

const RuntimeBase* RuntimeBaseCatalog::find(std::string_view id) const {
  for (const auto& b : bases) {
    if (b.id == id) return &b;
  }
  return nullptr;
}

RuntimeBaseCatalog NewRuntimeBaseCatalog(std::string sourceURL) {
  return {
      .bases =
          {
              {"jorv-runtime-minimal", "~304 KB", "Static binaries (Go, Rust, C++)",
               "CA certs, timezone, /etc basics. No shell, no package manager, no distro. Every file auditable."},
              {"jorv-runtime-glibc", "~8 MB", "Dynamic binaries (glibc)",
               "Minimal glibc runtime. For dynamically-linked binaries that need libc."},
              {"jorv-runtime-musl", "~3 MB", "Dynamic binaries (musl)",
               "Minimal musl runtime. Smaller than glibc, Alpine-compatible."},
              {"jorv-runtime-node-20", "~25 MB", "Node.js applications",
               "Node.js 20 LTS runtime with npm. Includes common native addon dependencies."},
              {"jorv-runtime-python-312", "~30 MB", "Python applications",
               "Python 3.12 runtime with pip. Includes common C extension dependencies."},
              {"jorv-runtime-java-21", "~45 MB", "Java/JVM applications",
               "OpenJDK 21 headless JRE. For Spring Boot, Quarkus, and other JVM workloads."},
              {"jorv-runtime-web", "~2 MB", "Static websites",
               "Lightweight static file server. Serves HTML/CSS/JS with compression and caching."},
          },
      .source = std::move(sourceURL),
  };
}

Value parseBaseFiles(std::string_view output) {
  if (nlohmann::json::accept(output)) {
    if (auto v = platform::json::decodeBody(output)) return std::move(*v);
  }
  Value lines = Value::array();
  for (std::string_view line : platform::strfmt::splitLines(platform::strfmt::trimSpace(output))) {
    if (!line.empty()) lines.push_back(std::string(line));
  }
  return lines.empty() ? Value() : lines;
}

http::Handler handleListBases(const RuntimeBaseCatalog& catalog) {
  Value list = Value::array();
  for (const auto& b : catalog.bases) {
    Value row = Value::object();
    row["description"] = b.description;
    row["for"] = b.for_;
    row["id"] = b.id;
    row["size"] = b.size;
    row["source"] = catalog.source;
    list.push_back(std::move(row));
  }
  Value body = Value::object();
  body["bases"] = std::move(list);
  body["note"] = "All bases are source-available. Build scripts and full file listings available at the source URL.";
  body["success"] = true;
  return http::fixedJSONReply(body);
}

http::Handler handleBaseFiles(const RuntimeBaseCatalog& catalog, const workloads::CliRunner& runner,
                              std::shared_ptr<const platform::settings::Source> settings, bool verbose) {
  return [&catalog, &runner, settings = std::move(settings), verbose](http::ResponseWriter& w, http::Request& r) {
    const std::string id(r.pathValue("id"));
    if (id.empty()) return http::writeFailure(w, 400, "MISSING_ID", "Base ID is required");
    if (catalog.find(id) == nullptr) {
      return http::writeFailure(w, 404, "NOT_FOUND", "Runtime base '" + id + "' not found");
    }
    const workloads::CliRun run = workloads::runJorv(runner, *settings, {"base", "files", id});
    Value body = Value::object();
    body["base"] = id;
    if (run.error) {
      if (verbose) platform::log::printf("Base files listing failed for {}: {}, stderr: {}", id, run.error, run.err);
      body["files"] = Value::array();
      body["note"] = "File listing not available locally. View files at " + catalog.source;
    } else {
      body["files"] = parseBaseFiles(run.out);
    }
    body["success"] = true;
    http::writeJSON(w, 200, body);
  };
}

}  // namespace ostrel::app::express
