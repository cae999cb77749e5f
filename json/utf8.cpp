/*
 * Checks that a byte string is UTF-8 by running it through the shared state machine, skipping runs
 * of ASCII a block at a time whenever no sequence is open.
 */
#include "json/utf8.hpp"

namespace tarmel::json::utf8 {

bool valid(std::string_view bytes) {
  const char* p = bytes.data();
  const char* end = p + bytes.size();
  std::uint64_t state = kAccept;
  while (p < end) {
    // ASCII can be skipped only between sequences; inside a sequence, every byte must go through
    // step.
    if (accepted(state)) {
      // Between sequences: skip ASCII a block at a time, up to the next byte that is not.
#if defined(TARMEL_UTF8_SSE2)
      while (end - p >= 16) {
        const auto highs =
            static_cast<unsigned>(_mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))));
        if (highs == 0) {
          p += 16;
          continue;
        }
        // The movemask's lowest set bit is the offset of the first non-ASCII byte.
        p += std::countr_zero(highs);
        break;
      }
#endif
      while (end - p >= 8) {
        std::uint64_t w;
        std::memcpy(&w, p, 8);
        const std::uint64_t high = w & detail::kHighs;
        if (high == 0) {
          p += 8;
          continue;
        }
        // On little-endian machines, the lowest high bit divided by 8 gives the first non-ASCII
        // byte's offset; otherwise p stays put and the byte loop below finds it.
        if constexpr (std::endian::native == std::endian::little) p += std::countr_zero(high) / 8;
        break;
      }
      while (p < end && static_cast<unsigned char>(*p) < 0x80) ++p;
      if (p == end) break;
    }
    state = step(state, static_cast<unsigned char>(*p++));
    // The error state maps every byte back to itself, so returning at once does not change the
    // result.
    if ((state & 63) == kError) return false;
  }
  // A string that ends in the middle of a sequence is not accepted.
  return accepted(state);
}

}  // namespace tarmel::json::utf8
