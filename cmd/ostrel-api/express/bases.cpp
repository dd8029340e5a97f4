/*
 * Builds the runtime base catalog from the static table and serves two routes over it. The list
 * route encodes its reply once, when the handler is made. The files route looks up the id and runs
 * the tool on each request, shaping the output with parseBaseFiles.
 */
#include "cmd/ostrel-api/express/bases.hpp"

#include <nlohmann/json.hpp>

#include "pkg/express/runtime_bases.hpp"
#include "platform/http/reply.hpp"
#include "platform/log/log.hpp"
#include "platform/strfmt/strfmt.hpp"

namespace ostrel::app::express {

namespace http = platform::http;
using platform::json::Value;

// A linear scan with exact, case-sensitive comparison; a miss returns nullptr.
const RuntimeBase* RuntimeBaseCatalog::find(std::string_view id) const {
  for (const auto& b : bases) {
    if (b.id == id) return &b;
  }
  return nullptr;
}

RuntimeBaseCatalog NewRuntimeBaseCatalog(std::string sourceURL) {
  RuntimeBaseCatalog catalog{.source = std::move(sourceURL)};
  // Copies each static row into owned strings, in table order.
  for (const auto& row : ostrel::express::kRuntimeBases) {
    catalog.bases.push_back({std::string(row.id), std::string(row.size), std::string(row.usedFor),
                             std::string(row.description)});
  }
  return catalog;
}

Value parseBaseFiles(std::string_view output) {
  // accept checks that the whole output is one JSON value, so "[1,2] [3]" fails and falls through
  // to lines; a value that passes but fails decodeBody also falls through.
  if (nlohmann::json::accept(output)) {
    if (auto v = platform::json::decodeBody(output)) return std::move(*v);
  }
  Value lines = Value::array();
  // The output is trimmed as a whole before splitting, so inner lines keep their own spaces:
  // "/etc/passwd\n\n /usr/lib/x \n" gives ["/etc/passwd"," /usr/lib/x"].
  for (std::string_view line : platform::strfmt::splitLines(platform::strfmt::trimSpace(output))) {
    if (!line.empty()) lines.push_back(std::string(line));
  }
  // With no lines, as for empty output, the result is null rather than an empty array.
  return lines.empty() ? Value() : lines;
}

http::Handler handleListBases(const RuntimeBaseCatalog& catalog) {
  // The reply is built once, here, from the catalog as it is at this moment.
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
  // The catalog and runner are held by reference and must outlive the handler; the settings are
  // shared.
  return [&catalog, &runner, settings = std::move(settings), verbose](http::ResponseWriter& w, http::Request& r) {
    const std::string id(r.pathValue("id"));
    if (id.empty()) return http::writeFailure(w, 400, "MISSING_ID", "Base ID is required");
    // An unknown id answers 404 before the tool runs.
    if (catalog.find(id) == nullptr) {
      return http::writeFailure(w, 404, "NOT_FOUND", "Runtime base '" + id + "' not found");
    }
    const workloads::CliRun run = workloads::runJorv(runner, *settings, {"base", "files", id});
    Value body = Value::object();
    body["base"] = id;
    if (run.error) {
      if (verbose) platform::log::printf("Base files listing failed for {}: {}, stderr: {}", id, run.error, run.err);
      // A failing tool gives an empty array, whereas a tool that succeeds with no output gives
      // null.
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
