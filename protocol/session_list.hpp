#pragma once

// The bridge host reads a listSessions reply's data only for its selection
// diagnostics log; the reply goes to the client as it came.

#include "json/error.hpp"
#include "json/value.hpp"
#include "protocol/read/responses.hpp"

namespace tarmel::protocol {

// Reads the listing from a copy of the data, so the value handed in is left as it is.
// Any fault anywhere in the listing fails it whole.
json::Result<read::BrowserSessionListResponse> read_session_list(const json::JsonValue& data);

}  // namespace tarmel::protocol
