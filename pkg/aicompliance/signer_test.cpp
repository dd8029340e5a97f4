#include "pkg/aicompliance/signer.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/crypto/crypto.hpp"
#include "tests/kit/temp_dir.hpp"

namespace ostrel::aicompliance {
namespace {

namespace fs = std::filesystem;

class SignerTest : public ::testing::Test {
 protected:
  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  void write(const std::string& name, const std::string& text) const { tmp_.write(name, text); }
  // Runs an openssl command in the temporary directory.
  void openssl(const std::string& args) const {
    std::string cmd = "cd " + dir_.string() + " && openssl " + args + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  }
  std::string read(const std::string& name) const { return tmp_.read(name); }

  tests::kit::TempDir tmp_{"signer-test"};
  const fs::path& dir_ = tmp_.path();
};

TEST_F(SignerTest, SignsWithAPKCS8Ed25519KeyThatOpenSSLVerifies) {
  openssl("genpkey -algorithm ed25519 -out key.pem");
  openssl("pkey -in key.pem -pubout -out pub.pem");
  auto s = Signer::loadPEM(path("key.pem"));
  ASSERT_TRUE(s) << s.error().message();
  EXPECT_EQ(s->publicKey().size(), 32u);
  EXPECT_EQ(s->keyID(), platform::crypto::sha256Hex(s->publicKey()).substr(0, 16));

  // The public key is the one openssl derives (its DER ends with the raw key).
  openssl("pkey -in key.pem -pubout -outform DER -out pub.der");
  EXPECT_TRUE(read("pub.der").ends_with(s->publicKey()));

  std::string message(32, '\x07');
  auto sig = s->sign(message);
  ASSERT_TRUE(sig);
  EXPECT_EQ(sig->size(), 64u);
  write("msg.bin", message);
  write("sig.bin", *sig);
  openssl("pkeyutl -verify -rawin -pubin -inkey pub.pem -in msg.bin -sigfile sig.bin");
}

TEST_F(SignerTest, SeedBlockGivesTheSameKeyAsItsPKCS8Form) {
  openssl("genpkey -algorithm ed25519 -outform DER -out key.der");
  std::string der = read("key.der");
  ASSERT_EQ(der.size(), 48u);
  std::string seed = der.substr(16);
  write("seed.pem", "-----BEGIN ED25519 PRIVATE KEY-----\n" + platform::crypto::base64Encode(seed) +
                        "\n-----END ED25519 PRIVATE KEY-----\n");
  openssl("pkey -inform DER -in key.der -out key.pem");
  auto fromSeed = Signer::loadPEM(path("seed.pem"));
  auto fromPKCS8 = Signer::loadPEM(path("key.pem"));
  ASSERT_TRUE(fromSeed) << fromSeed.error().message();
  ASSERT_TRUE(fromPKCS8) << fromPKCS8.error().message();
  EXPECT_EQ(fromSeed->publicKey(), fromPKCS8->publicKey());
}

TEST_F(SignerTest, RefusesEveryKeyThatIsNotEd25519) {
  openssl("genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out ec.pem");
  openssl("ecparam -name prime256v1 -genkey -noout -out sec1.pem");
  // A "PRIVATE KEY" block of 48 bytes that is not PKCS #8: its last 32 bytes
  // must not be taken as a seed.
  write("junk.pem", "-----BEGIN PRIVATE KEY-----\n" + platform::crypto::base64Encode(std::string(48, 'A')) +
                        "\n-----END PRIVATE KEY-----\n");
  write("short.pem", "-----BEGIN ED25519 PRIVATE KEY-----\n" + platform::crypto::base64Encode(std::string(31, 'A')) +
                         "\n-----END ED25519 PRIVATE KEY-----\n");
  write("text.pem", "not a pem file\n");
  struct Case {
    std::string file;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"ec.pem", "PRIVATE KEY holds a EC key, not Ed25519"},
      {"sec1.pem", R"(unsupported PEM type "EC PRIVATE KEY")"},
      {"junk.pem", "PRIVATE KEY is not a valid PKCS #8 key"},
      {"short.pem", "ED25519 PRIVATE KEY must be 32 bytes"},
      {"text.pem", "no PEM block in " + path("text.pem")},
      {"missing.pem", "open " + path("missing.pem") + ": No such file or directory"},
  };
  for (const auto& c : cases) {
    auto s = Signer::loadPEM(path(c.file));
    ASSERT_FALSE(s) << c.file;
    EXPECT_EQ(s.error().message(), c.error) << c.file;
  }
}

TEST_F(SignerTest, GeneratedKeysDiffer) {
  auto a = Signer::generate();
  auto b = Signer::generate();
  ASSERT_TRUE(a && b);
  EXPECT_NE(a->publicKey(), b->publicKey());
  EXPECT_NE(a->keyID(), b->keyID());
}

}  // namespace
}  // namespace ostrel::aicompliance
