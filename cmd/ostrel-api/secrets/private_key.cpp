/*
 * Resolves the server's private key from settings on each call. It tries NaCl sources only when
 * the given provider is named "nacl", then the AGE variable, then an AGE key file. Keys taken from
 * settings or files are trimmed and the untrimmed text is wiped. A key file that cannot be read
 * stops the lookup with a wrapped error instead of falling through to later sources.
 */
#include "cmd/ostrel-api/secrets/private_key.hpp"

#include <cerrno>
#include <cstring>
#include <optional>

#include "platform/crypto/crypto.hpp"
#include "platform/statefile/state_file.hpp"
#include "platform/strfmt/strfmt.hpp"
#include "sdk/encryption/age_provider.hpp"

namespace ostrel::app::secrets {

using platform::Error;
using platform::Result;

namespace {

constexpr std::size_t kMaxKeyFileBytes = 64 << 10;

// The raw value of `key` when it is set and not empty.
std::optional<std::string> nonEmpty(const platform::settings::Source& settings, std::string_view key) {
  auto v = settings.lookup(key);
  // An empty value counts as unset, so the lookup moves on to the next source.
  if (!v || v->empty()) return std::nullopt;
  return v;
}

// `value` trimmed, the untrimmed text wiped.
std::string trimmedKey(std::string& value) {
  std::string key(platform::strfmt::trimSpace(value));
  platform::crypto::wipe(value);
  return key;
}

// The key file's whole content; `what` names the key in the error.
Result<std::string> readKeyFile(const std::string& path, std::string_view what) {
  auto content = platform::statefile::readStateFile(path, kMaxKeyFileBytes);
  Error err;
  if (!content) {
    err = content.error();
  } else if (!content->exists) {
    // A missing file reads as success with exists false; turning it into an open/ENOENT error
    // makes it report like other read failures.
    err = Error("open " + path + ": " + std::strerror(ENOENT));
  } else {
    return std::move(content->data);
  }
  return Error::wrap("failed to read " + std::string(what) + " key file " + path, err);
}

}  // namespace

Result<std::string> getPrivateKey(const platform::settings::Source& settings,
                                  const sdk::encryption::SecretProvider* provider) {
  if (provider != nullptr && provider->Name() == "nacl") {
    if (auto key = nonEmpty(settings, "JORV_NACL_PRIVATE_KEY")) return trimmedKey(*key);
    if (auto path = nonEmpty(settings, "JORV_NACL_KEY_FILE")) {
      auto content = readKeyFile(*path, "NaCl");
      if (!content) return content.error();
      return trimmedKey(*content);
    }
  }
  if (auto key = nonEmpty(settings, "JORV_AGE_PRIVATE_KEY")) return trimmedKey(*key);
  if (auto path = nonEmpty(settings, "JORV_AGE_KEY_FILE")) {
    auto content = readKeyFile(*path, "AGE");
    if (!content) return content.error();
    std::optional<std::string> identity;
    // Scans line by line until the first trimmed line with the secret-key prefix. Comment lines
    // are skipped because they lack the prefix, and npos from find covers a last line without a
    // line break.
    for (std::string_view rest = *content; !rest.empty() && !identity;) {
      const auto end = rest.find('\n');
      const std::string_view line = platform::strfmt::trimSpace(rest.substr(0, end));
      if (line.starts_with(sdk::encryption::kAgeSecretKeyPrefix)) identity = std::string(line);
      rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    }
    // The file text is wiped whether or not an identity was found; only the copied line survives.
    platform::crypto::wipe(*content);
    if (!identity) return Error("no AGE secret key found in key file " + *path);
    return std::move(*identity);
  }
  return Error("no private key configured (set JORV_AGE_PRIVATE_KEY or JORV_AGE_KEY_FILE)");
}

}  // namespace ostrel::app::secrets
