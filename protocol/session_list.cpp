/*
 * Reads a listSessions reply's data as a BrowserSessionListResponse, working from a copy of it.
 */
#include "protocol/session_list.hpp"

#include "json/record.hpp"

namespace tarmel::protocol {

json::Result<read::BrowserSessionListResponse> read_session_list(const json::JsonValue& data) {
  return json::from_value<read::BrowserSessionListResponse>(json::JsonValue(data));
}

}  // namespace tarmel::protocol
