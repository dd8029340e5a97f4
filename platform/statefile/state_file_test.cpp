/*
 * Tests state files in a fresh temporary directory per test. They cover round trips and
 * replacement, the mode of the result, and that failed writes leave neither new content nor
 * temporaries. They also cover the read size limit and link refusal, removal of files and of
 * leftover temporaries, the temporary name pattern, and the pathPlusTmp variant with its
 * kNotCommitted cause.
 */
#include "platform/statefile/state_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "tests/kit/temp_dir.hpp"

namespace ostrel::platform::statefile {
namespace {

namespace fs = std::filesystem;

class StateFileTest : public ::testing::Test {
 protected:
  tests::kit::TempDir tmp{"state-file"};
  // dir refers to tmp's path, so tmp must stay declared before it.
  const fs::path& dir = tmp.path();
  std::vector<std::string> names() const { return tmp.names(); }
};

TEST_F(StateFileTest, WritesReplacesAndReadsBack) {
  const fs::path p = dir / "ws.json";
  // A missing file is a success with exists false, not an error.
  auto missing = readStateFile(p, 1024);
  ASSERT_TRUE(missing);
  EXPECT_FALSE(missing->exists);

  ASSERT_FALSE(writeStateFile(p, "first", 0644));
  ASSERT_FALSE(writeStateFile(p, "second, longer", 0644));
  auto back = readStateFile(p, 1024);
  ASSERT_TRUE(back);
  EXPECT_TRUE(back->exists);
  EXPECT_EQ(back->data, "second, longer");

  struct stat st {};
  ASSERT_EQ(::stat(p.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  EXPECT_EQ(names(), std::vector<std::string>{"ws.json"});  // no temporary file left behind
}

TEST_F(StateFileTest, FailedWriteLeavesTheOldFileAndNoLeftovers) {
  // The target is a directory, so the final rename fails after the data was written.
  const fs::path p = dir / "ws.json";
  fs::create_directory(p);
  EXPECT_TRUE(writeStateFile(p, "new", 0644));
  // The temporary was written and then unlinked after the rename failed, so only the directory
  // remains.
  EXPECT_EQ(names(), std::vector<std::string>{"ws.json"});
  EXPECT_TRUE(fs::is_directory(p));

  // A directory that does not exist.
  EXPECT_TRUE(writeStateFile(dir / "absent" / "x.json", "new", 0644));
}

TEST_F(StateFileTest, ReadRefusesOversizeAndUnreadableFiles) {
  const fs::path p = dir / "big.json";
  std::ofstream(p) << std::string(2048, 'x');
  auto big = readStateFile(p, 1024);
  ASSERT_FALSE(big);
  EXPECT_NE(big.error().message().find("larger than 1024 bytes"), std::string::npos);
  // With the limit equal to the file size the read succeeds.
  EXPECT_TRUE(readStateFile(p, 2048));

  EXPECT_FALSE(readStateFile(dir, 1024));  // a directory is not a readable file
}

TEST_F(StateFileTest, ReadRefusesALinkWhenAsked) {
  tmp.write("real.json", "secret");
  fs::create_symlink(dir / "real.json", dir / "link.json");
  auto followed = readStateFile(dir / "link.json", 1024);
  ASSERT_TRUE(followed);
  EXPECT_EQ(followed->data, "secret");
  // With Links::refuse the link itself fails to open, while the plain file behind it still reads.
  EXPECT_FALSE(readStateFile(dir / "link.json", 1024, Links::refuse));
  auto plain = readStateFile(dir / "real.json", 1024, Links::refuse);
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->data, "secret");
}

TEST_F(StateFileTest, RemoveSyncsAndCountsAMissingFileAsRemoved) {
  const fs::path p = dir / "doc.json";
  ASSERT_FALSE(writeStateFile(p, "x", 0644));
  EXPECT_FALSE(removeStateFile(p));
  EXPECT_FALSE(fs::exists(p));
  EXPECT_FALSE(removeStateFile(p));  // already gone

  fs::create_directory(p);  // a directory, even an empty one, is not removed
  // unlink does not remove directories, so removeStateFile reports an error and the directory
  // survives.
  EXPECT_TRUE(removeStateFile(p));
  EXPECT_TRUE(fs::is_directory(p));
  fs::remove(p);
  tmp.write("file", "x");  // a regular file where the directory should be
  // A regular file as the parent gives ENOTDIR, not ENOENT, so this is an error and not a missing
  // file.
  EXPECT_TRUE(removeStateFile(dir / "file" / "doc.json"));
}

TEST_F(StateFileTest, RemovesOnlyLeftoverTemporariesOfTheSuffix) {
  tmp.write(".a.json.tmp-a1B2c3", "half");
  tmp.write(".a.txt.tmp-a1B2c3", "other store");
  tmp.write("a.json", "kept");
  tmp.write("b.json.tmp-a1B2c3", "not hidden");
  fs::create_directory(dir / ".d.json.tmp-a1B2c3");
  fs::create_symlink(dir / "a.json", dir / ".l.json.tmp-a1B2c3");
  // Only the first file qualifies. The .txt one has another suffix, b.json.tmp-a1B2c3 lacks the
  // leading dot, and the directory and the link are not regular files.
  const auto removed = removeLeftoverTemporaries(dir, ".json");
  EXPECT_EQ(removed, std::vector<fs::path>{dir / ".a.json.tmp-a1B2c3"});
  EXPECT_EQ(names(), (std::vector<std::string>{".a.txt.tmp-a1B2c3", ".d.json.tmp-a1B2c3", ".l.json.tmp-a1B2c3", "a.json",
                                               "b.json.tmp-a1B2c3"}));
  // A missing directory yields an empty list.
  EXPECT_TRUE(removeLeftoverTemporaries(dir / "absent", ".json").empty());
}

// The cases probe the leading dot, the 13-character minimum, exactly six trailing letters or
// digits, and the ".tmp-" mark; "..tmp-a1B2c3" is only 12 characters.
TEST(StateFileNames, RecognizesTheTemporaryNamePattern) {
  struct Case {
    const char* name;
    bool temporary;
  } cases[] = {
      {".ws.json.tmp-a1B2c3", true}, {".x.tmp-ZZZZZZ", true},   {"ws.json.tmp-a1B2c3", false},
      {"..tmp-a1B2c3", false},       {".ws.json.tmp-a1B2c", false}, {".ws.json.tmp-a1B2c3d", false},
      {".ws.json.tmp-a1B2-3", false}, {".ws.json", false},       {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isTemporaryName(c.name), c.temporary) << c.name;
}

}  // namespace
}  // namespace ostrel::platform::statefile

namespace ostrel::platform::statefile {
namespace {

namespace fs = std::filesystem;

TEST(StateFilePlusTmp, WritesThroughPathDotTmpWithTheGivenMode) {
  tests::kit::TempDir tmp("state-file-tmp");
  const fs::path p = tmp / "store.json";
  // A stale temporary from an interrupted run, with a wider mode, is replaced.
  tmp.write("store.json.tmp", "stale and longer than the new content");
  ::chmod((tmp / "store.json.tmp").c_str(), 0644);

  // The stale temporary is truncated and re-chmodded, so store.json gets only "{}" and mode 0600
  // instead of the stale 0644.
  ASSERT_FALSE(writeStateFile(p, "{}", 0600, TemporaryName::pathPlusTmp));
  EXPECT_EQ(tmp.read("store.json"), "{}");
  EXPECT_EQ(tmp.names(), std::vector<std::string>{"store.json"});
  struct stat st {};
  ASSERT_EQ(::stat(p.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A symbolic link in the temporary's place is not followed.
  const fs::path victim = tmp / "victim";
  tmp.write("victim", "keep");
  fs::create_symlink(victim, tmp / "store.json.tmp");
  // Opening store.json.tmp with O_NOFOLLOW fails on the link. The write stops before touching
  // victim, and store.json keeps its earlier content.
  EXPECT_TRUE(writeStateFile(p, "new", 0600, TemporaryName::pathPlusTmp));
  EXPECT_EQ(tmp.read("victim"), "keep");
  EXPECT_EQ(tmp.read("store.json"), "{}");
}

TEST(StateFilePlusTmp, FailedRenameIsNotCommittedAndLeavesNoTemporary) {
  tests::kit::TempDir tmp("state-file-tmp");
  const fs::path p = tmp / "store.json";
  fs::create_directory(p);  // the rename over a directory fails
  Error err = writeStateFile(p, "{}", 0600, TemporaryName::pathPlusTmp);
  ASSERT_TRUE(err);
  // A failed rename is marked with kNotCommitted, and its message starts with "rename ".
  EXPECT_TRUE(err.is(kNotCommitted)) << err.message();
  EXPECT_EQ(err.message().rfind("rename ", 0), 0u) << err.message();
  EXPECT_EQ(tmp.names(), std::vector<std::string>{"store.json"});

  Error early = writeStateFile(tmp / "absent" / "x.json", "{}", 0600, TemporaryName::pathPlusTmp);
  ASSERT_TRUE(early);
  // Here the temporary cannot even be created, so the error has no kNotCommitted cause.
  EXPECT_FALSE(early.is(kNotCommitted));
}

}  // namespace
}  // namespace ostrel::platform::statefile
