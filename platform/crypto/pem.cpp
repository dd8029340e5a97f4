#include "platform/crypto/pem.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/decoder.h>
#include <openssl/evp.h>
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

namespace ostrel::platform::crypto {
namespace {

using Bio = std::unique_ptr<BIO, decltype(&BIO_free)>;
using X509Ptr = std::unique_ptr<X509, decltype(&X509_free)>;

Bio memReader(const std::string& text) {
  return Bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())), &BIO_free);
}

std::string bioText(BIO* bio) {
  char* data = nullptr;
  const long len = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<std::size_t>(std::max(len, 0L)));
}

// Walks the PEM blocks of `text`, keeping every CERTIFICATE block that parses.
// The leaf, the first of them, is handed back when `leaf` is given.
CertificateBundle parseCertificates(const std::string& text, X509Ptr* leaf) {
  CertificateBundle bundle;
  Bio in = memReader(text);
  Bio out(BIO_new(BIO_s_mem()), &BIO_free);
  if (!in || !out) return bundle;
  for (;;) {
    const std::size_t before = BIO_pending(in.get());
    char* name = nullptr;
    char* header = nullptr;
    unsigned char* data = nullptr;
    long len = 0;
    const bool read = PEM_read_bio(in.get(), &name, &header, &data, &len) == 1;
    if (read && std::strcmp(name, PEM_STRING_X509) == 0) {
      const unsigned char* p = data;
      X509Ptr cert(d2i_X509(nullptr, &p, len), &X509_free);
      if (cert && p == data + len && PEM_write_bio_X509(out.get(), cert.get()) == 1) {
        ++bundle.count;
        if (leaf != nullptr && !*leaf) *leaf = std::move(cert);
      }
    }
    OPENSSL_free(name);
    OPENSSL_free(header);
    if (data != nullptr) OPENSSL_cleanse(data, static_cast<std::size_t>(len));
    OPENSSL_free(data);
    // A failed read consumes the broken block; stop at the end of the text
    // or when nothing was consumed.
    if (BIO_pending(in.get()) == 0 || static_cast<std::size_t>(BIO_pending(in.get())) >= before) break;
  }
  ERR_clear_error();
  bundle.pem = bioText(out.get());
  return bundle;
}

}  // namespace

SecretText::~SecretText() { OPENSSL_cleanse(text_.data(), text_.size()); }

Result<CertificateBundle> readCertificates(const std::string& path) {
  std::string text;
  if (Error err = readAll(path, text)) return err;
  return parseCertificates(text, nullptr);
}

Result<KeyPair> readKeyPair(const std::string& certPath, const std::string& keyPath) {
  std::string certText;
  if (Error err = readAll(certPath, certText)) return err;
  X509Ptr leaf(nullptr, &X509_free);
  CertificateBundle chain = parseCertificates(certText, &leaf);
  if (chain.count == 0) return Error("no certificate in " + certPath);

  WipedText keyText;
  if (Error err = readAll(keyPath, keyText.text)) return err;
  Bio in = memReader(keyText.text);
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      in ? PEM_read_bio_PrivateKey(in.get(), nullptr, nullptr, nullptr) : nullptr, &EVP_PKEY_free);
  ERR_clear_error();
  if (!key) return Error("no private key in " + keyPath);
  if (X509_check_private_key(leaf.get(), key.get()) != 1) {
    ERR_clear_error();
    return Error("private key in " + keyPath + " does not match certificate " + certPath);
  }
  // Written into secure memory, which OpenSSL wipes when the BIO is freed.
  Bio out(BIO_new(BIO_s_secmem()), &BIO_free);
  if (!out || PEM_write_bio_PKCS8PrivateKey(out.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1) {
    ERR_clear_error();
    return Error("encode private key from " + keyPath);
  }
  return KeyPair{.certChainPem = std::move(chain.pem), .keyPem = SecretText(bioText(out.get()))};
}

void KeyFree::operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }

PrivateKey decodePrivateKey(const PemBlock& block, const char* structure, const char* keyType) {
  EVP_PKEY* key = nullptr;
  std::unique_ptr<OSSL_DECODER_CTX, decltype(&OSSL_DECODER_CTX_free)> ctx(
      OSSL_DECODER_CTX_new_for_pkey(&key, "DER", structure, keyType, EVP_PKEY_KEYPAIR, nullptr, nullptr),
      OSSL_DECODER_CTX_free);
  if (!ctx) return nullptr;
  const unsigned char* p = block.data();
  std::size_t left = block.size();
  if (OSSL_DECODER_from_data(ctx.get(), &p, &left) != 1) {
    EVP_PKEY_free(key);
    return nullptr;
  }
  return PrivateKey(key);
}

}  // namespace ostrel::platform::crypto
