/*
 * Tests SecretStore through its public methods: key building, memory-only add, get, list and
 * delete, the exact file encoding and its 0600 mode, reading files written elsewhere, rollback
 * when the writer's temporary cannot be created, refusal after a failed load, the byte budget,
 * leftover cleanup, settings wiring and use from many threads. File-backed tests share a fixture
 * that provides a fresh temporary directory and a "secrets.json" path inside it. Several tests
 * capture the log so they can match the exact warnings and load messages.
 */
#include "cmd/ostrel-api/secrets/store.hpp"

#include <sys/stat.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "cmd/ostrel-api/secrets/secrets_file.hpp"
#include "tests/kit/log_capture.hpp"
#include "tests/kit/temp_dir.hpp"

namespace ostrel::app::secrets {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using namespace std::chrono_literals;

// The time has a half-second fraction, which the expected JSON shows as ".5Z", so the tests check
// that fractions survive encoding and reloading.
const ledger::types::Time kCreated(sys_days{2026y / December / 14} + 9h + 30min + 500ms);

// Type, ciphertext, recipient and creation time are fixed; MountPath stays empty unless given, and
// PlaintextHash is always empty.
EncryptedSecret secret(std::string id, std::string name, std::string mountPath = {}) {
  return {.ID = std::move(id),
          .Name = std::move(name),
          .Type = "env",
          .Ciphertext = "-----BEGIN AGE ENCRYPTED FILE-----\nYWdl\n-----END AGE ENCRYPTED FILE-----\n",
          .Recipient = "age1abc",
          .MountPath = std::move(mountPath),
          .Created = kCreated,
          .PlaintextHash = {}};
}

// What a Delete did: "removed", "absent" or "error".
std::string outcome(const platform::Result<bool>& r) { return !r ? "error" : *r ? "removed" : "absent"; }

// Returns only the permission bits, or 0 when stat fails, so a missing file fails the 0600
// expectation instead of crashing the test.
mode_t modeOf(const fs::path& p) {
  struct stat st{};
  return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 0777 : 0;
}

using tests::kit::LogCapture;

// Each test gets its own directory; `file` is only a path and is not created here.
class SecretStoreTest : public ::testing::Test {
 protected:
  tests::kit::TempDir tmp{"secret-store"};
  const fs::path file = tmp / "secrets.json";
};

TEST(SecretStoreKeyTest, TenantSlashWorkload) {
  EXPECT_EQ(secretStoreKey("team-a", "web"), "team-a/web");
  EXPECT_EQ(secretStoreKey("", "web"), "/web");
}

// The secrets are added as b then a, yet GetAll returns a then b, which shows the results come
// back in ID order.
TEST(SecretStoreMemoryTest, AddGetListDelete) {
  SecretStore store;
  ASSERT_FALSE(store.Add("t/web", secret("secret-b", "DB_URL")));
  ASSERT_FALSE(store.Add("t/web", secret("secret-a", "API_KEY")));
  ASSERT_FALSE(store.Add("u/web", secret("secret-c", "OTHER")));

  auto got = store.Get("t/web", "secret-a");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->Name, "API_KEY");
  // The same secret ID under another workload key is a different entry, so one tenant cannot read
  // another's.
  EXPECT_FALSE(store.Get("t/web", "secret-c"));  // another tenant's
  EXPECT_FALSE(store.Get("t/api", "secret-a"));

  const auto all = store.GetAll("t/web");
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].ID, "secret-a");
  EXPECT_EQ(all[1].ID, "secret-b");
  EXPECT_TRUE(store.GetAll("nobody/web").empty());

  // The summary leaves out ciphertext and mount path, and the encoder adds a trailing newline.
  EXPECT_EQ(platform::json::encode(store.List("u/web")),
            R"([{"created":"2026-12-14T09:30:00.5Z","id":"secret-c","name":"OTHER","recipient":"age1abc","type":"env"}])"
            "\n");
  EXPECT_EQ(platform::json::encode(store.List("nobody/web")), "[]\n");

  // The same ID replaces the secret.
  ASSERT_FALSE(store.Add("t/web", secret("secret-a", "RENAMED")));
  EXPECT_EQ(store.Get("t/web", "secret-a")->Name, "RENAMED");

  // The last secret's removal removes the workload key.
  EXPECT_EQ(store.workloadCount(), 2u);
  // Deleting u/web's only secret removes its key, so the count goes from 2 to 1. A second delete
  // reports absent, not an error.
  EXPECT_EQ(outcome(store.Delete("u/web", "secret-c")), "removed");
  EXPECT_EQ(store.workloadCount(), 1u);
  EXPECT_EQ(outcome(store.Delete("u/web", "secret-c")), "absent");
  EXPECT_EQ(outcome(store.Delete("t/web", "secret-zzz")), "absent");
}

// After adding and then deleting team-a/api's only secret, no key for it remains in the file. Keys
// appear in byte order, and mount_path appears only when it is set.
TEST_F(SecretStoreTest, FileFormatAndReload) {
  {
    SecretStore store(file);
    ASSERT_FALSE(store.Add("team-b/web", secret("secret-2", "B", "/run/secrets/b")));
    ASSERT_FALSE(store.Add("team-a/web", secret("secret-1", "A")));
    ASSERT_FALSE(store.Add("team-a/api", secret("secret-3", "C")));
    ASSERT_EQ(outcome(store.Delete("team-a/api", "secret-3")), "removed");
  }
  const std::string ciphertext = R"("-----BEGIN AGE ENCRYPTED FILE-----\nYWdl\n-----END AGE ENCRYPTED FILE-----\n")";
  EXPECT_EQ(tmp.read("secrets.json"),
            "{\n"
            "  \"workloads\": {\n"
            "    \"team-a/web\": {\n"
            "      \"secret-1\": {\n"
            "        \"id\": \"secret-1\",\n"
            "        \"name\": \"A\",\n"
            "        \"type\": \"env\",\n"
            "        \"ciphertext\": " + ciphertext + ",\n"
            "        \"recipient\": \"age1abc\",\n"
            "        \"created\": \"2026-12-14T09:30:00.5Z\"\n"
            "      }\n"
            "    },\n"
            "    \"team-b/web\": {\n"
            "      \"secret-2\": {\n"
            "        \"id\": \"secret-2\",\n"
            "        \"name\": \"B\",\n"
            "        \"type\": \"env\",\n"
            "        \"ciphertext\": " + ciphertext + ",\n"
            "        \"recipient\": \"age1abc\",\n"
            "        \"mount_path\": \"/run/secrets/b\",\n"
            "        \"created\": \"2026-12-14T09:30:00.5Z\"\n"
            "      }\n"
            "    }\n"
            "  }\n"
            "}");
  // The writer creates the file with mode 0600.
  EXPECT_EQ(modeOf(file), 0600u);

  LogCapture log;
  SecretStore reloaded(file);
  // The load message counts workload keys, here team-a/web and team-b/web.
  EXPECT_NE(log.text().find("Loaded 2 workloads' secrets from " + file.string() + "\n"), std::string::npos) << log.text();
  auto b = reloaded.Get("team-b/web", "secret-2");
  ASSERT_TRUE(b);
  EXPECT_EQ(b->MountPath, "/run/secrets/b");
  EXPECT_EQ(b->Created, kCreated);
  EXPECT_EQ(encodeSecretsFile(SecretMap{}), "{\n  \"workloads\": {}\n}");
}

// The store accepts compact JSON, unknown members, a null workload and an offset timestamp, which
// comes back in UTC: 10:00+01:00 becomes 09:00Z. A later rewrite keeps plaintext_hash.
TEST_F(SecretStoreTest, ReadsWhatOthersWroteAndKeepsUnknownHash) {
  tmp.write("secrets.json", R"({"workloads":{"t/web":{"secret-1":{"id":"secret-1","name":"A","type":"env",)"
                            R"("ciphertext":"c","recipient":"age1x","created":"2026-12-14T10:00:00+01:00",)"
                            R"("plaintext_hash":"sha256:ab","extra":1}},"t/empty":null},"other":true})");
  SecretStore store(file);
  EXPECT_FALSE(store.refusesChanges());
  auto s = store.Get("t/web", "secret-1");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->PlaintextHash, "sha256:ab");
  EXPECT_EQ(s->Created.rfc3339(), "2026-12-14T09:00:00Z");
  ASSERT_FALSE(store.Add("t/web", secret("secret-2", "B")));
  EXPECT_NE(tmp.read("secrets.json").find("\"plaintext_hash\": \"sha256:ab\""), std::string::npos);

  // null and a missing `workloads` are empty stores.
  for (const char* text : {"null", "{}", R"({"workloads":null})"}) {
    tmp.write("secrets.json", text);
    SecretStore empty(file);
    EXPECT_FALSE(empty.refusesChanges()) << text;
    EXPECT_EQ(empty.workloadCount(), 0u) << text;
  }
}

// A file that is 0644 before the store writes it is 0600 after.
TEST_F(SecretStoreTest, WiderOldFileBecomes0600) {
  tmp.write("secrets.json", "{}");
  ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
  SecretStore store(file);
  ASSERT_FALSE(store.Add("t/web", secret("secret-1", "A")));
  EXPECT_EQ(modeOf(file), 0600u);
}

// A write the file does not take: the change is undone and reported, the
// file keeps the last good content, and the next write succeeds again.
TEST_F(SecretStoreTest, FailedWriteUndoesTheChange) {
  SecretStore store(file);
  ASSERT_FALSE(store.Add("t/web", secret("secret-1", "A")));
  ASSERT_FALSE(store.Add("t/web", secret("secret-2", "B")));
  const std::string good = tmp.read("secrets.json");

  const fs::path blocker = file.string() + ".tmp";  // the writer's temporary file cannot be created
  fs::create_directory(blocker);
  LogCapture log;
  EXPECT_TRUE(store.Add("t/web", secret("secret-3", "C")));      // new secret
  EXPECT_TRUE(store.Add("t/web", secret("secret-1", "CHANGED")));  // replacement
  EXPECT_TRUE(store.Add("t/api", secret("secret-4", "D")));      // new workload
  EXPECT_EQ(outcome(store.Delete("t/web", "secret-2")), "error");
  EXPECT_NE(log.text().find("WARN: failed to persist secrets to " + file.string() + ": "), std::string::npos);

  EXPECT_EQ(tmp.read("secrets.json"), good);
  EXPECT_FALSE(store.Get("t/web", "secret-3"));
  EXPECT_EQ(store.Get("t/web", "secret-1")->Name, "A");
  EXPECT_FALSE(store.Get("t/api", "secret-4"));
  EXPECT_EQ(store.GetAll("t/web").size(), 2u);
  // Only t/web remains; the workload that the failed Add created was removed again.
  EXPECT_EQ(store.workloadCount(), 1u);

  // Undoing the removal of a workload's last secret brings the workload back.
  fs::remove(blocker);
  // With writes working, secret-1 becomes the last secret of t/web. Its failing delete must
  // restore both the secret and the workload key.
  ASSERT_EQ(outcome(store.Delete("t/web", "secret-2")), "removed");
  fs::create_directory(blocker);
  EXPECT_EQ(outcome(store.Delete("t/web", "secret-1")), "error");
  EXPECT_EQ(store.Get("t/web", "secret-1")->Name, "A");
  EXPECT_EQ(store.workloadCount(), 1u);

  fs::remove(blocker);
  ASSERT_FALSE(store.Add("t/web", secret("secret-5", "E")));
  // A fresh store reads secret-1 and secret-5 back from the file, so it holds 2.
  EXPECT_EQ(SecretStore(file).GetAll("t/web").size(), 2u);
}

// A file that is there but cannot be loaded is kept: the store starts empty
// and refuses every change.
TEST_F(SecretStoreTest, UnloadableFileIsNeverOverwritten) {
  // content is nullptr when a directory stands in the file's place; warning is the log prefix each
  // case should produce.
  const struct {
    const char* name;
    const char* content;  // nullptr: a directory in the file's place
    const char* warning;
  } cases[] = {
      {"garbage", "not json {", "WARN: failed to parse secrets file "},
      {"empty", "", "WARN: failed to parse secrets file "},
      {"wrong type", R"({"workloads":{"t/web":{"secret-1":{"name":5}}}})", "WARN: failed to parse secrets file "},
      {"directory", nullptr, "WARN: failed to read secrets file "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // remove_all clears both a file and the directory left by an earlier case.
    fs::remove_all(file);
    if (c.content != nullptr) {
      tmp.write("secrets.json", c.content);
    } else {
      fs::create_directory(file);
    }
    LogCapture log;
    SecretStore store(file);
    EXPECT_NE(log.text().find(c.warning + file.string() + ": "), std::string::npos) << log.text();
    EXPECT_TRUE(store.refusesChanges());
    EXPECT_EQ(store.workloadCount(), 0u);
    EXPECT_TRUE(store.Add("t/web", secret("secret-1", "A")));
    EXPECT_EQ(outcome(store.Delete("t/web", "secret-1")), "error");
    EXPECT_FALSE(store.Get("t/web", "secret-1"));
    if (c.content != nullptr) {
      // Neither the refused Add nor the refused Delete touched the bytes on disk.
      EXPECT_EQ(tmp.read("secrets.json"), c.content);
    } else {
      EXPECT_TRUE(fs::is_directory(file));
    }
  }
}

// The file never grows past what the store reads back at start.
TEST_F(SecretStoreTest, ChangesThatWouldOutgrowTheFileAreRefused) {
  // With a budget of 450 bytes, one secret encodes within it and two do not, as the asserts show.
  SecretStore store(file, 450);
  ASSERT_FALSE(store.Add("t/web", secret("secret-1", "A")));
  const std::string good = tmp.read("secrets.json");
  ASSERT_LE(good.size(), 450u);
  EXPECT_EQ(store.Add("t/web", secret("secret-2", "B")).message(), "secrets file would exceed 450 bytes");
  EXPECT_EQ(tmp.read("secrets.json"), good);
  EXPECT_EQ(store.GetAll("t/web").size(), 1u);
  // A new store with the same budget reads the written file, so nothing written exceeds the read
  // limit.
  EXPECT_EQ(SecretStore(file, 450).GetAll("t/web").size(), 1u);
}

TEST(SecretStoreMemoryTest, ChangesThatWouldOutgrowTheBudgetAreRefused) {
  SecretStore store(450);
  ASSERT_FALSE(store.Add("t/web", secret("secret-1", "A")));
  EXPECT_EQ(store.Add("t/web", secret("secret-2", "B")).message(), "secrets file would exceed 450 bytes");
  EXPECT_EQ(store.Add("u/api", secret("secret-3", "C")).message(), "secrets file would exceed 450 bytes");
  ASSERT_EQ(store.GetAll("t/web").size(), 1u);
  EXPECT_EQ(store.Get("t/web", "secret-1")->Name, "A");
  EXPECT_EQ(store.workloadCount(), 1u);
  // Replacing a secret with one of the same size still fits.
  EXPECT_FALSE(store.Add("t/web", secret("secret-1", "Z")));
}

TEST_F(SecretStoreTest, RemovesLeftoverOfAKilledWriteOnly) {
  tmp.write("secrets.json.tmp", "half a write");
  tmp.write("secrets.json.tmp2", "someone else's");
  LogCapture log;
  SecretStore store(file);
  EXPECT_EQ(tmp.names(), std::vector<std::string>{"secrets.json.tmp2"});
  EXPECT_EQ(log.text(), "");  // no file: nothing loaded, nothing to say
}

TEST(NewSecretStoreTest, FileFromSettingsTakenAsGiven) {
  tests::kit::TempDir tmp{"secret-store-settings"};
  const std::string path = (tmp / "s.json").string();
  {
    auto store = NewSecretStore(platform::settings::Values{{"JORV_SECRETS_FILE", path}});
    ASSERT_FALSE(store->Add("t/web", secret("secret-1", "A")));
  }
  EXPECT_TRUE(fs::exists(path));
  EXPECT_EQ(NewSecretStore(platform::settings::Values{{"JORV_SECRETS_FILE", path}})->workloadCount(), 1u);
  // Unset or empty: memory only.
  for (const auto& values : {platform::settings::Values{}, platform::settings::Values{{"JORV_SECRETS_FILE", ""}}}) {
    auto store = NewSecretStore(values);
    ASSERT_FALSE(store->Add("t/web", secret("secret-1", "A")));
  }
  // Memory-only stores create no files, so only s.json is in the directory.
  EXPECT_EQ(tmp.names(), std::vector<std::string>{"s.json"});
}

// Changes and reads from many threads: every answered change is in the store
// and in the file (run under ThreadSanitizer by scripts/tsan).
TEST_F(SecretStoreTest, ConcurrentChangesAndReads) {
  SecretStore store(file);
  // Each thread adds IDs 0 to 24 under its own key and deletes the odd ones, 1 to 23, which is 12
  // deletes. That leaves 13, which equals kPerThread / 2 + 1.
  constexpr int kThreads = 4, kPerThread = 25;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      const std::string key = "t/w" + std::to_string(t);
      for (int i = 0; i < kPerThread; ++i) {
        const std::string id = "secret-" + std::to_string(i);
        ASSERT_FALSE(store.Add(key, secret(id, "N")));
        ASSERT_TRUE(store.Get(key, id));
        // Reading the neighbouring thread's key while that thread writes it exercises the read
        // lock against the write lock.
        store.List("t/w" + std::to_string((t + 1) % kThreads));
        if (i % 2 == 1) {
          ASSERT_EQ(outcome(store.Delete(key, id)), "removed");
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  // The reloaded store checks that the file matches the map after all threads finish.
  SecretStore reloaded(file);
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(store.GetAll("t/w" + std::to_string(t)).size(), static_cast<std::size_t>(kPerThread / 2 + 1));
    EXPECT_EQ(reloaded.GetAll("t/w" + std::to_string(t)).size(), static_cast<std::size_t>(kPerThread / 2 + 1));
  }
}

}  // namespace
}  // namespace ostrel::app::secrets
