#include "platform/crypto/pem.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace ostrel::platform::crypto {
namespace {

constexpr std::size_t kMaxPemBytes = 1 << 20;  // far above any key file

// The whole file, wiped when the holder goes away.
struct WipedText {
  std::string text;
  ~WipedText() { OPENSSL_cleanse(text.data(), text.size()); }
};

Error fileError(std::string_view op, const std::string& path, int err) {
  return Error(std::string(op) + " " + path + ": " + std::strerror(err));
}

Error readAll(const std::string& path, std::string& out) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fileError("open", path, errno);
  // Sized once and read in place: growing the string would leave unwiped
  // copies behind.
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int fstatErr = errno;
    ::close(fd);
    return fileError("read", path, fstatErr);
  }
  out.resize(std::min<std::size_t>(static_cast<std::size_t>(std::max<off_t>(st.st_size, 0)), kMaxPemBytes));
  std::size_t used = 0;
  Error err;
  while (used < out.size()) {
    const ssize_t n = ::read(fd, out.data() + used, out.size() - used);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      err = fileError("read", path, errno);
      break;
    }
    if (n == 0) break;
    used += static_cast<std::size_t>(n);
  }
  ::close(fd);
  OPENSSL_cleanse(out.data() + used, out.size() - used);
  out.resize(used);
  return err;
}

}  // namespace

PemBlock::PemBlock(std::string label, std::string_view der)
    : label_(std::move(label)), der_(new std::string(der)) {}

void PemBlock::Wipe::operator()(std::string* bytes) const {
  OPENSSL_cleanse(bytes->data(), bytes->size());
  delete bytes;
}

Result<PemBlock> readPemBlock(const std::string& path) {
  WipedText file;
  if (Error err = readAll(path, file.text)) return err;
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(
      BIO_new_mem_buf(file.text.data(), static_cast<int>(file.text.size())), &BIO_free);
  char* name = nullptr;
  char* header = nullptr;
  unsigned char* data = nullptr;
  long len = 0;
  if (!bio || PEM_read_bio(bio.get(), &name, &header, &data, &len) != 1) {
    ERR_clear_error();
    return Error("no PEM block in " + path);
  }
  PemBlock block(name, std::string_view(reinterpret_cast<const char*>(data), static_cast<std::size_t>(len)));
  OPENSSL_free(name);
  OPENSSL_free(header);
  OPENSSL_cleanse(data, static_cast<std::size_t>(len));
  OPENSSL_free(data);
  return block;
}

}  // namespace ostrel::platform::crypto
