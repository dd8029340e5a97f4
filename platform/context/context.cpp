/*
 * Implements Context as a chain of shared State nodes, each pointing to its parent. A child copies
 * its parent's deadline and may only tighten it. Values are found by walking up to the nearest
 * match. Cancellation is pushed down: attach registers each cancellable child with its nearest
 * cancellable ancestor, and markCancelled wakes waiters and recurses into the registered children.
 */
#include "platform/context/context.hpp"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace ostrel::platform {

// Cancellation flows from parent to children: a parent keeps weak references to
// its children and wakes them when it is cancelled. Values and deadlines are
// read by walking up the parent chain, which is short (a handful of links).
struct Context::State {
  std::shared_ptr<State> parent;
  std::optional<Clock::time_point> deadline;  // effective: min with parent's
  std::type_index valueKey{typeid(void)};
  std::shared_ptr<const void> value;
  // Only withDeadline and withCancel children are cancellable; the root and value-only children
  // have no cancel flag of their own and are never registered.
  bool cancellable = false;

  mutable std::mutex mu;
  mutable std::condition_variable cv;
  bool cancelled = false;
  std::vector<std::weak_ptr<State>> children;

  // Walks the whole chain because a value-only child is never registered for propagation, so
  // looking up is its only way to see an ancestor's cancellation.
  bool isCancelled() const {
    for (const State* s = this; s != nullptr; s = s->parent.get()) {
      if (s->cancellable) {
        std::lock_guard lock(s->mu);
        if (s->cancelled) return true;
      }
    }
    return false;
  }

  void markCancelled() {
    std::vector<std::weak_ptr<State>> kids;
    {
      std::lock_guard lock(mu);
      // The early return makes a repeat cancel a no-op; swapping the list out means each child is
      // cancelled once, and after this lock is released.
      if (cancelled) return;
      cancelled = true;
      kids.swap(children);
    }
    cv.notify_all();
    for (auto& weak : kids) {
      if (auto kid = weak.lock()) kid->markCancelled();
    }
  }
};

namespace {

// Registers `child` with the nearest cancellable ancestor so that cancelling
// that ancestor wakes waiters on the child.
void attach(const std::shared_ptr<Context::State>& child) {
  for (Context::State* s = child->parent.get(); s != nullptr; s = s->parent.get()) {
    if (!s->cancellable) continue;
    bool already = false;
    {
      std::lock_guard lock(s->mu);
      already = s->cancelled;
      if (!already) {
        // Expired children are pruned on every attach, so a long-lived parent that spawns many
        // short-lived children keeps only the live ones.
        std::erase_if(s->children, [](const std::weak_ptr<Context::State>& w) { return w.expired(); });
        s->children.push_back(child);
      }
    }
    // A child made under an already cancelled ancestor is cancelled at once, since no later
    // markCancelled would reach it.
    if (already) child->markCancelled();
    return;
  }
}

std::shared_ptr<Context::State> makeChild(const std::shared_ptr<Context::State>& parent) {
  auto s = std::make_shared<Context::State>();
  s->parent = parent;
  // withDeadline then keeps the earlier of this and its own: a 10 s timeout under a parent due in
  // 5 s stays due in 5 s.
  s->deadline = parent ? parent->deadline : std::nullopt;
  return s;
}

}  // namespace

Context Context::background() {
  static const auto root = std::make_shared<State>();
  return Context(root);
}

Context Context::withDeadline(Clock::time_point deadline) const {
  auto s = makeChild(state_);
  if (!s->deadline || deadline < *s->deadline) s->deadline = deadline;
  s->cancellable = true;
  attach(s);
  return Context(std::move(s));
}

Context Context::withTimeout(Clock::duration timeout) const { return withDeadline(Clock::now() + timeout); }

Context Context::withCancel() const {
  auto s = makeChild(state_);
  s->cancellable = true;
  attach(s);
  return Context(std::move(s));
}

void Context::cancel() const {
  if (state_->cancellable) state_->markCancelled();
}

bool Context::deadlineExceeded() const { return state_->deadline && Clock::now() >= *state_->deadline; }

bool Context::cancelled() const { return state_->isCancelled(); }

bool Context::done() const { return deadlineExceeded() || state_->isCancelled(); }

std::optional<Context::Clock::time_point> Context::deadline() const { return state_->deadline; }

Context::Clock::duration Context::remaining() const {
  if (state_->isCancelled()) return Clock::duration::zero();
  if (!state_->deadline) return Clock::duration::max();
  return std::max(Clock::duration::zero(), *state_->deadline - Clock::now());
}

bool Context::waitFor(Clock::duration timeout) const {
  // Capping by remaining() makes a cancelled context return at once, and ends the wait at a
  // deadline, which signals no condition variable.
  auto until = Clock::now() + std::min(timeout, remaining());
  // Wait on the nearest cancellable state; cancellation of any ancestor is
  // propagated to it by markCancelled.
  const State* waitOn = nullptr;
  for (const State* s = state_.get(); s != nullptr; s = s->parent.get()) {
    if (s->cancellable) {
      waitOn = s;
      break;
    }
  }
  // With no cancellable state in the chain there is neither a deadline nor a cancel to wake on, so
  // this only sleeps for the timeout.
  if (waitOn == nullptr) {
    std::mutex m;
    std::condition_variable cv;
    std::unique_lock lock(m);
    cv.wait_until(lock, until);
    return done();
  }
  std::unique_lock lock(waitOn->mu);
  waitOn->cv.wait_until(lock, until, [&] { return waitOn->cancelled; });
  lock.unlock();
  return done();
}

Context Context::withValueErased(std::type_index key, std::shared_ptr<const void> value) const {
  auto s = makeChild(state_);
  s->valueKey = key;
  s->value = std::move(value);
  return Context(std::move(s));
}

const void* Context::valueErased(std::type_index key) const {
  for (const State* s = state_.get(); s != nullptr; s = s->parent.get()) {
    if (s->value && s->valueKey == key) return s->value.get();
  }
  return nullptr;
}

}  // namespace ostrel::platform
