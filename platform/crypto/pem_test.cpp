#include "platform/crypto/pem.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/kit/temp_dir.hpp"

namespace ostrel::platform::crypto {
namespace {

TEST(Pem, ReadsTheFirstBlockWhateverItsLabel) {
  tests::kit::TempDir dir("pem-test");
  // "AQID" is 01 02 03; the second block is never read.
  const auto path = dir.write("k.pem",
                              "comment line\n-----BEGIN EC PRIVATE KEY-----\nAQID\n-----END EC PRIVATE KEY-----\n"
                              "-----BEGIN PRIVATE KEY-----\nBAUG\n-----END PRIVATE KEY-----\n");
  auto block = readPemBlock(path.string());
  ASSERT_TRUE(block) << block.error().message();
  EXPECT_EQ(block->label(), "EC PRIVATE KEY");
  EXPECT_EQ(block->der(), std::string_view("\x01\x02\x03", 3));
  EXPECT_EQ(block->size(), 3u);
  EXPECT_EQ(block->data()[2], 3);
}

TEST(Pem, Failures) {
  tests::kit::TempDir dir("pem-test");
  const std::string missing = (dir / "absent.pem").string();
  struct Case {
    std::string path;
    std::string error;
  } cases[] = {
      {missing, "open " + missing + ": No such file or directory"},
      {dir.write("empty.pem", "").string(), "no PEM block in " + (dir / "empty.pem").string()},
      {dir.write("text.pem", "not a key\n").string(), "no PEM block in " + (dir / "text.pem").string()},
      {dir.write("cut.pem", "-----BEGIN PRIVATE KEY-----\nAQID\n").string(),
       "no PEM block in " + (dir / "cut.pem").string()},
      {dir.path().string(), "read " + dir.path().string() + ": Is a directory"},
  };
  for (const auto& c : cases) {
    auto block = readPemBlock(c.path);
    ASSERT_FALSE(block) << c.path;
    EXPECT_EQ(block.error().message(), c.error);
  }
}

// A self-signed EC certificate and its key, made by the openssl tool.
std::pair<std::string, std::string> makeCertificate(const tests::kit::TempDir& dir, const std::string& name) {
  const std::string cert = (dir / (name + ".crt")).string(), key = (dir / (name + ".key")).string();
  const std::string command = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 1 -subj /CN=" +
                              name + " -keyout '" + key + "' -out '" + cert + "' 2>/dev/null";
  EXPECT_EQ(std::system(command.c_str()), 0);
  return {dir.read(name + ".crt"), dir.read(name + ".key")};
}

TEST(Pem, CertificatesAreKeptBlockByBlock) {
  tests::kit::TempDir dir("pem-test");
  const auto [first, firstKey] = makeCertificate(dir, "one");
  const auto [second, secondKey] = makeCertificate(dir, "two");
  // A broken block and a key block between the certificates are skipped.
  const auto path = dir.write("bundle.crt", "-----BEGIN CERTIFICATE-----\nMIIB!!\n-----END CERTIFICATE-----\n" + first +
                                                firstKey + second);
  auto bundle = readCertificates(path.string());
  ASSERT_TRUE(bundle) << bundle.error().message();
  EXPECT_EQ(bundle->count, 2);
  // What comes out is plain PEM that reads back whole.
  auto again = readCertificates(dir.write("again.crt", bundle->pem).string());
  ASSERT_TRUE(again);
  EXPECT_EQ(again->count, 2);
  EXPECT_EQ(again->pem, bundle->pem);

  auto none = readCertificates(dir.write("key-only.crt", firstKey).string());
  ASSERT_TRUE(none);
  EXPECT_EQ(none->count, 0);
  EXPECT_EQ(none->pem, "");
}

TEST(Pem, KeyPairMustMatch) {
  tests::kit::TempDir dir("pem-test");
  makeCertificate(dir, "one");
  makeCertificate(dir, "two");
  const std::string cert = (dir / "one.crt").string(), key = (dir / "one.key").string();

  auto pair = readKeyPair(cert, key);
  ASSERT_TRUE(pair) << pair.error().message();
  EXPECT_EQ(pair->certChainPem, readCertificates(cert)->pem);
  EXPECT_EQ(pair->keyPem.str().rfind("-----BEGIN PRIVATE KEY-----\n", 0), 0u);

  const std::string otherKey = (dir / "two.key").string();
  struct Case {
    std::string cert, key, error;
  } cases[] = {
      {cert, otherKey, "private key in " + otherKey + " does not match certificate " + cert},
      {key, key, "no certificate in " + key},
      {cert, cert, "no private key in " + cert},
  };
  for (const auto& c : cases) {
    auto failed = readKeyPair(c.cert, c.key);
    ASSERT_FALSE(failed) << c.error;
    EXPECT_EQ(failed.error().message(), c.error);
  }
}

}  // namespace
}  // namespace ostrel::platform::crypto
