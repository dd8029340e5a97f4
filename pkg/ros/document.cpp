/*
 * Connects ROSDocument to JSON through the record codec of codec.hpp. Encoding serves toJson and
 * both file forms. Decoding serves documentFromJson, which rejects a non-object first and then
 * fails with an error naming the member's path.
 */
#include "pkg/ros/document.hpp"

#include "pkg/ros/codec.hpp"

namespace ostrel::ros {

namespace json = platform::json;
using platform::Error;
using detail::Codec;
using detail::invalid;

json::Value toJson(const ROSDocument& doc) { return Codec::encode(doc); }

platform::Result<ROSDocument> documentFromJson(const json::Value& v) {
  if (!v.is_object()) return invalid("", "an object");
  ROSDocument doc;
  if (Error e = Codec::decode(v, doc, "")) return e;
  return doc;
}

std::string fileText(const ROSDocument& doc) { return json::encodeIndentedFile(toJson(doc)); }

std::optional<std::string> fileTextWithin(const ROSDocument& doc, std::size_t limit) {
  std::string text;
  if (!json::appendIndentedFile(text, toJson(doc), limit)) return std::nullopt;
  return text;
}

}  // namespace ostrel::ros
