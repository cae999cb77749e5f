#pragma once

// Opening a link in the user's browser.

#include <string_view>

#include "kelm-cli/internal/error.hpp"

namespace kelm::browser {

// Opens an http or https link in the user's browser without waiting for it: the
// system's "open" on macOS, "xdg-open" elsewhere, found on PATH.
Status OpenURL(std::string_view url);

}  // namespace kelm::browser
