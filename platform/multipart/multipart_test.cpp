/*
 * Runs readForm over bodies that ChunkedBody hands out in randomly sized pieces, so delimiters and
 * headers straddle reads. contentOf reads a part back through copyTo, which covers in-memory and
 * spooled parts alike. The builders use the boundary XyZ that kType declares. The cases cover
 * well-formed bodies at several chunk sizes, refusals checked by error kind, the exact body limit,
 * spooling to a nameless file, one descriptor shared by all spilled parts, read failures,
 * cancellation, and a deadline that passes while the body is still arriving.
 */
#include "platform/multipart/multipart.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <random>

#include <gtest/gtest.h>

namespace ostrel::platform::multipart {
namespace {

namespace fs = std::filesystem;

// Hands out the body in pieces of varying size, so boundaries straddle reads.
class ChunkedBody final : public http::BodySource {
 public:
  // A failAfter of -1 never fails. Any other value makes every read fail once that many bytes have
  // been handed out.
  ChunkedBody(std::string data, std::size_t maxChunk, long failAfter = -1)
      : data_(std::move(data)), maxChunk_(maxChunk), failAfter_(failAfter) {}
  long read(char* buf, std::size_t n) override {
    // The check comes before the read, so a read can run past failAfter. With failAfter 1000 and
    // pos_ 990, a read of up to 100 bytes still succeeds, and the next read fails.
    if (failAfter_ >= 0 && static_cast<long>(pos_) >= failAfter_) return -1;
    // Each piece is capped by n, by what is left, and by 1 + rng_() % maxChunk_. With maxChunk_ 7
    // that gives pieces of 1 to 7 bytes. Once the data is used up, the read returns 0.
    std::size_t k = std::min({n, data_.size() - pos_, 1 + rng_() % maxChunk_});
    data_.copy(buf, k, pos_);
    pos_ += k;
    return static_cast<long>(k);
  }

 private:
  std::string data_;
  std::size_t maxChunk_;
  long failAfter_;
  std::size_t pos_ = 0;
  // The fixed seed makes the chunk sizes, and so the read splits, the same on every run. A failure
  // then reproduces.
  std::mt19937 rng_{7};
};

// Must match the "--XyZ" that the builders below write.
const std::string kType = "multipart/form-data; boundary=XyZ";

// nl sets the line ends. Passing "\n" builds the bare-LF form. The trailing nl is the line end
// that belongs to the next delimiter, not to the data.
std::string filePart(const std::string& name, const std::string& file, const std::string& data, const std::string& nl = "\r\n") {
  return "--XyZ" + nl + "Content-Disposition: form-data; name=\"" + name + "\"; filename=\"" + file + "\"" + nl +
         "Content-Type: application/octet-stream" + nl + nl + data + nl;
}
std::string valuePart(const std::string& name, const std::string& value) {
  return "--XyZ\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + value + "\r\n";
}
// The closing delimiter. Every well-formed body here ends with it.
const std::string kEnd = "--XyZ--\r\n";

// mkstemp followed by unlink leaves a descriptor with no name. copyTo writes from position 0, and
// pread from offset 0 must return exactly size() bytes, so a short or failed copy shows up as a
// failed expectation.
std::string contentOf(const FilePart& f) {
  char path[] = "/tmp/multipart-test-XXXXXX";
  int fd = ::mkstemp(path);
  ::unlink(path);
  EXPECT_FALSE(f.copyTo(fd));
  std::string out(f.size(), '\0');
  EXPECT_EQ(::pread(fd, out.data(), out.size(), 0), static_cast<ssize_t>(out.size()));
  ::close(fd);
  return out;
}

Result<Form> parse(const std::string& body, const std::string& type = kType, Limits limits = {}, std::size_t chunk = 7) {
  ChunkedBody src(body, chunk);
  return readForm(Context::background(), src, type, limits);
}

TEST(MultipartReadForm, ParsesWellFormedBodies) {
  // Each piece resembles a delimiter but is not one: "--XyZ" is followed by other bytes, by a lone
  // "\r", or by "-x" instead of "--", and the last "--Xy" is cut short at the end of the data.
  const std::string tricky = "a\r\n--XyZa\r\n--XyZ-x\n--XyZ\r--Xy";  // boundary-like data that is no delimiter
  struct Case {
    std::string name, type, body;
    std::string file, fileName, fileData, value;
  };
  std::vector<Case> cases = {
      {"crlf", kType, valuePart("note", "hi") + filePart("workload", "app.tar.gz", "DATA") + kEnd, "workload", "app.tar.gz", "DATA", "hi"},
      {"bare lf", kType, filePart("workload", "x", "one\ntwo", "\n") + "--XyZ--\n", "workload", "x", "one\ntwo", ""},
      {"preamble, padding and epilogue", kType,
       "preamble\r\n--XyZ  \r\nContent-Disposition: form-data; name=\"workload\"; filename=\"f\"\r\n\r\nB\r\n--XyZ--\r\nepilogue",
       "workload", "f", "B", ""},
      {"quoted boundary and mixed-case type", "Multipart/Form-Data; boundary=\"XyZ\"", filePart("w", "f", "z") + kEnd, "w", "f", "z", ""},
      {"boundary-like data", kType, filePart("w", "f", tricky) + kEnd, "w", "f", tricky, ""},
      {"empty file", kType, filePart("w", "f", "") + kEnd, "w", "f", "", ""},
      {"name climbing out is kept as sent", kType, filePart("w", "../../app.tar.gz", "q") + kEnd, "w", "../../app.tar.gz", "q", ""},
      {"extended file name wins", kType,
       "--XyZ\r\nContent-Disposition: form-data; name=\"w\"; filename=\"plain\"; filename*=UTF-8''caf%C3%A9.zip\r\n\r\nz\r\n" + kEnd,
       "w", "caf\xC3\xA9.zip", "z", ""},
      {"part without name skipped", kType,
       "--XyZ\r\nContent-Disposition: form-data; filename=\"a\"\r\n\r\nskip\r\n" + filePart("w", "b", "keep") + kEnd, "w", "b", "keep", ""},
  };
  for (const auto& c : cases) {
    // A chunk of 1 splits every delimiter byte by byte. A chunk of 5 splits at uneven points. A
    // chunk of 70000 allows reads larger than any of these bodies.
    for (std::size_t chunk : {1u, 5u, 70000u}) {
      SCOPED_TRACE(c.name + " chunk " + std::to_string(chunk));
      auto form = parse(c.body, c.type, {}, chunk);
      ASSERT_TRUE(form) << form.error().message();
      const FilePart* f = form->file(c.file);
      ASSERT_NE(f, nullptr);
      EXPECT_EQ(f->fileName(), c.fileName);
      EXPECT_EQ(contentOf(*f), c.fileData);
      // The default Limits (32 MiB in memory) leave these small files in memory.
      EXPECT_FALSE(f->spooled());
      // Only the crlf case carries a value. An empty value skips the check.
      if (!c.value.empty()) {
        ASSERT_NE(form->value("note"), nullptr);
        EXPECT_EQ(*form->value("note"), c.value);
      }
    }
  }
}

TEST(MultipartReadForm, RefusesBadBodies) {
  Limits small;
  // The 200-byte file alone passes 100 bytes of body.
  small.maxBodyBytes = 100;
  Limits fewParts;
  // Three value parts exceed a limit of two.
  fewParts.maxParts = 2;
  Limits tinyMemory;
  // The 6-byte value "123456" passes 4 bytes. A value has no spool file to fall back on, so the
  // result is errTooLarge.
  tinyMemory.maxMemoryBytes = 4;
  Limits tinyHeader;
  // The ok part's Content-Disposition line alone is longer than 40 bytes.
  tinyHeader.maxPartHeaderBytes = 40;
  const std::string ok = filePart("w", "f", "x") + kEnd;
  struct Case {
    std::string name, type, body;
    Limits limits;
    // Compared with is(), which takes the cause from the same errX() accessors that readForm uses.
    const Error& kind;
  };
  std::vector<Case> cases = {
      {"not multipart", "application/json", ok, {}, errNotMultipart()},
      {"mixed is not a form", "multipart/mixed; boundary=XyZ", ok, {}, errNotMultipart()},
      {"no boundary", "multipart/form-data", ok, {}, errNotMultipart()},
      {"duplicate parameter", "multipart/form-data; boundary=XyZ; boundary=Q", ok, {}, errNotMultipart()},
      {"empty body", kType, "", {}, errMalformed()},
      {"no boundary line", kType, "just text\r\nmore text", {}, errMalformed()},
      {"truncated part", kType, "--XyZ\r\nContent-Disposition: form-data; name=\"w\"; filename=\"f\"\r\n\r\nhalf", {}, errMalformed()},
      {"truncated headers", kType, "--XyZ\r\nContent-Disposition: form-da", {}, errMalformed()},
      {"header line without colon", kType, "--XyZ\r\nnonsense\r\n\r\nx\r\n" + kEnd, {}, errMalformed()},
      {"bad boundary line", kType, "--XyZ junk\r\n" + ok, {}, errMalformed()},
      {"header block too large", kType, ok, tinyHeader, errMalformed()},
      {"body over the limit", kType, filePart("w", "f", std::string(200, 'a')) + kEnd, small, errTooLarge()},
      {"too many parts", kType, valuePart("a", "1") + valuePart("b", "2") + valuePart("c", "3") + kEnd, fewParts, errTooLarge()},
      {"value over the memory limit", kType, valuePart("a", "123456") + kEnd, tinyMemory, errTooLarge()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto form = parse(c.body, c.type, c.limits);
    ASSERT_FALSE(form);
    EXPECT_TRUE(form.error().is(c.kind)) << form.error().message();
  }
}

// The limit is inclusive: a body exactly maxBodyBytes long is read, and one byte less as the limit
// makes the same body too large.
TEST(MultipartReadForm, BodyOfExactlyTheLimitIsAccepted) {
  std::string body = filePart("w", "f", "abc") + kEnd;
  Limits exact;
  exact.maxBodyBytes = body.size();
  EXPECT_TRUE(parse(body, kType, exact));
  exact.maxBodyBytes = body.size() - 1;
  EXPECT_TRUE(parse(body, kType, exact).error().is(errTooLarge()));
}

TEST(MultipartReadForm, SpoolsFilesPastTheMemoryBoundWithoutNamedFiles) {
  fs::path dir = fs::temp_directory_path() / ("multipart-spool-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::string big(300000, '\0');
  // The byte pattern varies along the file, so content that is shifted, dropped or repeated at a
  // chunk seam would not compare equal.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 131 % 251);
  Limits limits;
  limits.maxMemoryBytes = 1000;
  limits.spoolDir = dir.string();
  {
    // "tiny" (4 bytes) fits in 1000 bytes of memory and stays there. The 300000-byte file does
    // not, so it spills to the spool file.
    auto form = parse(filePart("small", "s", "tiny") + filePart("big", "b", big) + kEnd, kType, limits, 9000);
    ASSERT_TRUE(form) << form.error().message();
    EXPECT_FALSE(form->file("small")->spooled());
    const FilePart* f = form->file("big");
    ASSERT_TRUE(f->spooled());
    EXPECT_EQ(f->size(), big.size());
    EXPECT_EQ(contentOf(*f), big);
    // The spool file lives in dir yet has no name there, so the directory stays empty while the
    // form still holds its data.
    EXPECT_TRUE(fs::is_empty(dir));  // the spool file has no name
  }
  // Nothing can be created in a directory that does not exist, so spilling the big file fails with
  // errSpool.
  limits.spoolDir = (dir / "missing").string();
  auto form = parse(filePart("big", "b", big) + kEnd, kType, limits, 9000);
  ASSERT_FALSE(form);
  EXPECT_TRUE(form.error().is(errSpool()));
  fs::remove_all(dir);
}

// Counts the entries of /proc/self/fd. The tests only compare counts taken the same way, so only
// differences matter.
std::size_t openDescriptors() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

// Notes the most descriptors the process held while the body was read.
class CountingBody final : public http::BodySource {
 public:
  explicit CountingBody(std::string data) : inner_(std::move(data), 5000) {}
  long read(char* buf, std::size_t n) override {
    // Sampled before every read, so the peak covers the whole time parts are spilling.
    peak_ = std::max(peak_, openDescriptors());
    return inner_.read(buf, n);
  }
  std::size_t peak() const { return peak_; }

 private:
  ChunkedBody inner_;
  std::size_t peak_ = 0;
};

TEST(MultipartReadForm, AllSpilledPartsShareOneDescriptor) {
  Limits limits;
  limits.maxMemoryBytes = 100;
  std::string body;
  // Each 150-byte file is larger than maxMemoryBytes of 100, so all 1000 parts spill.
  for (int i = 0; i < 1000; ++i) body += filePart("f" + std::to_string(i), "n", std::string(150, static_cast<char>('a' + i % 26)));
  body += kEnd;
  const std::size_t before = openDescriptors();
  CountingBody src(body);
  auto form = readForm(Context::background(), src, kType, limits);
  ASSERT_TRUE(form) << form.error().message();
  // Allows the spool file and one more descriptor, far fewer than one per part.
  EXPECT_LE(src.peak(), before + 2);
  EXPECT_LE(openDescriptors(), before + 2);
  ASSERT_EQ(form->files.size(), 1000u);
  // Checks the first, the second, a middle and the last part, so neighbouring ranges in the shared
  // file neither overlap nor shift.
  for (int i : {0, 1, 500, 999}) {
    SCOPED_TRACE(i);
    const FilePart& f = form->files[static_cast<std::size_t>(i)];
    EXPECT_TRUE(f.spooled());
    EXPECT_EQ(contentOf(f), std::string(150, static_cast<char>('a' + i % 26)));
  }
  // A part outlives the form it came from; the file goes with the last of them.
  FilePart kept = std::move(form->files[999]);
  // Assigning an Error destroys the Form. kept still holds its share of the spool file.
  form = Error("dropped");
  EXPECT_EQ(contentOf(kept), std::string(150, static_cast<char>('a' + 999 % 26)));
  // Dropping the last part that shares the spool file closes it, which brings the count back to
  // the starting number.
  kept = FilePart();
  EXPECT_EQ(openDescriptors(), before);
}

TEST(MultipartReadForm, StopsOnReadErrorsAndCancellation) {
  std::string body = filePart("w", "f", std::string(5000, 'a')) + kEnd;
  // With pieces of at most 100 bytes, the read fails after 1000 to 1099 bytes, inside the
  // 5000-byte file, which gives errBodyRead.
  ChunkedBody failing(body, 100, 1000);
  auto r = readForm(Context::background(), failing, kType, {});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(errBodyRead()));

  // Cancelled before readForm starts, so no body is needed for the result to be errCancelled.
  Context ctx = Context::background().withCancel();
  ctx.cancel();
  ChunkedBody src(body, 100);
  r = readForm(ctx, src, kType, {});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(errCancelled()));
}

// A request's deadline does not interrupt its handler: a body still arriving
// when it passes is read to its end.
TEST(MultipartReadForm, DeadlineDoesNotCutASlowBody) {
  std::string body = filePart("w", "f", std::string(5000, 'a')) + kEnd;
  Context ctx = Context::background().withTimeout(std::chrono::milliseconds(20));
  class Slow final : public http::BodySource {
   public:
    Slow(std::string data, const Context& ctx) : inner_(std::move(data), 100), ctx_(ctx) {}
    long read(char* buf, std::size_t n) override {
      if (!ctx_.done()) ctx_.waitFor(std::chrono::seconds(5));  // the rest arrives after the deadline
      return inner_.read(buf, n);
    }

   private:
    ChunkedBody inner_;
    // A reference to ctx, which is declared before src and so outlives it.
    const Context& ctx_;
  } src(body, ctx);
  auto r = readForm(ctx, src, kType, {});
  // Every read came after the 20 ms deadline, yet readForm still returns the whole file.
  EXPECT_TRUE(ctx.deadlineExceeded());
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(contentOf(*r->file("w")), std::string(5000, 'a'));
}

}  // namespace
}  // namespace ostrel::platform::multipart
