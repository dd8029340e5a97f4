#include "platform/log/batched_output.hpp"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include <unistd.h>

namespace ostrel::platform::log {
namespace {

// How long the thread lets lines gather before it writes them.
constexpr auto kGather = std::chrono::milliseconds(1);

class BatchedOutput final : public Output {
 public:
  BatchedOutput(int fd, std::size_t capacity) : fd_(fd), capacity_(capacity) {
    pending_.reserve(capacity_);
    writer_ = std::thread([this] { run(); });
  }

  ~BatchedOutput() override {
    {
      std::lock_guard lock(mu_);
      stopping_ = true;
    }
    hasWork_.notify_one();
    writer_.join();  // the thread writes what is pending before it ends
  }

  void write(std::string_view line) override {
    std::unique_lock lock(mu_);
    hasRoom_.wait(lock, [&] { return pending_.empty() || pending_.size() + line.size() <= capacity_; });
    const bool wasBelowHalf = pending_.size() < capacity_ / 2;
    pending_.append(line);
    ++appended_;
    // Wake the thread for the first line after a pause, and once more when
    // the buffer passes half full; otherwise it gathers lines undisturbed.
    const bool wake = writerIdle_ || (wasBelowHalf && pending_.size() >= capacity_ / 2);
    writerIdle_ = false;
    if (wake) {
      lock.unlock();
      hasWork_.notify_one();
    }
  }

  void flush() override {
    std::unique_lock lock(mu_);
    const std::uint64_t target = appended_;
    if (writtenLines_ >= target) return;
    ++flushing_;
    hasWork_.notify_one();
    written_.wait(lock, [&] { return writtenLines_ >= target; });
    --flushing_;
  }

 private:
  void run() {
    std::string batch;
    batch.reserve(capacity_);
    std::unique_lock lock(mu_);
    for (;;) {
      writerIdle_ = true;
      hasWork_.wait(lock, [&] { return !pending_.empty() || stopping_; });
      writerIdle_ = false;
      // Let a batch gather, unless it is large already or someone waits for it.
      hasWork_.wait_for(lock, kGather, [&] { return stopping_ || flushing_ > 0 || pending_.size() >= capacity_ / 2; });
      if (pending_.empty()) return;  // stopping, and everything written
      batch.swap(pending_);
      const std::uint64_t lines = appended_;
      lock.unlock();
      hasRoom_.notify_all();
      writeAll(batch);
      batch.clear();
      lock.lock();
      writtenLines_ = lines;
      written_.notify_all();
    }
  }

  void writeAll(std::string_view bytes) const {
    while (!bytes.empty()) {
      const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return;  // nowhere left to report the failure
      }
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
  }

  const int fd_;
  const std::size_t capacity_;
  std::mutex mu_;  // never held across the write(2)
  std::condition_variable hasWork_, hasRoom_, written_;
  std::string pending_;
  std::uint64_t appended_ = 0;      // lines appended to `pending_` so far
  std::uint64_t writtenLines_ = 0;  // lines written to `fd_` so far
  int flushing_ = 0;         // callers waiting in flush()
  bool writerIdle_ = false;  // the thread waits for a first line
  bool stopping_ = false;
  std::thread writer_;
};

}  // namespace

std::shared_ptr<Output> batchedOutput(int fd, std::size_t capacity) {
  return std::make_shared<BatchedOutput>(fd, capacity);
}

}  // namespace ostrel::platform::log
