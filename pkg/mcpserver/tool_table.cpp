/*
 * Holds the static table of the thirteen tools and two helpers every handler shares. Each tool's
 * argument record is a constexpr array of fields (name, type and, where given, required); each
 * tool entry pairs a record with a summary, a description and a handler; toolTable hands the whole
 * array out as a span in declaration order. logf writes a verbose process log line, and actorFor
 * assembles the audit actor of one call from the call, the tool name and the current settings.
 */
#include "pkg/mcpserver/tools.hpp"

#include "platform/log/log.hpp"

namespace ostrel::mcpserver {
namespace {

using enum ArgType;

// A third value of true marks a field required; fields that omit it take ArgField's default.
constexpr ArgField kConvertArgs[] = {{"dockerfile", text, true}, {"annotate", boolean}};
// manifest is raw: handleDeploy reads it with Args::raw and writes that text to a file unchanged;
// env is a text map, turned into one --env pair per entry.
constexpr ArgField kDeployArgs[] = {{"name", text, true}, {"manifest", raw},       {"binary_url", text},
                                    {"runtime_base", text},   {"replicas", integer}, {"env", textMap},
                                    {"port", integer}};
constexpr ArgField kStatusArgs[] = {{"name", text, true}};
constexpr ArgField kLogsArgs[] = {{"name", text, true}, {"lines", integer}, {"since", text}};
constexpr ArgField kInspectArgs[] = {{"name", text, true}, {"include_files", boolean}};
constexpr ArgField kListArgs[] = {{"node", text}};
constexpr ArgField kDestroyArgs[] = {{"name", text, true}, {"keep_data", boolean}};
// An empty span, so jorv_bases accepts no arguments.
constexpr std::span<const ArgField> kBasesArgs{};
constexpr ArgField kOrgCreateArgs[] = {{"name", text, true}, {"slug", text}, {"plan", text}, {"owner_email", text}};
constexpr ArgField kAppRunArgs[] = {{"name", text, true}, {"image", text}, {"manifest_url", text}, {"app_id", text},
                                    {"env", textMap},      {"port", integer}, {"detach", boolean}};
// Both scheme and image_digest are required here; extra is the one object-typed field in the
// table.
constexpr ArgField kAttestSubmitArgs[] = {
    {"scheme", text, true}, {"image_digest", text, true}, {"attestation_object", text}, {"extra", object}};
constexpr ArgField kComplianceScanArgs[] = {{"image_digest", text, true}, {"framework", text}};
constexpr ArgField kFIPSStatusArgs[] = {{"node", text}};

// The order here is the order toolTable returns. Only jorv_convert and jorv_bases pass false as
// the last member; the other eleven keep ToolDef's default of blocking = true.
constexpr ToolDef kTools[] = {
    {"jorv_convert", "Convert a Dockerfile to a Jorvainer manifest",
     "Convert a Dockerfile to a Jorvainer manifest with annotations and confidence scoring. Handles multi-stage "
     "builds, BuildKit features, and produces deployment-ready manifests.",
     kConvertArgs, handleConvert, false},
    {"jorv_deploy", "Deploy a workload to Jorvainer nodes",
     "Deploy a workload to the Jorvainer platform. Accepts a manifest (from jorv_convert), a binary URL, or a "
     "workload description. Automatically selects the best runtime base.",
     kDeployArgs, handleDeploy},
    {"jorv_status", "Check workload status",
     "Get the status of a deployed Jorvainer workload: running state, health, uptime, resource usage.", kStatusArgs,
     handleStatus},
    {"jorv_logs", "Get workload logs",
     "Retrieve logs from a running Jorvainer workload via journalctl. Supports line count and time filtering.",
     kLogsArgs, handleLogs},
    {"jorv_inspect", "Full transparency inspection of a workload",
     "Full transparency inspection: manifest, rootfs file listing, security policy, resource limits, nspawn config, "
     "JorvScope blob references.",
     kInspectArgs, handleInspect},
    {"jorv_list", "List all deployed workloads",
     "List all Jorvainer workloads across all nodes. Optionally filter by node.", kListArgs, handleList},
    {"jorv_destroy", "Remove a workload",
     "Stop and remove a Jorvainer workload. Optionally keep persistent volumes.", kDestroyArgs, handleDestroy},
    {"jorv_bases", "List curated runtime bases",
     "List curated Brennock runtime bases with sizes, supported languages, and source links. All bases are "
     "source-available and auditable.",
     kBasesArgs, handleBases, false},
    {"jorv_org_create", "Create a new Jorv Ostrel organization",
     "Create a new Jorv Ostrel organization (multi-tenant container). Requires the Jorv org endpoint to be "
     "configured via JORV_ORG_API_URL.",
     kOrgCreateArgs, handleOrgCreate},
    {"jorv_app_run", "Run a containerized application from an OCI reference or manifest URL",
     "Launch a containerized application from an OCI reference, manifest URL, or named app catalog entry. Wraps "
     "`jorv app run` on the controlling node.",
     kAppRunArgs, handleAppRun},
    {"jorv_attest_submit", "Submit an attestation bundle to TessaryLedger",
     "Submit an attestation bundle (Apple App Attest, in-toto, SLSA, etc.) to TessaryLedger /v1/attest. Returns the "
     "storage receipt and the canonical attestation ID.",
     kAttestSubmitArgs, handleAttestSubmit},
    {"jorv_compliance_scan", "Run a compliance scan against an image digest",
     "Run a compliance scan against an image digest. Returns framework status (NIST 800-171, CMMC, FedRAMP, HIPAA, "
     "PCI-DSS), CVE summary, SBOM/attestation presence, and FIPS posture.",
     kComplianceScanArgs, handleComplianceScan},
    {"jorv_fips_status", "Report FIPS-140-3 build/runtime posture for a node",
     "Report the FIPS-140-3 build and runtime posture of a Jorvainer node. Indicates whether the binary was built "
     "with -tags fips/BoringCrypto and whether the node has a CMVP-validated provider configured.",
     kFIPSStatusArgs, handleFIPSStatus},
};

}  // namespace

// The span views the static array, so it stays valid for the whole program and costs no copy.
std::span<const ToolDef> toolTable() { return kTools; }

void ToolEnv::logf(std::string_view text) const {
  // Arguments come from the client: a line break in one cannot start a line.
  if (verbose) platform::log::printf("[mcp] {}", platform::log::escapeControls(text));
}

// Sets the tool, model, client and principal; any field not set here keeps Actor's default.
Actor actorFor(const ToolEnv& env, const Call& call, std::string_view tool) {
  Actor a;
  a.mcpTool = tool;
  // Read from settings at each call rather than cached, so the actor carries the setting as it is
  // at the time of the call.
  a.model = env.settings.text("JORV_OSTREL_AGENT_MODEL");
  a.agent = call.clientName;
  a.agentVersion = call.clientVersion;
  a.principal = call.principal;
  return a;
}

}  // namespace ostrel::mcpserver
