// The secret store under growth: the time of one add (POST
// /workload/{id}/secrets through the built binary, which rewrites the whole
// secrets file under the store's write lock: encode, write, fsync, rename)
// with 1,000, 10,000 and 100,000 secrets stored, against `cp` of a file of
// that size, and `cp` followed by `sync` of the copy (the same durability as
// the store's write), each started as a child process, in the same run.
//
//   secret_store_bench            1k, 10k and 100k secrets
//   secret_store_bench --quick    1k and 10k
//   secret_store_bench --json     the figures as one JSON object as well
//
// Needs OSTREL_BINARY_DIR (the build holding cmd/ostrel-api/ostrel-api) and
// the `age` tools, which make the one ciphertext every secret carries.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "ledger/types/codec.hpp"
#include "pkg/secrets/secret.hpp"
#include "platform/json/json.hpp"
#include "platform/proc/proc.hpp"
#include "tests/kit/binary_process.hpp"
#include "tests/kit/fetch.hpp"

namespace {

namespace fs = std::filesystem;
namespace json = ostrel::platform::json;
using namespace std::chrono;
using namespace std::chrono_literals;
using ostrel::platform::Context;

// Workspaces the adds rotate over, so that no caller reaches the secrets
// tier's 60 requests a minute.
constexpr int kCallers = 40;
constexpr int kSecretsPerWorkload = 10;

std::string tool(const std::vector<std::string>& argv, std::string_view input = {}) {
  auto r = ostrel::platform::proc::run(Context::background().withTimeout(30s), argv,
                                       {.dir = {}, .env = {}, .outLimit = 1 << 20, .errLimit = 4096, .input = input});
  if (!r || r->exitCode != 0) {
    std::fprintf(stderr, "%s failed\n", argv[0].c_str());
    std::exit(1);
  }
  return r->out;
}

// A secrets file of `count` secrets, each holding `ciphertext`, through the
// record codec (the store rewrites it in its own form at the first add).
std::string secretsFile(std::size_t count, const std::string& ciphertext, const std::string& recipient) {
  json::Value workloads = json::Value::object();
  char key[64], id[64];
  for (std::size_t i = 0; i < count; ++i) {
    std::snprintf(key, sizeof key, "bench-ws/app-%06zu", i / kSecretsPerWorkload);
    std::snprintf(id, sizeof id, "secret-%022zx", i);
    ostrel::secrets::EncryptedSecret s{.ID = id,
                                       .Name = "VAR_" + std::to_string(i % kSecretsPerWorkload),
                                       .Type = "env",
                                       .Ciphertext = ciphertext,
                                       .Recipient = recipient,
                                       .MountPath = {},
                                       .Created = ostrel::ledger::types::Time::now(),
                                       .PlaintextHash = {}};
    workloads[key][id] = ostrel::ledger::types::toJson(s);
  }
  json::Value file = json::Value::object();
  file["workloads"] = std::move(workloads);
  return json::encodeIndentedFile(file);
}

double medianMs(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// Median milliseconds of `rounds` runs of `argv`.
double timeCommand(const std::vector<std::vector<std::string>>& steps, int rounds) {
  std::vector<double> ms;
  for (int i = 0; i < rounds; ++i) {
    const auto start = steady_clock::now();
    for (const auto& argv : steps) tool(argv);
    ms.push_back(duration<double, std::milli>(steady_clock::now() - start).count());
  }
  return medianMs(ms);
}

struct Row {
  std::size_t secrets;
  double fileMiB, addMs, cpMs, cpSyncMs;
};

Row measure(std::size_t count, int rounds, const fs::path& dir, const std::string& body, const std::string& ciphertext,
            const std::string& recipient) {
  const fs::path file = dir / ("secrets-" + std::to_string(count) + ".json");
  {
    const std::string text = secretsFile(count, ciphertext, recipient);
    FILE* f = std::fopen(file.c_str(), "w");
    if (f == nullptr || std::fwrite(text.data(), 1, text.size(), f) != text.size() || std::fclose(f) != 0) std::exit(1);
  }

  std::string keys, workspaceMap;
  for (int c = 0; c < kCallers; ++c) {
    keys += (c ? "," : "") + ("k" + std::to_string(c));
    workspaceMap += (c ? "," : "") + ("k" + std::to_string(c) + ":bench-" + std::to_string(c));
  }
  const unsigned short port = ostrel::tests::kit::freePort();
  ostrel::tests::kit::BinaryProcess server({.args = {"-addr", "127.0.0.1:" + std::to_string(port)},
                                            .env = {{"JORV_API_KEYS", keys},
                                                    {"JORV_WORKSPACE_MAP", workspaceMap},
                                                    {"JORV_TRUSTED_PROXIES", "127.0.0.1"},
                                                    {"JORV_SECRETS_FILE", file.string()}}});
  if (server.start() || server.waitForPort(port, 120s) || !server.waitForStderr("workloads' secrets from", 10s)) {
    std::fprintf(stderr, "the server did not start:\n%s\n", server.stderrText().c_str());
    std::exit(1);
  }
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/api/v1/workload/app-000000/secrets";
  std::vector<double> ms;
  for (int i = 0; i < rounds + 1; ++i) {
    const auto start = steady_clock::now();
    auto r = ostrel::tests::kit::fetch(url, {.method = "POST",
                                              .headers = {{"X-API-Key", "k" + std::to_string(i % kCallers)},
                                                          {"X-Real-IP", "10.0." + std::to_string(i / 250) + "." +
                                                                            std::to_string(i % 250 + 1)}},
                                              .body = body,
                                              .timeout = 120s});
    if (r.status != 201) {
      std::fprintf(stderr, "add answered %d: %s\n", r.status, r.body.c_str());
      std::exit(1);
    }
    if (i > 0) ms.push_back(duration<double, std::milli>(steady_clock::now() - start).count());  // the first warms up
  }
  server.signal(SIGTERM);
  server.waitExit(20s);

  const std::string copy = file.string() + ".copy";
  const double cpMs = timeCommand({{"cp", file.string(), copy}}, rounds);
  const double cpSyncMs = timeCommand({{"cp", file.string(), copy}, {"sync", copy}}, rounds);
  const double mib = static_cast<double>(fs::file_size(file)) / (1 << 20);
  fs::remove(copy);
  fs::remove(file);
  return {count, mib, medianMs(ms), cpMs, cpSyncMs};
}

}  // namespace

int main(int argc, char** argv) {
  bool quick = false, asJson = false;
  for (int i = 1; i < argc; ++i) {
    quick |= std::string_view(argv[i]) == "--quick";
    asJson |= std::string_view(argv[i]) == "--json";
  }
  const fs::path dir = fs::temp_directory_path() / ("secret-store-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir);

  const std::string keygen = tool({"age-keygen"});
  const auto at = keygen.find("# public key: ") + 14;
  const std::string recipient = keygen.substr(at, keygen.find('\n', at) - at);
  const std::string ciphertext = tool({"age", "-r", recipient, "-a"}, "postgres://app:s3cret@db:5432/app");
  json::Value add = json::Value::object();
  add["name"] = "DATABASE_URL";
  add["ciphertext"] = ciphertext;
  add["recipient"] = recipient;
  add["pre_encrypted"] = true;
  const std::string body = json::encode(add);

  std::vector<std::pair<std::size_t, int>> sizes = {{1'000, 50}, {10'000, 20}};
  if (!quick) sizes.emplace_back(100'000, 10);
  std::vector<Row> rows;
  for (const auto& [count, rounds] : sizes) rows.push_back(measure(count, rounds, dir, body, ciphertext, recipient));
  fs::remove_all(dir);

  std::printf("%-10s %10s %12s %10s %14s %12s %16s\n", "secrets", "file MiB", "add ms", "cp ms", "cp+sync ms",
              "add / cp", "add / cp+sync");
  for (const Row& r : rows) {
    std::printf("%-10zu %10.1f %12.2f %10.2f %14.2f %11.2fx %15.2fx\n", r.secrets, r.fileMiB, r.addMs, r.cpMs,
                r.cpSyncMs, r.addMs / r.cpMs, r.addMs / r.cpSyncMs);
  }
  if (asJson) {
    json::Value out = json::Value::array();
    for (const Row& r : rows) {
      json::Value row = json::Value::object();
      row["secrets"] = r.secrets;
      row["file_mib"] = r.fileMiB;
      row["add_ms"] = r.addMs;
      row["cp_ms"] = r.cpMs;
      row["cp_sync_ms"] = r.cpSyncMs;
      out.push_back(std::move(row));
    }
    std::printf("%s", json::encode(out).c_str());
  }
  return 0;
}
