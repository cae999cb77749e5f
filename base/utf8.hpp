#pragma once

// The one UTF-8 decoder and the one White_Space test. Decoding is strict: overlong
// forms, surrogates, code points past U+10FFFF and cut-off sequences are ill-formed.
// What to do with ill-formed bytes (replace, skip, keep as they are) is each caller's.

#include <cstddef>
#include <string_view>

namespace tarmel::base::utf8 {

struct Decoded {
  char32_t cp = 0;
  // The length of the well-formed sequence; 0 when the bytes there are ill-formed.
  std::size_t length = 0;
  // When ill-formed: the length of the maximal ill-formed subpart (1 to 3), which a
  // lossy decoder turns into one U+FFFD.
  std::size_t bad = 0;
};

// The sequence that starts at s[i] (i < s.size()).
constexpr Decoded decode(std::string_view s, std::size_t i) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  if (c < 0x80) return {c, 1, 0};
  std::size_t need = 0;
  char32_t cp = 0;
  unsigned char lo = 0x80, hi = 0xBF;  // the range of the second byte
  if (c >= 0xC2 && c <= 0xDF) {
    need = 1, cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 2, cp = c & 0x0F;
    if (c == 0xE0) lo = 0xA0;  // overlong below
    if (c == 0xED) hi = 0x9F;  // surrogates above
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 3, cp = c & 0x07;
    if (c == 0xF0) lo = 0x90;  // overlong below
    if (c == 0xF4) hi = 0x8F;  // past U+10FFFF above
  } else {
    return {0, 0, 1};
  }
  for (std::size_t k = 1; k <= need; ++k) {
    if (i + k >= s.size()) return {0, 0, k};
    const unsigned char x = b(i + k);
    if (x < (k == 1 ? lo : 0x80) || x > (k == 1 ? hi : 0xBF)) return {0, 0, k};
    cp = (cp << 6) | (x & 0x3F);
  }
  return {cp, need + 1, 0};
}

// Whether every byte is part of a well-formed sequence.
constexpr bool valid(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const Decoded d = decode(s, i);
    if (d.length == 0) return false;
    i += d.length;
  }
  return true;
}

// Unicode's control characters (general category Cc): C0, DEL and C1.
constexpr bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// Unicode's White_Space property.
constexpr bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

}  // namespace tarmel::base::utf8
