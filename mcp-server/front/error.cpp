/*
 * Builds McpServerError values for the two common causes, each with its fixed code text,
 * next-action sentence and JSON-RPC code. The JsonError and error_code overloads only turn their
 * input into text and go through the string_view form.
 */
#include "mcp-server/front/error.hpp"

namespace tarmel::mcp {

McpServerError McpServerError::invalid_params(std::string message) {
  return McpServerError{std::move(message), "INVALID_PARAMS", kFixArgumentsNextAction, kInvalidParamsCode};
}

McpServerError McpServerError::internal(std::string_view message) {
  return McpServerError{std::string(message), "INTERNAL_ERROR", kInternalNextAction, kInternalErrorCode};
}

McpServerError McpServerError::internal(const json::JsonError& error) { return internal(error.display()); }

McpServerError McpServerError::internal(std::error_code error) {
  // For example, code 2 in the system category gives "No such file or directory (os error 2)".
  return internal(error.message() + " (os error " + std::to_string(error.value()) + ")");
}

}  // namespace tarmel::mcp
