// The runtime bases: seven small root file systems that workloads run on, and
// their two routes under /api/v1.
//   GET /bases             {"bases":[seven rows],"note":..,"success":true}
//   GET /bases/{id}/files  the files of one base, listed by the product tool
//                          ("jorv base files <id>"); a failing tool answers
//                          200 with no files and a note pointing at the source.
// Rows are written {description, for, id, size, source}.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "cmd/ostrel-api/workloads/cli_runner.hpp"
#include "platform/http/handler.hpp"
#include "platform/json/json.hpp"
#include "platform/settings/settings.hpp"

namespace ostrel::app::express {

struct RuntimeBase {
  std::string id;
  std::string size;
  std::string for_;
  std::string description;
};

// runtimeBaseCatalog: the table, built once and only read afterwards.
struct RuntimeBaseCatalog {
  std::vector<RuntimeBase> bases;  // table order
  std::string source;              // where the bases' build scripts and file listings live

  const RuntimeBase* find(std::string_view id) const;  // exact match
};

// The seven bases with `sourceURL` (JORV_BASES_SOURCE_URL, default
// kDefaultBasesSource) as their source.
RuntimeBaseCatalog NewRuntimeBaseCatalog(std::string sourceURL);
inline constexpr std::string_view kDefaultBasesSource = "https://source.jorv.example/runtime-bases";

// The `files` member of a successful listing: the output when it is one JSON
// value, else its non-empty lines, else null.
platform::json::Value parseBaseFiles(std::string_view output);

platform::http::Handler handleListBases(const RuntimeBaseCatalog& catalog);
// `verbose`: log "Base files listing failed for %s: %v, stderr: %s" when the tool fails.
platform::http::Handler handleBaseFiles(const RuntimeBaseCatalog& catalog, const workloads::CliRunner& runner,
                                        std::shared_ptr<const platform::settings::Source> settings, bool verbose);

}  // namespace ostrel::app::express
