/*
 * Checks that Store turns each desktop operation into one exact Supabase REST request, decodes the
 * rows it gets back, words every kind of failure, and builds its demo answers. Most tests seed a
 * SupabaseDouble, which records every request and answers from its seeded tables, and point a
 * Store at its URL. One test uses a RecordingServer with canned replies instead. Every store gets
 * a clock that returns the same instant, so generated labels, expiry times and timestamps can be
 * compared as exact strings.
 */
#include "pkg/desktop/store.hpp"

#include <gtest/gtest.h>

#include "tests/doubles/supabase/supabase_double.hpp"
#include "tests/kit/recording_server.hpp"

namespace ostrel::desktop {
namespace {

using namespace std::chrono_literals;
using tests::doubles::SupabaseDouble;
namespace timefmt = platform::timefmt;

// The single instant every test clock returns; the backup label, share expiries and
// connected_since below are all derived from it.
const platform::TimePoint kNow = *timefmt::parseRFC3339("2026-12-14T09:30:05Z");
const platform::Context kCtx = platform::Context::background();

// serviceKey can be overridden so tests can send a wrong or empty write key; frontendURL is the
// prefix of the display and share URLs checked in StoreDemo.
StoreOptions optionsFor(std::string url, std::string serviceKey = "service-key") {
  return {.supabaseURL = std::move(url),
          .anonKey = "anon-key",
          .serviceKey = std::move(serviceKey),
          .display = {.frontendURL = "https://app.example", .probeHost = "127.0.0.1", .probePort = 1},
          .clock = [] { return kNow; }};
}

// Unreserved characters pass through and a space becomes '+'. Every other byte becomes %XX with
// uppercase hex, one escape per UTF-8 byte, so é gives %C3%A9.
TEST(EscapeQuery, KeepsUnreservedAndEscapesTheRest) {
  EXPECT_EQ(escapeQuery("aZ09-_.~"), "aZ09-_.~");
  EXPECT_EQ(escapeQuery("a b&c=d*e,f"), "a+b%26c%3Dd%2Ae%2Cf");
  EXPECT_EQ(escapeQuery("caf\xc3\xa9/%"), "caf%C3%A9%2F%25");
}

// The fixed instant 09:30:05 UTC becomes "093005" after the date digits and a dash, the same stamp
// seen in the backup label below.
TEST(LabelStamp, IsUTCWithoutSeparators) { EXPECT_EQ(labelStamp(kNow), "20261214-093005"); }

// One row per operation: the exact request it sends.
TEST(StoreCalls, URLHeadersAndBodies) {
  // The double checks the apikey and bearer of each request against these two keys.
  SupabaseDouble db("anon-key", "service-key");
  // Seeded so that restoring s1 for i1 finds a row and succeeds.
  db.seed("desktop_profile_snapshots", R"({"id":"s1","instance_id":"i1","label":"x","size_bytes":1})");
  Store store(optionsFor(db.url()));
  struct Case {
    std::string name;
    std::function<bool()> call;  // true when the operation succeeded
    std::string method, target, bearer, body;
    // Marks POST inserts, which must ask for the inserted row back with Prefer:
    // return=representation.
    bool insert = false;
  };
  // GET requests carry the anon key as bearer, while POST, PATCH and DELETE carry the service key.
  const std::string read = "anon-key", write = "service-key";
  const Case cases[] = {
      {"list apps", [&] { return store.ListApps(kCtx, "", "").ok(); }, "GET", "/rest/v1/desktop_apps?order=name.asc", read, ""},
      {"list apps filtered", [&] { return store.ListApps(kCtx, "Web Browsers", "fire fox&x=1").ok(); }, "GET",
       "/rest/v1/desktop_apps?order=name.asc&category=eq.Web+Browsers&name=ilike.*fire+fox%26x%3D1*", read, ""},
      {"get app", [&] { return store.GetApp(kCtx, "a*b,c").ok(); }, "GET",
       "/rest/v1/desktop_apps?id=eq.a%2Ab%2Cc&limit=1", read, ""},
      {"list instances", [&] { return store.ListInstances(kCtx, "org-1", "").ok(); }, "GET",
       "/rest/v1/desktop_instances?org_id=eq.org-1&order=created_at.desc", read, ""},
      {"list instances by status", [&] { return store.ListInstances(kCtx, "org 1", "running").ok(); }, "GET",
       "/rest/v1/desktop_instances?org_id=eq.org+1&order=created_at.desc&status=eq.running", read, ""},
      {"get instance", [&] { return store.GetInstance(kCtx, "caf\xc3\xa9").ok(); }, "GET",
       "/rest/v1/desktop_instances?id=eq.caf%C3%A9&limit=1", read, ""},
      {"create instance",
       [&] {
         // Unset fields are still serialized as empty strings and port 0, so the expected body
         // lists every column.
         return store.CreateInstance(kCtx, {.org_id = "org-1", .app_id = "a1", .name = "n", .status = "pending",
                                            .execution_mode = "container"}).ok();
       },
       "POST", "/rest/v1/desktop_instances", write,
       R"({"org_id":"org-1","app_id":"a1","node_id":"","name":"n","status":"pending","execution_mode":"container",)"
       R"("display":"","audio":"","gpu":"","ip_address":"","port":0})",
       true},
      {"update nothing", [&] { return !store.UpdateInstance(kCtx, "i1", {}); }, "PATCH",
       "/rest/v1/desktop_instances?id=eq.i1", write, "{}"},
      {"update both", [&] { return !store.UpdateInstance(kCtx, "i&1", {.status = "stopped", .execution_mode = "vm"}); },
       "PATCH", "/rest/v1/desktop_instances?id=eq.i%261", write, R"({"execution_mode":"vm","status":"stopped"})"},
      {"delete", [&] { return !store.DeleteInstance(kCtx, "i1"); }, "DELETE", "/rest/v1/desktop_instances?id=eq.i1",
       write, ""},
      {"backup without label", [&] { return store.CreateSnapshot(kCtx, "i1", {}).ok(); }, "POST",
       "/rest/v1/desktop_profile_snapshots", write,
       R"({"instance_id":"i1","label":"backup-20261214-093005","size_bytes":268435456,"is_demo":true})", true},
      {"snapshot with suit",
       [&] { return store.CreateSnapshot(kCtx, "i1", {.label = "l", .suitHash = "sha256:ab", .sizeBytes = 7}).ok(); },
       "POST", "/rest/v1/desktop_profile_snapshots", write,
       R"({"instance_id":"i1","label":"l","suit_hash":"sha256:ab","size_bytes":7,"is_demo":false})", true},
      {"list snapshots", [&] { return store.ListSnapshots(kCtx, "i1").ok(); }, "GET",
       "/rest/v1/desktop_profile_snapshots?instance_id=eq.i1&order=created_at.desc", read, ""},
      {"restore", [&] { return store.RestoreSnapshot(kCtx, "i1", "s1").ok(); }, "GET",
       "/rest/v1/desktop_profile_snapshots?id=eq.s1&instance_id=eq.i1&limit=1", read, ""},
      {"team catalogs", [&] { return store.ListTeamCatalogs(kCtx, "org-1").ok(); }, "GET",
       "/rest/v1/team_catalogs?org_id=eq.org-1&order=name.asc", read, ""},
  };
  // UpdateInstance and DeleteInstance return an error value that is falsy on success, which is why
  // those cases negate the call.
  for (const auto& c : cases) {
    // Each case must see only its own request; a count other than one makes the ASSERT at 92 end
    // the whole test, not just this case.
    db.clearRequests();
    EXPECT_TRUE(c.call()) << c.name;
    const auto reqs = db.requests();
    ASSERT_EQ(reqs.size(), 1u) << c.name;
    const auto& r = reqs[0];
    EXPECT_EQ(r.method, c.method) << c.name;
    EXPECT_EQ(r.target, c.target) << c.name;
    EXPECT_EQ(r.body, c.body) << c.name;
    // apikey is the anon key on every request, writes included; only Authorization switches keys.
    EXPECT_EQ(r.headers.get("apikey"), "anon-key") << c.name;
    EXPECT_EQ(r.headers.get("Authorization"), "Bearer " + c.bearer) << c.name;
    EXPECT_EQ(r.headers.get("Accept"), "application/json") << c.name;
    // A header that was not sent reads as "", so Content-Type must be absent exactly when there is
    // no body.
    EXPECT_EQ(r.headers.get("Content-Type"), c.body.empty() ? "" : "application/json") << c.name;
    EXPECT_EQ(r.headers.get("Prefer"), c.insert ? "return=representation" : "") << c.name;
  }
}

TEST(StoreCalls, RowsComeBackDecoded) {
  SupabaseDouble db("anon-key", "service-key");
  // The unknown "extra" field is ignored, a null icon_url decodes as "", and missing columns take
  // their defaults, as the encoded list below shows.
  db.seed("desktop_apps", R"({"id":"a1","name":"Firefox","tags":["web"],"size_bytes":5,"extra":{"x":1},"icon_url":null})");
  Store store(optionsFor(db.url()));
  auto created = store.CreateInstance(kCtx, {.org_id = "org-1", .app_id = "a1", .name = "n"});
  ASSERT_TRUE(created) << created.error().message();
  // The double fills id and created_at, so non-empty values prove the returned representation was
  // decoded.
  EXPECT_FALSE(created->id.empty());
  EXPECT_FALSE(created->created_at.empty());
  auto got = store.GetInstance(kCtx, created->id);
  // The result is a success holding an optional row: got checks the call and *got checks that a
  // row exists.
  ASSERT_TRUE(got && *got);
  EXPECT_EQ((*got)->org_id, "org-1");
  // The search "fire" matches "Firefox" through the ilike filter; encode ends its output with a
  // newline.
  EXPECT_EQ(platform::json::encode(toJson(*store.ListApps(kCtx, "", "fire"))),
            R"([{"id":"a1","name":"Firefox","slug":"","category":"","description":"","icon_url":"","version":"",)"
            R"("image_ref":"","blob_digest":"","size_bytes":5,"min_cpu":0,"min_memory_mb":0,"gpu_required":false,)"
            R"("tags":["web"],"maintainer":"","license":"","featured":false,"published_at":"","created_at":"",)"
            R"("updated_at":""}])" "\n");
  // A missing row is a success with an empty optional, not an error.
  auto missing = store.GetInstance(kCtx, "nope");
  ASSERT_TRUE(missing);
  EXPECT_FALSE(*missing);
  // No catalogs gives an empty JSON array rather than null.
  EXPECT_EQ(toJson(*store.ListTeamCatalogs(kCtx, "org-1")).dump(), "[]");
  // An update or delete that matches nothing still succeeds on 204.
  EXPECT_FALSE(store.UpdateInstance(kCtx, "nope", {.status = "running"}));
  EXPECT_FALSE(store.DeleteInstance(kCtx, "nope"));
}

TEST(StoreErrors, TextsOfEachFailure) {
  SupabaseDouble db("anon-key", "service-key");
  // A port stored as a string forces a decode failure on an otherwise valid row.
  db.seed("desktop_instances", R"({"id":"bad","port":"5900"})");
  db.seed("desktop_profile_snapshots", R"({"id":"s1","instance_id":"i1"})");
  Store store(optionsFor(db.url()));
  Store wrongKey(optionsFor(db.url(), "not-the-service-key"));

  // Decode errors name the operation, then the row index and field that failed.
  EXPECT_EQ(store.GetInstance(kCtx, "bad").error().message(), "desktop: decode instance: [0].port: want an integer");
  // A rejected request reports the HTTP status followed by the response body.
  EXPECT_EQ(wrongKey.DeleteInstance(kCtx, "i1").message(), R"(desktop: supabase 401: {"message":"Invalid API key"})");
  // Restore filters on both id and instance_id, so s1, which belongs to i1, is not found for i2.
  EXPECT_EQ(store.RestoreSnapshot(kCtx, "i2", "s1").error().message(), "desktop: snapshot s1 not found for instance i2");

  // A 5000-byte error body is cut to 1024 bytes in the message.
  db.fault({.method = "GET", .body = std::string(5000, 'e'), .times = 1});
  const std::string long500 = store.ListApps(kCtx, "", "").error().message();
  EXPECT_EQ(long500, "desktop: supabase 500: " + std::string(1024, 'e'));

  // The 200ms context deadline expires long before the 3s delay; the error keeps the operation
  // prefix and still matches kDeadlineExceeded.
  db.fault({.method = "GET", .status = 0, .delay = 3s, .times = 1});
  auto slow = store.GetInstance(kCtx.withTimeout(200ms), "i1");
  ASSERT_FALSE(slow);
  EXPECT_TRUE(slow.error().message().starts_with("desktop: get instance: ")) << slow.error().message();
  EXPECT_TRUE(slow.error().is(platform::httpclient::kDeadlineExceeded)) << slow.error().message();

  // An empty base URL fails in transport, and that failure also carries the operation prefix.
  Store nowhere(optionsFor(""));
  EXPECT_TRUE(nowhere.ListApps(kCtx, "", "").error().message().starts_with("desktop: list apps: "));
}

TEST(StoreErrors, InsertsThatReturnNoRowAndAnEmptyServiceKey) {
  tests::kit::RecordingServer db;
  // A 201 with no row gives a dedicated error; the snapshot insert's 200 with "[]" is instead
  // reported as status and body.
  db.replyJson("POST", "/rest/v1/desktop_instances", 201, "[]");
  db.replyJson("POST", "/rest/v1/desktop_profile_snapshots", 200, "[]");
  // An empty service key still produces an Authorization header, checked at the end.
  Store store(optionsFor(db.url(), ""));
  EXPECT_EQ(store.CreateInstance(kCtx, {}).error().message(), "desktop: no instance returned after insert");
  EXPECT_EQ(store.CreateSnapshot(kCtx, "i1", {}).error().message(), "desktop: supabase 200: []");
  // "Bearer " and nothing; the receiving side drops the trailing blank.
  EXPECT_EQ(db.requests().at(0).headers.get("Authorization"), "Bearer");
}

TEST(StoreDemo, DisplayShareAndFixedAnswers) {
  SupabaseDouble db("anon-key", "service-key");
  // i1 has display "spice" and port 0; i2 has no display and port 5901.
  db.seed("desktop_instances", R"({"id":"i1","org_id":"o","display":"spice","port":0})");
  db.seed("desktop_instances", R"({"id":"i2","org_id":"o","port":5901})");
  Store store(optionsFor(db.url()));
  // i1's port 0 comes back as 1, the probePort set in optionsFor, and the URL is frontendURL plus
  // /display/ and the id.
  EXPECT_EQ(platform::json::encode(toJson(*store.GetDisplayInfo(kCtx, "i1"))),
            R"({"enabled":true,"protocol":"spice","port":1,"url":"https://app.example/display/i1",)"
            R"("resolution":"1920x1080","status":"disconnected","viewers":0})" "\n");
  // An empty display falls back to "vnc" and a non-zero port is kept.
  EXPECT_EQ(store.GetDisplayInfo(kCtx, "i2")->protocol, "vnc");
  EXPECT_EQ(store.GetDisplayInfo(kCtx, "i2")->port, 5901);
  // An unknown instance still gets an answer instead of an error.
  EXPECT_EQ(store.GetDisplayInfo(kCtx, "none")->protocol, "vnc");

  // Expiry rules traced from the fixed instant: 0 and -3 hours both give one hour later, 6 gives
  // six hours later, and 100 stops at 24 hours.
  for (auto [hours, expires] : {std::pair{0, "2026-12-14T10:30:05Z"}, std::pair{-3, "2026-12-14T10:30:05Z"},
                                std::pair{6, "2026-12-14T15:30:05Z"}, std::pair{100, "2026-12-15T09:30:05Z"}}) {
    auto share = store.CreateShareLink("i1", {.expiry_hours = hours});
    ASSERT_TRUE(share);
    EXPECT_EQ(share->expires_at, expires) << hours;
    // The share URL is frontendURL, then /share/, then the generated token.
    EXPECT_EQ(share->url, "https://app.example/share/" + share->share_token);
  }
  // Fixed demo figures; connected_since is 30 minutes before the test clock's instant.
  EXPECT_EQ(platform::json::encode(toJson(store.GetDisplayStats("i1"))),
            R"({"latency_ms":12.5,"fps":60,"bandwidth_kbps":4800,"connected_since":"2026-12-14T09:00:05Z",)"
            R"("active_sessions":1,"ode_available":false,"is_demo":true})" "\n");
  EXPECT_EQ(platform::json::encode(toJson(store.GetDedupStats("o"))),
            R"({"total_apps":0,"total_instances":0,"unique_blobs":0,"total_logical_bytes":0,"actual_stored_bytes":0,)"
            R"("savings_percent":0,"is_demo":true})" "\n");
  // The path ends in the instance id, and the segments add up to size_bytes: 4194304 + 134217728 +
  // 130023424 = 268435456.
  EXPECT_EQ(platform::json::encode(toJson(store.GetProfile("i1"))),
            R"({"instance_id":"i1","path":"/var/lib/jorvainer/profiles/i1","size_bytes":268435456,"segments":[)"
            R"({"label":"config","bytes":4194304},{"label":"cache","bytes":134217728},{"label":"data","bytes":130023424}],)"
            R"("is_demo":true})" "\n");
}

}  // namespace
}  // namespace ostrel::desktop
