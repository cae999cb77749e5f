/*
 * Checks read_session_list on a two-session fixture: success, and failure of the whole listing
 * when one session lacks its scroll state. It also checks an unset diagnostics value and an input
 * that is not an object.
 */
#include "protocol/session_list.hpp"

#include <gtest/gtest.h>

#include <string>

#include "json/record.hpp"
#include "testing/read_model_cases.hpp"

namespace tarmel::protocol {
namespace {

// A parse failure fails the test but still returns a null value, so the test goes on with it.
json::JsonValue fixture() {
  auto v = json::parse(testing::source_file("testing/fixtures/read_model/session_list.json"));
  EXPECT_TRUE(v) << v.error().display();
  return v ? std::move(*v) : json::JsonValue();
}

TEST(SessionListForTheLog, ReadsACopyAndFailsWhole) {
  const json::JsonValue data = fixture();
  auto listing = read_session_list(data);
  ASSERT_TRUE(listing) << listing.error().display();
  ASSERT_TRUE(listing->selection_diagnostics.has_value());
  EXPECT_EQ(listing->sessions.size(), 2u);

  // One session without its scroll state fails the listing, diagnostics and all; the
  // data handed in is left as it was.
  json::JsonValue broken = data;
  ASSERT_TRUE(testing::at_path(broken, "sessions/1")->as_object().erase("scroll"));
  const json::JsonValue before = broken;
  auto refused = read_session_list(broken);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "missing field `scroll`");
  // The broken input still equals its earlier copy, so reading left it as it was.
  EXPECT_EQ(broken, before);

  // A null diagnostics value reads as unset rather than failing the listing.
  json::JsonValue unset = data;
  *testing::at_path(unset, "selectionDiagnostics") = json::JsonValue();
  auto without = read_session_list(unset);
  ASSERT_TRUE(without) << without.error().display();
  EXPECT_FALSE(without->selection_diagnostics.has_value());

  auto text = read_session_list(json::JsonValue("sessions"));
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().display(), R"(invalid type: string "sessions", expected struct BrowserSessionListResponse)");
}

}  // namespace
}  // namespace tarmel::protocol
