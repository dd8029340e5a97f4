// The workload manifest, format 2.0: plain records with no behaviour of their
// own. manifest_json.hpp writes and reads them; everything else only fills or
// reads members.
//
// Member types and their wire form:
//   std::string / std::int64_t / std::uint32_t / double / bool   text, numbers, booleans
//   std::vector<...>, std::map<std::string, ...>                  lists and maps (maps keyed in byte order)
//   std::optional<Record>                                         a reference: absent or present
//   Record                                                        a nested record, always written as an object
//   Time                                                          RFC 3339 text
// Which members are left out when empty is fixed by the writer
// (manifest_json.cpp) and listed beside each member here as "omitempty".
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/json/json.hpp"
#include "platform/timefmt/timefmt.hpp"

namespace ostrel::sdk::shared {

inline constexpr const char* kFormatVersion = "2.0";
// Path of the published JSON schema of format 2.0; the host is the project's.
inline constexpr const char* kSchemaURL = "https://schemas.ostrel.dev/schemas/manifest/v2.0.json";
// Annotation key of the manifest's maturity label.
inline constexpr const char* kMaturityAnnotation = "dev.ostrel.manifest/maturity";

// A point in time (nanosecond precision, UTC); unset times are the epoch.
using Time = platform::timefmt::TimePoint;

struct ComplianceLabels {  // every member omitempty
  std::string cui_category;
  std::int64_t cmmc_level = 0;
  std::string data_classification;
  std::vector<std::string> handling_caveats;
  std::string export_control;
  bool pii_handling = false;
  bool hipaa_compliant = false;
  std::int64_t pci_dss_level = 0;
  std::string fedramp_impact;
  std::map<std::string, std::string> custom_labels;
};

struct ManifestMetadata {  // every member omitempty
  std::optional<ComplianceLabels> compliance_labels;
  std::map<std::string, std::string> annotations;
  std::map<std::string, std::string> labels;
};

struct RuntimeConfig {  // every member omitempty
  std::vector<std::string> entrypoint;
  std::vector<std::string> cmd;
  std::string workdir;
  std::map<std::string, std::string> env;
  std::string user;
  std::string group;
};

struct FileEntry {
  std::string type;
  std::string hash;            // omitempty
  std::int64_t size = 0;       // omitempty
  std::string target;          // omitempty
  std::uint32_t mode = 0;      // omitempty
  std::string device_type;     // omitempty
  std::int64_t major = 0;      // omitempty
  std::int64_t minor = 0;      // omitempty
  std::string visibility;      // omitempty
  std::string org_id;          // omitempty
  std::string region;          // omitempty
  std::string cdn_url;
  bool encrypted = false;          // omitempty
  std::string encryption_scheme;   // omitempty
  std::int64_t key_version = 0;    // omitempty
};

struct ManifestStatistics {
  std::int64_t total_files = 0;
  std::int64_t total_symlinks = 0;
  std::int64_t total_directories = 0;
  std::int64_t unique_blobs = 0;
  std::int64_t total_size = 0;
  std::int64_t estimated_dunmere_time_ms = 0;
  std::int64_t suggested_parallel_workers = 0;  // omitempty
};

struct SourceProvenance {
  std::string registry;
  std::string repository;
  std::string tag;  // omitempty
  std::string digest;
  Time pulled_at = platform::timefmt::kZeroTime;
  std::string registry_type;  // omitempty
};

struct ConversionProvenance {
  std::string tool;
  std::string version;
  std::string mode;
  Time converted_at = platform::timefmt::kZeroTime;
  std::string host;        // omitempty
  std::string git_commit;  // omitempty
};

struct BaseImageRef {
  std::string registry;
  std::string repository;
  std::string digest;
};

struct ArtifactReference {
  std::string ref;
  std::string digest;                                   // omitempty
  std::map<std::string, platform::json::Value> metadata;   // omitempty; any JSON values
};

struct ProvenanceInfo {  // every member omitempty
  std::optional<SourceProvenance> source;
  std::optional<ConversionProvenance> conversion;
  std::vector<BaseImageRef> base_images;
  std::optional<ArtifactReference> sbom;
  std::optional<ArtifactReference> dex;
  std::optional<ArtifactReference> cve_report;
};

struct SecurityInfo {  // every member omitempty
  std::string landlock_policy_ref;
  std::string landlock_template;
  std::string seccomp_profile;
  std::vector<std::string> capabilities_required;
  std::vector<std::string> capabilities_dropped;
  std::string signature_requirement;
  std::vector<std::string> trusted_signers;
  std::vector<std::string> inaccessible_paths;
  bool fips_mode = false;
  std::string fips_provider_path;
  std::string fips_config_path;
  std::string fips_module_config;
  std::string crypto_policy;
  std::string cmvp_certificate;
  std::vector<std::string> validated_algorithms;
};

struct PortSpec {
  std::string name;  // omitempty
  std::int64_t container = 0;
  std::int64_t host = 0;  // omitempty
  std::string protocol;
};

struct ResourceList {  // every member omitempty
  std::string cpu;
  std::string memory;
};

struct Resources {
  ResourceList requests;
  ResourceList limits;
};

struct KubernetesHints {
  std::vector<PortSpec> service_ports;  // omitempty
  Resources resources;
};

struct NspawnHints {
  bool private_network = false;
  bool read_only = false;
  bool no_new_privileges = false;
  std::vector<std::string> capability;       // omitempty
  std::vector<std::string> drop_capability;  // omitempty
};

struct ResourceHints {  // every member omitempty
  std::string memory_min;
  std::string memory_max;
  std::string cpu_quota;
  std::int64_t tasks_max = 0;
};

struct WritablePath {
  std::string path;
  std::string type;
  std::string size;  // omitempty
};

struct StorageHints {
  std::vector<WritablePath> writable_paths;  // omitempty
};

struct NetworkHints {  // every member omitempty
  std::vector<PortSpec> ports;
  std::vector<std::string> dns;
  std::string hostname;
};

struct HealthCheck {
  std::string type;
  std::int64_t port = 0;  // omitempty
  std::string path;       // omitempty
  std::string command;    // omitempty
  std::string interval;   // a duration as written, such as "30s"
  std::string timeout;
  std::int64_t retries = 0;
};

struct JorvainerHints {
  NspawnHints nspawn_options;
  ResourceHints resource_hints;
  StorageHints storage_hints;
  NetworkHints network_hints;
  std::optional<HealthCheck> health_check;  // omitempty
};

struct DeploymentSpecs {  // every member omitempty
  std::optional<KubernetesHints> kubernetes;
  std::optional<JorvainerHints> jorvainer;
};

struct SFPSection {
  std::string hash;
  std::int64_t size = 0;
  std::string cdn_url;
  bool encrypted = false;                    // omitempty
  std::string encrypted_key;                 // omitempty
  std::vector<std::string> contained_files;  // omitempty
};

struct SFPConfig {
  std::int64_t size_threshold = 0;
  std::string compression;
  std::int64_t compression_level = 0;  // omitempty
  bool enable_dedup = false;
  bool fragment_packing = false;
};

struct SFPStatistics {
  std::int64_t total_files = 0;
  std::int64_t files_packed_sfp = 0;
  std::int64_t files_as_blobs = 0;
  std::int64_t effective_file_count = 0;
  std::int64_t bytes_packed_sfp = 0;  // omitempty
  std::int64_t sfp_blob_size = 0;
  double file_reduction_percent = 0;
  std::string estimated_syscall_reduction;  // omitempty
  std::int64_t dedup_savings = 0;           // omitempty
};

struct StorageSection {  // every member omitempty
  std::string format;
  std::optional<SFPSection> sfp;
  std::optional<SFPConfig> packing;
  std::optional<SFPStatistics> statistics;
};

struct DisplayConfig {  // every member omitempty
  std::string protocol;
  bool prefer_wayland = false;
  bool shared_memory = false;
};

struct AudioConfig {
  bool enabled = false;
  std::string backend;  // omitempty
};

struct GPUConfig {
  bool enabled = false;
  bool render_only = false;  // omitempty
  std::string vendor;        // omitempty
};

struct InputConfig {  // every member omitempty
  bool clipboard = false;
  bool ime = false;
  bool webcam = false;
};

struct DesktopIntegration {  // every member omitempty
  std::string icon;
  std::string wm_class;
  std::vector<std::string> categories;
  std::vector<std::string> mime_types;
  bool notifications = false;
  bool tray_icon = false;
};

struct PersistenceConfig {  // every member omitempty
  std::string profile_path;
  std::string volume_size;
  bool backup_enabled = false;
};

struct DesktopConfig {  // every member omitempty
  std::optional<DisplayConfig> display;
  std::optional<AudioConfig> audio;
  std::optional<GPUConfig> gpu;
  std::optional<InputConfig> input;
  std::optional<DesktopIntegration> integration;
  std::optional<PersistenceConfig> persistence;
};

struct TSATimestamp {
  std::string authority;
  std::string url;  // omitempty
  std::string token;
  Time time = platform::timefmt::kZeroTime;
};

struct ManifestSignature {
  std::string keyid;
  std::string algorithm;
  std::string sig;
  std::string cert;  // omitempty
  Time timestamp = platform::timefmt::kZeroTime;
  std::optional<TSATimestamp> tsa_timestamp;  // omitempty
  std::string issuer;                         // omitempty
  std::string subject;                        // omitempty
  std::int64_t rekor_log_index = 0;           // omitempty
};

struct JorvainerManifest {
  std::string schema;  // "$schema", omitempty
  std::string id;
  std::string version;
  std::string format_version;
  Time created = platform::timefmt::kZeroTime;
  std::string source_image;
  ManifestMetadata metadata;
  RuntimeConfig runtime;
  std::optional<std::map<std::string, FileEntry>> files;  // absent is written as null
  ManifestStatistics statistics;
  ProvenanceInfo provenance;
  SecurityInfo security;
  DeploymentSpecs deployment_specs;
  std::optional<StorageSection> storage;       // omitempty
  std::optional<DesktopConfig> desktop;        // omitempty
  std::vector<ManifestSignature> signatures;   // omitempty
};

}  // namespace ostrel::sdk::shared
