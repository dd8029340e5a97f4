/*
 * Checks that an extracted tree stays inside its directory. validateExtractedPaths walks the tree
 * depth-first with an explicit stack. checkEntry tests each entry's normalized absolute path and,
 * for a symbolic link, its canonical target against the root. The first failure is returned, and
 * an empty Error means every entry passed. Links are checked but never descended into.
 */
#include "pkg/analyzer/tree_check.hpp"

#include <algorithm>
#include <filesystem>
#include <vector>

#include "platform/strfmt/strfmt.hpp"

namespace ostrel::analyzer {
namespace {

using platform::strfmt::quote;

namespace fs = std::filesystem;
using platform::Error;

bool inside(const std::string& root, const std::string& path) {
  // Matches the root itself or paths below it at a '/' boundary, so "/tmp/x/a" is inside "/tmp/x"
  // but "/tmp/xy" is not.
  return path == root || (path.size() > root.size() && path.compare(0, root.size(), root) == 0 && path[root.size()] == '/');
}

Error checkEntry(const std::string& root, const fs::path& entry, bool isLink) {
  std::error_code ec;
  fs::path abs = fs::absolute(entry, ec);
  if (ec) return Error::withCause("cannot resolve path " + quote(entry.string()) + ": " + ec.message(), Error(ec.message()));
  // lexically_normal folds "." and ".." as text without touching the file system, so
  // "root/a/../../b" is caught here.
  std::string absText = abs.lexically_normal().string();
  if (!inside(root, absText)) return Error("path escapes extraction directory: " + quote(absText));
  if (!isLink) return {};
  // canonical follows the whole chain of links and fails on a dangling one, so a link to a missing
  // target is an error.
  fs::path resolved = fs::canonical(entry, ec);
  if (ec) return Error::withCause("cannot resolve symlink " + quote(entry.string()) + ": " + ec.message(), Error(ec.message()));
  std::string target = resolved.string();
  if (!inside(root, target))
    return Error("symlink escapes extraction directory: " + quote(entry.string()) + " -> " + quote(target));
  return {};
}

}  // namespace

Error validateExtractedPaths(const std::string& dir) {
  std::error_code ec;
  fs::path rootPath = fs::absolute(dir, ec);
  if (ec) return Error::withCause("cannot resolve extraction directory: " + ec.message(), Error(ec.message()));
  // Trailing slashes are trimmed next, so "/x/" becomes "/x" for the prefix test in inside; a root
  // of "/" is kept.
  std::string root = rootPath.lexically_normal().string();
  while (root.size() > 1 && root.back() == '/') root.pop_back();

  // Depth-first, children in lexical order, as a recursive walk would visit them.
  std::vector<fs::path> stack{root};
  while (!stack.empty()) {
    fs::path current = std::move(stack.back());
    stack.pop_back();
    fs::file_status st = fs::symlink_status(current, ec);
    if (ec) return Error(ec.message() + ": " + quote(current.string()));
    bool isLink = fs::is_symlink(st);
    if (Error e = checkEntry(root, current, isLink)) return e;
    // A symbolic link to a directory is not entered, so the walk stays on the real tree.
    if (isLink || !fs::is_directory(st)) continue;
    std::vector<fs::path> children;
    // An iterator error ends the loop and is reported just below.
    for (fs::directory_iterator it(current, ec), end; !ec && it != end; it.increment(ec)) children.push_back(it->path());
    if (ec) return Error(ec.message() + ": " + quote(current.string()));
    // Sorting in descending order and then pushing leaves the lexically smallest child on top, so
    // it is visited first.
    std::sort(children.begin(), children.end(), [](const fs::path& a, const fs::path& b) { return a.string() > b.string(); });
    for (auto& c : children) stack.push_back(std::move(c));
  }
  return {};
}

}  // namespace ostrel::analyzer
