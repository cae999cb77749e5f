#pragma once

// The bridge host's reader of what a client wrote on one local connection.

#include <string_view>

#include "json/error.hpp"
#include "protocol/local.hpp"

namespace tarmel::protocol {

// Nesting a local request may use, the envelope's own object or array counted as
// level 1; the next level fails with "recursion limit exceeded".
inline constexpr int kLocalRequestMaxDepth = 127;

// Reads the whole text as one envelope, in object or array form, front to back. The
// request's members other than `type` are kept as parsed (document order, repeats
// kept) and its kind's payload is read from them once the request ends, so a bad
// kind or a repeated `type` is reported before anything later in the text. Every
// error ends with " at line L column C"; errors of the kept members carry the
// position just past the request's closing bracket.
json::Result<LocalBridgeEnvelope> read_local_envelope(std::string_view text);

}  // namespace tarmel::protocol
