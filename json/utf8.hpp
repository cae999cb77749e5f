#pragma once

// UTF-8 checking, fused into the scan of a string's plain bytes: one pass finds where
// the run of bytes held as they are ends and checks that they are UTF-8. Bytes are
// taken 16 at a time where SSE2 or NEON is there, 8 at a time otherwise.

#include <bit>
#include <cstdint>
#include <cstring>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#define TARMEL_UTF8_SSE2 1
#elif defined(__ARM_NEON) && defined(__aarch64__)
#include <arm_neon.h>
#define TARMEL_UTF8_NEON 1
#endif

namespace tarmel::json::utf8 {

// A shift-based state machine: each byte's row holds, for every state, the next
// state's bit offset, so one step is a table load and a shift. A state is kept as a
// whole row value; its low 6 bits name it.
constexpr unsigned kAccept = 0, kError = 6, kNeed1 = 12, kNeed2 = 18, kNeed3 = 24, kAfterE0 = 30, kAfterED = 36,
                   kAfterF0 = 42, kAfterF4 = 48;

constexpr unsigned next_state(unsigned state, unsigned b) {
  const bool cont = b >= 0x80 && b <= 0xBF;
  switch (state) {
    case kAccept:
      if (b < 0x80) return kAccept;
      if (b >= 0xC2 && b <= 0xDF) return kNeed1;
      if (b == 0xE0) return kAfterE0;
      if (b == 0xED) return kAfterED;
      if (b >= 0xE1 && b <= 0xEF) return kNeed2;
      if (b == 0xF0) return kAfterF0;
      if (b >= 0xF1 && b <= 0xF3) return kNeed3;
      if (b == 0xF4) return kAfterF4;
      return kError;
    case kNeed1: return cont ? kAccept : kError;
    case kNeed2: return cont ? kNeed1 : kError;
    case kNeed3: return cont ? kNeed2 : kError;
    case kAfterE0: return b >= 0xA0 && b <= 0xBF ? kNeed1 : kError;
    case kAfterED: return b >= 0x80 && b <= 0x9F ? kNeed1 : kError;
    case kAfterF0: return b >= 0x90 && b <= 0xBF ? kNeed2 : kError;
    case kAfterF4: return b >= 0x80 && b <= 0x8F ? kNeed2 : kError;
    default: return kError;
  }
}

struct Table {
  std::uint64_t row[256];
};
constexpr Table make_table() {
  Table t{};
  for (unsigned b = 0; b < 256; ++b)
    for (unsigned state = 0; state <= kAfterF4; state += 6)
      t.row[b] |= static_cast<std::uint64_t>(next_state(state, b)) << state;
  return t;
}
inline constexpr Table kTable = make_table();

// The shift takes its count modulo 64, so the state needs no mask between steps.
inline std::uint64_t step(std::uint64_t state, unsigned char b) { return kTable.row[b] >> (state & 63); }
inline bool accepted(std::uint64_t state) { return (state & 63) == kAccept; }
inline std::uint64_t run(std::uint64_t state, const char* p, const char* end) {
  for (; p < end; ++p) state = step(state, static_cast<unsigned char>(*p));
  return state;
}

// Whether bytes are valid UTF-8.
bool valid(std::string_view bytes);

// Whether the scans have a vector path on this machine (else they are the portable one).
constexpr bool kHasVectorPath =
#if defined(TARMEL_UTF8_SSE2) || defined(TARMEL_UTF8_NEON)
    true;
#else
    false;
#endif

namespace detail {

inline bool is_stop(unsigned char c) { return c == '"' || c == '\\' || c < 0x20; }

// One block of Width bytes at p: stops and highs hold Bits bits per byte (a byte's bits
// all set when it is a stop, or not ASCII). Gives the offset of the first stop, or
// Width when there is none, with the bytes before it run through the state machine.
template <int Width, int Bits, class Mask>
[[gnu::always_inline]] inline int block(const char* p, Mask stops, Mask highs, std::uint64_t& state) {
  const int k = stops != 0 ? std::countr_zero(stops) / Bits : Width;
  if (k < Width) highs &= (Mask{1} << (k * Bits)) - 1;
  if (highs == 0 && accepted(state)) return k;
  // From the first byte that is not ASCII (or the first byte, inside a sequence) to
  // the last; an ASCII byte after that ends any open sequence.
  const int from = accepted(state) ? std::countr_zero(highs) / Bits : 0;
  const int to = highs != 0 ? (static_cast<int>(sizeof(Mask)) * 8 - std::countl_zero(highs) + Bits - 1) / Bits : 0;
  state = run(state, p + from, p + (to > from ? to : from));
  if (to < k) state = step(state, ' ');
  return k;
}

constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
constexpr std::uint64_t kHighs = 0x8080808080808080ULL;

// The portable tail: 8 bytes at a time, then byte by byte.
[[gnu::always_inline]] inline const char* scan_words(const char* p, const char* end, std::uint64_t& state) {
  if constexpr (std::endian::native == std::endian::little) {
    while (end - p >= 8) {
      std::uint64_t w;
      std::memcpy(&w, p, 8);
      // High bit of each byte that is '"', '\\' or below 0x20; the lowest one is exact
      // (borrows only flag bytes above a real one). Bytes of 0x80 and above never flag.
      auto has_zero = [](std::uint64_t v) { return (v - kOnes) & ~v & kHighs; };
      const std::uint64_t stops =
          ((w - kOnes * 0x20) & ~w & kHighs) | has_zero(w ^ (kOnes * '"')) | has_zero(w ^ (kOnes * '\\'));
      const int k = block<8, 8>(p, stops, w & kHighs, state);
      p += k;
      if (k < 8) return p;
    }
  }
  while (p < end && !is_stop(static_cast<unsigned char>(*p))) state = step(state, static_cast<unsigned char>(*p++));
  return p;
}

// The one loop behind the scans: with Copy, each block is stored whole at out before
// it is looked at, so a run costs no separate copy (out has room for all of [p, end));
// without Vector, only the portable words. Vector is in the loop conditions, not an
// `if constexpr` around the loops: that block alone made clang's scan_plain longer.
template <bool Copy, bool Vector>
[[gnu::always_inline]] inline const char* plain(const char* p, const char* end, std::uint64_t& state,
                                                [[maybe_unused]] char* out) {
#if defined(TARMEL_UTF8_SSE2)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i control = _mm_set1_epi8(0x1F);
  while (Vector && end - p >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    if constexpr (Copy) _mm_storeu_si128(reinterpret_cast<__m128i*>(out), v);
    const __m128i stop = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)),
                                      _mm_cmpeq_epi8(_mm_min_epu8(v, control), v));
    const auto stops = static_cast<std::uint32_t>(_mm_movemask_epi8(stop));
    const auto highs = static_cast<std::uint32_t>(_mm_movemask_epi8(v));
    const int k = block<16, 1>(p, stops, highs, state);
    p += k;
    if constexpr (Copy) out += k;
    if (k < 16) return p;
  }
#elif defined(TARMEL_UTF8_NEON)
  const uint8x16_t quote = vdupq_n_u8('"');
  const uint8x16_t backslash = vdupq_n_u8('\\');
  const uint8x16_t space = vdupq_n_u8(0x20);
  const uint8x16_t high = vdupq_n_u8(0x80);
  // Four bits per byte: narrowing each 16-bit lane by 4 keeps a nibble of each byte.
  auto mask = [](uint8x16_t m) {
    return vget_lane_u64(vreinterpret_u64_u8(vshrn_n_u16(vreinterpretq_u16_u8(m), 4)), 0);
  };
  while (Vector && end - p >= 16) {
    const uint8x16_t v = vld1q_u8(reinterpret_cast<const std::uint8_t*>(p));
    if constexpr (Copy) vst1q_u8(reinterpret_cast<std::uint8_t*>(out), v);
    const uint8x16_t stop = vorrq_u8(vorrq_u8(vceqq_u8(v, quote), vceqq_u8(v, backslash)), vcltq_u8(v, space));
    const std::uint64_t stops = mask(stop);
    const std::uint64_t highs = mask(vcgeq_u8(v, high));
    const int k = block<16, 4>(p, stops, highs, state);
    p += k;
    if constexpr (Copy) out += k;
    if (k < 16) return p;
  }
#endif
  const char* q = scan_words(p, end, state);
  if constexpr (Copy) std::memcpy(out, p, static_cast<std::size_t>(q - p));
  return q;
}

// The copying scan, bounded by the end of the text or of the room in [out, out_end),
// whichever comes first: one bound for both keeps every block store inside the room.
template <bool Vector>
[[gnu::always_inline]] inline const char* copy(const char* p, const char* end, std::uint64_t& state, char*& out,
                                               const char* out_end) {
  const char* limit = end - p > out_end - out ? p + (out_end - out) : end;
  const char* q = plain<true, Vector>(p, limit, state, out);
  out += q - p;
  return q;
}

}  // namespace detail

// Skips the bytes a string holds as they are (all but '"', '\\' and controls) and gives
// the first one that is not (or end), running the skipped bytes through the UTF-8
// state, which carries from one call to the next.
[[gnu::always_inline]] inline const char* scan_plain(const char* p, const char* end, std::uint64_t& state) {
  return detail::plain<false, kHasVectorPath>(p, end, state, nullptr);
}

[[gnu::always_inline]] inline const char* scan_plain_portable(const char* p, const char* end, std::uint64_t& state) {
  return detail::plain<false, false>(p, end, state, nullptr);
}

// scan_plain that also copies the bytes it skips to out, which it advances. Stops
// early, before a byte that is not a stop, when out reaches out_end (there is less
// room than text).
[[gnu::always_inline]] inline const char* copy_plain(const char* p, const char* end, std::uint64_t& state, char*& out,
                                                     const char* out_end) {
  return detail::copy<kHasVectorPath>(p, end, state, out, out_end);
}

[[gnu::always_inline]] inline const char* copy_plain_portable(const char* p, const char* end, std::uint64_t& state,
                                                              char*& out, const char* out_end) {
  return detail::copy<false>(p, end, state, out, out_end);
}

}  // namespace tarmel::json::utf8
