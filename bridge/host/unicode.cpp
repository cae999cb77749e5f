/*
 * Walks UTF-8 text code point by code point to split it at White_Space characters and to
 * lower-case it fully. Lower-casing keeps ASCII on a fast path and handles capital sigma by
 * looking for cased neighbours through the range tables. Otherwise it takes a multi-character
 * special mapping if one exists, else the one-to-one table, and re-encodes each result with
 * append_utf8.
 */
#include "bridge/host/unicode.hpp"

#include <algorithm>
#include <utility>

#include "base/utf8.hpp"

namespace tarmel::bridge::host::unicode {

namespace {

#include "bridge/host/lowercase_table.inc"

// The code point at text[i], advancing i; a stray byte stands for itself.
char32_t next(std::string_view text, std::size_t& i) {
  const base::utf8::Decoded d = base::utf8::decode(text, i);
  // A zero length means the decoder rejected the byte; taking it as its own value and stepping one
  // byte keeps every loop moving on malformed input.
  if (d.length == 0) return static_cast<unsigned char>(text[i++]);
  i += d.length;
  return d.cp;
}

// The code point that ends just before text[i], moving i back to its start.
char32_t previous(std::string_view text, std::size_t& i) {
  std::size_t start = i - 1;
  while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80 && i - start < 4) --start;
  std::size_t k = start;
  const char32_t cp = next(text, k);
  i = start;
  return cp;
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

template <std::size_t N>
bool in_ranges(const std::pair<char32_t, char32_t> (&table)[N], char32_t c) {
  auto it = std::upper_bound(std::begin(table), std::end(table), c,
                             [](char32_t v, const auto& r) { return v < r.first; });
  // upper_bound finds the first range starting after c, so only the range before it can hold c;
  // this needs each table sorted by first.
  return it != std::begin(table) && c <= std::prev(it)->second;
}

bool cased(char32_t c) { return in_ranges(kCased, c); }
bool case_ignorable(char32_t c) { return in_ranges(kCaseIgnorable, c); }

// Whether, skipping case-ignorable characters, a cased one comes next going backwards
// from `at` (or forwards when `forward`).
bool cased_beyond(std::string_view text, std::size_t at, bool forward) {
  std::size_t i = at;
  while (forward ? i < text.size() : i > 0) {
    const char32_t c = forward ? next(text, i) : previous(text, i);
    // Case-ignorable characters such as the full stop are skipped, so the first other character
    // decides.
    if (case_ignorable(c)) continue;
    return cased(c);
  }
  return false;
}

}  // namespace

bool is_space(char32_t c) { return base::utf8::is_white_space(c); }

std::vector<std::string_view> split_whitespace(std::string_view text) {
  std::vector<std::string_view> pieces;
  std::size_t i = 0, start = 0;
  while (i < text.size()) {
    const std::size_t at = i;
    if (is_space(next(text, i))) {
      // Inside a run of spaces, at equals start for every space after the first, so no empty piece
      // is pushed.
      if (at > start) pieces.push_back(text.substr(start, at - start));
      start = i;
    }
  }
  if (text.size() > start) pieces.push_back(text.substr(start));
  return pieces;
}

std::string to_lower(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t at = i;
    const char32_t c = next(text, i);
    if (c < 0x80) {
      out.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c));
      continue;
    }
    if (c == 0x3A3) {
      // Capital sigma ends a word when a cased letter comes before it and none after.
      const bool final = cased_beyond(text, at, false) && !cased_beyond(text, i, true);
      append_utf8(out, final ? 0x3C2 : 0x3C3);
      continue;
    }
    // Special mappings are searched first; unused slots in lower are zero and skipped, which is
    // how İ yields two code points.
    auto special = std::find_if(std::begin(kSpecialLower), std::end(kSpecialLower),
                                [&](const auto& s) { return s.cp == c; });
    if (special != std::end(kSpecialLower)) {
      for (char32_t l : special->lower)
        if (l != 0) append_utf8(out, l);
      continue;
    }
    // The binary search needs kSimpleLower sorted by source code point; a code point with no entry
    // is written unchanged.
    auto it = std::lower_bound(std::begin(kSimpleLower), std::end(kSimpleLower), c,
                               [](const auto& m, char32_t v) { return m.first < v; });
    append_utf8(out, it != std::end(kSimpleLower) && it->first == c ? it->second : c);
  }
  return out;
}

}  // namespace tarmel::bridge::host::unicode
