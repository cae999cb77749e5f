#pragma once

// Random request and session ids.

#include <string>

namespace tarmel::bridge::ids {

// A random version-4 UUID in lowercase hyphenated text (8-4-4-4-12 hex digits), from
// the operating system's cryptographic source. That source does not fail on the
// systems we run on; if it ever does, the program stops rather than hand out an id
// that is not random.
std::string new_uuid_string();

}  // namespace tarmel::bridge::ids
