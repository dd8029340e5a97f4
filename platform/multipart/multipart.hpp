// Streaming reader of multipart/form-data request bodies.
//
// The body is read once, in chunks, straight from the connection. Form values
// and file parts are held in memory up to `Limits::maxMemoryBytes` in total;
// a file part that does not fit is spooled and streamed to disk from then on.
// All spooled parts of one form share one unnamed temporary file (never linked
// into the file system, so nothing is left behind, not even after a crash),
// each part a contiguous range of it: a form holds one descriptor however
// many parts it has. Everything a Form holds is released when the Form and
// all its FileParts are destroyed.
//
//   auto form = multipart::readForm(req.ctx, *req.body, req.headers.get("Content-Type"),
//                                   {.maxBodyBytes = 256 << 20, .maxMemoryBytes = 64 << 20});
//   if (!form) ... form.error() ...
//   const multipart::FilePart* f = form->file("workload");
//
// Parts without a field name are skipped. A part whose Content-Disposition
// carries a "filename" (or "filename*") parameter is a file, any other part a
// value. Line ends may be CRLF or bare LF, as the first boundary line sets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/context/context.hpp"
#include "platform/errors/result.hpp"
#include "platform/http/handler.hpp"

namespace ostrel::platform::multipart {

struct Limits {
  std::uint64_t maxBodyBytes = 32ull << 20;    // bytes read from the body; more is errTooLarge
  std::uint64_t maxMemoryBytes = 32ull << 20;  // values and file bytes held in memory, all parts together
  std::size_t maxParts = 1000;                 // more parts is errTooLarge
  std::size_t maxPartHeaderBytes = 16 << 10;   // header block of one part; more is errMalformed
  std::string spoolDir;                        // where file parts spill; empty: the system temporary directory
};

// Failure kinds; the errors returned by readForm carry one of these as cause.
const Error& errNotMultipart();  // Content-Type is not multipart/form-data with a boundary
const Error& errMalformed();     // the body does not follow the multipart syntax
const Error& errTooLarge();      // a limit was passed
const Error& errBodyRead();      // the body could not be read (client gone, time-out)
const Error& errSpool();         // a temporary file could not be made or written
const Error& errCancelled();     // the context was cancelled while reading

// The boundary of a "multipart/form-data; boundary=..." media type, or an
// error with errNotMultipart as cause.
Result<std::string> formBoundary(std::string_view contentType);

class SpoolFile;

class FilePart {
 public:
  FilePart() = default;
  FilePart(FilePart&&) noexcept = default;
  FilePart& operator=(FilePart&&) noexcept = default;
  FilePart(const FilePart&) = delete;
  FilePart& operator=(const FilePart&) = delete;

  const std::string& fieldName() const { return field_; }
  // The file name exactly as the client sent it (may contain "/" or "..").
  const std::string& fileName() const { return fileName_; }
  const std::string& contentType() const { return contentType_; }
  std::uint64_t size() const { return size_; }
  bool spooled() const { return spool_ != nullptr; }

  // Writes the whole content to `fd` at its current position.
  Error copyTo(int fd) const;

 private:
  friend class FormReader;
  std::string field_;
  std::string fileName_;
  std::string contentType_;
  std::vector<std::string> chunks_;  // content while not spooled, as read (no regrowth copies)
  std::shared_ptr<const SpoolFile> spool_;  // the form's spool file, once this part spilled
  std::uint64_t offset_ = 0;                // where the content starts in it
  std::uint64_t size_ = 0;
};

struct Form {
  std::vector<std::pair<std::string, std::string>> values;  // (field, value), in body order
  std::vector<FilePart> files;                              // in body order

  // The first file of `field`, or nullptr.
  const FilePart* file(std::string_view field) const;
  // The first value of `field`, or nullptr.
  const std::string* value(std::string_view field) const;
};

// Reads a whole multipart/form-data body. `contentType` is the request's
// Content-Type header. Stops with errCancelled when `ctx` is cancelled; its
// deadline does not end the read (a slow body that keeps arriving is read to
// its end, and `body` fails a read that stalls).
Result<Form> readForm(const Context& ctx, http::BodySource& body, std::string_view contentType, const Limits& limits);

}  // namespace ostrel::platform::multipart
