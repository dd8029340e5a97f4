// The direct age decryption against the real `age` tools.
#include "pkg/secrets/decrypt.hpp"

#include <filesystem>

#include <gtest/gtest.h>

#include "platform/proc/proc.hpp"
#include "tests/kit/scoped_env.hpp"
#include "tests/kit/temp_dir.hpp"

namespace ostrel::secrets {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::Context;

class DecryptTest : public ::testing::Test {
 protected:
  // TMPDIR points at a fresh directory for the whole test, so the identity file lands where
  // TearDown can list it; dir_ is declared before tmpdir_, so it already exists when this runs.
  DecryptTest() : tmpdir_("TMPDIR", (dir_ / "tmp").string()) { fs::create_directory(dir_ / "tmp"); }

  void SetUp() override {
    auto r = tool({"age-keygen"}, "");
    // Scans age-keygen's output line by line for the secret key and for the "# public key: "
    // comment, whose 14-character prefix is cut off to leave the recipient.
    for (std::string_view rest = r; !rest.empty();) {
      const auto end = rest.find('\n');
      const std::string_view line = rest.substr(0, end);
      if (line.starts_with("AGE-SECRET-KEY-")) identity_ = line;
      if (line.starts_with("# public key: ")) recipient_ = line.substr(14);
      rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    }
    ASSERT_FALSE(identity_.empty() || recipient_.empty());
  }

  // No identity file outlives a call.
  void TearDown() override {
    for (const auto& e : fs::directory_iterator(dir_ / "tmp")) ADD_FAILURE() << "left behind: " << e.path();
  }

  std::string tool(const std::vector<std::string>& argv, std::string_view input) {
    // Stdout is capped at 4 MiB and stderr at 4096 bytes; a failed run is recorded as a test
    // failure and yields an empty string.
    auto r = platform::proc::run(ctx_, argv, {.dir = {}, .env = {}, .outLimit = 4 << 20, .errLimit = 4096, .input = input});
    EXPECT_TRUE(r && r->exitCode == 0) << argv[0];
    return r ? r->out : "";
  }

  tests::kit::TempDir dir_{"secrets-decrypt-test"};
  tests::kit::ScopedEnv tmpdir_;
  const Context ctx_ = Context::background().withTimeout(60s);
  std::string identity_, recipient_;
};

TEST_F(DecryptTest, OpensWhatTheToolWrote) {
  const std::string plain = "postgres://user:pw@db/app";
  // Armored encryption to the generated recipient, opened with the matching identity.
  auto opened = Decrypt(ctx_, tool({"age", "-r", recipient_, "-a"}, plain), identity_);
  ASSERT_TRUE(opened) << opened.error().message();
  EXPECT_EQ(*opened, plain);
}

TEST_F(DecryptTest, Failures) {
  const struct {
    const char* name;
    std::string data, identity, prefix, suffix;
  } cases[] = {
      {"both empty", "", "", "private key (identity) is required", ""},
      {"empty data", "", identity_, "encrypted data is required", ""},
      {"garbage", "garbage", identity_, "age decrypt failed: age: error:", "(err: exit status 1)"},
  };
  // The both-empty case reports the missing key, so the key is checked before the data;
  // undecryptable input makes age exit with status 1, and its error text lands in the message.
  for (const auto& c : cases) {
    auto r = Decrypt(ctx_, c.data, c.identity);
    ASSERT_FALSE(r) << c.name;
    EXPECT_TRUE(r.error().message().starts_with(c.prefix)) << c.name << ": " << r.error().message();
    EXPECT_TRUE(r.error().message().ends_with(c.suffix)) << c.name << ": " << r.error().message();
  }
  // A TMPDIR that does not exist makes creating the identity file fail before age is run.
  tests::kit::ScopedEnv missing("TMPDIR", (dir_ / "missing").string());
  auto r = Decrypt(ctx_, "x", identity_);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message().starts_with("failed to create temp key file: ")) << r.error().message();
}

}  // namespace
}  // namespace ostrel::secrets
