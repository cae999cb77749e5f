#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "platform/error.hpp"

namespace tarmel::platform {

// Fills the buffer from the operating system's cryptographic random source.
Result<void> random_bytes(std::span<std::uint8_t> out);

// `count` random bytes as 2*count lowercase hexadecimal digits.
Result<std::string> random_hex(std::size_t count);

// Bytes as lowercase hexadecimal digits, two per byte.
std::string hex_lower(std::span<const std::uint8_t> bytes);

}  // namespace tarmel::platform
