/*
 * Supplies the codec's out-of-line helpers: parseBody turns a reply body into a Value or an error,
 * parseRaw wraps it for RawJSON encoding, and typeName and mismatch build the unmarshal messages
 * that decodeLeaf and typeError return.
 */
#include "ledger/types/codec.hpp"

namespace ostrel::ledger::types::detail {

const char* typeName(const Value& v) {
  switch (v.type()) {
    case Value::value_t::string: return "string";
    case Value::value_t::boolean: return "bool";
    case Value::value_t::number_integer:
    case Value::value_t::number_unsigned:
    // Integer, unsigned and float values all report "number", so 1.5 sent to an int64 field reads
    // "cannot unmarshal number".
    case Value::value_t::number_float: return "number";
    case Value::value_t::array: return "array";
    case Value::value_t::object: return "object";
    default: return "null";
  }
}

platform::Error mismatch(const Value& v, std::string_view path, std::string_view want) {
  std::string msg = "json: cannot unmarshal ";
  msg += typeName(v);
  msg += " into field ";
  msg += path.empty() ? "(top level)" : path;
  msg += " of type ";
  msg += want;
  return platform::Error(std::move(msg));
}

platform::Error parseRaw(const std::string& text, Value& out) {
  auto parsed = parseBody(text);
  if (!parsed) return parsed.error();
  out = std::move(*parsed);
  return {};
}

platform::Result<Value> parseBody(std::string_view body) {
  // Blank bodies are rejected here with one fixed message before the parser sees them, so "" and "
  // \n" give the same error.
  if (body.find_first_not_of(" \t\r\n") == std::string_view::npos)
    return platform::Error("unexpected end of JSON input");
  try {
    return Value::parse(body);
  } catch (const Value::exception& e) {
    return platform::Error(e.what());
  }
}

}  // namespace ostrel::ledger::types::detail
