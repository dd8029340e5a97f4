// Deadlines, cancellation and request-scoped values, passed to every outbound
// call and child process.
//
// A Context is a cheap, copyable handle to shared state. Children derived with
// withDeadline / withCancel / withValue see their parent's cancellation: when a
// parent is cancelled (or its deadline passes), every child is done too. A
// child's deadline is never later than its parent's.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <typeindex>

namespace ostrel::platform {

class Context {
 public:
  using Clock = std::chrono::steady_clock;

  // The never-cancelled root.
  static Context background();

  // A child that is done at `deadline` (or earlier if this context is done).
  Context withDeadline(Clock::time_point deadline) const;
  Context withTimeout(Clock::duration timeout) const;
  // A child that is done when cancel() is called on it (or on this context).
  Context withCancel() const;

  // Marks this context (and every context derived from it) as done.
  // Harmless on an already cancelled context; does nothing on background().
  void cancel() const;

  // True once cancelled or past the deadline.
  bool done() const;
  // True when done because the deadline passed (not because of cancel()).
  bool deadlineExceeded() const;
  // True once cancel() was called on this context or an ancestor, whether or
  // not a deadline passed too: work that a deadline must not end (reading a
  // request body) still stops for this.
  bool cancelled() const;
  // The earliest deadline of this context and its ancestors, if any.
  std::optional<Clock::time_point> deadline() const;
  // Time left before the deadline; Clock::duration::max() without one, zero when done.
  Clock::duration remaining() const;

  // Blocks until the context is done or `timeout` elapsed. Returns done().
  bool waitFor(Clock::duration timeout) const;

  // Request-scoped values, looked up by their type. A child with a value of
  // type T shadows any T of its ancestors.
  template <class T>
  Context withValue(std::shared_ptr<const T> value) const {
    return withValueErased(std::type_index(typeid(T)), std::static_pointer_cast<const void>(std::move(value)));
  }
  template <class T>
  const T* value() const {
    return static_cast<const T*>(valueErased(std::type_index(typeid(T))));
  }

  struct State;  // opaque, defined in context.cpp

 private:
  explicit Context(std::shared_ptr<State> s) : state_(std::move(s)) {}
  Context withValueErased(std::type_index key, std::shared_ptr<const void> value) const;
  const void* valueErased(std::type_index key) const;

  std::shared_ptr<State> state_;
};

}  // namespace ostrel::platform
