/*
 * Names, serializes and builds parameters for the vibe session model. Stage and kind names come
 * from tables indexed by enum value, and modes map to verification postures. Action parameters
 * hold either a shared JSON value or a shared express plan. paramsFromJson turns a client's JSON
 * object into parameters with normalized numbers and key order. The toJson overloads write a
 * session with its posture, transcript, steps, proposal, attempt counts and nudge in one fixed
 * shape, leaving out some empty fields.
 */
#include "pkg/vibe/session.hpp"

#include <array>

#include "platform/strfmt/ascii.hpp"
#include "platform/strfmt/strfmt.hpp"
#include "platform/timefmt/timefmt.hpp"

namespace ostrel::vibe {

namespace json = platform::json;

namespace {

// Indexed by the enum's numeric value, so this order must match the declaration of Stage, and
// kKindNames must match that of ActionKind.
constexpr std::array<std::string_view, 7> kStageNames = {"design", "scaffold", "build", "deploy",
                                                         "observe", "manage", "done"};
constexpr std::array<std::string_view, 7> kKindNames = {"design.plan",      "scaffold.manifest", "build.image",
                                                        "deploy.workload",  "observe.snapshot",  "manage.action",
                                                        "noop"};

std::string lowerTrimmed(std::string_view s) { return platform::strfmt::asciiLower(platform::strfmt::trimSpace(s)); }

// Times are written as RFC 3339 text with nanoseconds.
std::string timeText(platform::TimePoint t) { return platform::timefmt::formatRFC3339Nano(t); }

// Numbers become doubles, object keys are sorted, at every depth: one walk,
// each object sorted after its members, so every value is visited once.
void normalize(json::Value& v) {
  // Integers and floats both end up as doubles, so later readers see one number type whatever the
  // client sent.
  if (v.is_number()) {
    v = v.get<double>();
  } else if (v.is_array()) {
    for (auto& e : v) normalize(e);
  } else if (v.is_object()) {
    for (auto& [key, e] : v.items()) normalize(e);
    json::sortMembers(v);
  }
}

json::Value paramJson(const Param& p) {
  // A plan is written through express::toJson; every other param is written as its JSON value.
  if (const auto* plan = std::get_if<PlanRef>(&p)) return express::toJson(**plan);
  return *jsonOf(p);
}

json::Value toJson(const VerificationPosture& p) {
  json::Value v = json::Value::object();
  v["confirm_per_step"] = p.ConfirmPerStep;
  v["block_irreversible"] = p.BlockIrreversible;
  v["show_raw_action"] = p.ShowRawAction;
  v["rich_tl_payload"] = p.RichTLPayload;
  v["prefer_deterministic"] = p.PreferDeterministic;
  return v;
}

json::Value toJson(const Message& m) {
  json::Value v = json::Value::object();
  v["role"] = name(m.role);
  v["text"] = m.text;
  v["stage"] = name(m.stage);
  v["created_at"] = timeText(m.createdAt);
  return v;
}

json::Value toJson(const Step& s) {
  json::Value v = json::Value::object();
  v["seq"] = s.seq;
  v["stage"] = name(s.stage);
  v["kind"] = name(s.kind);
  v["summary"] = s.summary;
  // Result, workload id and ledger ref are left out when empty; the flags and the time are always
  // written.
  if (!s.result.empty()) v["result"] = s.result;
  if (!s.workloadID.empty()) v["workload_id"] = s.workloadID;
  if (!s.ledgerRef.empty()) v["ledger_ref"] = s.ledgerRef;
  v["anchored"] = s.anchored;
  v["irreversible"] = s.irreversible;
  v["created_at"] = timeText(s.createdAt);
  return v;
}

json::Value toJson(const Nudge& n) {
  json::Value v = json::Value::object();
  v["stage"] = name(n.stage);
  v["attempts"] = n.attempts;
  v["message"] = n.message;
  // Suggestions are always written, as an empty array when there are none.
  json::Value list = json::Value::array();
  for (const auto& s : n.suggestions) {
    json::Value e = json::Value::object();
    e["label"] = s.label;
    e["intent"] = s.intent;
    list.push_back(std::move(e));
  }
  v["suggestions"] = std::move(list);
  return v;
}

}  // namespace

std::string_view name(Stage s) { return kStageNames[static_cast<std::size_t>(s)]; }
// Any role other than user is named "system".
std::string_view name(Role r) { return r == Role::user ? "user" : "system"; }
std::string_view name(ActionKind k) { return kKindNames[static_cast<std::size_t>(k)]; }

// Advances by enum value, so stages must be declared in lifecycle order. Done is the fixed point:
// manage goes to done, and done stays done.
Stage nextStage(Stage s) { return s == Stage::done ? Stage::done : static_cast<Stage>(static_cast<int>(s) + 1); }

std::string NormalizeMode(std::string_view mode) {
  const std::string m = lowerTrimmed(mode);
  // Matching happens after trimming and ASCII lowercasing, so " Expert " becomes "engineer";
  // anything unrecognized, including empty, becomes "flow".
  if (m == "engineer" || m == "expert") return "engineer";
  if (m == "enterprise") return "enterprise";
  return "flow";
}

VerificationPosture PostureFor(std::string_view mode) {
  const std::string m = NormalizeMode(mode);
  // Members not named keep the defaults from their declaration.
  if (m == "engineer") return {.ConfirmPerStep = false, .BlockIrreversible = true, .ShowRawAction = true};
  // Positional form: the first five members, in declaration order, are all set to true.
  if (m == "enterprise") return {true, true, true, true, true};
  // Flow sets only BlockIrreversible; every other member keeps its default.
  return {.BlockIrreversible = true};
}

Param jsonParam(json::Value v) { return std::make_shared<const json::Value>(std::move(v)); }

// Null when the param holds a plan instead of JSON.
const json::Value* jsonOf(const Param& p) {
  const auto* ref = std::get_if<JsonRef>(&p);
  return ref == nullptr ? nullptr : ref->get();
}

std::optional<Params> paramsFromJson(const json::Value& v) {
  Params out;
  // Null input gives empty params; any other non-object is rejected.
  if (v.is_null()) return out;
  if (!v.is_object()) return std::nullopt;
  for (const auto& [key, member] : v.items()) {
    // Each member is copied, because the input is const and normalizing rewrites the value in
    // place.
    json::Value copy = member;
    normalize(copy);
    out.insert_or_assign(key, jsonParam(std::move(copy)));
  }
  return out;
}

// Null when the key is missing or holds a plan or a non-string value; the pointer refers into the
// shared JSON value.
const std::string* Action::textParam(std::string_view key) const {
  auto it = params.find(key);
  if (it == params.end()) return nullptr;
  const json::Value* v = jsonOf(it->second);
  return v != nullptr && v->is_string() ? v->get_ptr<const std::string*>() : nullptr;
}

std::string truncate(std::string_view s, std::size_t max) {
  // Cuts by bytes, not characters. With max 80, an 80-byte string comes back whole, and an 81-byte
  // one comes back as its first 80 bytes plus the three-byte ellipsis, which may split a
  // multi-byte character.
  if (s.size() <= max) return std::string(s);
  return std::string(s.substr(0, max)) + "\xE2\x80\xA6";
}

bool IsIrreversible(const Action* action) {
  if (action == nullptr) return false;
  // Deploy counts whatever its params; of the other kinds, only manage can count.
  if (action->kind == ActionKind::deployWorkload) return true;
  if (action->kind != ActionKind::manageAction) return false;
  const std::string* op = action->textParam("op");
  if (op == nullptr) return false;
  // The op is trimmed and lowercased first, so " Stop " counts, while restart, status or a missing
  // op do not.
  const std::string o = lowerTrimmed(*op);
  return o == "stop" || o == "delete" || o == "destroy";
}

json::Value toJson(const Action& a) {
  json::Value v = json::Value::object();
  v["kind"] = name(a.kind);
  v["stage"] = name(a.stage);
  v["summary"] = a.summary;
  v["rationale"] = a.rationale;
  // Params are left out entirely when there are none.
  if (!a.params.empty()) {
    json::Value params = json::Value::object();
    for (const auto& [key, p] : a.params) params[key] = paramJson(p);
    v["params"] = std::move(params);
  }
  return v;
}

json::Value toJson(const Session& s) {
  json::Value v = json::Value::object();
  v["id"] = s.id;
  v["goal"] = s.goal;
  v["stage"] = name(s.stage);
  v["mode"] = s.mode;
  v["posture"] = toJson(s.posture);
  if (!s.workloadID.empty()) v["workload_id"] = s.workloadID;
  json::Value transcript = json::Value::array();
  for (const auto& m : s.transcript) transcript.push_back(toJson(m));
  v["transcript"] = std::move(transcript);
  // Unlike transcript, which is always an array, an empty step list is written as null.
  if (s.steps.empty()) {
    v["steps"] = nullptr;
  } else {
    json::Value steps = json::Value::array();
    for (const auto& st : s.steps) steps.push_back(toJson(st));
    v["steps"] = std::move(steps);
  }
  if (s.proposed) v["proposed"] = toJson(*s.proposed);
  if (!s.stageAttempts.empty()) {
    std::map<std::string_view, std::int64_t> byName;  // keys in byte order
    // stageAttempts is keyed by Stage, so its entries are re-sorted here by name; for example,
    // build comes before design.
    for (const auto& [stage, n] : s.stageAttempts) byName.emplace(name(stage), n);
    json::Value attempts = json::Value::object();
    for (const auto& [key, n] : byName) attempts[std::string(key)] = n;
    v["stage_attempts"] = std::move(attempts);
  }
  if (s.nudge) v["nudge"] = toJson(*s.nudge);
  v["created_at"] = timeText(s.createdAt);
  v["updated_at"] = timeText(s.updatedAt);
  return v;
}

}  // namespace ostrel::vibe
