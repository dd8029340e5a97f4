// ROS documents seen from outside: files that follow every change and load
// again after a restart, a directory that cannot be written, a kill in the
// middle of a stream of replaces, and paths that never reach a file name.
#include <signal.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <set>
#include <thread>

#include "platform/json/json.hpp"
#include "tests/kit/binary_process.hpp"
#include "tests/kit/fetch.hpp"
#include "tests/kit/temp_dir.hpp"

namespace ostrel::tests {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using kit::fetch;
using platform::json::Value;

// Key k1 matches JORV_API_KEYS in start; the ROS routes refuse requests without it.
const std::vector<std::pair<std::string, std::string>> kKey = {{"X-API-Key", "k1"}};

class RosRoutes : public ::testing::Test {
 protected:
  // An empty rosDir leaves JORV_ROS_DIR unset, rather than setting it to an empty value.
  void start(std::string rosDir) {
    std::vector<std::pair<std::string, std::string>> env = {{"JORV_API_KEYS", "k1"}};
    if (!rosDir.empty()) env.emplace_back("JORV_ROS_DIR", rosDir);
    port_ = kit::freePort();
    proc_ = std::make_unique<kit::BinaryProcess>(
        kit::ProcessOptions{.args = {"-addr", "127.0.0.1:" + std::to_string(port_)}, .env = std::move(env)});
    ASSERT_FALSE(proc_->start());
    ASSERT_FALSE(proc_->waitForPort(port_)) << proc_->stderrText();
  }
  // A clean SIGTERM exit lets writes finish before the next start reads the directory.
  void stop() {
    proc_->signal(SIGTERM);
    EXPECT_EQ(proc_->waitExit(20s), 0);
  }
  std::string url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/api/v1" + std::string(path);
  }
  kit::FetchResult call(std::string method, std::string_view path, std::string body = {}) {
    return fetch(url(path), {.method = std::move(method), .headers = kKey, .body = std::move(body)});
  }
  // A body that does not decode gives an empty Value and a failed expectation that shows the
  // status and body.
  Value json(const kit::FetchResult& r) {
    auto v = platform::json::decodeBody(r.body);
    EXPECT_TRUE(v) << r.status << " " << r.body;
    return v ? *v : Value();
  }
  // The ids listed by GET /ros, sorted.
  std::set<std::string> ids() {
    std::set<std::string> out;
    const Value list = json(call("GET", "/ros"));
    for (const Value& d : list["documents"]) out.insert(d["id"].get<std::string>());
    return out;
  }

  // rosDir_ is built from tmp_, so tmp_ must stay declared before it.
  kit::TempDir tmp_{"ros-e2e"};
  // data/ros does not exist beforehand; the server creates it.
  fs::path rosDir_ = tmp_ / "data" / "ros";
  unsigned short port_ = 0;
  std::unique_ptr<kit::BinaryProcess> proc_;
};

TEST_F(RosRoutes, FilesFollowChangesAcrossRestarts) {
  start(rosDir_.string());
  // A first start on an empty directory seeds exactly one demonstration document and writes it as
  // <id>.json.
  const std::set<std::string> seeded = ids();
  ASSERT_EQ(seeded.size(), 1u);
  const std::string demoID = *seeded.begin();
  EXPECT_TRUE(fs::exists(rosDir_ / (demoID + ".json")));

  auto created = call("POST", "/ros", R"({"systemName":"<Support & Sales>","version":"2"})");
  ASSERT_EQ(created.status, 201) << created.body;
  const Value doc = json(created)["document"];
  const std::string id = doc["id"];
  // The file equals the indented encoding of the returned document, byte for byte.
  EXPECT_EQ(tmp_.read(rosDir_ / (id + ".json")), platform::json::encodeIndentedFile(doc));
  EXPECT_NE(tmp_.read(rosDir_ / (id + ".json")).find("\\u003cSupport \\u0026 Sales\\u003e"), std::string::npos);
  stop();

  // The restart loads both and seeds nothing.
  start(rosDir_.string());
  // The second start loads both files and adds no new seed.
  EXPECT_EQ(ids(), (std::set<std::string>{demoID, id}));
  EXPECT_EQ(json(call("GET", "/ros/" + id))["document"], doc);
  auto deleted = call("DELETE", "/ros/" + demoID);
  EXPECT_EQ(deleted.status, 200);
  EXPECT_EQ(deleted.body, "{\"deleted\":\"" + demoID + "\",\"success\":true}\n");
  // Deleting a document removes its file.
  EXPECT_FALSE(fs::exists(rosDir_ / (demoID + ".json")));
  stop();

  start(rosDir_.string());
  // The third start finds only id and still does not reseed the demonstration.
  EXPECT_EQ(ids(), std::set<std::string>{id});
}

TEST_F(RosRoutes, WithoutADirectoryEachStartShowsOnlyTheDemonstration) {
  std::set<std::string> seen;
  // Without a directory, each start shows the demonstration alone. Its id differs between starts,
  // which is why seen must reach 2.
  for (int i = 0; i < 2; ++i) {
    start("");
    auto list = json(call("GET", "/ros"));
    ASSERT_EQ(list["total"], 1);
    EXPECT_EQ(list["documents"][0]["systemName"], "TessaryChat RAG Assistant");
    seen.insert(list["documents"][0]["id"].get<std::string>());
    // The demonstration document must validate with no warnings member at all.
    auto validated = json(call("POST", "/ros/" + list["documents"][0]["id"].get<std::string>() + "/validate"));
    EXPECT_EQ(validated["result"]["valid"], true);
    EXPECT_FALSE(validated["result"].contains("warnings"));
    stop();
  }
  EXPECT_EQ(seen.size(), 2u);
}

TEST_F(RosRoutes, ADirectoryThatCannotBeWrittenFailsEveryChange) {
  start(rosDir_.string());
  const std::string id = *ids().begin();
  const std::string before = call("GET", "/ros").body;

  // Moving the directory away and putting a regular file in its place makes every write under that
  // path fail.
  fs::rename(rosDir_, tmp_ / "moved");
  tmp_.write(rosDir_, "a regular file");
  const std::vector<std::pair<std::string, std::string>> changes = {
      {"POST", "/ros"}, {"PUT", "/ros/" + id}, {"DELETE", "/ros/" + id}};
  for (const auto& [method, path] : changes) {
    // DELETE sends no body; the others send a small change.
    auto r = call(method, path, method == "DELETE" ? "" : R"({"systemName":"changed"})");
    EXPECT_EQ(r.status, 500) << method;
    EXPECT_EQ(r.body, "{\"success\":false,\"error\":{\"code\":\"PERSIST_ERROR\",\"message\":\"An internal error "
                      "occurred. Please try again.\"}}\n");
  }
  // Failed changes leave the in-memory list byte for byte as it was.
  EXPECT_EQ(call("GET", "/ros").body, before);
  EXPECT_TRUE(proc_->waitForStderr("WARN: ROS:"));
  stop();

  // Seeding into it fails with a warning and the server starts empty.
  start(rosDir_.string());
  // After the restart the path is a file, so loading and seeding fail and the list is empty.
  EXPECT_EQ(call("GET", "/ros").body, "{\"documents\":[],\"success\":true,\"total\":0}\n");
  EXPECT_TRUE(proc_->waitForStderr("demonstration document not seeded"));
}

TEST_F(RosRoutes, AKillDuringReplacesLeavesOneWholeVersion) {
  start(rosDir_.string());
  const std::string id = *ids().begin();
  // sent holds every systemName the writer tried, plus the seeded one, so whichever version
  // survives must be in it.
  std::set<std::string> sent = {"TessaryChat RAG Assistant"};
  std::atomic<bool> stopped = false;
  std::atomic<int> answered = 0;
  std::thread writer([&] {
    // Large versions make the kill likely to land inside a write.
    const std::string padding(200000, 'p');
    for (int n = 0; !stopped; ++n) {
      const std::string name = "version-" + std::to_string(n);
      sent.insert(name);
      // Only replies with status 200 count, so answered shows that whole writes have taken place.
      if (call("PUT", "/ros/" + id, R"({"systemName":")" + name + R"(","description":")" + padding + "\"}").status == 200)
        ++answered;
    }
  });
  // Kill once writes are flowing, however slow the machine is.
  for (auto until = std::chrono::steady_clock::now() + 20s; answered < 2 && std::chrono::steady_clock::now() < until;)
    std::this_thread::sleep_for(10ms);
  // SIGKILL gives the server no chance to finish a write; the exit status is not checked because
  // the process was killed.
  proc_->signal(SIGKILL);
  proc_->waitExit(10s);
  // stopped is set only after the kill, so the writer's next call fails and its loop ends.
  stopped = true;
  writer.join();
  EXPECT_GT(answered, 0);

  start(rosDir_.string());
  // No file name contains ".tmp-" and every file decodes, so no replace left a partial or stray
  // file.
  for (const auto& entry : fs::directory_iterator(rosDir_)) {
    const std::string name = entry.path().filename();
    EXPECT_EQ(name.find(".tmp-"), std::string::npos) << name;
    auto file = platform::json::decodeBody(tmp_.read(entry.path()));
    ASSERT_TRUE(file) << name;
  }
  auto doc = json(call("GET", "/ros/" + id))["document"];
  // The stored name is either the seeded one or one of the versions that were sent.
  EXPECT_TRUE(sent.contains(doc["systemName"].get<std::string>())) << doc["systemName"];
}

TEST_F(RosRoutes, PathsNeverReachAFileName) {
  start(rosDir_.string());
  // A document-like file sits just outside the ROS directory, where a path using .. would lead.
  tmp_.write("secret.json", R"({"id":"ros-outside"})");
  // Literal and percent-encoded dot-dot forms; every method must answer 404 for each, and the file
  // must survive.
  for (const char* path : {"/ros/..", "/ros/..%2Fsecret", "/ros/%2E%2E", "/ros/x%2F..%2F..%2Fsecret"}) {
    EXPECT_EQ(call("GET", path).status, 404) << path;
    EXPECT_EQ(call("DELETE", path).status, 404) << path;
    EXPECT_EQ(call("PUT", path, "{}").status, 404) << path;
  }
  EXPECT_TRUE(fs::exists(tmp_ / "secret.json"));
  EXPECT_EQ(fetch(url("/ros")).status, 401);  // a key is needed
  // A malformed body sent to an unknown id gives 400, not 404.
  EXPECT_EQ(call("PUT", "/ros/ros-unknown00000", "{").status, 400);  // the body is checked first
}

}  // namespace
}  // namespace ostrel::tests
