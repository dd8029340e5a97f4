#include "pkg/jorvhopagent/call.hpp"

#include <array>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string_view>

namespace ostrel::jorvhopagent {
namespace {

using namespace std::chrono_literals;

// The names of gRPC's status codes, indexed by code.
constexpr std::array<std::string_view, 17> kCodeNames = {
    "OK",       "Canceled",       "Unknown",          "InvalidArgument",   "DeadlineExceeded",
    "NotFound", "AlreadyExists",  "PermissionDenied", "ResourceExhausted", "FailedPrecondition",
    "Aborted",  "OutOfRange",     "Unimplemented",    "Internal",          "Unavailable",
    "DataLoss", "Unauthenticated"};

// Shared with the completion callback, which may run after a cancelled wait.
struct Completion {
  std::mutex mu;
  std::condition_variable cv;
  bool finished = false;
  grpc::Status status;
};

std::chrono::system_clock::time_point wallClock(platform::Context::Clock::time_point deadline) {
  const auto left = deadline - platform::Context::Clock::now();
  return std::chrono::system_clock::now() + std::chrono::duration_cast<std::chrono::system_clock::duration>(left);
}

}  // namespace

platform::Error statusError(const grpc::Status& status) {
  if (status.ok()) return {};
  const auto code = static_cast<std::size_t>(status.error_code());
  const std::string name =
      code < kCodeNames.size() ? std::string(kCodeNames[code]) : "Code(" + std::to_string(code) + ")";
  return platform::Error("rpc error: code = " + name + " desc = " + status.error_message());
}

platform::Error callUnary(const platform::Context& ctx,
                          const std::function<void(grpc::ClientContext*, std::function<void(grpc::Status)>)>& start) {
  grpc::ClientContext call;
  if (auto deadline = ctx.deadline()) call.set_deadline(wallClock(*deadline));

  // `watch` is done when the call finishes or when the caller's context is.
  const platform::Context watch = ctx.withCancel();
  auto completion = std::make_shared<Completion>();
  start(&call, [completion, watch](grpc::Status status) {
    {
      std::lock_guard lock(completion->mu);
      completion->status = std::move(status);
      completion->finished = true;
    }
    completion->cv.notify_all();
    watch.cancel();
  });

  while (!watch.waitFor(1h)) {
  }
  // A passed deadline is gRPC's to report; a cancelled caller ends the call now.
  if (ctx.cancelled()) call.TryCancel();
  std::unique_lock lock(completion->mu);
  completion->cv.wait(lock, [&] { return completion->finished; });
  return statusError(completion->status);
}

}  // namespace ostrel::jorvhopagent
