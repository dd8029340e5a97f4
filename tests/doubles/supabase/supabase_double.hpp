// A double of the hosted database's REST interface for the four desktop
// tables, kept in memory. It understands the filters the desktop store sends
// (`col=eq.x`, `col=ilike.*x*`, `order=col.asc|desc`, `limit=n`), assigns
// `id`, `created_at` and `updated_at` on insert (an insert with an empty `id`
// is refused with 400), answers 204 to PATCH and DELETE, and checks the keys:
// `apikey` must be the anonymous key, the bearer the service key on writes
// and the anonymous key on reads (else 401). Faults play a status with a
// body, or hold a reply, for the requests they match.
//
//   SupabaseDouble db("anon", "service");
//   db.seed("desktop_apps", R"({"id":"a1","name":"Firefox"})");
//   ... point the store at db.url() ...
//   db.fault({.method = "PATCH", .bodyContains = "running", .status = 500});
#pragma once

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "platform/json/json.hpp"
#include "tests/kit/recording_server.hpp"

namespace ostrel::tests::doubles {

struct SupabaseFault {
  std::string method{};        // "" matches every method
  std::string table{};         // "" matches every table
  std::string bodyContains{};  // "" matches every body
  int status = 500;            // 0: no status of its own (a delay alone)
  std::string body = R"({"message":"fault"})";
  std::chrono::milliseconds delay{0};
  int times = -1;  // how many requests it takes; -1: all
};

class SupabaseDouble {
 public:
  SupabaseDouble(std::string anonKey, std::string serviceKey);

  std::string url() const { return server_.url(); }
  // Adds a row (a JSON object) to `table` as stored.
  void seed(const std::string& table, std::string_view rowJson);
  // The rows of `table`, in insertion order.
  std::vector<platform::json::Value> rows(const std::string& table) const;
  void fault(SupabaseFault f);
  void clearFaults();
  // Every request received, in order.
  std::vector<kit::RecordedRequest> requests() const { return server_.requests(); }
  void clearRequests() { server_.clearRequests(); }

 private:
  struct Table {
    std::string name;
    std::vector<platform::json::Value> rows;
  };
  void serve(const std::string& table, platform::http::ResponseWriter& w, platform::http::Request& r);

  const std::string anonKey_, serviceKey_;
  mutable std::mutex mu_;
  std::vector<Table> tables_;
  std::vector<SupabaseFault> faults_;
  long nextID_ = 1;
  kit::RecordingServer server_;
};

}  // namespace ostrel::tests::doubles
