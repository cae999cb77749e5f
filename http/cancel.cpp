/*
 * Cancel::cancel sets the flag and calls each registered wake while holding the same mutex
 * CancelHook uses, so registering and cancelling cannot interleave.
 */
#include "http/cancel.hpp"

#include "http/internal/cancel_hook.hpp"

namespace tarmel::http {

void Cancel::cancel() {
  std::lock_guard lock(mutex_);
  cancelled_.store(true, std::memory_order_release);
  for (const auto& w : waiters_) w.wake(w.context);
}

namespace internal {

// Registers nothing and returns false once cancelled, so the caller treats the request as
// cancelled without waiting for a wake.
bool CancelHook::add(Cancel& c, void* context, void (*wake)(void*)) {
  std::lock_guard lock(c.mutex_);
  if (c.cancelled()) return false;
  c.waiters_.push_back({context, wake});
  return true;
}

void CancelHook::remove(Cancel& c, void* context) {
  std::lock_guard lock(c.mutex_);
  for (auto it = c.waiters_.begin(); it != c.waiters_.end(); ++it) {
    if (it->context == context) {
      c.waiters_.erase(it);
      return;
    }
  }
}

}  // namespace internal
}  // namespace tarmel::http
