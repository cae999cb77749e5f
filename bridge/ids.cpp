#include "bridge/ids.hpp"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "platform/random.hpp"

namespace tarmel::bridge::ids {

std::string new_uuid_string() {
  std::uint8_t b[16];
  if (auto r = platform::random_bytes(b); !r) {
    std::fprintf(stderr, "tarmel random source failed: %s\n", r.error().message.c_str());
    std::abort();
  }
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);
  const std::string hex = platform::hex_lower(b);
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
         hex.substr(20);
}

}  // namespace tarmel::bridge::ids
