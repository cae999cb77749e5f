// Arbitrary bytes into the MCP server's readers: one request line through the loop's
// handling (reader, method table, tool-call params, argument records), and the same
// bytes as the arguments of every tool. Besides not crashing: every parse error of a
// line carries a position, every answer is a response that writes and reads back, and
// an argument record that reads writes back to arguments that read the same.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "json/reader.hpp"
#include "json/record.hpp"
#include "mcp-server/front/args.hpp"
#include "mcp-server/front/catalog.hpp"
#include "mcp-server/front/rpc.hpp"
#include "mcp-server/server.hpp"

using namespace tarmel;

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

template <class T>
void round_trip(const json::JsonValue& arguments) {
  auto read = mcp::parse_tool_args<T>(arguments);
  if (!read) {
    check(read.error().rpc_code == mcp::kInvalidParamsCode);
    return;
  }
  const std::string once = json::to_compact(json::to_value(*read));
  auto again = mcp::parse_tool_args<T>(*json::parse(once));
  check(again.ok());
  check(json::to_compact(json::to_value(*again)) == once);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const mcp::ServerConfig config;

  if (json::is_valid_utf8(text)) {
    auto request = json::from_text<mcp::RpcRequest>(text);
    if (!request) check(request.error().has_position);
    if (auto response = mcp::handle_line(text, config)) {
      check(response->result.has_value() != response->error.has_value());
      const std::string line = json::to_compact(*response);
      check(line.find('\n') == std::string::npos);
      check(json::parse(line).ok());
    }
  }

  auto value = json::parse(text);
  if (!value) return 0;
  round_trip<mcp::ReadRenderedPageArgs>(*value);
  round_trip<mcp::ContinueRenderedPageArgs>(*value);
  round_trip<mcp::CloseReadSessionArgs>(*value);
  round_trip<mcp::ListTabsArgs>(*value);
  round_trip<mcp::BindTabArgs>(*value);
  round_trip<mcp::UnbindTabArgs>(*value);
  round_trip<mcp::GetActionableElementsArgs>(*value);
  round_trip<mcp::GetPageRegionsArgs>(*value);
  round_trip<mcp::SearchRenderedArgs>(*value);
  round_trip<mcp::DownloadPageImagesArgs>(*value);
  round_trip<mcp::CaptureScreenshotArgs>(*value);
  round_trip<mcp::PerformBrowserActionArgs>(*value);
  round_trip<mcp::ScrollRenderedPageArgs>(*value);
  round_trip<mcp::WaitForVisualChangeArgs>(*value);
  round_trip<mcp::RunBatchArgs>(*value);
  round_trip<mcp::SuggestionsArgs>(*value);
  return 0;
}
