#include "platform/random.hpp"

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <vector>
#if defined(__APPLE__)
#include <sys/random.h>
#endif

#include "base/hex.hpp"

namespace tarmel::platform {

Result<void> random_bytes(std::span<std::uint8_t> out) {
  // getentropy gives at most 256 bytes per call.
  std::size_t done = 0;
  while (done < out.size()) {
    const std::size_t n = std::min<std::size_t>(256, out.size() - done);
    if (::getentropy(out.data() + done, n) != 0) return Error::os(errno);
    done += n;
  }
  return {};
}

namespace {

// getentropy's largest call: one refill.
constexpr std::size_t kPoolBytes = 256;

// Counts forks; a thread's buffer filled before the latest one is dropped, so a child
// never hands out the bytes its parent will.
std::atomic<std::uint64_t> g_fork_generation{0};

struct Pool {
  std::uint8_t bytes[kPoolBytes];
  std::size_t left = 0;  // unused bytes at the front
  std::uint64_t generation = 0;
};
thread_local Pool t_pool;

const int g_fork_handler = ::pthread_atfork(nullptr, nullptr, [] {
  g_fork_generation.fetch_add(1, std::memory_order_relaxed);
});

}  // namespace

Result<void> random_bytes_pooled(std::span<std::uint8_t> out) {
  (void)g_fork_handler;
  if (out.size() > kPoolBytes) return random_bytes(out);
  Pool& pool = t_pool;
  const std::uint64_t generation = g_fork_generation.load(std::memory_order_relaxed);
  if (pool.generation != generation) {
    std::memset(pool.bytes, 0, sizeof pool.bytes);
    pool.left = 0;
    pool.generation = generation;
  }
  if (pool.left < out.size()) {
    if (auto r = random_bytes(pool.bytes); !r) return r;
    pool.left = kPoolBytes;
  }
  // Taken from the end of the unused part, and wiped: bytes handed out are not kept.
  pool.left -= out.size();
  std::memcpy(out.data(), pool.bytes + pool.left, out.size());
  std::memset(pool.bytes + pool.left, 0, out.size());
  return {};
}

void hex_lower_to(char* out, std::span<const std::uint8_t> bytes) {
  constexpr const char* kDigits = base::kHexLower;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    out[2 * i] = kDigits[bytes[i] >> 4];
    out[2 * i + 1] = kDigits[bytes[i] & 0x0F];
  }
}

std::string hex_lower(std::span<const std::uint8_t> bytes) {
  std::string s(bytes.size() * 2, '0');
  hex_lower_to(s.data(), bytes);
  return s;
}

Result<std::string> random_hex(std::size_t count) {
  std::vector<std::uint8_t> buf(count);
  if (auto r = random_bytes(buf); !r) return r.take_error();
  return hex_lower(buf);
}

}  // namespace tarmel::platform
