/*
 * Converts JorvainerManifest to and from JSON. Each record has one fields() description listing
 * key, member and omit rule, and the record Codec walks that list both to encode and to decode.
 * Rules sets how leaves behave: times are RFC 3339 text, integers are range-checked, and errors
 * read "invalid manifest: <path> must be ...". manifestFromJson first decodes through the codec,
 * then fills a few members from older key names when the current key or member is missing.
 * decodeManifest parses the text and then calls manifestFromJson.
 */
#include "sdk/shared/manifest_json.hpp"

#include <concepts>
#include <cstdint>
#include <limits>
#include <type_traits>

#include "platform/record/record.hpp"

namespace ostrel::sdk::shared {
namespace {

using platform::Error;
using platform::Result;
using platform::json::Value;

using platform::record::kOmitEmpty;
// kKeep writes a member even when it is empty. The per-member choice between kKeep and kOmitEmpty
// is what the header lists as "omitempty".
constexpr platform::record::Presence kKeep = platform::record::kAlways;

// One description per record (platform/record) serves both the writer and
// the reader: `v` is called with each member's key, the member and its omit
// rule, in record order.
template <class R, class T>
concept Is = std::same_as<std::remove_const_t<R>, T>;

}  // namespace

// Beside the records, so that the codec finds them by argument-dependent lookup.

template <class V, Is<ComplianceLabels> R>
void fields(V& v, R& r) {
  // Every label is kOmitEmpty, so under Rules::isEmptyLeaf a cmmc_level of 0 or a pii_handling of
  // false is not written at all.
  v("cui_category", r.cui_category, kOmitEmpty);
  v("cmmc_level", r.cmmc_level, kOmitEmpty);
  v("data_classification", r.data_classification, kOmitEmpty);
  v("handling_caveats", r.handling_caveats, kOmitEmpty);
  v("export_control", r.export_control, kOmitEmpty);
  v("pii_handling", r.pii_handling, kOmitEmpty);
  v("hipaa_compliant", r.hipaa_compliant, kOmitEmpty);
  v("pci_dss_level", r.pci_dss_level, kOmitEmpty);
  v("fedramp_impact", r.fedramp_impact, kOmitEmpty);
  v("custom_labels", r.custom_labels, kOmitEmpty);
}

template <class V, Is<ManifestMetadata> R>
void fields(V& v, R& r) {
  v("compliance_labels", r.compliance_labels, kOmitEmpty);
  v("annotations", r.annotations, kOmitEmpty);
  v("labels", r.labels, kOmitEmpty);
}

template <class V, Is<RuntimeConfig> R>
void fields(V& v, R& r) {
  v("entrypoint", r.entrypoint, kOmitEmpty);
  v("cmd", r.cmd, kOmitEmpty);
  v("workdir", r.workdir, kOmitEmpty);
  v("env", r.env, kOmitEmpty);
  v("user", r.user, kOmitEmpty);
  v("group", r.group, kOmitEmpty);
}

template <class V, Is<FileEntry> R>
void fields(V& v, R& r) {
  // type and cdn_url are kept, so an empty string is still written for them; the other entry
  // members disappear when empty.
  v("type", r.type, kKeep);
  v("hash", r.hash, kOmitEmpty);
  v("size", r.size, kOmitEmpty);
  v("target", r.target, kOmitEmpty);
  v("mode", r.mode, kOmitEmpty);
  v("device_type", r.device_type, kOmitEmpty);
  v("major", r.major, kOmitEmpty);
  v("minor", r.minor, kOmitEmpty);
  v("visibility", r.visibility, kOmitEmpty);
  v("org_id", r.org_id, kOmitEmpty);
  v("region", r.region, kOmitEmpty);
  v("cdn_url", r.cdn_url, kKeep);
  v("encrypted", r.encrypted, kOmitEmpty);
  v("encryption_scheme", r.encryption_scheme, kOmitEmpty);
  v("key_version", r.key_version, kOmitEmpty);
}

template <class V, Is<ManifestStatistics> R>
void fields(V& v, R& r) {
  // The counts are kept, so a manifest with no files still shows total_files 0. Only
  // suggested_parallel_workers is dropped at 0.
  v("total_files", r.total_files, kKeep);
  v("total_symlinks", r.total_symlinks, kKeep);
  v("total_directories", r.total_directories, kKeep);
  v("unique_blobs", r.unique_blobs, kKeep);
  v("total_size", r.total_size, kKeep);
  v("estimated_dunmere_time_ms", r.estimated_dunmere_time_ms, kKeep);
  v("suggested_parallel_workers", r.suggested_parallel_workers, kOmitEmpty);
}

template <class V, Is<SourceProvenance> R>
void fields(V& v, R& r) {
  v("registry", r.registry, kKeep);
  v("repository", r.repository, kKeep);
  v("tag", r.tag, kOmitEmpty);
  v("digest", r.digest, kKeep);
  // Times are never treated as empty by Rules, so the epoch default is written as a real time.
  v("pulled_at", r.pulled_at, kKeep);
  v("registry_type", r.registry_type, kOmitEmpty);
}

template <class V, Is<ConversionProvenance> R>
void fields(V& v, R& r) {
  v("tool", r.tool, kKeep);
  v("version", r.version, kKeep);
  v("mode", r.mode, kKeep);
  v("converted_at", r.converted_at, kKeep);
  v("host", r.host, kOmitEmpty);
  v("git_commit", r.git_commit, kOmitEmpty);
}

template <class V, Is<BaseImageRef> R>
void fields(V& v, R& r) {
  v("registry", r.registry, kKeep);
  v("repository", r.repository, kKeep);
  v("digest", r.digest, kKeep);
}

template <class V, Is<ArtifactReference> R>
void fields(V& v, R& r) {
  v("ref", r.ref, kKeep);
  v("digest", r.digest, kOmitEmpty);
  v("metadata", r.metadata, kOmitEmpty);
}

template <class V, Is<ProvenanceInfo> R>
void fields(V& v, R& r) {
  // Each provenance reference is an optional, so it is written only when present.
  v("source", r.source, kOmitEmpty);
  v("conversion", r.conversion, kOmitEmpty);
  v("base_images", r.base_images, kOmitEmpty);
  v("sbom", r.sbom, kOmitEmpty);
  v("dex", r.dex, kOmitEmpty);
  v("cve_report", r.cve_report, kOmitEmpty);
}

template <class V, Is<SecurityInfo> R>
void fields(V& v, R& r) {
  v("landlock_policy_ref", r.landlock_policy_ref, kOmitEmpty);
  v("landlock_template", r.landlock_template, kOmitEmpty);
  v("seccomp_profile", r.seccomp_profile, kOmitEmpty);
  v("capabilities_required", r.capabilities_required, kOmitEmpty);
  v("capabilities_dropped", r.capabilities_dropped, kOmitEmpty);
  v("signature_requirement", r.signature_requirement, kOmitEmpty);
  v("trusted_signers", r.trusted_signers, kOmitEmpty);
  v("inaccessible_paths", r.inaccessible_paths, kOmitEmpty);
  v("fips_mode", r.fips_mode, kOmitEmpty);
  v("fips_provider_path", r.fips_provider_path, kOmitEmpty);
  v("fips_config_path", r.fips_config_path, kOmitEmpty);
  v("fips_module_config", r.fips_module_config, kOmitEmpty);
  v("crypto_policy", r.crypto_policy, kOmitEmpty);
  v("cmvp_certificate", r.cmvp_certificate, kOmitEmpty);
  v("validated_algorithms", r.validated_algorithms, kOmitEmpty);
}

template <class V, Is<PortSpec> R>
void fields(V& v, R& r) {
  v("name", r.name, kOmitEmpty);
  // container is always written, while host is dropped at 0.
  v("container", r.container, kKeep);
  v("host", r.host, kOmitEmpty);
  v("protocol", r.protocol, kKeep);
}

template <class V, Is<ResourceList> R>
void fields(V& v, R& r) {
  v("cpu", r.cpu, kOmitEmpty);
  v("memory", r.memory, kOmitEmpty);
}

template <class V, Is<Resources> R>
void fields(V& v, R& r) {
  // Both lists are kept, so they appear as objects even when cpu and memory are both empty.
  v("requests", r.requests, kKeep);
  v("limits", r.limits, kKeep);
}

template <class V, Is<KubernetesHints> R>
void fields(V& v, R& r) {
  v("service_ports", r.service_ports, kOmitEmpty);
  v("resources", r.resources, kKeep);
}

template <class V, Is<NspawnHints> R>
void fields(V& v, R& r) {
  // These booleans are kept, so false is written explicitly.
  v("private_network", r.private_network, kKeep);
  v("read_only", r.read_only, kKeep);
  v("no_new_privileges", r.no_new_privileges, kKeep);
  v("capability", r.capability, kOmitEmpty);
  v("drop_capability", r.drop_capability, kOmitEmpty);
}

template <class V, Is<ResourceHints> R>
void fields(V& v, R& r) {
  v("memory_min", r.memory_min, kOmitEmpty);
  v("memory_max", r.memory_max, kOmitEmpty);
  v("cpu_quota", r.cpu_quota, kOmitEmpty);
  v("tasks_max", r.tasks_max, kOmitEmpty);
}

template <class V, Is<WritablePath> R>
void fields(V& v, R& r) {
  v("path", r.path, kKeep);
  v("type", r.type, kKeep);
  v("size", r.size, kOmitEmpty);
}

template <class V, Is<StorageHints> R>
void fields(V& v, R& r) {
  v("writable_paths", r.writable_paths, kOmitEmpty);
}

template <class V, Is<NetworkHints> R>
void fields(V& v, R& r) {
  v("ports", r.ports, kOmitEmpty);
  v("dns", r.dns, kOmitEmpty);
  v("hostname", r.hostname, kOmitEmpty);
}

template <class V, Is<HealthCheck> R>
void fields(V& v, R& r) {
  v("type", r.type, kKeep);
  v("port", r.port, kOmitEmpty);
  v("path", r.path, kOmitEmpty);
  v("command", r.command, kOmitEmpty);
  v("interval", r.interval, kKeep);
  v("timeout", r.timeout, kKeep);
  v("retries", r.retries, kKeep);
}

template <class V, Is<JorvainerHints> R>
void fields(V& v, R& r) {
  // The four hint groups are always written as objects; only health_check is dropped when absent.
  v("nspawn_options", r.nspawn_options, kKeep);
  v("resource_hints", r.resource_hints, kKeep);
  v("storage_hints", r.storage_hints, kKeep);
  v("network_hints", r.network_hints, kKeep);
  v("health_check", r.health_check, kOmitEmpty);
}

template <class V, Is<DeploymentSpecs> R>
void fields(V& v, R& r) {
  v("kubernetes", r.kubernetes, kOmitEmpty);
  v("jorvainer", r.jorvainer, kOmitEmpty);
}

template <class V, Is<SFPSection> R>
void fields(V& v, R& r) {
  v("hash", r.hash, kKeep);
  v("size", r.size, kKeep);
  v("cdn_url", r.cdn_url, kKeep);
  v("encrypted", r.encrypted, kOmitEmpty);
  v("encrypted_key", r.encrypted_key, kOmitEmpty);
  v("contained_files", r.contained_files, kOmitEmpty);
}

template <class V, Is<SFPConfig> R>
void fields(V& v, R& r) {
  v("size_threshold", r.size_threshold, kKeep);
  v("compression", r.compression, kKeep);
  v("compression_level", r.compression_level, kOmitEmpty);
  v("enable_dedup", r.enable_dedup, kKeep);
  v("fragment_packing", r.fragment_packing, kKeep);
}

template <class V, Is<SFPStatistics> R>
void fields(V& v, R& r) {
  v("total_files", r.total_files, kKeep);
  v("files_packed_sfp", r.files_packed_sfp, kKeep);
  v("files_as_blobs", r.files_as_blobs, kKeep);
  v("effective_file_count", r.effective_file_count, kKeep);
  v("bytes_packed_sfp", r.bytes_packed_sfp, kOmitEmpty);
  v("sfp_blob_size", r.sfp_blob_size, kKeep);
  // file_reduction_percent is kept, so a 0 percentage is still written.
  v("file_reduction_percent", r.file_reduction_percent, kKeep);
  v("estimated_syscall_reduction", r.estimated_syscall_reduction, kOmitEmpty);
  v("dedup_savings", r.dedup_savings, kOmitEmpty);
}

template <class V, Is<StorageSection> R>
void fields(V& v, R& r) {
  v("format", r.format, kOmitEmpty);
  v("sfp", r.sfp, kOmitEmpty);
  v("packing", r.packing, kOmitEmpty);
  v("statistics", r.statistics, kOmitEmpty);
}

template <class V, Is<DisplayConfig> R>
void fields(V& v, R& r) {
  v("protocol", r.protocol, kOmitEmpty);
  v("prefer_wayland", r.prefer_wayland, kOmitEmpty);
  v("shared_memory", r.shared_memory, kOmitEmpty);
}

template <class V, Is<AudioConfig> R>
void fields(V& v, R& r) {
  // enabled is kept, so a disabled device still says false.
  v("enabled", r.enabled, kKeep);
  v("backend", r.backend, kOmitEmpty);
}

template <class V, Is<GPUConfig> R>
void fields(V& v, R& r) {
  v("enabled", r.enabled, kKeep);
  v("render_only", r.render_only, kOmitEmpty);
  v("vendor", r.vendor, kOmitEmpty);
}

template <class V, Is<InputConfig> R>
void fields(V& v, R& r) {
  v("clipboard", r.clipboard, kOmitEmpty);
  v("ime", r.ime, kOmitEmpty);
  v("webcam", r.webcam, kOmitEmpty);
}

template <class V, Is<DesktopIntegration> R>
void fields(V& v, R& r) {
  v("icon", r.icon, kOmitEmpty);
  v("wm_class", r.wm_class, kOmitEmpty);
  v("categories", r.categories, kOmitEmpty);
  v("mime_types", r.mime_types, kOmitEmpty);
  v("notifications", r.notifications, kOmitEmpty);
  v("tray_icon", r.tray_icon, kOmitEmpty);
}

template <class V, Is<PersistenceConfig> R>
void fields(V& v, R& r) {
  v("profile_path", r.profile_path, kOmitEmpty);
  v("volume_size", r.volume_size, kOmitEmpty);
  v("backup_enabled", r.backup_enabled, kOmitEmpty);
}

template <class V, Is<DesktopConfig> R>
void fields(V& v, R& r) {
  v("display", r.display, kOmitEmpty);
  v("audio", r.audio, kOmitEmpty);
  v("gpu", r.gpu, kOmitEmpty);
  v("input", r.input, kOmitEmpty);
  v("integration", r.integration, kOmitEmpty);
  v("persistence", r.persistence, kOmitEmpty);
}

template <class V, Is<TSATimestamp> R>
void fields(V& v, R& r) {
  v("authority", r.authority, kKeep);
  v("url", r.url, kOmitEmpty);
  v("token", r.token, kKeep);
  v("time", r.time, kKeep);
}

template <class V, Is<ManifestSignature> R>
void fields(V& v, R& r) {
  v("keyid", r.keyid, kKeep);
  v("algorithm", r.algorithm, kKeep);
  v("sig", r.sig, kKeep);
  v("cert", r.cert, kOmitEmpty);
  v("timestamp", r.timestamp, kKeep);
  v("tsa_timestamp", r.tsa_timestamp, kOmitEmpty);
  v("issuer", r.issuer, kOmitEmpty);
  v("subject", r.subject, kOmitEmpty);
  v("rekor_log_index", r.rekor_log_index, kOmitEmpty);
}

template <class V, Is<JorvainerManifest> R>
void fields(V& v, R& r) {
  // The JSON key "$schema" differs from the member name schema.
  v("$schema", r.schema, kOmitEmpty);
  v("id", r.id, kKeep);
  v("version", r.version, kKeep);
  v("format_version", r.format_version, kKeep);
  v("created", r.created, kKeep);
  v("source_image", r.source_image, kKeep);
  v("metadata", r.metadata, kKeep);
  v("runtime", r.runtime, kKeep);
  // files is kept even when the optional is absent, unlike storage and desktop below, which are
  // dropped when absent.
  v("files", r.files, kKeep);
  v("statistics", r.statistics, kKeep);
  v("provenance", r.provenance, kKeep);
  v("security", r.security, kKeep);
  v("deployment_specs", r.deployment_specs, kKeep);
  v("storage", r.storage, kOmitEmpty);
  v("desktop", r.desktop, kOmitEmpty);
  v("signatures", r.signatures, kOmitEmpty);
}

namespace {

// For example, invalid("x", "an integer") gives "invalid manifest: x must be an integer".
Error invalid(const std::string& path, const char* want) {
  return Error("invalid manifest: " + path + " must be " + want);
}

// Range-checks a JSON number into the integral member type T. Non-integers such as 1.5 or a text
// value fall through to the final "an integer" error.
template <class T>
Error decodeInteger(const Value& in, T& out, const std::string& path) {
  if (in.is_number_unsigned()) {
    auto u = in.get<std::uint64_t>();
    // Unsigned values are checked only against T's maximum. For example, 4294967296 for the uint32
    // mode exceeds 4294967295 and is refused as "an integer in range".
    if (u > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return invalid(path, "an integer in range");
    out = static_cast<T>(u);
    return {};
  }
  if (in.is_number_integer()) {
    auto i = in.get<std::int64_t>();
    // Signed values are checked against T's minimum. For example, -1 for the uint32 mode is below
    // 0 and is refused.
    if (i < static_cast<std::int64_t>(std::numeric_limits<T>::min())) return invalid(path, "an integer in range");
    out = static_cast<T>(i);
    return {};
  }
  return invalid(path, "an integer");
}

// The manifest family's rules: absent lists are null, times are RFC 3339 with
// the fraction's trailing zeros dropped, errors name the member's path.
struct Rules : platform::record::DottedPaths {
  static constexpr bool kEmptyListIsNull = true;

  // Decides kOmitEmpty for leaves: strings when empty, Time never, and any other type when equal
  // to its default value (0, false). As a result, a written zero and a missing member read back
  // the same.
  template <class T>
  static bool isEmptyLeaf(const T& v) {
    if constexpr (std::is_same_v<T, std::string>) return v.empty();
    else if constexpr (std::is_same_v<T, Time>) return false;  // times carry no omit rule in this family
    else return v == T{};
  }

  template <class T>
  static Value encodeLeaf(const T& v) {
    // Times go out through formatRFC3339Nano; any other leaf, including a stored JSON value, is
    // wrapped as it is.
    if constexpr (std::is_same_v<T, Time>) return Value(platform::timefmt::formatRFC3339Nano(v));
    else return Value(v);  // text, numbers, booleans, any JSON value
  }

  template <class T>
  static Error decodeLeaf(const Value& in, T& out, const std::string& path) {
    // The branches are tried in order: Time, then plain leaves, then raw JSON values, then
    // integers. The static_assert turns any other leaf type into a compile error.
    if constexpr (std::is_same_v<T, Time>) {
      if (!in.is_string()) return invalid(path, "an RFC 3339 time");
      auto t = platform::timefmt::parseRFC3339(in.get_ref<const std::string&>());
      if (!t) return invalid(path, "an RFC 3339 time");
      out = *t;
    } else if constexpr (platform::record::kPlainLeaf<T>) {
      // decodePlainLeaf returns null on success, or a description of what was expected, which
      // becomes the end of the message.
      if (const char* want = platform::record::decodePlainLeaf(in, out)) return invalid(path, want);
    } else if constexpr (std::is_same_v<T, Value>) {
      // Raw values, such as ArtifactReference metadata, are copied without any check.
      out = in;
    } else {
      static_assert(std::is_integral_v<T>);
      return decodeInteger(in, out, path);
    }
    return {};
  }

  // Used when a member has the wrong JSON shape. The expected shape's name ends the message.
  static Error typeError(const Value&, const std::string& path, platform::record::Shape want) {
    return invalid(path, platform::record::shapeName(want));
  }
};

using Codec = platform::record::Codec<Rules>;

// Fills `out` from the first legacy key present (not null), when `out` is empty.
template <class T>
Error readLegacy(const Value& obj, std::initializer_list<const char*> keys, T& out) {
  // Keys are tried in the order given, and the first one present and not null wins. If its decode
  // fails, that error is returned and later keys are not tried. For example,
  // {"workload":"a","name":"b"} gives "a".
  for (const char* key : keys) {
    const Value* m = platform::json::member(obj, key);
    if (m == nullptr || m->is_null()) continue;
    // The legacy key itself is used as the error path.
    return Codec::decode(*m, out, key);
  }
  return {};
}

// A legacy command: a list of texts, or one text taken as a one-element list.
Error readLegacyCommand(const Value& obj, const char* key, std::vector<std::string>& out) {
  const Value* m = platform::json::member(obj, key);
  // A missing or null key leaves `out` untouched.
  if (m == nullptr || m->is_null()) return {};
  if (m->is_string()) {
    // A single text is not split: "sh -c x" becomes one element. An empty text leaves `out` empty.
    if (!m->get_ref<const std::string&>().empty()) out = {m->get<std::string>()};
    return {};
  }
  // Any other shape goes through the codec, so a list of texts decodes and anything else fails
  // with the key as its path.
  return Codec::decode(*m, out, key);
}

// A key present with a null value counts as absent here, the same as in readLegacy.
bool absent(const Value& obj, const char* key) {
  const Value* m = platform::json::member(obj, key);
  return m == nullptr || m->is_null();
}

}  // namespace

Value toJson(const JorvainerManifest& manifest) { return Codec::encode(manifest); }

std::string encodeManifest(const JorvainerManifest& manifest) { return platform::json::encode(toJson(manifest)); }

Result<JorvainerManifest> manifestFromJson(const Value& value) {
  // A value that is not an object is refused before the codec runs, with its own message.
  if (!value.is_object()) return Error("invalid manifest: not a JSON object");
  JorvainerManifest m;
  // Errors in current members stop the decode here, before any legacy key is read.
  if (Error e = Codec::decode(value, m, "")) return e;
  // e starts with no error, and each `!e` guard skips later legacy reads after the first failure,
  // so at most one error is returned.
  Error e;
  // This runs only when "id" is missing or null, so an explicit "id": "" is kept rather than
  // replaced from "workload" or "name".
  if (absent(value, "id") && !e) e = readLegacy(value, {"workload", "name"}, m.id);
  if (absent(value, "source_image") && !e) e = readLegacy(value, {"base"}, m.source_image);
  // "version" also fills m.version through the codec. For example, {"version":"1.0"} with no
  // format_version gives both members "1.0".
  if (absent(value, "format_version") && !e) e = readLegacy(value, {"version"}, m.format_version);
  // Unlike the lines above, these test the decoded member, not the key. A top-level "entrypoint"
  // or "exec" is used only when runtime left the list empty.
  if (m.runtime.entrypoint.empty() && !e) e = readLegacyCommand(value, "entrypoint", m.runtime.entrypoint);
  if (m.runtime.cmd.empty() && !e) e = readLegacyCommand(value, "exec", m.runtime.cmd);
  if (e) return e;
  return m;
}

Result<JorvainerManifest> decodeManifest(std::string_view text) {
  std::string why;
  // decodeBody reports why parsing failed through `why`, which is appended to the "invalid
  // manifest: " prefix.
  auto value = platform::json::decodeBody(text, &why);
  if (!value) return Error("invalid manifest: " + why);
  return manifestFromJson(*value);
}

}  // namespace ostrel::sdk::shared
