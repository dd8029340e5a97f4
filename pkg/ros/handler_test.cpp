/*
 * Exercises the HTTP handler of ROS documents against a real Store over a temporary directory,
 * with one fixed clock and a counting random source, so ids, times and reply bodies are the same
 * on every run. Each test goes through `call`, which builds a POST request, sets the "id" path
 * parameter when one is given, runs one handler method and checks that the reply is JSON. The
 * tests compare exact bodies and status codes for listing, creating, replacing, validating,
 * exporting and deleting. They also check that bad bodies, unknown ids and failing file work leave
 * the store and its directory as they were.
 */
#include "pkg/ros/handler.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "pkg/ros/demo.hpp"
#include "platform/http/recorder.hpp"
#include "tests/kit/temp_dir.hpp"

namespace ostrel::ros {
namespace {

namespace fs = std::filesystem;
namespace http = platform::http;
using namespace std::chrono;

// Both the store and the handler read this clock, so createdAt, updatedAt and the export's
// generated stamp all carry this one instant.
const platform::TimePoint kNow = sys_days{2026y / 3 / 1} + 12h;

// "1,1,...,1", `n` ones.
std::string manyOnes(int n) {
  // For n = 3 this gives "1,1,1"; any n of 1 or less still gives a single "1".
  std::string out = "1";
  for (int i = 1; i < n; ++i) out += ",1";
  return out;
}

class HandlerTest : public ::testing::Test {
 protected:
  tests::kit::TempDir tmp_{"ros-handler"};
  fs::path dir_ = tmp_ / "docs";
  // Each draw returns the next count modulo n, so the first twelve draws over the 36-character id
  // alphabet are 0..11 and the first created id is "ros-abcdefghijkl".
  std::uint64_t draws_ = 0;
  // Member order matters: tmp_ and dir_ are built before store_, and handler_ is built from
  // store_, so store_ must be declared above it.
  Store store_{dir_, [] { return kNow; },
               [this](std::uint64_t n) -> platform::Result<std::uint64_t> { return draws_++ % n; }};
  Handler handler_{store_, [] { return kNow; }};

  using Method = void (Handler::*)(http::ResponseWriter&, http::Request&) const;

  // With an empty id no path parameter is set at all, which is how the tests reach the handler
  // with a missing id.
  http::ResponseRecorder call(Method m, std::string_view id = {}, std::string body = {}) {
    auto r = http::newRequest("POST", "/api/v1/ros", std::move(body));
    if (!id.empty()) r.pathParams = {{"id", std::string(id)}};
    http::ResponseRecorder w;
    (handler_.*m)(w, r);
    // Error replies must carry the JSON content type too, so this check runs for every call,
    // whatever the status.
    EXPECT_EQ(w.sentHeaders().get("Content-Type"), "application/json");
    return w;
  }

  // Stores the demo document through the store directly, not through the handler; on failure it
  // records a test failure and returns "".
  std::string createDemo() {
    auto doc = store_.Create(DemoDocument(kNow));
    EXPECT_TRUE(doc);
    return doc ? (*doc)->id : "";
  }
};

// Envelope keys come out ascending ("documents", "success", "total"), while the document's own
// fields keep their declared order.
TEST_F(HandlerTest, EnvelopesAreMapBuilt) {
  auto empty = call(&Handler::handleList);
  EXPECT_EQ(empty.code(), 200);
  EXPECT_EQ(empty.body(), "{\"documents\":[],\"success\":true,\"total\":0}\n");

  // A body followed by trailing text after its JSON object still creates the document and answers
  // 201.
  auto created = call(&Handler::handleCreate, {}, R"({"systemName":"S"} trailing words)");
  EXPECT_EQ(created.code(), 201);
  EXPECT_EQ(created.body(),
            R"({"document":{"id":"ros-abcdefghijkl","version":"","systemName":"S","description":"","queryTypes":null,)"
            R"("retrievalPaths":null,"riskControls":null,"selectionLogic":{"type":""},)"
            R"("createdAt":"2026-03-01T12:00:00Z","updatedAt":"2026-03-01T12:00:00Z"},"success":true})"
            "\n");
  // The file holds the reply's document.
  auto reply = platform::json::decodeBody(created.body());
  ASSERT_TRUE(reply);
  // The file on disk equals the indented encoding of the reply's document, so the client sees
  // exactly what was written.
  EXPECT_EQ(tmp_.read("docs/ros-abcdefghijkl.json"), platform::json::encodeIndentedFile((*reply)["document"]));

  auto list = call(&Handler::handleList);
  EXPECT_TRUE(list.body().ends_with("],\"success\":true,\"total\":1}\n")) << list.body();

  // Delete names the removed id in its reply.
  auto deleted = call(&Handler::handleDelete, "ros-abcdefghijkl");
  EXPECT_EQ(deleted.code(), 200);
  EXPECT_EQ(deleted.body(), "{\"deleted\":\"ros-abcdefghijkl\",\"success\":true}\n");
}

// Every malformed body gets 400 with one fixed INVALID_JSON error, on create and on update of a
// stored or an unknown id alike. Because the unknown id also gets 400 and not 404, the body is
// parsed before the id is looked up.
TEST_F(HandlerTest, BadBodiesAre400BeforeTheStoreIsTouched) {
  const std::string id = createDemo();
  const std::string cases[] = {
      "",
      "   ",
      "[]",
      "\"document\"",
      "null",
      R"({"systemName":1})",
      R"({"queryTypes":{}})",
      R"({"selectionLogic":{"rules":[{"priority":"high"}]}})",
      R"({"systemName":"cut)",
      R"({"description":")" + std::string(MaxDocumentBytes, 'x') + "\"}",
      // Nested past MaxConfigDepth: indented as a file, 9,000 levels around 10,000 ones would take about 180 MB.
      R"({"retrievalPaths":[{"config":{"k":)" + std::string(9000, '[') + manyOnes(10000) + std::string(9000, ']') + "}}]}",
  };
  for (const auto& body : cases) {
    for (std::string_view target : {std::string_view(), std::string_view(id), std::string_view("ros-unknown00000")}) {
      // An empty target selects create; a non-empty one selects update of that id.
      auto w = target.empty() ? call(&Handler::handleCreate, {}, body) : call(&Handler::handleUpdate, target, body);
      EXPECT_EQ(w.code(), 400) << body.substr(0, 40) << " " << target;
      EXPECT_EQ(w.body(), "{\"success\":false,\"error\":{\"code\":\"INVALID_JSON\",\"message\":\"Could not parse request body\"}}\n");
    }
  }
  // Afterwards only the demo document exists, still under its demo name, so no bad body reached
  // the store.
  ASSERT_EQ(store_.List().size(), 1u);
  EXPECT_EQ(store_.Get(id)->systemName, "TessaryChat RAG Assistant");
}

// Ids that could reach the file system, such as "..", "../docs" and "", get the same 404 as an
// unknown id, from every handler method that takes an id.
TEST_F(HandlerTest, UnknownIDsAre404) {
  const std::string notFound =
      "{\"success\":false,\"error\":{\"code\":\"NOT_FOUND\",\"message\":\"ROS document not found\"}}\n";
  for (std::string_view id : {"ros-unknown00000", "..", "../docs", ""}) {
    for (Method m : {&Handler::handleGet, &Handler::handleDelete, &Handler::handleValidate, &Handler::handleExport}) {
      auto w = call(m, id);
      EXPECT_EQ(w.code(), 404) << id;
      EXPECT_EQ(w.body(), notFound);
    }
    auto put = call(&Handler::handleUpdate, id, R"({"systemName":"x"})");
    EXPECT_EQ(put.code(), 404) << id;
  }
  EXPECT_TRUE(store_.List().empty());
  // No request created the data directory, so none of these ids led to file work.
  EXPECT_FALSE(fs::exists(dir_));
}

TEST_F(HandlerTest, ReplaceValidateAndExport) {
  const std::string id = createDemo();
  // The id and createdAt sent in the body are ignored; the store keeps its own, and the replace
  // drops every field the body left out.
  auto put = call(&Handler::handleUpdate, id, R"({"id":"ros-other","systemName":"Partial","createdAt":"x"})");
  EXPECT_EQ(put.code(), 200);
  auto doc = store_.Get(id);
  EXPECT_EQ(doc->systemName, "Partial");
  EXPECT_EQ(doc->createdAt, "2026-03-01T12:00:00Z");
  std::string document;
  // The reply's document is the stored document encoded, not an echo of the request body.
  platform::json::appendTo(document, toJson(*doc));
  EXPECT_EQ(put.body(), "{\"document\":" + document + ",\"success\":true}\n");

  // An invalid document still answers 200; the verdict is in the result.
  auto validated = call(&Handler::handleValidate, id);
  EXPECT_EQ(validated.code(), 200);
  // After the partial replace the document has no query types, so the first error is on
  // "queryTypes".
  EXPECT_TRUE(validated.body().starts_with("{\"result\":{\"valid\":false,\"errors\":[{\"field\":\"queryTypes\""))
      << validated.body();
  EXPECT_TRUE(validated.body().ends_with("},\"success\":true}\n"));

  auto exported = call(&Handler::handleExport, id);
  EXPECT_EQ(exported.code(), 200);
  // Missing lists export as empty arrays, keys are snake_case and ascending, and generated comes
  // from the handler's clock.
  EXPECT_EQ(exported.body(),
            R"({"result":{"tlbSection":{"description":"","query_types":[],"retrieval_paths":[],"risk_controls":[],)"
            R"("ros_version":"","selection_logic":{"type":""},"system_name":"Partial"},"format":"tlb-ros-v1",)"
            R"("generated":"2026-03-01T12:00:00Z"},"success":true})"
            "\n");
}

// Putting a regular file where the data directory should be makes every write fail. Create, update
// and delete then each answer 500 with a generic PERSIST_ERROR message, and the stored demo
// document is untouched.
TEST_F(HandlerTest, FailedFileWorkIs500AndChangesNothing) {
  const std::string id = createDemo();
  fs::remove_all(dir_);
  tmp_.write("docs", "not a directory");
  const std::string failure =
      "{\"success\":false,\"error\":{\"code\":\"PERSIST_ERROR\",\"message\":\"An internal error occurred. Please try "
      "again.\"}}\n";
  auto post = call(&Handler::handleCreate, {}, R"({"systemName":"new"})");
  auto put = call(&Handler::handleUpdate, id, R"({"systemName":"new"})");
  auto del = call(&Handler::handleDelete, id);
  for (const auto* w : {&post, &put, &del}) {
    EXPECT_EQ(w->code(), 500);
    EXPECT_EQ(w->body(), failure);
  }
  ASSERT_EQ(store_.List().size(), 1u);
  EXPECT_EQ(store_.Get(id)->systemName, "TessaryChat RAG Assistant");
}

}  // namespace
}  // namespace ostrel::ros
