#pragma once

// What a tool result carries, made from the bridge's data by request kind and payload
// policy: under the compact policy a payload of listed members only, the page text
// moved into the text, and multi-line listings for the kinds with long lists; under
// the full policy the data unchanged with a one-line summary. Only the keys named here
// are read; nothing fails on the content of the data.

#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "json/value.hpp"
#include "mcp-server/front/normalize.hpp"
#include "protocol/local.hpp"

namespace tarmel::mcp {

// The member at a path of object keys, or null when one is missing or not an object.
const json::JsonValue* json_at(const json::JsonValue& value, std::initializer_list<std::string_view> path);
// The string at the path, if it is one.
const json::JsonValue* string_at(const json::JsonValue& value, std::initializer_list<std::string_view> path);

// Copies each listed key the source object holds into the target, in list order.
void copy_json_fields(const json::JsonValue& source, json::JsonObject& target, std::span<const std::string_view> keys);

// {payloadPolicy: "compact", format: "text" or "chunks"}, the read members, and the
// chunks and their references only with chunks. Never the page text.
json::JsonValue compact_read_payload(const json::JsonValue& read, bool include_chunks);
json::JsonValue compact_action_candidates_payload(const json::JsonValue& data);
json::JsonValue compact_page_regions_payload(const json::JsonValue& data);
json::JsonValue compact_batch_payload(const json::JsonValue& data);

// "Tarmel result: status=... session=... ." with the next action, or a pointer to the
// structured content for a compact payload.
std::string concise_payload_summary(const json::JsonValue& payload);

// The payload and the text of a result, for the request that was sent.
std::pair<json::JsonValue, std::string> mcp_payload_for_bridge_response_with_detail(
    const protocol::LocalBridgeRequest& request, json::JsonValue data, ResponseDetail detail);

}  // namespace tarmel::mcp
