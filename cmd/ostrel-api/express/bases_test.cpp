/*
 * Mounts both base routes under /api/v1 on a new router for each request and checks whole reply
 * bodies. The list test pins the first and last rows, the row count and the id order. The files
 * test installs a script under the tool's name for each case and compares the exact JSON that each
 * output shape produces.
 */
#include "cmd/ostrel-api/express/bases.hpp"

#include <gtest/gtest.h>

#include "platform/http/recorder.hpp"
#include "platform/http/router.hpp"
#include "tests/kit/fake_tools.hpp"

namespace ostrel::app::express {
namespace {

namespace http = platform::http;

struct Answer {
  int status;
  std::string body;
};

// Returns the status and body; the Content-Type check runs on every request, failures included.
Answer get(const RuntimeBaseCatalog& catalog, const std::string& target) {
  // The runner and router last only for this call; the handler's by-reference captures are fine
  // because the request finishes before the function returns.
  const workloads::CliRunner runner(std::chrono::seconds(5));
  http::Router root;
  auto& api = root.mount("/api/v1");
  api.get("/bases", handleListBases(catalog));
  // The settings are empty, so the tool runs with none set.
  api.get("/bases/{id}/files",
          handleBaseFiles(catalog, runner, std::make_shared<platform::settings::Values>(), false));
  http::ResponseRecorder w;
  auto r = http::newRequest("GET", target);
  root.handler()(w, r);
  EXPECT_EQ(w.sentHeaders().get("Content-Type"), "application/json") << target;
  return {w.code(), w.body()};
}

TEST(Bases, ListInTableOrder) {
  const auto catalog = NewRuntimeBaseCatalog("https://src.test/bases");
  const Answer a = get(catalog, "/api/v1/bases");
  EXPECT_EQ(a.status, 200);
  // Row keys are expected in alphabetical order, description first, and every row's source is the
  // URL given to the catalog.
  EXPECT_TRUE(a.body.starts_with(
      R"J({"bases":[{"description":"CA certs, timezone, /etc basics. No shell, no package manager, no distro. Every file auditable.","for":"Static binaries (Go, Rust, C++)","id":"jorv-runtime-minimal","size":"~304 KB","source":"https://src.test/bases"},)J"));
  EXPECT_TRUE(a.body.ends_with(
      R"J("id":"jorv-runtime-web","size":"~2 MB","source":"https://src.test/bases"}],"note":"All bases are source-available. Build scripts and full file listings available at the source URL.","success":true})J"
      "\n"));
  auto v = platform::json::decodeBody(a.body);
  // The expected ids follow the table's order.
  ASSERT_EQ((*v)["bases"].size(), 7u);
  const char* ids[] = {"jorv-runtime-minimal", "jorv-runtime-glibc", "jorv-runtime-musl", "jorv-runtime-node-20",
                       "jorv-runtime-python-312", "jorv-runtime-java-21", "jorv-runtime-web"};
  for (std::size_t i = 0; i < 7; ++i) EXPECT_EQ((*v)["bases"][i]["id"], ids[i]);
}

TEST(Bases, FilesListingShapes) {
  const auto catalog = NewRuntimeBaseCatalog("https://src.test/bases");
  // JSON output keeps its object member order, b before a. Line output loses only the outer
  // spaces. Empty output gives null. A non-zero exit gives [] with the note. Uppercase and ".."
  // ids answer 404, because lookup is exact.
  const struct {
    std::string script, target;
    int status;
    std::string want;
  } cases[] = {
      {R"J(echo '["/bin/sh", {"b":1,"a":2}]')J", "/api/v1/bases/jorv-runtime-web/files", 200,
       R"J({"base":"jorv-runtime-web","files":["/bin/sh",{"b":1,"a":2}],"success":true})J"},
      {R"J(printf '/etc/passwd\n\n /usr/lib/x \n')J", "/api/v1/bases/jorv-runtime-musl/files", 200,
       R"J({"base":"jorv-runtime-musl","files":["/etc/passwd"," /usr/lib/x"],"success":true})J"},
      {"exit 0", "/api/v1/bases/jorv-runtime-glibc/files", 200,
       R"J({"base":"jorv-runtime-glibc","files":null,"success":true})J"},
      {"echo '[1,2] [3]'", "/api/v1/bases/jorv-runtime-glibc/files", 200,
       R"J({"base":"jorv-runtime-glibc","files":["[1,2] [3]"],"success":true})J"},
      {"echo broken >&2; exit 3", "/api/v1/bases/jorv-runtime-minimal/files", 200,
       R"J({"base":"jorv-runtime-minimal","files":[],"note":"File listing not available locally. View files at https://src.test/bases","success":true})J"},
      {"exit 0", "/api/v1/bases/JORV-RUNTIME-WEB/files", 404,
       R"J({"success":false,"error":{"code":"NOT_FOUND","message":"Runtime base 'JORV-RUNTIME-WEB' not found"}})J"},
      {"exit 0", "/api/v1/bases/../files", 404,
       R"J({"success":false,"error":{"code":"NOT_FOUND","message":"Runtime base '..' not found"}})J"},
  };
  for (const auto& c : cases) {
    tests::kit::FakeTools tools;
    // The script exits 9 unless its first two arguments are "base files", so a case passes only if
    // the handler calls the tool with them; the case's own script then produces the output.
    tools.add("jorv", "[ \"$1 $2\" = \"base files\" ] || exit 9\n" + c.script);
    const Answer a = get(catalog, c.target);
    EXPECT_EQ(a.status, c.status) << c.script;
    EXPECT_EQ(a.body, c.want + "\n") << c.script;
  }
  // With no tool found at all, the handler takes the same failure branch as a non-zero exit.
  tests::kit::FakeTools none;  // no tool installed at all
  EXPECT_EQ(get(catalog, "/api/v1/bases/jorv-runtime-web/files").body,
            R"J({"base":"jorv-runtime-web","files":[],"note":"File listing not available locally. View files at https://src.test/bases","success":true})J"
            "\n");
}

}  // namespace
}  // namespace ostrel::app::express
