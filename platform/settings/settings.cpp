/*
 * Turns raw setting values into text, integers, flags and lists. Each accessor asks the virtual
 * lookup for the value and treats a missing key like an empty value. Environment answers lookups
 * from the process environment, and Values answers them from its own map.
 */
#include "platform/settings/settings.hpp"

#include <charconv>
#include <cstdlib>

#include "platform/strfmt/strfmt.hpp"

namespace ostrel::platform::settings {

using strfmt::trimSpace;

std::string Source::text(std::string_view key, std::string_view fallback) const {
  auto v = lookup(key);
  // An empty value falls back just like a missing one.
  return v && !v->empty() ? std::move(*v) : std::string(fallback);
}

std::string Source::trimmed(std::string_view key) const { return std::string(trimSpace(lookup(key).value_or(""))); }

long long Source::integer(std::string_view key, long long fallback) const {
  const std::string value = lookup(key).value_or("");
  std::string_view s = value;
  // from_chars takes '-' but not '+'.
  if (s.starts_with('+')) {
    s.remove_prefix(1);
    if (s.starts_with('-')) return fallback;
  }
  long long out = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  // "+42" gives 42; "+-1", "", "12x" (end stops short) and an out-of-range value (ec set) all give
  // the fallback.
  if (s.empty() || ec != std::errc() || end != s.data() + s.size()) return fallback;
  return out;
}

bool Source::enabled(std::string_view key) const { return isTrueWord(lookup(key).value_or("")); }

std::vector<std::string> Source::list(std::string_view key) const {
  const std::string value = lookup(key).value_or("");
  std::vector<std::string> out;
  for (std::string_view entry : strfmt::splitList(value, ',')) out.emplace_back(entry);
  return out;
}

bool isTrueWord(std::string_view value) {
  std::string word(trimSpace(value));
  // Lowercases ASCII only, so " TRUE " and "Yes" count as true, while "2" does not.
  for (char& c : word) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
  return word == "1" || word == "on" || word == "yes" || word == "true";
}

std::optional<std::string> Environment::lookup(std::string_view key) const {
  const char* v = std::getenv(std::string(key).c_str());
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

std::optional<std::string> Values::lookup(std::string_view key) const {
  auto it = values_.find(key);
  if (it == values_.end()) return std::nullopt;
  return it->second;
}

}  // namespace ostrel::platform::settings
