#pragma once

// The hexadecimal digits, lower and upper case.

namespace tarmel::base {

inline constexpr char kHexLower[] = "0123456789abcdef";
inline constexpr char kHexUpper[] = "0123456789ABCDEF";

}  // namespace tarmel::base
