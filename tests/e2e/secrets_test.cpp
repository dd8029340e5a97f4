// Workload secrets seen from outside: secrets encrypted with the real `age`
// tool and added through the binary, kept per workspace, never shown back,
// in a file that survives restarts and kills, a file that could not be
// loaded left alone, and the start-up choice of the secret provider.
#include <signal.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <random>
#include <set>
#include <thread>

#include "platform/json/json.hpp"
#include "platform/proc/proc.hpp"
#include "tests/kit/binary_process.hpp"
#include "tests/kit/fetch.hpp"
#include "tests/kit/temp_dir.hpp"

namespace ostrel::tests {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using kit::fetch;
using platform::json::Value;

using Env = std::vector<std::pair<std::string, std::string>>;

// Runs an age tool with `input` on standard input; its standard output.
std::string runTool(const std::vector<std::string>& argv, std::string_view input = {}) {
  // Runs the tool under a 30-second deadline from a background context, with `input` fed to its
  // standard input and empty dir and env options.
  auto r = platform::proc::run(platform::Context::background().withTimeout(30s), argv, {.dir = {}, .env = {}, .input = input});
  // A launch error or a nonzero exit fails the current test without stopping it, and prints the
  // tool name with either the tool's standard error or the launch error message.
  EXPECT_TRUE(r && r->exitCode == 0) << argv[0] << (r ? r->err : r.error().message());
  // On failure the caller gets an empty string and carries on, so a later assertion reports the
  // missing output.
  return r ? r->out : "";
}

// The line of `text` that begins with `prefix`, without the prefix.
std::string lineAfter(std::string_view text, std::string_view prefix) {
  const auto at = text.find(prefix);
  // A missing prefix yields an empty string, which the checks in SetUp then reject.
  if (at == std::string_view::npos) return "";
  const auto start = at + prefix.size();
  // With no newline after the match, find returns npos and the length wraps to a huge value, so
  // substr takes the rest of the text: prefix "# k: " in "x# k: age1q" gives "age1q".
  return std::string(text.substr(start, text.find('\n', start) - start));
}

// Starts the server binary with API keys k1 and k2 mapped to workspaces team-a and team-b, and
// checks that no reply body ever carries an armored age ciphertext.
class SecretsRoutes : public ::testing::Test {
 protected:
  // Each test gets a fresh key pair from age-keygen: the recipient comes from its public-key
  // comment line and the identity from its key line.
  void SetUp() override {
    const std::string keygen = runTool({"age-keygen"});
    recipient_ = lineAfter(keygen, "# public key: ");
    // lineAfter drops the prefix it matched, so the prefix is put back to form the whole identity
    // that `age -i` reads.
    identity_ = "AGE-SECRET-KEY-" + lineAfter(keygen, "AGE-SECRET-KEY-");
    // Stops the test if the keygen output did not have the expected shape, because both fields
    // would then be empty or short.
    ASSERT_TRUE(recipient_.starts_with("age1") && identity_.size() > 20);
  }

  // Every start picks a new free port and replaces proc_. `extra` is appended after the two base
  // settings, which the per-workspace tests rely on.
  void start(Env extra = {}) {
    Env env = {{"JORV_API_KEYS", "k1,k2"}, {"JORV_WORKSPACE_MAP", "k1:team-a:Team A,k2:team-b:Team B"}};
    env.insert(env.end(), extra.begin(), extra.end());
    port_ = kit::freePort();
    proc_ = std::make_unique<kit::BinaryProcess>(
        kit::ProcessOptions{.args = {"-addr", "127.0.0.1:" + std::to_string(port_)}, .env = std::move(env)});
    // start() returns an error value that is false on success.
    ASSERT_FALSE(proc_->start());
    auto err = proc_->waitForPort(port_);
    // The server's standard error is printed so a failed start shows its cause.
    ASSERT_FALSE(err) << err.message() << "\n" << proc_->stderrText();
  }
  void stop() {
    // A crash or a hang on shutdown fails the test: SIGTERM must lead to exit code 0 within 20
    // seconds.
    proc_->signal(SIGTERM);
    EXPECT_EQ(proc_->waitExit(20s), 0);
  }
  std::string url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/api/v1" + std::string(path);
  }
  // Sends the request with `key` as X-API-Key, k1 by default, and checks every reply for the
  // armored age header, so no route can hand ciphertext back.
  kit::FetchResult call(std::string method, std::string_view path, std::string body = {}, std::string key = "k1") {
    auto r = fetch(url(path), {.method = std::move(method), .headers = {{"X-API-Key", std::move(key)}}, .body = std::move(body)});
    EXPECT_EQ(r.body.find("-----BEGIN AGE"), std::string::npos) << "a reply holds a ciphertext: " << r.body;
    return r;
  }
  Value json(const kit::FetchResult& r) {
    // A body that does not decode is reported with its status and yields a default Value, so the
    // lookups that follow compare against null.
    auto v = platform::json::decodeBody(r.body);
    EXPECT_TRUE(v) << r.status << " " << r.body;
    return v ? *v : Value();
  }

  // The add body of `plaintext` encrypted to the server's recipient by `age`.
  std::string addBody(std::string_view name, std::string_view plaintext) {
    Value body = Value::object();
    body["name"] = name;
    // `-a` armors the output as text so it fits in a JSON string. The test encrypts it here with
    // the real tool, so the server only ever receives ciphertext.
    body["ciphertext"] = runTool({"age", "-r", recipient_, "-a"}, plaintext);
    body["recipient"] = recipient_;
    body["pre_encrypted"] = true;
    return platform::json::encode(body);
  }
  // The secret IDs listed for `workload` under `key`, sorted.
  std::set<std::string> listed(std::string_view workload, std::string key = "k1") {
    // The IDs go into a set, so the order the server lists them in does not matter.
    std::set<std::string> out;
    const Value list = json(call("GET", "/workload/" + std::string(workload) + "/secrets", "", std::move(key)));
    for (const Value& s : list["secrets"]) out.insert(s["id"].get<std::string>());
    return out;
  }

  // Every ID of `answered` is listed for "web" (a change cut off by a kill
  // before its answer may be there too).
  void expectAllListed(const std::set<std::string>& answered, int round) {
    const std::set<std::string> now = listed("web");
    // Checks a subset, not equality: a POST cut off by a kill before it answered may still have
    // been stored.
    for (const auto& id : answered) EXPECT_TRUE(now.contains(id)) << id << " lost in round " << round;
  }

  // tmp_ must stay declared before file_: members are initialized in declaration order, and file_
  // is built from tmp_.
  kit::TempDir tmp_{"secrets-e2e"};
  const fs::path file_ = tmp_ / "secrets.json";
  std::string recipient_, identity_;
  unsigned short port_ = 0;
  std::unique_ptr<kit::BinaryProcess> proc_;
};

TEST_F(SecretsRoutes, AddListShowDeletePerWorkspace) {
  start();
  const std::string note = "Ciphertext is never exposed via API. Secrets are decrypted only at runtime by the Jorvainer agent.";
  // A workload with no secrets still answers 200 with an empty list.
  auto empty = call("GET", "/workload/web/secrets");
  EXPECT_EQ(empty.status, 200);
  // The expected body has its keys in alphabetical order and ends in a newline, so any change in
  // field order or spacing fails this line.
  EXPECT_EQ(empty.body, R"({"note":")" + note + R"(","secrets":[],"success":true,"workload":"web"})" "\n");

  auto added = call("POST", "/workload/web/secrets", addBody("DB_URL", "postgres://a:b@db/app"));
  ASSERT_EQ(added.status, 201) << added.body;
  const Value secret = json(added)["secret"];
  const std::string id = secret["id"];
  EXPECT_EQ(secret["type"], "env");
  EXPECT_EQ(secret["recipient"], recipient_);
  // Exactly five fields, so the record holds no ciphertext or plaintext field.
  EXPECT_EQ(secret.size(), 5u);  // created, id, name, recipient, type

  // The same name "DB_URL" is accepted under k2, so names only clash within one workspace.
  auto other = call("POST", "/workload/web/secrets", addBody("DB_URL", "postgres://other"), "k2");
  ASSERT_EQ(other.status, 201) << other.body;
  const std::string otherID = json(other)["secret"]["id"];
  EXPECT_EQ(listed("web"), std::set<std::string>{id});
  EXPECT_EQ(listed("web", "k2"), std::set<std::string>{otherID});

  auto shown = call("GET", "/workload/web/secrets/" + id);
  EXPECT_EQ(shown.status, 200);
  EXPECT_EQ(json(shown)["secret"], secret);

  // Asking for team-b's ID under k1 gives the same NOT_FOUND as an ID that does not exist, on both
  // GET and DELETE, so nothing shows the secret exists in another workspace.
  const std::string notFound = R"({"success":false,"error":{"code":"NOT_FOUND","message":"Secret ')" + otherID +
                               R"(' not found for workload 'web'"}})" "\n";
  EXPECT_EQ(call("GET", "/workload/web/secrets/" + otherID).body, notFound);
  EXPECT_EQ(call("DELETE", "/workload/web/secrets/" + otherID).body, notFound);

  auto deleted = call("DELETE", "/workload/web/secrets/" + id);
  EXPECT_EQ(deleted.status, 200);
  EXPECT_EQ(deleted.body, R"({"deleted":")" + id + R"(","success":true,"workload":"web"})" "\n");
  // A second delete of the same ID is a 404, not a repeated success.
  auto again = call("DELETE", "/workload/web/secrets/" + id);
  EXPECT_EQ(again.status, 404);
  EXPECT_EQ(json(again)["error"]["message"], "Secret '" + id + "' not found for workload 'web'");
  // Deleting under k1 left team-b's secret in place.
  EXPECT_EQ(listed("web", "k2"), std::set<std::string>{otherID});

  // Without a key the frame answers before the handler.
  EXPECT_EQ(fetch(url("/workload/web/secrets")).status, 401);
  stop();
}

TEST_F(SecretsRoutes, FileSurvivesRestartsAndOpensWithTheIdentity) {
  start({{"JORV_SECRETS_FILE", file_.string()}});
  ASSERT_EQ(call("POST", "/workload/web/secrets", addBody("DB_URL", "postgres://a:b@db/app")).status, 201);
  ASSERT_EQ(call("POST", "/workload/api/secrets", addBody("TOKEN", "t0ken"), "k2").status, 201);
  stop();

  struct stat st{};
  ASSERT_EQ(::stat(file_.c_str(), &st), 0);
  // Only the permission bits are compared: the file must be readable and writable by its owner
  // alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const std::string text = tmp_.read(file_);
  // The stored layout: two-space indent, workloads keyed "workspace/workload", and secret keys
  // starting with "secret-".
  EXPECT_TRUE(text.starts_with("{\n  \"workloads\": {\n    \"team-a/web\": {\n      \"secret-")) << text;
  // The file ends at the closing brace, with no final newline.
  EXPECT_TRUE(text.ends_with("\n}")) << text;
  EXPECT_EQ(text.find("mount_path"), std::string::npos);
  EXPECT_EQ(text.find("plaintext_hash"), std::string::npos);

  // The stored ciphertext is the tool's, as sent: `age -d` opens it.
  auto file = platform::json::decodeBody(text);
  ASSERT_TRUE(file);
  const Value& web = (*file)["workloads"]["team-a/web"];
  // One secret is stored under team-a/web, since the team-b secret is kept under its own key.
  ASSERT_EQ(web.size(), 1u);
  const std::string keyFile = tmp_.write("key.txt", identity_ + "\n").string();
  // begin() is the only entry. Its ciphertext decrypts with the test's identity to the plaintext
  // that was sent, so the server stored the tool's bytes unchanged.
  EXPECT_EQ(runTool({"age", "-d", "-i", keyFile}, web.begin().value()["ciphertext"].get<std::string>()),
            "postgres://a:b@db/app");

  start({{"JORV_SECRETS_FILE", file_.string()}});
  // The count is 2: one entry for team-a/web and one for team-b/api.
  EXPECT_TRUE(proc_->waitForStderr("Loaded 2 workloads' secrets from " + file_.string() + "\n"));
  EXPECT_EQ(listed("web").size(), 1u);
  EXPECT_EQ(listed("api", "k2").size(), 1u);
  // k1 sees nothing under "api" because that secret belongs to team-b.
  EXPECT_TRUE(listed("api").empty());
  stop();
}

// A file the server could not load at start is left as it is: reads answer
// from an empty store and changes are refused.
TEST_F(SecretsRoutes, UnloadableFileIsKept) {
  // Two ways a file can fail to load: truncated JSON, and a directory where the file should be.
  const struct {
    const char* name;
    const char* content;  // nullptr: a directory in the file's place
    const char* warning;
  } cases[] = {
      {"garbage", "{\"workloads\": {\"team-a/web\": ", "WARN: failed to parse secrets file "},
      {"directory", nullptr, "WARN: failed to read secrets file "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears what the previous case left, whether it was a file or a directory.
    fs::remove_all(file_);
    if (c.content != nullptr) {
      tmp_.write(file_, c.content);
    } else {
      fs::create_directory(file_);
    }
    start({{"JORV_SECRETS_FILE", file_.string()}});
    // The warning is the case's prefix, then the path, then ": " and the error text.
    EXPECT_TRUE(proc_->waitForStderr(c.warning + file_.string() + ": "));
    auto refused = call("POST", "/workload/web/secrets", addBody("A", "a"));
    // A write is refused with 500 instead of replacing the file.
    EXPECT_EQ(refused.status, 500);
    EXPECT_EQ(refused.body, R"({"success":false,"error":{"code":"INTERNAL","message":"Failed to persist secrets"}})" "\n");
    EXPECT_TRUE(listed("web").empty());
    stop();
    // After shutdown the file, or the directory, is exactly as the test made it.
    if (c.content != nullptr) {
      EXPECT_EQ(tmp_.read(file_), c.content);
    } else {
      EXPECT_TRUE(fs::is_directory(file_));
    }
  }
}

// Killed at random moments while a client adds secrets: after each restart
// the file loads and holds every secret that was answered 201.
TEST_F(SecretsRoutes, KillsLoseNoAnsweredSecret) {
  // The body is built once, so every POST sends the same ciphertext; answered records the IDs the
  // server gave back.
  const std::string body = addBody("PASSWORD", "hunter2");
  std::set<std::string> answered;
  // Seeded from the device each run, so the kill times differ between runs.
  std::mt19937 random(std::random_device{}());
  for (int round = 0; round < 4; ++round) {
    // Checked before start: the first round has no file yet, so only later rounds expect the load
    // line.
    const bool written = fs::exists(file_);
    start({{"JORV_SECRETS_FILE", file_.string()}});
    if (written) {
      // "1 workloads" because every secret goes to the single entry team-a/web.
      EXPECT_TRUE(proc_->waitForStderr("Loaded 1 workloads' secrets from ")) << proc_->stderrText();
    }
    // No WARN line means the file left by the previous SIGKILL loaded.
    EXPECT_EQ(proc_->stderrText().find("WARN:"), std::string::npos) << proc_->stderrText();
    expectAllListed(answered, round);

    std::atomic<bool> stopped{false};
    // Posts in a loop until stopped. Only 201 replies whose body decodes add an ID, so requests
    // that fail when the server is killed are not counted.
    std::thread writer([&] {
      while (!stopped) {
        auto r = fetch(url("/workload/web/secrets"), {.method = "POST", .headers = {{"X-API-Key", "k1"}}, .body = body});
        if (r.status == 201) {
          if (auto v = platform::json::decodeBody(r.body)) answered.insert((*v)["secret"]["id"].get<std::string>());
        }
      }
    });
    // A kill 20 to 250 ms after the writer starts, drawn uniformly, hits the server at a random
    // point in its writes.
    std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(20, 250)(random)));
    proc_->signal(SIGKILL);
    // The exit code is not checked, because the process was killed.
    proc_->waitExit(10s);
    // The flag is set only after the process is gone, so the writer's last requests fail against a
    // dead server.
    stopped = true;
    // Joining before the next round keeps the writer from touching answered while expectAllListed
    // reads it, and gives this thread a consistent view of the set.
    writer.join();
  }
  // Guards against an empty pass in which no POST was ever answered.
  EXPECT_GT(answered.size(), 0u);
  start({{"JORV_SECRETS_FILE", file_.string()}});
  expectAllListed(answered, 4);
  // No file with the .tmp suffix is left next to the secrets file after the last restart.
  EXPECT_FALSE(fs::exists(file_.string() + ".tmp"));
  stop();
}

TEST_F(SecretsRoutes, ProviderChoiceAtStart) {
  const struct {
    const char* value;  // nullptr: unset
    // The exact standard-error line expected at start.
    std::string line;
  } cases[] = {
      {nullptr, "Secret provider: age\n"},
      {"NaCl", "Secret provider: nacl\n"},
      {"aes", R"(WARN: secret provider init failed: unknown secret provider: "aes" (supported: age, nacl) (falling back to direct AGE))" "\n"},
      {" age", R"(WARN: secret provider init failed: unknown secret provider: " age" (supported: age, nacl) (falling back to direct AGE))" "\n"},
  };
  for (const auto& c : cases) {
    // nullptr leaves the variable unset, which differs from setting it to an empty value.
    start(c.value != nullptr ? Env{{"JORV_SECRET_PROVIDER", c.value}} : Env{});
    EXPECT_TRUE(proc_->waitForStderr(c.line)) << proc_->stderrText();
    EXPECT_EQ(call("GET", "/workload/web/secrets").status, 200);  // the server runs either way
    stop();
  }
}

}  // namespace
}  // namespace ostrel::tests
