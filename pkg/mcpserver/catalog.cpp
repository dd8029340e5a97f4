/*
 * Builds the server's fixed documents: the runtime-base list shared by the bases resource and
 * tool, the info document, the resource and prompt tables, and the instructions text. The info
 * document and the instructions both read toolTable().size(), so adding a tool changes tool_count
 * and the heading count without any edit here.
 */
#include "pkg/mcpserver/catalog.hpp"

#include "pkg/express/runtime_bases.hpp"
#include "pkg/mcpserver/tools.hpp"

namespace ostrel::mcpserver {
namespace {

using platform::json::Value;

// Where the runtime bases' sources live.
constexpr std::string_view kBasesSource = "https://code.brennock.example/jorv/runtime-bases";

// resourceTable returns a span over this array, in this order.
constexpr ResourceDef kResources[] = {
    {"jorv://bases", "Runtime Bases", "Curated Brennock runtime base catalog with full file listings"},
    {"jorv://info", "Server Info", "Jorv Ostrel server version and capabilities"},
};

// Each prompt's message is before + argument value + after, so each before ends with the separator
// the value needs, either a blank line or ": ".
constexpr PromptDef kPrompts[] = {
    {"convert_dockerfile", "Convert a Dockerfile to a Jorvainer manifest with explanations", "dockerfile",
     "The Dockerfile content to convert", "Convert a Dockerfile to a Jorvainer manifest",
     "Convert this Dockerfile to a Jorvainer manifest. Explain each mapping and flag anything that needs manual "
     "review.\n\n",
     "\n\nUse the jorv_convert tool to perform the conversion, then explain the results."},
    {"deploy_workload", "Guide deployment of a workload to Jorvainer", "description",
     "Description of the workload to deploy", "Deploy a workload to Jorvainer",
     "Help me deploy this workload to Jorvainer: ",
     "\n\nSteps:\n1. Use jorv_bases to check available runtime bases\n2. Choose the right base for this workload\n"
     "3. Configure security settings\n4. Set up health checks\n5. Use jorv_deploy to deploy it\n\nExplain each "
     "decision you make."},
};

}  // namespace

// Makes one record per entry of express::kRuntimeBases, in that table's order. The usedFor field
// is emitted as "for", and every record gets the same source constant.
Value runtimeBases() {
  Value list = Value::array();
  for (const auto& b : express::kRuntimeBases) {
    Value row = Value::object();
    row["id"] = b.id;
    row["size"] = b.size;
    row["for"] = b.usedFor;
    row["source"] = kBasesSource;
    row["description"] = b.description;
    list.push_back(std::move(row));
  }
  return list;
}

Value infoDocument(std::string_view version) {
  Value caps = Value::object();
  // These twelve capability keys are listed here independently of the tool table, whose size alone
  // gives tool_count.
  for (const char* c : {"app_run", "attest_submit", "bases", "compliance_scan", "convert", "deploy", "destroy",
                        "fips_status", "inspect", "list", "logs", "org_create"}) {
    caps[c] = true;
  }
  Value info = Value::object();
  info["approach"] = "workload-first";
  info["capabilities"] = std::move(caps);
  info["description"] = "Describe your workload. We handle the rest.";
  info["manifest_version"] = "2.0";
  info["name"] = "jorv-ostrel";
  info["tool_count"] = toolTable().size();
  info["version"] = version;
  return info;
}

std::span<const ResourceDef> resourceTable() { return kResources; }
std::span<const PromptDef> promptTable() { return kPrompts; }

// Each tool line is prefixed with "\n", so the text ends without a line break. The heading count
// is toolTable().size(); with 13 tools it reads "Available tools (13):".
std::string instructions() {
  std::string out = "Jorv Ostrel MCP Server — Convert, deploy, and manage Jorvainer workloads.\n\nAvailable tools (";
  out += std::to_string(toolTable().size()) + "):";
  for (const ToolDef& t : toolTable()) {
    out += "\n- ";
    out += t.name;
    out += ": ";
    out += t.summary;
  }
  out += "\n\nAvailable resources:\n- jorv://bases — Curated runtime base catalog\n- jorv://info — Server info and "
         "capabilities";
  return out;
}

}  // namespace ostrel::mcpserver

namespace ostrel::mcpserver {

// The bases tool handler ignores its environment, call and arguments, and returns the same list as
// the bases resource.
ToolResult handleBases(const ToolEnv&, const Call&, const Args&) { return jsonResult(runtimeBases()); }

}  // namespace ostrel::mcpserver
