/*
 * Checks the request codecs by passing each input text through via_value, which yields either the
 * record written back in compact form or an error message starting with "error: ". Written keys
 * follow declaration order whatever order they came in, and unset optionals are left out. Each
 * record is read both as an object and as a positional array. The cases probe required keys, null,
 * unknown keys, number limits and array lengths.
 */
#include "protocol/read/requests.hpp"
#include "testing/record_cases.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace tarmel::protocol::read {
namespace {

using tarmel::testing::via_value;

using Case = tarmel::testing::TextCase;

TEST(ReadRequest, ReadsAndWritesItsKeys) {
  // Null counts as unset and unknown keys are dropped; the u32 and u64 maxima read, while -1 and
  // 2.0 fail. Format variants are lowercase and case-sensitive. A one-key map naming a variant
  // with a null payload reads as that variant, while a map payload fails.
  const Case cases[] = {
      {R"({"url":"https://a.test/"})", R"({"url":"https://a.test/"})"},
      {R"({"url":"u","sessionId":null,"incremental":null})", R"({"url":"u"})"},
      {R"({"operation":{"surface":"owned"},"incremental":false,"format":"chunks","sessionId":"s","reuseTab":true,)"
       R"("timeoutMs":18446744073709551615,"screens":4294967295,"url":""})",
       R"({"url":"","screens":4294967295,"timeoutMs":18446744073709551615,"reuseTab":true,"sessionId":"s",)"
       R"("format":"chunks","incremental":false,"operation":{"surface":"owned"}})"},
      {R"({"url":"u","unknown":{"deep":[1,2]}})", R"({"url":"u"})"},
      {R"({"sessionId":"s"})", "error: missing field `url`"},
      {R"({"url":"u","format":"compact"})",
       "error: unknown variant `compact`, expected one of `text`, `chunks`, `json`"},
      {R"({"url":"u","format":"Text"})", "error: unknown variant `Text`, expected one of `text`, `chunks`, `json`"},
      {R"({"url":"u","format":{"json":null}})", R"({"url":"u","format":"json"})"},
      {R"({"url":"u","format":{"json":{}}})", "error: invalid type: map, expected unit"},
      {R"({"url":"u","screens":-1})", "error: invalid value: integer `-1`, expected u32"},
      {R"({"url":"u","screens":2.0})", "error: invalid type: floating point `2.0`, expected u32"},
      {R"({"url":"u","timeoutMs":-1})", "error: invalid value: integer `-1`, expected u64"},
      {R"({"url":"u","operation":5})", "error: invalid type: integer `5`, expected struct BrowserOperationOptions"},
      {R"(["u",null,null,null,null,null])", R"({"url":"u"})"},
      {R"(["u",1,2,true,"s","json",true,{}])",
       R"({"url":"u","screens":1,"timeoutMs":2,"reuseTab":true,"sessionId":"s","format":"json","incremental":true,)"
       R"("operation":{}})"},
      {R"(["u"])", "error: invalid length 1, expected struct ReadRequest with 8 elements"},
      {R"(["u",null,null,null,null])", "error: invalid length 5, expected struct ReadRequest with 8 elements"},
      {R"(["u",null,null,null,null,null,null,null,null])",
       "error: invalid length 9, expected fewer elements in array"},
      {R"("u")", R"(error: invalid type: string "u", expected struct ReadRequest)"},
  };
  // In the array form, six to eight elements read: url plus the five optionals without
  // may_be_left_out must be present. So five elements fail even though the message names eight,
  // and nine are too many.
  for (const auto& c : cases) EXPECT_EQ(via_value<ReadRequest>(c.input), c.expected) << c.input;
}

// Both session-only requests need sessionId; these cases show how the positional form and null
// interact with that.
TEST(SessionRequests, ReadAndWriteTheirKeys) {
  // A null sessionId is a type error rather than absence, the array form takes exactly one
  // element, and a bare null is not a record.
  const Case actions[] = {
      {R"({"sessionId":"s"})", R"({"sessionId":"s"})"},
      {R"(["s"])", R"({"sessionId":"s"})"},
      {"[]", "error: invalid length 0, expected struct ActionCandidatesRequest with 1 element"},
      {R"(["s","t"])", "error: invalid length 2, expected fewer elements in array"},
      {R"({"sessionId":null})", "error: invalid type: null, expected a string"},
      {"null", "error: invalid type: null, expected struct ActionCandidatesRequest"},
  };
  // Each failing expectation prints the input that caused it.
  for (const auto& c : actions) EXPECT_EQ(via_value<ActionCandidatesRequest>(c.input), c.expected) << c.input;

  // Defaulted role lists are written as [] even when absent, keep duplicates and order, and reject
  // a null. [] fails naming five elements although only sessionId is required.
  const Case regions[] = {
      {R"({"sessionId":"s"})", R"({"sessionId":"s","includeRoles":[],"excludeRoles":[]})"},
      {R"(["s"])", R"({"sessionId":"s","includeRoles":[],"excludeRoles":[]})"},
      {R"({"sessionId":"s","query":"q","maxResults":3,"includeRoles":["main","main"],"excludeRoles":["footer"]})",
       R"({"sessionId":"s","query":"q","maxResults":3,"includeRoles":["main","main"],"excludeRoles":["footer"]})"},
      {R"({"sessionId":"s","includeRoles":null})", "error: invalid type: null, expected a sequence"},
      {R"({"sessionId":"s","excludeRoles":["a",1]})", "error: invalid type: integer `1`, expected a string"},
      {"[]", "error: invalid length 0, expected struct RegionRetrievalRequest with 5 elements"},
      {R"(["s",null,null,[],[],null])", "error: invalid length 6, expected fewer elements in array"},
      {R"({})", "error: missing field `sessionId`"},
  };
  for (const auto& c : regions) EXPECT_EQ(via_value<RegionRetrievalRequest>(c.input), c.expected) << c.input;
}

TEST(BrowserActionRequest, ReadsAndWritesItsKeys) {
  // Key names match exactly, so sessionid does not fill sessionId. The unknown action key is
  // dropped, which is why typed actions must become value and key first. A bad windowMode inside
  // operation reports the nested enum's error.
  const Case cases[] = {
      {R"({"sessionId":"s","actionId":"a"})", R"({"sessionId":"s","actionId":"a"})"},
      {R"(["s","a"])", R"({"sessionId":"s","actionId":"a"})"},
      {R"(["s","a","v","Enter",10,"tok",{"idempotencyKey":"k"}])",
       R"({"sessionId":"s","actionId":"a","value":"v","key":"Enter","timeoutMs":10,"policyConfirmationToken":"tok",)"
       R"("operation":{"idempotencyKey":"k"}})"},
      {R"({"sessionId":"s","actionId":"a","value":null,"action":{"kind":"fill"}})",
       R"({"sessionId":"s","actionId":"a"})"},
      {R"({"sessionId":"s"})", "error: missing field `actionId`"},
      {R"({})", "error: missing field `sessionId`"},
      {R"({"sessionid":"s","actionId":"a"})", "error: missing field `sessionId`"},
      {R"(["s"])", "error: invalid length 1, expected struct BrowserActionRequest with 7 elements"},
      {R"({"sessionId":"s","actionId":"a","operation":{"windowMode":"Foreground"}})",
       "error: unknown variant `Foreground`, expected `background` or `foreground`"},
  };
  for (const auto& c : cases) EXPECT_EQ(via_value<BrowserActionRequest>(c.input), c.expected) << c.input;
}

TEST(BrowserScrollRequest, ReadsAndWritesItsKeys) {
  // The i32 bounds hold exactly: -2147483648 reads and 2147483648 fails. An empty mode stays set
  // and is written, and exact does not accept the string "true". The full array form is fifteen
  // positions in declaration order.
  const Case cases[] = {
      {R"(["s"])", R"({"sessionId":"s"})"},
      {R"({"sessionId":"s","deltaY":-400,"deltaX":-2147483648,"mode":"","block":"center"})",
       R"({"sessionId":"s","mode":"","deltaX":-2147483648,"deltaY":-400,"block":"center"})"},
      {R"(["s","m","r","t",1,2,true,"sc","f",3,4,"b",5,6,"chunks"])",
       R"({"sessionId":"s","mode":"m","refId":"r","text":"t","deltaX":1,"deltaY":2,"exact":true,"scrollerId":"sc",)"
       R"("frameId":"f","waitAfterScrollMs":3,"maxAttempts":4,"block":"b","screens":5,"timeoutMs":6,)"
       R"("format":"chunks"})"},
      {R"({"sessionId":"s","deltaY":3000000000})", "error: invalid value: integer `3000000000`, expected i32"},
      {R"({"sessionId":"s","deltaY":2147483648})", "error: invalid value: integer `2147483648`, expected i32"},
      {R"({"sessionId":"s","deltaY":1.5})", "error: invalid type: floating point `1.5`, expected i32"},
      {R"({"sessionId":"s","maxAttempts":-1})", "error: invalid value: integer `-1`, expected u32"},
      {R"({"sessionId":"s","exact":"true"})", R"(error: invalid type: string "true", expected a boolean)"},
      {"[]", "error: invalid length 0, expected struct BrowserScrollRequest with 15 elements"},
      {R"("s")", R"(error: invalid type: string "s", expected struct BrowserScrollRequest)"},
  };
  for (const auto& c : cases) EXPECT_EQ(via_value<BrowserScrollRequest>(c.input), c.expected) << c.input;
}

TEST(VisualChangeWaitRequest, ReadsAndWritesItsKeys) {
  // Input keys in any order come out in declaration order; six positions are one too many.
  const Case cases[] = {
      {R"(["s"])", R"({"sessionId":"s"})"},
      {R"({"timeoutMs":1,"urlPattern":"/done","text":"ok","visualChange":true,"sessionId":"s"})",
       R"({"sessionId":"s","visualChange":true,"text":"ok","urlPattern":"/done","timeoutMs":1})"},
      {R"(["s",null,null,null,null,null])", "error: invalid length 6, expected fewer elements in array"},
      {"[]", "error: invalid length 0, expected struct VisualChangeWaitRequest with 5 elements"},
      {R"({"visualChange":true})", "error: missing field `sessionId`"},
  };
  for (const auto& c : cases) EXPECT_EQ(via_value<VisualChangeWaitRequest>(c.input), c.expected) << c.input;
}

// Every key of the three tab requests is optional, so each reads from {}.
TEST(TabRequests, HaveNoRequiredKeys) {
  // ListTabsRequest drops any keys of an object, but an array with any element is too long and
  // null is not an object.
  const Case list[] = {
      {"{}", "{}"},
      {R"({"any":[1],"keys":{}})", "{}"},
      {"[]", "{}"},
      {"[1]", "error: invalid length 1, expected fewer elements in array"},
      {"null", "error: invalid type: null, expected struct ListTabsRequest"},
  };
  for (const auto& c : list) EXPECT_EQ(via_value<ListTabsRequest>(c.input), c.expected) << c.input;

  // With every key optional, {} and [] both read; tabId is not coerced from a string, and the
  // array form holds at most five positions.
  const Case bind[] = {
      {"{}", "{}"},
      {"[]", "{}"},
      {R"({"tabId":7})", R"({"tabId":7})"},
      {R"(["t",7,2,100,"text"])", R"({"targetId":"t","tabId":7,"screens":2,"timeoutMs":100,"format":"text"})"},
      {R"({"tabId":"7"})", R"(error: invalid type: string "7", expected u32)"},
      {R"([null,null,null,null,null,null])", "error: invalid length 6, expected fewer elements in array"},
  };
  for (const auto& c : bind) EXPECT_EQ(via_value<BindTabRequest>(c.input), c.expected) << c.input;

  // Either key may come alone; three positions are one too many.
  const Case unbind[] = {
      {"{}", "{}"},
      {R"(["s"])", R"({"sessionId":"s"})"},
      {R"({"targetId":"t","sessionId":"s"})", R"({"sessionId":"s","targetId":"t"})"},
      {R"([null,null,null])", "error: invalid length 3, expected fewer elements in array"},
  };
  for (const auto& c : unbind) EXPECT_EQ(via_value<UnbindTabRequest>(c.input), c.expected) << c.input;
}

}  // namespace
}  // namespace tarmel::protocol::read
