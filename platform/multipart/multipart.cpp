/*
 * Parses a multipart/form-data body from a streaming source into a Form of text values and file
 * parts. formBoundary takes the boundary from the Content-Type; readForm then drives a FormReader.
 * The reader skips the preamble, reads each part's headers and streams its data up to the next
 * delimiter. Values and file data stay in memory within the memory limit. Once a file part would
 * exceed it, that part's bytes move to one unnamed temporary file shared by the form, held through
 * a shared SpoolFile so FileParts can copy their data after reading ends. Body size, part count,
 * header size and cancellation are checked as bytes arrive.
 */
#include "platform/multipart/multipart.hpp"
#include "platform/strfmt/strfmt.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>

namespace ostrel::platform::multipart {

// Each error kind is one function-local static, so callers can compare against a stable object and
// `fail` can chain a detailed error to its kind.
const Error& errNotMultipart() {
  static const Error e("request Content-Type isn't multipart/form-data");
  return e;
}
const Error& errMalformed() {
  static const Error e("multipart: malformed body");
  return e;
}
const Error& errTooLarge() {
  static const Error e("multipart: message too large");
  return e;
}
const Error& errBodyRead() {
  static const Error e("multipart: cannot read body");
  return e;
}
const Error& errSpool() {
  static const Error e("multipart: cannot spool file part");
  return e;
}
const Error& errCancelled() {
  static const Error e("multipart: context done");
  return e;
}

namespace {

// 64 KiB: the read size, the threshold for compacting the buffer, and the size of each in-memory
// file chunk.
constexpr std::size_t kChunk = 64 << 10;
constexpr std::size_t kMaxBoundary = 256;
// How far ahead finishDelimiterLine looks for the end of a boundary line, allowing for spaces and
// tabs after the boundary.
constexpr std::size_t kMaxDelimiterLine = 1024;

// Prefixes the kind's message to the detail and keeps the kind as the cause, e.g. "multipart:
// malformed body: bad boundary line".
Error fail(const Error& kind, std::string_view detail) {
  return Error::withCause(kind.message() + ": " + std::string(detail), kind);
}

// ASCII-only lower-casing, so bytes outside A–Z, including UTF-8 bytes, are left as they are.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lowered(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), lower);
  return out;
}

// Bytes allowed in an unquoted token: printable ASCII other than space and the separators in the
// list.
bool isTokenChar(char c) {
  auto u = static_cast<unsigned char>(c);
  if (u <= 0x20 || u >= 0x7f) return false;
  return std::strchr("()<>@,;:\\\"/[]?=", c) == nullptr;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = lower(c);
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// An extended parameter value: charset'language'percent-encoded. Only UTF-8
// and US-ASCII are understood.
std::optional<std::string> decodeExtValue(std::string_view v) {
  // The charset is the text before the first quote and the language between the two quotes; the
  // language is skipped. E.g. "UTF-8''a%20b" gives "a b".
  auto q1 = v.find('\'');
  if (q1 == std::string_view::npos) return std::nullopt;
  auto q2 = v.find('\'', q1 + 1);
  if (q2 == std::string_view::npos) return std::nullopt;
  std::string charset = lowered(v.substr(0, q1));
  if (charset != "utf-8" && charset != "us-ascii") return std::nullopt;
  std::string out;
  for (std::size_t i = q2 + 1; i < v.size(); ++i) {
    if (v[i] != '%') {
      out.push_back(v[i]);
      continue;
    }
    // A '%' needs two more bytes, so a value ending in "%4" or "%" is rejected rather than read
    // past its end.
    if (i + 2 >= v.size()) return std::nullopt;
    int hi = hexValue(v[i + 1]), lo = hexValue(v[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  return out;
}

// A parsed header value with parameters; `param` returns the first value with that key, or null.
struct MediaType {
  std::string type;  // lower case
  std::vector<std::pair<std::string, std::string>> params;  // lower-case keys, unique
  const std::string* param(std::string_view key) const {
    for (const auto& [k, v] : params)
      if (k == key) return &v;
    return nullptr;
  }
};

// "type; key=value; key=\"quoted\"; key*=utf-8''%xx". nullopt when malformed
// or when a parameter repeats.
std::optional<MediaType> parseMediaType(std::string_view s) {
  // Everything before the first ';', trimmed, is the type; with no ';' the whole string is the
  // type and there are no parameters.
  MediaType mt;
  auto semi = s.find(';');
  std::string_view type = platform::strfmt::trimSpace(s.substr(0, semi));
  if (type.empty()) return std::nullopt;
  mt.type = lowered(type);
  std::vector<std::pair<std::string, std::string>> extended;
  std::string_view rest = semi == std::string_view::npos ? std::string_view() : s.substr(semi + 1);
  while (true) {
    rest = platform::strfmt::trimSpace(rest);
    if (rest.empty()) break;
    std::size_t k = 0;
    while (k < rest.size() && isTokenChar(rest[k]) && rest[k] != '*') ++k;
    bool ext = k < rest.size() && rest[k] == '*';
    std::string key = lowered(rest.substr(0, k));
    if (ext) ++k;
    if (key.empty() || k >= rest.size() || rest[k] != '=') return std::nullopt;
    rest.remove_prefix(k + 1);
    std::string value;
    // A quoted value: a backslash makes the next byte literal, so \" does not end it.
    if (!rest.empty() && rest.front() == '"') {
      std::size_t i = 1;
      for (; i < rest.size() && rest[i] != '"'; ++i) {
        if (rest[i] == '\\' && i + 1 < rest.size()) ++i;
        value.push_back(rest[i]);
      }
      // No closing quote was found before the end of the string.
      if (i >= rest.size()) return std::nullopt;
      rest.remove_prefix(i + 1);
    } else {
      std::size_t i = 0;
      while (i < rest.size() && (isTokenChar(rest[i]) || (ext && (rest[i] == '\'' || rest[i] == '%')))) ++i;
      if (i == 0) return std::nullopt;
      value.assign(rest.substr(0, i));
      rest.remove_prefix(i);
    }
    rest = platform::strfmt::trimSpace(rest);
    // After a value only ';' or the end may follow; anything else makes the whole header
    // malformed.
    if (!rest.empty()) {
      if (rest.front() != ';') return std::nullopt;
      rest.remove_prefix(1);
    }
    // Plain and extended keys are checked in separate lists, so name=x; name*=... is allowed, but
    // name twice or name* twice fails.
    auto& list = ext ? extended : mt.params;
    for (const auto& kv : list)
      if (kv.first == key) return std::nullopt;
    list.emplace_back(std::move(key), std::move(value));
  }
  // An extended value that decodes replaces the plain one.
  for (auto& ext : extended) {
    const std::string& key = ext.first;
    auto decoded = decodeExtValue(ext.second);
    if (!decoded) continue;
    auto it = std::find_if(mt.params.begin(), mt.params.end(), [&](const auto& kv) { return kv.first == key; });
    if (it != mt.params.end())
      it->second = std::move(*decoded);
    else
      mt.params.emplace_back(key, std::move(*decoded));
  }
  return mt;
}

// Loops because write may take fewer bytes than given; an interrupted call is retried, and any
// other failure returns errno's text.
Error writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error(std::strerror(errno));
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// Returns a file descriptor open for reading and writing that has no name in the file system, in
// the configured directory or else the system temporary directory, falling back to /tmp.
Result<int> openSpoolFile(const std::string& configured) {
  std::string dir = configured;
  if (dir.empty()) {
    std::error_code ec;
    dir = std::filesystem::temp_directory_path(ec).string();
    if (ec) dir = "/tmp";
  }
  int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
  // Only the errno values that mean unnamed files are not available here lead to the fallback; any
  // other failure, such as a missing directory, is returned.
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return Error(dir + ": " + std::strerror(errno));
  // File systems without unnamed files: create, then unlink at once.
  std::string path = dir + "/ostrel-upload-XXXXXX";
  fd = ::mkostemp(path.data(), O_CLOEXEC);
  if (fd < 0) return Error(dir + ": " + std::strerror(errno));
  ::unlink(path.c_str());
  return fd;
}

}  // namespace

// The one temporary file of a form that its spilled parts share.
class SpoolFile {
 public:
  // Takes ownership of the descriptor and closes it on destruction; copying is deleted so it is
  // closed exactly once.
  explicit SpoolFile(int fd) : fd_(fd) {}
  ~SpoolFile() { ::close(fd_); }
  SpoolFile(const SpoolFile&) = delete;
  SpoolFile& operator=(const SpoolFile&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

namespace {

struct PartHeaders {
  std::string disposition;
  std::string contentType;
};

}  // namespace

// Checks the media type is multipart/form-data (compared lower-cased) and returns its boundary
// parameter, which must be non-empty and at most 256 bytes.
Result<std::string> formBoundary(std::string_view contentType) {
  auto mt = parseMediaType(contentType);
  if (!mt || mt->type != "multipart/form-data") return errNotMultipart();
  const std::string* b = mt->param("boundary");
  if (b == nullptr || b->empty()) return fail(errNotMultipart(), "no multipart boundary param in Content-Type");
  if (b->size() > kMaxBoundary) return fail(errNotMultipart(), "multipart boundary too long");
  return *b;
}

// In-memory parts write their chunks in order. Spooled parts are read back with pread from
// offset_, which leaves the spool file's own position alone, so the reader's appending writes are
// not disturbed.
Error FilePart::copyTo(int fd) const {
  if (!spool_) {
    for (const auto& chunk : chunks_)
      if (Error e = writeAll(fd, chunk)) return e;
    return {};
  }
  // The buffer is 256 KiB or the part's size if smaller.
  std::string buf(static_cast<std::size_t>(std::min<std::uint64_t>(256 << 10, size_)), '\0');
  std::uint64_t off = 0;
  while (off < size_) {
    std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), size_ - off));
    ssize_t n = ::pread(spool_->fd(), buf.data(), want, static_cast<off_t>(offset_ + off));
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error(std::strerror(errno));
    }
    // A zero read before size_ bytes means the spool holds less than was recorded for this part.
    if (n == 0) return Error("spool file shorter than the part");
    if (Error e = writeAll(fd, std::string_view(buf.data(), static_cast<std::size_t>(n)))) return e;
    off += static_cast<std::uint64_t>(n);
  }
  return {};
}

// Linear search returning the first part with that field name; later parts with the same name are
// found only by walking `files`.
const FilePart* Form::file(std::string_view field) const {
  for (const auto& f : files)
    if (f.fieldName() == field) return &f;
  return nullptr;
}

const std::string* Form::value(std::string_view field) const {
  for (const auto& [k, v] : values)
    if (k == field) return &v;
  return nullptr;
}

// Reads one form from a body source. The context, body and limits are held by reference and must
// outlive run().
class FormReader {
 public:
  FormReader(const Context& ctx, http::BodySource& body, std::string boundary, const Limits& limits)
      : ctx_(ctx), body_(body), limits_(limits), dashBoundary_("--" + boundary) {}

  // Parts are read until a delimiter line ends with "--"; a body whose first boundary is already
  // the closing one yields an empty form.
  Result<Form> run() {
    Form form;
    auto first = skipPreamble();
    if (!first) return first.error();
    bool final = *first;
    std::size_t parts = 0;
    while (!final) {
      // Counted before each part is read, so exactly maxParts parts are allowed.
      if (++parts > limits_.maxParts) return fail(errTooLarge(), "too many parts");
      auto headers = readHeaders();
      if (!headers) return headers.error();
      auto end = readPart(*headers, form);
      if (!end) return end.error();
      final = *end;
    }
    return form;
  }

 private:
  // The unread bytes: buf_ keeps consumed bytes before head_ until fill compacts them.
  std::string_view avail() const { return std::string_view(buf_).substr(head_); }
  void consume(std::size_t n) { head_ += n; }

  // Reads one more chunk. Returns false at the end of the body.
  Result<bool> fill() {
    if (eof_) return false;
    if (ctx_.cancelled()) return errCancelled();
    // Consumed bytes are dropped only when all are consumed or at least 64 KiB have piled up, so
    // the front of the buffer is not shifted on every read.
    if (head_ > 0 && (head_ == buf_.size() || head_ >= kChunk)) {
      buf_.erase(0, head_);
      head_ = 0;
    }
    // One byte beyond the limit is requested, so a body over the limit is detected. E.g. a limit
    // of 100 with 100 read asks for 1 more byte; receiving it makes 101 and fails.
    std::uint64_t allowed = limits_.maxBodyBytes + 1 - bytesRead_;
    std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, allowed));
    std::size_t old = buf_.size();
    buf_.resize(old + want);
    long n = body_.read(buf_.data() + old, want);
    // Shrinks back to what was read before testing for an error, so a failed read leaves no
    // uninitialised bytes in the buffer.
    buf_.resize(old + static_cast<std::size_t>(std::max(n, 0L)));
    if (n < 0) return errBodyRead();
    if (n == 0) {
      eof_ = true;
      return false;
    }
    bytesRead_ += static_cast<std::uint64_t>(n);
    if (bytesRead_ > limits_.maxBodyBytes) return fail(errTooLarge(), "body over the limit");
    return true;
  }

  // Makes at least `n` bytes available; fewer only at the end of the body.
  Error need(std::size_t n) {
    while (avail().size() < n) {
      auto more = fill();
      if (!more) return more.error();
      if (!*more) break;
    }
    return {};
  }

  // Reads the remainder of a boundary line, just after "--boundary".
  // Returns true for the closing boundary.
  Result<bool> finishDelimiterLine() {
    if (Error e = need(2)) return e;
    // "--" right after the boundary closes the body; the epilogue after it is never read.
    if (avail().substr(0, 2) == "--") {
      consume(2);
      return true;
    }
    // Waits for up to 1024 bytes, or the end of the body, so trailing spaces and the line end can
    // be seen in one view.
    if (Error e = need(kMaxDelimiterLine)) return e;
    std::string_view line = avail();
    std::size_t i = 0;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    // Either line end is accepted here, whatever mode the first boundary set.
    if (line.substr(i, 2) == "\r\n") {
      consume(i + 2);
      return false;
    }
    if (line.substr(i, 1) == "\n") {
      consume(i + 1);
      return false;
    }
    return fail(errMalformed(), "bad boundary line");
  }

  // Skips everything before the first boundary line and sets the line-end
  // mode from it. Returns true when that line already closes the body.
  Result<bool> skipPreamble() {
    // A boundary counts only at the very start of the body or right after a line feed.
    const std::string& p = dashBoundary_;
    bool atStart = true;  // avail() begins at the body's first byte, or just after a line feed
    while (true) {
      if (Error e = need(p.size() + 2)) return e;
      std::string_view a = avail();
      // Near the end of the body, fewer bytes remain than "--boundary" plus one byte, so no
      // boundary line can follow.
      if (a.size() < p.size() + 1) return fail(errMalformed(), "no boundary in body");
      if (atStart && a.substr(0, p.size()) == p) {
        char c = a[p.size()];
        // The byte after the boundary must end it: space, tab, CR, LF or the first '-' of "--".
        // Otherwise "--bx" with boundary "b" is just preamble text.
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '-') {
          consume(p.size());
          std::string_view rest = avail();
          std::size_t i = 0;
          while (i < rest.size() && (rest[i] == ' ' || rest[i] == '\t')) ++i;
          // LF mode only when the line ends in a bare "\n"; otherwise every later delimiter is
          // searched as "\r\n--boundary".
          crlf_ = rest.substr(i, 1) != "\n";
          delimiter_ = (crlf_ ? "\r\n" : "\n") + dashBoundary_;
          return finishDelimiterLine();
        }
      }
      // Move to just after the next line feed.
      std::size_t lf = a.find('\n');
      // No line feed in view: all of it is preamble, and the next bytes continue the same line, so
      // they cannot start a boundary.
      if (lf == std::string_view::npos) {
        consume(a.size());
        atStart = false;
        auto more = fill();
        if (!more) return more.error();
        if (!*more) return fail(errMalformed(), "no boundary in body");
        continue;
      }
      consume(lf + 1);
      atStart = true;
    }
  }

  // Reads lines up to an empty one, keeping only Content-Disposition and Content-Type. The byte
  // count of all lines, counted with their line feeds, must stay within maxPartHeaderBytes.
  Result<PartHeaders> readHeaders() {
    PartHeaders h;
    std::string* last = nullptr;
    std::size_t used = 0;
    while (true) {
      std::string_view a = avail();
      std::size_t lf = a.find('\n');
      if (lf == std::string_view::npos) {
        // Also checked while a line is still incomplete, so one endless header line cannot grow
        // the buffer past the limit.
        if (used + a.size() > limits_.maxPartHeaderBytes) return fail(errMalformed(), "part header too large");
        auto more = fill();
        if (!more) return more.error();
        if (!*more) return fail(errMalformed(), "unexpected end of body in part header");
        continue;
      }
      used += lf + 1;
      if (used > limits_.maxPartHeaderBytes) return fail(errMalformed(), "part header too large");
      std::string_view line = a.substr(0, lf);
      // Both CRLF and bare LF line ends are accepted in part headers.
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      std::string text(line);
      consume(lf + 1);
      if (text.empty()) return h;
      // A line starting with space or tab continues the previous kept header, joined with one
      // space.
      if (text.front() == ' ' || text.front() == '\t') {
        if (last == nullptr) return fail(errMalformed(), "continuation line without a header");
        last->append(" ").append(platform::strfmt::trimSpace(text));
        continue;
      }
      auto colon = text.find(':');
      if (colon == std::string::npos || colon == 0) return fail(errMalformed(), "part header line without a name");
      std::string name = lowered(std::string_view(text).substr(0, colon));
      std::string_view value = platform::strfmt::trimSpace(std::string_view(text).substr(colon + 1));
      last = nullptr;
      if (name == "content-disposition") last = &h.disposition;
      if (name == "content-type") last = &h.contentType;
      // Only the first occurrence of each kept header is stored; later repeats are ignored.
      if (last != nullptr && last->empty()) last->assign(value);
    }
  }

  // Streams the part's data to `sink` up to the next delimiter. Returns true
  // when that delimiter closes the body.
  template <class Sink>
  Result<bool> streamData(Sink&& sink) {
    const std::string& d = delimiter_;
    std::size_t from = 0;
    while (true) {
      std::string_view a = avail();
      // `from` skips a match already found to be followed by other text, so it is not found again.
      std::size_t i = a.find(d, from);
      if (i == std::string_view::npos) {
        // When no delimiter is in view, the last delimiter-size-plus-one bytes are held back,
        // since a delimiter may begin there and end in the next read.
        std::size_t keep = d.size() + 1;
        if (a.size() > keep) {
          if (Error e = sink(a.substr(0, a.size() - keep))) return e;
          consume(a.size() - keep);
        }
        from = 0;
        auto more = fill();
        if (!more) return more.error();
        if (!*more) return fail(errMalformed(), "unexpected end of body in part");
        continue;
      }
      // Two bytes after the delimiter are wanted so that "--" can be seen; at the end of the body
      // one byte is enough.
      if (a.size() < i + d.size() + 2) {
        auto more = fill();
        if (!more) return more.error();
        if (*more) continue;
        a = avail();
        if (a.size() < i + d.size() + 1) return fail(errMalformed(), "unexpected end of body in part");
      }
      char c = a[i + d.size()];
      bool dashes = c == '-' && a.size() > i + d.size() + 1 && a[i + d.size() + 1] == '-';
      // As in the preamble, the delimiter counts only when followed by whitespace, a line end or
      // "--". The data handed to the sink excludes the line end that starts the delimiter.
      if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || dashes) {
        if (Error e = sink(a.substr(0, i))) return e;
        consume(i + d.size());
        return finishDelimiterLine();
      }
      // Not a real delimiter: searching resumes one byte further on, and those bytes stay part of
      // the data.
      from = i + 1;  // the boundary text continues: it is data
    }
  }

  // Parts without a form-data disposition or with no name are read and discarded. Parts with no
  // filename or an empty one become text values. Parts with a filename become FileParts.
  Result<bool> readPart(const PartHeaders& h, Form& form) {
    auto disp = parseMediaType(h.disposition);
    const std::string* name = nullptr;
    const std::string* fileName = nullptr;
    if (disp && disp->type == "form-data") {
      name = disp->param("name");
      fileName = disp->param("filename");
    }
    if (name == nullptr || name->empty()) return streamData([](std::string_view) { return Error(); });

    if (fileName == nullptr || fileName->empty()) {
      std::string value;
      auto end = streamData([&](std::string_view data) -> Error {
        // Text values count against the same memory budget as in-memory file data.
        if (memoryUsed_ + data.size() > limits_.maxMemoryBytes) return fail(errTooLarge(), "form value over the memory limit");
        memoryUsed_ += data.size();
        value.append(data);
        return {};
      });
      // Added only when the part ended cleanly.
      if (end) form.values.emplace_back(*name, std::move(value));
      return end;
    }

    FilePart part;
    part.field_ = *name;
    part.fileName_ = *fileName;
    part.contentType_ = h.contentType;
    auto end = streamData([&](std::string_view data) -> Error {
      part.size_ += data.size();
      // Data stays in memory while it fits the form-wide budget; once a part has spilled, all of
      // its later data goes to the spool.
      if (!part.spool_ && memoryUsed_ + data.size() <= limits_.maxMemoryBytes) {
        memoryUsed_ += data.size();
        // Fixed-size chunks: no copies on growth, and small reads cost no per-read overhead.
        while (!data.empty()) {
          // A new chunk starts when the last one is full; each reserves 64 KiB up front.
          if (part.chunks_.empty() || part.chunks_.back().size() == kChunk) part.chunks_.emplace_back().reserve(kChunk);
          std::string& last = part.chunks_.back();
          std::size_t n = std::min(data.size(), kChunk - last.size());
          last.append(data.substr(0, n));
          data.remove_prefix(n);
        }
        return {};
      }
      // First spill of this part: its earlier in-memory chunks go to the spool first, so its bytes
      // there are contiguous from offset_.
      if (!part.spool_) {
        if (!spool_) {
          auto fd = openSpoolFile(limits_.spoolDir);
          if (!fd) return fail(errSpool(), fd.error().message());
          spool_ = std::make_shared<SpoolFile>(*fd);
        }
        part.spool_ = spool_;
        part.offset_ = spoolEnd_;
        for (const auto& chunk : part.chunks_)
          if (Error e = spoolWrite(chunk)) return e;
        // size_ already includes the new data, so this returns exactly the bytes the chunks held.
        // E.g. 100 bytes in chunks plus 50 new gives size_ 150, and 100 is returned to the budget
        // for later parts.
        memoryUsed_ -= part.size_ - data.size();
        // Swapping with an empty vector releases the chunks' memory, not just their contents.
        std::vector<std::string>().swap(part.chunks_);
      }
      return spoolWrite(data);
    });
    if (end) form.files.push_back(std::move(part));
    return end;
  }

  // Appends to the form's spool file (written only at its end).
  Error spoolWrite(std::string_view data) {
    // Writes append at the spool file's current position, which is why spoolEnd_ tracks where the
    // next part will start.
    if (Error e = writeAll(spool_->fd(), data)) return fail(errSpool(), e.message());
    spoolEnd_ += data.size();
    return {};
  }

  const Context& ctx_;
  http::BodySource& body_;
  const Limits& limits_;
  std::string dashBoundary_;
  std::string delimiter_;
  bool crlf_ = true;
  // The read buffer; unread data starts at head_.
  std::string buf_;
  std::size_t head_ = 0;
  bool eof_ = false;
  // Total bytes received from the body, compared with maxBodyBytes in fill.
  std::uint64_t bytesRead_ = 0;
  // In-memory bytes held by values and unspilled file parts across the whole form.
  std::uint64_t memoryUsed_ = 0;
  // Shared with every FilePart that spilled, so the file stays open after the reader is gone and
  // closes with the last part that holds it.
  std::shared_ptr<SpoolFile> spool_;  // made when the first part spills
  // The spool file's length so far, used as the offset of the next spilled part.
  std::uint64_t spoolEnd_ = 0;
};

// A bad or missing multipart Content-Type fails before any of the body is read.
Result<Form> readForm(const Context& ctx, http::BodySource& body, std::string_view contentType, const Limits& limits) {
  auto boundary = formBoundary(contentType);
  if (!boundary) return boundary.error();
  return FormReader(ctx, body, std::move(*boundary), limits).run();
}

}  // namespace ostrel::platform::multipart
