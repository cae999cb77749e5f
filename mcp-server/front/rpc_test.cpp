/*
 * Checks the JSON-RPC records and the helpers around them within the process. It covers the exact
 * compact text of each response kind, the message forms of internal errors, how an operation id is
 * chosen from a call's arguments, and how ServerConfig reads the flag and the environment
 * variable. Fresh ids are random, so is_uuid_v4 checks them by shape only.
 */
#include "mcp-server/front/rpc.hpp"

#include <gtest/gtest.h>

#include <system_error>

#include "json/reader.hpp"
#include "json/record.hpp"
#include "mcp-server/server.hpp"

namespace tarmel::mcp {
namespace {

TEST(McpRpcRecords, ResponsesWriteTheirKeysInOrderAndNeverANull) {
  // Keys come out in declaration order, and whichever of result and error is unset is left out
  // rather than written as null.
  EXPECT_EQ(json::to_compact(RpcResponse::success(json::JsonValue(0), json::JsonValue::object())),
            R"({"jsonrpc":"2.0","id":0,"result":{}})");
  // A null result is still written because result is set; only an unset optional is left out.
  EXPECT_EQ(json::to_compact(RpcResponse::success(json::JsonValue("0"), json::JsonValue())),
            R"({"jsonrpc":"2.0","id":"0","result":null})");
  EXPECT_EQ(json::to_compact(RpcResponse::tool_error(json::JsonValue(9),
                                                     McpServerError::invalid_params("invalid arguments: x"))),
            R"({"jsonrpc":"2.0","id":9,"error":{"code":-32602,"message":"invalid arguments: x",)"
            R"("data":{"code":"INVALID_PARAMS","nextAction":"Fix the tool arguments according to the tool input schema."}}})");
  // A number where method wants a string makes the read fail with a positioned JsonError.
  auto bad = json::from_text<RpcRequest>("{\"method\":1}");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(json::to_compact(RpcResponse::parse_error(bad.error())),
            R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"parse error: invalid type: integer `1`, )"
            R"(expected a string at line 1 column 11"}})");
}

TEST(McpRpcRecords, InternalErrorForms) {
  const McpServerError text = McpServerError::internal("registry is damaged");
  EXPECT_EQ(text, (McpServerError{"registry is damaged", "INTERNAL_ERROR", "Check Tarmel MCP server logs and retry.",
                                  -32603}));
  auto from_text = json::from_text<ToolCallParams>("{\n \"name\": 1}");
  EXPECT_EQ(McpServerError::internal(from_text.error()).message,
            "invalid type: integer `1`, expected a string at line 2 column 10");
  // An error read from an already parsed value has no text position, so its message ends without
  // one.
  auto from_value = json::from_value<ToolCallParams>(*json::parse("{\"name\":1}"));
  EXPECT_EQ(McpServerError::internal(from_value.error()).message, "invalid type: integer `1`, expected a string");
  EXPECT_EQ(McpServerError::internal(std::error_code(2, std::system_category())).message,
            "No such file or directory (os error 2)");
}

// 8-4-4-4-12 lower-case hex digits, version 4, variant 10.
bool is_uuid_v4(const std::string& s) {
  // Checks the shape only: 36 characters, dashes at 8, 13, 18 and 23, and lower-case hex
  // everywhere else.
  if (s.size() != 36) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    const char c = s[i];
    if (dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  // Position 14 holds the version digit. Position 19 holds the variant digit, whose top two bits
  // 10 allow only 8, 9, a or b.
  return s[14] == '4' && (s[19] == '8' || s[19] == '9' || s[19] == 'a' || s[19] == 'b');
}

TEST(McpRpcRecords, OperationIdForCall) {
  // Each case pairs an arguments text with the expected id. A blank, non-string or missing key, or
  // arguments that are not an object, all fall back to a fresh UUID.
  const struct {
    const char* arguments;
    const char* id;  // nullptr: a fresh UUID
  } cases[] = {
      {R"({"idempotencyKey":"  retry-7 \u3000"})", "retry-7"},
      {R"({"idempotencyKey":"k"})", "k"},
      {R"({"idempotencyKey":" \t "})", nullptr},
      {R"({"idempotencyKey":7})", nullptr},
      {R"({"other":"k"})", nullptr},
      {R"(["k"])", nullptr},
      {"null", nullptr},
  };
  for (const auto& c : cases) {
    const std::string id = operation_id_for_call(*json::parse(c.arguments));
    if (c.id)
      EXPECT_EQ(id, c.id) << c.arguments;
    else
      EXPECT_TRUE(is_uuid_v4(id)) << c.arguments << " gave " << id;
  }
  // Two calls without a key get different ids, so a fresh id is new on every call.
  EXPECT_NE(operation_id_for_call(json::JsonValue()), operation_id_for_call(json::JsonValue()));
}

TEST(McpRpcRecords, ExposeAdvancedSetting) {
  const char* const bare[] = {"tarmel-mcp-server"};
  // The flag counts anywhere in the list, even among other unknown arguments.
  const char* const flag[] = {"tarmel-mcp-server", "--other", "--expose-advanced"};
  // These near misses, with a value attached or a different case, are not the flag, so their
  // result follows the environment alone.
  const char* const near[] = {"--expose-advanced=1", "--Expose-advanced"};
  // Only the five exact off spellings turn the setting off. Any other valid UTF-8 text, even " 0"
  // or "fAlse", turns it on, and a value that is not valid UTF-8 leaves it off.
  const struct {
    const char* env;  // nullptr: unset
    bool on;
  } cases[] = {{nullptr, false}, {"", false},   {"0", false},  {"false", false}, {"FALSE", false}, {"False", false},
               {"1", true},      {"true", true}, {" 0", true}, {"fAlse", true},  {"no", true},     {"\xFF", false}};
  for (const auto& c : cases) {
    if (c.env)
      setenv("TARMEL_EXPOSE_ADVANCED", c.env, 1);
    else
      unsetenv("TARMEL_EXPOSE_ADVANCED");
    EXPECT_EQ(ServerConfig::from_env_and_args(bare).expose_advanced, c.on) << (c.env ? c.env : "unset");
    EXPECT_TRUE(ServerConfig::from_env_and_args(flag).expose_advanced);
    EXPECT_EQ(ServerConfig::from_env_and_args(near).expose_advanced, c.on);
  }
  // Unset afterwards so that later tests in the process see no leftover value.
  unsetenv("TARMEL_EXPOSE_ADVANCED");
}

}  // namespace
}  // namespace tarmel::mcp
