// The four scale-to-zero routes under /api/v1:
//   GET  /s2z/status         {containers, stats, platform, vm_paused, config}
//   POST /s2z/freeze/{name}  {"action":"frozen","name":..,"success":true}
//   POST /s2z/thaw/{name}    {"action":"thawed","name":..,"success":true}
//   POST /s2z/freeze-all     {"action":"all_frozen","success":true}
// A manager failure answers 500 {"error":{"code":"freeze_failed"|"thaw_failed"|
// "freeze_all_failed","message":<the error>}}.
#pragma once

#include "pkg/s2z/manager.hpp"
#include "platform/http/router.hpp"

namespace ostrel::s2z {

class Handler {
 public:
  explicit Handler(Manager& manager) : manager_(manager) {}

  // Status inline; the three POSTs blocking (they write cgroup files). The
  // routes refer to this Handler, which must outlive the router.
  void RegisterRoutes(platform::http::Router& api) const;

  void handleStatus(platform::http::ResponseWriter& w, platform::http::Request& r) const;
  void handleFreeze(platform::http::ResponseWriter& w, platform::http::Request& r) const;
  void handleThaw(platform::http::ResponseWriter& w, platform::http::Request& r) const;
  void handleFreezeAll(platform::http::ResponseWriter& w, platform::http::Request& r) const;

 private:
  Manager& manager_;
};

}  // namespace ostrel::s2z
