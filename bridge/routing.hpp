#pragma once

// Which registered bridges a client tries, and in what order. The registry lists
// hosts in the order they registered, so the last entry is the newest.

#include <optional>
#include <string>
#include <vector>

#include "bridge/paths.hpp"
#include "platform/error.hpp"
#include "protocol/native.hpp"

namespace tarmel::bridge::routing {

// The browser asked for: the value given (a --browser option or a tool's browser
// argument) trimmed of white space; when that leaves nothing, TARMEL_BROWSER trimmed.
// Nothing left (or a variable that is not valid UTF-8) means automatic routing; a
// name that is not a browser kind is the kind's parse error, naming the trimmed text.
platform::Result<std::optional<BrowserKind>> browser_arg_or_env(const std::optional<std::string>& value);

// The entries to try, newest first. A named browser: its entries, then for chrome
// the entries that name no known browser. Automatic: chrome, no known browser, edge,
// chromium, brave. Each entry at most once; never fails.
std::vector<const protocol::BridgeRegistryEntry*> ordered_bridge_entries(
    const std::vector<protocol::BridgeRegistryEntry>& entries, std::optional<BrowserKind> browser);

}  // namespace tarmel::bridge::routing
