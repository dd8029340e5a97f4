// HTTP header fields: an ordered list of (name, value) pairs whose names match
// case-insensitively. Names are stored as first given.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ostrel::platform::http {

bool equalsIgnoreCase(std::string_view a, std::string_view b);

class Headers {
 public:
  using Field = std::pair<std::string, std::string>;

  // The first value of `name`, or "" when absent.
  std::string_view get(std::string_view name) const;
  bool has(std::string_view name) const;
  // Every value of `name`, in order.
  std::vector<std::string_view> values(std::string_view name) const;

  // Replaces every value of `name` with one value.
  void set(std::string_view name, std::string_view value);
  // Appends one more value of `name`.
  void add(std::string_view name, std::string_view value);
  void del(std::string_view name);

  const std::vector<Field>& fields() const { return fields_; }
  bool empty() const { return fields_.empty(); }

 private:
  std::vector<Field> fields_;
};

}  // namespace ostrel::platform::http
