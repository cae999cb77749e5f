#pragma once

// The stop for a programming error (a value read from a Result that holds none, a
// name no table declares): a message on standard error, then abort, so the first test
// that reaches it fails loudly instead of running on with undefined behaviour.

#include <cstdio>
#include <cstdlib>

namespace tarmel::base {

[[noreturn]] inline void misuse(const char* what) noexcept {
  std::fprintf(stderr, "fatal: %s\n", what);
  std::abort();
}

}  // namespace tarmel::base
