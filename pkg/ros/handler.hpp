// The seven ROS routes under /api/v1. Replies are JSON envelopes built as
// maps ({"document":...,"success":true}); failures are the envelope's
// {"success":false,"error":{"code","message"}}:
//   GET    /ros                {"documents":[...],"success":true,"total":n}
//   GET    /ros/{id}           document                        404 NOT_FOUND
//   POST   /ros                201, document with a fresh id   400 INVALID_JSON, 500 PERSIST_ERROR
//   PUT    /ros/{id}           document                        400 INVALID_JSON (checked first), 404, 500
//   DELETE /ros/{id}           {"deleted":id,"success":true}   404, 500
//   POST   /ros/{id}/validate  result: ValidationResult        404
//   POST   /ros/{id}/export    result: ExportResult            404
// Bodies are one document, read up to MaxDocumentBytes; only their first
// JSON value counts. Documents are not validated on the way in.
#pragma once

#include "pkg/ros/store.hpp"
#include "platform/clock/clock.hpp"
#include "platform/http/handler.hpp"

namespace ostrel::ros {

class Handler {
 public:
  // Serves `store`, which must outlive the handler; exports are stamped from `clock`.
  Handler(Store& store, platform::Clock clock) : store_(store), clock_(std::move(clock)) {}

  void handleList(platform::http::ResponseWriter& w, platform::http::Request& r) const;
  void handleGet(platform::http::ResponseWriter& w, platform::http::Request& r) const;
  void handleCreate(platform::http::ResponseWriter& w, platform::http::Request& r) const;
  void handleUpdate(platform::http::ResponseWriter& w, platform::http::Request& r) const;
  void handleDelete(platform::http::ResponseWriter& w, platform::http::Request& r) const;
  void handleValidate(platform::http::ResponseWriter& w, platform::http::Request& r) const;
  void handleExport(platform::http::ResponseWriter& w, platform::http::Request& r) const;

 private:
  Store& store_;
  platform::Clock clock_;
};

}  // namespace ostrel::ros
