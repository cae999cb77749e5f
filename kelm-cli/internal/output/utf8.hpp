#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kelm::output {

// The code point of the UTF-8 sequence at s[i] and its length in bytes; a byte that
// does not start a valid sequence gives length 0 (callers count it as U+FFFD).
inline std::size_t DecodeUTF8(std::string_view s, std::size_t i, std::uint32_t& cp) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  std::size_t n;
  if (c < 0x80) {
    cp = c;
    return 1;
  } else if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
    cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    cp = c & 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    cp = c & 0x07;
  } else {
    return 0;
  }
  if (i + n > s.size()) return 0;
  for (std::size_t k = 1; k < n; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b(i + k) & 0x3F);
  }
  if ((n == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)))
    return 0;
  return n;
}

// Terminal columns of one code point: 0, 1 or 2.
int RuneWidth(std::uint32_t cp);

// Whether the code point is Unicode White_Space.
inline bool IsSpace(std::uint32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
         cp == 0x3000;
}

// The text without Unicode white space at either end.
inline std::string_view TrimSpace(std::string_view s) {
  std::size_t start = 0;
  while (start < s.size()) {
    std::uint32_t cp = 0;
    const std::size_t n = DecodeUTF8(s, start, cp);
    if (n == 0 || !IsSpace(cp)) break;
    start += n;
  }
  std::size_t end = s.size();
  while (end > start) {
    std::size_t b = end - 1;  // back to the first byte of the last sequence
    while (b > start && (static_cast<unsigned char>(s[b]) & 0xC0) == 0x80 && end - b < 4) --b;
    std::uint32_t cp = 0;
    const std::size_t n = DecodeUTF8(s, b, cp);
    if (n != end - b || !IsSpace(cp)) break;
    end = b;
  }
  return s.substr(start, end - start);
}

// The text when it has at most `max` characters, else its first `max` characters and
// "…". Characters are code points; a byte that starts no valid sequence counts as one
// and, in a shortened text, becomes U+FFFD, so the result is always valid UTF-8 then.
inline std::string TruncateRunes(std::string_view s, std::size_t max) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < s.size(); ++count) {
    std::uint32_t cp = 0;
    const std::size_t n = DecodeUTF8(s, i, cp);
    i += n == 0 ? 1 : n;
  }
  if (count <= max) return std::string(s);
  std::string out;
  std::size_t i = 0;
  for (std::size_t k = 0; k < max; ++k) {
    std::uint32_t cp = 0;
    const std::size_t n = DecodeUTF8(s, i, cp);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(s.substr(i, n));
      i += n;
    }
  }
  return out + "…";
}

}  // namespace kelm::output
