// Export control under load: CheckDeployAllowed calls per second on a table
// of 100,000 classifications, alone and while classification changes save
// that table again and again (a save encodes under the read lock and takes
// the write lock only for its map update, never across the file write), and
// the time of one save against Python's json.dump + fsync + os.replace of the same table (bench/peers/export_store_save.py).
//
//   exportcontrol_bench            100,000 entries, 2 s per load
//   exportcontrol_bench --quick    10,000 entries, 0.5 s per load
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "pkg/exportcontrol/service.hpp"
#include "pkg/exportcontrol/store.hpp"
#include "platform/settings/settings.hpp"

namespace {

using namespace std::chrono;
namespace ec = ostrel::exportcontrol;

std::string reference(std::size_t i) {
  char buf[80];
  std::snprintf(buf, sizeof buf, "sha256:%064llx", static_cast<unsigned long long>(i) * 0x9E3779B97F4A7C15ull);
  return buf;
}

// Deploy checks per second over `window` from `threads` threads, while
// `saving` makes a saver thread change classifications back to back.
struct Load {
  double checksPerSecond = 0;
  std::size_t saves = 0;
};
Load run(const ec::Service& svc, ec::Service* saver, std::size_t entries, int threads, duration<double> window) {
  std::atomic<bool> stop{false};
  std::atomic<std::size_t> checks{0}, saves{0};
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&, t] {
      std::size_t n = 0, refused = 0;
      for (std::size_t i = static_cast<std::size_t>(t); !stop.load(std::memory_order_relaxed); i += 7919) {
        refused += static_cast<bool>(svc.CheckDeployAllowed(reference(i % entries)));
        ++n;
      }
      checks += n;
      if (refused != 0) std::fprintf(stderr, "unexpected refusals: %zu\n", refused);
    });
  }
  std::thread saverThread;
  if (saver != nullptr) {
    saverThread = std::thread([&] {
      for (std::size_t i = 0; !stop.load(std::memory_order_relaxed); ++i) {
        if (saver->SetClassification(reference(i % entries), "PUBLIC", "bench")) std::abort();
        ++saves;
      }
    });
  }
  std::this_thread::sleep_for(window);
  stop = true;
  for (auto& w : workers) w.join();
  if (saverThread.joinable()) saverThread.join();
  return {checks / window.count(), saves.load()};
}

}  // namespace

int main(int argc, char** argv) {
  const bool quick = argc > 1 && std::string_view(argv[1]) == "--quick";
  const std::size_t entries = quick ? 10'000 : 100'000;
  const duration<double> window = quick ? 0.5s : 2s;
  const int threads = 4;

  const auto dir = std::filesystem::temp_directory_path() / ("exportcontrol-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string path = (dir / "store.json").string();
  {
    ec::Table table;
    for (std::size_t i = 0; i < entries; ++i) {
      table.emplace(reference(i), ec::Classification{.Level = "PUBLIC",
                                                      .AssignedBy = "api-user",
                                                      .AssignedAt = "2026-12-14T12:00:00Z",
                                                      .Reason = "bench"});
    }
    if (ec::saveStore(path, ec::encodeStore(table))) return 1;
  }
  auto settings = std::make_shared<ostrel::platform::settings::Values>(
      ostrel::platform::settings::Values{{"JORV_EXPORT_CONTROL_ENFORCE", "on"},
                                         {"JORV_EXPORT_CONTROL_STORE", path},
                                         {"LEDGER_URL", "http://127.0.0.1:1"}});
  auto svc = ec::NewService(settings);

  const Load alone = run(*svc, nullptr, entries, threads, window);
  const Load busy = run(*svc, svc.get(), entries, threads, window);
  const double saveMs = busy.saves ? window.count() * 1000 / static_cast<double>(busy.saves) : 0;

  const int rounds = quick ? 5 : 10;
  const std::string cmd = "python3 " + std::string(OSTREL_SOURCE_DIR) + "/bench/peers/export_store_save.py " + path +
                          " " + std::to_string(rounds);
  double pythonMs = 0;
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    if (std::fscanf(p, "%lf", &pythonMs) != 1) pythonMs = 0;
    ::pclose(p);
  }
  std::filesystem::remove_all(dir);

  std::printf("table of %zu classifications, %d checking threads, %.1f s per load\n", entries, threads, window.count());
  std::printf("%-44s %14.0f /s\n", "CheckDeployAllowed, no saves", alone.checksPerSecond);
  std::printf("%-44s %14.0f /s  (%.2fx of no saves)\n", "CheckDeployAllowed, saves back to back", busy.checksPerSecond,
              busy.checksPerSecond / alone.checksPerSecond);
  std::printf("%-44s %14.2f ms  (%zu saves)\n", "one save (change + write + fsync + rename)", saveMs, busy.saves);
  if (pythonMs > 0) {
    std::printf("%-44s %14.2f ms  (ours %.2fx faster)\n", "Python json.dump + fsync + os.replace", pythonMs,
                pythonMs / saveMs);
  } else {
    std::printf("Python peer did not run\n");
  }
  return 0;
}
