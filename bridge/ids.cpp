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
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string id(36, '-');
  std::size_t at = 0;
  for (std::size_t i = 0; i < 16; ++i) {
    if (at == 8 || at == 13 || at == 18 || at == 23) ++at;
    id[at++] = kDigits[b[i] >> 4];
    id[at++] = kDigits[b[i] & 0x0F];
  }
  return id;
}

}  // namespace tarmel::bridge::ids
