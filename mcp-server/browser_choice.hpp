#pragma once

// The browser a tool call routes to. Stands in for the bridge library's routing
// choice until the MCP server links that library.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "json/error.hpp"

namespace tarmel::mcp {

enum class BrowserKind : std::uint8_t { Chromium, Chrome, Edge, Brave };

// The trimmed argument when it is not empty, else the trimmed TARMEL_BROWSER when it
// is not empty, as a browser kind; none means automatic routing. The error is the
// text to report.
json::Result<std::optional<BrowserKind>, std::string> browser_arg_or_env(std::optional<std::string_view> arg);

}  // namespace tarmel::mcp
