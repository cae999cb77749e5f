#pragma once

// Base64 decoding of the standard alphabet with padding, the one decoder behind the
// pictures a browser sends and the keys a keychain item holds. Callers word the errors.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace tarmel::platform::base64 {

struct DecodeError {
  enum class Kind {
    Length,     // the text's length is not a multiple of 4
    Symbol,     // `offset`: a byte outside the alphabet, or '=' other than at the end
    TailBits,   // `offset`: the last symbol carries bits past the data (strict only)
  };
  Kind kind = Kind::Length;
  std::size_t offset = 0;
};

// One or two '=' end the text as padding. With `strict`, the bits the last symbol
// carries past the last byte must be zero, so each byte string has one text.
base::Result<std::vector<std::uint8_t>, DecodeError> decode(std::string_view text, bool strict);

}  // namespace tarmel::platform::base64
