/*
 * Serves the four secrets routes as closures over a SecretStore. Each handler first calls target,
 * which sets the JSON Content-Type, requires a workspace from the request context and the path
 * IDs, and derives the store key from the workspace and workload. The add handler then checks the
 * body in a fixed order (parse, required fields, armor when pre_encrypted, recipient prefix)
 * before it builds an EncryptedSecret. The other handlers each call one store method. Successes go
 * through successWith and failures through http::writeFailure, so every answer is a JSON object.
 */
#include "cmd/ostrel-api/secrets/handlers.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "internal/auth/auth.hpp"
#include "platform/http/json_body.hpp"
#include "platform/http/reply.hpp"
#include "platform/json/json.hpp"
#include "platform/strfmt/strfmt.hpp"

namespace ostrel::app::secrets {

namespace http = platform::http;
namespace json = platform::json;

namespace {

// handleAddSecret trims the ciphertext before it matches this prefix, so whitespace may come
// before the armor.
constexpr std::string_view kAgeArmorBegin = "-----BEGIN AGE ENCRYPTED FILE-----";
// The match is case-sensitive, so a recipient such as "AGE1QQQ" is refused.
constexpr std::string_view kAgeRecipientPrefix = "age1";
constexpr std::string_view kListNote =
    "Ciphertext is never exposed via API. Secrets are decrypted only at runtime by the Jorvainer agent.";

// The body of the add route.
struct AddSecretRequest {
  std::string name;
  std::string type;
  std::string ciphertext;
  std::string recipient;
  std::string mountPath;
  bool preEncrypted = false;
};

// The request in one JSON value: null or an object whose members have their
// types. Anything else is not a request.
std::optional<AddSecretRequest> decodeAddSecretRequest(const json::Value& v) {
  AddSecretRequest req;
  // A JSON null yields an all-empty request, which the handler then refuses as MISSING_FIELDS
  // rather than INVALID_JSON.
  if (v.is_null()) return req;
  json::ObjectReader r(v);
  const bool typed = r.text("name", req.name) && r.text("type", req.type) && r.text("ciphertext", req.ciphertext) &&
                     r.text("recipient", req.recipient) && r.text("mount_path", req.mountPath) &&
                     r.boolean("pre_encrypted", req.preEncrypted);
  // A member of the wrong type, or a reader left in a failed state (an array body does this, per
  // the tests), gives nullopt, which the handler reports as INVALID_JSON.
  if (!typed || !r.ok()) return std::nullopt;
  return req;
}

// What a request addresses: its workload key and the path's IDs.
struct Target {
  std::string key;
  // These are views of the request's path values, so a Target is only used during the handler call
  // that made it.
  std::string_view workloadID;
  std::string_view secretID;
};

// The steps every handler starts with: the Content-Type header, a workspace
// (401), and the path's IDs (400) of a route with (`withSecret`) or without a
// secret ID. Empty when a failure was written.
std::optional<Target> target(http::ResponseWriter& w, const http::Request& r, bool withSecret) {
  // The header is set before any check so that the 401 and 400 failures below are JSON-typed too.
  w.header().set("Content-Type", "application/json");
  const auth::Workspace* ws = auth::WorkspaceFromContext(r.ctx);
  if (ws == nullptr) {
    http::writeFailure(w, 401, "UNAUTHORIZED", "Authentication required");
    return std::nullopt;
  }
  Target t{.key = {}, .workloadID = r.pathValue("id"), .secretID = r.pathValue("secretId")};
  // The workspace check comes first, so a request lacking both a workspace and IDs answers 401.
  if (t.workloadID.empty() || (withSecret && t.secretID.empty())) {
    http::writeFailure(w, 400, "MISSING_ID",
                       withSecret ? "Workload ID and secret ID are required" : "Workload ID is required");
    return std::nullopt;
  }
  // The key combines workspace ID and workload ID, so the same workload ID under two workspaces
  // addresses separate secrets.
  t.key = secretStoreKey(ws->id, t.workloadID);
  return t;
}

void writeNotFound(http::ResponseWriter& w, const Target& t) {
  http::writeFailure(w, 404, "NOT_FOUND",
                     "Secret '" + std::string(t.secretID) + "' not found for workload '" + std::string(t.workloadID) + "'");
}

void writePersistFailure(http::ResponseWriter& w) {
  http::writeFailure(w, 500, "INTERNAL", "Failed to persist secrets");
}

// {<key>: <value>}
json::Value object(std::string_view key, json::Value value) {
  json::Value v = json::Value::object();
  v[std::string(key)] = std::move(value);
  return v;
}

// `members` (an object whose keys sort before "success", in byte order)
// followed by "success": true and "workload": the path's workload ID.
json::Value successWith(const Target& t, json::Value members) {
  members["success"] = true;
  members["workload"] = t.workloadID;
  return members;
}

}  // namespace

http::Handler handleAddSecret(SecretStore& store, platform::Clock now) {
  return [&store, now = std::move(now)](http::ResponseWriter& w, http::Request& r) {
    auto t = target(w, r, false);
    if (!t) return;
    // The server has read the body under the route's bound; only its first
    // JSON value counts, and it must end within MaxAddSecretBody bytes.
    const http::BodyResult body = r.readBody(MaxAddSecretBody);

    std::optional<AddSecretRequest> req;
    // The body is decoded only when the scan finds a complete first value within the bound. A
    // value running past MaxAddSecretBody, an empty body or malformed text leaves req empty.
    if (http::scanLimitedBody(body, nullptr) == http::BodyScan::ok) {
      if (auto v = json::decodeBody(body.data)) req = decodeAddSecretRequest(*v);
    }
    if (!req) return http::writeFailure(w, 400, "INVALID_JSON", "Could not parse request body");
    if (req->name.empty() || req->ciphertext.empty() || req->recipient.empty()) {
      return http::writeFailure(w, 400, "MISSING_FIELDS", "name, ciphertext, and recipient are required");
    }
    // Trimming first lets the armor follow blank lines or spaces. Without pre_encrypted the
    // ciphertext is stored unchecked, so opaque text is accepted.
    if (req->preEncrypted && !platform::strfmt::trimSpace(req->ciphertext).starts_with(kAgeArmorBegin)) {
      return http::writeFailure(w, 400, "INVALID_CIPHERTEXT", "pre_encrypted ciphertext must be valid AGE-armored data");
    }
    if (!req->recipient.starts_with(kAgeRecipientPrefix)) {
      return http::writeFailure(w, 400, "INVALID_RECIPIENT", "recipient must be a valid AGE public key (age1...)");
    }

    auto id = ostrel::secrets::GenerateSecretID();
    // Failing to make an ID gives a generic 500, whose message differs from the persist failure's.
    if (!id) return http::writeFailure(w, 500, "INTERNAL", "An internal error occurred. Please try again.");
    // An empty type falls back to SecretTypeEnv and PlaintextHash stays empty; empty mount paths
    // and hashes are left out of the file.
    EncryptedSecret secret{
        .ID = std::move(*id),
        .Name = std::move(req->name),
        .Type = req->type.empty() ? std::string(ostrel::secrets::SecretTypeEnv) : std::move(req->type),
        .Ciphertext = std::move(req->ciphertext),
        .Recipient = std::move(req->recipient),
        .MountPath = std::move(req->mountPath),
        .Created = ledger::types::Time(now()),
        .PlaintextHash = {},
    };
    // The reply is built before Add takes the secret by move, because the moved-from secret could
    // no longer supply its summary.
    json::Value reply = successWith(*t, object("secret", secretSummary(secret)));
    // Add yields a value only on failure; the prepared reply is then dropped and a 500 is written
    // instead.
    if (store.Add(t->key, std::move(secret))) return writePersistFailure(w);
    http::writeJSON(w, 201, reply);
  };
}

http::Handler handleListSecrets(const SecretStore& store) {
  return [&store](http::ResponseWriter& w, http::Request& r) {
    auto t = target(w, r, false);
    if (!t) return;
    json::Value members = object("note", kListNote);
    // A store whose file could not be loaded still lists as empty here and answers 200.
    members["secrets"] = store.List(t->key);
    http::writeJSON(w, 200, successWith(*t, std::move(members)));
  };
}

http::Handler handleGetSecret(const SecretStore& store) {
  return [&store](http::ResponseWriter& w, http::Request& r) {
    auto t = target(w, r, true);
    if (!t) return;
    auto secret = store.Get(t->key, t->secretID);
    if (!secret) return writeNotFound(w, *t);
    http::writeJSON(w, 200, successWith(*t, object("secret", secretSummary(*secret))));
  };
}

http::Handler handleDeleteSecret(SecretStore& store) {
  return [&store](http::ResponseWriter& w, http::Request& r) {
    auto t = target(w, r, true);
    if (!t) return;
    // Delete answers three ways: no value when the file could not be written, false when the ID is
    // absent under this key, and true when it was removed. The persist failure must be tested
    // first.
    auto removed = store.Delete(t->key, t->secretID);
    if (!removed) return writePersistFailure(w);
    if (!*removed) return writeNotFound(w, *t);
    http::writeJSON(w, 200, successWith(*t, object("deleted", t->secretID)));
  };
}

}  // namespace ostrel::app::secrets
