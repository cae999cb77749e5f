/*
 * Decodes standard base64 by turning each symbol before the padding into six bits in an
 * accumulator and emitting a byte whenever eight or more bits are held. The bits left over at the
 * end are ignored, or, with `strict`, must all be zero.
 */
#include "platform/base64.hpp"

namespace tarmel::platform::base64 {

namespace {

int sextet(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

base::Result<std::vector<std::uint8_t>, DecodeError> decode(std::string_view text, bool strict) {
  if (text.size() % 4 != 0) return DecodeError{DecodeError::Kind::Length, text.size()};
  std::size_t padding = 0;
  // A nonempty text here has at least four bytes, so text[size - 2] exists; an '=' anywhere before
  // data_end reaches sextet and fails as Symbol.
  if (!text.empty() && text.back() == '=') padding = text[text.size() - 2] == '=' ? 2 : 1;
  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 4 * 3);
  const std::size_t data_end = text.size() - padding;
  std::uint32_t acc = 0;
  int bits = 0;
  for (std::size_t i = 0; i < data_end; ++i) {
    const int v = sextet(static_cast<unsigned char>(text[i]));
    if (v < 0) return DecodeError{DecodeError::Kind::Symbol, i};
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>((acc >> bits) & 0xFF));
    }
  }
  // With "TR==", 'T' is 19 and 'R' is 17, which gives 12 bits: byte 77 ('M') is emitted and 4 bits
  // (0001) are left over, so strict refuses at offset 1.
  if (strict && bits > 0 && (acc & ((1u << bits) - 1)) != 0) return DecodeError{DecodeError::Kind::TailBits, data_end - 1};
  return out;
}

}  // namespace tarmel::platform::base64
