#include "bridge/host/dispatch.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "bridge/waits.hpp"
#include "json/record.hpp"

namespace tarmel::bridge::host::dispatch {
namespace {

using protocol::LocalBridgeRequest;
using L = LocalBridgeRequest;
using Wait = std::optional<std::uint64_t>;

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
constexpr std::uint64_t kAmpleMs = 1000000;

// The request with its own timeoutMs set, for the kinds that carry one.
L with_timeout(L request, std::uint64_t ms) {
  std::visit(
      [&](auto& k) {
        if constexpr (requires { k.params.timeout_ms; }) k.params.timeout_ms = ms;
      },
      request.kind);
  return request;
}

// The browser command the host builds for the request, "" when it builds none.
std::string command_name(const L& request) {
  auto built = command_for(request, "id");
  if (!built) return "";
  EXPECT_TRUE(built->ok()) << request.type();
  if (!built->ok()) return "<error>";
  const auto* command = std::get_if<protocol::BridgeCommand::Command>(&(*built)->kind);
  EXPECT_NE(command, nullptr) << request.type();
  return command ? std::string(json::to_value(command->command).as_string()) : "<pong>";
}

// A batch step of the kind reads (its params with every key a step kind needs), or is
// refused by name.
bool reads_as_step(std::string_view type) {
  const std::string text = R"({"type":")" + std::string(type) +
                           R"(","params":{"url":"u","query":"q","sessionId":"s","actionId":"a"},"sessionId":"s"})";
  auto step = json::from_text<protocol::LocalBridgeBatchCommand>(text);
  if (!step.ok()) {
    EXPECT_NE(step.error().display().find("unknown variant"), std::string::npos) << text;
  }
  return step.ok();
}

// Every kind's facts, as the host, the clients and the batch runner use them: the
// browser command it becomes, whether it is quick, may be a batch step or is gated by
// the MCP server, and each of the three waits with a sample timeoutMs of 30000 and
// without one (the step waits with ample batch time left; a kind that carries no
// timeoutMs gives the same both ways).
TEST(KindTable, EveryKindsFactsAndWaits) {
  struct Row {
    L request;
    std::string_view type, command;
    bool quick, step;
    std::string_view gate;
    Wait host_30000, host_none;
    std::uint64_t client_30000, client_none;
    // A step: its host wait and the timeoutMs it is sent with (unset: left out).
    Wait step_30000, sent_30000, step_none, sent_none;
  };
  const Wait no;
  const Row rows[] = {
      {L{L::Status{}}, "status", "", false, false, "", no, no, 3000, 3000, no, no, no, no},
      {L{L::Read{}}, "read", "readPage", false, true, "", 35000, 65000, 40000, 70000, 35000, 30000, 65000, 60000},
      {L{L::Search{}}, "search", "readPage", false, true, "", 35000, 65000, 40000, 70000, 35000, 30000, 65000, 60000},
      {L{L::DownloadImages{}}, "downloadImages", "downloadPageImages", false, true, "", 35000, 65000, 40000, 70000,
       35000, 30000, 65000, 60000},
      {L{L::CaptureScreenshot{}}, "captureScreenshot", "captureScreenshot", false, true, "web_capture_screenshot",
       35000, 65000, 40000, 70000, 35000, 30000, 65000, 60000},
      {L{L::GetActionableElements{}}, "getActionableElements", "getActionableElements", true, true, "", 10000, 10000,
       15000, 15000, 10000, no, 10000, no},
      {L{L::GetPageRegions{}}, "getPageRegions", "getPageRegions", true, true, "", 10000, 10000, 15000, 15000, 10000,
       no, 10000, no},
      {L{L::PerformAction{}}, "performAction", "performAction", false, true, "", 35000, 65000, 40000, 70000, 35000,
       30000, 65000, 60000},
      {L{L::Scroll{}}, "scroll", "scrollPage", false, true, "", 35000, 65000, 40000, 70000, 35000, 30000, 65000,
       60000},
      {L{L::WaitForVisualChange{}}, "waitForVisualChange", "waitForVisualChange", false, true, "", 35000, 65000,
       40000, 70000, 35000, 30000, 65000, 60000},
      {L{L::ListSessions{}}, "listSessions", "listSessions", true, true, "", 10000, 10000, 15000, 15000, 10000, no,
       10000, no},
      {L{L::CloseSession{}}, "closeSession", "closeSession", true, true, "", 10000, 10000, 15000, 15000, 10000, no,
       10000, no},
      {L{L::ListTabs{}}, "listTabs", "listTabs", true, false, "web_list_tabs", 10000, 10000, 15000, 15000, no, no, no,
       no},
      {L{L::BindTab{}}, "bindTab", "bindTab", false, false, "web_bind_tab", 35000, 65000, 40000, 70000, no, no, no,
       no},
      {L{L::UnbindTab{}}, "unbindTab", "unbindTab", true, false, "web_unbind_tab", 10000, 10000, 15000, 15000, no, no,
       no, no},
      {L{L::Batch{}}, "batch", "", false, false, "", no, no, 40000, 130000, no, no, no, no},
  };
  ASSERT_EQ(std::size(rows), std::variant_size_v<L::Kind>);
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    const Row& row = rows[i];
    const L timed = with_timeout(row.request, 30000);
    SCOPED_TRACE(std::string(row.type));
    EXPECT_EQ(row.request.kind.index(), i);
    EXPECT_EQ(row.request.type(), row.type);
    EXPECT_EQ(row.request.facts().type, row.type);

    EXPECT_EQ(command_name(row.request), row.command);
    EXPECT_EQ(row.request.facts().command, row.command);
    EXPECT_EQ(row.request.quick(), row.quick);
    EXPECT_EQ(row.request.facts().step, row.step);
    EXPECT_EQ(reads_as_step(row.type), row.step);
    EXPECT_EQ(row.request.facts().gate_tool, row.gate);

    EXPECT_EQ(waits::host_wait_ms(timed), row.host_30000);
    EXPECT_EQ(waits::host_wait_ms(row.request), row.host_none);
    EXPECT_EQ(waits::client_wait_ms(timed), row.client_30000);
    EXPECT_EQ(waits::client_wait_ms(row.request), row.client_none);

    if (!row.step) continue;
    const std::pair<L, std::pair<Wait, Wait>> steps[] = {{timed, {row.step_30000, row.sent_30000}},
                                                         {row.request, {row.step_none, row.sent_none}}};
    for (auto [step, expected] : steps) {
      EXPECT_EQ(waits::fit_step(step, kAmpleMs), expected.first);
      EXPECT_EQ(waits::own_timeout_ms(step), expected.second);
    }
  }
}

// The waits stop at the largest value instead of wrapping, and a step never waits
// past the batch's deadline; a timed step is sent at least 1.
TEST(KindTable, WaitsSaturateAndStepsFitTheDeadline) {
  const L huge = with_timeout(L{L::Read{}}, kMax - 1000);
  EXPECT_EQ(waits::host_wait_ms(huge), kMax);
  EXPECT_EQ(waits::client_wait_ms(huge), kMax);
  EXPECT_EQ(waits::client_wait_ms(with_timeout(L{L::Batch{}}, kMax - 1000)), kMax);

  struct Case {
    L step;
    std::uint64_t remaining, wait;
    std::optional<std::uint64_t> sent;
  } cases[] = {
      {with_timeout(L{L::Read{}}, 30000), 8000, 8000, 3000},
      {with_timeout(L{L::Read{}}, 30000), 4000, 4000, 1},
      {L{L::Scroll{}}, 0, 0, 1},
      {huge, kAmpleMs, kAmpleMs, kAmpleMs - 5000},
      {L{L::ListSessions{}}, 4000, 4000, std::nullopt},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(std::string(c.step.type()) + " with " + std::to_string(c.remaining) + " ms left");
    EXPECT_EQ(waits::fit_step(c.step, c.remaining), c.wait);
    EXPECT_EQ(waits::own_timeout_ms(c.step), c.sent);
  }
}

}  // namespace
}  // namespace tarmel::bridge::host::dispatch
