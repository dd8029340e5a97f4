/*
 * Tests the upload path end to end: savedName on awkward client names, the bounds formLimits sets,
 * and analyzeUpload. The analyzeUpload inputs are archives written by Python snippets and a
 * compiled ELF binary. Each case checks status, error code, log prefix, analysis type and
 * confidence. After every case the temporary root must be empty again, so no outcome may leave
 * files behind.
 */
#include "pkg/analyzer/upload.hpp"

#include "pkg/analyzer/test_support.hpp"
#include "platform/http/recorder.hpp"

namespace ostrel::analyzer {
namespace {

using namespace testing;
namespace multipart = platform::multipart;

TEST(SavedName, KeepsOnlyTheLastElement) {
  struct Case {
    const char* client;
    const char* saved;
  } cases[] = {{"app.tar.gz", "app.tar.gz"}, {"../../app.tar.gz", "app.tar.gz"}, {"/abs/server", "server"},
               {"dir/", "upload"},           {".", "upload"},                     {"..", "upload"},
               {"a/..", "upload"},           {"", "upload"},                      {"a\\b.zip", "a\\b.zip"}};
  for (const auto& c : cases) EXPECT_EQ(savedName(c.client), c.saved) << c.client;
}

// The upload of `content` under the client file name `name`, as the form reader yields it.
multipart::Form uploaded(const std::string& name, const std::string& content) {
  // A one-part multipart body with boundary "b" and field "workload"; the name goes into the
  // quoted filename as it is.
  std::string body = "--b\r\nContent-Disposition: form-data; name=\"workload\"; filename=\"" + name + "\"\r\n\r\n" + content + "\r\n--b--\r\n";
  platform::http::StringBody src(body);
  auto form = multipart::readForm(platform::Context::background(), src, "multipart/form-data; boundary=b", {});
  EXPECT_TRUE(form);
  return std::move(*form);
}

std::string fileBytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(FormLimits, UploadBoundsAndSpoolDirectory) {
  const platform::multipart::Limits limits = formLimits({.tempRoot = "/srv/spool", .limits = {}});
  EXPECT_EQ(limits.maxBodyBytes, 256ull << 20);
  EXPECT_EQ(limits.maxMemoryBytes, 64ull << 20);
  EXPECT_EQ(limits.spoolDir, "/srv/spool");
  EXPECT_EQ(formLimits({}).spoolDir, "");
}

TEST(AnalyzeUpload, AnswersEachOutcomeAndLeavesNothingBehind) {
  Scratch s;
  fs::path src = s.write("main.c", "int main(void){return 0;}\n");
  // A real executable compiled from main.c, uploaded for the cases that give no Python code.
  ASSERT_EQ(run("gcc -o " + (s.root() / "server").string() + " " + src.string()), 0);
  struct Case {
    std::string name, clientName, code;  // code builds `out` in Python, or "" to upload the server binary
    int status;
    std::string errorCode, type, logPrefix;
    int confidence;
  };
  // A gzip tar holding a package.json whose start script runs node server.js, and an empty
  // server.js.
  const std::string node =
      "t = tarfile.open(out, 'w:gz')\n"
      "for n, d in [('package.json', b'{\"scripts\":{\"start\":\"node server.js\"}}'), ('server.js', b'')]:\n"
      "    i = tarfile.TarInfo(n); i.size = len(d); t.addfile(i, io.BytesIO(d))\n";
  // The dangling link extracts, then fails the tree check and is logged under "Zip slip detected:
  // ". The fifo entry's newline shows escaped inside quotes in its log line. The corrupt zip is
  // not refused and still gets status 200. The long names are 293 'a' plus ".tar.gz", 300
  // characters, and "x/" plus 300 's', whose saved name is the 300 's'.
  std::vector<Case> cases = {
      {"node tar.gz", "app.tar.gz", node, 200, "", "nodejs", "", 90},
      {"name climbing out is saved inside", "../../app.tar.gz", node, 200, "", "nodejs", "", 90},
      {"project only in a subdirectory", "app.tar",
       "t = tarfile.open(out, 'w')\ni = tarfile.TarInfo('project/package.json'); t.addfile(i, io.BytesIO(b''))", 200, "", "custom", "", 20},
      {"zip slip", "evil.zip", "z = zipfile.ZipFile(out, 'w')\nz.writestr('../x', 'x')", 400, "MALICIOUS_ARCHIVE", "",
       "Zip slip detected: path escapes extraction directory: \"../x\"", 0},
      {"link to a file not in the archive", "dangling.tar",
       "t = tarfile.open(out, 'w')\ni = tarfile.TarInfo('l'); i.type = tarfile.SYMTYPE; i.linkname = 'missing'; t.addfile(i)", 400,
       "MALICIOUS_ARCHIVE", "", "Zip slip detected: cannot resolve symlink ", 0},
      {"fifo entry", "fifo.tar", "t = tarfile.open(out, 'w')\ni = tarfile.TarInfo('p\\nWARN: x'); i.type = tarfile.FIFOTYPE; t.addfile(i)",
       400, "MALICIOUS_ARCHIVE", "", "Archive refused: entry of an unsupported type: \"p\\nWARN: x\"", 0},
      {"corrupt zip", "broken.zip", "open(out, 'wb').write(b'PK\\x03\\x04 not a zip')", 200, "", "custom", "", 30},
      {"elf named server", "server", "", 200, "", "binary", "", 95},
      // No client name reaches the file system, whatever its length.
      {"300-character archive name", std::string(293, 'a') + ".tar.gz", node, 200, "", "nodejs", "", 90},
      {"300-character binary name", "x/" + std::string(300, 's'), "", 200, "", "binary", "", 95},
  };
  std::vector<std::pair<std::string, fs::path>> snippets;
  for (std::size_t i = 0; i < cases.size(); ++i)
    if (!cases[i].code.empty()) snippets.emplace_back(cases[i].code, s.root() / ("in" + std::to_string(i)));
  // Each snippet writes to its `out`, which is paired here with that case's in<i> path.
  pythonBatch(s.root(), "", snippets);

  fs::path tempRoot = s.root() / "tmp";
  fs::create_directory(tempRoot);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    fs::path input = c.code.empty() ? s.root() / "server" : s.root() / ("in" + std::to_string(i));
    multipart::Form form = uploaded(c.clientName, fileBytes(input));
    // Each case spools and extracts under tempRoot, which the check at the end of the iteration
    // expects to be empty.
    UploadReply reply = analyzeUpload(platform::Context::background(), *form.file("workload"), {tempRoot.string(), {}});
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.code, c.errorCode);
    EXPECT_EQ(reply.logLine.rfind(c.logPrefix, 0), 0u) << reply.logLine;
    if (c.status == 200) {
      ASSERT_TRUE(reply.result);
      EXPECT_EQ(reply.result->type, c.type);
      EXPECT_EQ(reply.result->confidence, c.confidence);
      if (c.type == "binary") {
        // A binary's entry point is its saved name under /app, so the 300-character name must come
        // through whole.
        EXPECT_EQ(reply.result->entrypoint->at(0), "/app/" + savedName(c.clientName));
      }
    } else {
      EXPECT_FALSE(reply.result);
      EXPECT_EQ(reply.message, "Archive contains paths that escape the extraction directory");
    }
    // The first entry of listTree names what was left behind when the check fails.
    EXPECT_TRUE(fs::is_empty(tempRoot)) << listTree(tempRoot).front();
  }
}

TEST(AnalyzeUpload, NodeArchiveGivesARunnableEntryPoint) {
  Scratch s;
  fs::path archive = s.root() / "a.tgz";
  python(s.root(),
         "t = tarfile.open(out, 'w:gz')\nd = b'{\"scripts\":{\"start\":\"node server.js\"},\"dependencies\":{\"express\":\"4\"}}'\n"
         "i = tarfile.TarInfo('package.json'); i.size = len(d); t.addfile(i, io.BytesIO(d))",
         archive);
  multipart::Form form = uploaded("a.tgz", fileBytes(archive));
  UploadReply reply = analyzeUpload(platform::Context::background(), *form.file("workload"), {s.root().string(), {}});
  ASSERT_TRUE(reply.result);
  EXPECT_EQ(reply.result->entrypoint, (std::vector<std::string>{"node", "server.js"}));
  EXPECT_EQ(reply.result->packages->framework, "Express.js");
  ASSERT_EQ(reply.result->ports.size(), 1u);
  EXPECT_EQ(reply.result->ports[0].port, 3000);
}

TEST(AnalyzeUpload, TempDirectoryThatCannotBeMade) {
  multipart::Form form = uploaded("x", "data");
  // A temp root that does not exist makes PrivateDir::make fail before anything is written.
  UploadReply reply = analyzeUpload(platform::Context::background(), *form.file("workload"), {"/nonexistent/tmp/root", {}});
  EXPECT_EQ(reply.status, 500);
  EXPECT_EQ(reply.code, "TEMP_ERROR");
  EXPECT_EQ(reply.message, "Failed to create temp directory");
}

}  // namespace
}  // namespace ostrel::analyzer
