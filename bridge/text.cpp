#include "bridge/text.hpp"

#include <cstdint>

namespace tarmel::bridge {

namespace {

// Decodes the well-formed sequence at s[i]; n is 0 when it is ill-formed.
struct Decoded {
  char32_t cp = 0;
  std::size_t n = 0;
};

Decoded decode(std::string_view s, std::size_t i) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  if (c < 0x80) return {c, 1};
  std::size_t n;
  char32_t cp;
  char32_t min;
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2, cp = c & 0x1F, min = 0x80;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3, cp = c & 0x0F, min = 0x800;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4, cp = c & 0x07, min = 0x10000;
  } else {
    return {};
  }
  if (i + n > s.size()) return {};
  for (std::size_t k = 1; k < n; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return {};
    cp = (cp << 6) | (b(i + k) & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {};
  return {cp, n};
}

}  // namespace

bool is_valid_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const Decoded d = decode(s, i);
    if (d.n == 0) return false;
    i += d.n;
  }
  return true;
}

bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string compact_cli_text(std::string_view text, std::size_t limit) {
  std::string out;
  out.reserve(text.size());
  std::size_t chars = 0;
  std::size_t cut = std::string::npos;  // byte length after limit - 1 characters
  bool pending_space = false;
  for (std::size_t i = 0; i < text.size();) {
    Decoded d = decode(text, i);
    const std::size_t n = d.n == 0 ? 1 : d.n;
    if (d.n != 0 && is_unicode_space(d.cp)) {
      pending_space = !out.empty();
      i += n;
      continue;
    }
    if (pending_space) {
      if (chars + 1 == limit) cut = out.size();
      out += ' ';
      ++chars;
      pending_space = false;
    }
    if (chars + 1 == limit) cut = out.size();
    if (d.n == 0)
      out += "\xEF\xBF\xBD";  // never pass on broken bytes
    else
      out.append(text.substr(i, n));
    ++chars;
    i += n;
  }
  if (chars <= limit) return out;
  out.resize(cut == std::string::npos ? 0 : cut);
  out += "\u2026";
  return out;
}

}  // namespace tarmel::bridge
