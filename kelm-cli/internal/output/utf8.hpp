#pragma once

// Text measures for kelm-cli's tables: code points and their terminal widths.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/utf8.hpp"

namespace kelm::output {

// The code point of the UTF-8 sequence at s[i] and its length in bytes; a byte that
// does not start a valid sequence gives length 0 (callers count it as U+FFFD).
inline std::size_t DecodeUTF8(std::string_view s, std::size_t i, std::uint32_t& cp) {
  const tarmel::base::utf8::Decoded d = tarmel::base::utf8::decode(s, i);
  cp = d.cp;
  return d.length;
}

// Terminal columns of one code point: 0, 1 or 2.
int RuneWidth(std::uint32_t cp);

// Whether the code point is Unicode White_Space.
inline bool IsSpace(std::uint32_t cp) { return tarmel::base::utf8::is_white_space(cp); }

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
