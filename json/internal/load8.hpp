#pragma once

// Eight bytes of text as one word, for the scans that look at eight bytes at a time.

#include <cstdint>
#include <cstring>

namespace tarmel::json::internal {

inline std::uint64_t load8(const char* p) {
  std::uint64_t w;
  std::memcpy(&w, p, 8);
  return w;
}

}  // namespace tarmel::json::internal
