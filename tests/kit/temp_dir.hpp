// A fresh directory for one test: created under the system temporary
// directory (mode 0700, unique name), removed with everything in it when the
// object goes away. Creation failure is a fatal test error.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::tests::kit {

class TempDir {
 public:
  explicit TempDir(std::string_view prefix = "ostrel-test");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // The directory, in canonical form.
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& rel) const { return path_ / rel; }

  // Writes `content` to `rel` (parents created) and returns the full path.
  std::filesystem::path write(const std::filesystem::path& rel, std::string_view content) const;
  // The whole content of `rel` ("" when it cannot be read).
  std::string read(const std::filesystem::path& rel) const;
  // The names directly inside, sorted.
  std::vector<std::string> names() const;

 private:
  std::filesystem::path path_;
};

}  // namespace ostrel::tests::kit
