// The NaCl sealed message against an independent writer and reader:
// tests/peers/nacl_box.mjs over @noble/curves and @noble/ciphers.
#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "platform/proc/proc.hpp"
#include "sdk/encryption/nacl_provider.hpp"

namespace ostrel::sdk::encryption {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::Context;

// Runs tests/peers/nacl_box.mjs with node. The script is found under OSTREL_SOURCE_DIR, or else
// under the working directory. Every test is skipped when either noble package is not installed.
class NaClPeerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* src = std::getenv("OSTREL_SOURCE_DIR");
    const fs::path peers = fs::path(src ? src : ".") / "tests" / "peers";
    script_ = (peers / "nacl_box.mjs").string();
    if (!fs::exists(peers / "node_modules/@noble/curves/package.json") ||
        !fs::exists(peers / "node_modules/@noble/ciphers/package.json")) {
      GTEST_SKIP() << "the noble peers are not installed (scripts/setup)";
    }
  }

  // The peer's standard output; a failed run fails the test.
  std::string peer(const std::string& mode, const std::string& key, std::string_view input) {
    // The script takes a mode and a hex key as arguments and reads the data on standard input.
    // Output is limited to 8 MiB, well above the 1 MiB sample plus 72 bytes.
    auto r = platform::proc::run(Context::background().withTimeout(60s), {"node", script_, mode, key},
                                 {.dir = {}, .env = {}, .outLimit = 8 << 20, .errLimit = 4096, .input = input});
    EXPECT_TRUE(r && r->exitCode == 0) << mode << ": " << (r ? r->err : r.error().message());
    return r ? r->out : "";
  }

  std::string script_;
  const NaClProvider nacl_;
  const Context ctx_ = Context::background();
};

TEST_F(NaClPeerTest, SameKeyPairs) {
  auto k = nacl_.GenerateKeypair(ctx_);
  ASSERT_TRUE(k);
  // The peer derives the public key from the hex private key and must print exactly the provider's
  // text, with no line end.
  EXPECT_EQ(peer("public", k->privateKey, ""), k->publicKey);
}

TEST_F(NaClPeerTest, EachOpensWhatTheOtherSeals) {
  auto k = nacl_.GenerateKeypair(ctx_);
  ASSERT_TRUE(k);
  std::string big(1 << 20, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 31 % 256);
  for (const std::string& plain : {std::string("p"), std::string("database password\n"), big}) {
    const std::string fromPeer = peer("seal", k->publicKey, plain);
    // The size must be plain + 72, which shows the peer writes the same layout: a 32-byte key, a
    // 24-byte nonce and a 16-byte tag.
    ASSERT_EQ(fromPeer.size(), plain.size() + 72);
    auto opened = nacl_.Decrypt(ctx_, fromPeer, k->privateKey);
    ASSERT_TRUE(opened) << opened.error().message();
    EXPECT_TRUE(*opened == plain);

    // This is the reverse direction: the provider seals and the peer must open.
    auto sealed = nacl_.Encrypt(ctx_, plain, k->publicKey);
    ASSERT_TRUE(sealed);
    EXPECT_TRUE(peer("open", k->privateKey, *sealed) == plain);
  }
}

}  // namespace
}  // namespace ostrel::sdk::encryption
