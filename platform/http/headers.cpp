/*
 * Implements the case-insensitive header list over a vector of pairs. Each lookup is a linear scan
 * with ASCII-only case folding. The order of insertion is kept, and duplicate names stay until set
 * or del removes them.
 */
#include "platform/http/headers.hpp"

#include <algorithm>

namespace ostrel::platform::http {

namespace {
// Only A-Z are folded; every other byte, non-ASCII included, must match exactly.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
}  // namespace

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == lower(y); });
}

std::string_view Headers::get(std::string_view name) const {
  for (const auto& [k, v] : fields_) {
    if (equalsIgnoreCase(k, name)) return v;
  }
  return {};
}

bool Headers::has(std::string_view name) const {
  return std::any_of(fields_.begin(), fields_.end(), [&](const Field& f) { return equalsIgnoreCase(f.first, name); });
}

std::vector<std::string_view> Headers::values(std::string_view name) const {
  std::vector<std::string_view> out;
  for (const auto& [k, v] : fields_) {
    if (equalsIgnoreCase(k, name)) out.emplace_back(v);
  }
  return out;
}

void Headers::set(std::string_view name, std::string_view value) {
  auto it = std::find_if(fields_.begin(), fields_.end(), [&](const Field& f) { return equalsIgnoreCase(f.first, name); });
  if (it == fields_.end()) {
    fields_.emplace_back(std::string(name), std::string(value));
    return;
  }
  // The first match keeps its place and its original name casing; the later duplicates are then
  // erased, so get and values see only the new value.
  it->second.assign(value);
  fields_.erase(std::remove_if(std::next(it), fields_.end(), [&](const Field& f) { return equalsIgnoreCase(f.first, name); }),
                fields_.end());
}

// No check for an existing name: duplicates are kept in order and returned by values.
void Headers::add(std::string_view name, std::string_view value) { fields_.emplace_back(std::string(name), std::string(value)); }

void Headers::del(std::string_view name) {
  std::erase_if(fields_, [&](const Field& f) { return equalsIgnoreCase(f.first, name); });
}

}  // namespace ostrel::platform::http
