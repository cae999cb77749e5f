#include "mcp-server/ids.hpp"

#include <sys/random.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstdio>

namespace tarmel::mcp::ids {

std::string new_operation_id() {
  std::array<std::uint8_t, 16> b{};
  // getentropy never fails for 16 bytes short of a broken system; an id that is not
  // random would silently merge retries, so stop instead.
  if (getentropy(b.data(), b.size()) != 0) {
    std::fputs("Error: no random source for operation ids\n", stderr);
    std::abort();
  }
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string s;
  s.reserve(36);
  for (std::size_t i = 0; i < b.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) s += '-';
    s += kHex[b[i] >> 4];
    s += kHex[b[i] & 0x0F];
  }
  return s;
}

}  // namespace tarmel::mcp::ids
