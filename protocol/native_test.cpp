/*
 * Checks the registry codec against the file the bridge host writes. A real file must come back
 * byte for byte, sparse entries must take their defaults, and a malformed file must fail with the
 * position of its first problem. Every test goes through read_and_write, which turns success and
 * failure into one string, so a single EXPECT_EQ covers either outcome.
 */
#include "protocol/native.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace tarmel::protocol {
namespace {

// The registry as the bridge host writes it: pretty, two spaces a level, no final
// newline; entries in the order they were added, not sorted.
constexpr std::string_view kRegistryFile = R"({
  "version": 2,
  "entries": [
    {
      "deviceId": "dev-b",
      "socketPath": "/Users/me/.tarmel-web/bridges/dev-b.sock",
      "protocolVersion": 2,
      "extensionVersion": "1.4.0",
      "platform": "macos",
      "browser": "chrome",
      "pid": 4242,
      "createdAt": 1700000000000,
      "updatedAt": 1700000000001,
      "authToken": "0f1ea523e31d01c0254141b42fe3715125d047544f0ceb58c39d1500dff5a33a"
    },
    {
      "deviceId": "dev-a \"quoted\" é",
      "socketPath": "/tmp/tarmel-web-bridges/dev-a.sock",
      "protocolVersion": 1,
      "extensionVersion": null,
      "platform": "macos",
      "pid": 4294967295,
      "createdAt": 18446744073709551615,
      "updatedAt": 0,
      "authToken": ""
    }
  ]
})";

// Parses the text as a whole registry and writes it back pretty; a failure becomes "error: " plus
// the displayed message, line and column included.
std::string read_and_write(std::string_view text) {
  auto r = json::from_text<BridgeRegistry>(text);
  return r ? json::to_pretty(*r) : "error: " + r.error().display();
}

TEST(BridgeRegistry, FileRoundTripsByteForByte) {
  // Byte equality holds only because the input already uses the writer's layout and key order.
  EXPECT_EQ(read_and_write(kRegistryFile), kRegistryFile);
  auto r = json::from_text<BridgeRegistry>(kRegistryFile);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->entries.size(), 2u);
  EXPECT_EQ(r->entries[0].device_id, "dev-b");
  // A missing browser key and a null extensionVersion both read as unset, yet only
  // extensionVersion is written back as null.
  EXPECT_FALSE(r->entries[1].browser.has_value());
  EXPECT_FALSE(r->entries[1].extension_version.has_value());

  // Keys are written in declared order, not input order, so version moves ahead of entries, and an
  // empty vector prints as [].
  EXPECT_EQ(read_and_write(R"({"entries":[],"version":1})"), "{\n  \"version\": 1,\n  \"entries\": []\n}");
}

TEST(BridgeRegistry, EntriesTakeTheirDefaults) {
  const std::string fixed =
      R"("deviceId": "d",
      "socketPath": "/s",)";
  // Written back: protocolVersion 1, extensionVersion null, no browser, empty token.
  const std::string defaults = "{\n  \"version\": 1,\n  \"entries\": [\n    {\n      " + fixed +
                               R"(
      "protocolVersion": 1,
      "extensionVersion": null,
      "platform": "macos",
      "pid": 1,
      "createdAt": 2,
      "updatedAt": 3,
      "authToken": ""
    }
  ]
})";
  // Four spellings of one entry. The first is a minimal object. The second shuffles the keys,
  // gives browser as null and adds unknown keys (future, extra, and Browser, which differs only in
  // case), all ignored. The third is the array form with nine elements, leaving the defaulted
  // authToken off the end. The fourth is the full ten-element array.
  const char* const inputs[] = {
      R"({"version":1,"entries":[{"deviceId":"d","socketPath":"/s","platform":"macos","pid":1,"createdAt":2,"updatedAt":3}]})",
      R"({"version":1,"future":{"a":[1]},"entries":[{"updatedAt":3,"createdAt":2,"pid":1,"platform":"macos",)"
      R"("socketPath":"/s","deviceId":"d","browser":null,"extensionVersion":null,"Browser":"chrome","extra":[]}]})",
      R"([1,[["d","/s",1,null,"macos",null,1,2,3]]])",
      R"([1,[["d","/s",1,null,"macos",null,1,2,3,""]]])",
  };
  for (const char* in : inputs) EXPECT_EQ(read_and_write(in), defaults) << in;
}

TEST(BridgeRegistry, RefusesBadFilesWithPositions) {
  // Holds every required entry key and is 87 characters long, so a case can append one more key
  // after it and predict the column.
  const std::string e = R"("deviceId":"d","socketPath":"/s","platform":"macos","pid":1,"createdAt":2,"updatedAt":3)";
  // Each case pairs an input with the message expected after "error: ", position included.
  struct Case {
    std::string input;
    const char* error;
  };
  // A missing field points at the object's closing brace, so "{}" reports column 2. A bad value
  // points at its last character: 25 characters of prefix, plus 87 for e, plus 23 for
  // ,"protocolVersion":null gives column 135. A duplicate points at the end of the repeated key
  // (column 123). A 2- or 4-element array reports length 4 because the two skippable keys before
  // platform count as read. The pid 4294967296 is one past the u32 maximum.
  const Case cases[] = {
      {"{}", "missing field `version` at line 1 column 2"},
      {R"({"entries":[]})", "missing field `version` at line 1 column 14"},
      {R"({"version":1})", "missing field `entries` at line 1 column 13"},
      {R"({"version":1,"entries":null})", "invalid type: null, expected a sequence at line 1 column 27"},
      {"[]", "invalid length 0, expected struct BridgeRegistry with 2 elements at line 1 column 2"},
      {"[1]", "invalid length 1, expected struct BridgeRegistry with 2 elements at line 1 column 3"},
      {"[1,[],2]", "trailing characters at line 1 column 7"},
      {R"({"version":1,"entries":[5]})",
       "invalid type: integer `5`, expected struct BridgeRegistryEntry at line 1 column 25"},
      {R"({"version":1,"entries":[{)" + e + R"(,"protocolVersion":null}]})",
       "invalid type: null, expected u32 at line 1 column 135"},
      {R"({"version":1,"entries":[{)" + e + R"(,"authToken":null}]})",
       "invalid type: null, expected a string at line 1 column 129"},
      {R"({"version":1,"entries":[{)" + e + R"(,"deviceId":"x"}]})",
       "duplicate field `deviceId` at line 1 column 123"},
      {R"({"version":1,"entries":[{"deviceId":"d","socketPath":"/s","platform":"macos","pid":4294967296}]})",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 93"},
      {R"({"version":1,"entries":[{"deviceId":"d","socketPath":"/s","platform":"macos","pid":1,"createdAt":1.5}]})",
       "invalid type: floating point `1.5`, expected u64 at line 1 column 100"},
      {R"({"version":1,"entries":[{"socketPath":"/s","pid":1}]})", "missing field `deviceId` at line 1 column 51"},
      {R"({"version":1,"entries":[["d","/s"]]})",
       "invalid length 4, expected struct BridgeRegistryEntry with 10 elements at line 1 column 34"},
      {R"({"version":1,"entries":[["d","/s",2,null]]})",
       "invalid length 4, expected struct BridgeRegistryEntry with 10 elements at line 1 column 41"},
      {R"({"version":1,"entries":[["d","/s",2,null,"macos",null,1,2,3,"",0]]})",
       "trailing characters at line 1 column 64"},
      {R"({"version":-1,"entries":[]})", "invalid value: integer `-1`, expected u32 at line 1 column 13"},
      {"{\"version\":1,\"entries\":[{" + e + "}]} x", "trailing characters at line 1 column 117"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_and_write(c.input), std::string("error: ") + c.error) << c.input;

  // One bad entry among good ones makes the whole file unreadable.
  const std::string four = "{\"version\":2,\"entries\":[\n{" + e + "},\n{" + e + "},\n{" + e +
                           "},\n{\"deviceId\":\"x\",\"socketPath\":\"/x\",\"platform\":\"macos\",\"createdAt\":1,\"updatedAt\":1}\n]}";
  EXPECT_EQ(read_and_write(four), "error: missing field `pid` at line 5 column 81");
}

}  // namespace
}  // namespace tarmel::protocol
