#include "platform/text.hpp"

namespace tarmel::platform {

namespace {

// The length of the valid UTF-8 sequence at s[i], or 0 with `bad` set to the length
// of the maximal invalid subsequence there (at least 1).
std::size_t sequence_at(std::string_view s, std::size_t i, std::size_t& bad) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  bad = 1;
  if (c < 0x80) return 1;
  std::size_t need;
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    need = 1;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 2;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 3;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  for (std::size_t k = 1; k <= need; ++k) {
    if (i + k >= s.size()) {
      bad = k;
      return 0;
    }
    const unsigned char x = b(i + k);
    const unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
    if (x < l || x > h) {
      bad = k;
      return 0;
    }
  }
  return need + 1;
}

}  // namespace

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    std::size_t bad = 0;
    const std::size_t n = sequence_at(bytes, i, bad);
    if (n > 0) {
      out.append(bytes.substr(i, n));
      i += n;
    } else {
      out += "\xEF\xBF\xBD";
      i += bad;
    }
  }
  return out;
}

std::size_t lossy_utf8_length(std::string_view bytes) {
  std::size_t len = 0, i = 0;
  while (i < bytes.size()) {
    std::size_t bad = 0;
    const std::size_t n = sequence_at(bytes, i, bad);
    if (n > 0) {
      len += n;
      i += n;
    } else {
      len += 3;
      i += bad;
    }
  }
  return len;
}

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

bool plain_byte(unsigned char c, bool one_line) {
  return (c >= 0x20 && c < 0x7F) || c == '\t' || (c == '\n' && !one_line);
}

}  // namespace

std::string terminal_text(std::string_view text, bool one_line) {
  std::size_t i = 0;
  // Most text is plain ASCII throughout: hand it back without a second pass.
  while (i < text.size() && plain_byte(static_cast<unsigned char>(text[i]), one_line)) ++i;
  if (i == text.size()) return std::string(text);
  std::string out;
  out.reserve(text.size() + 16);
  out.append(text.substr(0, i));
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      if (plain_byte(c, one_line)) out += static_cast<char>(c);
      else out += kReplacement;
      ++i;
      continue;
    }
    std::size_t bad = 0;
    const std::size_t n = sequence_at(text, i, bad);
    // U+0080..U+009F are the two-byte sequences C2 80 to C2 9F.
    if (n == 0 || (n == 2 && c == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0)) {
      out += kReplacement;
      i += n == 0 ? bad : n;
    } else {
      out.append(text.substr(i, n));
      i += n;
    }
  }
  return out;
}

std::string joined(const std::vector<std::string>& items, std::string_view separator) {
  std::string s;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) s += separator;
    s += items[i];
  }
  return s;
}

}  // namespace tarmel::platform
