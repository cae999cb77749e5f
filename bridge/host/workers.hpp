#pragma once

// The host's I/O runs on one thread: handing small requests between pool threads cost
// more than the work itself. Work that takes long on big messages (parsing a large
// frame, writing a large reply) runs on a small pool instead, so one big page never
// holds up the other clients.

#include <boost/asio/async_result.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstddef>
#include <type_traits>

#include "json/value.hpp"

namespace tarmel::bridge::host::workers {

// Messages above this size are parsed or written off the I/O thread.
inline constexpr std::size_t kLargeBytes = 1 << 20;

boost::asio::thread_pool& pool();

// Runs f() on the pool and resumes the caller on its own executor with the result.
// Not a coroutine itself, and callers pass a named function object: GCC 12 destroys
// temporaries of a co_await expression twice.
template <class F>
boost::asio::awaitable<std::invoke_result_t<F&>> offload(F f) {
  namespace asio = boost::asio;
  using R = std::invoke_result_t<F&>;
  return asio::async_initiate<const asio::use_awaitable_t<>, void(R)>(
      [](auto handler, F work) {
        asio::post(pool(), [work = std::move(work), handler = std::move(handler)]() mutable {
          R result = work();
          auto ex = asio::get_associated_executor(handler);
          asio::dispatch(ex, [handler = std::move(handler), result = std::move(result)]() mutable {
            std::move(handler)(std::move(result));
          });
        });
      },
      asio::use_awaitable, std::move(f));
}

// Whether writing the value takes more than `limit` bytes; looks at no more of the
// value than that.
bool is_large(const json::JsonValue& value, std::size_t limit = kLargeBytes);

}  // namespace tarmel::bridge::host::workers
