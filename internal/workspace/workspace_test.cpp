/*
 * Tests the workspace Store against a fresh temporary directory per test, with a clock lambda that
 * reads the fixture's `now`, so a test can move time between calls. A second Store opened over the
 * same directory acts as a restart: its cache is empty, so whatever it returns must have come from
 * the files. The cases cover creating and renaming records, leaving unreadable files untouched,
 * the cap on manifest lists, concurrent writers and workspaces that do not block each other, the
 * exact file texts, memory-only stores, unsafe IDs, directory creation and cleanup of leftover
 * temporaries.
 */
#include "internal/workspace/workspace.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/strfmt/strfmt.hpp"
#include "tests/kit/temp_dir.hpp"

#include <atomic>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

namespace ostrel::workspace {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using namespace std::chrono_literals;

// A fixed instant whose serialised form appears verbatim in the expected file texts below.
const TimePoint kT0 = sys_days{2025y / March / 7} + 12h;

class StoreTest : public ::testing::Test {
 protected:
  tests::kit::TempDir tmp{"workspace-store"};
  const fs::path& dir = tmp.path();

  // A store over `dir` whose clock reads `now`.
  std::unique_ptr<Store> open() {
    // The lambda captures `this`, so every store reads `now` at each call, and a later change to
    // `now` reaches stores that are already open.
    return std::make_unique<Store>(dir, [this] { return now; });
  }
  std::string read(const std::string& name) const { return tmp.read(name); }
  void write(const std::string& name, const std::string& text) const { tmp.write(name, text); }

  ManifestRecord manifest(int i) const {
    // The id "m-<i>" lets ordering checks tell which records survived; convertedAt is `now` at the
    // moment of the call.
    return ManifestRecord{.id = "m-" + std::to_string(i), .sourceImage = "alpine:3", .confidence = 90, .convertedAt = now};
  }

  TimePoint now = kT0;
};

TEST_F(StoreTest, GetMakesAndPersistsTheRecord) {
  const Info made = open()->Get("ws-1", "Team One");
  EXPECT_EQ(made.name, "Team One");
  EXPECT_EQ(made.createdAt, kT0);
  EXPECT_EQ(read("ws-1.json"),
            "{\n  \"id\": \"ws-1\",\n  \"name\": \"Team One\",\n  \"created_at\": \"2025-03-07T12:00:00Z\"\n}");

  now += 1h;  // a restart later: the stored record wins over the configured name
  // A fresh store has nothing cached, so this Get reads the file and ignores its name argument.
  const Info again = open()->Get("ws-1", "Renamed In Config");
  EXPECT_EQ(again.name, "Team One");
  EXPECT_EQ(again.createdAt, kT0);
}

TEST_F(StoreTest, UpdateSettingsAfterRestartKeepsCreationAndOwner) {
  // The stored record carries an owner, a fractional-second time and an unknown "extra" field; the
  // expected rewrite keeps the owner and the ".25" fraction and drops "extra".
  write("ws-1.json", R"({"id":"ws-1","name":"Old","owner_id":"u-7","created_at":"2024-01-02T03:04:05.25Z","extra":1})");
  auto store = open();
  auto info = store->UpdateSettings("ws-1", {.name = "New"});
  ASSERT_TRUE(info);
  EXPECT_EQ(info->name, "New");
  EXPECT_EQ(info->ownerId, "u-7");
  EXPECT_EQ(info->createdAt, sys_days{2024y / January / 2} + 3h + 4min + 5s + 250ms);
  EXPECT_EQ(read("ws-1.json"),
            "{\n  \"id\": \"ws-1\",\n  \"name\": \"New\",\n  \"owner_id\": \"u-7\",\n"
            "  \"created_at\": \"2024-01-02T03:04:05.25Z\"\n}");

  // An empty name changes nothing.
  info = store->UpdateSettings("ws-1", {});
  ASSERT_TRUE(info);
  EXPECT_EQ(info->name, "New");
  // Reopening shows that the empty-name update left "New" in the file.
  EXPECT_EQ(open()->Get("ws-1", "cfg").name, "New");
}

TEST_F(StoreTest, RenameBeforeFirstGet) {
  auto store = open();
  // ws-2 has no record in the cache or on disk, so it is made with an empty name.
  auto unnamed = store->UpdateSettings("ws-2", {});
  ASSERT_TRUE(unnamed);
  EXPECT_EQ(unnamed->name, "");
  auto info = store->UpdateSettings("ws-3", {.name = "Chosen"});
  ASSERT_TRUE(info);
  // Get's name argument applies only when no record exists; the rename above already made one, so
  // "Configured" is ignored.
  EXPECT_EQ(store->Get("ws-3", "Configured").name, "Chosen");
}

TEST_F(StoreTest, FailedWriteIsReportedAndChangesNothing) {
  auto store = open();
  store->Get("ws-1", "Before");
  fs::remove(dir / "ws-1.json");
  // A directory at the record path makes the atomic replace fail; the later Get returns "Before"
  // from the cache, showing the failed update was not published.
  fs::create_directory(dir / "ws-1.json");  // the record file cannot be replaced
  auto info = store->UpdateSettings("ws-1", {.name = "After"});
  EXPECT_FALSE(info);
  EXPECT_EQ(store->Get("ws-1", "x").name, "Before");
}

TEST_F(StoreTest, UnreadableRecordFileIsLeftForTheOperator) {
  const std::string corrupt = "{\"id\": \"ws-1\", \"name\": ";
  write("ws-1.json", corrupt);
  auto store = open();
  const Info info = store->Get("ws-1", "Configured");
  // The truncated file counts as unreadable: Get still answers with the configured name, but the
  // file is never replaced and UpdateSettings fails.
  EXPECT_EQ(info.name, "Configured");
  EXPECT_FALSE(store->UpdateSettings("ws-1", {.name = "New"}));
  EXPECT_EQ(read("ws-1.json"), corrupt);

  // Valid JSON whose created_at is not a timestamp is also unreadable.
  write("ws-2.json", R"({"id":"ws-2","created_at":"yesterday"})");
  EXPECT_FALSE(store->UpdateSettings("ws-2", {.name = "New"}));
}

TEST_F(StoreTest, ManifestListKeepsTheNewestHundred) {
  auto store = open();
  // An empty Error means success. With 101 appends the oldest drops out, so the list runs from m-2
  // to m-101.
  for (int i = 1; i <= 101; ++i) ASSERT_FALSE(store->RecordManifest("ws-1", manifest(i)));
  const auto list = open()->ListManifests("ws-1");
  ASSERT_EQ(list.size(), MaxManifestRecords);
  EXPECT_EQ(list.front().id, "m-2");
  EXPECT_EQ(list.back().id, "m-101");
  EXPECT_EQ(list.back().sourceImage, "alpine:3");
  EXPECT_EQ(list.back().confidence, 90);
  EXPECT_EQ(list.back().convertedAt, kT0);
  // A workspace with no list file yields an empty list.
  EXPECT_TRUE(store->ListManifests("ws-other").empty());
}

TEST_F(StoreTest, ConcurrentRecordsAreNeverLost) {
  auto store = open();
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t) {
    writers.emplace_back([&, t] {
      // 4 threads × 20 distinct ids gives 80, below the cap, so any append lost to interleaved
      // read-modify-write shows up as a shorter list.
      for (int i = 0; i < 20; ++i) EXPECT_FALSE(store->RecordManifest("ws-1", manifest(t * 100 + i)));
    });
  }
  for (auto& w : writers) w.join();
  EXPECT_EQ(store->ListManifests("ws-1").size(), 80u);
}

TEST_F(StoreTest, OneWorkspaceInMidWriteHoldsUpNoOther) {
  // The first reading of the clock, when ws-a's record is made, waits until
  // released: ws-a's write is held there, its turn taken.
  std::promise<void> holding, release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> readings{0};
  // Only the first reading blocks; the counter is atomic because several threads may read the
  // clock.
  Store store(dir, [&] {
    if (readings++ == 0) {
      holding.set_value();
      released.wait();
    }
    return now;
  });
  // Gives ws-b a list of one entry before ws-a's write is held.
  ASSERT_FALSE(store.RecordManifest("ws-b", manifest(1)));
  std::thread a([&] { EXPECT_EQ(store.Get("ws-a", "A").name, "A"); });
  // From here on, thread a is blocked inside the clock while holding ws-a's turn.
  holding.get_future().wait();

  auto others = std::async(std::launch::async, [&] {
    EXPECT_EQ(store.Get("ws-b", "B").name, "B");
    EXPECT_EQ(store.ListManifests("ws-b").size(), 1u);
    EXPECT_FALSE(store.RecordManifest("ws-b", manifest(2)));
    EXPECT_TRUE(store.UpdateSettings("ws-c", {.name = "C"}));
  });
  // The wait is bounded, so a store that makes other workspaces wait behind ws-a fails the test
  // rather than hanging it. Release comes before the assert so thread a can always be joined.
  const bool done = others.wait_for(30s) == std::future_status::ready;
  release.set_value();
  a.join();
  ASSERT_TRUE(done) << "ws-b and ws-c waited for ws-a's write";
  others.get();
  // Two entries: the one recorded before ws-a was held and the one recorded while it was.
  EXPECT_EQ(store.ListManifests("ws-b").size(), 2u);
  // Reopening shows that ws-a's record reached disk once the clock was released.
  EXPECT_EQ(open()->Get("ws-a", "other").name, "A");
}

TEST_F(StoreTest, ManifestListFileForm) {
  ASSERT_FALSE(open()->RecordManifest("ws-1", manifest(1)));
  EXPECT_EQ(read("ws-1_manifests.json"),
            "[\n  {\n    \"id\": \"m-1\",\n    \"source_image\": \"alpine:3\",\n    \"confidence\": 90,\n"
            "    \"converted_at\": \"2025-03-07T12:00:00Z\"\n  }\n]");
}

TEST_F(StoreTest, UnreadableManifestListIsNeverReplaced) {
  // Three corrupt shapes: not JSON at all, an object where an array belongs, and a field of the
  // wrong type.
  const std::string cases[] = {"not json", R"({"id":"m-1"})", R"([{"id":"m-1","confidence":"high"}])"};
  for (const auto& corrupt : cases) {
    write("ws-1_manifests.json", corrupt);
    auto store = open();
    // A non-empty Error means the append was refused.
    EXPECT_TRUE(store->RecordManifest("ws-1", manifest(1))) << corrupt;
    EXPECT_TRUE(store->ListManifests("ws-1").empty()) << corrupt;
    EXPECT_EQ(read("ws-1_manifests.json"), corrupt);
  }
}

TEST_F(StoreTest, WithoutDirectoryNothingIsWritten) {
  // An empty path gives a memory-only store; the temporary directory is checked at the end to
  // confirm nothing was written.
  Store store("", [] { return kT0; });
  EXPECT_EQ(store.Get("ws-1", "One").name, "One");
  EXPECT_FALSE(store.RecordManifest("ws-1", manifest(1)));
  EXPECT_TRUE(store.ListManifests("ws-1").empty());
  auto info = store.UpdateSettings("ws-1", {.name = "Two"});
  ASSERT_TRUE(info);
  EXPECT_EQ(store.Get("ws-1", "One").name, "Two");
  EXPECT_TRUE(fs::is_empty(dir));
}

TEST(WorkspaceIDTest, OnlyPlainNamesReachTheFileSystem) {
  struct Case {
    std::string id;
    bool safe;
  };
  // "..x" and "..." pass because only exactly "." and ".." are refused; the NUL case needs the
  // explicit length 3, or the string would end at the NUL.
  const Case cases[] = {
      {"default", true}, {"team-1.prod", true}, {"..x", true},     {"...", true},
      {".", false},      {"..", false},         {"../etc", false}, {"a/b", false},
      {"a\\b", false},   {std::string("a\0b", 3), false},
  };
  for (const auto& c : cases) EXPECT_EQ(isSafeWorkspaceID(c.id), c.safe) << platform::strfmt::quote(c.id);
}

TEST_F(StoreTest, UnsafeWorkspaceIDIsKeptInMemoryOnly) {
  const fs::path inner = dir / "inner";
  fs::create_directory(inner);
  Store store(inner, [] { return kT0; });
  for (const std::string id : {"../escape", "..", "a/b"}) {
    EXPECT_EQ(store.Get(id, "Memory").name, "Memory") << id;
    EXPECT_FALSE(store.UpdateSettings(id, {.name = "X"})) << id;
    EXPECT_TRUE(store.RecordManifest(id, manifest(1))) << id;
    EXPECT_TRUE(store.ListManifests(id).empty()) << id;
  }
  EXPECT_TRUE(fs::is_empty(inner));
  // A single entry shows that "../escape" created nothing in inner's parent either.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);  // only inner/
}

TEST_F(StoreTest, NewStoreCreatesTheDirectory) {
  const fs::path nested = dir / "a" / "b";
  auto store = NewStore(nested.string());
  EXPECT_TRUE(fs::is_directory(nested));
  // Masking with perms::all compares only the permission bits against 0755.
  EXPECT_EQ(fs::status(nested).permissions() & fs::perms::all, fs::perms(0755));
  store->Get("ws-1", "One");
  EXPECT_TRUE(fs::exists(nested / "ws-1.json"));
}

// A process killed in mid-write leaves its temporary file; opening the
// store removes such files and nothing else.
TEST_F(StoreTest, OpeningRemovesLeftoverTemporariesOnly) {
  write("ws-1.json", R"({"id":"ws-1","name":"Kept","created_at":"2025-03-07T12:00:00Z"})");
  std::vector<std::string> leftovers = {".ws-1.json.tmp-AbC123", ".ws-1_manifests.json.tmp-x9Y8z7"};
  // mkstemp produces names in exactly the pattern a write uses, each with a random six-character
  // suffix.
  for (const char* file : {"ws-2.json", "ws-2_manifests.json"}) {  // named as a write names them
    std::string tmpl = (dir / ("." + std::string(file) + ".tmp-XXXXXX")).string();
    int fd = ::mkstemp(tmpl.data());
    ASSERT_GE(fd, 0);
    ::close(fd);
    leftovers.push_back(fs::path(tmpl).filename().string());
  }
  for (const auto& name : leftovers) write(name, "{half");
  // Each kept name misses the leftover pattern in one way: no .json.tmp suffix, no leading dot, a
  // suffix of three characters, a non-alphanumeric character, or a .yaml stem.
  const std::vector<std::string> kept = {".hidden", "notes.tmp-abcdef", ".ws-1.json.tmp-abc", "x.json.tmp-ABCDEF",
                                         ".ws-1.json.tmp-ABC12!", ".ws-1.yaml.tmp-ABCDEF"};
  for (const auto& name : kept) write(name, "mine");
  // A directory and a symlink with matching names must also survive, and the symlink's target
  // outside dir must not be removed through it.
  fs::create_directory(dir / ".d.json.tmp-ABCDEF");
  const fs::path outside = dir.string() + "-target";
  std::ofstream(outside) << "outside";
  fs::create_symlink(outside, dir / ".l.json.tmp-ABCDEF");

  auto store = open();
  for (const auto& name : leftovers) EXPECT_FALSE(fs::exists(dir / name)) << name;
  for (const auto& name : kept) EXPECT_EQ(read(name), "mine") << name;
  EXPECT_TRUE(fs::is_directory(dir / ".d.json.tmp-ABCDEF"));
  EXPECT_TRUE(fs::is_symlink(dir / ".l.json.tmp-ABCDEF"));
  EXPECT_TRUE(fs::exists(outside));
  fs::remove(outside);
  // The real record sitting beside the leftovers still loads.
  EXPECT_EQ(store->Get("ws-1", "x").name, "Kept");
}

}  // namespace
}  // namespace ostrel::workspace
