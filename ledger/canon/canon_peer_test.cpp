// Differential test against the npm package `canonicalize` (RFC 8785), run
// through tests/peers/canonicalize_check.mjs. Generated documents stay within
// the domain where both must agree; the known differences are a table.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include <nlohmann/json.hpp>

#include "ledger/canon/canon.hpp"
#include "ledger/canon/utf.hpp"

namespace ostrel::ledger::canon {
namespace {

namespace fs = std::filesystem;

struct PeerResult {
  bool ok = false;
  std::string text;  // canonical output, or the peer's error message
};

// Runs the peer over `docs` (one a line, no raw line feeds inside).
std::vector<PeerResult> runPeer(const std::vector<std::string>& docs) {
  const char* src = std::getenv("OSTREL_SOURCE_DIR");
  fs::path peers = fs::path(src ? src : ".") / "tests" / "peers";
  fs::path dir = fs::temp_directory_path() / ("canon-peer-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  {
    std::ofstream in(dir / "in.txt", std::ios::binary);
    for (const auto& d : docs) in << d << '\n';
  }
  std::string cmd = "node '" + (peers / "canonicalize_check.mjs").string() + "' <'" + (dir / "in.txt").string() +
                    "' >'" + (dir / "out.txt").string() + "'";
  int rc = std::system(cmd.c_str());
  std::vector<PeerResult> results;
  std::ifstream out(dir / "out.txt", std::ios::binary);
  std::string line;
  while (rc == 0 && std::getline(out, line)) {
    auto j = nlohmann::json::parse(line);
    if (j.contains("out")) {
      results.push_back({true, j["out"].get<std::string>()});
    } else {
      results.push_back({false, j["error"].get<std::string>()});
    }
  }
  fs::remove_all(dir);
  return results;
}

bool peerAvailable() {
  const char* src = std::getenv("OSTREL_SOURCE_DIR");
  return src && fs::exists(fs::path(src) / "tests/peers/node_modules/canonicalize/package.json") &&
         std::system("node --version >/dev/null 2>&1") == 0;
}

// Random JSON text within the domain where both sides agree: no duplicate
// keys, no lone surrogates or invalid UTF-8, integer literals within 2^53,
// no negative zero written with a fraction or an exponent. The text itself
// varies: blanks, escapes for any character, upper-case hex, 'E', '+'.
class Generator {
 public:
  explicit Generator(std::uint64_t seed) : rng_(seed) {}

  std::string document() {
    std::string out;
    blank(out);
    object(out, 0);
    blank(out);
    return out;
  }

 private:
  int pick(int n) { return static_cast<int>(rng_() % static_cast<std::uint64_t>(n)); }
  bool chance(int percent) { return pick(100) < percent; }

  void blank(std::string& out) {
    static const char kBlanks[] = {' ', '\t', '\r'};
    while (chance(15)) out += kBlanks[pick(3)];
  }

  void value(std::string& out, int depth) {
    int kind = pick(depth >= 4 ? 5 : 7);
    switch (kind) {
      case 0: out += "null"; break;
      case 1: out += chance(50) ? "true" : "false"; break;
      case 2: number(out); break;
      case 3:
      case 4: string(out); break;
      case 5: array(out, depth + 1); break;
      default: object(out, depth + 1); break;
    }
  }

  void object(std::string& out, int depth) {
    out += '{';
    std::set<std::string> keys;  // decoded, to keep them unique
    int n = pick(6);
    for (int i = 0; i < n; ++i) {
      std::string decoded;
      std::string key = stringText(decoded);
      if (!keys.insert(decoded).second) continue;
      if (keys.size() > 1) out += ',';
      blank(out);
      out += key;
      blank(out);
      out += ':';
      blank(out);
      value(out, depth);
      blank(out);
    }
    out += '}';
  }

  void array(std::string& out, int depth) {
    out += '[';
    int n = pick(5);
    for (int i = 0; i < n; ++i) {
      if (i > 0) out += ',';
      blank(out);
      value(out, depth);
      blank(out);
    }
    out += ']';
  }

  void number(std::string& out) {
    switch (pick(4)) {
      case 0: {  // integer literal within 2^53
        std::int64_t limit = (std::int64_t{1} << 53);
        std::int64_t v = static_cast<std::int64_t>(rng_() % static_cast<std::uint64_t>(2 * limit + 1)) - limit;
        if (chance(30)) v %= 1000;
        out += std::to_string(v);
        return;
      }
      case 1: {  // integer literal beyond int64: both sides read it as a double
        out += chance(50) ? "-" : "";
        out += std::to_string(1 + pick(9));
        for (int i = 0, n = 19 + pick(10); i < n; ++i) out += static_cast<char>('0' + pick(10));
        return;
      }
      default: {  // any finite double, written in one of several forms
        double d;
        do {
          std::uint64_t bits = rng_();
          std::memcpy(&d, &bits, sizeof d);
          if (chance(50)) d = std::ldexp(static_cast<double>(rng_() % 1000000) / 1000, pick(140) - 70);
        } while (!std::isfinite(d) || d == 0);
        if (chance(30)) d = -std::fabs(d);
        static const char* kFormats[] = {"%.17g", "%.17e", "%.17E", "%.20f", "%.3e"};
        char buf[512];
        std::snprintf(buf, sizeof buf, kFormats[pick(5)], d);
        std::string text = buf;
        // A form that rounds to zero would be a negative zero for a negative value.
        if (std::strtod(text.c_str(), nullptr) == 0 || text.find_first_of(".eE") == std::string::npos) {
          text = "1.5e2";
        }
        // JSON has no '+' in front of the mantissa and no leading zeros in
        // the integer part beyond one; printf gives neither.
        out += text;
        return;
      }
    }
  }

  char32_t codePoint() {
    switch (pick(6)) {
      case 0: return static_cast<char32_t>(pick(0x20));           // control
      case 1: return static_cast<char32_t>(0x20 + pick(0x60));    // ASCII
      case 2: return static_cast<char32_t>(0x80 + pick(0x780));   // two bytes
      case 3: return static_cast<char32_t>(0xE000 + pick(0x2000));  // high BMP
      case 4: return static_cast<char32_t>(0x10000 + pick(0x100000));  // astral
      default: {
        static const char32_t kSpecial[] = {'"', '\\', '/', '<', '>', '&', 0x7F, 0x2028, 0x2029, 0xFFFD, 'a', 'a'};
        return kSpecial[pick(12)];
      }
    }
  }

  void escape(std::string& out, unsigned unit) {
    char buf[8];
    std::snprintf(buf, sizeof buf, chance(50) ? "\\u%04x" : "\\u%04X", unit);
    out += buf;
  }

  // A string literal; `decoded` receives its UTF-8 value.
  std::string stringText(std::string& decoded) {
    std::string out = "\"";
    for (int i = 0, n = pick(6); i < n; ++i) {
      char32_t cp = codePoint();
      appendUTF8(decoded, cp);
      bool mustEscape = cp < 0x20 || cp == '"' || cp == '\\';
      if (cp == '"' || cp == '\\' || (cp == '/' && chance(50))) {
        out += '\\';
        out += static_cast<char>(cp);
      } else if (mustEscape || chance(25)) {
        static const std::pair<char32_t, const char*> kShort[] = {
            {'\b', "\\b"}, {'\t', "\\t"}, {'\n', "\\n"}, {'\f', "\\f"}, {'\r', "\\r"}};
        const char* shortForm = nullptr;
        for (auto [c, s] : kShort) {
          if (c == cp && chance(70)) shortForm = s;
        }
        if (shortForm) {
          out += shortForm;
        } else if (cp >= 0x10000) {
          escape(out, 0xD800 + ((cp - 0x10000) >> 10));
          escape(out, 0xDC00 + (cp & 0x3FF));
        } else {
          escape(out, cp);
        }
      } else {
        appendUTF8(out, cp);
      }
    }
    out += '"';
    return out;
  }

  void string(std::string& out) {
    std::string decoded;
    out += stringText(decoded);
  }

  std::mt19937_64 rng_;
};

TEST(CanonicalPeer, AgreesOnGeneratedDocuments) {
  if (!peerAvailable()) GTEST_SKIP() << "node or tests/peers/node_modules/canonicalize missing (npm ci in tests/peers)";
  Generator gen(20261214);
  std::vector<std::string> docs;
  for (int i = 0; i < 3000; ++i) docs.push_back(gen.document());

  auto peer = runPeer(docs);
  ASSERT_EQ(peer.size(), docs.size());
  int mismatches = 0;
  for (std::size_t i = 0; i < docs.size() && mismatches < 10; ++i) {
    auto ours = CanonicalizeObject(docs[i]);
    ASSERT_TRUE(ours.ok()) << docs[i] << "\n" << ours.error().message();
    ASSERT_TRUE(peer[i].ok) << docs[i] << "\npeer: " << peer[i].text;
    if (*ours != peer[i].text) {
      ++mismatches;
      ADD_FAILURE() << "input: " << docs[i] << "\nours: " << *ours << "\npeer: " << peer[i].text;
    }
  }
}

// The intended differences from RFC 8785 (and inputs the peer pipeline,
// JSON.parse then canonicalize, refuses).
TEST(CanonicalPeer, KnownDifferences) {
  if (!peerAvailable()) GTEST_SKIP() << "node or tests/peers/node_modules/canonicalize missing (npm ci in tests/peers)";
  struct Case {
    std::string in;
    std::string ours;  // empty: an error
    std::string peer;  // empty: an error
  };
  const std::string fffd = "\xEF\xBF\xBD";
  const std::vector<Case> cases = {
      {"[1,2]", "", "[1,2]"},                                   // only objects at the top
      {R"({"a":9007199254740993})", R"({"a":9007199254740993})", R"({"a":9007199254740992})"},
      {R"({"a":-9223372036854775808})", R"({"a":-9223372036854775808})", R"({"a":-9223372036854776000})"},
      {R"({"a":-0.0,"b":-0e3})", R"({"a":-0,"b":-0})", R"({"a":0,"b":0})"},
      {R"({"a":-0})", R"({"a":0})", R"({"a":0})"},              // plain -0 agrees
      {R"({"a":"\udc00"})", "{\"a\":\"" + fffd + "\"}", ""},     // lone surrogate
      {R"({"a":1} trailing)", R"({"a":1})", ""},                // bytes after the value
      {R"({"a":1,"a":2})", R"({"a":2})", R"({"a":2})"},         // JSON.parse also keeps the last
  };
  std::vector<std::string> docs;
  for (const auto& c : cases) docs.push_back(c.in);
  auto peer = runPeer(docs);
  ASSERT_EQ(peer.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    auto ours = CanonicalizeObject(c.in);
    EXPECT_EQ(ours.ok() ? *ours : "", c.ours) << c.in;
    EXPECT_EQ(peer[i].ok ? peer[i].text : "", c.peer) << c.in;
  }
}

}  // namespace
}  // namespace ostrel::ledger::canon
