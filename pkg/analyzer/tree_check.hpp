// The check of an unpacked tree: every entry, and the full resolution of
// every symbolic link, must stay inside the tree's root.
#pragma once

#include <string>

#include "platform/errors/result.hpp"

namespace ostrel::analyzer {

// Walks `dir` in lexical order without following links. Returns no error when
// everything stays inside, else the first problem, such as
// "symlink escapes extraction directory: <link> -> <target>" (names quoted).
platform::Error validateExtractedPaths(const std::string& dir);

}  // namespace ostrel::analyzer
