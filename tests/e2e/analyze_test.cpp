// POST /api/v1/workload/analyze through the built binary: real uploads,
// hostile archives, and the private temporary directory gone after each reply.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "pkg/analyzer/test_support.hpp"
#include "tests/kit/binary_process.hpp"
#include "tests/kit/fetch.hpp"

namespace ostrel::tests {
namespace {

using kit::fetch;
namespace fs = std::filesystem;

// Uploads rotate over 40 keys, each mapped to its own workspace; at 10 requests per key per
// minute, a test can make 400 uploads before one is limited, and the server is started anew for
// each test.
constexpr int kKeys = 40;
const std::string kBoundary = "----ostrel-e2e-Boundary";

// content goes in raw, so it must not contain the boundary line.
std::string formBody(const std::string& field, const std::string& fileName, const std::string& content) {
  return "--" + kBoundary + "\r\nContent-Disposition: form-data; name=\"" + field + "\"; filename=\"" + fileName +
         "\"\r\nContent-Type: application/octet-stream\r\n\r\n" + content + "\r\n--" + kBoundary + "--\r\n";
}

// A file that cannot be opened gives an empty string.
std::string fileBytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class AnalyzeUpload : public ::testing::Test {
 protected:
  void SetUp() override {
    // One workspace per key, so that the convert tier's 10 requests per minute
    // apply to each key separately.
    std::string keys, map;
    // With 2 keys this would give "k0,k1" and "k0:ws0,k1:ws1".
    for (int i = 0; i < kKeys; ++i) {
      keys += (i ? "," : "") + std::string("k") + std::to_string(i);
      map += (i ? "," : "") + std::string("k") + std::to_string(i) + ":ws" + std::to_string(i);
    }
    port_ = kit::freePort();
    proc_ = std::make_unique<kit::BinaryProcess>(kit::ProcessOptions{
        .args = {"-addr", "127.0.0.1:" + std::to_string(port_)}, .env = {{"JORV_API_KEYS", keys}, {"JORV_WORKSPACE_MAP", map}}});
    ASSERT_FALSE(proc_->start());
    ASSERT_FALSE(proc_->waitForPort(port_)) << proc_->stderrText();
  }

  // Keys are taken in turn: k0, k1, ..., k39, then k0 again.
  kit::FetchResult upload(const std::string& body, const std::string& contentType = "multipart/form-data; boundary=" + kBoundary) {
    std::string key = "k" + std::to_string(nextKey_++ % kKeys);
    return fetch("http://127.0.0.1:" + std::to_string(port_) + "/api/v1/workload/analyze",
                 {.method = "POST",
                  .headers = {{"Authorization", "Bearer " + key}, {"Content-Type", contentType}},
                  .body = body,
                  .timeout = std::chrono::seconds(60)});
  }

  // The request directories left in the server's temporary directory.
  std::vector<std::string> leftovers() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(proc_->dir()))
      if (e.path().filename().string().rfind("jorv-analyze-", 0) == 0) out.push_back(e.path().string());
    return out;
  }

  unsigned short port_ = 0;
  int nextKey_ = 0;
  std::unique_ptr<kit::BinaryProcess> proc_;
};

TEST_F(AnalyzeUpload, NodeApplicationAndBinary) {
  analyzer::testing::Scratch s;
  fs::path archive = s.root() / "app.tar.gz";
  // Builds a gzip tar of package.json and server.js in memory; entries are added with only their
  // name and size set.
  analyzer::testing::python(
      s.root(),
      "t = tarfile.open(out, 'w:gz')\n"
      "files = [('package.json', b'{\"main\":\"index.js\",\"scripts\":{\"start\":\"node server.js\"},\"dependencies\":{\"express\":\"4\"}}'),\n"
      "         ('server.js', b'require(\"http\").createServer().listen(3000)')]\n"
      "for n, d in files:\n"
      "    i = tarfile.TarInfo(n); i.size = len(d); t.addfile(i, io.BytesIO(d))",
      archive);
  auto r = upload(formBody("workload", "app.tar.gz", fileBytes(archive)));
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.headers.get("Content-Type"), "application/json");
  auto doc = nlohmann::json::parse(r.body);
  EXPECT_EQ(doc.begin().key(), "filename");  // keys in ascending order
  EXPECT_EQ(doc["filename"], "app.tar.gz");
  EXPECT_EQ(doc["success"], true);
  const auto& result = doc["result"];
  EXPECT_EQ(result["type"], "nodejs");
  EXPECT_EQ(result["base"], "jorv-runtime-node-20");
  EXPECT_EQ(result["ports"][0]["port"], 3000);
  EXPECT_EQ(result["entrypoint"], nlohmann::json::array({"node", "server.js"}));
  EXPECT_EQ(result["packages"]["framework"], "Express.js");
  // Each request's directory must be gone once its reply has been read.
  EXPECT_TRUE(leftovers().empty());

  // The program's only sign of a port is the string ":9090" in its data, which the analyzer
  // reports as port 9090.
  fs::path src = s.write("main.c", "const char *a = \":9090\"; int main(void){return 0;}\n");
  ASSERT_EQ(analyzer::testing::run("gcc -o " + (s.root() / "server").string() + " " + src.string()), 0);
  // The client name comes back unchanged as filename; the entrypoint uses only its last component,
  // giving /app/server.
  r = upload(formBody("workload", "../../server", fileBytes(s.root() / "server")));
  ASSERT_EQ(r.status, 200) << r.body;
  doc = nlohmann::json::parse(r.body);
  EXPECT_EQ(doc["filename"], "../../server");
  EXPECT_EQ(doc["result"]["type"], "binary");
  EXPECT_EQ(doc["result"]["entrypoint"], nlohmann::json::array({"/app/server"}));
  EXPECT_EQ(doc["result"]["binary"]["linking"], "dynamic");
  EXPECT_EQ(doc["result"]["ports"][0]["port"], 9090);
  EXPECT_TRUE(leftovers().empty());

  // The client's file name is data only, whatever its length: it never names a file here.
  const std::string longName = "../" + std::string(300, 's');
  // 300 characters is longer than the 255-byte file name limit of common Linux file systems, yet
  // the upload is still analysed.
  r = upload(formBody("workload", longName, fileBytes(s.root() / "server")));
  ASSERT_EQ(r.status, 200) << r.body;
  doc = nlohmann::json::parse(r.body);
  EXPECT_EQ(doc["filename"], longName);
  EXPECT_EQ(doc["result"]["entrypoint"], nlohmann::json::array({"/app/" + std::string(300, 's')}));
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(AnalyzeUpload, HostileUploadsAreRefusedAndLeaveNothing) {
  analyzer::testing::Scratch s;
  // Lies in the server's directory, outside the request directory; no case may create it, and this
  // is checked after each one.
  fs::path outside = proc_->dir() / "outside-evil";
  struct Case {
    std::string name, fileName, code;  // code builds `out`; ABS is a path outside the request directory
    int status;
    std::string errorCode, logLine;
  };
  // Each snippet begins with one of these openers; tar_add comes from kTarHelpers.
  const std::string tar = "t = tarfile.open(out, 'w')\n";
  const std::string zip = "z = zipfile.ZipFile(out, 'w', zipfile.ZIP_DEFLATED)\n";
  // The zip bomb writes 1024 chunks of 1 MiB plus one byte, 1073741825 bytes in all, one over the
  // logged limit. The tar bomb has 100001 entries, one over 100000. The cut gzip is not refused:
  // it answers 200 and is analysed as a single file.
  std::vector<Case> cases = {
      {"absolute name", "a.tar", tar + "tar_add(t, ABS, b'x')", 400, "MALICIOUS_ARCHIVE", "Zip slip detected: path escapes extraction directory"},
      {"dot-dot name", "a.zip", zip + "z.writestr('../evil', 'x')", 400, "MALICIOUS_ARCHIVE",
       "Zip slip detected: path escapes extraction directory: \"../evil\""},
      {"symlink to /etc then a file through it", "a.tar",
       tar + "tar_add(t, 'etc', type=tarfile.SYMTYPE, linkname='/etc')\ntar_add(t, 'etc/evil', b'x')", 400, "MALICIOUS_ARCHIVE",
       "Zip slip detected: symlink escapes extraction directory: \"etc\" -> \"/etc\""},
      {"hard link outside", "a.tar", tar + "tar_add(t, 'h', type=tarfile.LNKTYPE, linkname='../../' + ABS)", 400,
       "MALICIOUS_ARCHIVE", "Zip slip detected: symlink escapes extraction directory: \"h\""},
      {"duplicate zip entries", "a.zip", zip + "z.writestr('a', '1')\nz.writestr('a', '2')", 400, "MALICIOUS_ARCHIVE",
       "Archive refused: entry name repeats: \"a\""},
      {"fifo entry", "a.tar", tar + "tar_add(t, 'p', type=tarfile.FIFOTYPE)", 400, "MALICIOUS_ARCHIVE",
       "Archive refused: entry of an unsupported type: \"p\""},
      {"device entry", "a.tar", tar + "tar_add(t, 'sda', type=tarfile.BLKTYPE, devmajor=8)", 400, "MALICIOUS_ARCHIVE",
       "Archive refused: entry of an unsupported type: \"sda\""},
      {"zip bomb", "bomb.zip",
       zip + "with z.open('big', 'w', force_zip64=True) as f:\n    c = b'\\0' * (1 << 20)\n    for _ in range(1024): f.write(c)\n    f.write(b'\\0')",
       400, "MALICIOUS_ARCHIVE", "Archive refused: unpacked size over 1073741824 bytes"},
      {"tar bomb", "bomb.tar.gz", "t = tarfile.open(out, 'w:gz')\nfor i in range(100001): t.addfile(tarfile.TarInfo('f%d' % i))", 400,
       "MALICIOUS_ARCHIVE", "Archive refused: more than 100000 entries"},
      {"truncated archive", "cut.tar.gz",
       "t = tarfile.open(out, 'w:gz')\ntar_add(t, 'package.json', os.urandom(100000))\nt.close()\n"
       "d = open(out, 'rb').read()\nopen(out, 'wb').write(d[:len(d) // 2])",
       200, "", ""},
  };
  // Snippet i writes its archive to in<i>, after first setting ABS to the outside path; all of
  // them run in one Python batch.
  std::vector<std::pair<std::string, fs::path>> snippets;
  for (std::size_t i = 0; i < cases.size(); ++i)
    snippets.emplace_back("ABS = '" + outside.string() + "'\n" + cases[i].code, s.root() / ("in" + std::to_string(i)));
  analyzer::testing::pythonBatch(s.root(), analyzer::testing::kTarHelpers, snippets);

  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    auto r = upload(formBody("workload", c.fileName, fileBytes(snippets[i].second)));
    ASSERT_EQ(r.status, c.status) << r.body;
    auto doc = nlohmann::json::parse(r.body);
    if (c.status == 200) {
      EXPECT_EQ(doc["result"]["type"], "custom");  // the archive itself, analysed as one file
      EXPECT_EQ(doc["result"]["confidence"], 30);
    } else {
      // Every refusal shares one public code and message; the reason it was refused appears only
      // in the server log, checked next.
      EXPECT_EQ(doc, nlohmann::json::parse(R"({"error":{"code":")" + c.errorCode +
                                           R"(","message":"Archive contains paths that escape the extraction directory"},"success":false})"));
      EXPECT_TRUE(proc_->waitForStderr(c.logLine)) << proc_->stderrText();
    }
    // Also checked for the truncated archive that passes.
    EXPECT_FALSE(fs::exists(outside));
    EXPECT_TRUE(leftovers().empty());
  }
}

TEST_F(AnalyzeUpload, RefusesBadForms) {
  struct Case {
    std::string name, body, contentType;
    std::string code, message;
  };
  const std::string type = "multipart/form-data; boundary=" + kBoundary;
  // An empty form first, to learn the framing size.
  std::string oversized = formBody("workload", "big.bin", "");
  // The content fills the body to exactly 256 MiB + 1 = 268435457 bytes.
  oversized = formBody("workload", "big.bin", std::string((256u << 20) + 1 - oversized.size(), 'a'));
  // Cutting at 60 bytes ends the body inside the part's headers. A value with no filename and a
  // part under another field name both count as no file.
  std::vector<Case> cases = {
      {"no file field", formBody("other", "a.tar", "x"), type, "MISSING_FILE", "No 'workload' file in upload"},
      {"value instead of a file",
       "--" + kBoundary + "\r\nContent-Disposition: form-data; name=\"workload\"\r\n\r\nx\r\n--" + kBoundary + "--\r\n", type,
       "MISSING_FILE", "No 'workload' file in upload"},
      {"not multipart", "{}", "application/json", "INVALID_UPLOAD", "Expected multipart form with 'workload' file field"},
      {"truncated form", formBody("workload", "a", "x").substr(0, 60), type, "INVALID_UPLOAD",
       "Expected multipart form with 'workload' file field"},
      {"256 MiB and one byte", oversized, type, "INVALID_UPLOAD", "Expected multipart form with 'workload' file field"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = upload(c.body, c.contentType);
    ASSERT_EQ(r.status, 400) << r.error;
    EXPECT_EQ(nlohmann::json::parse(r.body),
              nlohmann::json::parse(R"({"error":{"code":")" + c.code + R"(","message":")" + c.message + R"("},"success":false})"));
    EXPECT_TRUE(leftovers().empty());
  }
  // Confirms the size arithmetic used above.
  EXPECT_EQ(oversized.size(), (256u << 20) + 1);
}

}  // namespace
}  // namespace ostrel::tests
