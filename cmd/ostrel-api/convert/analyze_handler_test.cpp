/*
 * Tests the upload handler with hand-built multipart bodies, each run under a temp root made for
 * the test and removed after it. One test makes spooling fail by pointing tempRoot at a directory
 * that does not exist, then repeats the same form with a working root. The other wraps the handler
 * in the deadline middleware and feeds the body through LateBody, so the second half arrives only
 * after the deadline passes. Both tests check that the root is empty afterwards, which shows the
 * upload directory was removed.
 */
#include "cmd/ostrel-api/convert/analyze_handler.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "pkg/analyzer/test_support.hpp"
#include "platform/middleware/deadline.hpp"
#include "platform/http/recorder.hpp"

namespace ostrel::app::convert {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The boundary "b" must match the "--b" markers that form writes.
const std::string kType = "multipart/form-data; boundary=b";

std::string form(const std::string& fileName, const std::string& content) {
  return "--b\r\nContent-Disposition: form-data; name=\"workload\"; filename=\"" + fileName + "\"\r\n\r\n" + content +
         "\r\n--b--\r\n";
}

platform::http::Request uploadRequest(std::string body) {
  auto r = platform::http::newRequest("POST", "/api/v1/workload/analyze", std::move(body));
  r.headers.set("Content-Type", kType);
  return r;
}

analyzer::UploadOptions options(std::string tempRoot) {
  analyzer::UploadOptions o;
  o.tempRoot = std::move(tempRoot);
  return o;
}

nlohmann::json replyOf(const platform::http::ResponseRecorder& w) { return nlohmann::json::parse(w.body()); }

class TempRoot : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id in the name keeps test processes that run at the same time from sharing a
    // root.
    root_ = fs::temp_directory_path() / ("analyze-handler-" + std::to_string(::getpid()));
    fs::create_directories(root_);
  }
  void TearDown() override { fs::remove_all(root_); }
  fs::path root_;
};

// A spool file that cannot be made is the server's failure, not a bad form.
TEST_F(TempRoot, SpoolFailureIsAServerError) {
  // One byte over MaxUploadMemory forces the file part to spool to disk, so a tempRoot that does
  // not exist makes the spool fail.
  std::string big(analyzer::MaxUploadMemory + 1, 'x');
  auto r = uploadRequest(form("big.bin", big));
  platform::http::ResponseRecorder w;
  handleAnalyzeWorkload(options((root_ / "missing").string()))(w, r);
  EXPECT_EQ(w.code(), 500);
  EXPECT_EQ(replyOf(w)["error"], (nlohmann::json{{"code", "WRITE_ERROR"}, {"message", "Failed to save uploaded file"}}));

  // The same form read without trouble is analysed.
  r = uploadRequest(form("big.bin", big));
  platform::http::ResponseRecorder ok;
  handleAnalyzeWorkload(options(root_.string()))(ok, r);
  EXPECT_EQ(ok.code(), 200) << ok.body();
  EXPECT_TRUE(fs::is_empty(root_));
}

// Hands the body out in two halves; the second only after `gate` is done.
class LateBody final : public platform::http::BodySource {
 public:
  LateBody(std::string data, platform::Context gate) : data_(std::move(data)), gate_(std::move(gate)) {}
  long read(char* buf, std::size_t n) override {
    // Once half the data has been handed out, every later read waits up to 10s for gate. The test
    // passes the request context as gate, so the rest arrives only after the deadline.
    if (pos_ >= data_.size() / 2) gate_.waitFor(10s);
    // Each read is capped at half plus one byte. For 1000 bytes, the first read returns 501, pos_
    // becomes 501, and the next read waits on the gate.
    n = std::min({n, data_.size() - pos_, data_.size() / 2 + 1});
    data_.copy(buf, n, pos_);
    pos_ += n;
    return static_cast<long>(n);
  }

 private:
  std::string data_;
  platform::Context gate_;
  std::size_t pos_ = 0;
};

// The request deadline does not interrupt the handler: an upload still
// arriving when it passes is read to its end and answered, and the deadline
// stage adds nothing to a reply already written.
TEST_F(TempRoot, UploadStillArrivingAtTheDeadlineIsAnswered) {
  fs::path archive = root_ / "app.tar.gz";
  // The random 100000-byte pad makes the body long enough to need several reads; package.json is
  // what makes the analyzer report "nodejs".
  analyzer::testing::python(root_,
                            "t = tarfile.open(out, 'w:gz')\nd = b'{\"scripts\":{\"start\":\"node server.js\"}}'\n"
                            "i = tarfile.TarInfo('package.json'); i.size = len(d); t.addfile(i, io.BytesIO(d))\n"
                            "i = tarfile.TarInfo('pad'); i.size = 100000; t.addfile(i, io.BytesIO(os.urandom(i.size)))",
                            archive);
  std::ifstream in(archive, std::ios::binary);
  std::string body = form("app.tar.gz", std::string(std::istreambuf_iterator<char>(in), {}));
  fs::remove(archive);
  auto r = uploadRequest(body);
  platform::Context deadline = platform::Context::background();
  platform::http::Handler inner = handleAnalyzeWorkload(options(root_.string()));
  platform::http::Handler handler = platform::middleware::deadlineMiddleware({.timeout = 50ms})([&](platform::http::ResponseWriter& w, platform::http::Request& req) {
    // The body is swapped inside the middleware so that gate is the request context carrying the
    // 50ms deadline.
    req.body = std::make_shared<LateBody>(body, req.ctx);
    inner(w, req);
    // The context is copied out after inner returns, so the test can check that the deadline had
    // already passed while the upload was read.
    deadline = req.ctx;
  });
  platform::http::ResponseRecorder w;
  handler(w, r);
  EXPECT_TRUE(deadline.deadlineExceeded());
  EXPECT_EQ(w.code(), 200) << w.body();
  EXPECT_EQ(replyOf(w)["filename"], "app.tar.gz");
  EXPECT_EQ(replyOf(w)["result"]["type"], "nodejs");  // unpacked after the deadline too
  EXPECT_TRUE(fs::is_empty(root_));
}

}  // namespace
}  // namespace ostrel::app::convert
