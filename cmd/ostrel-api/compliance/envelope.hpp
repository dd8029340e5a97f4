// The reply envelope of the compliance, provenance and export-control
// routes, built as a map (keys ascending), and their request bodies.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/http/handler.hpp"
#include "platform/json/json.hpp"

namespace ostrel::app::compliance {

// Bodies of these routes are read up to 1 MiB; a longer one does not decode.
inline constexpr std::size_t MaxBody = 1 << 20;

// 200 {"result": <result>, "success": true}.
void writeResult(platform::http::ResponseWriter& w, platform::json::Value result);
// The same with `result` already encoded.
void writeRawResult(platform::http::ResponseWriter& w, std::string_view result);
// 200 {"isDemo": <isDemo>, "result": <result>, "success": true}.
void writeDemoResult(platform::http::ResponseWriter& w, platform::json::Value result, bool isDemo);
// 200 {"message": <message>, "success": true}.
void writeMessage(platform::http::ResponseWriter& w, std::string_view message);
// `status` {"error": {"code", "message"}, "success": false}.
void writeFailure(platform::http::ResponseWriter& w, int status, std::string_view code, std::string_view message);

// The first JSON value of the body, read up to MaxBody, when it is an object
// (null reads as an empty object). None for an empty, malformed or oversized
// body, or another JSON type.
std::optional<platform::json::Value> readObjectBody(platform::http::Request& r);

// A query number read the way C's strtoll reads it: leading blanks, one
// sign, the digits up to the first other character. None when no digit
// follows or the value lies outside 64 bits.
std::optional<std::int64_t> leadingInteger(std::string_view text);

}  // namespace ostrel::app::compliance
