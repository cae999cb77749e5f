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

// The text when it has at most `max` characters, else its first `max` characters and
// "…". Characters are code points; a byte that starts no valid sequence counts as one
// and, in a shortened text, becomes U+FFFD, so the result is always valid UTF-8 then.
inline std::string TruncateRunes(std::string_view s, std::size_t max) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < s.size(); ++count) {
    std::uint32_t cp;
    const std::size_t n = DecodeUTF8(s, i, cp);
    i += n == 0 ? 1 : n;
  }
  if (count <= max) return std::string(s);
  std::string out;
  std::size_t i = 0;
  for (std::size_t k = 0; k < max; ++k) {
    std::uint32_t cp;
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
