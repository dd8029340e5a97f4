// Private working directories and files for one request: a directory of
// mode 0700 with a unique name, removed with everything in it when its owner
// goes away (on every path, a client that left included), and files written
// in it with an explicit mode.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

#include "platform/errors/result.hpp"

namespace ostrel::platform::statefile {

class PrivateDir {
 public:
  // A new directory named `prefix` and a unique suffix, in `root` (the
  // system temporary directory when empty), without symbolic links in its
  // path. Nothing when it cannot be made.
  static std::optional<PrivateDir> make(std::string_view prefix, const std::string& root = {});

  PrivateDir(PrivateDir&& o) noexcept;
  PrivateDir& operator=(PrivateDir&&) = delete;
  ~PrivateDir();

  const std::string& path() const { return path_; }

 private:
  explicit PrivateDir(std::string path) : path_(std::move(path)) {}
  std::string path_;
};

// Creates the file at `path` with `mode` (it must not exist yet; a symbolic
// link there is not followed) and writes `data` whole.
platform::Error writeNewFile(const std::string& path, std::string_view data, mode_t mode);

}  // namespace ostrel::platform::statefile
