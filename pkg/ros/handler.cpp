/*
 * Implements Handler's routes. Each takes a path id or a request body, calls the Store, and
 * answers with a success envelope from successWith or a failure from http::writeFailure. Stored
 * documents come back as DocumentPtr and are encoded with toJson. Validation and export run on the
 * stored document; export is stamped from clock_. A failed store change answers 500 while its
 * cause goes only to the log.
 */
#include "pkg/ros/handler.hpp"

#include <optional>

#include "pkg/ros/validate.hpp"
#include "platform/http/reply.hpp"
#include "platform/json/json.hpp"
#include "platform/log/log.hpp"

namespace ostrel::ros {

namespace http = platform::http;
namespace json = platform::json;

namespace {

// {<key>: value, "success": true}, members in ascending key order.
json::Value successWith(std::string_view key, json::Value value) {
  json::Value v = json::Value::object();
  v[std::string(key)] = std::move(value);
  v["success"] = true;
  return v;
}

void writeNotFound(http::ResponseWriter& w) { http::writeFailure(w, 404, "NOT_FOUND", "ROS document not found"); }

// The cause of a failed store change goes to the log only.
void writePersistError(http::ResponseWriter& w, const platform::Error& cause) {
  platform::log::printf("WARN: ROS: {}", cause);
  http::writeFailure(w, 500, "PERSIST_ERROR", "An internal error occurred. Please try again.");
}

// The document of the request body, or nothing after answering 400.
std::optional<ROSDocument> readDocument(http::ResponseWriter& w, http::Request& r) {
  // Any outcome other than ioError is parsed. Unparsable JSON and documents with a wrongly typed
  // member both fall through to the same 400 reply, which does not say which one failed.
  const http::BodyResult body = r.readBody(MaxDocumentBytes);
  if (body.status != http::BodyStatus::ioError) {
    // A body cut at the bound still counts when its first value ended before.
    if (auto value = json::decodeBody(body.data)) {
      if (auto doc = documentFromJson(*value)) return std::move(*doc);
    }
  }
  http::writeFailure(w, 400, "INVALID_JSON", "Could not parse request body");
  return std::nullopt;
}

}  // namespace

void Handler::handleList(http::ResponseWriter& w, http::Request&) const {
  // "total" is the number of documents List returned, so it always equals the length of
  // "documents".
  const std::vector<DocumentPtr> docs = store_.List();
  json::Value list = json::Value::array();
  for (const DocumentPtr& d : docs) list.push_back(toJson(*d));
  json::Value v = json::Value::object();
  v["documents"] = std::move(list);
  v["success"] = true;
  v["total"] = docs.size();
  http::writeJSON(w, 200, v);
}

void Handler::handleGet(http::ResponseWriter& w, http::Request& r) const {
  const DocumentPtr doc = store_.Get(r.pathValue("id"));
  // An empty DocumentPtr means no document has that id.
  if (!doc) return writeNotFound(w);
  http::writeJSON(w, 200, successWith("document", toJson(*doc)));
}

void Handler::handleCreate(http::ResponseWriter& w, http::Request& r) const {
  auto doc = readDocument(w, r);
  if (!doc) return;
  // Create gives the document its fresh id. An error answers 500; otherwise the stored document is
  // returned and echoed with 201.
  auto created = store_.Create(std::move(*doc));
  if (!created) return writePersistError(w, created.error());
  http::writeJSON(w, 201, successWith("document", toJson(**created)));
}

void Handler::handleUpdate(http::ResponseWriter& w, http::Request& r) const {
  // The body is read and decoded before the id is used, so a bad body gets 400 even when the id is
  // unknown.
  auto doc = readDocument(w, r);
  if (!doc) return;
  auto updated = store_.Update(r.pathValue("id"), std::move(*doc));
  if (!updated) return writePersistError(w, updated.error());
  // A successful Update returning a null pointer means no document had that id, so the reply is
  // 404, not 500.
  if (!*updated) return writeNotFound(w);
  http::writeJSON(w, 200, successWith("document", toJson(**updated)));
}

void Handler::handleDelete(http::ResponseWriter& w, http::Request& r) const {
  // The id is held as a string because it is both the key passed to Delete and the value echoed
  // under "deleted".
  const std::string id(r.pathValue("id"));
  auto deleted = store_.Delete(id);
  if (!deleted) return writePersistError(w, deleted.error());
  // A false result means nothing was removed, so the reply is 404.
  if (!*deleted) return writeNotFound(w);
  http::writeJSON(w, 200, successWith("deleted", id));
}

void Handler::handleValidate(http::ResponseWriter& w, http::Request& r) const {
  const DocumentPtr doc = store_.Get(r.pathValue("id"));
  if (!doc) return writeNotFound(w);
  // The result is computed from the stored document on each request, and nothing is written back
  // to the store here.
  http::writeJSON(w, 200, successWith("result", toJson(Validate(*doc))));
}

void Handler::handleExport(http::ResponseWriter& w, http::Request& r) const {
  const DocumentPtr doc = store_.Get(r.pathValue("id"));
  if (!doc) return writeNotFound(w);
  // clock_ is read once per request, so each export carries the time it was made.
  http::writeJSON(w, 200, successWith("result", toJson(Export(*doc, clock_()))));
}

}  // namespace ostrel::ros
