// The age provider against the real `age` and `age-keygen`, and against
// stand-ins placed first on PATH for the failures the real tools cannot show.
#include "sdk/encryption/age_provider.hpp"

#include <atomic>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "platform/proc/proc.hpp"
#include "sdk/encryption/age_tool.hpp"
#include "tests/kit/scoped_env.hpp"
#include "tests/kit/temp_dir.hpp"

namespace ostrel::sdk::encryption {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::Context;

using tests::kit::ScopedEnv;

// Every test runs with TMPDIR in a directory of its own and ends by checking
// that no identity file was left there.
class AgeProviderTest : public ::testing::Test {
 protected:
  // dir_ is declared first, so it is built before tmpdir_ and its path is ready for tmpdir_'s
  // initializer. TMPDIR points at dir_/tmp, which the body then creates.
  AgeProviderTest() : tmpdir_("TMPDIR", (dir_ / "tmp").string()) { fs::create_directory(dir_ / "tmp"); }

  // This runs while tmpdir_ still holds TMPDIR. Any entry left in dir_/tmp is an identity file
  // that a call under test did not remove, even after a failed or killed run.
  void TearDown() override {
    for (const auto& e : fs::directory_iterator(dir_ / "tmp")) {
      ADD_FAILURE() << "left behind: " << e.path();
    }
  }

  Keypair keypair() {
    auto k = age_.GenerateKeypair(ctx_);
    EXPECT_TRUE(k) << k.error().message();
    return std::move(*k);
  }

  // Runs a tool directly (the peer side of a round trip); its standard output.
  std::string tool(const std::vector<std::string>& argv, std::string_view input) {
    // The 16 MiB output limit leaves room for the armoured form of the 1 MiB sample. A non-zero
    // exit fails the test, and the method then returns an empty string.
    auto r = platform::proc::run(ctx_, argv, {.dir = {}, .env = {}, .outLimit = 16 << 20, .errLimit = 4096, .input = input});
    EXPECT_TRUE(r && r->exitCode == 0) << argv[0] << ": " << (r ? r->err : r.error().message());
    return r ? r->out : "";
  }

  // A stand-in tool: `name` running `script` in a directory that then leads PATH.
  ScopedEnv standIn(const std::string& name, const std::string& script) {
    // The script gets an sh shebang and owner rwx bits so that it can be executed. PATH keeps
    // /usr/bin and /bin after the new directory so the script's own commands still resolve. PATH
    // is restored when the returned ScopedEnv goes away, so callers must keep it, as in `auto path
    // = standIn(...)`.
    const fs::path file = dir_.write("bin/" + name, "#!/bin/sh\n" + script + "\n");
    fs::permissions(file, fs::perms::owner_all);
    return ScopedEnv("PATH", (dir_ / "bin").string() + ":/usr/bin:/bin");
  }

  tests::kit::TempDir dir_{"age-provider-test"};
  ScopedEnv tmpdir_;
  const AGEProvider age_;
  // Every real tool call in these tests is bounded by this 60-second context.
  const Context ctx_ = Context::background().withTimeout(60s);
};

// Each byte is i * 7 mod 256. Because 7 and 256 share no factor, every byte value, NUL included,
// appears once in each run of 256; for example, i = 37 gives 3.
std::string sample(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i * 7 % 256);
  return s;
}

TEST_F(AgeProviderTest, KeypairHasTheToolsForms) {
  const Keypair k = keypair();
  EXPECT_TRUE(k.publicKey.starts_with("age1")) << k.publicKey;
  EXPECT_TRUE(k.privateKey.starts_with("AGE-SECRET-KEY-1")) << k.privateKey.size();
  // The tool derives the same recipient from the identity.
  EXPECT_EQ(tool({"age-keygen", "-y"}, k.privateKey + "\n"), k.publicKey + "\n");
}

TEST_F(AgeProviderTest, RoundTripsWithTheRealTool) {
  const Keypair k = keypair();
  const fs::path identity = dir_.write("key.txt", k.privateKey + "\n");
  for (const std::string& plain : {std::string("s3cr3t"), sample(1 << 20)}) {
    // What we encrypt, `age -d` opens.
    auto sealed = age_.Encrypt(ctx_, plain, k.publicKey);
    ASSERT_TRUE(sealed) << sealed.error().message();
    EXPECT_TRUE(sealed->starts_with("-----BEGIN AGE ENCRYPTED FILE-----\n"));
    // The strings are compared with == inside EXPECT_TRUE, so a failure does not print two
    // megabyte-long strings.
    EXPECT_TRUE(tool({"age", "-d", "-i", identity.string()}, *sealed) == plain);
    // What `age` writes, armoured or binary, we open.
    for (const std::vector<std::string>& argv : {std::vector<std::string>{"age", "-r", k.publicKey, "-a"},
                                                 std::vector<std::string>{"age", "-r", k.publicKey}}) {
      // The output of `age` goes straight into Decrypt, so both the armoured and the binary form
      // must be accepted.
      auto opened = age_.Decrypt(ctx_, tool(argv, plain), k.privateKey);
      ASSERT_TRUE(opened) << opened.error().message();
      EXPECT_TRUE(*opened == plain) << opened->size();
    }
  }
}

// Eight threads each decrypt their own ciphertext four times. A call that used another call's
// identity file or output would fail its comparison, so all 32 calls must count. TearDown then
// checks that every identity file was removed.
TEST_F(AgeProviderTest, ConcurrentCallsKeepToTheirOwnFiles) {
  const Keypair k = keypair();
  std::vector<std::string> sealed;
  for (int t = 0; t < 8; ++t) sealed.push_back(tool({"age", "-r", k.publicKey, "-a"}, "secret " + std::to_string(t)));
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 4; ++i) {
        auto r = age_.Decrypt(ctx_, sealed[t], k.privateKey);
        if (r && *r == "secret " + std::to_string(t)) ++good;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(good.load(), 8 * 4);
}

// Each message is checked only by its start and its end, because the text between comes from age.
// The empty-argument cases use an empty suffix, which any message ends with.
TEST_F(AgeProviderTest, DecryptFailures) {
  const Keypair k = keypair(), other = keypair();
  auto forOther = age_.Encrypt(ctx_, "not yours", other.publicKey);
  ASSERT_TRUE(forOther);
  const struct {
    const char* name;
    std::string ciphertext, identity;
    std::string prefix;  // the error begins so
    std::string suffix;  // and ends so
  } cases[] = {
      {"both empty", "", "", "age: private key (identity) is required", ""},
      {"empty ciphertext", "", k.privateKey, "age: ciphertext is required", ""},
      {"garbage", "garbage", k.privateKey, "age decrypt: age: error:", "(exit status 1)"},
      {"another identity's ciphertext", *forOther, k.privateKey, "age decrypt: age: error: no identity matched",
       "(exit status 1)"},
      {"not an identity", *forOther, "AGE-SECRET-KEY-1NOTAKEY", "age decrypt: ", "(exit status 1)"},
  };
  for (const auto& c : cases) {
    auto r = age_.Decrypt(ctx_, c.ciphertext, c.identity);
    ASSERT_FALSE(r) << c.name;
    EXPECT_TRUE(r.error().message().starts_with(c.prefix)) << c.name << ": " << r.error().message();
    EXPECT_TRUE(r.error().message().ends_with(c.suffix)) << c.name << ": " << r.error().message();
    // No message may contain private key text, including the tool's standard error that is passed
    // through.
    EXPECT_EQ(r.error().message().find("AGE-SECRET-KEY"), std::string::npos) << c.name;
  }
}

// A recipient of "-d" must end in age's own error with exit status 1. So it has to reach age as a
// recipient value, not as an option that changes what age does.
TEST_F(AgeProviderTest, EncryptFailures) {
  const Keypair k = keypair();
  const struct {
    const char* name;
    std::string plaintext, recipient, prefix, suffix;
  } cases[] = {
      {"both empty", "", "", "age: public key (recipient) is required", ""},
      {"empty plaintext", "", k.publicKey, "age: plaintext is required", ""},
      {"bad recipient", "x", "age1bogus", "age encrypt: age: error:", "(exit status 1)"},
      {"recipient that looks like an option", "x", "-d", "age encrypt: age: error:", "(exit status 1)"},
  };
  for (const auto& c : cases) {
    auto r = age_.Encrypt(ctx_, c.plaintext, c.recipient);
    ASSERT_FALSE(r) << c.name;
    EXPECT_TRUE(r.error().message().starts_with(c.prefix)) << c.name << ": " << r.error().message();
    EXPECT_TRUE(r.error().message().ends_with(c.suffix)) << c.name << ": " << r.error().message();
  }
}

// With PATH holding only an empty directory, no tool can start. There is then no standard error
// text, so each expected message has two spaces between the colon and the cause in parentheses.
TEST_F(AgeProviderTest, AgeMissingFromPath) {
  fs::create_directory(dir_ / "empty");
  ScopedEnv path("PATH", (dir_ / "empty").string());
  EXPECT_EQ(age_.Decrypt(ctx_, "x", "AGE-SECRET-KEY-1X").error().message(),
            "age decrypt:  (exec: \"age\": executable file not found in $PATH)");
  EXPECT_EQ(age_.Encrypt(ctx_, "x", "age1x").error().message(),
            "age encrypt:  (exec: \"age\": executable file not found in $PATH)");
  EXPECT_EQ(age_.GenerateKeypair(ctx_).error().message(),
            "age-keygen:  (exec: \"age-keygen\": executable file not found in $PATH)");
}

// The script reads its input, writes "waiting" to standard error and sleeps for 30 seconds. The
// 300 ms context must kill it well within the 10-second bound, and the error must both keep the
// stderr text and match kDeadlineExceeded.
TEST_F(AgeProviderTest, HungAgeDiesWithTheCallersContext) {
  auto path = standIn("age", "cat >/dev/null; echo waiting >&2; exec sleep 30");
  const auto start = std::chrono::steady_clock::now();
  auto r = age_.Decrypt(Context::background().withTimeout(300ms), "ciphertext", "AGE-SECRET-KEY-1X");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "age decrypt: waiting (signal: killed)");
  EXPECT_TRUE(r.error().is(platform::proc::kDeadlineExceeded));
}

TEST_F(AgeProviderTest, OutputAboveTheCapFailsTheRun) {
  // The script writes one byte more than kAgeOutputCap (8 << 20 = 8388608), so the run must fail
  // rather than return a cut output.
  auto path = standIn("age", "cat >/dev/null; head -c " + std::to_string(kAgeOutputCap + 1) + " /dev/zero");
  auto r = age_.Decrypt(ctx_, "ciphertext", "AGE-SECRET-KEY-1X");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "age decrypt:  (output exceeds 8388608 bytes)");
}

// In the C++ text each output string holds backslash-n pairs, which printf in the script turns
// into line feeds. In the first case the last public-key comment and the last secret-key line win,
// with surrounding blanks and the carriage return dropped.
TEST_F(AgeProviderTest, KeygenOutputParsing) {
  const struct {
    const char* name;
    std::string output;
    std::string publicKey, privateKey, error;
  } cases[] = {
      {"last of each counts",
       "# public key: age1first\\nAGE-SECRET-KEY-1FIRST\\n  # public key: age1second  \\n AGE-SECRET-KEY-1SECOND\\r\\n",
       "age1second", "AGE-SECRET-KEY-1SECOND", ""},
      {"no identity", "# public key: age1only\\n", "", "", "age-keygen: failed to parse output"},
      {"no public key", "AGE-SECRET-KEY-1LEAKED\\n", "", "", "age-keygen: failed to parse output"},
  };
  for (const auto& c : cases) {
    auto path = standIn("age-keygen", "printf '" + c.output + "'");
    auto r = age_.GenerateKeypair(ctx_);
    if (!c.error.empty()) {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error().message(), c.error) << c.name;  // never the output, which may hold a key
      continue;
    }
    ASSERT_TRUE(r) << c.name << ": " << r.error().message();
    EXPECT_EQ(r->publicKey, c.publicKey) << c.name;
    EXPECT_EQ(r->privateKey, c.privateKey) << c.name;
  }
}

TEST_F(AgeProviderTest, IdentityFileFailures) {
  // A temporary directory that does not exist.
  ScopedEnv tmp("TMPDIR", (dir_ / "missing").string());
  auto r = age_.Decrypt(ctx_, "x", "AGE-SECRET-KEY-1X");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message().starts_with("age: create temp key file: ")) << r.error().message();
}

TEST_F(AgeProviderTest, IdentityFileIsPrivateAndHoldsTheKeyLine) {
  // The stand-in shows what `age -d -i <file>` was given.
  auto path = standIn("age", "cat >/dev/null; stat -c %a \"$3\"; cat \"$3\"; basename \"$3\"");
  auto r = age_.Decrypt(ctx_, "ciphertext", "AGE-SECRET-KEY-1X");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_TRUE(r->starts_with("600\nAGE-SECRET-KEY-1X\nage-identity-")) << *r;
}

}  // namespace
}  // namespace ostrel::sdk::encryption
