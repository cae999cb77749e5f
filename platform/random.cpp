#include "platform/random.hpp"

#include <unistd.h>

#include <cerrno>
#include <vector>
#if defined(__APPLE__)
#include <sys/random.h>
#endif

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

std::string hex_lower(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string s(bytes.size() * 2, '0');
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    s[2 * i] = kDigits[bytes[i] >> 4];
    s[2 * i + 1] = kDigits[bytes[i] & 0x0F];
  }
  return s;
}

Result<std::string> random_hex(std::size_t count) {
  std::vector<std::uint8_t> buf(count);
  if (auto r = random_bytes(buf); !r) return r.take_error();
  return hex_lower(buf);
}

}  // namespace tarmel::platform
