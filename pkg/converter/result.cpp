#include "pkg/converter/result.hpp"

#include "sdk/shared/manifest_json.hpp"

namespace ostrel::converter {
namespace {

using platform::json::Value;

// Lists of records are written as null when they have no entries.
template <class T, class F>
Value listOrNull(const std::vector<T>& items, F toValue) {
  if (items.empty()) return Value(nullptr);
  Value list = Value::array();
  for (const T& item : items) list.push_back(toValue(item));
  return list;
}

Value warningJson(const Warning& w) {
  Value v = Value::object();
  v.emplace("level", w.level);
  if (w.line != 0) v.emplace("line", w.line);
  v.emplace("message", w.message);
  if (!w.context.empty()) v.emplace("context", w.context);
  return v;
}

Value annotationJson(const Annotation& a) {
  Value v = Value::object();
  v.emplace("line", a.line);
  v.emplace("instruction", a.instruction);
  v.emplace("mapping", a.mapping);
  v.emplace("explanation", a.explanation);
  return v;
}

Value stageJson(const StageInfo& s) {
  Value v = Value::object();
  v.emplace("index", s.index);
  v.emplace("name", s.name);
  v.emplace("base_image", s.base_image);
  v.emplace("is_final", s.is_final);
  return v;
}

Value statsJson(const ConversionStats& s) {
  Value v = Value::object();
  v.emplace("total_instructions", s.total_instructions);
  v.emplace("mapped_cleanly", s.mapped_cleanly);
  v.emplace("mapped_with_warning", s.mapped_with_warning);
  v.emplace("skipped", s.skipped);
  v.emplace("stage_count", s.stage_count);
  return v;
}

}  // namespace

Value toJson(const ConversionResult& result) {
  Value v = Value::object();
  v.emplace("manifest", sdk::shared::toJson(result.manifest));
  v.emplace("confidence", result.confidence);
  v.emplace("warnings", listOrNull(result.warnings, warningJson));
  v.emplace("annotations", listOrNull(result.annotations, annotationJson));
  v.emplace("stages", listOrNull(result.stages, stageJson));
  v.emplace("stats", statsJson(result.stats));
  return v;
}

std::string ConversionError::text() const {
  if (line <= 0) return code + ": " + message;
  return code + " (line " + std::to_string(line) + "): " + message;
}

Value toJson(const ConversionError& error) {
  Value v = Value::object();
  v.emplace("code", error.code);
  v.emplace("message", error.message);
  if (error.line != 0) v.emplace("line", error.line);
  return v;
}

}  // namespace ostrel::converter
