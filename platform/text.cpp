/*
 * Turns raw bytes into displayable text. lossy_utf8 and lossy_utf8_length walk the input with the
 * same step, keeping each valid UTF-8 sequence and putting one three-byte U+FFFD in place of each
 * invalid run, so the length function must change whenever the builder does. terminal_text also
 * replaces control characters, and hands plain ASCII back without rebuilding it.
 */
#include "platform/text.hpp"

#include "base/utf8.hpp"

namespace tarmel::platform {

namespace {

// The length of the valid UTF-8 sequence at s[i], or 0 with `bad` set to the length
// of the maximal invalid subsequence there (at least 1).
std::size_t sequence_at(std::string_view s, std::size_t i, std::size_t& bad) {
  const base::utf8::Decoded d = base::utf8::decode(s, i);
  // Callers read `bad` only when the result is 0, so the 1 set otherwise never moves the position.
  bad = d.length == 0 ? d.bad : 1;
  return d.length;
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
      // Matches the three bytes of U+FFFD that lossy_utf8 appends: "a\xFFb" counts 1 + 3 + 1 = 5.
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
  // Each replaced ASCII control grows from one byte to three, so the extra 16 is only a first
  // guess and longer output reallocates.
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
    const base::utf8::Decoded d = base::utf8::decode(text, i);
    // A valid multibyte control is replaced whole, and an invalid run once rather than byte by
    // byte.
    if (d.length == 0 || base::utf8::is_control(d.cp)) {
      out += kReplacement;
      i += d.length == 0 ? d.bad : d.length;
    } else {
      out.append(text.substr(i, d.length));
      i += d.length;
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
