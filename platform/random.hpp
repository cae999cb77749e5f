#pragma once

// Random bytes from the operating system.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "platform/error.hpp"

namespace tarmel::platform {

// Fills the buffer from the operating system's cryptographic random source.
Result<void> random_bytes(std::span<std::uint8_t> out);

// The same source through a small buffer of each thread, refilled a few hundred bytes
// at a time: for values made often that must be unpredictable but are not kept
// secrets (request ids). A child made by fork never takes bytes its parent's buffer
// held. Secrets (tokens, keys) come from random_bytes.
Result<void> random_bytes_pooled(std::span<std::uint8_t> out);

// `count` random bytes as 2*count lowercase hexadecimal digits.
Result<std::string> random_hex(std::size_t count);

// Bytes as lowercase hexadecimal digits, two per byte.
std::string hex_lower(std::span<const std::uint8_t> bytes);
// The same into `out`, which has room for two characters per byte.
void hex_lower_to(char* out, std::span<const std::uint8_t> bytes);

}  // namespace tarmel::platform
