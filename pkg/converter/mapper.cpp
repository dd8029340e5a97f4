/*
 * Turns the last stage of a parsed stage list into a manifest, and records how each instruction
 * was handled. Map first fills in fixed defaults: schema, provenance, the security profile and
 * locked-down nspawn options. It then lists every stage and sends each instruction of the final
 * stage through a keyword table to one handler. All handlers share three pieces of state: the
 * result being built, a running confidence score that starts at 100, and the keyword currently
 * being mapped. Each handler sets manifest fields, adds annotations or warnings, usually bumps one
 * counter, and may lower confidence. The free helpers at the end do the text parsing and never
 * touch mapper state.
 */
#include "pkg/converter/mapper.hpp"

#include <algorithm>

#include "pkg/converter/text.hpp"

namespace ostrel::converter {
namespace {

namespace shared = sdk::shared;

// For example, a count of 2 and the name "stage-1" give "Multi-stage build detected (2 stages).
// Converting final stage 'stage-1' only...".
std::string multiStageMessage(std::size_t count, const std::string& finalName) {
  return "Multi-stage build detected (" + std::to_string(count) + " stages). Converting final stage '" + finalName +
         "' only. Intermediate stages are build-time only.";
}

}  // namespace

Mapper::Mapper(StageList s, ArgTable a) : stages(std::move(s)), globalArgs(std::move(a)) {}

Mapper NewMapper(StageList stages, ArgTable globalArgs) { return Mapper(std::move(stages), std::move(globalArgs)); }

// Fills `result` in place and moves it out at the end, so the mapper's own copy is left moved-from
// afterwards.
ConversionResult Mapper::Map() {
  shared::JorvainerManifest& m = result.manifest;
  // The clock is read twice: first for `created`, then for the conversion time.
  m.created = std::chrono::system_clock::now();
  const shared::Time convertedAt = std::chrono::system_clock::now();

  m.schema = shared::kSchemaURL;
  m.format_version = shared::kFormatVersion;
  m.provenance.conversion = shared::ConversionProvenance{"jorv-ostrel", "0.1.0", "development", convertedAt, "", ""};
  m.security.seccomp_profile = "default";
  m.security.capabilities_dropped = {"ALL"};
  // This call also creates the optional deployment hints, so any handler that calls jorvainer()
  // later finds them already there.
  shared::JorvainerHints& hints = jorvainer();
  hints.nspawn_options.private_network = true;
  hints.nspawn_options.read_only = true;
  hints.nspawn_options.no_new_privileges = true;
  hints.nspawn_options.drop_capability = {"ALL"};

  for (const auto& stage : stages) {
    // Each stored handle is compared with the last one, so the entry equal to `stages.back()` is
    // the one marked final.
    result.stages.push_back(StageInfo{stage->Index, stage->Name, stage->BaseImage, stage == stages.back()});
  }
  result.stats.stage_count = static_cast<std::int64_t>(stages.size());

  // Needs a non-empty stage list; with no stages, `back()` has no element to return.
  const Stage& final = *stages.back();
  if (stages.size() > 1) {
    result.warnings.push_back(Warning{"info", 0, Text::built(multiStageMessage(stages.size(), final.Name)), ""});
    confidence -= 10;
  }
  m.source_image = final.BaseImage;
  // For example, "registry:5000/team/app" becomes the id "registry-5000-team-app".
  m.id = sanitizeID(final.BaseImage);

  // Nearly every instruction gives one annotation; capacity left untouched costs no memory.
  result.annotations.reserve(final.Instructions.size());
  for (const Instruction& in : final.Instructions) mapInstruction(in);

  // Deductions can push the score below zero, so it is clamped to 0–100. Six ONBUILD (−60) and
  // three unknown words (−75) give −35, which becomes 0.
  result.confidence = clamp(confidence, 0, 100);
  return std::move(result);
}

// Every instruction is counted in the total, including unknown ones. The table is searched in
// order and must match the whole keyword exactly. ADD and COPY share one handler, and the recorded
// keyword is what tells them apart.
void Mapper::mapInstruction(const Instruction& in) {
  ++result.stats.total_instructions;
  using Handler = void (Mapper::*)(const Instruction&);
  static const std::pair<std::string_view, Handler> kHandlers[] = {
      {"FROM", &Mapper::mapFrom},
      {"ARG", &Mapper::mapArg},
      {"RUN", &Mapper::mapRun},
      {"CMD", &Mapper::mapCmd},
      {"ENTRYPOINT", &Mapper::mapEntrypoint},
      {"ENV", &Mapper::mapEnv},
      {"WORKDIR", &Mapper::mapWorkdir},
      {"USER", &Mapper::mapUser},
      {"COPY", &Mapper::mapCopy},
      {"ADD", &Mapper::mapCopy},
      {"EXPOSE", &Mapper::mapExpose},
      {"HEALTHCHECK", &Mapper::mapHealthcheck},
      {"LABEL", &Mapper::mapLabel},
      {"MAINTAINER", &Mapper::mapMaintainer},
      {"STOPSIGNAL", &Mapper::mapStopSignal},
      {"VOLUME", &Mapper::mapVolume},
      {"SHELL", &Mapper::mapShell},
      {"ONBUILD", &Mapper::mapOnBuild},
  };
  for (const auto& [word, handler] : kHandlers) {
    if (in.Type == word) {
      // `keyword` points into the static table, so annotations can keep the view after the
      // instruction is gone. It must be set before the handler runs, because addAnnotation reads
      // it.
      keyword = word;
      return (this->*handler)(in);
    }
  }
  mapUnknown(in);
}

// The final stage's own FROM line is one of its instructions, so it shows up here.
void Mapper::mapFrom(const Instruction& in) {
  addAnnotation(in, "source_image",
                "Base image becomes the Jorvainer source image reference. TessaryForge will pull and convert this OCI "
                "image.");
  ++result.stats.mapped_cleanly;
}

void Mapper::mapArg(const Instruction& in) {
  addAnnotation(in, "build-time variable",
                "ARG defines build-time variables. These are resolved during TessaryForge conversion and do not appear "
                "in the runtime manifest.");
  ++result.stats.mapped_cleanly;
}

// The annotation is always added. A BuildKit mount also adds a warning and costs 15 confidence,
// and the instruction then counts as mapped with a warning instead of cleanly.
void Mapper::mapRun(const Instruction& in) {
  addAnnotation(in, "build step (not in runtime manifest)",
                "RUN commands execute during image build. In Jorvainer, these are handled by TessaryForge during "
                "OCI→manifest conversion. The resulting filesystem is stored in JorvScope.");
  // get_if gives null when `Parsed` holds some other alternative; in that case the RUN counts as
  // clean.
  const auto* run = std::get_if<RunInstruction>(&in.Parsed);
  if (run != nullptr && !run->Mount.empty()) {
    addWarning("warning", in,
               "BuildKit --mount detected. This requires manual review — Jorvainer handles mounts differently.");
    confidence -= 15;
    ++result.stats.mapped_with_warning;
    return;
  }
  ++result.stats.mapped_cleanly;
}

void Mapper::mapCmd(const Instruction& in) {
  // Each CMD replaces the one before it, so the last CMD in the stage wins. ENTRYPOINT works the
  // same way.
  result.manifest.runtime.cmd = parseExecForm(in.Args);
  addAnnotation(in, "runtime.cmd",
                "CMD maps directly to the Jorvainer runtime command. If ENTRYPOINT is also set, CMD provides default "
                "arguments.");
  ++result.stats.mapped_cleanly;
}

void Mapper::mapEntrypoint(const Instruction& in) {
  result.manifest.runtime.entrypoint = parseExecForm(in.Args);
  addAnnotation(in, "runtime.entrypoint",
                "ENTRYPOINT maps directly to the Jorvainer entrypoint. This is the main process that systemd-nspawn "
                "will execute.");
  ++result.stats.mapped_cleanly;
}

// Adds one annotation per pair but bumps the clean counter at most once. Pairs with an empty key
// are skipped. A bare "ENV" parses to one empty pair, so it counts only in the total.
void Mapper::mapEnv(const Instruction& in) {
  bool mapped = false;
  for (auto& [key, value] : parseEnvLine(in.Args)) {
    if (key.empty()) continue;
    addAnnotation(in, Text::built("runtime.env[" + key + "]"),
                  "Environment variables map directly to Jorvainer runtime environment.");
    // A key already present is overwritten, so "ENV A=1" followed by "ENV A=3" leaves A as "3".
    result.manifest.runtime.env[std::move(key)] = std::move(value);
    mapped = true;
  }
  if (mapped) ++result.stats.mapped_cleanly;
}

void Mapper::mapWorkdir(const Instruction& in) {
  // The new path replaces the old one and is not joined to it: "/app" followed by "rel" leaves
  // "rel".
  result.manifest.runtime.workdir = std::string(trimSpace(in.Args));
  addAnnotation(in, "runtime.workdir", "Working directory maps directly to Jorvainer runtime workdir.");
  ++result.stats.mapped_cleanly;
}

// The text before the first colon is the user; with no colon, `substr(0, npos)` takes all of it.
// The group is written only when a colon is present, so "USER 1000:1000" then "USER app" gives
// user "app" and keeps group "1000".
void Mapper::mapUser(const Instruction& in) {
  std::string_view spec = trimSpace(in.Args);
  std::size_t colon = spec.find(':');
  result.manifest.runtime.user = std::string(spec.substr(0, colon));
  if (colon != std::string_view::npos) result.manifest.runtime.group = std::string(spec.substr(colon + 1));
  addAnnotation(in, "runtime.user / runtime.group",
                "User/group maps to Jorvainer runtime user. systemd-nspawn supports user namespacing for additional "
                "isolation.");
  ++result.stats.mapped_cleanly;
}

void Mapper::mapCopy(const Instruction& in) {
  // Only ADD is checked for a URL, and the check is case-sensitive. A URL adds a warning with no
  // annotation and costs 10 confidence.
  if (in.Type == "ADD" && containsURL(in.Args)) {
    addWarning("warning", in,
               "ADD with URL detected. Jorvainer does not auto-fetch URLs at build time. Consider using COPY with a "
               "pre-downloaded file.");
    confidence -= 10;
    ++result.stats.mapped_with_warning;
    return;
  }
  addAnnotation(in, "build step (filesystem layer)",
                "COPY/ADD instructions are handled during TessaryForge OCI conversion. Files are stored in JorvScope as "
                "content-addressed blobs.");
  ++result.stats.mapped_cleanly;
}

void Mapper::mapExpose(const Instruction& in) {
  // If `Parsed` holds no port list, nothing is added, but the annotation and the clean count still
  // happen. Repeated ports are appended again, not merged.
  if (const auto* expose = std::get_if<ExposeInstruction>(&in.Parsed)) {
    auto& ports = jorvainer().network_hints.ports;
    for (const PortExpose& p : expose->Ports) ports.push_back(shared::PortSpec{"", p.Port, 0, p.Protocol});
  }
  addAnnotation(in, "deployment_specs.jorvainer.network_hints.ports",
                "EXPOSE maps to Jorvainer network port hints. Note: in both Docker and Jorvainer, EXPOSE is "
                "informational — actual port binding is configured at deploy time.");
  ++result.stats.mapped_cleanly;
}

// "HEALTHCHECK NONE" empties the check but still creates the hints object. Otherwise only the
// first test entry becomes the command. Missing interval and timeout default to "30s", and a retry
// count of 0 is treated as unset and becomes 3.
void Mapper::mapHealthcheck(const Instruction& in) {
  const auto* hc = std::get_if<HealthcheckInstruction>(&in.Parsed);
  if (hc != nullptr && hc->Disabled) {
    jorvainer().health_check.reset();
    addAnnotation(in, "disabled", "HEALTHCHECK NONE disables health checking. Jorvainer will not configure a health probe.");
    ++result.stats.mapped_cleanly;
    return;
  }
  shared::HealthCheck check;
  check.type = "exec";
  if (hc != nullptr) {
    if (!hc->Test.empty()) check.command = hc->Test.front();
    check.interval = hc->Interval;
    check.timeout = hc->Timeout;
    check.retries = hc->Retries;
  }
  if (check.interval.empty()) check.interval = "30s";
  if (check.timeout.empty()) check.timeout = "30s";
  if (check.retries == 0) check.retries = 3;
  jorvainer().health_check = std::move(check);
  addAnnotation(in, "deployment_specs.jorvainer.health_check",
                "Health check maps to Jorvainer health probe. systemd integrates with this for automatic restart on "
                "failure.");
  ++result.stats.mapped_cleanly;
}

// Gives one annotation and one clean count however many pairs the line holds; pairs with an empty
// key are dropped.
void Mapper::mapLabel(const Instruction& in) {
  for (auto& [key, value] : parseEnvLine(in.Args)) {
    if (!key.empty()) result.manifest.metadata.labels[std::move(key)] = std::move(value);
  }
  addAnnotation(in, "metadata.labels", "Labels are preserved as manifest metadata for categorization and filtering.");
  ++result.stats.mapped_cleanly;
}

void Mapper::mapMaintainer(const Instruction& in) {
  // Stores the raw argument text; a later MAINTAINER overwrites it.
  result.manifest.metadata.annotations["maintainer"] = in.Args;
  addAnnotation(in, "metadata.annotations[maintainer]",
                "MAINTAINER is deprecated in Docker. Preserved as a manifest annotation.");
  ++result.stats.mapped_cleanly;
}

// Only adds an annotation; no manifest field is set.
void Mapper::mapStopSignal(const Instruction& in) {
  addAnnotation(in, "systemd KillSignal",
                "STOPSIGNAL maps to systemd's KillSignal directive for graceful container shutdown.");
  ++result.stats.mapped_cleanly;
}

// Adds both an annotation and an info warning and counts as mapped with a warning, but does not
// lower confidence.
void Mapper::mapVolume(const Instruction& in) {
  addAnnotation(in, "deployment_specs.jorvainer.storage_hints",
                "VOLUME declarations become writable storage hints. Jorvainer uses Dunmere for persistent volumes "
                "instead of Docker volumes.");
  addWarning("info", in,
             "VOLUME paths will need writable storage configuration in Jorvainer. Consider using Dunmere persistent or "
             "tmpfs ephemeral storage.");
  ++result.stats.mapped_with_warning;
}

// Adds a warning with no annotation and costs 5 confidence.
void Mapper::mapShell(const Instruction& in) {
  addWarning("warning", in,
             "SHELL instruction detected. systemd-nspawn uses the container's default shell. Custom shell "
             "configuration may need manual adjustment.");
  confidence -= 5;
  ++result.stats.mapped_with_warning;
}

void Mapper::mapOnBuild(const Instruction& in) {
  addWarning("warning", in,
             "ONBUILD is not supported in Jorvainer manifests. This instruction is Docker-specific and has no "
             "equivalent.");
  confidence -= 10;
  ++result.stats.skipped;
}

// The message uses the instruction type as the parser produced it. Each unknown instruction costs
// 25 confidence.
void Mapper::mapUnknown(const Instruction& in) {
  addWarning("warning", in, Text::built("Unknown instruction: " + in.Type));
  confidence -= 25;
  ++result.stats.skipped;
}

void Mapper::addAnnotation(const Instruction& in, Text mapping, std::string_view explanation) {
  // Keeps `explanation` and `keyword` as views, so both must live as long as the result does.
  result.annotations.push_back(Annotation{in.Line, keyword, std::move(mapping), explanation});
}

void Mapper::addWarning(std::string_view level, const Instruction& in, Text message) {
  // The instruction's argument text goes along with the warning as its context.
  result.warnings.push_back(Warning{level, in.Line, std::move(message), in.Args});
}

// Creates the optional hints object the first time it is needed and returns the same one on every
// later call.
shared::JorvainerHints& Mapper::jorvainer() {
  auto& hints = result.manifest.deployment_specs.jorvainer;
  if (!hints) hints.emplace();
  return *hints;
}

// Only trimmed text that starts with '[' is tried as JSON. Parsing is done without exceptions, so
// bad or trailing input gives a non-array value and falls through to the shell form. The strings
// are moved out of the parsed tree, not copied.
std::vector<std::string> parseExecForm(std::string_view args) {
  std::string_view text = trimSpace(args);
  if (!text.empty() && text.front() == '[') {
    auto parsed = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (parsed.is_array() && std::all_of(parsed.begin(), parsed.end(), [](const auto& e) { return e.is_string(); })) {
      std::vector<std::string> out;
      out.reserve(parsed.size());
      for (auto& e : parsed) out.push_back(std::move(e.template get_ref<std::string&>()));
      return out;
    }
  }
  return {"/bin/sh", "-c", std::string(text)};  // the shell form
}

// The form is chosen by whether the first '=' comes before the first blank and is not at position
// 0. When there is no blank, `blank` is npos, which is larger than any position. For "A=1 B=2",
// eq=1 and blank=3, so each word is a pair. For "NAME value=x", eq=10 and blank=4, so the line is
// one pair. For "=x", eq=0, so the key is "=x".
std::vector<std::pair<std::string, std::string>> parseEnvLine(std::string_view args) {
  std::string_view text = trimSpace(args);
  std::size_t eq = text.find('=');
  std::size_t blank = text.find_first_of(" \t");
  std::vector<std::pair<std::string, std::string>> pairs;
  if (eq != std::string_view::npos && eq > 0 && eq < blank) {
    // NAME=value NAME2="value 2" ...: each word is a pair; a word without
    // "=" names no value and is left out.
    for (const std::string& word : splitSpaceRespectingQuotes(text)) {
      std::size_t at = word.find('=');
      if (at != std::string::npos) pairs.emplace_back(word.substr(0, at), word.substr(at + 1));
    }
    return pairs;
  }
  // NAME value with spaces: one pair, split at the first blank (space or tab).
  if (blank == std::string_view::npos) {
    pairs.emplace_back(std::string(text), "");
  } else {
    // Only the single blank is dropped, so "NAME  two spaces" keeps a leading space in its value.
    pairs.emplace_back(std::string(text.substr(0, blank)), std::string(text.substr(blank + 1)));
  }
  return pairs;
}

bool containsURL(std::string_view text) {
  return text.find("http://") != std::string_view::npos || text.find("https://") != std::string_view::npos;
}

std::string sanitizeID(std::string_view image) {
  std::string id = toLowerASCII(image);
  // Lower-casing before replacing gives the same result, because ':', '/' and '.' have no case.
  // For example, "Registry:5000/Team/App" becomes "registry-5000-team-app".
  std::replace_if(id.begin(), id.end(), [](char c) { return c == ':' || c == '/' || c == '.'; }, '-');
  return id;
}

// Applies max and then min, so −5 becomes 0 and 150 becomes 100.
std::int64_t clamp(std::int64_t value, std::int64_t min, std::int64_t max) { return std::min(std::max(value, min), max); }

}  // namespace ostrel::converter
