/*
 * Serves the scale-to-zero routes on top of a Manager. Status gathers the manager's state
 * snapshot, stats, platform, pause flag and part of its config into one JSON object. Freeze, thaw
 * and freeze-all each call the matching manager method and hand its Error to reply, which writes
 * either a 500 error body or a 200 success body.
 */
#include "pkg/s2z/handler.hpp"

#include <chrono>
#include <string>

#include "platform/http/reply.hpp"

namespace ostrel::s2z {

namespace http = platform::http;
using platform::json::Value;

namespace {

// Durations are reported as fractional seconds, so a 5-minute idle timeout is written as 300.
double seconds(std::chrono::nanoseconds d) { return std::chrono::duration<double>(d).count(); }

// {"action":<action>,["name":<name>,]"success":true}, or the route's failure.
void reply(http::ResponseWriter& w, const platform::Error& e, std::string_view failCode, std::string_view action,
           const std::string* name) {
  // Any error ends the reply here: a 500 carrying the route's failure code and the error's
  // message, and no success fields.
  if (e) {
    http::writeJSON(w, 500, http::errorBody(failCode, e.message()));
    return;
  }
  Value v = Value::object();
  v["action"] = action;
  // Freeze-all passes null, so its success body has no "name" key.
  if (name != nullptr) v["name"] = *name;
  v["success"] = true;
  http::writeJSON(w, 200, v);
}

}  // namespace

void Handler::RegisterRoutes(http::Router& api) const {
  api.get("/s2z/status", [this](http::ResponseWriter& w, http::Request& r) { handleStatus(w, r); }, http::inlineRoute);
  api.post("/s2z/freeze/{name}", [this](http::ResponseWriter& w, http::Request& r) { handleFreeze(w, r); },
           http::blockingRoute(0));
  api.post("/s2z/thaw/{name}", [this](http::ResponseWriter& w, http::Request& r) { handleThaw(w, r); },
           http::blockingRoute(0));
  api.post("/s2z/freeze-all", [this](http::ResponseWriter& w, http::Request& r) { handleFreezeAll(w, r); },
           http::blockingRoute(0));
}

void Handler::handleStatus(http::ResponseWriter& w, http::Request&) const {
  const Config& config = manager_.GetConfig();
  Value containers = Value::array();
  for (const auto& s : manager_.GetAllStates()) containers.push_back(toJson(s));
  Value v = Value::object();
  v["containers"] = std::move(containers);
  v["stats"] = toJson(manager_.GetStats());
  v["platform"] = manager_.GetEnv();
  v["vm_paused"] = manager_.IsVMPaused();
  // c refers to the object stored in v, so it is filled in place after the "config" key is added.
  Value& c = v["config"] = Value::object();
  c["idle_timeout_seconds"] = seconds(config.IdleTimeout);
  c["vm_idle_timeout_seconds"] = seconds(config.VMIdleTimeout);
  c["enable_vm_pause"] = config.EnableVMPause;
  c["swap_threshold"] = config.SwapThreshold;
  http::writeJSON(w, 200, v);
}

void Handler::handleFreeze(http::ResponseWriter& w, http::Request& r) const {
  // The name goes to the manager unchecked; an untracked or odd name such as ".." is rejected by
  // the manager's precheck, not here.
  const std::string name(r.pathValue("name"));
  reply(w, manager_.Freeze(name), "freeze_failed", "frozen", &name);
}

void Handler::handleThaw(http::ResponseWriter& w, http::Request& r) const {
  const std::string name(r.pathValue("name"));
  reply(w, manager_.Thaw(name), "thaw_failed", "thawed", &name);
}

void Handler::handleFreezeAll(http::ResponseWriter& w, http::Request&) const {
  reply(w, manager_.FreezeAll(), "freeze_all_failed", "all_frozen", nullptr);
}

}  // namespace ostrel::s2z
