/*
 * Checks a ROS document against the fixed tables of query types, retrieval methods and risk
 * controls, collecting errors tied to a field (any of which makes the result invalid) and
 * free-text warnings. Validate runs the four section checks in order on one ValidationResult;
 * three of them return a count, and coverageOf turns those counts into coverage figures and a list
 * of framework names. Export builds Config maps from the enabled query types, every retrieval
 * path, the enabled risk controls and the selection logic, then adds the format name and a time
 * stamp. Both results become JSON through the codec.
 */
#include "pkg/ros/validate.hpp"

#include <algorithm>
#include <set>
#include <string_view>

#include <fmt/format.h>

#include "pkg/ros/codec.hpp"
#include "platform/timefmt/timefmt.hpp"

namespace ostrel::ros {

namespace {

template <std::size_t N>
bool contains(const std::array<std::string_view, N>& table, std::string_view value) {
  // A linear search, enough for the small fixed tables.
  return std::find(table.begin(), table.end(), value) != table.end();
}

bool isOneOf(std::string_view value, std::initializer_list<std::string_view> allowed) {
  return std::find(allowed.begin(), allowed.end(), value) != allowed.end();
}

// Counts the enabled query types.
std::int64_t checkQueryTypes(const ROSDocument& doc, ValidationResult& r) {
  std::int64_t enabled = 0;
  const auto& queryTypes = items(doc.queryTypes);
  for (std::size_t i = 0; i < queryTypes.size(); ++i) {
    const QueryTypeConfig& q = queryTypes[i];
    // The type is checked for every entry, enabled or not; the remaining checks apply only to
    // enabled entries.
    if (!contains(AllQueryTypes, q.type)) {
      r.addError(fmt::format("queryTypes[{}].type", i), fmt::format("Unknown query type: {}", q.type));
    }
    if (!q.enabled) continue;
    if (q.method.empty()) {
      r.addError(fmt::format("queryTypes[{}].method", i),
                 fmt::format("Enabled query type '{}' has no retrieval method assigned", q.type));
    }
    // Only a non-empty value outside the three levels is an error; an empty level gets a warning
    // below instead.
    if (!q.riskLevel.empty() && !isOneOf(q.riskLevel, {"low", "medium", "high"})) {
      r.addError(fmt::format("queryTypes[{}].riskLevel", i),
                 fmt::format("Invalid risk level '{}' \u2014 must be low, medium, or high", q.riskLevel));
    }
    if (q.riskLevel.empty()) r.addWarning(fmt::format("Query type '{}' has no risk level set", q.type));
    ++enabled;
  }
  // No entries and no enabled entries both give this one error.
  if (enabled == 0) r.addError("queryTypes", "At least one query type must be enabled");
  return enabled;
}

// Counts the distinct methods of the retrieval paths.
std::int64_t checkRetrievalPaths(const ROSDocument& doc, ValidationResult& r) {
  // The views point into doc, which outlives this call.
  std::set<std::string_view> seenIDs;
  std::set<std::string_view> methods;
  const auto& paths = items(doc.retrievalPaths);
  for (std::size_t i = 0; i < paths.size(); ++i) {
    const RetrievalPath& p = paths[i];
    if (p.id.empty()) {
      r.addError(fmt::format("retrievalPaths[{}].id", i), "Retrieval path ID is required");
    } else if (seenIDs.contains(p.id)) {
      r.addError(fmt::format("retrievalPaths[{}].id", i), fmt::format("Duplicate retrieval path ID: {}", p.id));
    }
    seenIDs.insert(p.id);
    if (!contains(AllRetrievalMethods, p.method)) {
      r.addError(fmt::format("retrievalPaths[{}].method", i), fmt::format("Unknown retrieval method: {}", p.method));
    }
    // Unknown methods are counted too, so they add to the methods used.
    methods.insert(p.method);
    if (items(p.dataSources).empty()) {
      r.addWarning(fmt::format("Retrieval path '{}' has no data sources defined", p.id));
    }
    if (!p.fallback.empty() && !contains(AllRetrievalMethods, p.fallback)) {
      r.addError(fmt::format("retrievalPaths[{}].fallback", i), fmt::format("Unknown fallback method: {}", p.fallback));
    }
  }
  if (paths.empty()) r.addError("retrievalPaths", "At least one retrieval path is required");
  // Distinct methods, not paths: three paths using two methods give 2.
  return static_cast<std::int64_t>(methods.size());
}

// Counts the enabled risk controls. Thresholds are not checked.
std::int64_t checkRiskControls(const ROSDocument& doc, ValidationResult& r) {
  std::int64_t active = 0;
  const auto& controls = items(doc.riskControls);
  for (std::size_t i = 0; i < controls.size(); ++i) {
    const RiskControl& c = controls[i];
    // A non-standard name is only a warning, and it is given for disabled controls as well.
    if (!contains(AllRiskControls, c.name)) {
      r.addWarning(fmt::format("Risk control '{}' is not in the standard set", c.name));
    }
    if (!c.enabled) continue;
    // Action checks apply only to enabled controls: a value outside block, warn and log is one
    // error, and an empty action is another.
    if (!c.action.empty() && !isOneOf(c.action, {"block", "warn", "log"})) {
      r.addError(fmt::format("riskControls[{}].action", i),
                 fmt::format("Invalid action '{}' \u2014 must be block, warn, or log", c.action));
    }
    if (c.action.empty()) {
      r.addError(fmt::format("riskControls[{}].action", i),
                 fmt::format("Enabled risk control '{}' has no action defined", c.name));
    }
    ++active;
  }
  return active;
}

// The rules and the selection config are not checked.
void checkSelectionLogic(const SelectionLogic& s, ValidationResult& r) {
  if (s.type.empty()) {
    r.addError("selectionLogic.type", "Selection logic type is required");
  } else if (!isOneOf(s.type, {"rules_based", "llm_based", "hybrid"})) {
    r.addError("selectionLogic.type", fmt::format("Invalid selection logic type: {}", s.type));
  }
  // An invalid type never gets this warning, and llm_based needs no rules.
  if (isOneOf(s.type, {"rules_based", "hybrid"}) && s.rules.empty()) {
    r.addWarning("Selection logic is rules-based but no routing rules are defined");
  }
}

// Framework names are added when the counts reach their thresholds; for example, 5 enabled query
// types and 3 active controls add the first two names.
ROSCoverage coverageOf(std::int64_t enabled, std::int64_t methods, std::int64_t active) {
  ROSCoverage c{
      .queryTypesCovered = enabled,
      .queryTypesTotal = static_cast<std::int64_t>(AllQueryTypes.size()),
      .retrievalMethodsUsed = methods,
      .riskControlsActive = active,
      .riskControlsTotal = static_cast<std::int64_t>(AllRiskControls.size()),
  };
  std::vector<std::string> frameworks;
  if (enabled >= 5) frameworks.emplace_back("NIST AI RMF");
  if (active >= 3) frameworks.emplace_back("EU AI Act");
  if (enabled >= 7 && active >= 4) frameworks.emplace_back("ISO 42001");
  if (methods >= 3 && active >= 2) frameworks.emplace_back("SOC 2 Type II");
  // The list is left at its default when no threshold is met.
  if (!frameworks.empty()) c.complianceFrameworks = std::move(frameworks);
  const double tableSizes = AllQueryTypes.size() + AllRetrievalMethods.size() + AllRiskControls.size();
  // The sum of the three counts over the sum of the three table sizes: counts that equal their
  // table sizes give 100.
  c.overallPercent = static_cast<double>(methods + enabled + active) / tableSizes * 100;
  return c;
}

Config queryTypeSection(const QueryTypeConfig& q) {
  // Keys are snake_case; every field is exported, even when empty.
  return {{"type", q.type}, {"method", q.method}, {"risk_level", q.riskLevel}, {"description", q.description}};
}

Config pathSection(const RetrievalPath& p) {
  // "data_sources" is always present, and is null when the path has none.
  Config out = {{"id", p.id}, {"method", p.method}, {"data_sources", nullptr}};
  if (p.dataSources) out["data_sources"] = *p.dataSources;
  if (!p.fallback.empty()) out["fallback"] = p.fallback;
  // Only a non-empty object is exported as config; anything else is dropped.
  if (p.config.is_object() && !p.config.empty()) out["config"] = p.config;
  return out;
}

Config controlSection(const RiskControl& c) {
  Config out = {{"name", c.name}, {"action", c.action}};
  if (!c.threshold.empty()) out["threshold"] = c.threshold;
  return out;
}

Config selectionSection(const SelectionLogic& s) {
  Config out = {{"type", s.type}};
  // Without rules the "rules" key is left out, so an empty selection logic exports as {"type":""}.
  if (!s.rules.empty()) {
    Config rules = Config::array();
    for (const RoutingRule& rule : s.rules) {
      Config r = {{"query_type", rule.queryType}, {"method", rule.method}, {"priority", rule.priority}};
      if (!rule.condition.empty()) r["condition"] = rule.condition;
      rules.push_back(std::move(r));
    }
    out["rules"] = std::move(rules);
  }
  if (s.config.is_object() && !s.config.empty()) out["config"] = s.config;
  return out;
}

}  // namespace

void ValidationResult::addError(std::string field, std::string message) {
  errors.push_back({std::move(field), std::move(message)});
  // Any error makes the result invalid; warnings never do.
  valid = false;
}

void ValidationResult::addWarning(std::string message) { warnings.push_back(std::move(message)); }

ValidationResult Validate(const ROSDocument& doc) {
  ValidationResult r;
  if (doc.systemName.empty()) r.addError("systemName", "System name is required");
  // A missing version is only a warning, and systemName is the only top-level field whose absence
  // is an error.
  if (doc.version.empty()) r.addWarning("Version is not set \u2014 defaulting to 1.0");
  const std::int64_t enabled = checkQueryTypes(doc, r);
  const std::int64_t methods = checkRetrievalPaths(doc, r);
  const std::int64_t active = checkRiskControls(doc, r);
  checkSelectionLogic(doc.selectionLogic, r);
  // The counts come from the checks above, so coverage always matches the entries that were
  // checked.
  r.coverage = coverageOf(enabled, methods, active);
  return r;
}

ExportResult Export(const ROSDocument& doc, platform::TimePoint now) {
  // Built as maps: the keys of the section and its entries come out ascending.
  Config queryTypes = Config::array(), paths = Config::array(), controls = Config::array();
  for (const QueryTypeConfig& q : items(doc.queryTypes)) {
    // Disabled query types are left out, and disabled risk controls below as well, while every
    // retrieval path is exported.
    if (q.enabled) queryTypes.push_back(queryTypeSection(q));
  }
  for (const RetrievalPath& p : items(doc.retrievalPaths)) paths.push_back(pathSection(p));
  for (const RiskControl& c : items(doc.riskControls)) {
    if (c.enabled) controls.push_back(controlSection(c));
  }
  const Config section = {
      {"ros_version", doc.version},
      {"system_name", doc.systemName},
      {"description", doc.description},
      {"query_types", std::move(queryTypes)},
      {"retrieval_paths", std::move(paths)},
      {"risk_controls", std::move(controls)},
      {"selection_logic", selectionSection(doc.selectionLogic)},
  };
  return ExportResult{
      .tlbSection = platform::json::Value(section),
      .format = std::string(ExportFormat),
      .generated = platform::timefmt::formatRFC3339(now),
  };
}

// Both overloads hand encoding to the codec, so these results are shaped the same way as other
// encoded types.
platform::json::Value toJson(const ValidationResult& result) { return detail::Codec::encode(result); }

platform::json::Value toJson(const ExportResult& result) { return detail::Codec::encode(result); }

}  // namespace ostrel::ros
