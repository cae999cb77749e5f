/*
 * Tests of the option and batch-file parsers against exact results and exact failure messages.
 * Tables of input and expected output drive the byte-size test, and the batch tests compare the
 * compact JSON written back from a parsed request.
 */
#include "cli/value_parsers.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "json/record.hpp"

namespace tarmel::cli {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

TEST(ByteSize, DecimalUnitsRoundingAndSaturation) {
  // Each branch gets a case: no whole digits (".5k"), a trailing dot ("1."), halves rounding up,
  // Unicode spaces trimmed, an underflowing fraction read as zero, and values at or past 2^64
  // saturating. "18446744073709551615" gets its maximum only through saturation, since as a double
  // it rounds to 2^64.
  const std::vector<std::pair<std::string, std::uint64_t>> good = {
      {"1.5MB", 1500000},
      {"10 kb", 10000},
      {"2g", 2000000000},
      {"100", 100},
      {" 7B ", 7},
      {"2.5", 3},  // halves away from zero
      {"2.4999", 2},
      {"0.5", 1},
      {"0.4", 0},
      {"1.0005k", 1001},
      {"3 GB", 3000000000},
      {"1.", 1},
      {".5k", 500},
      {"\u00a05m\u3000", 5000000},  // Unicode white space at both ends
      {"0", 0},
      {"0.000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
       "0000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
       "00000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000001",
       0},
      {"18446744073709551615", 18446744073709551615ull},
      {"18446744073709551616", 18446744073709551615ull},
      {"99999999999999999999g", 18446744073709551615ull},
      {"18446744073.709551615g", 18446744073709551615ull},
  };
  for (const auto& [text, bytes] : good) {
    auto r = parse_optional_byte_size(text);
    ASSERT_TRUE(r.ok()) << text << ": " << r.error().message;
    EXPECT_EQ(r->value(), bytes) << text;
  }
  // Failures from each path: no leading number ("-5", " kb"), an unknown suffix reported
  // lower-cased ("5KiB" as "kib"), and a run not read whole ("1.2.3"). The 400 nines overflow with
  // a non-zero whole part, so they are refused, not saturated.
  const std::vector<std::pair<std::string, std::string>> bad = {
      {"abc", "invalid byte size 'abc'"},
      {" kb", "invalid byte size ' kb'"},
      {"", "invalid byte size ''"},
      {"-5", "invalid byte size '-5'"},
      {"5 tb", "unsupported byte size suffix 'tb'"},
      {"5KiB", "unsupported byte size suffix 'kib'"},
      {"5 k b", "unsupported byte size suffix 'k b'"},
      {"1.2.3", "invalid float literal"},
      {".", "invalid float literal"},
      {std::string(400, '9'), "invalid byte size '" + std::string(400, '9') + "'"},
  };
  for (const auto& [text, message] : bad) {
    auto r = parse_optional_byte_size(text);
    ASSERT_FALSE(r.ok()) << text;
    EXPECT_EQ(r.error(), Failure(message)) << text;
  }
  // No option text is not an error: it succeeds with an empty optional.
  auto none = parse_optional_byte_size(std::nullopt);
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none->has_value());
}

TEST(FormatList, TrimsDotsCaseAndEmptyPieces) {
  auto r = parse_format_list(" PNG, .jpg,, webp ");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(**r, (std::vector<std::string>{"png", "jpg", "webp"}));
  // Repeats survive cleaning, and both leading dots of "..gif" are removed.
  auto dup = parse_format_list("png,PNG,..gif");
  ASSERT_TRUE(dup.ok());
  EXPECT_EQ(**dup, (std::vector<std::string>{"png", "png", "gif"}));
  // Each of these leaves no piece at all, so the list is refused.
  for (const char* empty : {",, . ,", "", " "}) {
    auto e = parse_format_list(std::string(empty));
    ASSERT_FALSE(e.ok()) << empty;
    EXPECT_EQ(e.error().message, "--format must include at least one image format");
  }
  auto none = parse_format_list(std::nullopt);
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none->has_value());
}

TEST(ReadFormat, ExactNamesOnly) {
  EXPECT_EQ(*parse_read_format("text"), ReadOutputFormat::Text);
  EXPECT_EQ(*parse_read_format("chunks"), ReadOutputFormat::Chunks);
  EXPECT_EQ(*parse_read_format("compact"), ReadOutputFormat::Compact);
  EXPECT_EQ(*parse_read_format("json"), ReadOutputFormat::Json);
  // Matching is exact: neither case nor surrounding space is forgiven.
  for (const char* bad : {"JSON", " text", "", "yaml"}) {
    auto r = parse_read_format(bad);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message,
              "unsupported format '" + std::string(bad) + "', expected text, chunks, compact, or json");
  }
  EXPECT_EQ(wire_format(ReadOutputFormat::Compact), protocol::read::ReadFormat::Json);
  EXPECT_EQ(wire_format(ReadOutputFormat::Chunks), protocol::read::ReadFormat::Chunks);
}

TEST(BatchRequest, ReadsAFileAsSent) {
  // The unknown top-level "extra" member is dropped when written back. The steps keep their order
  // and the "$steps.r.sessionId" text as given.
  auto r = parse_batch_request(R"({"timeoutMs":90000,"steps":[{"id":"r","type":"read","params":{"url":"u"}},
      {"type":"closeSession","sessionId":"$steps.r.sessionId"},{"type":"listSessions"}],"extra":1})");
  ASSERT_TRUE(r.ok()) << r.error().chain();
  EXPECT_EQ(json::to_compact(*r),
            R"({"timeoutMs":90000,"steps":[{"id":"r","type":"read","params":{"url":"u"}},)"
            R"({"type":"closeSession","sessionId":"$steps.r.sessionId"},{"type":"listSessions"}]})");
}

TEST(BatchRequest, OverridesFromTheCommandLine) {
  // 5000 replaces 90000, and stopOnError flips to false.
  auto r = parse_batch_request(R"({"timeoutMs":90000,"stopOnError":true,"steps":[]})");
  ASSERT_TRUE(r.ok());
  apply_batch_overrides(*r, 5000, true);
  EXPECT_EQ(json::to_compact(*r), R"({"timeoutMs":5000,"stopOnError":false,"steps":[]})");
  auto bare = parse_batch_request(R"({"steps":[]})");
  ASSERT_TRUE(bare.ok());
  // With no overrides, a file without timeoutMs or stopOnError writes back without them.
  apply_batch_overrides(*bare, std::nullopt, false);
  EXPECT_EQ(json::to_compact(*bare), R"({"steps":[]})");
}

TEST(BatchRequest, FailuresNameTheStep) {
  // The text is cut off inside the array, so the syntax path is taken.
  auto syntax = parse_batch_request("{\"steps\": [");
  ASSERT_FALSE(syntax.ok());
  EXPECT_EQ(syntax.error().message, "invalid batch JSON syntax");
  ASSERT_EQ(syntax.error().causes.size(), 1u);
  EXPECT_THAT(syntax.error().causes[0], HasSubstr("at line 1 column"));

  // A non-object step ("x") is found at its index with type <missing>. A numeric id is omitted. A
  // step breaking its own rule, such as read without params, is named with that rule. There is no
  // location when steps reads but timeoutMs fails, or steps is absent or not an array.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"steps":[{"type":"listSessions"},{"type":"listSessions"},"x"]})",
       "invalid batch request at steps[2] type=<missing>: "},
      {R"({"steps":[{"id":"a","type":"read","params":{}}]})", "invalid batch request at steps[0] id=a type=read: "},
      {R"({"steps":[{"id":7,"type":"bogus"}]})", "invalid batch request at steps[0] type=bogus: "},
      {R"({"steps":[{"type":"read"}]})", "invalid batch request at steps[0] type=read: read requires `params`"},
      {R"({"steps":[{"type":"status"}]})", "invalid batch request at steps[0] type=status: "},
      {R"({"steps":[{"type":"closeSession"}]})",
       "invalid batch request at steps[0] type=closeSession: closeSession requires `sessionId` or `params.sessionId`"},
      {R"({"timeoutMs":"soon","steps":[]})", "invalid batch request: "},
      {R"([{"type":"read"}])", "invalid batch request: "},
      {R"({"steps":{}})", "invalid batch request: "},
  };
  for (const auto& [text, start] : cases) {
    auto r = parse_batch_request(text);
    ASSERT_FALSE(r.ok()) << text;
    EXPECT_THAT(r.error().message, StartsWith(start)) << text;
    // The typed reader's detail is part of the message, so no causes are attached.
    EXPECT_TRUE(r.error().causes.empty()) << text;
  }
}

}  // namespace
}  // namespace tarmel::cli
