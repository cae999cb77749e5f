#pragma once

// The little Unicode the batch runner needs to match action labels: white space and
// full lower-casing. Texts come from JSON and so are valid UTF-8.

#include <string>
#include <string_view>
#include <vector>

namespace tarmel::bridge::host::unicode {

// The White_Space property.
bool is_space(char32_t c);

// The text cut at runs of white space, without empty pieces.
std::vector<std::string_view> split_whitespace(std::string_view text);

// Full lower-casing: multi-character mappings and the final form of sigma included.
std::string to_lower(std::string_view text);

}  // namespace tarmel::bridge::host::unicode
