#include "pkg/converter/result.hpp"

#include "sdk/shared/manifest_json.hpp"

namespace ostrel::converter {
namespace {

namespace json = platform::json;
using json::Value;

// Each record's members in wire order, written once for both forms: `o` is a
// TreeObject (a value) or a TextObject (encoded text).
template <class O>
void fields(O& o, const Warning& w) {
  o("level", w.level);
  if (w.line != 0) o("line", w.line);
  o("message", w.message.view());
  if (!w.context.empty()) o("context", w.context);
}

template <class O>
void fields(O& o, const Annotation& a) {
  o("line", a.line);
  o("instruction", a.instruction);
  o("mapping", a.mapping.view());
  o("explanation", a.explanation);
}

template <class O>
void fields(O& o, const StageInfo& s) {
  o("index", s.index);
  o("name", s.name);
  o("base_image", s.base_image);
  o("is_final", s.is_final);
}

template <class O>
void fields(O& o, const ConversionStats& s) {
  o("total_instructions", s.total_instructions);
  o("mapped_cleanly", s.mapped_cleanly);
  o("mapped_with_warning", s.mapped_with_warning);
  o("skipped", s.skipped);
  o("stage_count", s.stage_count);
}

// Lists of records are written as null when they have no entries.
template <class O>
void fields(O& o, const ConversionResult& r) {
  o.value("manifest", sdk::shared::toJson(r.manifest));
  o("confidence", r.confidence);
  o.list("warnings", r.warnings);
  o.list("annotations", r.annotations);
  o.list("stages", r.stages);
  o.record("stats", r.stats);
}

// Builds a record as a value.
class TreeObject {
 public:
  template <class R>
  static Value of(const R& r) {
    TreeObject o;
    fields(o, r);
    return std::move(o.v_);
  }

  void operator()(std::string_view key, std::string_view text) { v_.emplace(std::string(key), std::string(text)); }
  void operator()(std::string_view key, std::int64_t n) { v_.emplace(std::string(key), n); }
  void operator()(std::string_view key, bool b) { v_.emplace(std::string(key), b); }
  void value(std::string_view key, Value v) { v_.emplace(std::string(key), std::move(v)); }
  template <class R>
  void record(std::string_view key, const R& r) {
    value(key, of(r));
  }
  template <class R>
  void list(std::string_view key, const std::vector<R>& items) {
    if (items.empty()) return value(key, Value(nullptr));
    Value list = Value::array();
    for (const R& item : items) list.push_back(of(item));
    value(key, std::move(list));
  }

 private:
  Value v_ = Value::object();
};

// Encodes a record straight into text, the bytes json::appendTo writes for
// the TreeObject value, handing the text to the drain between list entries.
class TextObject {
 public:
  TextObject(std::string& out, const Drain& drain) : out_(out), drain_(drain) {}

  // Appends `r` as an object; false when the drain stopped it.
  template <class R>
  bool write(const R& r) {
    out_ += '{';
    fields(*this, r);
    out_ += '}';
    return !stopped_;
  }

  void operator()(std::string_view key, std::string_view text) {
    name(key);
    json::appendString(out_, text);
  }
  void operator()(std::string_view key, std::int64_t n) {
    name(key);
    json::appendTo(out_, Value(n));
  }
  void operator()(std::string_view key, bool b) {
    name(key);
    out_ += b ? "true" : "false";
  }
  void value(std::string_view key, const Value& v) {
    name(key);
    json::appendTo(out_, v);
  }
  template <class R>
  void record(std::string_view key, const R& r) {
    name(key);
    TextObject(out_, drain_).write(r);
  }
  template <class R>
  void list(std::string_view key, const std::vector<R>& items) {
    name(key);
    if (stopped_) return;
    if (items.empty()) {
      out_ += "null";
      return;
    }
    out_ += '[';
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (i > 0) out_ += ',';
      TextObject(out_, drain_).write(items[i]);
      if (drain_ && out_.size() >= kDrainBytes && !drain_(out_)) {
        stopped_ = true;
        return;
      }
    }
    out_ += ']';
  }

 private:
  // The separator and the quoted key of the next member.
  void name(std::string_view key) {
    if (!first_) out_ += ',';
    first_ = false;
    json::appendString(out_, key);
    out_ += ':';
  }

  std::string& out_;
  const Drain& drain_;
  bool first_ = true;
  bool stopped_ = false;
};

}  // namespace

Value toJson(const ConversionResult& result) { return TreeObject::of(result); }

bool appendJson(std::string& out, const ConversionResult& result, const Drain& drain) {
  return TextObject(out, drain).write(result);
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
