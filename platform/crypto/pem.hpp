// Loading private keys from PEM files. The key bytes are held in one buffer
// that is wiped (OPENSSL_cleanse) when it goes away; the file's text and
// OpenSSL's decoding buffer are wiped as soon as the block is out of them.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/errors/result.hpp"

namespace ostrel::platform::crypto {

// The first PEM block of a file.
class PemBlock {
 public:
  PemBlock(std::string label, std::string_view der);

  // The block's label, e.g. "PRIVATE KEY" or "EC PRIVATE KEY".
  const std::string& label() const { return label_; }
  // The decoded (DER) bytes.
  std::string_view der() const { return *der_; }
  const unsigned char* data() const { return reinterpret_cast<const unsigned char*>(der_->data()); }
  std::size_t size() const { return der_->size(); }

 private:
  struct Wipe {
    void operator()(std::string* bytes) const;
  };
  std::string label_;
  std::unique_ptr<std::string, Wipe> der_;
};

// Reads the file at `path` and decodes its first PEM block, whatever its
// label. Errors: "open <path>: <cause>", "read <path>: <cause>",
// "no PEM block in <path>".
Result<PemBlock> readPemBlock(const std::string& path);

}  // namespace ostrel::platform::crypto
