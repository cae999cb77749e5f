#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tarmel::platform {

// File system paths and log bytes need not be UTF-8. These turn them into text the
// way a lossy decoder does: each maximal invalid subsequence becomes U+FFFD.
std::string lossy_utf8(std::string_view bytes);
// The byte length lossy_utf8 would give, without building it.
std::size_t lossy_utf8_length(std::string_view bytes);

// The items with `separator` between them.
std::string joined(const std::vector<std::string>& items, std::string_view separator);

}  // namespace tarmel::platform
