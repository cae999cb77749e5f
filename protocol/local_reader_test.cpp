/*
 * Checks read_local_envelope through read_local, which renders a success as the compact envelope
 * and a failure as "error: " with the message and its position, against tables of expected
 * strings. The tables cover request kinds, both envelope forms, embedded NUL bytes and the nesting
 * limit. They also cover payloads read from a connection's kept content beside the same params
 * read as a batch step from a value, batches, and batch commands written, read back and turned
 * into local requests. A corpus test pairs each .json file in a directory with its .expected file.
 * The probe tests run the program named by RECORD_PROBE through a shell on a temporary input file,
 * and skip when that variable is unset.
 */
#include "protocol/local_reader.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>

namespace tarmel::protocol {
namespace {

// The envelope written back compact, or "error: " and the text with its position.
std::string read_local(std::string_view text) {
  // A failed Result's display() already ends with " at line L column C", so errors are compared
  // together with their positions.
  auto r = read_local_envelope(text);
  return r ? json::to_compact(*r) : "error: " + r.error().display();
}

// The message names all sixteen request kinds in this order; kStepKinds below is the same list
// without status, listTabs, bindTab, unbindTab and batch.
const std::string kRequestKinds =
    "expected one of `status`, `read`, `search`, `downloadImages`, `captureScreenshot`, `getActionableElements`, "
    "`getPageRegions`, `performAction`, `scroll`, `waitForVisualChange`, `listSessions`, `closeSession`, `listTabs`, "
    "`bindTab`, `unbindTab`, `batch`";
// Used by the batch cases, where each of the five request-only kinds is refused as an unknown step
// variant.
const std::string kStepKinds =
    "expected one of `read`, `search`, `downloadImages`, `captureScreenshot`, `getActionableElements`, "
    "`getPageRegions`, `performAction`, `scroll`, `waitForVisualChange`, `listSessions`, `closeSession`";

// expected is either the compact envelope written back or a full error line including its
// position.
struct ReaderCase {
  std::string input;
  std::string expected;
};

TEST(LocalRequestReader, EnvelopeAndRequestWithTheirPositions) {
  const ReaderCase cases[] = {
      // The kind is judged as soon as it is read, before the text is even complete.
      {R"({"authToken":"t","request":{"type":"nope","params":{"url":)",
       "error: unknown variant `nope`, " + kRequestKinds + " at line 1 column 41"},
      {R"({"authToken":"t","request":{"type":"Read","params":{"url":"u"}}})",
       "error: unknown variant `Read`, " + kRequestKinds + " at line 1 column 41"},
      {R"({"authToken":"t","request":{"type":"status","type":"status"}})",
       "error: duplicate field `type` at line 1 column 50"},
      {R"({"authToken":"t","request":{"type":"re\u0061d","params":{"url":"u"}}})",
       R"({"authToken":"t","request":{"type":"read","params":{"url":"u"}}})"},
      {R"({"authToken":"t","request":{"params":{"url":"u"},"type":"read"}})",
       R"({"authToken":"t","request":{"type":"read","params":{"url":"u"}}})"},
      {R"({"authToken":"t","request":{"type":0}})",
       "error: invalid type: integer `0`, expected variant identifier at line 1 column 36"},
      {R"({"authToken":"t","request":{"params":{}}})", "error: missing field `type` at line 1 column 40"},
      {R"({"authToken":"t","request":[]})", "error: missing field `type` at line 1 column 29"},
      {R"({"authToken":"t","request":null})",
       "error: invalid type: null, expected internally tagged enum LocalBridgeRequest at line 1 column 31"},
      {R"({"authToken":"t","request":"status"})",
       R"(error: invalid type: string "status", expected internally tagged enum LocalBridgeRequest at line 1 column 35)"},

      // The envelope: both forms, its keys, what may follow it.
      {R"({"authToken":"","request":["status"]})", R"({"authToken":"","request":{"type":"status"}})"},
      {R"(["t",["read",{"url":"u"}]])", R"({"authToken":"t","request":{"type":"read","params":{"url":"u"}}})"},
      {R"(["t"])", "error: invalid length 1, expected struct LocalBridgeEnvelope with 2 elements at line 1 column 5"},
      {"[]", "error: invalid length 0, expected struct LocalBridgeEnvelope with 2 elements at line 1 column 2"},
      {R"(["t",["status"],1])", "error: trailing characters at line 1 column 17"},
      {R"(["t",["status"],])", "error: trailing comma at line 1 column 17"},
      {R"(["t",["status"])", "error: EOF while parsing a list at line 1 column 15"},
      {"{}", "error: missing field `authToken` at line 1 column 2"},
      {R"({"request":{"type":"status"}})", "error: missing field `authToken` at line 1 column 29"},
      {R"({"authToken":"t"})", "error: missing field `request` at line 1 column 17"},
      {R"({"authToken":null,"request":["status"]})",
       "error: invalid type: null, expected a string at line 1 column 17"},
      {R"({"authToken":"a","authToken":"a","request":["status"]})",
       "error: duplicate field `authToken` at line 1 column 28"},
      {R"({"authToken":"t","request":["status"],"request":5})", "error: duplicate field `request` at line 1 column 47"},
      {R"({"x":[{"y":1}],"authToken":"t","x":2,"request":["status"]})",
       R"({"authToken":"t","request":{"type":"status"}})"},
      {"5", "error: invalid type: integer `5`, expected struct LocalBridgeEnvelope at line 1 column 1"},
      {"x", "error: expected value at line 1 column 1"},
      {" \n", "error: EOF while parsing a value at line 2 column 0"},
      {"[\"t\",[\"status\"]]\n", R"({"authToken":"t","request":{"type":"status"}})"},
      {R"(["t",["status"]] {})", "error: trailing characters at line 1 column 18"},

      // Kinds without a payload take anything beside `type`, and nothing in the array form.
      {R"({"authToken":"t","request":{"type":"status","params":{"a":[1,{"x":null}]},"sessionId":5}})",
       R"({"authToken":"t","request":{"type":"status"}})"},
      {R"({"authToken":"t","request":{"type":"listSessions","params":7,"params":8}})",
       R"({"authToken":"t","request":{"type":"listSessions"}})"},
      {R"(["t",["status",{}]])", "error: invalid length 1, expected 0 elements in sequence at line 1 column 18"},

      // Kinds with one value: a missing one, a repeated one, one too many. Errors in
      // what was kept are reported just past the request.
      {R"(["t",["read"]])",
       "error: invalid length 0, expected struct variant LocalBridgeRequest::Read with 1 element at line 1 column 13"},
      {R"({"authToken":"t","request":["closeSession"]})",
       "error: invalid length 0, expected struct variant LocalBridgeRequest::CloseSession with 1 element at line 1 "
       "column 43"},
      {R"({"authToken":"t","request":["read",{"url":"u"},1]})",
       "error: invalid length 2, expected 1 element in sequence at line 1 column 49"},
      {R"({"authToken":"t","request":["read",{},1]})", "error: missing field `url` at line 1 column 40"},
      {R"({"authToken":"t","request":{"type":"read"}})", "error: missing field `params` at line 1 column 42"},
      {R"({"authToken":"t","request":{"type":"read","params":null}})",
       "error: invalid type: null, expected struct ReadRequest at line 1 column 56"},
      {R"({"authToken":"t","request":{"type":"read","params":{"url":"a"},"params":{"url":"a"}}})",
       "error: duplicate field `params` at line 1 column 84"},
      {R"({"authToken":"t","request":{"type":"read","x":1,"x":2,"params":{"url":"u","y":1,"y":2}},"z":1,"z":2})",
       R"({"authToken":"t","request":{"type":"read","params":{"url":"u"}}})"},
      {"{\"authToken\": \"t\",\n \"request\": {\n  \"type\": \"read\",\n  \"params\": {}\n }\n}",
       "error: missing field `url` at line 5 column 2"},

      // closeSession takes its id beside `type` only.
      {R"({"authToken":"t","request":{"type":"closeSession","sessionId":" s ","params":{"sessionId":"x"}}})",
       R"({"authToken":"t","request":{"type":"closeSession","sessionId":" s "}})"},
      {R"({"authToken":"t","request":{"type":"closeSession","sessionId":""}})",
       R"({"authToken":"t","request":{"type":"closeSession","sessionId":""}})"},
      {R"({"authToken":"t","request":{"type":"closeSession","params":{"sessionId":"s"}}})",
       "error: missing field `sessionId` at line 1 column 77"},
      {R"({"authToken":"t","request":{"type":"closeSession","sessionId":"s","sessionId":"s"}})",
       "error: duplicate field `sessionId` at line 1 column 82"},
      {R"({"authToken":"t","request":{"type":"closeSession","sessionId":7}})",
       "error: invalid type: integer `7`, expected a string at line 1 column 64"},

      // The tab kinds: listTabs may leave its params out; bind and unbind need no key.
      {R"({"authToken":"t","request":{"type":"listTabs"}})",
       R"({"authToken":"t","request":{"type":"listTabs","params":{}}})"},
      {R"(["t",["listTabs"]])", R"({"authToken":"t","request":{"type":"listTabs","params":{}}})"},
      {R"(["t",["listTabs",{"any":[1]}]])", R"({"authToken":"t","request":{"type":"listTabs","params":{}}})"},
      {R"({"authToken":"t","request":{"type":"listTabs","params":null}})",
       "error: invalid type: null, expected struct ListTabsRequest at line 1 column 60"},
      {R"({"authToken":"t","request":{"type":"listTabs","params":[1]}})",
       "error: invalid length 1, expected 0 elements in sequence at line 1 column 59"},
      {R"({"authToken":"t","request":["listTabs",{},1]})",
       "error: invalid length 2, expected 1 element in sequence at line 1 column 44"},
      {R"({"authToken":"t","request":{"type":"bindTab","params":{}}})",
       R"({"authToken":"t","request":{"type":"bindTab","params":{}}})"},
      {R"({"authToken":"t","request":{"type":"bindTab"}})", "error: missing field `params` at line 1 column 45"},
      {R"({"authToken":"t","request":{"type":"bindTab","params":{"tabId":"7"}}})",
       R"(error: invalid type: string "7", expected u32 at line 1 column 68)"},
      {R"({"authToken":"t","request":{"type":"unbindTab","params":[]}})",
       R"({"authToken":"t","request":{"type":"unbindTab","params":{}}})"},
      {R"({"authToken":"t","request":{"type":"unbindTab","params":["s","t",null]}})",
       "error: invalid length 3, expected 2 elements in sequence at line 1 column 71"},

      // Text that is not UTF-8 is refused where it stands.
      {"{\"authToken\":\"t\xff\",\"request\":[\"status\"]}", "error: invalid unicode code point at line 1 column 17"},
  };
  // The input is streamed on a mismatch so the failing row can be told apart.
  for (const auto& c : cases) EXPECT_EQ(read_local(c.input), c.expected) << c.input;
}

// A NUL byte cut into a request never reads as the end of a shorter, complete one.
TEST(LocalRequestReader, ANulByteIsNeverAClosingBracket) {
  // Each input is built with an explicit length so the trailing NUL stays in the string. The error
  // column is the NUL's own position: the first text is 16 bytes and fails at column 16.
  const ReaderCase cases[] = {
      {std::string("[\"t\",[\"status\",\0", 16), "error: expected value at line 1 column 16"},
      {std::string("[\"t\",[\0", 7), "error: expected value at line 1 column 7"},
      {std::string("{\"authToken\":\"t\",\"request\":{\0", 29), "error: key must be a string at line 1 column 29"},
      {std::string("{\"authToken\":\"t\",\"request\":{\"type\":\"status\",\"x\":[\0", 50), "error: expected value at line 1 column 50"},
      {std::string("{\"authToken\":\"t\",\"request\":{\"type\":\"read\",\"params\":{\"url\":\"u\",\0", 63), "error: key must be a string at line 1 column 63"},
      {std::string("{\"authToken\":\"t\",\"request\":{\"type\":\"read\",\"params\":[\0", 53), "error: expected value at line 1 column 53"},
      {std::string("{\"authToken\":\"t\",\0", 18), "error: key must be a string at line 1 column 18"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_local(c.input), c.expected) << c.input;
}

// The limit of 127 from local_reader.hpp is checked just under and just over, for both envelope
// forms.
TEST(LocalRequestReader, NestingStopsAtLevel128) {
  // The envelope is level 1, the request level 2, the rest is status's ignored params.
  const std::string head = R"({"authToken":"t","request":{"type":"status","params":)";
  // levels counts the envelope object and the request object, so nested(127) puts 125 arrays in
  // params and nested(128) puts 126.
  const auto nested = [&](int levels) {
    const int arrays = levels - 2;
    return head + std::string(arrays, '[') + std::string(arrays, ']') + "}}";
  };
  // 125 arrays bring the deepest one to level 127, the limit itself, and status ignores its
  // params, so the envelope reads back without them.
  EXPECT_EQ(read_local(nested(127)), R"({"authToken":"t","request":{"type":"status"}})");
  // The 126th '[' is level 128 and is refused where it stands, at column head.size() + 126.
  EXPECT_EQ(read_local(nested(128)),
            "error: recursion limit exceeded at line 1 column " + std::to_string(head.size() + 126));
  // The array form counts the same way.
  const std::string deep = "[\"t\",[\"status\"," + std::string(125, '[') + std::string(125, ']') + "]]";
  // deep holds the envelope and request arrays plus 125 more, 127 levels in all, so depth passes.
  // The error is status refusing its one extra element, placed at deep.size() - 1, the request's
  // closing bracket, because errors in kept members are reported once the request ends.
  EXPECT_EQ(read_local(deep), "error: invalid length 1, expected 0 elements in sequence at line 1 column " +
                                  std::to_string(deep.size() - 1));
  // With 126 nested arrays the limit is hit at the 126th '[': 15 characters of prefix plus 126
  // gives column 141.
  EXPECT_EQ(read_local("[\"t\",[\"status\"," + std::string(126, '[') + std::string(126, ']') + "]]"),
            "error: recursion limit exceeded at line 1 column 141");
}

// The same params once in a local request (kept: document order, repeats refused,
// "N elements in sequence", a unit name also as {}) and once as a batch step's params
// (a value: key order, the last repeat kept, "fewer elements in array").
TEST(LocalRequestReader, PayloadsOnBothPaths) {
  // step is the batch command written back compact, or its error as displayed.
  struct PairCase {
    const char* kind;
    const char* params;
    std::string local;  // the request written back, or the error message (the position is added)
    std::string step;
  };
  // Rows with the same text in both columns are checks the two paths report alike, such as integer
  // ranges, floats given for integers and unknown variants. The performAction rows show the typed
  // `action` dropped locally but flattened into `value` in a step, and the array form refused only
  // by the step path.
  const PairCase cases[] = {
      {"read", R"({"url":"a","url":"b"})", "error: duplicate field `url`", R"({"type":"read","params":{"url":"b"}})"},
      {"read", R"({"url":"a","screens":null,"screens":2})", "error: duplicate field `screens`",
       R"({"type":"read","params":{"url":"a","screens":2}})"},
      {"read", R"(["u",null,null,null,null,null,null,null,9])",
       "error: invalid length 9, expected 8 elements in sequence",
       "error: invalid length 9, expected fewer elements in array"},
      {"search", R"({"screens":"x","engine":1,"query":"q"})", R"(error: invalid type: string "x", expected u32)",
       "error: invalid type: integer `1`, expected string or map"},
      {"read", R"({"url":"u","format":{"json":{}}})", R"({"type":"read","params":{"url":"u","format":"json"}})",
       "error: invalid type: map, expected unit"},
      {"read", R"({"url":"u","format":{"json":null}})", R"({"type":"read","params":{"url":"u","format":"json"}})",
       R"({"type":"read","params":{"url":"u","format":"json"}})"},
      {"read", R"({"url":"u","format":{"json":1}})", "error: invalid type: integer `1`, expected unit",
       "error: invalid type: integer `1`, expected unit"},
      {"read", R"({"url":"u","format":{}})", "error: invalid value: map, expected map with a single key",
       "error: invalid value: map, expected map with a single key"},
      {"read", R"({"url":"u","format":"Text"})",
       "error: unknown variant `Text`, expected one of `text`, `chunks`, `json`",
       "error: unknown variant `Text`, expected one of `text`, `chunks`, `json`"},
      {"read", R"({"url":"u","operation":[],"incremental":false})",
       R"({"type":"read","params":{"url":"u","incremental":false,"operation":{}}})",
       R"({"type":"read","params":{"url":"u","incremental":false,"operation":{}}})"},
      {"read", R"({"url":"u","operation":["o",null,"background",{"owned":{}}]})",
       R"({"type":"read","params":{"url":"u","operation":{"operationId":"o","windowMode":"background","surface":"owned"}}})",
       "error: invalid type: map, expected unit"},
      {"read", R"({"url":"u","operation":{"windowMode":"Foreground"}})",
       "error: unknown variant `Foreground`, expected `background` or `foreground`",
       "error: unknown variant `Foreground`, expected `background` or `foreground`"},
      {"read", R"({"url":"u","operation":[null,null,null,null,null,null]})",
       "error: invalid length 6, expected 5 elements in sequence",
       "error: invalid length 6, expected fewer elements in array"},
      {"read", R"({"sessionId":"s"})", "error: missing field `url`", "error: missing field `url`"},
      {"read", R"({"url":"u","screens":3.0})", "error: invalid type: floating point `3.0`, expected u32",
       "error: invalid type: floating point `3.0`, expected u32"},
      {"read", R"({"url":"u","screens":4294967296})", "error: invalid value: integer `4294967296`, expected u32",
       "error: invalid value: integer `4294967296`, expected u32"},
      {"read", R"({"url":"u","timeoutMs":18446744073709551616})",
       "error: invalid type: floating point `1.8446744073709552e+19`, expected u64",
       "error: invalid type: floating point `1.8446744073709552e+19`, expected u64"},
      {"read", R"({"url":"u","reuseTab":"true"})", R"(error: invalid type: string "true", expected a boolean)",
       R"(error: invalid type: string "true", expected a boolean)"},
      {"read", R"("u")", R"(error: invalid type: string "u", expected struct ReadRequest)",
       R"(error: invalid type: string "u", expected struct ReadRequest)"},
      {"search", R"({"engine":5})", "error: invalid type: integer `5`, expected string or map",
       "error: invalid type: integer `5`, expected string or map"},
      {"search", R"({"query":"q","engine":"ddg"})",
       "error: unknown variant `ddg`, expected one of `google`, `bing`, `duckduckgo`, `baidu`, `sogou`",
       "error: unknown variant `ddg`, expected one of `google`, `bing`, `duckduckgo`, `baidu`, `sogou`"},
      {"search", R"({"query":"q","engine":{"bing":null,"baidu":null}})",
       "error: invalid value: map, expected map with a single key",
       "error: invalid value: map, expected map with a single key"},
      {"search", R"(["q"])", "error: invalid length 1, expected struct SearchRequest with 7 elements",
       "error: invalid length 1, expected struct SearchRequest with 7 elements"},
      {"downloadImages", R"({"url":"u","formats":[null]})", "error: invalid type: null, expected a string",
       "error: invalid type: null, expected a string"},
      {"downloadImages", R"({"url":"u","formats":[]})",
       R"({"type":"downloadImages","params":{"url":"u","formats":[]}})",
       R"({"type":"downloadImages","params":{"url":"u","formats":[]}})"},
      {"captureScreenshot", "{}", R"({"type":"captureScreenshot","params":{}})",
       R"({"type":"captureScreenshot","params":{}})"},
      {"getActionableElements", "[]", "error: invalid length 0, expected struct ActionCandidatesRequest with 1 element",
       "error: invalid length 0, expected struct ActionCandidatesRequest with 1 element"},
      {"getPageRegions", R"({"sessionId":"s","includeRoles":null})", "error: invalid type: null, expected a sequence",
       "error: invalid type: null, expected a sequence"},
      {"getPageRegions", R"({"sessionId":"s","includeRoles":["a",1]})",
       "error: invalid type: integer `1`, expected a string", "error: invalid type: integer `1`, expected a string"},
      {"scroll", R"({"sessionId":"s","mode":null,"mode":"x"})", "error: duplicate field `mode`",
       R"({"type":"scroll","params":{"sessionId":"s","mode":"x"}})"},
      {"scroll", R"({"sessionId":"s","deltaY":-2147483648,"deltaX":2147483648})",
       "error: invalid value: integer `2147483648`, expected i32",
       "error: invalid value: integer `2147483648`, expected i32"},
      {"waitForVisualChange", R"(["s",null,null,null,null,null])",
       "error: invalid length 6, expected 5 elements in sequence",
       "error: invalid length 6, expected fewer elements in array"},
      // A typed action is an unknown key of a local performAction and is skipped; a
      // batch step turns it into the flat request.
      {"performAction", R"({"sessionId":"s","actionId":"a","action":{"kind":"fill","text":"hi"}})",
       R"({"type":"performAction","params":{"sessionId":"s","actionId":"a"}})",
       R"({"type":"performAction","params":{"sessionId":"s","actionId":"a","value":"hi"}})"},
      {"performAction", R"(["s","a"])", R"({"type":"performAction","params":{"sessionId":"s","actionId":"a"}})",
       "error: performAction `params` must be an object"},
      {"performAction", R"({"actionId":"a"})", "error: missing field `sessionId`", "error: missing field `sessionId`"},
  };
  // head is the envelope up to the request, used to work out where local errors land.
  const std::string head = R"({"authToken":"t","request":)";
  for (const auto& c : cases) {
    // Each row is wrapped as {"type":kind,"params":params}; the local path embeds it in an
    // envelope, and the step path parses it alone.
    const std::string request = std::string(R"({"type":")") + c.kind + R"(","params":)" + c.params + "}";
    std::string local = c.local;
    // Local errors gain the position of the request's closing brace, column head.size() +
    // request.size(), since kept members are judged when the request ends.
    if (local.rfind("error: ", 0) == 0) local += " at line 1 column " + std::to_string(head.size() + request.size());
    auto env = read_local_envelope(head + request + "}");
    // Only the request is written back, so the expected text leaves out the envelope.
    EXPECT_EQ(env ? json::to_compact(env->request) : "error: " + env.error().display(), local) << request;

    // ASSERT stops the whole test if a row's text does not parse as a value.
    auto value = json::parse(request);
    ASSERT_TRUE(value) << request;
    auto step = json::from_value<LocalBridgeBatchCommand>(std::move(*value));
    // Step errors come from a value and carry no position, so they compare as bare messages.
    EXPECT_EQ(step ? json::to_compact(*step) : "error: " + step.error().display(), c.step) << request;
  }
}

// Batches inside a local request: the batch and its steps come from the kept
// content, each step's command from its members gathered into a value.
TEST(LocalRequestReader, BatchesFromKeptContent) {
  // batch wraps params in a full envelope whose request is a batch.
  const auto batch = [](std::string_view params) {
    return std::string(R"({"authToken":"t","request":{"type":"batch","params":)") + std::string(params) + "}}";
  };
  // Errors are placed at batch(params).size() - 1, the request's closing brace; the last character
  // belongs to the envelope.
  const auto at_end = [&](std::string_view params, std::string message) {
    return "error: " + message + " at line 1 column " + std::to_string(batch(params).size() - 1);
  };
  // ok is the envelope written back up to the params, so a success expects ok + params + "}}".
  const std::string ok = R"({"authToken":"t","request":{"type":"batch","params":)";
  struct BatchCase {
    const char* params;
    std::string expected;  // the params written back, or the error message
  };
  // The first rows cover the batch request's own forms: an empty object or array gives no steps, a
  // one-element array sets timeoutMs, and four elements exceed its three. Later rows reach into
  // the steps, where each step is gathered into a value before its command is read.
  const BatchCase cases[] = {
      {"{}", R"({"steps":[]})"},
      {"[]", R"({"steps":[]})"},
      {"[5000]", R"({"timeoutMs":5000,"steps":[]})"},
      {R"({"stopOnError":false,"steps":[{"id":"a","type":"listSessions"}]})",
       R"({"stopOnError":false,"steps":[{"id":"a","type":"listSessions"}]})"},
      {"[1,true,[],4]", "error: invalid length 4, expected 3 elements in sequence"},
      {R"({"timeoutMs":null,"timeoutMs":10})", "error: duplicate field `timeoutMs`"},
      {R"({"steps":[],"steps":[]})", "error: duplicate field `steps`"},
      {R"({"steps":null})", "error: invalid type: null, expected a sequence"},
      {R"({"timeoutMs":-1})", "error: invalid value: integer `-1`, expected u64"},
      {R"("x")", R"(error: invalid type: string "x", expected struct LocalBridgeBatchRequest)"},
      {R"({"steps":[["read"]]})", "error: invalid type: sequence, expected struct LocalBridgeBatchStep"},
      {R"({"steps":[{"id":"a","id":"b","type":"listSessions"}]})", "error: duplicate field `id`"},
      {R"({"steps":[{"id":5,"type":"listSessions"}]})", "error: invalid type: integer `5`, expected a string"},
      // A repeated `type` is no error in a step: the later value wins.
      {R"({"steps":[{"type":"read","type":"listSessions"}]})", R"({"steps":[{"type":"listSessions"}]})"},
      {R"({"steps":[{"type":3}]})", "error: missing field `type`"},
      {R"({"steps":[{"id":"x"}]})", "error: missing field `type`"},
      {R"({"steps":[{"type":"status"}]})", "error: unknown variant `status`, " + kStepKinds},
      {R"({"steps":[{"type":"listTabs"}]})", "error: unknown variant `listTabs`, " + kStepKinds},
      {R"({"steps":[{"type":"bindTab","params":{}}]})", "error: unknown variant `bindTab`, " + kStepKinds},
      {R"({"steps":[{"type":"unbindTab","params":{}}]})", "error: unknown variant `unbindTab`, " + kStepKinds},
      {R"({"steps":[{"type":"batch","params":{}}]})", "error: unknown variant `batch`, " + kStepKinds},
      {R"({"steps":[{"type":"Read","params":{"url":"u"}}]})", "error: unknown variant `Read`, " + kStepKinds},
      {R"({"steps":[{"type":"read"}]})", "error: read requires `params`"},
      // Step params are a value: a repeat keeps the last, an over-long array is "fewer".
      {R"({"steps":[{"type":"read","params":{"url":"a","url":"b"}}]})",
       R"({"steps":[{"type":"read","params":{"url":"b"}}]})"},
      {R"({"steps":[{"type":"read","params":["u",null,null,null,null,null,null,null,9]}]})",
       "error: invalid length 9, expected fewer elements in array"},
      {"{\"steps\":[{\"type\":\"closeSession\",\"sessionId\":\"\xc2\xa0\xc2\xa0\"}]}",
       "error: closeSession requires `sessionId` or `params.sessionId`"},
      {R"({"steps":[{"type":"closeSession","sessionId":" s"}]})",
       R"({"steps":[{"type":"closeSession","sessionId":" s"}]})"},
      {R"({"steps":[{"type":"closeSession","params":{"sessionId":"p"}}]})",
       R"({"steps":[{"type":"closeSession","sessionId":"p"}]})"},
      {R"({"steps":[{"type":"performAction","params":{"sessionId":"s","actionId":"a","action":{"kind":"fill","text":"hi"}}}]})",
       R"({"steps":[{"type":"performAction","params":{"sessionId":"s","actionId":"a","value":"hi"}}]})"},
      {R"({"steps":[{"type":"listSessions"},{"type":"performAction","params":{"sessionId":"s","actionId":"a","value":"v","action":{"kind":"click"}}}]})",
       "error: performAction params must use either typed `action` or flat `value`/`key`, not both"},
  };
  for (const auto& c : cases) {
    // substr(7) drops "error: " so that at_end can add it back along with the position.
    const std::string expected =
        c.expected.rfind("error: ", 0) == 0 ? at_end(c.params, c.expected.substr(7)) : ok + c.expected + "}}";
    EXPECT_EQ(read_local(batch(c.params)), expected) << c.params;
  }
}

// After references are resolved a step's command is written as a value, read back
// and turned into the local request of its kind.
TEST(BatchCommand, WrittenReadBackAndTurnedIntoALocalRequest) {
  // The steps follow the order of the Kind variant's alternatives, which the index check below
  // relies on.
  const char* const steps[] = {
      R"({"type":"read","params":{"url":"u","screens":0,"operation":{}}})",
      R"({"type":"search","params":{"query":"q","engine":"sogou","reuseTab":false}})",
      R"({"type":"downloadImages","params":{"url":"u","formats":[],"maxSize":18446744073709551615}})",
      R"({"type":"captureScreenshot","params":{}})",
      R"({"type":"getActionableElements","params":{"sessionId":"s"}})",
      R"({"type":"getPageRegions","params":{"sessionId":"s","excludeRoles":["nav"]}})",
      R"({"type":"performAction","params":{"sessionId":"s","actionId":"a","action":{"kind":"press","key":"Tab"}}})",
      R"({"type":"scroll","params":{"sessionId":"s","deltaX":-1,"format":"text"}})",
      R"({"type":"waitForVisualChange","params":{"sessionId":"s","text":""}})",
      R"({"type":"listSessions","params":{"ignored":true}})",
      R"({"type":"closeSession","params":{"sessionId":" s "}})",
  };
  // kind is the expected variant index of each step and, after the loop, the count of steps.
  std::size_t kind = 0;
  for (const char* text : steps) {
    auto read = json::from_value<LocalBridgeBatchCommand>(*json::parse(text));
    ASSERT_TRUE(read) << text << ": " << read.error().display();
    EXPECT_EQ(read->kind.index(), kind++) << text;
    const json::JsonValue written = json::to_value(*read);
    // No written command carries an `action` key, including the performAction step whose input
    // used a typed action.
    EXPECT_EQ(written.find("action"), nullptr);
    auto back = json::from_value<LocalBridgeBatchCommand>(written);
    ASSERT_TRUE(back) << json::to_compact(written) << ": " << back.error().display();
    EXPECT_EQ(*back, *read) << json::to_compact(written);

    // The same kind with the same record, unset members still unset.
    const LocalBridgeRequest local = back->to_local_request();
    EXPECT_EQ(local.type(), back->type());
    std::string command_text = json::to_compact(*back);
    // Comparing compact text catches any member the conversion set or dropped, since either would
    // add or remove a key.
    EXPECT_EQ(json::to_compact(local), command_text);
  }
  // Ties the step list to the variant: an alternative without a step here makes the counts differ.
  EXPECT_EQ(kind, std::variant_size_v<LocalBridgeBatchCommand::Kind>);
}

// ---------------------------------------------------------------- the corpus

std::filesystem::path source_dir() {
  // TARMEL_SOURCE_DIR takes precedence; otherwise the parent of the directory named in __FILE__ is
  // used.
  if (const char* dir = std::getenv("TARMEL_SOURCE_DIR")) return dir;
  return std::filesystem::path(__FILE__).parent_path().parent_path();
}

std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  // istreambuf_iterator passes every byte through, whitespace included, and binary mode leaves
  // line ends as they are.
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Each NAME.json is the whole text of one connection; NAME.expected is the envelope
// it reads as, written compact, or "error: " and the reader's text.
TEST(LocalRequestCorpus, EveryRequestReadsAsExpected) {
  const auto dir = source_dir() / "testing" / "corpus" / "local_requests";
  // An absent corpus directory fails the test instead of passing with nothing checked.
  ASSERT_TRUE(std::filesystem::is_directory(dir)) << dir;
  std::size_t seen = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    // Only .json files are inputs; anything else in the directory is passed over.
    if (entry.path().extension() != ".json") continue;
    ++seen;
    auto expected_path = entry.path();
    expected_path.replace_extension(".expected");
    // The expected file shares the stem, so a.json pairs with a.expected; a missing partner stops
    // the test.
    ASSERT_TRUE(std::filesystem::exists(expected_path)) << expected_path;
    std::string expected = slurp(expected_path);
    while (!expected.empty() && expected.back() == '\n') expected.pop_back();
    // Trailing newlines were stripped from the expected text, so the file may end in a newline
    // while the compared message does not.
    EXPECT_EQ(read_local(slurp(entry.path())), expected) << entry.path().filename();
  }
  // seen guards against a directory that holds no .json files.
  EXPECT_GT(seen, 0u);
}

// ---------------------------------------------------------------- record_probe

std::string run_probe(const std::string& args, const std::string& input) {
  // RECORD_PROBE names the probe executable; both probe tests skip before calling here when it is
  // unset.
  const char* probe = std::getenv("RECORD_PROBE");
  // The pid in the file name keeps concurrent test processes from sharing one input file.
  const auto file = std::filesystem::temp_directory_path() / ("local_reader_probe_" + std::to_string(::getpid()));
  // The temporary stream closes at the end of the statement, so the file is complete before the
  // probe runs.
  std::ofstream(file, std::ios::binary) << input;
  // The probe path and the file are single-quoted for the shell, and the input reaches the probe
  // on standard input.
  const std::string cmd = std::string("'") + probe + "' " + args + " < '" + file.string() + "'";
  std::string out;
  {
    // pclose is the deleter, so the child is waited for when the block ends, before the input file
    // is removed.
    std::unique_ptr<FILE, int (*)(FILE*)> p(popen(cmd.c_str(), "r"), &pclose);
    char buf[4096];
    // Reads until fread returns 0; a null pipe skips the loop and leaves the output empty.
    for (std::size_t n; p && (n = std::fread(buf, 1, sizeof buf, p.get())) > 0;) out.append(buf, n);
  }
  std::filesystem::remove(file);
  // The whole standard output is returned, trailing newline included, as the tests expect.
  return out;
}

TEST(BridgeProbe, ReachesTheBridgeReaders) {
  // Runs only when RECORD_PROBE is set; the skip message notes that ctest sets it.
  if (std::getenv("RECORD_PROBE") == nullptr) GTEST_SKIP() << "RECORD_PROBE is set when run under ctest";
  // A leading newline lets every name, the first included, be matched as a whole line "\nNAME\n".
  const std::string listed = "\n" + run_probe("--list", "");
  // Each reader name must appear as its own line in the probe's --list output.
  for (const char* name : {"ExtensionMessage", "BridgeCommand", "BrowserCommandName", "LocalBridgeEnvelope"})
    EXPECT_NE(listed.find(std::string("\n") + name + "\n"), std::string::npos) << name;

  // From text the envelope goes through the local request reader (its positions and
  // its nesting limit); from a value through the generic reader.
  EXPECT_EQ(run_probe("LocalBridgeEnvelope", R"(["t",["read",{}]])"), "missing field `url` at line 1 column 16\n");
  EXPECT_EQ(run_probe("LocalBridgeEnvelope --from value", R"(["t",["read",{}]])"), "missing field `url`\n");
  const std::string deep = "[\"t\",[\"status\"," + std::string(126, '[') + std::string(126, ']') + "]]";
  // Same depth as the 126-array case above, so the probe's text path keeps the same limit and
  // column.
  EXPECT_EQ(run_probe("LocalBridgeEnvelope", deep), "recursion limit exceeded at line 1 column 141\n");
  // ExtensionMessage refuses a non-integer tsMs as a u64.
  EXPECT_EQ(run_probe("ExtensionMessage", R"({"tsMs":1.5,"type":"ping","requestId":"a"})"),
            "invalid type: floating point `1.5`, expected u64\n");
}

// A request's payload follows the rules of the path the request came by: read from a
// value, a value's (over-long arrays "fewer elements in array", a unit variant's value
// null only); from the text of a connection, kept content's.
TEST(BridgeProbe, EnvelopeFromAValueReadsItsPayloadAsAValue) {
  // Runs only when RECORD_PROBE is set, like the test above.
  if (std::getenv("RECORD_PROBE") == nullptr) GTEST_SKIP() << "RECORD_PROBE is set when run under ctest";
  // Eight elements against SearchRequest's seven: the text path counts "in sequence" with a
  // position, and the value path says "fewer elements in array".
  const std::string long_search =
      R"({"authToken":"t","request":{"type":"search","params":["q",null,null,null,null,null,null,null]}})";
  // unit_map and unit_null write the json format as a map. Only the text path accepts {} as the
  // map's value, while both paths accept null, and each accepted case gives read_json.
  const std::string unit_map = R"({"authToken":"t","request":{"type":"read","params":{"url":"u","format":{"json":{}}}}})";
  const std::string unit_null =
      R"({"authToken":"t","request":{"type":"read","params":{"url":"u","format":{"json":null}}}})";
  const std::string read_json = R"({"authToken":"t","request":{"type":"read","params":{"url":"u","format":"json"}}})";
  // args is the probe's command line; expected has no trailing newline and, for value reads, no
  // position.
  const struct {
    std::string args, input, expected;
  } cases[] = {
      {"LocalBridgeEnvelope --from value", long_search, "invalid length 8, expected fewer elements in array"},
      {"LocalBridgeEnvelope", long_search, "invalid length 8, expected 7 elements in sequence at line 1 column 94"},
      {"LocalBridgeEnvelope --from value", unit_map, "invalid type: map, expected unit"},
      {"LocalBridgeEnvelope", unit_map, read_json},
      {"LocalBridgeEnvelope --from value", unit_null, read_json},
      {"LocalBridgeRequest --from value", R"({"type":"read","params":{"url":"u","format":{"json":{}}}})",
       "invalid type: map, expected unit"},
      {"LocalBridgeRequest --from value", R"({"type":"listTabs","params":[1]})",
       "invalid length 1, expected fewer elements in array"},
      // The request's own array form says "in sequence" on both paths.
      {"LocalBridgeRequest --from value", R"(["read",{"url":"u"},1])",
       "invalid length 2, expected 1 element in sequence"},
  };
  // Probe output ends in a newline, which is added to each expectation.
  for (const auto& c : cases) EXPECT_EQ(run_probe(c.args, c.input), c.expected + "\n") << c.args << " " << c.input;
  // The same in process.
  auto v = json::parse(long_search);
  ASSERT_TRUE(v.ok());
  // Reading the envelope from the parsed value in process gives the same "fewer elements in array"
  // message as the probe's --from value path, without a position.
  auto r = json::from_value<LocalBridgeEnvelope>(std::move(*v));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().display(), "invalid length 8, expected fewer elements in array");
}

}  // namespace
}  // namespace tarmel::protocol
