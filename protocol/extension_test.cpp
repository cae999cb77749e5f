/*
 * Tests both directions of the extension protocol. Incoming text is parsed into a JSON value, read
 * as an ExtensionMessage and written back compact, so each case compares one string: either the
 * normalized message or the reader's error text. The first table covers the object and array form
 * of every variant, and the second pins which error wins when several apply. Outgoing commands
 * come from the BridgeCommand constructors and are compared to exact compact bytes. The last test
 * walks every forwarded local kind in the fixed order of the command names.
 */
#include "protocol/extension.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "protocol/local.hpp"
#include "protocol/search.hpp"

namespace tarmel::protocol {
namespace {

// The message as the host reads it: parsed into a value, then read from the value.
std::string read_message(std::string_view text) {
  // The "parse: " prefix keeps text errors apart from reader errors; every input in these tables
  // is valid JSON, so each failure expected here starts with "error: ".
  auto v = json::parse(text);
  if (!v) return "parse: " + v.error().display();
  auto r = json::from_value<ExtensionMessage>(std::move(*v));
  // Writing back normalizes the message: `type` comes first, the members follow in declared order,
  // and unset optionals are dropped. That is why input with `"browser":null` or an unknown key
  // compares equal to a shorter text.
  return r ? json::to_compact(*r) : "error: " + r.error().display();
}

// One row of the reader tables; `input` is raw message text as the extension would send it.
struct MessageCase {
  const char* input;
  std::string expected;  // the message written back compact, or "error: " and the text
};

// The tail of every unknown-variant error, with the three tags in the order of
// ExtensionMessage::Kind's alternatives.
const std::string kKinds = "expected one of `extensionReady`, `result`, `ping`";

// In the object form, key order is free, unknown keys such as "x" are ignored, and null reads as
// unset. In the array form, the tag comes first and members follow by position, so a trailing
// optional may be left off: ping takes 2 or 3 elements, extensionReady 3 or 4.
TEST(ExtensionMessage, ReadsEachVariantInBothForms) {
  const MessageCase cases[] = {
      {R"({"type":"extensionReady","deviceId":"d1","extensionVersion":"1.2.0","browser":"firefox"})",
       R"({"type":"extensionReady","deviceId":"d1","extensionVersion":"1.2.0","browser":"firefox"})"},
      {R"({"extensionVersion":"","deviceId":"","type":"extensionReady","browser":null,"x":{"y":[1]}})",
       R"({"type":"extensionReady","deviceId":"","extensionVersion":""})"},
      {R"(["extensionReady","d","v"])", R"({"type":"extensionReady","deviceId":"d","extensionVersion":"v"})"},
      {R"(["extensionReady","d","v","edge"])",
       R"({"type":"extensionReady","deviceId":"d","extensionVersion":"v","browser":"edge"})"},
      // data is kept as a value (sorted); both data and error may be there, or neither.
      {R"({"type":"result","requestId":"r1","data":{"b":[2,1],"a":{"d":0,"c":null}}})",
       R"({"type":"result","requestId":"r1","data":{"a":{"c":null,"d":0},"b":[2,1]}})"},
      {R"({"type":"result","requestId":"r1","data":null,"error":null})", R"({"type":"result","requestId":"r1"})"},
      {R"({"type":"result","requestId":"r","data":1,"error":{"code":"PAGE_READ_FAILED","message":"m"}})",
       R"({"type":"result","requestId":"r","data":1,"error":{"code":"PAGE_READ_FAILED","message":"m"}})"},
      {R"(["result","r",null,["PAYLOAD_TOO_LARGE",2,1]])",
       R"({"type":"result","requestId":"r","error":{"code":"PAYLOAD_TOO_LARGE","actual":2,"max":1}})"},
      {R"({"type":"ping","requestId":"p"})", R"({"type":"ping","requestId":"p"})"},
      {R"({"type":"ping","requestId":"p","tsMs":null})", R"({"type":"ping","requestId":"p"})"},
      {R"({"type":"ping","requestId":"p","tsMs":0})", R"({"type":"ping","requestId":"p","tsMs":0})"},
      {R"({"type":"ping","requestId":"p","tsMs":18446744073709551615})",
       R"({"type":"ping","requestId":"p","tsMs":18446744073709551615})"},
      {R"(["ping","r1"])", R"({"type":"ping","requestId":"r1"})"},
      {R"(["ping","r1",5])", R"({"type":"ping","requestId":"r1","tsMs":5})"},
  };
  // Streaming the input names the failing case, since several expected texts are alike.
  for (const auto& c : cases) EXPECT_EQ(read_message(c.input), c.expected) << c.input;
}

// Whichever check runs first decides the message. The tag is judged before any member. Of two bad
// members, the reported one is the member whose key sorts first: with extensionVersion 1 and
// browser 2, the error names integer 2. Array lengths count the elements after the tag, so
// ["ping"] reports 0, and ["ping","r",1,2] reports 3 against the 2 allowed. 18446744073709551616
// is one above the u64 maximum; it parses as a floating point number and is refused as one.
TEST(ExtensionMessage, RefusesWithTheTagFirstAndMembersInKeyOrder) {
  const MessageCase cases[] = {
      {"null", "error: invalid type: null, expected internally tagged enum ExtensionMessage"},
      {R"("ping")", R"(error: invalid type: string "ping", expected internally tagged enum ExtensionMessage)"},
      {"7", "error: invalid type: integer `7`, expected internally tagged enum ExtensionMessage"},
      {"true", "error: invalid type: boolean `true`, expected internally tagged enum ExtensionMessage"},
      {"{}", "error: missing field `type`"},
      {"[]", "error: missing field `type`"},
      {R"({"type":2,"requestId":"r"})", "error: invalid type: integer `2`, expected variant identifier"},
      {R"({"type":"Ping"})", "error: unknown variant `Ping`, " + kKinds},
      {R"({"type":"pong","requestId":"r"})", "error: unknown variant `pong`, " + kKinds},
      // The tag is judged before any member, wherever it stands.
      {R"({"deviceId":5,"type":"nope"})", "error: unknown variant `nope`, " + kKinds},
      {R"({"type":"extensionReady","deviceId":"d"})", "error: missing field `extensionVersion`"},
      {R"({"type":"extensionReady"})", "error: missing field `deviceId`"},
      {R"({"type":"extensionReady","deviceId":null,"extensionVersion":"v"})",
       "error: invalid type: null, expected a string"},
      // Of two bad members the one whose key sorts first; a bad member before a missing key.
      {R"({"type":"extensionReady","extensionVersion":1,"browser":2})",
       "error: invalid type: integer `2`, expected a string"},
      {R"({"type":"result","RequestId":"r"})", "error: missing field `requestId`"},
      {R"({"type":"ping","requestId":"a","tsMs":-1})", "error: invalid value: integer `-1`, expected u64"},
      {R"({"type":"ping","requestId":"a","tsMs":1.5})", "error: invalid type: floating point `1.5`, expected u64"},
      {R"({"type":"ping","requestId":"a","tsMs":18446744073709551616})",
       "error: invalid type: floating point `1.8446744073709552e+19`, expected u64"},
      {R"({"type":"ping","requestId":"a","tsMs":"1"})", R"(error: invalid type: string "1", expected u64)"},
      {R"(["ping"])", "error: invalid length 0, expected struct variant ExtensionMessage::Ping with 2 elements"},
      {R"(["ping","r",1,2])", "error: invalid length 3, expected 2 elements in sequence"},
      {R"(["extensionReady","d"])",
       "error: invalid length 1, expected struct variant ExtensionMessage::ExtensionReady with 3 elements"},
      {R"(["extensionReady","a","b","c","d","e"])", "error: invalid length 5, expected 3 elements in sequence"},
      {R"(["result","r",null])",
       "error: invalid length 2, expected struct variant ExtensionMessage::Result with 3 elements"},
      {R"(["result","r",null,null,null])", "error: invalid length 4, expected 3 elements in sequence"},
      {R"([5,"r"])", "error: invalid type: integer `5`, expected variant identifier"},
      // The error of a result is read by the BridgeError reader; an integer code is refused.
      {R"({"type":"result","requestId":"r","error":"INTERNAL_ERROR"})",
       R"(error: invalid type: string "INTERNAL_ERROR", expected internally tagged enum BridgeError)"},
      {R"({"type":"result","requestId":"r","error":{"code":20,"message":"m"}})",
       "error: invalid type: integer `20`, expected variant identifier"},
      {R"({"type":"result","requestId":"r","error":{"code":"INTERNAL_ERROR"}})", "error: missing field `message`"},
  };
  // Same check as the first table; every expected text here starts with "error: ".
  for (const auto& c : cases) EXPECT_EQ(read_message(c.input), c.expected) << c.input;
}

// ---------------------------------------------------------------- commands

std::string text_of(const json::Result<BridgeCommand>& c) {
  // Turns a failed constructor into its error text, so the comparison shows the failure instead of
  // dereferencing an empty result.
  return c ? json::to_compact(*c) : "error: " + c.error().display();
}

// list_tabs and close_session return a BridgeCommand directly, while the record constructors
// return a json::Result.
TEST(BridgeCommand, GoldenBytes) {
  EXPECT_EQ(json::to_compact(BridgeCommand::list_tabs("r1")),
            R"({"type":"command","requestId":"r1","command":"listTabs","params":{}})");

  // The fields are set out of key order to show that `params` is written with its keys sorted
  // (format, operation, screens, url) and that unset fields are left out.
  read::ReadRequest read;
  read.url = "u";
  read.screens = 3;
  read.format = read::ReadFormat::Chunks;
  read.operation.emplace().window_mode = WindowMode::Foreground;
  EXPECT_EQ(text_of(BridgeCommand::read_page("r2", read)),
            R"({"type":"command","requestId":"r2","command":"readPage","params":{"format":"chunks",)"
            R"("operation":{"windowMode":"foreground"},"screens":3,"url":"u"}})");

  EXPECT_EQ(json::to_compact(BridgeCommand::close_session("r3", "s-1")),
            R"({"type":"command","requestId":"r3","command":"closeSession","params":{"sessionId":"s-1"}})");
  // An empty session id is written unchanged here, although the batch reader in local.cpp refuses
  // a blank one.
  EXPECT_EQ(json::to_compact(BridgeCommand::close_session("r4", "")),
            R"({"type":"command","requestId":"r4","command":"closeSession","params":{"sessionId":""}})");
  // The host builds listSessions itself.
  EXPECT_EQ(json::to_compact(BridgeCommand{BridgeCommand::Command{"r5", BrowserCommandName::ListSessions}}),
            R"({"type":"command","requestId":"r5","command":"listSessions","params":{}})");

  // The largest u64 is written as an exact integer, unlike the reader, which turns one more than
  // it into a float and refuses it.
  EXPECT_EQ(json::to_compact(BridgeCommand{BridgeCommand::Pong{"p", 18446744073709551615u}}),
            R"({"type":"pong","requestId":"p","tsMs":18446744073709551615})");
  EXPECT_EQ(json::to_compact(BridgeCommand{BridgeCommand::Pong{"", 0}}), R"({"type":"pong","requestId":"","tsMs":0})");

  // Escapes in strings: quote, backslash, the short control escapes, \u00XX for the
  // other control bytes; the slash, DEL and non-ASCII text as they are.
  const BridgeCommand odd = BridgeCommand::list_tabs("a\"b\\c\nd\te\x01/\x7f\xc3\xa9\xe2\x82\xac");
  const std::string odd_text = json::to_compact(odd);
  EXPECT_EQ(odd_text,
            "{\"type\":\"command\",\"requestId\":\"a\\\"b\\\\c\\nd\\te\\u0001/\x7f\xc3\xa9\xe2\x82\xac\","
            "\"command\":\"listTabs\",\"params\":{}}");
  // A second write of the same command gives identical bytes.
  EXPECT_EQ(json::to_compact(odd), odd_text);
}

// Each local kind that the host forwards, the constructor it uses and the command
// name it gets (search becomes a page read of the engine's result page).
TEST(BridgeCommand, EachLocalKindHasItsCommand) {
  using namespace read;
  DownloadImagesRequest images;
  images.url = "u";
  // Emplacing yields an empty list that is written as `[]`, unlike an unset list, which is left
  // out.
  images.formats.emplace();
  BrowserScrollRequest scroll;
  scroll.session_id = "s";
  // A negative delta is kept as a signed integer in `params`.
  scroll.delta_y = -400;
  VisualChangeWaitRequest wait;
  wait.session_id = "s";
  BindTabRequest bind;
  bind.tab_id = 7;
  UnbindTabRequest unbind;
  unbind.target_id = "t";
  SearchRequest search;
  // The search becomes a page read: the space in the query is written as '+' in the search URL,
  // and `screens` carries over.
  search.query = "a b";
  search.screens = 2;
  // listSessions has no constructor, so the command is built directly with its default
  // empty-object params.
  const json::Result<BridgeCommand> list_sessions(
      BridgeCommand{BridgeCommand::Command{"id", BrowserCommandName::ListSessions}});

  struct Row {
    const char* local_kind;
    json::Result<BridgeCommand> command;
    const char* name;
    const char* params;
  };
  // The rows follow the order of the command names, with search placed after read, since both give
  // readPage.
  const Row rows[] = {
      {"read", BridgeCommand::read_page("id", ReadRequest{"u", {}, {}, {}, {}, {}, {}, {}}), "readPage",
       R"({"url":"u"})"},
      {"search", BridgeCommand::read_page("id", search.to_read_request()), "readPage",
       R"({"screens":2,"url":"https://www.google.com/search?q=a+b"})"},
      {"downloadImages", BridgeCommand::download_images("id", images), "downloadPageImages",
       R"({"formats":[],"url":"u"})"},
      {"captureScreenshot", BridgeCommand::capture_screenshot("id", CaptureScreenshotRequest{}), "captureScreenshot",
       "{}"},
      {"getActionableElements", BridgeCommand::get_actionable_elements("id", ActionCandidatesRequest{"s"}),
       "getActionableElements", R"({"sessionId":"s"})"},
      {"getPageRegions", BridgeCommand::get_page_regions("id", RegionRetrievalRequest{"s", {}, {}, {}, {}}),
       "getPageRegions", R"({"excludeRoles":[],"includeRoles":[],"sessionId":"s"})"},
      {"performAction", BridgeCommand::perform_action("id", BrowserActionRequest{"s", "a", {}, "Enter", {}, {}, {}}),
       "performAction", R"({"actionId":"a","key":"Enter","sessionId":"s"})"},
      {"scroll", BridgeCommand::scroll_page("id", scroll), "scrollPage", R"({"deltaY":-400,"sessionId":"s"})"},
      {"waitForVisualChange", BridgeCommand::wait_for_visual_change("id", wait), "waitForVisualChange",
       R"({"sessionId":"s"})"},
      {"listSessions", list_sessions, "listSessions", "{}"},
      {"closeSession", BridgeCommand::close_session("id", " s "), "closeSession", R"({"sessionId":" s "})"},
      {"listTabs", BridgeCommand::list_tabs("id"), "listTabs", "{}"},
      {"bindTab", BridgeCommand::bind_tab("id", bind), "bindTab", R"({"tabId":7})"},
      {"unbindTab", BridgeCommand::unbind_tab("id", unbind), "unbindTab", R"({"targetId":"t"})"},
  };
  // Counts the rows other than search; each such row must sit at the ordinal of its command name.
  std::size_t position = 0;
  for (const auto& r : rows) {
    ASSERT_TRUE(r.command) << r.local_kind;
    // std::get throws if a row held a pong, which would fail the test.
    const auto name = std::get<BridgeCommand::Command>(r.command->kind).command;
    // The enum alone, written as a JSON value, is the quoted command name.
    EXPECT_EQ(json::to_compact(json::to_value(name)), std::string("\"") + r.name + "\"") << r.local_kind;
    EXPECT_EQ(text_of(r.command), std::string(R"({"type":"command","requestId":"id","command":")") + r.name +
                                      R"(","params":)" + r.params + "}")
        << r.local_kind;
    // The names stand in their fixed order; search shares readPage with read.
    if (std::string_view(r.local_kind) != "search") {
      EXPECT_EQ(static_cast<std::size_t>(name), position++) << r.name;
    }
  }
  // Thirteen command names, ordinals 0 through 12, each appear once in table order.
  EXPECT_EQ(position, 13u);
}

}  // namespace
}  // namespace tarmel::protocol
