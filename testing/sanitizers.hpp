#pragma once

// Whether this build runs under AddressSanitizer, for tests whose memory figures its
// allocator changes (redzones, shadow, a quarantine of freed blocks, no trimming).
// GCC names it with a macro, clang only through __has_feature.

namespace tarmel::testing {

#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kAddressSanitizer = true;
#else
inline constexpr bool kAddressSanitizer = false;
#endif
#else
inline constexpr bool kAddressSanitizer = false;
#endif

}  // namespace tarmel::testing
