/*
 * Wraps the UTF-8 helpers and shortens text by counting scalar values, replacing each byte that
 * does not decode with U+FFFD.
 */
#include "bridge/text.hpp"

#include <cstdint>

#include "base/utf8.hpp"

namespace tarmel::bridge {

namespace {

using base::utf8::Decoded;
using base::utf8::decode;

}  // namespace

bool is_valid_utf8(std::string_view s) { return base::utf8::valid(s); }

bool is_unicode_space(char32_t c) { return base::utf8::is_white_space(c); }

std::string compact_cli_text(std::string_view text, std::size_t limit) {
  std::string out;
  out.reserve(text.size());
  std::size_t chars = 0;
  std::size_t cut = std::string::npos;  // byte length after limit - 1 characters
  bool pending_space = false;
  for (std::size_t i = 0; i < text.size();) {
    Decoded d = decode(text, i);
    // A byte that does not decode is stepped over alone and counts as one character.
    const std::size_t n = d.length == 0 ? 1 : d.length;
    if (d.length != 0 && is_unicode_space(d.cp)) {
      // Leading white space is dropped because out is still empty, and trailing white space is
      // never flushed.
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
    // cut is the byte length before the limit-th character, where the ellipsis goes: "hello world"
    // with limit 5 becomes "hell…".
    if (chars + 1 == limit) cut = out.size();
    if (d.length == 0)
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
