#pragma once

#include <string>

namespace tarmel::mcp::ids {

// A random version-4 UUID, hyphenated, lower case: the id of an operation whose caller
// gave no idempotency key.
std::string new_operation_id();

}  // namespace tarmel::mcp::ids
