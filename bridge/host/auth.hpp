#pragma once

// The host's per-run client token: how it is made and how a presented one is compared.

#include <string>
#include <string_view>

namespace tarmel::bridge::host::auth {

// A new token for this run: 32 random bytes as 64 lowercase hexadecimal digits. Like
// request ids, it stops the program if the system's random source ever fails.
std::string generate_auth_token();

// Same length and the same bytes; for equal lengths the time taken does not depend on
// where the first difference is.
bool tokens_match(std::string_view presented, std::string_view expected);

}  // namespace tarmel::bridge::host::auth
