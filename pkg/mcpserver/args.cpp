/*
 * Turns one field table into both a tool's JSON schema (inputSchema) and the checks on a call's
 * arguments (Args::decode). decode walks the same table over the parsed arguments, keeps each
 * typed value, and for raw fields stores the exact request bytes, which rawMember cuts from the
 * text. rawMember is a small scanner (skipSpace, skipString, skipValue, findKey) that steps over
 * object members without building a tree. It relies on the text having already parsed as valid
 * JSON. The accessors give zero values for fields the call left out.
 */
#include "pkg/mcpserver/args.hpp"

#include "platform/strfmt/strfmt.hpp"

namespace ostrel::mcpserver {
namespace {

using platform::json::Value;

const char* schemaType(ArgType t) {
  switch (t) {
    case ArgType::text: return "string";
    case ArgType::integer: return "integer";
    case ArgType::boolean: return "boolean";
    case ArgType::textMap:
    case ArgType::object: return "object";
    // A raw field gets no "type" in its schema, so any JSON value is allowed.
    case ArgType::raw: return nullptr;
  }
  return nullptr;
}

bool hasType(const Value& v, ArgType t) {
  switch (t) {
    case ArgType::text: return v.is_string();
    case ArgType::integer: return v.is_number_integer();
    case ArgType::boolean: return v.is_boolean();
    case ArgType::textMap:
      // An empty object passes as a textMap.
      if (!v.is_object()) return false;
      for (const auto& [k, member] : v.items()) {
        if (!member.is_string()) return false;
      }
      return true;
    case ArgType::object: return v.is_object();
    case ArgType::raw: return true;
  }
  return false;
}

const char* typeName(ArgType t) {
  switch (t) {
    case ArgType::text: return "a string";
    case ArgType::integer: return "an integer";
    case ArgType::boolean: return "a boolean";
    case ArgType::textMap: return "an object of strings";
    case ArgType::object: return "an object";
    case ArgType::raw: return "a JSON value";
  }
  return "";
}

// The index just past the JSON string starting at doc[i] == '"'.
std::size_t skipString(std::string_view doc, std::size_t i) {
  for (++i; i < doc.size(); ++i) {
    if (doc[i] == '\\') {
      // Steps over the escaped character, so \" does not end the string.
      ++i;
    } else if (doc[i] == '"') {
      return i + 1;
    }
  }
  // An unterminated string runs to the end of the text.
  return doc.size();
}

// Whether the JSON string `quoted` (quotes included) decodes to `key`.
bool keyEquals(std::string_view quoted, std::string_view key) {
  std::string_view text = quoted.substr(1, quoted.size() - 2);
  if (text.find('\\') == std::string_view::npos) return text == key;
  auto decoded = platform::json::decodeBody(quoted);
  return decoded && decoded->is_string() && decoded->get_ref<const std::string&>() == key;
}

std::size_t skipSpace(std::string_view doc, std::size_t i) {
  while (i < doc.size() && (doc[i] == ' ' || doc[i] == '\t' || doc[i] == '\n' || doc[i] == '\r')) ++i;
  return i;
}

// The index just past the value starting at doc[i].
std::size_t skipValue(std::string_view doc, std::size_t i) {
  if (i >= doc.size()) return i;
  if (doc[i] == '"') return skipString(doc, i);
  // A number, true, false or null ends at the next delimiter or whitespace.
  if (doc[i] != '{' && doc[i] != '[') {
    while (i < doc.size() && doc[i] != ',' && doc[i] != '}' && doc[i] != ']' && doc[i] != ' ' && doc[i] != '\n' &&
           doc[i] != '\r' && doc[i] != '\t')
      ++i;
    return i;
  }
  std::size_t depth = 0;
  while (i < doc.size()) {
    char c = doc[i];
    if (c == '"') {
      i = skipString(doc, i);
      continue;
    }
    if (c == '{' || c == '[') ++depth;
    // Brackets inside strings are skipped above, so only structural ones count. For [1,{}] depth
    // goes 1, 2, 1, then 0 at the final ], which returns the index past it.
    if ((c == '}' || c == ']') && --depth == 0) return i + 1;
    ++i;
  }
  return i;
}

// The member `key` of the object at doc[i] == '{': the start of its value.
// Linear: each byte is looked at a bounded number of times.
std::optional<std::size_t> findKey(std::string_view doc, std::size_t i, std::string_view key) {
  i = skipSpace(doc, i);
  if (i >= doc.size() || doc[i] != '{') return std::nullopt;
  ++i;
  std::optional<std::size_t> found;
  for (;;) {
    i = skipSpace(doc, i);
    if (i >= doc.size() || doc[i] != '"') return found;
    std::size_t end = skipString(doc, i);
    // A stray quote at the very end gives a span shorter than two bytes, which cannot hold a key.
    bool match = end >= i + 2 && keyEquals(doc.substr(i, end - i), key);
    i = skipSpace(doc, end);
    if (i >= doc.size() || doc[i] != ':') return found;
    i = skipSpace(doc, i + 1);
    if (match) found = i;  // a repeated key: the last one counts, as in the decoder
    i = skipSpace(doc, skipValue(doc, i));
    // No comma means the object has ended, so the search stops with whatever was found.
    if (i >= doc.size() || doc[i] != ',') return found;
    ++i;
  }
}

}  // namespace

Value inputSchema(ArgTable table) {
  Value properties = Value::object();
  Value required = Value::array();
  for (const ArgField& f : table) {
    Value prop = Value::object();
    if (const char* t = schemaType(f.type)) prop["type"] = t;
    // A textMap also says that each of its members must be a string.
    if (f.type == ArgType::textMap) prop["additionalProperties"] = {{"type", "string"}};
    properties[std::string(f.name)] = std::move(prop);
    if (f.required) required.push_back(std::string(f.name));
  }
  Value schema = Value::object();
  schema["type"] = "object";
  schema["properties"] = std::move(properties);
  if (!required.empty()) schema["required"] = std::move(required);
  return schema;
}

platform::Result<Args> Args::decode(ArgTable table, const Value* arguments, std::string_view rawText) {
  using platform::strfmt::quote;
  // Absent or null arguments are accepted here; any required field then fails below.
  if (arguments != nullptr && !arguments->is_null() && !arguments->is_object()) {
    return platform::Error("arguments must be an object");
  }
  Args args;
  for (const ArgField& f : table) {
    const Value* v = nullptr;
    if (arguments != nullptr && arguments->is_object()) {
      auto it = arguments->find(std::string(f.name));
      // A null member is treated exactly like a missing one.
      if (it != arguments->end() && !it->is_null()) v = &*it;
    }
    if (v == nullptr) {
      if (f.required) return platform::Error("missing required argument " + quote(f.name));
      continue;
    }
    if (!hasType(*v, f.type)) return platform::Error("argument " + quote(f.name) + " must be " + typeName(f.type));
    if (f.type == ArgType::raw) {
      // A one-key path, so the raw value is cut from the top level of rawText; if the scan finds
      // nothing, the stored bytes are empty.
      const std::string_view path[] = {f.name};
      args.raws_.emplace(std::string(f.name), std::string(rawMember(rawText, path).value_or("")));
      continue;
    }
    args.values_[std::string(f.name)] = *v;
  }
  return args;
}

const Value* Args::get(std::string_view name) const {
  auto it = values_.find(std::string(name));
  return it == values_.end() ? nullptr : &*it;
}

std::string Args::text(std::string_view name) const {
  const Value* v = get(name);
  // decode has already checked the type, so get<std::string> meets a string whenever the field is
  // present.
  return v ? v->get<std::string>() : std::string();
}

std::int64_t Args::integer(std::string_view name) const {
  const Value* v = get(name);
  return v ? v->get<std::int64_t>() : 0;
}

bool Args::boolean(std::string_view name) const {
  const Value* v = get(name);
  return v && v->get<bool>();
}

std::map<std::string, std::string> Args::textMap(std::string_view name) const {
  std::map<std::string, std::string> out;
  if (const Value* v = get(name)) {
    for (const auto& [k, member] : v->items()) out.emplace(k, member.get<std::string>());
  }
  return out;
}

Value Args::object(std::string_view name) const {
  const Value* v = get(name);
  return v ? *v : Value::object();
}

std::string Args::raw(std::string_view name) const {
  // raws_ uses std::less<>, so the string_view looks the key up without building a std::string.
  auto it = raws_.find(name);
  return it == raws_.end() ? std::string() : it->second;
}

std::optional<std::string_view> rawMember(std::string_view doc, std::span<const std::string_view> path) {
  std::size_t i = 0;
  for (std::string_view key : path) {
    auto at = findKey(doc, i, key);
    if (!at) return std::nullopt;
    i = *at;
  }
  i = skipSpace(doc, i);
  // With an empty path this returns the whole top-level value, with leading whitespace skipped.
  return doc.substr(i, skipValue(doc, i) - i);
}

}  // namespace ostrel::mcpserver
