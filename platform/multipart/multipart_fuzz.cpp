// libFuzzer target: arbitrary bodies through the form reader, in chunks of
// varying size, with small memory bounds so that spooling is exercised too.
// Invariant: a form that reads back holds exactly the bytes it reports.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/multipart/multipart.hpp"

namespace {

using namespace ostrel::platform;

class FuzzBody final : public http::BodySource {
 public:
  FuzzBody(const std::uint8_t* data, std::size_t size, std::size_t chunk) : data_(data), size_(size), chunk_(chunk) {}
  long read(char* buf, std::size_t n) override {
    std::size_t k = std::min({n, size_ - pos_, chunk_});
    std::copy(data_ + pos_, data_ + pos_ + k, buf);
    pos_ += k;
    return static_cast<long>(k);
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t chunk_;
  std::size_t pos_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  std::size_t chunk = 1 + data[0] % 64;
  multipart::Limits limits;
  limits.maxBodyBytes = 1 << 20;
  limits.maxMemoryBytes = data[1] % 128;
  limits.maxParts = 50;
  FuzzBody body(data + 2, size - 2, chunk);
  auto form = multipart::readForm(Context::background(), body, "multipart/form-data; boundary=b", limits);
  if (!form) return 0;
  for (const auto& f : form->files) {
    char path[] = "/tmp/multipart-fuzz-XXXXXX";
    int fd = ::mkstemp(path);
    if (fd < 0) continue;
    ::unlink(path);
    if (f.copyTo(fd)) std::abort();
    if (::lseek(fd, 0, SEEK_END) != static_cast<off_t>(f.size())) std::abort();
    ::close(fd);
  }
  return 0;
}
