/*
 * Builds a version-4 UUID from 16 pooled random bytes and aborts the process if the random source
 * fails.
 */
#include "bridge/ids.hpp"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "platform/random.hpp"

namespace tarmel::bridge::ids {

std::string new_uuid_string() {
  std::uint8_t b[16];
  if (auto r = platform::random_bytes_pooled(b); !r) {
    std::fprintf(stderr, "tarmel random source failed: %s\n", r.error().message.c_str());
    std::abort();
  }
  // Forces the version nibble to 4 and the top variant bits to 10, as version-4 UUIDs require.
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);
  // 8-4-4-4-12 hex digits, the dashes in place.
  std::string id(36, '-');
  const std::span<const std::uint8_t> bytes(b);
  // Two hex digits per byte, so groups of 4, 2, 2, 2 and 6 bytes start at offsets 0, 9, 14, 19 and
  // 24, leaving dashes at 8, 13, 18 and 23.
  platform::hex_lower_to(id.data(), bytes.subspan(0, 4));
  platform::hex_lower_to(id.data() + 9, bytes.subspan(4, 2));
  platform::hex_lower_to(id.data() + 14, bytes.subspan(6, 2));
  platform::hex_lower_to(id.data() + 19, bytes.subspan(8, 2));
  platform::hex_lower_to(id.data() + 24, bytes.subspan(10, 6));
  return id;
}

}  // namespace tarmel::bridge::ids
