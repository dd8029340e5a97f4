#include "pkg/converter/validate.hpp"

#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sdk/shared/manifest.hpp"

namespace ostrel::converter {
namespace {

using Json = nlohmann::json;

enum class Kind { null, boolean, number, text, list, object };

// What the checks need to know of one member's value.
struct Fact {
  Kind kind = Kind::null;
  bool blank = false;     // a text empty after trimming blanks
  bool saysVM = false;    // a text equal to "vm" ignoring case after trimming
  bool hasItems = false;  // a list with at least one element
};

// Members of one object, by exact key; absent keys are missing. Only the keys
// that the checks read are kept, so the facts stay small however many members
// a manifest has.
using Facts = std::map<std::string, Fact, std::less<>>;

constexpr std::string_view kTopKeys[] = {"id",         "workload",       "name",         "runtime",
                                         "base",       "source_image",   "entrypoint",   "exec",
                                         "version",    "format_version", "signatures",   "workload_type",
                                         "type",       "deployment_specs"};
constexpr std::string_view kRuntimeKeys[] = {"entrypoint", "cmd", "mode", "workload_type"};
constexpr std::string_view kDeploymentKeys[] = {"mode", "workload_type"};

template <std::size_t N>
Fact* keep(Facts& facts, const std::string& key, const std::string_view (&known)[N]) {
  for (std::string_view k : known) {
    if (k == key) return &facts[key];
  }
  return nullptr;
}

bool isBlankByte(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Unicode blanks beyond ASCII, in UTF-8: U+0085, U+00A0, U+1680,
// U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000.
constexpr std::string_view kUnicodeBlanks[] = {
    "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82",
    "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88",
    "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F",
    "\xE3\x80\x80"};

std::size_t blankPrefix(std::string_view s) {
  if (!s.empty() && isBlankByte(static_cast<unsigned char>(s.front()))) return 1;
  for (std::string_view b : kUnicodeBlanks) {
    if (s.starts_with(b)) return b.size();
  }
  return 0;
}

std::size_t blankSuffix(std::string_view s) {
  if (!s.empty() && isBlankByte(static_cast<unsigned char>(s.back()))) return 1;
  for (std::string_view b : kUnicodeBlanks) {
    if (s.ends_with(b)) return b.size();
  }
  return 0;
}

std::string_view trimBlanks(std::string_view s) {
  while (std::size_t n = blankPrefix(s)) s.remove_prefix(n);
  while (std::size_t n = blankSuffix(s)) s.remove_suffix(n);
  return s;
}

bool equalsVM(std::string_view s) {
  return s.size() == 2 && (s[0] == 'v' || s[0] == 'V') && (s[1] == 'm' || s[1] == 'M');
}

const Fact* find(const Facts& facts, std::string_view key) {
  auto it = facts.find(key);
  return it == facts.end() ? nullptr : &it->second;
}

// A present value that is not null and, when a text, not blank.
bool hasNonEmptyKey(const Facts& facts, std::initializer_list<std::string_view> keys) {
  for (std::string_view k : keys) {
    const Fact* f = find(facts, k);
    if (f && f->kind != Kind::null && !(f->kind == Kind::text && f->blank)) return true;
  }
  return false;
}

// Null, a list without elements, or a blank text.
bool isEmptyValue(const Fact& f) {
  return f.kind == Kind::null || (f.kind == Kind::list && !f.hasItems) || (f.kind == Kind::text && f.blank);
}

bool presentAndNotEmpty(const Facts& facts, std::string_view key) {
  const Fact* f = find(facts, key);
  return f && !isEmptyValue(*f);
}

bool saysVM(const Facts& facts, std::string_view key) {
  const Fact* f = find(facts, key);
  return f && f->kind == Kind::text && f->saysVM;
}

// Where an object being read sits in the body; its members are recorded into
// the matching Facts.
enum class Role { body, manifest, runtime, deploymentSpecs, metadata, annotations, other };

// The facts of the manifest member of a validation request.
struct ManifestFacts {
  bool present = false;  // the body has a "manifest" member (any case)
  Fact self;             // the manifest value itself
  Facts top;             // its members
  Facts runtime;         // members of `runtime` when it is an object
  Facts deploymentSpecs; // members of `deployment_specs` when it is an object
  std::optional<std::string> maturity;
};

class FactCollector final : public nlohmann::json_sax<Json> {
 public:
  explicit FactCollector(ManifestFacts& out) : out_(out) {}

  bool bodyIsObjectOrNull() const { return bodyKind_ == Kind::object || bodyKind_ == Kind::null; }

  bool null() override { return scalar(Kind::null, nullptr); }
  bool boolean(bool) override { return scalar(Kind::boolean, nullptr); }
  bool number_integer(number_integer_t) override { return scalar(Kind::number, nullptr); }
  bool number_unsigned(number_unsigned_t) override { return scalar(Kind::number, nullptr); }
  bool number_float(number_float_t, const string_t&) override { return scalar(Kind::number, nullptr); }
  bool string(string_t& v) override { return scalar(Kind::text, &v); }
  bool binary(binary_t&) override { return scalar(Kind::null, nullptr); }  // not produced by JSON text
  bool start_object(std::size_t) override {
    Frame f{true, startValue(Kind::object), Role::other, {}};
    f.role = childRole();
    stack_.push_back(std::move(f));
    return true;
  }
  bool key(string_t& k) override {
    stack_.back().key = std::move(k);
    return true;
  }
  bool end_object() override {
    stack_.pop_back();
    return true;
  }
  bool start_array(std::size_t) override {
    stack_.push_back({false, startValue(Kind::list), Role::other, {}});
    return true;
  }
  bool end_array() override {
    stack_.pop_back();
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  struct Frame {
    bool isObject;
    Fact* fact;  // the fact of this container's own value, when one is kept
    Role role;
    std::string key;  // the member being read (objects)
  };

  // The role of the object that starts now, from its parent and key. Called
  // after startValue, which reset what an earlier occurrence recorded.
  Role childRole() const {
    if (stack_.empty()) return Role::body;
    const Frame& p = stack_.back();
    if (!p.isObject) return Role::other;
    switch (p.role) {
      case Role::body: return isManifestKey(p.key) ? Role::manifest : Role::other;
      case Role::manifest:
        if (p.key == "runtime") return Role::runtime;
        if (p.key == "deployment_specs") return Role::deploymentSpecs;
        if (p.key == "metadata") return Role::metadata;
        return Role::other;
      case Role::metadata: return p.key == "annotations" ? Role::annotations : Role::other;
      default: return Role::other;
    }
  }

  static bool isManifestKey(std::string_view k) {
    static constexpr std::string_view kName = "manifest";
    if (k.size() != kName.size()) return false;
    for (std::size_t i = 0; i < k.size(); ++i) {
      char c = k[i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (c != kName[i]) return false;
    }
    return true;
  }

  // Records the start of a value of kind `k` where the walk stands, and
  // returns its fact when one is kept.
  Fact* startValue(Kind k) {
    if (stack_.empty()) {
      bodyKind_ = k;
      return nullptr;
    }
    Frame& p = stack_.back();
    if (!p.isObject) {
      if (p.fact) p.fact->hasItems = true;
      return nullptr;
    }
    Fact* fact = nullptr;
    switch (p.role) {
      case Role::body:
        if (!isManifestKey(p.key)) break;
        out_ = ManifestFacts{};
        out_.present = true;
        fact = &out_.self;
        break;
      case Role::manifest:
        fact = keep(out_.top, p.key, kTopKeys);
        if (p.key == "runtime") out_.runtime.clear();
        if (p.key == "deployment_specs") out_.deploymentSpecs.clear();
        if (p.key == "metadata") out_.maturity.reset();
        break;
      case Role::runtime: fact = keep(out_.runtime, p.key, kRuntimeKeys); break;
      case Role::deploymentSpecs: fact = keep(out_.deploymentSpecs, p.key, kDeploymentKeys); break;
      case Role::metadata:
        if (p.key == "annotations") out_.maturity.reset();
        break;
      case Role::annotations:
        if (p.key == sdk::shared::kMaturityAnnotation) out_.maturity.reset();
        break;
      case Role::other: break;
    }
    if (fact) *fact = Fact{k};
    return fact;
  }

  bool scalar(Kind k, const std::string* text) {
    Fact* fact = startValue(k);
    if (text) {
      if (fact) {
        std::string_view trimmed = trimBlanks(*text);
        fact->blank = trimmed.empty();
        fact->saysVM = equalsVM(trimmed);
      }
      const Frame* p = stack_.empty() ? nullptr : &stack_.back();
      if (p && p->isObject && p->role == Role::annotations && p->key == sdk::shared::kMaturityAnnotation) {
        out_.maturity = *text;
      }
    }
    return true;
  }

  ManifestFacts& out_;
  std::vector<Frame> stack_;
  Kind bodyKind_ = Kind::null;
};

bool hasEntrypoint(const ManifestFacts& m) {
  const Fact* runtime = find(m.top, "runtime");
  if (runtime && runtime->kind == Kind::object &&
      (presentAndNotEmpty(m.runtime, "entrypoint") || presentAndNotEmpty(m.runtime, "cmd"))) {
    return true;
  }
  return presentAndNotEmpty(m.top, "entrypoint") || presentAndNotEmpty(m.top, "exec");
}

bool manifestIsVM(const ManifestFacts& m) {
  if (saysVM(m.top, "workload_type") || saysVM(m.top, "type")) return true;
  const Fact* runtime = find(m.top, "runtime");
  if (runtime && runtime->kind == Kind::object && (saysVM(m.runtime, "mode") || saysVM(m.runtime, "workload_type"))) {
    return true;
  }
  const Fact* specs = find(m.top, "deployment_specs");
  return specs && specs->kind == Kind::object &&
         (saysVM(m.deploymentSpecs, "mode") || saysVM(m.deploymentSpecs, "workload_type"));
}

bool isSigned(const ManifestFacts& m) {
  const Fact* s = find(m.top, "signatures");
  return s && s->kind == Kind::list && s->hasItems;
}

std::vector<std::string> warningsFor(const ManifestFacts& m) {
  std::vector<std::string> w;
  if (!hasNonEmptyKey(m.top, {"id", "workload", "name"})) {
    w.push_back("Missing 'id' (or legacy 'workload'/'name') \u2014 workload identifier is recommended");
  }
  if (!find(m.top, "runtime") && !hasNonEmptyKey(m.top, {"base", "source_image"})) {
    w.push_back("Missing 'runtime'/'source_image' (or legacy 'base') \u2014 runtime selection is recommended");
  }
  if (!hasEntrypoint(m)) {
    w.push_back("Missing entry point \u2014 neither 'runtime.entrypoint' nor legacy top-level 'entrypoint'/'exec' is set");
  }
  if (!find(m.top, "version") && !find(m.top, "format_version")) {
    w.push_back("Missing 'version'/'format_version' field \u2014 defaulting to '2.0'");
  }
  if (!isSigned(m)) {
    w.push_back("Manifest carries no signatures[] \u2014 structural validation only; integrity is NOT verified here");
  }
  return w;
}

}  // namespace

struct ManifestValidator::State {
  ManifestFacts facts;
  FactCollector collector{facts};
};

ManifestValidator::ManifestValidator() : state_(std::make_unique<State>()) {}
ManifestValidator::~ManifestValidator() = default;

nlohmann::json_sax<nlohmann::json>& ManifestValidator::events() { return state_->collector; }

ManifestCheck ManifestValidator::result() const {
  const ManifestFacts& m = state_->facts;
  ManifestCheck check;
  if (!state_->collector.bodyIsObjectOrNull()) {
    check.verdict = ManifestVerdict::bodyNotObject;
  } else if (!m.present || m.self.kind == Kind::null) {
    check.verdict = ManifestVerdict::empty;
  } else if (m.self.kind != Kind::object) {
    check.verdict = ManifestVerdict::notObject;
  } else {
    check.verdict = ManifestVerdict::valid;
    check.isSigned = isSigned(m);
    check.isVM = manifestIsVM(m);
    check.maturity = m.maturity.value_or("");
    check.warnings = warningsFor(m);
  }
  return check;
}

}  // namespace ostrel::converter
