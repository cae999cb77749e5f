#pragma once

// From a bridge reply to an MCP tool result: a bridge error becomes a result marked as
// an error with the error and what to do next; a reply whose data reports a status
// other than success where one is required is marked as an error too, with a text
// that says why; every result gets the call's operation metadata at the end.

#include <optional>
#include <string>
#include <string_view>

#include "json/value.hpp"
#include "mcp-server/front/error.hpp"
#include "mcp-server/front/normalize.hpp"
#include "protocol/error.hpp"
#include "protocol/local.hpp"

namespace tarmel::mcp {

// What an agent should do after a bridge error of this code.
std::string_view bridge_error_next_action(protocol::BridgeErrorCode code);

// The tool result of a reply that has arrived (the dispatcher sends the request).
json::JsonValue shape_bridge_reply(const protocol::LocalBridgeRequest& request, protocol::LocalBridgeResponse reply,
                                   ResponseDetail detail);

// {error, nextAction} with the text "Tarmel bridge error: ..."; a reply without its
// error is an internal error "bridge returned an error without details".
json::JsonValue bridge_error_result(const std::optional<protocol::BridgeError>& error);

// performAction, waitForVisualChange and batch succeed only with status "success";
// the other kinds fail only with a status text other than "success".
bool bridge_response_semantic_success(const protocol::LocalBridgeRequest& request, const json::JsonValue& data);
std::string semantic_failure_text(const protocol::LocalBridgeRequest& request, const json::JsonValue& data);

// {content: [{text, type: "text"}], isError, structuredContent}; without a text, the
// one-line summary of the payload.
json::JsonValue mcp_content(json::JsonValue payload, std::optional<std::string> text, bool is_error);

// Adds operationId, dispatched, settled and the window facts to an object payload,
// each only where the key is not there yet.
json::JsonValue attach_operation_meta(json::JsonValue result, const std::string& operation_id);

}  // namespace tarmel::mcp
