/*
 * Makes the per-run token from the platform random source and aborts the process if that source
 * fails. Compares tokens by OR-ing the XOR of every byte pair, so a match needs all differences to
 * be zero.
 */
#include "bridge/host/auth.hpp"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "platform/random.hpp"

namespace tarmel::bridge::host::auth {

std::string generate_auth_token() {
  auto token = platform::random_hex(32);
  if (!token) {
    std::fprintf(stderr, "tarmel random source failed: %s\n", token.error().message.c_str());
    std::abort();
  }
  return std::move(*token);
}

bool tokens_match(std::string_view presented, std::string_view expected) {
  // A length mismatch returns at once, so only equal-length comparisons take uniform time.
  if (presented.size() != expected.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < expected.size(); ++i)
    diff |= static_cast<unsigned char>(presented[i]) ^ static_cast<unsigned char>(expected[i]);
  // Keep the compiler from ending the loop early on a difference.
  volatile unsigned char result = diff;
  return result == 0;
}

}  // namespace tarmel::bridge::host::auth
