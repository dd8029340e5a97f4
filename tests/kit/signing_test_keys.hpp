// Test support: private keys made by the `openssl` command, and an
// independent check of a demo signature with `openssl dgst -verify`.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "tests/kit/temp_dir.hpp"

namespace ostrel::testkeys {

namespace fs = std::filesystem;

using TempDir = tests::kit::TempDir;

inline std::string quote(const fs::path& p) { return "'" + p.string() + "'"; }

// Runs a shell command with its output discarded; true on exit status 0.
inline bool run(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()) == 0; }

inline void writeFile(const fs::path& p, std::string_view bytes) {
  std::ofstream(p, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

enum class KeyKind {
  p256Sec1,        // "EC PRIVATE KEY"
  p256Pkcs8,       // "PRIVATE KEY"
  p256WithParams,  // "EC PARAMETERS" block first, then the key
  p384Sec1,
  rsaPkcs8,
  ed25519Pkcs8,
};

inline bool makeKey(KeyKind kind, const fs::path& out) {
  switch (kind) {
    case KeyKind::p256Sec1: return run("openssl ecparam -name prime256v1 -genkey -noout -out " + quote(out));
    case KeyKind::p256Pkcs8:
      return run("openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out " + quote(out));
    case KeyKind::p256WithParams: return run("openssl ecparam -name prime256v1 -genkey -out " + quote(out));
    case KeyKind::p384Sec1: return run("openssl ecparam -name secp384r1 -genkey -noout -out " + quote(out));
    case KeyKind::rsaPkcs8:
      return run("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out " + quote(out));
    case KeyKind::ed25519Pkcs8: return run("openssl genpkey -algorithm ED25519 -out " + quote(out));
  }
  return false;
}

// Checks `sigBase64` over `data` with the public half of the key in `keyFile`,
// using only the openssl command. `dir` receives the scratch files.
inline bool opensslVerifies(const fs::path& keyFile, std::string_view data, std::string_view sigBase64,
                            const fs::path& dir) {
  writeFile(dir / "signed.bin", data);
  writeFile(dir / "sig.b64", sigBase64);
  return run("openssl pkey -in " + quote(keyFile) + " -pubout -out " + quote(dir / "pub.pem")) &&
         run("openssl base64 -d -A -in " + quote(dir / "sig.b64") + " -out " + quote(dir / "sig.der")) &&
         run("openssl dgst -sha256 -verify " + quote(dir / "pub.pem") + " -signature " + quote(dir / "sig.der") +
             " " + quote(dir / "signed.bin"));
}

}  // namespace ostrel::testkeys
