// Reading settings. A Source answers "what is the raw value of this key";
// the reading functions turn raw values into the forms the components use.
// Production reads the process environment (Environment), tests hand in
// their own values (Values). Components never read the environment
// themselves: the App reads their settings from one Source.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::platform::settings {

class Source {
 public:
  virtual ~Source() = default;

  // The raw value of `key`; nothing when it is unset.
  virtual std::optional<std::string> lookup(std::string_view key) const = 0;

  // The value, or `fallback` when unset or empty. Not trimmed.
  std::string text(std::string_view key, std::string_view fallback = {}) const;
  // The value without surrounding blanks; "" when unset.
  std::string trimmed(std::string_view key) const;
  // The value as a base-10 integer (an optional sign, no blanks), or
  // `fallback` when unset, empty or not such an integer.
  long long integer(std::string_view key, long long fallback) const;
  // Whether the value is a true word (isTrueWord).
  bool enabled(std::string_view key) const;
  // The entries of a comma-separated value, each trimmed, empty ones dropped.
  std::vector<std::string> list(std::string_view key) const;
};

// "1", "on", "yes" or "true", trimmed, in any case.
bool isTrueWord(std::string_view value);

// The process environment, read at each lookup.
class Environment final : public Source {
 public:
  std::optional<std::string> lookup(std::string_view key) const override;
};

// A fixed set of values; keys not in it are unset.
class Values final : public Source {
 public:
  Values() = default;
  Values(std::initializer_list<std::pair<const std::string, std::string>> values) : values_(values) {}
  explicit Values(std::map<std::string, std::string, std::less<>> values) : values_(std::move(values)) {}
  std::optional<std::string> lookup(std::string_view key) const override;

 private:
  std::map<std::string, std::string, std::less<>> values_;
};

}  // namespace ostrel::platform::settings
