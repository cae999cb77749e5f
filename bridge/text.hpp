#pragma once

// Text helpers shared by the clients' outputs: UTF-8 decoding, Unicode white space and
// the shortening of page text for one-line summaries.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/text.hpp"

namespace tarmel::bridge {

// Whether the bytes are well-formed UTF-8 (no overlong forms, no surrogates).
bool is_valid_utf8(std::string_view s);

// Unicode's White_Space property.
bool is_unicode_space(char32_t c);

// Collapses every run of Unicode white space to one space and drops it at both ends;
// a result longer than `limit` characters (scalar values) keeps its first limit - 1
// and ends with "…". limit is at least 1.
std::string compact_cli_text(std::string_view text, std::size_t limit);

using platform::joined;

}  // namespace tarmel::bridge
