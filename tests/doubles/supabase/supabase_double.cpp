/*
 * Serves an in-memory copy of four tables over HTTP at /rest/v1/<table>, with one route per table
 * registered in the constructor and each route forwarding to serve with its table name. serve
 * reads the body and checks the apikey and bearer headers. It then looks for a matching fault
 * under the mutex, and only after that parses the query into filters, an order and a limit, which
 * GET, PATCH and DELETE apply through matches. seed, rows, fault and clearFaults take the same
 * mutex as serve, so tests may call them while requests are in flight.
 */
#include "tests/doubles/supabase/supabase_double.hpp"

#include <algorithm>
#include <thread>

#include "platform/http/url_decode.hpp"
#include "platform/timefmt/timefmt.hpp"

namespace ostrel::tests::doubles {

namespace http = platform::http;
namespace json = platform::json;

namespace {

// The only tables with a route and a row list; seed for any other name adds nothing and rows
// returns empty.
constexpr const char* kTables[] = {"desktop_apps", "desktop_instances", "desktop_profile_snapshots", "team_catalogs"};

// Every filter must hold for a row to match; they keep the order they appear in the query, and
// limit -1 means no limit.
struct Query {
  std::vector<std::pair<std::string, std::string>> filters;  // column, "eq.x" / "ilike.*x*"
  std::string orderColumn;
  bool descending = false;
  long limit = -1;
};

// Splits on '&' and then on the first '='; a piece without '=' is skipped. A value that fails
// percent-decoding becomes "". Keys other than order and limit become filters, so a column given
// twice yields two filters that must both hold.
Query parseQuery(std::string_view raw) {
  Query q;
  while (!raw.empty()) {
    const auto amp = raw.find('&');
    const std::string_view part = raw.substr(0, amp);
    raw = amp == std::string_view::npos ? std::string_view() : raw.substr(amp + 1);
    const auto eq = part.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string key(part.substr(0, eq));
    const std::string value = http::percentDecode(part.substr(eq + 1), true).value_or("");
    if (key == "order") {
      // "created_at.desc" gives column created_at, descending; "name" has no dot, so substr(0,
      // npos) keeps the whole value as the column and the order is ascending.
      const auto dot = value.rfind('.');
      q.orderColumn = value.substr(0, dot);
      q.descending = dot != std::string::npos && value.substr(dot + 1) == "desc";
    } else if (key == "limit") {
      q.limit = std::stol(value);
    } else {
      q.filters.emplace_back(key, value);
    }
  }
  return q;
}

std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Missing or null columns read as "", strings as their contents, and any other JSON value as its
// dump() text, so filters and ordering always compare strings.
std::string textOf(const json::Value& row, const std::string& column) {
  auto it = row.find(column);
  if (it == row.end() || it->is_null()) return "";
  return it->is_string() ? it->get<std::string>() : it->dump();
}

// eq.x needs the column text to equal x exactly. ilike.*x* lowercases both sides and needs x as a
// substring, so ilike.*fire* matches "Firefox". Any other form rejects the row, so an unsupported
// filter returns no rows rather than every row. With no filters, every row matches.
bool matches(const json::Value& row, const Query& q) {
  for (const auto& [column, filter] : q.filters) {
    const std::string have = textOf(row, column);
    if (filter.starts_with("eq.")) {
      if (have != filter.substr(3)) return false;
    } else if (filter.starts_with("ilike.*") && filter.ends_with("*") && filter.size() >= 8) {
      if (lower(have).find(lower(filter.substr(7, filter.size() - 8))) == std::string::npos) return false;
    } else {
      return false;
    }
  }
  return true;
}

// The reply is labelled JSON even when no body follows, as with 204.
void reply(http::ResponseWriter& w, int status, const std::string& body) {
  w.header().set("Content-Type", "application/json");
  w.writeHeader(status);
  if (!body.empty()) w.write(body);
}

}  // namespace

SupabaseDouble::SupabaseDouble(std::string anonKey, std::string serviceKey)
    : anonKey_(std::move(anonKey)), serviceKey_(std::move(serviceKey)) {
  for (const char* table : kTables) {
    tables_.push_back({table, {}});
    server_.handle("", std::string("/rest/v1/") + table,
                   [this, name = std::string(table)](http::ResponseWriter& w, http::Request& r) { serve(name, w, r); });
  }
}

// The decoded value is dereferenced unchecked, so rowJson must be valid JSON.
void SupabaseDouble::seed(const std::string& table, std::string_view rowJson) {
  std::lock_guard lock(mu_);
  for (auto& t : tables_) {
    if (t.name == table) t.rows.push_back(*json::decodeBody(rowJson));
  }
}

// Returns a copy taken under the lock, so the caller can read it while requests keep changing the
// table.
std::vector<json::Value> SupabaseDouble::rows(const std::string& table) const {
  std::lock_guard lock(mu_);
  for (const auto& t : tables_) {
    if (t.name == table) return t.rows;
  }
  return {};
}

// serve uses the first matching fault in the order added, so an earlier fault shadows later ones
// until its times run out.
void SupabaseDouble::fault(SupabaseFault f) {
  std::lock_guard lock(mu_);
  faults_.push_back(std::move(f));
}

void SupabaseDouble::clearFaults() {
  std::lock_guard lock(mu_);
  faults_.clear();
}

void SupabaseDouble::serve(const std::string& table, http::ResponseWriter& w, http::Request& r) {
  // Read before the key check because bodyContains is matched against it; at most 1 << 20 bytes (1
  // MiB) are read.
  const std::string body = r.readBody(1 << 20).data;
  // POST, PATCH, DELETE and any other non-GET method need the service key as the bearer; apikey
  // stays the anonymous key.
  const bool write = r.method != "GET";
  if (r.headers.get("apikey") != anonKey_ ||
      r.headers.get("Authorization") != "Bearer " + (write ? serviceKey_ : anonKey_)) {
    return reply(w, 401, R"({"message":"Invalid API key"})");
  }
  std::optional<SupabaseFault> fault;
  {
    std::lock_guard lock(mu_);
    for (auto& f : faults_) {
      if (f.times == 0 || (!f.method.empty() && f.method != r.method) || (!f.table.empty() && f.table != table) ||
          (!f.bodyContains.empty() && body.find(f.bodyContains) == std::string::npos)) {
        continue;
      }
      // Only positive counts fall: times 2 fails the next two matching requests and then lets
      // later ones through, while -1 never reaches 0.
      if (f.times > 0) --f.times;
      // Copied so that the delay below runs with the mutex released and does not block seed, rows
      // or other requests.
      fault = f;
      break;
    }
  }
  if (fault) {
    if (fault->delay.count() > 0) r.ctx.waitFor(fault->delay);
    // A status of 0 only delays; the request is then served normally.
    if (fault->status != 0) return reply(w, fault->status, fault->body);
  }

  const Query q = parseQuery(r.rawQuery);
  std::lock_guard lock(mu_);
  // serve is only routed with names from kTables, so the table is always found.
  auto t = std::find_if(tables_.begin(), tables_.end(), [&](const Table& x) { return x.name == table; });
  // One timestamp per request, so a POST's created_at and updated_at are equal.
  const std::string now = platform::timefmt::formatRFC3339Nano(std::chrono::system_clock::now());
  if (r.method == "GET") {
    std::vector<const json::Value*> found;
    for (const auto& row : t->rows) {
      if (matches(row, q)) found.push_back(&row);
    }
    if (!q.orderColumn.empty()) {
      // Keys are compared as text, so the values "10" and "9" sort with "10" first when ascending;
      // stable_sort keeps insertion order among equal keys.
      std::stable_sort(found.begin(), found.end(), [&](const json::Value* a, const json::Value* b) {
        return q.descending ? textOf(*a, q.orderColumn) > textOf(*b, q.orderColumn)
                            : textOf(*a, q.orderColumn) < textOf(*b, q.orderColumn);
      });
    }
    // limit=0 gives an empty list; the default -1 keeps every row.
    if (q.limit >= 0 && found.size() > static_cast<std::size_t>(q.limit)) found.resize(q.limit);
    json::Value list = json::Value::array();
    for (const auto* row : found) list.push_back(*row);
    return reply(w, 200, json::encode(list));
  }
  if (r.method == "POST") {
    auto row = json::decodeBody(body);
    if (!row || !row->is_object()) return reply(w, 400, R"({"message":"invalid body"})");
    if (auto id = row->find("id"); id != row->end() && id->is_string() && id->get<std::string>().empty()) {
      return reply(w, 400, R"({"message":"invalid input syntax for type uuid: \"\""})");
    }
    // Generated ids share one counter across all tables (row-1, row-2, ...); any id the client
    // sends that is not an empty string is kept as given.
    if (!row->contains("id")) (*row)["id"] = "row-" + std::to_string(nextID_++);
    if (!row->contains("created_at")) (*row)["created_at"] = now;
    if (table != "desktop_profile_snapshots" && !row->contains("updated_at")) (*row)["updated_at"] = now;
    t->rows.push_back(*row);
    // Only the exact value return=representation returns the stored row, as a one-element array;
    // otherwise the 201 has no body.
    const bool represent = r.headers.get("Prefer") == "return=representation";
    return reply(w, 201, represent ? json::encode(json::Value::array({*row})) : "");
  }
  if (r.method == "PATCH") {
    auto patch = json::decodeBody(body);
    if (!patch || !patch->is_object()) return reply(w, 400, R"({"message":"invalid body"})");
    // PATCH without filters changes every row; updated_at is set after the patch fields, so one
    // sent by the client is overwritten.
    for (auto& row : t->rows) {
      if (!matches(row, q)) continue;
      for (const auto& [k, v] : patch->items()) row[k] = v;
      row["updated_at"] = now;
    }
    return reply(w, 204, "");
  }
  if (r.method == "DELETE") {
    // DELETE without filters empties the table; like PATCH, it answers 204 even when nothing
    // matched.
    std::erase_if(t->rows, [&](const json::Value& row) { return matches(row, q); });
    return reply(w, 204, "");
  }
  reply(w, 405, "");
}

}  // namespace ostrel::tests::doubles
