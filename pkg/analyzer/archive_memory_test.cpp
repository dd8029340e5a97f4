// What checking an archive's entry list costs in memory. The test binary
// replaces the global operator new to record the peak of the bytes held
// while a window is open; it has no other tests, so nothing else pays for it.
#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "pkg/analyzer/archive.hpp"
#include "pkg/analyzer/test_support.hpp"

namespace {

std::atomic<bool> counting{false};
std::atomic<long long> live{0};
std::atomic<long long> peak{0};

void* allocate(std::size_t n) {
  void* p = std::malloc(n == 0 ? 1 : n);
  if (p == nullptr) throw std::bad_alloc();
  if (counting.load(std::memory_order_relaxed)) {
    long long now = live.fetch_add(static_cast<long long>(::malloc_usable_size(p))) + static_cast<long long>(::malloc_usable_size(p));
    long long seen = peak.load();
    while (now > seen && !peak.compare_exchange_weak(seen, now)) {
    }
  }
  return p;
}

void release(void* p) {
  if (p == nullptr) return;
  if (counting.load(std::memory_order_relaxed)) live.fetch_sub(static_cast<long long>(::malloc_usable_size(p)));
  std::free(p);
}

// Peak bytes held through operator new while `work` runs, above what was held before.
template <class Work>
long long peakGrowth(Work&& work) {
  live = 0;
  peak = 0;
  counting = true;
  work();
  counting = false;
  return peak.load();
}

}  // namespace

void* operator new(std::size_t n) { return allocate(n); }
void* operator new[](std::size_t n) { return allocate(n); }
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }

namespace ostrel::analyzer {
namespace {

using namespace testing;

// A chain of nested directories holds names whose total length grows with the
// square of its depth. The check keeps one node per directory and refuses the
// first name past the path limit, so it holds a small multiple of the
// compressed archive at most, however deep the chain.
TEST(ExtractArchiveMemory, DeepDirectoryChainIsRefusedInBoundedMemory) {
  Scratch s;
  fs::path archive = s.root() / "deep.tar.gz";
  python(s.root(),
         kTarHelpers + "t = tarfile.open(out, 'w:gz')\n"
                       "for depth in range(1, 6001): tar_add(t, 'd/' * depth, type=tarfile.DIRTYPE)\n",
         archive);
  fs::path dest = s.root() / "dest";
  fs::create_directory(dest);
  const auto compressed = static_cast<long long>(fs::file_size(archive));

  ExtractOutcome out;
  long long grown = peakGrowth([&] {
    out = extractArchive(platform::Context::background(), archive.string(), ArchiveKind::tarGz, dest.string());
  });
  EXPECT_EQ(out.status, ExtractStatus::refused);
  EXPECT_NE(out.reason.find("longer than the system's path limit of 4096 bytes"), std::string::npos) << out.reason;
  EXPECT_TRUE(fs::is_empty(dest));
  EXPECT_LT(grown, 4 * compressed) << "compressed " << compressed << " bytes";
}

}  // namespace
}  // namespace ostrel::analyzer
