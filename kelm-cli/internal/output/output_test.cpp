/*
 * Table-driven checks of the output package: each case feeds a value through one printer or parser
 * and compares the exact bytes written to a StringWriter. They pin the error envelopes and exit
 * codes, the success envelope, format parsing, display widths, table layout and sanitising, header
 * wrapping, and CSV quoting.
 */
#include "kelm-cli/internal/output/output.hpp"

#include <gtest/gtest.h>

#include "json/reader.hpp"

namespace kelm::output {
namespace {

namespace j = tarmel::json;

// PrintError has two forms: detailed ExitErrors as pretty JSON, anything else as a sanitised
// "error: " line where tab and line feed survive but other controls are replaced.
TEST(ErrorOutput, EnvelopesTextsAndExitCodes) {
  struct Case {
    const char* name;
    Error err;
    std::string printed;
    ExitCode code;
  };
  const Case cases[] = {
      {"validation", ErrValidation("--method is required"),
       "{\n  \"ok\": false,\n  \"error\": {\n    \"type\": \"validation\",\n    \"message\": \"--method is required\"\n"
       "  }\n}\n",
       ExitValidation},
      {"auth", ErrAuth("run `kelm-cli auth login` to authenticate", "not logged in"),
       "{\n  \"ok\": false,\n  \"error\": {\n    \"type\": \"auth\",\n    \"message\": \"not logged in\",\n"
       "    \"hint\": \"run `kelm-cli auth login` to authenticate\"\n  }\n}\n",
       ExitAuth},
      {"network, escaped", ErrNetwork(Error::New("call x: <html> & more")),
       "{\n  \"ok\": false,\n  \"error\": {\n    \"type\": \"network\",\n"
       "    \"message\": \"call x: \\u003chtml\\u003e \\u0026 more\",\n"
       "    \"hint\": \"check your network connection and try again\"\n  }\n}\n",
       ExitNetwork},
      {"internal", ErrInternal(Error::New("doctor found issues")),
       "{\n  \"ok\": false,\n  \"error\": {\n    \"type\": \"internal\",\n    \"message\": \"doctor found issues\"\n"
       "  }\n}\n",
       ExitInternal},
      {"plain", Error::New("accepts 1 arg(s), received 0"), "error: accepts 1 arg(s), received 0\n", ExitInternal},
      {"plain, outside text with controls", Error::New("MCP error: \x1b[2Jgone\tstill\nnext\x7f\xc2\x9b"),
       "error: MCP error: \xef\xbf\xbd[2Jgone\tstill\nnext\xef\xbf\xbd\xef\xbf\xbd\n", ExitInternal},
      {"json keeps the writer's escapes", ErrInternal(Error::New("a\x1b" "b\xc2\x9b")),
       "{\n  \"ok\": false,\n  \"error\": {\n    \"type\": \"internal\",\n    \"message\": \"a\\u001bb\xc2\x9b\"\n"
       "  }\n}\n",
       ExitInternal},
      {"no detail, wrapped error", NewExitError(ExitValidation, std::nullopt, Error::New("bad")), "error: bad\n",
       ExitValidation},
      {"no detail, nothing wrapped", NewExitError(ExitNetwork, std::nullopt, std::nullopt), "error: exit code 1\n",
       ExitNetwork},
      // Only the outermost value counts.
      {"wrapped exit error", Error::Wrap("outer", ErrAuth("h", "not logged in")), "error: outer: not logged in\n",
       ExitInternal},
  };
  // A fresh writer per case keeps each expected text to that case alone.
  for (const auto& c : cases) {
    StringWriter w;
    PrintError(w, c.err);
    EXPECT_EQ(w.text(), c.printed) << c.name;
    EXPECT_EQ(ExitCodeOf(c.err), c.code) << c.name;
  }
}

// ErrNetwork keeps the cause's text as its own and the cause reachable through Unwrap and Is; an
// ErrValidation with the same text has a different cause, so Is fails.
TEST(ErrorOutput, ExitErrorsWrapTheirCause) {
  const Error cause = Error::New("connection refused");
  const Error e = ErrNetwork(cause);
  EXPECT_EQ(e.text(), "connection refused");
  EXPECT_TRUE(e.Is(cause));
  ASSERT_TRUE(e.Unwrap().has_value());
  EXPECT_EQ(e.Unwrap()->text(), "connection refused");
  EXPECT_FALSE(ErrValidation("connection refused").Is(cause));
}

// Without data only "ok" is printed; clear() lets the same writer hold the second envelope alone.
TEST(SuccessOutput, EnvelopeWithAndWithoutData) {
  StringWriter w;
  ASSERT_TRUE(PrintSuccess(w, std::nullopt).ok());
  EXPECT_EQ(w.text(), "{\n  \"ok\": true\n}\n");
  w.clear();
  auto data = j::parse(R"({"b":"<a> & c","a":[12345678901234567890,-9007199254740993,0.5,1e25,2.0]})");
  ASSERT_TRUE(data.ok());
  ASSERT_TRUE(PrintSuccess(w, *data).ok());
  // Keys sorted, no HTML escaping, integers exact, integral floats without a fraction.
  EXPECT_EQ(w.text(),
            "{\n  \"ok\": true,\n  \"data\": {\n    \"a\": [\n      12345678901234567890,\n"
            "      -9007199254740993,\n      0.5,\n      1e+25,\n      2\n    ],\n"
            "    \"b\": \"<a> & c\"\n  }\n}\n");
}

// Unknown names come back as the error text, which quotes the input with Quote's escapes; a
// leading space makes an otherwise valid name unknown.
TEST(Formats, ParseFormat) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "json"},
      {"json", "json"},
      {"JSON", "json"},
      {"CSV", "csv"},
      {"Table", "table"},
      {"yaml", "unknown format \"yaml\" — choose: json, table, csv"},
      {"YA\"ML\\\n\x01", "unknown format \"YA\\\"ML\\\\\\n\\x01\" — choose: json, table, csv"},
      {" json", "unknown format \" json\" — choose: json, table, csv"},
  };
  for (const auto& [text, want] : cases) {
    auto f = ParseFormat(text);
    // Maps a result to its name so errors and successes compare as one string.
    std::string got = !f.ok()                  ? f.error().text()
                      : *f == Format::JSON     ? "json"
                      : *f == Format::Table    ? "table"
                                               : "csv";
    EXPECT_EQ(got, want) << text;
  }
}

// Wide characters count two, colour and erase escapes zero, an undecodable byte one, and a tab
// zero, so "a\tb" is 2.
TEST(Tables, DisplayWidth) {
  const std::pair<const char*, std::size_t> cases[] = {
      {"abc", 3},
      {"张三", 4},
      {"主题 topic", 10},
      {"\x1b[31mred\x1b[0m", 3},
      {"\x1b[1;32mok\x1b[K", 2},
      {"\x1b[m!", 1},
      {"\x1b[1234m", 6},  // not a colour escape: ESC counts zero, the rest one each
      {"e\xcc\x81", 1},     // combining acute accent
      {"\xef\xbd\xb1", 1},  // halfwidth katakana
      {"\xef\xbc\xa1", 2},  // fullwidth A
      {"\xf0\x9f\x98\x80", 2},
      {"\xff", 1},
      {"a\tb", 2},
  };
  for (const auto& [text, width] : cases) EXPECT_EQ(DisplayWidth(text), width) << text;
}

// Columns pad to their widest display width; a multi-line cell makes its row two lines tall; rows
// shorter or longer than the header list get blank cells or an unheaded column.
TEST(Tables, Layouts) {
  struct Case {
    const char* name;
    std::vector<std::string> headers;
    std::vector<std::vector<std::string>> rows;
    std::string printed;
  };
  const Case cases[] = {
      {"ids exact, CJK aligned",
       {"user_id", "name"},
       {{"42", "Alice"}, {"158148418242", "张三"}},
       "  USER ID         NAME   \n"
       "---------------+--------\n"
       "  42              Alice  \n"
       "  158148418242    张三   \n"},
      {"header only",
       {"TOOL", "PARAMS", "DESCRIPTION"},
       {},
       "  TOOL    PARAMS    DESCRIPTION  \n"
       "-------+--------+--------------\n"},
      {"multi-line cell; escapes in a cell never reach the terminal",
       {"a", "b"},
       {{"x\nyy", "\x1b[32mok\x1b[0m"}},
       "  A     B            \n"
       "-----+--------------\n"
       "  x     \xef\xbf\xbd[32mok\xef\xbf\xbd[0m  \n"
       "  yy                 \n"},
      {"header full stops and underscores",
       {"v.2", "1.5", "x_1.2", "__", "a. b", ""},
       {{"1", "2", "3", "4", "5", "6"}},
       "  V 2    1.5    X 1.2          A  B       \n"
       "------+-----+-------+----+------+----\n"
       "  1      2      3        4     5       6  \n"},
      {"short rows",
       {"one", "two"},
       {{"1"}, {"1", "2", "3"}},
       "  ONE    TWO       \n"
       "------+-----+----\n"
       "  1                \n"
       "  1      2      3  \n"},
  };
  for (const auto& c : cases) {
    StringWriter w;
    PrintTable(w, c.headers, c.rows);
    EXPECT_EQ(w.text(), c.printed) << c.name;
  }
}

// Headers and cells are outside text: C0 controls but tab and line feed, DEL and C1
// controls become U+FFFD before the layout measures them.
TEST(Tables, OutsideTextLosesItsControlCharacters) {
  // r is the replacement named in the comment above, spelt once as bytes.
  const std::string r = "\xef\xbf\xbd";
  const std::pair<std::string, std::string> cases[] = {
      {"\x1b]0;title\x07", r + "]0;title" + r},
      {"clear\x1b[2J", "clear" + r + "[2J"},
      {"cr\rdel\x7f", "cr" + r + "del" + r},
      {"c1 \xc2\x9b" "2J \xc2\x85", "c1 " + r + "2J " + r},
      {"tab\tstays", "tab\tstays"},
      {"张三 \xc2\xa0ok", "张三 \xc2\xa0ok"},
  };
  // With no headers there is no header line or separator, so the output is just the cell between
  // two-space margins.
  for (const auto& [cell, shown] : cases) {
    StringWriter w;
    PrintTable(w, {}, {{cell}});
    EXPECT_EQ(w.text(), "  " + shown + "  \n") << cell;
  }
  StringWriter w;
  // Headers are sanitised before upper-casing, so the letter after the replaced escape is
  // upper-cased too.
  PrintTable(w, {"id\x1b[1m"}, {});
  EXPECT_EQ(w.text(), "  ID" + r + "[1M  \n----------\n");
}

// The 51-column header wraps under the 30-column cap: breaking after "is" leaves 6 unused columns
// (cost 36), cheaper than after "that" (9 unused, cost 81), and the column stays 30 wide.
TEST(Tables, LongHeadersWrapAtSpaces) {
  StringWriter w;
  PrintTable(w, {"the first header that is longer than thirty columns", "id"}, {{"x", "1"}});
  EXPECT_EQ(w.text(),
            "  THE FIRST HEADER THAT IS          ID  \n"
            "  LONGER THAN THIRTY COLUMNS            \n"
            "---------------------------------+-----\n"
            "  x                                 1   \n");
}

// A trailing space, an embedded backslash-dot and non-ASCII text stay bare; only the cases in
// PrintCSV's test are quoted.
TEST(Csv, QuotingAndLineEnds) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain", "plain"},
      {"", ""},
      {"a,b", "\"a,b\""},
      {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"line\nbreak", "\"line\nbreak\""},
      {"cr\r", "\"cr\r\""},
      {" lead", "\" lead\""},
      {"\tx", "\"\tx\""},
      {"trail ", "trail "},
      {"\\.", "\"\\.\""},
      {"x\\.", "x\\."},
      {"张三", "张三"},
  };
  for (const auto& [field, encoded] : cases) {
    StringWriter w;
    ASSERT_TRUE(PrintCSV(w, {"h"}, {{field}}).ok());
    EXPECT_EQ(w.text(), "h\n" + encoded + "\n") << field;
  }
  // A final empty field still ends its record with a line feed after the comma, and the long id
  // stays as plain digits.
  StringWriter w;
  ASSERT_TRUE(PrintCSV(w, {"user_id", "name"}, {{"158148418242", "a"}, {"1", ""}}).ok());
  EXPECT_EQ(w.text(), "user_id,name\n158148418242,a\n1,\n");
}

}  // namespace
}  // namespace kelm::output
