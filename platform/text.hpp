#pragma once

// Bytes made into text: lossy UTF-8, and outside text made safe for a terminal.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tarmel::platform {

// File system paths and log bytes need not be UTF-8. These turn them into text the
// way a lossy decoder does: each maximal invalid subsequence becomes U+FFFD.
std::string lossy_utf8(std::string_view bytes);
// The byte length lossy_utf8 would give, without building it.
std::size_t lossy_utf8_length(std::string_view bytes);

// Outside text (page text, titles, URLs, service replies) made safe to print for a
// person: every C0 control other than tab and line feed, DEL and every C1 control
// (U+0080 to U+009F) becomes U+FFFD, as does each invalid UTF-8 sequence, so no escape
// sequence reaches the terminal. With `one_line`, line feeds go too, so one value
// cannot forge a second line of a line-based message.
std::string terminal_text(std::string_view text, bool one_line = false);

// The items with `separator` between them.
std::string joined(const std::vector<std::string>& items, std::string_view separator);

}  // namespace tarmel::platform
