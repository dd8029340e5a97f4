/*
 * Tests the analyzer through Analyze on scratch files, and calls analyzeNodeJSText,
 * scanBinaryBytes and toJson directly. Most tests are tables: each case builds its input, makes
 * one call and compares the fields it pins, with SCOPED_TRACE naming the failing case. Scratch
 * supplies a fresh root directory to write files under.
 */
#include "pkg/analyzer/detect.hpp"

#include <sys/stat.h>

#include "pkg/analyzer/test_support.hpp"

namespace ostrel::analyzer {
namespace {

using namespace testing;
using Words = std::vector<std::string>;

// Each case gets a fresh Scratch, so one case's markers never leak into the next. firstWhy pins
// which marker won, since that marker is quoted in the first decision.
TEST(AnalyzeDirectory, FirstMatchingTopLevelNameDecides) {
  struct Case {
    std::string name;
    std::vector<std::string> files;  // a trailing "/" makes a directory
    std::string type;
    int confidence;
    std::string base;
    std::string firstWhy;
  };
  std::vector<Case> cases = {
      {"node wins over python", {"package.json", "requirements.txt"}, "nodejs", 90, "jorv-runtime-node-20",
       "package.json detected — Node.js project"},
      {"python markers in order", {"Pipfile", "setup.py"}, "python", 85, "jorv-runtime-python-312", "Python indicator found: setup.py"},
      {"pyproject", {"pyproject.toml"}, "python", 85, "jorv-runtime-python-312", "Python indicator found: pyproject.toml"},
      {"java markers in order", {"build.gradle.kts", "build.gradle"}, "java", 85, "jorv-runtime-java-21",
       "Java indicator found: build.gradle"},
      {"static site", {"index.html", "style.css"}, "static-site", 85, "jorv-runtime-web", "index.html found — static site"},
      {"a marker that is a directory still counts", {"pom.xml/"}, "java", 85, "jorv-runtime-java-21", "Java indicator found: pom.xml"},
      {"only nested markers", {"project/package.json"}, "custom", 20, "jorv-runtime-minimal",
       "No recognized package manager or entry point found in directory"},
      {"empty", {}, "custom", 20, "jorv-runtime-minimal", "No recognized package manager or entry point found in directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Scratch s;
    for (const auto& f : c.files) {
      // A marker made as a directory must still count, since only existence is tested.
      // "project/package.json" makes a nested marker, which the analyzer does not look at.
      if (f.back() == '/')
        fs::create_directories(s.root() / f);
      else
        s.write(f, "");
    }
    // No fileName is passed; it matters only for single files.
    auto r = Analyze(s.root().string());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->type, c.type);
    EXPECT_EQ(r->confidence, c.confidence);
    EXPECT_EQ(r->base, c.base);
    EXPECT_EQ(r->isolation, "jorvainer");
    ASSERT_FALSE(r->decisions.empty());
    EXPECT_EQ(r->decisions.front().why, c.firstWhy);
  }
}

TEST(AnalyzeNodeJS, ReadsPackageJson) {
  struct Case {
    std::string name;
    std::optional<std::string> json;
    std::optional<Words> entrypoint;
    std::string entryPoint, framework, version;
    int deps, devDeps;
  };
  // "express named before next" lists next first in the JSON yet expects Express.js, because the
  // framework table is searched in its own order. The start script has two spaces and a quoted "30
  // 00", which must come back as one word. In "wrong types are ignored" each key has a JSON type
  // the code skips, so dependencies given as an array is not counted.
  std::vector<Case> cases = {
      {"express named before next", R"({"dependencies":{"next":"1","express":"4"},"devDependencies":{"a":"1","b":"2"}})",
       std::nullopt, "", "Express.js", "", 2, 2},
      {"start script split into its words", R"({"scripts":{"start":"node  server.js --port \"30 00\""},"main":"index.js"})",
       Words{"node", "server.js", "--port", "30 00"}, "node  server.js --port \"30 00\"", "", "", 0, 0},
      {"main when no start", R"({"main":"index.js","engines":{"node":">=20"}})", Words{"node", "index.js"}, "index.js", "", ">=20", 0, 0},
      {"empty start falls back to main", R"({"scripts":{"start":""},"main":"app.js"})", Words{"node", "app.js"}, "app.js", "", "", 0, 0},
      {"dev dependencies never name the framework", R"({"devDependencies":{"express":"4"},"dependencies":{"@sveltejs/kit":"1"}})",
       std::nullopt, "", "SvelteKit", "", 1, 1},
      {"wrong types are ignored", R"({"dependencies":[1],"scripts":{"start":5},"main":7,"engines":{"node":20}})", std::nullopt, "", "",
       "", 0, 0},
      {"malformed", R"({"main":)", std::nullopt, "", "", "", 0, 0},
      {"not an object", R"(["main"])", std::nullopt, "", "", "", 0, 0},
      {"unreadable", std::nullopt, std::nullopt, "", "", "", 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AnalysisResult r = analyzeNodeJSText(c.json);
    EXPECT_EQ(r.type, "nodejs");
    EXPECT_EQ(r.entrypoint, c.entrypoint);
    ASSERT_TRUE(r.packages);
    EXPECT_EQ(r.packages->manager, "npm");
    EXPECT_EQ(r.packages->entryPoint, c.entryPoint);
    EXPECT_EQ(r.packages->framework, c.framework);
    EXPECT_EQ(r.packages->version, c.version);
    EXPECT_EQ(r.packages->dependencies, c.deps);
    EXPECT_EQ(r.packages->devDeps, c.devDeps);
    // Every case yields three decisions, the second quoting the devDependencies count.
    ASSERT_EQ(r.decisions.size(), 3u);
    EXPECT_EQ(r.decisions[1].why, std::to_string(c.devDeps) + " dev dependencies excluded from deployment (not needed at runtime)");
    ASSERT_EQ(r.ports.size(), 1u);
    EXPECT_EQ(r.ports[0].port, 3000);
  }
}

// The marker's presence alone still makes the directory Node.js, but its text must not be used in
// any of these cases. The FIFO is not a regular file. The symlink points at a file outside whose
// main would otherwise appear. The padded file exceeds kPackageJsonMaxBytes.
TEST(AnalyzeNodeJS, PackageJsonThatIsNoRegularFileIsNotRead) {
  Scratch s;
  fs::path outside = s.write("outside/package.json", R"({"main":"secret.js"})");
  struct Case {
    std::string name;
    std::function<void(const fs::path&)> make;
  };
  std::vector<Case> cases = {
      {"fifo", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
      {"symlink", [&](const fs::path& p) { fs::create_symlink(outside, p); }},
      {"oversized", [](const fs::path& p) {
         std::ofstream(p) << R"({"main":"big.js","pad":")" << std::string(kPackageJsonMaxBytes, 'x') << "\"}";
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path dir = s.root() / c.name;
    fs::create_directories(dir);
    c.make(dir / "package.json");
    auto r = Analyze(dir.string());  // a FIFO would block forever if it were opened for reading
    ASSERT_TRUE(r);
    EXPECT_EQ(r->type, "nodejs");
    EXPECT_FALSE(r->entrypoint);
    EXPECT_EQ(r->packages->entryPoint, "");
  }
}

TEST(ScanBinaryBytes, FirstPatternsWin) {
  struct Case {
    std::string bytes;
    int port;  // 0: none
    std::string healthPath;
    int healthPort;
  };
  // "/ping only" gets port 8080 because no port string is present. ":443 /healthz" reports
  // "/health", which is tried first and is a prefix of "/healthz". The length argument keeps the
  // embedded NUL bytes (12 bytes in all), so the search runs over raw bytes, not C strings.
  std::vector<Case> cases = {
      {"listen :80 and :8080", 8080, "", 0},
      {"only :80 here", 80, "", 0},
      {":443 /healthz", 443, "/health", 443},
      {"/ping only", 0, "/ping", 8080},
      {"/readyz :5000", 5000, "/ready", 5000},
      {std::string("\0:9090\0/ping", 12), 9090, "/ping", 9090},
      {"nothing", 0, "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    PortScan scan = scanBinaryBytes(c.bytes);
    if (c.port == 0) {
      EXPECT_TRUE(scan.ports.empty());
    } else {
      ASSERT_EQ(scan.ports.size(), 1u);
      EXPECT_EQ(scan.ports[0].port, c.port);
      EXPECT_EQ(scan.ports[0].reason, "Found \":" + std::to_string(c.port) + "\" in binary strings");
    }
    if (c.healthPath.empty()) {
      EXPECT_FALSE(scan.health);
    } else {
      ASSERT_TRUE(scan.health);
      EXPECT_EQ(scan.health->path, c.healthPath);
      EXPECT_EQ(scan.health->port, c.healthPort);
      EXPECT_EQ(scan.health->reason, "Found \"" + c.healthPath + "\" in binary strings");
    }
  }
}

// Each file holds "PK not really", which is not ELF, so only the name decides. Only the ".jar"
// suffix, in any case, gives java; ".zip" earns nothing. A FIFO is not opened as a regular file
// and ends as custom.
TEST(AnalyzeSingleFile, ByContentThenName) {
  Scratch s;
  struct Case {
    std::string name;
    std::string type;
    int confidence;
    std::optional<Words> entrypoint;
  };
  std::vector<Case> cases = {
      {"app.JAR", "java", 90, Words{"java", "-jar", "/app/app.JAR"}},
      {"notes.txt", "custom", 30, std::nullopt},
      {"broken.zip", "custom", 30, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = Analyze(s.write(c.name, "PK not really").string());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->type, c.type);
    EXPECT_EQ(r->confidence, c.confidence);
    EXPECT_EQ(r->entrypoint, c.entrypoint);
  }
  fs::path fifo = s.root() / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto r = Analyze(fifo.string());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->type, "custom");
}

TEST(Analyze, MissingPathIsTheOnlyError) {
  auto r = Analyze("/nonexistent/analyzer/path");
  ASSERT_FALSE(r);
  // Checks only the message prefix, since the strerror text after it varies.
  EXPECT_EQ(r.error().message().rfind("cannot access workload: stat /nonexistent/analyzer/path: ", 0), 0u);
  ASSERT_NE(r.error().cause(), nullptr);
}

TEST(AnalysisResultJson, KeepsRecordOrderAndLeavesOutEmptyMembers) {
  // The Node.js case fixes the full key order, and shows version and dev_deps written even when
  // empty or 0.
  AnalysisResult node = analyzeNodeJSText(R"j({"dependencies":{"fastify":"4"},"main":"i.js"})j");
  EXPECT_EQ(toJson(node).dump(),
            R"j({"type":"nodejs","confidence":90,"base":"jorv-runtime-node-20","base_reason":"Node.js project detected — using jorv-runtime-node-20 (Node.js 20 LTS, no dev tools, ~25 MB).","entrypoint":["node","i.js"],)j"
            R"j("ports":[{"port":3000,"protocol":"http","reason":"Default Node.js port"}],)j"
            R"j("env_hints":[{"name":"PORT","description":"HTTP listen port","required":false,"default":"3000"},{"name":"NODE_ENV","description":"Node environment","required":false,"default":"production"}],)j"
            R"j("isolation":"jorvainer","iso_reason":"Standard Node.js application — container isolation is optimal.",)j"
            R"j("packages":{"manager":"npm","runtime":"node","version":"","dependencies":1,"dev_deps":0,"entry_point":"i.js","framework":"Fastify"},)j"
            R"j("decisions":[{"what":"Runtime base","choice":"jorv-runtime-node-20","why":"package.json detected — Node.js project"},)j"
            R"j({"what":"Dev dependencies","choice":"excluded","why":"0 dev dependencies excluded from deployment (not needed at runtime)"},)j"
            R"j({"what":"Isolation","choice":"jorvainer","why":"Standard Node.js application — no kernel dependencies"}]})j");

  // This hand-built result shows what is left out: ports, env_hints, packages, dyn_libs and
  // interpreter are absent. A health check with port 0 and an empty path shrinks to type and
  // reason. entrypoint is still written as null, and decisions as [].
  AnalysisResult bin;
  bin.type = "binary";
  bin.healthCheck = DetectedHealth{"http", 0, "", "r"};
  bin.binary = BinaryInfo{"EM_X86_64", "static", true, 10, {}, ""};
  EXPECT_EQ(toJson(bin).dump(),
            R"j({"type":"binary","confidence":0,"base":"","base_reason":"","entrypoint":null,"health_check":{"type":"http","reason":"r"},)j"
            R"j("isolation":"jorvainer","iso_reason":"","binary":{"arch":"EM_X86_64","linking":"static","stripped":true,"size":10},"decisions":[]})j");
}

}  // namespace
}  // namespace ostrel::analyzer
