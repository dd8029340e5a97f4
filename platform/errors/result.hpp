// Error values and results. Failures are returned, never thrown across a
// function boundary: a function that can fail returns Result<T> (or Error for
// no value), and its caller decides what the failure means.
//
//   Result<Manifest> r = parse(text);
//   if (!r) return Error::wrap("load manifest", r.error());   // "load manifest: <cause>"
//   use(*r);
#pragma once

#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace ostrel::platform {

class Error {
 public:
  Error() = default;  // no error
  explicit Error(std::string message) : message_(std::move(message)), set_(true) {}

  // "<context>: <cause>", keeping `cause` reachable through is().
  static Error wrap(std::string_view context, const Error& cause) {
    Error e(std::string(context) + ": " + cause.message_);
    e.cause_ = std::make_shared<const Error>(cause);
    return e;
  }
  // A message built by the caller around `cause` (for "%w" in mid-text).
  static Error withCause(std::string message, const Error& cause) {
    Error e(std::move(message));
    e.cause_ = std::make_shared<const Error>(cause);
    return e;
  }

  explicit operator bool() const { return set_; }
  const std::string& message() const { return message_; }
  const Error* cause() const { return cause_.get(); }

  // True when this error or one of its causes has the same message as `target`
  // (sentinel errors are compared by their fixed text).
  bool is(const Error& target) const {
    for (const Error* e = this; e != nullptr; e = e->cause_.get()) {
      if (e->set_ && e->message_ == target.message_) return true;
    }
    return false;
  }

 private:
  std::string message_;
  std::shared_ptr<const Error> cause_;
  bool set_ = false;
};

template <class T>
class Result {
  static_assert(!std::is_same_v<T, Error>);

 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  const Error& error() const { return std::get<1>(v_); }

 private:
  std::variant<T, Error> v_;
};

}  // namespace ostrel::platform
