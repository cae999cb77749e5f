/*
 * Tests for ResponseHeadReader using a table of line sequences, each with its expected status,
 * reason and headers. Further tests cover case-insensitive lookup, header validation, standard
 * reason phrases and form_urlencode escaping.
 */
#include "http/headers.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "http/form.hpp"

namespace tarmel::http {
namespace {

TEST(ResponseHeadReader, KeepsTheLastReplyOfTheHeaderLines) {
  struct Case {
    const char* name;
    std::vector<std::string> lines;
    int status;
    std::string reason;
    Headers headers;
  } cases[] = {
      {"plain reply",
       {"HTTP/1.1 200 OK\r\n", "Content-Type: text/plain\r\n", "X-A:  spaced \t\r\n", "\r\n"},
       200, "OK", {{"Content-Type", "text/plain"}, {"X-A", "spaced"}}},
      {"interim reply first",
       {"HTTP/1.1 100 Continue\r\n", "\r\n", "HTTP/1.1 201 Created\r\n", "Location: /x\r\n", "\r\n"},
       201, "Created", {{"Location", "/x"}}},
      {"followed redirect: only the last reply's headers",
       {"HTTP/1.1 302 Found\r\n", "Location: https://b.example/\r\n", "Content-Type: text/html\r\n", "\r\n",
        "HTTP/1.1 200 OK\r\n", "Content-Type: application/json\r\n", "\r\n"},
       200, "OK", {{"Content-Type", "application/json"}}},
      {"HTTP/2 has no reason", {"HTTP/2 404\r\n", "server: x\r\n"}, 404, "", {{"server", "x"}}},
      {"folded line", {"HTTP/1.1 200 OK", "X-A: one", "\t two", "X-B: b"}, 200, "OK",
       {{"X-A", "one two"}, {"X-B", "b"}}},
      {"lines that are not headers",
       {"HTTP/1.1 200 OK", "no colon here", ": no name", "Bad Name: x", "X-Empty:"}, 200, "OK",
       {{"X-Empty", ""}}},
      {"a malformed status line starts nothing", {"HTTP/1.1 20 OK", "X-A: a"}, 0, "", {{"X-A", "a"}}},
      {"a status line without a code", {"HTTP/1.1", "X-A: a"}, 0, "", {{"X-A", "a"}}},
  };
  // Each case gets a fresh reader, and SCOPED_TRACE adds the case name to any failure inside the
  // loop.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ResponseHeadReader reader;
    for (const auto& l : c.lines) reader.feed_line(l);
    // Cases with no valid status line expect status 0, so has_status must be true exactly when a
    // nonzero status is expected.
    EXPECT_EQ(reader.has_status(), c.status != 0);
    EXPECT_EQ(reader.head().status, c.status);
    EXPECT_EQ(reader.head().reason, c.reason);
    EXPECT_EQ(reader.head().headers, c.headers);
  }
}

TEST(Headers, FindsNamesWithoutRegardToCase) {
  // The two Content-Type entries differ only in case, which checks that the first one wins.
  Headers h{{"Content-Type", "a"}, {"content-type", "b"}, {"X-Y", "c"}};
  ASSERT_NE(find_header(h, "CONTENT-TYPE"), nullptr);
  EXPECT_EQ(*find_header(h, "CONTENT-TYPE"), "a");
  EXPECT_EQ(find_header(h, "X-Z"), nullptr);
  EXPECT_TRUE(valid_header_name("X-Tessel-App-Id"));
  EXPECT_FALSE(valid_header_name(""));
  EXPECT_FALSE(valid_header_name("X:Y"));
  // The length 3 keeps the embedded NUL; building the string from the literal alone would stop at
  // it.
  EXPECT_FALSE(valid_header_value(std::string("a\0b", 3)));
  EXPECT_FALSE(valid_header_value("a\nb"));
  EXPECT_TRUE(valid_header_value("Bearer abc ü"));
}

TEST(Headers, StandardReasonPhrases) {
  EXPECT_EQ(reason_phrase(429), "Too Many Requests");
  EXPECT_EQ(reason_phrase(503), "Service Unavailable");
  EXPECT_EQ(reason_phrase(200), "OK");
  // 614 is not a listed code, so the phrase is empty.
  EXPECT_EQ(reason_phrase(614), "");
}

TEST(FormUrlencode, EscapesEveryByteButTheUnreservedOnes) {
  // The colons become %3A and the space becomes '+', while '-' and '_' stay as they are.
  EXPECT_EQ(form_urlencode({{"client_id", "kelm-cli-ab c"},
                            {"grant_type", "urn:ietf:params:oauth:grant-type:device_code"}}),
            "client_id=kelm-cli-ab+c&grant_type=urn%3Aietf%3Aparams%3Aoauth%3Agrant-type%3Adevice_code");
  // The reserved characters '&', '=', '+' and '%' are escaped in names and values alike, and é
  // goes out as its two UTF-8 bytes.
  EXPECT_EQ(form_urlencode({{"a&b", "=+%é~._-"}}), "a%26b=%3D%2B%25%C3%A9~._-");
  EXPECT_EQ(form_urlencode({{"empty", ""}}), "empty=");
  EXPECT_EQ(form_urlencode({}), "");
}

}  // namespace
}  // namespace tarmel::http
