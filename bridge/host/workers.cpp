/*
 * Holds the shared two-thread pool for slow work and a bounded size estimate used to send large
 * messages to it.
 */
#include "bridge/host/workers.hpp"

namespace tarmel::bridge::host::workers {

boost::asio::thread_pool& pool() {
  static boost::asio::thread_pool workers(2);
  return workers;
}

namespace {

// Adds the value's approximate written size to `total`, stopping once over `limit`.
bool add_size(const json::JsonValue& v, std::size_t limit, std::size_t& total) {
  // Each value counts eight bytes on top of its text, and recursion stops once the total passes
  // limit, so a huge value is never walked in full.
  total += 8;
  if (v.is_string()) {
    total += v.as_string().size();
  } else if (v.is_array()) {
    for (const auto& e : v.as_array())
      if (add_size(e, limit, total)) return true;
  } else if (v.is_object()) {
    for (const auto& m : v.as_object()) {
      total += m.key.size();
      if (add_size(m.value, limit, total)) return true;
    }
  }
  return total > limit;
}

}  // namespace

bool is_large(const json::JsonValue& value, std::size_t limit) {
  std::size_t total = 0;
  return add_size(value, limit, total);
}

}  // namespace tarmel::bridge::host::workers
