// JSON form of the manifest records (manifest.hpp).
//
// Writing: members in record order, map keys in ascending byte order; members
// marked omitempty are left out when empty (empty text, 0, false, an absent
// reference, an empty list or map); other members are always written, an
// absent map or reference as null; nested records are always objects; times
// as RFC 3339 in UTC with trailing zeros of the fraction dropped.
//
// Reading: unknown keys are ignored; a member is matched by its exact key,
// else by the key in any letter case; null leaves the member at its default;
// a value of the wrong JSON type (or a number out of range, a text that is no
// RFC 3339 time) fails with the member's path. At the top level the legacy
// keys stand in for absent format 2.0 members:
//   id <- workload, name;  source_image <- base;  format_version <- version;
//   runtime.entrypoint <- entrypoint;  runtime.cmd <- exec (a list, or one text).
#pragma once

#include <string>
#include <string_view>

#include "platform/errors/result.hpp"
#include "platform/json/json.hpp"
#include "sdk/shared/manifest.hpp"

namespace ostrel::sdk::shared {

platform::json::Value toJson(const JorvainerManifest& manifest);
// The encoding of toJson(manifest), followed by one line feed.
std::string encodeManifest(const JorvainerManifest& manifest);

// Reads a manifest from a decoded JSON object.
platform::Result<JorvainerManifest> manifestFromJson(const platform::json::Value& value);
// Reads a manifest from the first JSON value of `text`.
platform::Result<JorvainerManifest> decodeManifest(std::string_view text);

}  // namespace ostrel::sdk::shared
