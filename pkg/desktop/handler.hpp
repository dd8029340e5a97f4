// The twenty desktop routes under /api/v1, behind the global chain alone (no
// rate tier). Replies are the store's records as they are; failures are
// {"error":"<fixed text>"} (the store's error text goes nowhere). Routes
// that name an instance pass first through the ownership check: 401
// "authentication required" without a workspace, 400 "instance ID
// required", 500 "failed to get instance", 404 "instance not found" for a
// missing instance and for another workspace's alike.
//
// Creating, updating, deleting and toggling an instance, backing up and
// restoring a profile, sharing a display and taking a screenshot each leave
// one audit event, successful or not.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "internal/audit/audit.hpp"
#include "pkg/desktop/store.hpp"
#include "platform/http/handler.hpp"
#include "platform/http/router.hpp"

namespace ostrel::desktop {

// The largest request body a desktop route reads.
inline constexpr std::size_t kMaxBodyBytes = 1 << 20;

// The display engine notice of GET /desktop/ode-license.
inline constexpr std::string_view kODELicenseNotice =
    "ODE, the remote-display engine that ode_available reports, belongs to its owner and is not part of this server. "
    "Where it is installed, its owner's license terms apply to everyone who uses it.";

class Handler {
 public:
  // Serves `store`, which must outlive the handler.
  explicit Handler(Store& store) : store_(store) {}

  // Installs the audit log; called once before serving. Without one the
  // routes answer the same and record nothing.
  void SetAuditLogger(std::shared_ptr<audit::Logger> logger) { audit_ = std::move(logger); }

  // Registers the twenty routes on `api` (the /api/v1 router), in order:
  // apps, app by id, the notice (inline), the instance list and create, the
  // instance routes behind the ownership check, dedup stats, team catalogues.
  // Every route but the notice is blocking: each calls the hosted database.
  void RegisterRoutes(platform::http::Router& api) const;

  using Route = void (Handler::*)(platform::http::ResponseWriter&, platform::http::Request&) const;

  void handleListApps(platform::http::ResponseWriter& w, platform::http::Request& r) const;
  void handleGetApp(platform::http::ResponseWriter& w, platform::http::Request& r) const;
  void handleODELicense(platform::http::ResponseWriter& w, platform::http::Request& r) const;
  void handleListInstances(platform::http::ResponseWriter& w, platform::http::Request& r) const;
  void handleCreateInstance(platform::http::ResponseWriter& w, platform::http::Request& r) const;
  void handleGetInstance(platform::http::ResponseWriter& w, platform::http::Request& r) const;
  void handleUpdateInstance(platform::http::ResponseWriter& w, platform::http::Request& r) const;
  void handleDeleteInstance(platform::http::ResponseWriter& w, platform::http::Request& r) const;
  void handleToggleMode(platform::http::ResponseWriter& w, platform::http::Request& r) const;
  void handleGetProfile(platform::http::ResponseWriter& w, platform::http::Request& r) const;
  void handleBackupProfile(platform::http::ResponseWriter& w, platform::http::Request& r) const;
  void handleListSnapshots(platform::http::ResponseWriter& w, platform::http::Request& r) const;
  void handleRestoreSnapshot(platform::http::ResponseWriter& w, platform::http::Request& r) const;
  void handleProfileStats(platform::http::ResponseWriter& w, platform::http::Request& r) const;
  void handleGetDisplay(platform::http::ResponseWriter& w, platform::http::Request& r) const;
  void handleDisplayStats(platform::http::ResponseWriter& w, platform::http::Request& r) const;
  void handleShareDisplay(platform::http::ResponseWriter& w, platform::http::Request& r) const;
  void handleScreenshot(platform::http::ResponseWriter& w, platform::http::Request& r) const;
  void handleDedupStats(platform::http::ResponseWriter& w, platform::http::Request& r) const;
  void handleListTeamCatalogs(platform::http::ResponseWriter& w, platform::http::Request& r) const;

  // `route` behind the ownership check.
  platform::http::Handler requireInstanceOwnership(Route route) const;

 private:
  void recordAudit(const platform::http::Request& r, const std::string& action, const std::string& outcome,
                   std::string resourceType, std::string resourceID, std::string detail,
                   std::map<std::string, std::string> metadata = {}) const;
  // The audit event and reply of an update or delete (`verb`) of instance
  // `id`: 500 "failed to <verb> instance", or {"id","message":"instance <verb>d"}.
  void answerChange(platform::http::ResponseWriter& w, const platform::http::Request& r, const platform::Error& err,
                    const std::string& verb, const std::string& id) const;

  Store& store_;
  std::shared_ptr<audit::Logger> audit_;
};

}  // namespace ostrel::desktop
