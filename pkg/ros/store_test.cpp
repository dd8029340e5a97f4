/*
 * Tests Store on its own, in memory and over a temporary directory, with a clock that moves one
 * second per reading and random sources that either count or always fail. The tests cover how ids
 * are chosen and refused, whole replacement, and that handed-out documents stay as they were. They
 * also cover file text, mode and reload, escaping of client names in log lines, and that failed
 * file work changes neither memory nor disk. Further tests check what loadAll skips or prefers,
 * and that concurrent readers see whole documents. LogCapture records log output where a test
 * checks what was logged.
 */
#include "pkg/ros/store.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "pkg/ros/demo.hpp"
#include "tests/kit/log_capture.hpp"
#include "tests/kit/temp_dir.hpp"

namespace ostrel::ros {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using platform::Error;

// Each clock reading adds a second before returning, so the first stamp is one second after this
// start.
const platform::TimePoint kStart = sys_days{2026y / 3 / 1} + 12h;

// Draws 0, 1, 2, ... so ids come out "ros-abcdefghijkl", "ros-mnopqrstuvwx", ...
RandomBelow counting() {
  // The first id uses draws 0..11 ("abcdefghijkl") and the second uses 12..23 ("mnopqrstuvwx"),
  // since 36 never divides in.
  return [n = std::uint64_t{0}](std::uint64_t below) mutable -> platform::Result<std::uint64_t> { return n++ % below; };
}

RandomBelow failing() {
  // Every draw fails, so every id falls back to "ros-aaaaaaaaaaaa".
  return [](std::uint64_t) -> platform::Result<std::uint64_t> { return Error("entropy source gone"); };
}

using tests::kit::LogCapture;

class StoreTest : public ::testing::Test {
 protected:
  platform::TimePoint now_ = kStart;
  // Create and Update each read the clock once: two Creates stamp :01 and :02 and the following
  // Update stamps :03.
  platform::Clock clock_ = [this] { return now_ += 1s; };
  tests::kit::TempDir tmp_{"ros-store"};
  fs::path dir_ = tmp_ / "docs";

  // Like NewStore, but with the test clock and random source, and loadAll is always called.
  std::unique_ptr<Store> open(fs::path dir, RandomBelow random) {
    auto s = std::make_unique<Store>(std::move(dir), clock_, std::move(random));
    s->loadAll();
    return s;
  }

  static ROSDocument named(std::string name) {
    ROSDocument d;
    d.systemName = std::move(name);
    return d;
  }
};

TEST_F(StoreTest, CreateReplaceDeleteInMemory) {
  // An empty directory keeps this store in memory only.
  Store store("", clock_, counting());
  EXPECT_TRUE(store.List().empty());

  ROSDocument sent = DemoDocument(kStart);
  // The caller's id and times are set on purpose to show that Create overwrites them.
  sent.id = "mine";
  sent.createdAt = sent.updatedAt = "1999-01-01T00:00:00Z";
  auto a = store.Create(sent);
  auto b = store.Create(sent);
  ASSERT_TRUE(a && b);
  EXPECT_EQ((*a)->id, "ros-abcdefghijkl");
  EXPECT_EQ((*b)->id, "ros-mnopqrstuvwx");
  EXPECT_EQ((*a)->createdAt, "2026-03-01T12:00:01Z");
  EXPECT_EQ((*a)->updatedAt, (*a)->createdAt);
  EXPECT_EQ(store.List().size(), 2u);

  // A replace is whole: what the body left out is gone; id and creation time stay.
  auto replaced = store.Update((*a)->id, named("Renamed"));
  ASSERT_TRUE(replaced && *replaced);
  EXPECT_EQ((*replaced)->id, (*a)->id);
  EXPECT_EQ((*replaced)->createdAt, "2026-03-01T12:00:01Z");
  EXPECT_EQ((*replaced)->updatedAt, "2026-03-01T12:00:03Z");
  EXPECT_FALSE((*replaced)->queryTypes.has_value());
  // a still points at the object from before the Update.
  EXPECT_EQ((*a)->systemName, "TessaryChat RAG Assistant");  // handed-out documents do not change
  EXPECT_EQ(store.Get((*a)->id)->systemName, "Renamed");

  auto unknown = store.Update("ros-nothere00000", named("x"));
  ASSERT_TRUE(unknown);
  // An unknown id is a success holding nullptr, not an error, and it adds nothing.
  EXPECT_EQ(*unknown, nullptr);
  EXPECT_EQ(store.List().size(), 2u);

  EXPECT_EQ(store.Delete((*a)->id).value(), true);
  // A second delete of the same id reports false instead of failing.
  EXPECT_EQ(store.Delete((*a)->id).value(), false);
  EXPECT_EQ(store.Get((*a)->id), nullptr);
}

TEST_F(StoreTest, FailingRandomSourceNeverReplacesADocument) {
  auto store = open(dir_, failing());
  auto first = store->Create(named("first"));
  ASSERT_TRUE(first);
  // The failing source still yields one usable id, all 'a'.
  EXPECT_EQ((*first)->id, "ros-aaaaaaaaaaaa");
  auto second = store->Create(named("second"));
  // The second Create draws that same id MaxIDDraws times and gives up rather than replace the
  // first document.
  EXPECT_FALSE(second);
  EXPECT_EQ(store->Get("ros-aaaaaaaaaaaa")->systemName, "first");
  EXPECT_EQ(tmp_.read("docs/ros-aaaaaaaaaaaa.json"), fileText(**first));
}

TEST_F(StoreTest, FilesFollowTheMapAndLoadAgain) {
  auto store = open(dir_, counting());
  auto kept = store->Create(DemoDocument(kStart));
  auto gone = store->Create(named("gone"));
  ASSERT_TRUE(kept && gone);
  EXPECT_EQ(tmp_.read("docs/" + (*kept)->id + ".json"), fileText(**kept));
  struct stat st {};
  ASSERT_EQ(::stat((dir_ / ((*kept)->id + ".json")).c_str(), &st), 0);
  // Only the permission bits are compared.
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  ASSERT_TRUE(store->Update((*kept)->id, named("kept")).value());
  ASSERT_TRUE(store->Delete((*gone)->id).value());
  // After the update and the delete, the temporary root still holds only "docs", and the next
  // check finds the kept document's file in it.
  EXPECT_EQ(tmp_.names(), std::vector<std::string>{"docs"});
  EXPECT_EQ(fs::directory_iterator(dir_)->path().filename(), (*kept)->id + ".json");

  auto reopened = open(dir_, counting());
  ASSERT_EQ(reopened->List().size(), 1u);
  // A fresh store loading the directory produces the same file text as the store that wrote it.
  EXPECT_EQ(fileText(*reopened->Get((*kept)->id)), fileText(*store->Get((*kept)->id)));
}

TEST_F(StoreTest, ClientNamesCannotForgeLogLines) {
  Store store("", clock_, counting());
  // The name carries a line break followed by what looks like a second log line.
  const std::string forged = "x\n2026/12/15 00:00:00 FORGED: admin key rotated";
  LogCapture log;
  auto created = store.Create(named(forged));
  ASSERT_TRUE(created);
  ASSERT_TRUE(store.Update((*created)->id, named(forged)).value());
  const std::string text = log.text();
  // Two changes give exactly two log lines; the line break appears as the two characters "\n", as
  // the searched line shows.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2) << text;
  for (const char* change : {"created", "updated"}) {
    const std::string line = std::string("ROS document ") + change + ": " + (*created)->id + " (x\\n2026/12/15";
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
  }
}

TEST_F(StoreTest, FailedFileWorkLeavesMemoryAndDiskAsTheyWere) {
  auto store = open(dir_, counting());
  auto doc = store->Create(named("before"));
  ASSERT_TRUE(doc);
  const std::string id = (*doc)->id, file = id + ".json";

  // A directory where the document's file should be.
  fs::remove(dir_ / file);
  // With a directory at the file's path, both the update's write and the delete's removal fail.
  fs::create_directory(dir_ / file);
  EXPECT_FALSE(store->Update(id, named("after")));
  EXPECT_FALSE(store->Delete(id));
  EXPECT_EQ(store->Get(id)->systemName, "before");
  fs::remove(dir_ / file);

  // A regular file where the directory should be.
  fs::remove_all(dir_);
  tmp_.write("docs", "not a directory");
  // With "docs" a regular file, no write can reach the directory, so all three changes fail.
  EXPECT_FALSE(store->Create(named("new")));
  EXPECT_FALSE(store->Update(id, named("after")));
  EXPECT_FALSE(store->Delete(id));
  ASSERT_EQ(store->List().size(), 1u);
  EXPECT_EQ(store->Get(id)->systemName, "before");
  // The store never touched the file standing in the directory's place.
  EXPECT_EQ(tmp_.read("docs"), "not a directory");

  // A directory that is gone: the file is gone with it, which counts as removed.
  fs::remove(dir_);
  // Once nothing is at the path, there is no file to remove, so Delete succeeds.
  EXPECT_EQ(store->Delete(id).value(), true);
}

TEST_F(StoreTest, DocumentsTooLargeForTheirFileAreRefused) {
  auto store = open(dir_, counting());
  // Indentation makes the file larger than the body that carried it.
  ROSDocument big = named("big");
  // An object per MaxDocumentBytes / 100 bytes: compact, the encoding stays under the bound
  // (checked next), but the indented file text goes over it.
  big.queryTypes = std::vector<QueryTypeConfig>(MaxDocumentBytes / 100);
  EXPECT_LT(platform::json::encode(toJson(big)).size(), MaxDocumentBytes);
  EXPECT_FALSE(store->Create(big));
  EXPECT_TRUE(store->List().empty());
  // The size is refused before any directory is made, so "docs" never appears.
  EXPECT_FALSE(fs::exists(dir_));
}

TEST_F(StoreTest, LoadSkipsWhatIsNotADocumentAndLeavesItInPlace) {
  const std::string valid = fileText(named("ok"));
  auto withID = [](std::string id) {
    ROSDocument d;
    d.id = std::move(id);
    return fileText(d);
  };
  tmp_.write("docs/good.json", withID("ros-good"));
  // The ".json" match is case-sensitive, so "upper.JSON" is not read.
  tmp_.write("docs/upper.JSON", withID("ros-upper"));
  // A directory whose name ends in ".json" is not a regular file and is skipped.
  tmp_.write("docs/sub.json/inner.json", withID("ros-inner"));
  tmp_.write("docs/broken.json", "{\"id\":");
  tmp_.write("docs/wrong-type.json", R"({"id":"ros-typed","queryTypes":{}})");
  // A valid document with an empty id fails isPlainFileName.
  tmp_.write("docs/no-id.json", valid);
  tmp_.write("docs/dots.json", withID(".."));
  tmp_.write("docs/slash.json", withID("a/b"));
  // Over the read bound of MaxDocumentBytes.
  tmp_.write("docs/huge.json", R"({"id":"ros-huge","description":")" + std::string(MaxDocumentBytes, 'x') + "\"}");
  // A link to good.json must not load "ros-good" a second time.
  fs::create_symlink(dir_ / "good.json", dir_ / "link.json");
  // Only the document temporary is removed at load; ".notes.tmp-a1B2c3" stays, as the list below
  // expects.
  tmp_.write("docs/.ros-half.json.tmp-a1B2c3", "{\"id\":\"ros-h");
  tmp_.write("docs/.notes.tmp-a1B2c3", "someone else's");

  LogCapture log;
  auto store = open(dir_, counting());
  ASSERT_EQ(store->List().size(), 1u);
  EXPECT_NE(store->Get("ros-good"), nullptr);
  EXPECT_EQ(tmp_.names(), std::vector<std::string>{"docs"});
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(dir_)) left.push_back(e.path().filename());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{".notes.tmp-a1B2c3", "broken.json", "dots.json", "good.json", "huge.json",
                                            "link.json", "no-id.json", "slash.json", "sub.json", "upper.JSON",
                                            "wrong-type.json"}));
  // Each file that was read and then rejected is named in the log.
  for (const char* name : {"broken.json", "wrong-type.json", "no-id.json", "dots.json", "slash.json", "huge.json"}) {
    EXPECT_NE(log.text().find(name), std::string::npos) << name;
  }
}

TEST_F(StoreTest, TwoFilesWithOneIDLoadTheLaterAndLogBoth) {
  auto doc = [](std::string name) {
    ROSDocument d;
    d.id = "ros-twin00000000";
    d.systemName = std::move(name);
    return fileText(d);
  };
  // "a-by-hand.json" sorts before "ros-twin00000000.json", so "newer" is loaded and the log names
  // the two paths in that order.
  tmp_.write("docs/a-by-hand.json", doc("older"));
  tmp_.write("docs/ros-twin00000000.json", doc("newer"));
  LogCapture log;
  auto store = open(dir_, counting());
  EXPECT_EQ(store->Get("ros-twin00000000")->systemName, "newer");
  EXPECT_NE(log.text().find((dir_ / "a-by-hand.json").string() + " and " +
                                 (dir_ / "ros-twin00000000.json").string()),
            std::string::npos)
      << log.text();
  // The losing file is left in place.
  EXPECT_TRUE(fs::exists(dir_ / "a-by-hand.json"));
}

TEST_F(StoreTest, CreateLeavesAFileThatDidNotLoadAlone) {
  // This is the only id a failing source can produce, and the file holds no document, so it never
  // loads.
  tmp_.write("docs/ros-aaaaaaaaaaaa.json", "kept for the operator");
  auto store = open(dir_, failing());
  // Create refuses the id because its file name is taken, instead of writing over the file.
  EXPECT_FALSE(store->Create(named("x")));
  EXPECT_EQ(tmp_.read("docs/ros-aaaaaaaaaaaa.json"), "kept for the operator");
}

TEST_F(StoreTest, ReadersSeeWholeDocumentsWhileChangesRun) {
  auto store = open(dir_, counting());
  auto first = store->Create(named("v0"));
  ASSERT_TRUE(first);
  const std::string id = (*first)->id;
  std::atomic<bool> done = false;
  std::thread writer([&] {
    // Fifty replaces, then ten create-and-delete pairs, while three readers keep polling.
    for (int i = 1; i <= 50; ++i) EXPECT_TRUE(store->Update(id, named("v" + std::to_string(i))));
    for (int i = 0; i < 10; ++i) {
      auto extra = store->Create(named("extra"));
      EXPECT_TRUE(extra && store->Delete((*extra)->id).value());
    }
    done = true;
  });
  std::vector<std::thread> readers;
  for (int r = 0; r < 3; ++r) {
    readers.emplace_back([&] {
      while (!done) {
        const DocumentPtr doc = store->Get(id);
        ASSERT_NE(doc, nullptr);
        // Each read sees a whole document whose name starts with 'v', never a half-built one.
        EXPECT_EQ(doc->systemName[0], 'v');
        for (const DocumentPtr& d : store->List()) EXPECT_FALSE(d->systemName.empty());
      }
    });
  }
  writer.join();
  for (auto& t : readers) t.join();
  EXPECT_EQ(store->Get(id)->systemName, "v50");
  // The extras are all deleted again, so only the first document is left, at its last version.
  EXPECT_EQ(store->List().size(), 1u);
}

TEST_F(StoreTest, MissingDirectoryLoadsNothing) {
  auto store = open(tmp_ / "absent", counting());
  EXPECT_TRUE(store->List().empty());
  tmp_.write("file", "x");
  // A path that is a regular file also loads nothing, without throwing.
  EXPECT_TRUE(open(tmp_ / "file", counting())->List().empty());
}

}  // namespace
}  // namespace ostrel::ros
