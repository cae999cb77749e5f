#pragma once

// Text helpers of the terminal output; they live in the bridge library, which the MCP
// server shares.

#include "bridge/text.hpp"

namespace tarmel::cli {

using bridge::compact_cli_text;
using bridge::is_unicode_space;
using bridge::is_valid_utf8;
using bridge::joined;

}  // namespace tarmel::cli
