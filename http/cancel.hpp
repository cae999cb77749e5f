#pragma once

// Cancelling HTTP requests in flight from another thread.

#include <atomic>
#include <cstddef>
#include <mutex>
#include <vector>

namespace tarmel::http {

namespace internal {
struct CancelHook;
}

// Cancels the requests that carry it, at once, from any thread: requests in flight
// end with ErrorKind::cancelled, later ones fail before anything is sent. One Cancel
// may be shared by a group of requests (a failed upload stops its siblings).
class Cancel {
 public:
  Cancel() = default;
  Cancel(const Cancel&) = delete;
  Cancel& operator=(const Cancel&) = delete;

  void cancel();
  bool cancelled() const { return cancelled_.load(std::memory_order_acquire); }

 private:
  friend struct internal::CancelHook;
  struct Waiter {
    void* context;
    void (*wake)(void*);
  };

  std::atomic<bool> cancelled_{false};
  std::mutex mutex_;
  std::vector<Waiter> waiters_;
};

}  // namespace tarmel::http
