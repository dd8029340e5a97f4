// How the cost of decoding request bodies, converting Dockerfiles and
// building their replies grows with the member count a client chooses: each
// case runs at n and at 2n members (or lines) and prints the ratio of the two
// times, which is about 2 for linear work and 4 for quadratic work.
//
//   growth_bench            n = 100,000
//   growth_bench --quick    n = 10,000
//   growth_bench N          n = N
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <string_view>

#include "pkg/converter/converter.hpp"
#include "platform/json/json.hpp"

namespace {

namespace json = ostrel::platform::json;

// A settings body: the one member the route reads among n others.
std::string settingsBody(std::size_t n) {
  std::string out = R"({"name":"renamed")";
  for (std::size_t i = 0; i < n; ++i) out += ",\"setting" + std::to_string(i) + "\":\"value\"";
  out += '}';
  return out;
}

// A conversion body whose options object carries n members.
std::string conversionBody(std::size_t n) {
  std::string out = R"({"content":"FROM alpine:3.19\nCMD [\"sh\"]\n","options":{"fips":true)";
  for (std::size_t i = 0; i < n; ++i) out += ",\"o" + std::to_string(i) + "\":1";
  out += R"(,"profile":"edge"}})";
  return out;
}

// A Dockerfile of n `keyword` lines, each setting one distinct key.
std::string dockerfile(std::string_view keyword, std::size_t n) {
  std::string out = "FROM alpine:3.19\n";
  for (std::size_t i = 0; i < n; ++i) {
    out += keyword;
    out += " KEY_" + std::to_string(i) + "=value-" + std::to_string(i) + "\n";
  }
  return out;
}

// Decodes a body and reads members the way the routes do.
void decodeSettings(const std::string& body) {
  auto v = json::decodeBody(body);
  std::string name;
  json::ObjectReader r(*v);
  if (!r.text("name", name) || name != "renamed") std::abort();
}

void decodeConversion(const std::string& body) {
  auto v = json::decodeBody(body);
  json::ObjectReader r(*v);
  std::string content, profile;
  bool annotate = false, warnings = false, fips = false;
  r.text("content", content);
  json::ObjectReader o(*r.raw("options"));
  o.boolean("annotate", annotate);
  o.boolean("warnings", warnings);
  o.boolean("fips", fips);
  o.text("profile", profile);
  if (!r.ok() || !o.ok() || !fips || profile != "edge") std::abort();
}

// Converts and builds the reply body.
void convertAndReply(const std::string& text) {
  auto out = ostrel::converter::Convert(text);
  if (!out) std::abort();
  json::Value reply = json::Value::object();
  reply["success"] = true;
  reply["result"] = ostrel::converter::toJson(out.value());
  if (json::encode(reply).empty()) std::abort();
}

double millis(const std::function<void()>& run) {
  const auto start = std::chrono::steady_clock::now();
  run();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

struct Case {
  const char* name;
  std::function<std::string(std::size_t)> input;
  std::function<void(const std::string&)> run;
};

}  // namespace

int main(int argc, char** argv) {
  std::size_t n = 100'000;
  if (argc > 1) n = std::string_view(argv[1]) == "--quick" ? 10'000 : std::strtoul(argv[1], nullptr, 10);
  const Case cases[] = {
      {"decode settings body", settingsBody, decodeSettings},
      {"decode conversion body", conversionBody, decodeConversion},
      {"convert ENV lines + reply", [](std::size_t k) { return dockerfile("ENV", k); }, convertAndReply},
      {"convert LABEL lines + reply", [](std::size_t k) { return dockerfile("LABEL", k); }, convertAndReply},
  };
  std::printf("%-28s %10s %12s %12s %12s %8s\n", "case", "n", "bytes(2n)", "ms(n)", "ms(2n)", "ratio");
  for (const Case& c : cases) {
    const std::string small = c.input(n), large = c.input(2 * n);
    // The best of five runs each, the two sizes taking turns so that other
    // work on the machine touches both alike.
    double a = 1e300, b = 1e300;
    for (int round = 0; round < 5; ++round) {
      a = std::min(a, millis([&] { c.run(small); }));
      b = std::min(b, millis([&] { c.run(large); }));
    }
    std::printf("%-28s %10zu %12zu %12.1f %12.1f %7.2fx\n", c.name, n, large.size(), a, b, b / a);
  }
  return 0;
}
