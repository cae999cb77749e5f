/*
 * Unit tests for the script parser and the result-body builders. Each test calls parse_line on
 * single lines and checks the Instruction, the chain of nested Actions or the ParseError message
 * that comes back. The last test builds result messages from hand-made Actions and from a parsed
 * one, and compares them. Every call stands alone: nothing is shared between lines or tests.
 */
#include "testing/scripted_extension/script.hpp"

#include <gtest/gtest.h>

namespace tarmel::testing::script {
namespace {

using K = Action::Kind;
using V = Instruction::Verb;

TEST(ScriptedExtensionScript, Instructions) {
  // Ready takes a device id and a version, then an optional browser; a "-" in that place, or no
  // fourth word, leaves browser unset.
  auto ready = parse_line("ready dev-1 9.9.9 chrome");
  ASSERT_TRUE(ready.instruction);
  EXPECT_EQ(ready.instruction->verb, V::Ready);
  EXPECT_EQ(ready.instruction->device_id, "dev-1");
  EXPECT_EQ(ready.instruction->version, "9.9.9");
  EXPECT_EQ(ready.instruction->browser, "chrome");
  EXPECT_FALSE(parse_line("ready dev-1 9.9.9 -").instruction->browser);
  EXPECT_FALSE(parse_line("ready dev-1 9.9.9").instruction->browser);

  // Everything after "send " is kept verbatim as the body, trailing space included, and a bare
  // send gives an empty body.
  EXPECT_EQ(parse_line("send {\"type\": \"x\"} ").instruction->text, "{\"type\": \"x\"} ");
  EXPECT_EQ(parse_line("send").instruction->text, "");
  EXPECT_EQ(parse_line("send-length 67108865").instruction->number, 67108865u);
  // The expected string is built with an explicit length of 3 because the decoded bytes contain a
  // NUL, which would end a plain literal early.
  EXPECT_EQ(parse_line("send-bytes 0a00ff").instruction->text, std::string("\x0a\x00\xff", 3));
  // Signal names are accepted with or without the SIG prefix and are stored as their numbers.
  EXPECT_EQ(parse_line("signal TERM").instruction->number, 15u);
  EXPECT_EQ(parse_line("signal SIGKILL").instruction->number, 9u);
  EXPECT_EQ(parse_line("sleep 20").instruction->number, 20u);
  EXPECT_EQ(parse_line("close-stdin").instruction->verb, V::CloseStdin);
  EXPECT_EQ(parse_line("stop-reading").instruction->verb, V::StopReading);
  EXPECT_EQ(parse_line("resume-reading").instruction->verb, V::ResumeReading);
  // Verbs that take no operand reject extra words, and mark must have text.
  EXPECT_TRUE(parse_line("stop-reading now").error);
  EXPECT_EQ(parse_line("mark in force").instruction->text, "in force");
  EXPECT_TRUE(parse_line("mark").error);
  // Blank lines and comment lines yield neither an instruction nor an error.
  EXPECT_FALSE(parse_line("   ").instruction);
  EXPECT_FALSE(parse_line("# a comment").instruction);
  EXPECT_FALSE(parse_line("# a comment").error);
}

TEST(ScriptedExtensionScript, Actions) {
  // Action words nest as prefixes: late 50 holds twice in inner, and twice holds data, so the JSON
  // text is two inner links down.
  auto on = parse_line("on readPage late 50 twice data {\"text\": \"hi\"}");
  ASSERT_TRUE(on.instruction) << on.error->message;
  const Action& late = on.instruction->action;
  EXPECT_EQ(on.instruction->text, "readPage");
  EXPECT_EQ(late.kind, K::Late);
  EXPECT_EQ(late.number, 50u);
  EXPECT_EQ(late.inner->kind, K::Twice);
  EXPECT_EQ(late.inner->inner->data, "{\"text\": \"hi\"}");

  // For both, the first JSON value becomes data and the second becomes error; the split falls
  // where the first value ends.
  auto both = parse_line("once * both {\"a\":1} {\"code\":\"PAGE_READ_FAILED\",\"message\":\"x\"}");
  ASSERT_TRUE(both.instruction);
  EXPECT_EQ(both.instruction->verb, V::Once);
  EXPECT_EQ(both.instruction->action.data, "{\"a\":1}");
  EXPECT_EQ(both.instruction->action.error, "{\"code\":\"PAGE_READ_FAILED\",\"message\":\"x\"}");

  EXPECT_EQ(parse_line("on listTabs unknown-id neither").instruction->action.inner->kind, K::Neither);
  // The data-bytes count is stored in number.
  EXPECT_EQ(parse_line("on x data-bytes 10").instruction->action.number, 10u);
}

// Every message starts with the verb and a colon; the JSON failures carry the JSON parser's own
// wording after that prefix.
TEST(ScriptedExtensionScript, BadLinesSayWhy) {
  struct Case {
    const char* line;
    const char* message;
  } cases[] = {
      {"jump", "jump: unknown instruction"},
      {"ready dev-1", "ready: needs a device id and an extension version"},
      {"on readPage", "on: an action is missing"},
      {"on readPage data {", "on: EOF while parsing an object at line 1 column 1"},
      {"on readPage data 1 2", "on: unexpected text after the JSON value: 2"},
      {"on readPage late x echo", "on: late needs milliseconds"},
      {"result r1 echo", "result: a result has no command to echo or to take an id from"},
      {"signal USR9", "signal: needs INT, TERM, HUP, KILL or a number"},
      {"send-bytes abc", "send-bytes: needs hexadecimal byte pairs"},
  };
  for (const auto& c : cases) {
    auto p = parse_line(c.line);
    ASSERT_TRUE(p.error) << c.line;
    EXPECT_EQ(p.error->message, c.message);
  }
}

TEST(ScriptedExtensionScript, ResultBodies) {
  Action data{K::Data, "{\"x\":1}", "", 0, nullptr, nullptr};
  // The id is JSON-escaped, so r"1 appears as r\"1 in requestId, and the data text is embedded
  // unchanged.
  EXPECT_EQ(result_body("r\"1", data, ""), "{\"type\":\"result\",\"requestId\":\"r\\\"1\",\"data\":{\"x\":1}}");
  Action neither{K::Neither, "", "", 0, nullptr, nullptr};
  // Neither omits the data member altogether.
  EXPECT_EQ(result_body("r", neither, ""), "{\"type\":\"result\",\"requestId\":\"r\"}");
  Action echo{K::Echo, "", "", 0, nullptr, nullptr};
  EXPECT_EQ(result_body("r", echo, "{\"type\":\"command\"}"),
            "{\"type\":\"result\",\"requestId\":\"r\",\"data\":{\"type\":\"command\"}}");
  Action bytes{K::DataBytes, "", "", 0, nullptr, nullptr};
  bytes.number = 3;
  // DataBytes with number 3 yields a text of three letters.
  EXPECT_EQ(result_body("r", bytes, ""), "{\"type\":\"result\",\"requestId\":\"r\",\"data\":{\"text\":\"xxx\"}}");

  // Read from a line, the letters are made once; a reply is its own start, then them.
  const Action read = parse_line("on x data-bytes 3").instruction->action;
  // Only a parsed line has shared_end; the hand-made Action does not.
  ASSERT_TRUE(read.shared_end);
  std::string start;
  append_data_bytes_start(start, "r\"2");
  // The start plus the shared end must match the full body that result_body builds for the Action
  // without shared_end.
  EXPECT_EQ(start + *read.shared_end, result_body("r\"2", bytes, ""));
  EXPECT_EQ(result_body("r\"2", read, ""), result_body("r\"2", bytes, ""));
}

}  // namespace
}  // namespace tarmel::testing::script
