/*
 * Checks BridgeError against its JSON form and its texts. Reading goes two ways, parsing to a JSON
 * value and then converting, or reading straight from the text, and each case expects the same
 * result from both, the text path adding a line and column. Writing is checked for member order,
 * the display and debug texts for every code, and the code table for agreement between its
 * enumeration, code strings and member kinds.
 */
#include "protocol/error.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tarmel::protocol {
namespace {

using E = BridgeErrorCode;

struct ReadCase {
  std::string text;
  std::string from_value;  // compact text of the result, or the error message
  std::string from_text;   // the same read directly from the text (with position)
};

// A parse failure is marked "parse: " so it cannot pass for a conversion error; every input below
// is valid JSON, so none reaches it.
std::string read_value(const std::string& text) {
  auto v = json::parse(text);
  if (!v) return "parse: " + v.error().display();
  auto r = json::from_value<BridgeError>(std::move(*v));
  // Success is shown as compact text written code first, so expected strings are in member order,
  // not sorted.
  return r.ok() ? json::to_compact(*r) : r.error().display();
}

// Errors from this path end with the position where reading stopped.
std::string read_text(const std::string& text) {
  auto r = json::from_text<BridgeError>(text);
  return r.ok() ? json::to_compact(*r) : r.error().display();
}

// The list follows table order, so reordering TARMEL_BRIDGE_ERRORS changes this text.
const std::string kAllCodes =
    "one of `BRIDGE_NOT_CONNECTED`, `EXTENSION_NOT_CONNECTED`, `BROWSER_COMMAND_TIMEOUT`, `COMMAND_RESULT_UNKNOWN`, "
    "`SENSITIVE_DOMAIN_BLOCKED`, `PAGE_READ_FAILED`, `SCREENSHOT_CAPTURE_FAILED`, `ACTION_ELEMENTS_FAILED`, "
    "`PAGE_REGIONS_FAILED`, `BROWSER_ACTION_FAILED`, `BROWSER_SCROLL_FAILED`, `VISUAL_WAIT_FAILED`, "
    "`SESSION_LIST_FAILED`, `SESSION_CLOSE_FAILED`, `TAB_LIST_FAILED`, `BIND_TAB_FAILED`, `UNBIND_TAB_FAILED`, "
    "`INVALID_REQUEST`, `PAYLOAD_TOO_LARGE`, `UNAUTHENTICATED`, `INTERNAL_ERROR`";

TEST(BridgeErrorRead, BothPathsAcceptTheSameInputsWithTheSameMessages) {
  // A code error is placed at the end of the code string ({"code":"page_read_failed"} at column
  // 26), while member errors wait for the closing brace or bracket ({"code":"INTERNAL_ERROR"} at
  // column 25), which is why a bad code wins over an earlier bad member. Members a code does not
  // carry are skipped unchecked, as "message":1 shows. An array is read by position, code then
  // members in table order; too few elements names the variant, too many counts the sequence.
  // Scalars fail as not an internally tagged enum.
  const ReadCase cases[] = {
      // Members a code does not carry are dropped.
      {R"({"code":"BRIDGE_NOT_CONNECTED","message":"x"})", R"({"code":"BRIDGE_NOT_CONNECTED"})",
       R"({"code":"BRIDGE_NOT_CONNECTED"})"},
      {R"({"message":"boom","code":"PAGE_READ_FAILED","actual":1})", R"({"code":"PAGE_READ_FAILED","message":"boom"})",
       R"({"code":"PAGE_READ_FAILED","message":"boom"})"},
      {R"({"code":"PAYLOAD_TOO_LARGE","max":5,"actual":7,"message":1})",
       R"({"code":"PAYLOAD_TOO_LARGE","actual":7,"max":5})", R"({"code":"PAYLOAD_TOO_LARGE","actual":7,"max":5})"},
      {R"({"code":"page_read_failed"})", "unknown variant `page_read_failed`, expected " + kAllCodes,
       "unknown variant `page_read_failed`, expected " + kAllCodes + " at line 1 column 26"},
      {R"({"code":"INTERNAL_ERROR"})", "missing field `message`", "missing field `message` at line 1 column 25"},
      {R"({"code":"INTERNAL_ERROR","message":null})", "invalid type: null, expected a string",
       "invalid type: null, expected a string at line 1 column 40"},
      {R"({"code":"PAYLOAD_TOO_LARGE"})", "missing field `actual`", "missing field `actual` at line 1 column 28"},
      {R"({"code":"PAYLOAD_TOO_LARGE","actual":5})", "missing field `max`", "missing field `max` at line 1 column 39"},
      {R"({"code":"PAYLOAD_TOO_LARGE","actual":-1,"max":5})", "invalid value: integer `-1`, expected u64",
       "invalid value: integer `-1`, expected u64 at line 1 column 48"},
      {R"({"code":"PAYLOAD_TOO_LARGE","actual":1.5,"max":5})", "invalid type: floating point `1.5`, expected u64",
       "invalid type: floating point `1.5`, expected u64 at line 1 column 49"},
      {R"({"code":5})", "invalid type: integer `5`, expected variant identifier",
       "invalid type: integer `5`, expected variant identifier at line 1 column 9"},
      {R"({"code":null})", "invalid type: null, expected variant identifier",
       "invalid type: null, expected variant identifier at line 1 column 12"},
      // A bad code wins over a bad member, wherever the member stands.
      {R"({"message":5,"code":"NOPE"})", "unknown variant `NOPE`, expected " + kAllCodes,
       "unknown variant `NOPE`, expected " + kAllCodes + " at line 1 column 26"},
      {"{}", "missing field `code`", "missing field `code` at line 1 column 2"},
      {"[]", "missing field `code`", "missing field `code` at line 1 column 2"},
      {R"(["UNAUTHENTICATED","m"])", R"({"code":"UNAUTHENTICATED","message":"m"})",
       R"({"code":"UNAUTHENTICATED","message":"m"})"},
      {R"(["UNAUTHENTICATED"])", "invalid length 0, expected struct variant BridgeError::Unauthenticated with 1 element",
       "invalid length 0, expected struct variant BridgeError::Unauthenticated with 1 element at line 1 column 19"},
      {R"(["UNAUTHENTICATED","a","b"])", "invalid length 2, expected 1 element in sequence",
       "invalid length 2, expected 1 element in sequence at line 1 column 27"},
      {R"(["UNAUTHENTICATED",1,"b"])", "invalid type: integer `1`, expected a string",
       "invalid type: integer `1`, expected a string at line 1 column 25"},
      {R"(["BRIDGE_NOT_CONNECTED"])", R"({"code":"BRIDGE_NOT_CONNECTED"})", R"({"code":"BRIDGE_NOT_CONNECTED"})"},
      {R"(["BRIDGE_NOT_CONNECTED",1])", "invalid length 1, expected 0 elements in sequence",
       "invalid length 1, expected 0 elements in sequence at line 1 column 26"},
      {R"(["PAYLOAD_TOO_LARGE",1])",
       "invalid length 1, expected struct variant BridgeError::PayloadTooLarge with 2 elements",
       "invalid length 1, expected struct variant BridgeError::PayloadTooLarge with 2 elements at line 1 column 23"},
      {R"(["PAYLOAD_TOO_LARGE"])",
       "invalid length 0, expected struct variant BridgeError::PayloadTooLarge with 2 elements",
       "invalid length 0, expected struct variant BridgeError::PayloadTooLarge with 2 elements at line 1 column 21"},
      {R"(["PAYLOAD_TOO_LARGE",2000000,1048576])", R"({"code":"PAYLOAD_TOO_LARGE","actual":2000000,"max":1048576})",
       R"({"code":"PAYLOAD_TOO_LARGE","actual":2000000,"max":1048576})"},
      {R"(["PAYLOAD_TOO_LARGE",1,2,3])", "invalid length 3, expected 2 elements in sequence",
       "invalid length 3, expected 2 elements in sequence at line 1 column 27"},
      {R"([5])", "invalid type: integer `5`, expected variant identifier",
       "invalid type: integer `5`, expected variant identifier at line 1 column 2"},
      {"5", "invalid type: integer `5`, expected internally tagged enum BridgeError",
       "invalid type: integer `5`, expected internally tagged enum BridgeError at line 1 column 1"},
      {"true", "invalid type: boolean `true`, expected internally tagged enum BridgeError",
       "invalid type: boolean `true`, expected internally tagged enum BridgeError at line 1 column 4"},
      {"null", "invalid type: null, expected internally tagged enum BridgeError",
       "invalid type: null, expected internally tagged enum BridgeError at line 1 column 4"},
      {R"("INTERNAL_ERROR")", "invalid type: string \"INTERNAL_ERROR\", expected internally tagged enum BridgeError",
       "invalid type: string \"INTERNAL_ERROR\", expected internally tagged enum BridgeError at line 1 column 16"},
  };
  // Each input runs both paths and is streamed into any failure.
  for (const auto& c : cases) {
    EXPECT_EQ(read_value(c.text), c.from_value) << c.text;
    EXPECT_EQ(read_text(c.text), c.from_text) << c.text;
  }
}

// The repeated code is caught at column 31, the end of the second key, while the repeated message
// is reported at column 53, the closing brace, after both values were read.
TEST(BridgeErrorRead, RepeatedCodesInText) {
  // Both valid: the repeat is refused; the first not a code: it is refused when met.
  EXPECT_EQ(read_text(R"({"code":"INTERNAL_ERROR","code":"INTERNAL_ERROR","message":"a"})"),
            "duplicate field `code` at line 1 column 31");
  // The first code X fails as soon as its string ends, at column 11, before the repeat is seen.
  EXPECT_EQ(read_text(R"({"code":"X","code":"INTERNAL_ERROR"})"),
            "unknown variant `X`, expected " + kAllCodes + " at line 1 column 11");
  // A repeated message is refused too; the value path keeps the last.
  EXPECT_EQ(read_text(R"({"code":"INTERNAL_ERROR","message":"a","message":"b"})"),
            "duplicate field `message` at line 1 column 53");
  // Parsing into a value keeps only the later "b", so this path has no duplicate to report.
  EXPECT_EQ(read_value(R"({"code":"INTERNAL_ERROR","message":"a","message":"b"})"),
            R"({"code":"INTERNAL_ERROR","message":"b"})");
}

TEST(BridgeErrorWrite, CodeFirstThenItsMembers) {
  // Written directly, code leads and members follow in table order; pretty output indents by two
  // spaces.
  EXPECT_EQ(json::to_pretty(BridgeError::with_message(E::PageReadFailed, "boom")),
            "{\n  \"code\": \"PAGE_READ_FAILED\",\n  \"message\": \"boom\"\n}");
  // A code that carries nothing writes only its code.
  EXPECT_EQ(json::to_pretty(BridgeError::of(E::BridgeNotConnected)), "{\n  \"code\": \"BRIDGE_NOT_CONNECTED\"\n}");
  EXPECT_EQ(json::to_compact(BridgeError::payload_too_large(3, 2)), R"({"code":"PAYLOAD_TOO_LARGE","actual":3,"max":2})");
  // As a value the members are sorted.
  EXPECT_EQ(json::to_compact(json::to_value(BridgeError::payload_too_large(3, 2))),
            R"({"actual":3,"code":"PAYLOAD_TOO_LARGE","max":2})");
  // Written with an empty message, read back the same.
  auto back = json::from_text<BridgeError>(json::to_compact(BridgeError::invalid_request("")));
  // An empty message is still written as "message":"", so reading back finds the member present.
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, BridgeError::invalid_request(""));
}

TEST(BridgeErrorText, DisplayOfEveryCode) {
  // The last row shows an empty message leaving the prefix with its trailing colon and space.
  const std::pair<BridgeError, std::string> cases[] = {
      {BridgeError::of(E::BridgeNotConnected), "bridge is not connected"},
      {BridgeError::of(E::ExtensionNotConnected), "extension is not connected"},
      {BridgeError::of(E::BrowserCommandTimeout), "browser command timed out"},
      {BridgeError::with_message(E::CommandResultUnknown, "m"), "command was dispatched but its result was lost: m"},
      {BridgeError::of(E::SensitiveDomainBlocked), "sensitive domain is blocked"},
      {BridgeError::with_message(E::PageReadFailed, "m"), "page read failed: m"},
      {BridgeError::with_message(E::ScreenshotCaptureFailed, "m"), "screenshot capture failed: m"},
      {BridgeError::with_message(E::ActionElementsFailed, "m"), "action element query failed: m"},
      {BridgeError::with_message(E::PageRegionsFailed, "m"), "page region query failed: m"},
      {BridgeError::with_message(E::BrowserActionFailed, "m"), "browser action failed: m"},
      {BridgeError::with_message(E::BrowserScrollFailed, "m"), "browser scroll failed: m"},
      {BridgeError::with_message(E::VisualWaitFailed, "m"), "visual wait failed: m"},
      {BridgeError::with_message(E::SessionListFailed, "m"), "session list failed: m"},
      {BridgeError::with_message(E::SessionCloseFailed, "m"), "session close failed: m"},
      {BridgeError::with_message(E::TabListFailed, "m"), "tab list failed: m"},
      {BridgeError::with_message(E::BindTabFailed, "m"), "bind tab failed: m"},
      {BridgeError::with_message(E::UnbindTabFailed, "m"), "unbind tab failed: m"},
      {BridgeError::with_message(E::InvalidRequest, "m"), "invalid request: m"},
      {BridgeError::payload_too_large(2000000, 1048576), "payload too large: 2000000 bytes exceeds 1048576 byte cap"},
      {BridgeError::with_message(E::Unauthenticated, "m"), "unauthenticated: m"},
      {BridgeError::with_message(E::InternalError, "m"), "internal error: m"},
      {BridgeError::with_message(E::PageReadFailed, ""), "page read failed: "},
  };
  for (const auto& [e, text] : cases) EXPECT_EQ(e.display(), text) << e.code_str();
}

// The code list: 21 codes, 4 carry nothing, 16 a message, one the two sizes, and each
// code string is its variant name in upper case with an underscore before each inner
// capital.
TEST(BridgeErrorCodes, TheListAgreesWithItself) {
  // The counts below hold only for exactly 21 rows, so the test stops here if the table changes
  // size.
  ASSERT_EQ(kBridgeErrorCodeCount, 21u);
  // Indexed by BridgeErrorMembers value: nothing 0, message 1, sizes 2.
  std::size_t counts[3] = {};
  for (std::size_t i = 0; i < kBridgeErrorCodeCount; ++i) {
    const auto& c = kBridgeErrorCodes[i];
    ++counts[static_cast<std::size_t>(c.members)];
    std::string upper;
    for (std::size_t k = 0; k < c.variant.size(); ++k) {
      const char ch = c.variant[k];
      // An underscore before each capital but the first: PageReadFailed becomes PAGE_READ_FAILED.
      if (k > 0 && ch >= 'A' && ch <= 'Z') upper += '_';
      upper += static_cast<char>(ch >= 'a' && ch <= 'z' ? ch - 'a' + 'A' : ch);
    }
    EXPECT_EQ(upper, c.code);
    // Casting index i to the enum checks that enumerator i and table row i agree, which info_of
    // relies on.
    const auto code = static_cast<BridgeErrorCode>(i);
    EXPECT_EQ(BridgeError::carries_message(code), c.members == BridgeErrorMembers::message) << c.code;
    EXPECT_EQ(BridgeError::of(code).code_str(), c.code);
  }
  EXPECT_EQ(counts[0], 4u);
  EXPECT_EQ(counts[1], 16u);
  EXPECT_EQ(counts[2], 1u);
  // PayloadTooLarge is the nineteenth row, index 18.
  EXPECT_EQ(kBridgeErrorCodes[18].code, "PAYLOAD_TOO_LARGE");
}

TEST(BridgeErrorText, DebugOfEachShape) {
  EXPECT_EQ(BridgeError::of(E::BridgeNotConnected).debug(), "BridgeNotConnected");
  EXPECT_EQ(BridgeError::with_message(E::PageReadFailed, "no \"tab\"\\\n\x01").debug(),
            "PageReadFailed { message: \"no \\\"tab\\\"\\\\\\n\\u{1}\" }");
  // Sizes are written as decimal after their names, with no quotes.
  EXPECT_EQ(BridgeError::payload_too_large(2, 1).debug(), "PayloadTooLarge { actual: 2, max: 1 }");
}

}  // namespace
}  // namespace tarmel::protocol
