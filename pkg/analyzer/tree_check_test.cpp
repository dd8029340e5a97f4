/*
 * Checks validateExtractedPaths on small trees. Each case builds an "extracted" directory holding
 * dir/f, adds its symlinks, and expects either no error or a message with the given prefix.
 * Relative targets resolve from the link's own directory. So "dir/up" -> "../dir" stays inside.
 * "x" -> "dir/l/.." goes through dir/l, which is itself "..", to the root, and then one level
 * above it.
 */
#include "pkg/analyzer/tree_check.hpp"

#include "pkg/analyzer/test_support.hpp"

namespace ostrel::analyzer {
namespace {

using namespace testing;

TEST(ValidateExtractedPaths, ResolvesEveryLinkFully) {
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::string>> links;  // link -> target
    std::string errorPrefix;                                 // "" when accepted
  };
  std::vector<Case> cases = {
      {"links inside", {{"l", "dir/f"}, {"dir/up", "../dir"}, {"self", "."}}, ""},
      {"absolute link out", {{"etc", "/etc"}}, "symlink escapes extraction directory: "},
      {"chain that only climbs once resolved", {{"dir/l", ".."}, {"x", "dir/l/.."}}, "symlink escapes extraction directory: "},
      {"dangling link", {{"gone", "missing.txt"}}, "cannot resolve symlink "},
      {"loop", {{"a", "b"}, {"b", "a"}}, "cannot resolve symlink "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Scratch s;
    fs::path root = s.root() / "extracted";
    fs::create_directories(root / "dir");
    s.write("extracted/dir/f", "f");
    for (const auto& [link, target] : c.links) fs::create_symlink(target, root / link);
    platform::Error e = validateExtractedPaths(root.string());
    if (c.errorPrefix.empty()) {
      EXPECT_FALSE(e) << e.message();
    } else {
      ASSERT_TRUE(e);
      // rfind with position 0 is a starts-with test.
      EXPECT_EQ(e.message().rfind(c.errorPrefix, 0), 0u) << e.message();
    }
  }
}

}  // namespace
}  // namespace ostrel::analyzer
