// Arbitrary bytes as what a bridge or a suggestion endpoint sends back: the data of a
// reply shaped for every request kind under both payload policies, with the operation
// metadata; the same bytes as a batch's steps through the reference checks; and as a
// suggestion reply body. Besides not crashing: every result is a tool result with one
// text, that text is valid UTF-8, and the result writes and reads back.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "json/reader.hpp"
#include "json/record.hpp"
#include "mcp-server/front/args.hpp"
#include "mcp-server/tools/batch_checks.hpp"
#include "mcp-server/tools/shaping.hpp"
#include "mcp-server/tools/suggestions.hpp"
#include "platform/text.hpp"

using namespace tarmel;

namespace {

using protocol::LocalBridgeRequest;

void check(bool ok) {
  if (!ok) std::abort();
}

LocalBridgeRequest read_in(protocol::read::ReadFormat format) {
  protocol::read::ReadRequest r;
  r.format = format;
  return LocalBridgeRequest{LocalBridgeRequest::Read{r}};
}

void shape_all(const json::JsonValue& data) {
  using protocol::read::ReadFormat;
  const LocalBridgeRequest requests[] = {
      read_in(ReadFormat::Text),
      read_in(ReadFormat::Chunks),
      read_in(ReadFormat::Json),
      {LocalBridgeRequest::GetActionableElements{}},
      {LocalBridgeRequest::GetPageRegions{}},
      {LocalBridgeRequest::PerformAction{}},
      {LocalBridgeRequest::WaitForVisualChange{}},
      {LocalBridgeRequest::Batch{}},
      {LocalBridgeRequest::ListSessions{}},
  };
  for (const LocalBridgeRequest& request : requests) {
    for (auto detail : {mcp::ResponseDetail::Compact, mcp::ResponseDetail::Full}) {
      protocol::LocalBridgeResponse reply{true, data, std::nullopt};
      json::JsonValue result = mcp::attach_operation_meta(mcp::shape_bridge_reply(request, reply, detail), "op");
      const json::JsonValue* content = result.find("content");
      check(content && content->is_array() && content->as_array().size() == 1);
      const json::JsonValue* text = content->as_array()[0].find("text");
      check(text && text->is_string() && json::is_valid_utf8(text->as_string()));
      check(result.find("isError") && result.find("isError")->is_bool());
      const std::string written = json::to_compact(result);
      auto reread = json::parse(written);
      check(reread.ok() && json::to_compact(*reread) == written);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(bytes), size);
  const std::string body = platform::lossy_utf8(text);
  (void)mcp::parse_google_suggestions(body);
  (void)mcp::parse_amazon_suggestions(body);

  auto value = json::parse(text);
  if (!value) return 0;
  shape_all(*value);

  json::JsonObject args;
  args.set("steps", *value);
  if (auto batch = mcp::parse_tool_args<mcp::RunBatchArgs>(json::JsonValue(std::move(args)))) {
    if (auto bad = mcp::validate_batch_dynamic_refs(batch->steps)) check(bad->rpc_code == mcp::kInvalidParamsCode);
    mcp::clamp_batch_steps_for_mcp(batch->steps);
  }
  return 0;
}
