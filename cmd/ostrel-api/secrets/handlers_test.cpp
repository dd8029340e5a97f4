/*
 * Tests the secrets handlers against a SecretStore backed by a JSON file in a temporary directory.
 * The fixture's call helper plays the router: it builds a request, sets the path parameters and,
 * unless the workspace ID is null, attaches a workspace to the context. It then invokes the
 * handler and returns the recorded response. Tests compare whole reply bodies byte for byte, so
 * member order and the trailing line break are checked too, and some read the store or the file
 * directly to see what persisted.
 */
#include "cmd/ostrel-api/secrets/handlers.hpp"

#include <gtest/gtest.h>

#include "internal/auth/auth.hpp"
#include "platform/http/recorder.hpp"
#include "tests/kit/temp_dir.hpp"

namespace ostrel::app::secrets {
namespace {

namespace fs = std::filesystem;
namespace http = platform::http;
namespace json = platform::json;
using namespace std::chrono;
using namespace std::chrono_literals;

// A fixed clock makes the created timestamp in every summary predictable.
const system_clock::time_point kNow = sys_days{2026y / December / 14} + 12h;
// The \\n sequences become JSON escapes in the request text, so the store receives real newlines,
// as the direct store read in AddListShowDelete confirms.
const std::string kArmor = "-----BEGIN AGE ENCRYPTED FILE-----\\nYWdl\\n-----END AGE ENCRYPTED FILE-----\\n";

// `extra` is spliced in right after the recipient member, so it must begin with a comma.
std::string addBody(std::string_view recipient = "age1qqq", std::string_view extra = "") {
  return R"({"name":"DB_URL","ciphertext":")" + kArmor + R"(","recipient":")" + std::string(recipient) + "\"" +
         std::string(extra) + "}";
}

class SecretHandlersTest : public ::testing::Test {
 protected:
  tests::kit::TempDir tmp{"secret-handlers"};
  const fs::path file = tmp / "secrets.json";
  // The store is held by pointer so a test can replace it after rewriting the file.
  std::unique_ptr<SecretStore> store = std::make_unique<SecretStore>(file);

  // The add handler, with its clock pinned to kNow.
  http::Handler add() { return handleAddSecret(*store, [] { return kNow; }); }

  // Calls `h` as the router would for a path with `id` (and `secretId`).
  http::ResponseRecorder call(const http::Handler& h, std::string method, std::string id, std::string secretId = "",
                              std::string body = {}, const char* wsID = "team-a") {
    auto r = http::newRequest(std::move(method), "/api/v1/workload/" + id + "/secrets", std::move(body));
    r.pathParams = {{"id", std::move(id)}};
    if (!secretId.empty()) r.pathParams.emplace_back("secretId", std::move(secretId));
    // A null wsID leaves the context without a workspace, which is how every 401 case is reached.
    if (wsID != nullptr) {
      // Both workspace fields take wsID; with "team-a" and workload "web" the store key is
      // "team-a/web", as the direct store reads use.
      r.ctx = auth::withWorkspace(r.ctx, std::make_shared<const auth::Workspace>(auth::Workspace{wsID, wsID}));
    }
    http::ResponseRecorder w;
    h(w, r);
    return w;
  }

  // Adds a secret for `wsID` to workload "web" and returns its ID.
  std::string added(const char* wsID = "team-a") {
    auto w = call(add(), "POST", "web", "", addBody(), wsID);
    EXPECT_EQ(w.code(), 201) << w.body();
    auto v = json::decodeBody(w.body());
    // Yields an empty ID when the reply does not decode, after the EXPECT above has already
    // reported a non-201.
    return v ? (*v)["secret"]["id"].get<std::string>() : "";
  }
};

// This is the exact failure envelope, including the line break the writer appends.
std::string failure(std::string_view code, std::string_view message) {
  return R"({"success":false,"error":{"code":")" + std::string(code) + R"(","message":")" + std::string(message) +
         "\"}}\n";
}

TEST_F(SecretHandlersTest, AddListShowDelete) {
  auto w = call(add(), "POST", "web", "", addBody());
  ASSERT_EQ(w.code(), 201) << w.body();
  EXPECT_EQ(w.sentHeaders().get("Content-Type"), "application/json");
  auto v = json::decodeBody(w.body());
  ASSERT_TRUE(v);
  const std::string id = (*v)["secret"]["id"];
  // Generated IDs are "secret-" followed by 22 more characters, 29 in all.
  EXPECT_TRUE(id.starts_with("secret-") && id.size() == 29) << id;
  // The summary carries no ciphertext and, with an empty mount path, no mount path; its members
  // appear in byte order of their names.
  const std::string summary = R"({"created":"2026-12-14T12:00:00Z","id":")" + id +
                              R"(","name":"DB_URL","recipient":"age1qqq","type":"env"})";
  EXPECT_EQ(w.body(), R"({"secret":)" + summary + R"(,"success":true,"workload":"web"})" "\n");

  w = call(handleListSecrets(*store), "GET", "web");
  EXPECT_EQ(w.code(), 200);
  EXPECT_EQ(w.body(), R"({"note":"Ciphertext is never exposed via API. Secrets are decrypted only at runtime by the )"
                      R"(Jorvainer agent.","secrets":[)" + summary + R"(],"success":true,"workload":"web"})" "\n");

  w = call(handleGetSecret(*store), "GET", "web", id);
  EXPECT_EQ(w.code(), 200);
  EXPECT_EQ(w.body(), R"({"secret":)" + summary + R"(,"success":true,"workload":"web"})" "\n");

  // The store keeps the ciphertext as sent; no reply shows it.
  EXPECT_EQ(store->Get("team-a/web", id)->Ciphertext, "-----BEGIN AGE ENCRYPTED FILE-----\nYWdl\n-----END AGE ENCRYPTED FILE-----\n");

  w = call(handleDeleteSecret(*store), "DELETE", "web", id);
  EXPECT_EQ(w.code(), 200);
  EXPECT_EQ(w.body(), R"({"deleted":")" + id + R"(","success":true,"workload":"web"})" "\n");

  const std::string notFound = failure("NOT_FOUND", "Secret '" + id + "' not found for workload 'web'");
  // Unary plus turns the capture-less lambdas into function pointers so both fit one initializer
  // list. Both are called with GET, since the handlers do not check the method.
  for (auto* h : {+[](SecretStore& s) { return handleDeleteSecret(s); }, +[](SecretStore& s) { return handleGetSecret(s); }}) {
    w = call(h(*store), "GET", "web", id);
    EXPECT_EQ(w.code(), 404);
    EXPECT_EQ(w.body(), notFound);
  }
  w = call(handleListSecrets(*store), "GET", "web");
  EXPECT_NE(w.body().find(R"("secrets":[],)"), std::string::npos) << w.body();
  // Deleting the last secret drops the workload key too, leaving an empty workloads object in the
  // file.
  EXPECT_EQ(tmp.read("secrets.json"), "{\n  \"workloads\": {}\n}");
}

TEST_F(SecretHandlersTest, AddRequests) {
  // These are exactly MaxAddSecretBody bytes, so together with the surrounding members the first
  // value cannot end within the bound.
  const std::string big(MaxAddSecretBody, 'x');
  // Each row gives the body, the workload ID, the expected status and, for failures, the error
  // code. Only the four 201 rows should store a secret.
  const struct {
    const char* name;
    std::string body;
    std::string id = "web";
    int status;
    std::string code;
  } cases[] = {
      {"type and mount path kept", addBody("age1qqq", R"(,"type":"file","mount_path":"/run/s","pre_encrypted":true)"), "web", 201, ""},
      {"armor after blank lines", R"({"name":"A","recipient":"age1q","pre_encrypted":true,"ciphertext":"\n\n  )" + kArmor + "\"}", "web", 201, ""},
      {"raw ciphertext without pre_encrypted", R"({"name":"A","ciphertext":"opaque","recipient":"age1q"})", "web", 201, ""},
      {"first value ends within the bound", addBody() + std::string(MaxAddSecretBody, ' '), "web", 201, ""},
      {"value past 1 MiB", R"({"name":"A","recipient":"age1q","ciphertext":")" + big + "\"}", "web", 400, "INVALID_JSON"},
      {"not JSON", "{name", "web", 400, "INVALID_JSON"},
      {"empty body", "", "web", 400, "INVALID_JSON"},
      {"array", "[]", "web", 400, "INVALID_JSON"},
      {"name of the wrong type", R"({"name":5,"ciphertext":"c","recipient":"age1q"})", "web", 400, "INVALID_JSON"},
      {"pre_encrypted as text", addBody("age1q", R"(,"pre_encrypted":"true")"), "web", 400, "INVALID_JSON"},
      {"null body", "null", "web", 400, "MISSING_FIELDS"},
      {"no recipient", R"({"name":"A","ciphertext":"c"})", "web", 400, "MISSING_FIELDS"},
      {"pre_encrypted not armor", R"({"name":"A","ciphertext":"c","recipient":"age1q","pre_encrypted":true})", "web", 400, "INVALID_CIPHERTEXT"},
      {"recipient in capitals", addBody("AGE1QQQ"), "web", 400, "INVALID_RECIPIENT"},
      {"NaCl key as recipient", addBody("3q2+7w=="), "web", 400, "INVALID_RECIPIENT"},
      {"empty workload ID", addBody(), "", 400, "MISSING_ID"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto w = call(add(), "POST", c.id, "", c.body);
    EXPECT_EQ(w.code(), c.status) << w.body();
    // A successful reply must not echo the ciphertext anywhere.
    if (c.status == 201) {
      EXPECT_EQ(w.body().find("ciphertext"), std::string::npos);
      continue;
    }
    auto v = json::decodeBody(w.body());
    ASSERT_TRUE(v);
    EXPECT_EQ((*v)["error"]["code"], c.code);
    EXPECT_EQ((*v)["success"], false);
  }
  // Exactly four secrets show that no failing row stored one. Only the row that set type "file"
  // keeps its mount path; the others default to "env".
  const auto all = store->GetAll("team-a/web");
  ASSERT_EQ(all.size(), 4u);
  int typed = 0;
  for (const auto& s : all) {
    if (s.Type == "file") {
      ++typed;
      EXPECT_EQ(s.MountPath, "/run/s");
    } else {
      EXPECT_EQ(s.Type, "env");
    }
  }
  EXPECT_EQ(typed, 1);
}

// Every row is sent as POST. The rows pin the check order: workspace before IDs, and IDs before
// the body, so body "x" with no workload ID still answers MISSING_ID.
TEST_F(SecretHandlersTest, ExactFailureTexts) {
  const std::string unauthorized = failure("UNAUTHORIZED", "Authentication required");
  const std::string noWorkload = failure("MISSING_ID", "Workload ID is required");
  const std::string noIDs = failure("MISSING_ID", "Workload ID and secret ID are required");
  const struct {
    http::Handler handler;
    std::string id, secretId;
    const char* ws;
    std::string request;
    int status;
    std::string reply;
  } cases[] = {
      {add(), "web", "", nullptr, addBody(), 401, unauthorized},
      {handleListSecrets(*store), "web", "", nullptr, "", 401, unauthorized},
      {handleGetSecret(*store), "web", "s", nullptr, "", 401, unauthorized},
      {handleDeleteSecret(*store), "web", "s", nullptr, "", 401, unauthorized},
      {add(), "", "", "team-a", "x", 400, noWorkload},
      {handleListSecrets(*store), "", "", "team-a", "", 400, noWorkload},
      {handleGetSecret(*store), "web", "", "team-a", "", 400, noIDs},
      {handleDeleteSecret(*store), "", "s", "team-a", "", 400, noIDs},
      {add(), "web", "", "team-a", "x", 400, failure("INVALID_JSON", "Could not parse request body")},
      {add(), "web", "", "team-a", "{}", 400, failure("MISSING_FIELDS", "name, ciphertext, and recipient are required")},
      {add(), "web", "", "team-a", R"({"name":"a","ciphertext":"c","recipient":"age1","pre_encrypted":true})", 400,
       failure("INVALID_CIPHERTEXT", "pre_encrypted ciphertext must be valid AGE-armored data")},
      {add(), "web", "", "team-a", addBody("age2"), 400,
       failure("INVALID_RECIPIENT", "recipient must be a valid AGE public key (age1...)")},
  };
  for (const auto& c : cases) {
    auto w = call(c.handler, "POST", c.id, c.secretId, c.request, c.ws);
    EXPECT_EQ(w.code(), c.status) << c.reply;
    EXPECT_EQ(w.body(), c.reply);
    // Even failures written before any body is read carry the JSON Content-Type.
    EXPECT_EQ(w.sentHeaders().get("Content-Type"), "application/json");
  }
}

// Both workspaces add to workload "web". Each sees only its own secret, and a show or delete from
// the other workspace answers 404 without removing anything.
TEST_F(SecretHandlersTest, EachWorkspaceSeesItsOwnSecrets) {
  const std::string a = added("team-a");
  const std::string b = added("team-b");
  auto listOf = [&](const char* ws) {
    auto v = json::decodeBody(call(handleListSecrets(*store), "GET", "web", "", "", ws).body());
    std::vector<std::string> ids;
    for (const auto& s : (*v)["secrets"]) ids.push_back(s["id"]);
    return ids;
  };
  EXPECT_EQ(listOf("team-a"), std::vector<std::string>{a});
  EXPECT_EQ(listOf("team-b"), std::vector<std::string>{b});
  EXPECT_EQ(call(handleGetSecret(*store), "GET", "web", b, "", "team-a").code(), 404);
  EXPECT_EQ(call(handleDeleteSecret(*store), "DELETE", "web", b, "", "team-a").code(), 404);
  EXPECT_EQ(listOf("team-b"), std::vector<std::string>{b});
}

// A change the file does not take answers 500 and leaves nothing behind.
TEST_F(SecretHandlersTest, PersistFailureAnswers500) {
  const std::string kept = added();
  // A directory at the temporary path makes every following write fail while reads still work.
  fs::create_directory(file.string() + ".tmp");  // the writer's temporary file cannot be created
  auto w = call(add(), "POST", "web", "", addBody());
  EXPECT_EQ(w.code(), 500);
  EXPECT_EQ(w.body(), failure("INTERNAL", "Failed to persist secrets"));
  w = call(handleDeleteSecret(*store), "DELETE", "web", kept);
  EXPECT_EQ(w.code(), 500);
  EXPECT_EQ(w.body(), failure("INTERNAL", "Failed to persist secrets"));
  // Both failed changes were undone, so only the first secret remains.
  ASSERT_EQ(store->GetAll("team-a/web").size(), 1u);
  EXPECT_EQ(store->GetAll("team-a/web")[0].ID, kept);
}

TEST_F(SecretHandlersTest, UnloadableFileRefusesChangesAndServesEmptyReads) {
  // The first store is destroyed before the file is overwritten; the new one loads the broken text
  // when it is constructed.
  store.reset();
  tmp.write("secrets.json", "{broken");
  store = std::make_unique<SecretStore>(file);
  EXPECT_EQ(call(add(), "POST", "web", "", addBody()).code(), 500);
  EXPECT_EQ(call(handleDeleteSecret(*store), "DELETE", "web", "secret-x").code(), 500);
  auto w = call(handleListSecrets(*store), "GET", "web");
  EXPECT_EQ(w.code(), 200);
  EXPECT_NE(w.body().find(R"("secrets":[],)"), std::string::npos);
  EXPECT_EQ(call(handleGetSecret(*store), "GET", "web", "secret-x").code(), 404);
  // Refused changes never rewrite the file.
  EXPECT_EQ(tmp.read("secrets.json"), "{broken");
}

}  // namespace
}  // namespace ostrel::app::secrets
