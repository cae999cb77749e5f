/*
 * Checks ReadResponse against its committed fixture from three sides. At scale 1 the generator
 * must produce the fixture's canonical text exactly, and at a large scale it gives a reply of over
 * a megabyte. Reading either text and writing it pretty must return the same bytes, and scrambled
 * copies of the large reply must also write the canonical bytes. Edge values are then checked in
 * the parsed record. A table of edits to the fixture checks that a nested failure becomes the
 * whole reply's failure, with the nested message unchanged.
 */
#include "protocol/read/responses.hpp"

#include <cmath>

#include <gtest/gtest.h>

#include "testing/gen_read_model.hpp"
#include "testing/read_model_cases.hpp"

// The read response against its committed fixture: the same bytes back, values in
// the record, failures deep in the tree.

namespace tarmel::protocol::read {
namespace {

using testing::read_write;

// About 1 MB of canonical text.
constexpr std::size_t kLargeResponseScale = 70;

// This path is given to source_file; the first test treats an empty read as a missing fixture.
const char* const kFixture = "testing/fixtures/read_model/read_response.json";

// Parses the text as a ReadResponse and writes it back pretty; every round-trip test compares this
// output with canonical text.
std::string read_then_write_pretty(std::string_view text) { return testing::read_pretty<ReadResponse>(text); }

// ---------------------------------------------------------------- the realistic reply

TEST(ReadResponseFixture, GeneratorGivesTheCommittedFixture) {
  const std::string committed = testing::source_file(kFixture);
  ASSERT_FALSE(committed.empty()) << "missing " << kFixture;
  // Scale 1 is the committed fixture, so any change to the generator or to canonical writing shows
  // up here as a byte difference.
  EXPECT_EQ(testing::tree::canonical(testing::gen::read_response(1)), committed);
}

TEST(ReadResponseFixture, ReadsFromAValueAndWritesTheSameBytes) {
  const std::string committed = testing::source_file(kFixture);
  EXPECT_EQ(read_then_write_pretty(committed), committed);

  const std::string large = testing::tree::canonical(testing::gen::read_response(kLargeResponseScale));
  // At least 1 << 20 = 1048576 bytes, so the round trip is tried on a text past one megabyte.
  ASSERT_GE(large.size(), std::size_t{1} << 20);
  // EXPECT_TRUE on == keeps a failure from printing both megabyte strings.
  EXPECT_TRUE(read_then_write_pretty(large) == large);
}

// The values arrive in the record, not only the bytes back: the edges of each kind.
TEST(ReadResponseFixture, ValuesReachTheRecord) {
  auto v = json::parse(testing::tree::canonical(testing::gen::read_response(kLargeResponseScale)));
  ASSERT_TRUE(v.ok());
  auto r = json::from_value<ReadResponse>(std::move(*v));
  ASSERT_TRUE(r.ok()) << r.error().display();
  // The generator gives two chunks per unit of scale: 2 * 70 = 140.
  EXPECT_EQ(r->chunks.size(), 2 * kLargeResponseScale);
  // Control bytes, quotes, a backslash, a slash and multi-byte UTF-8 must all arrive as raw bytes
  // in the record.
  EXPECT_EQ(r->chunks[0].text, "Price:\t\xE2\x82\xAC" "12.99 \x01 \xE2\x80\x94 \"deal\" \\ /path \xF0\x9F\x98\x80 caf\xC3\xA9\x7F");
  EXPECT_EQ(r->chunks[0].confidence, 1.0);
  EXPECT_FALSE(r->chunks[1].container_id.has_value());
  // 4294968530 is 2^32 + 1234, so elapsed_ms must keep values past 32 bits.
  EXPECT_EQ(r->stats.elapsed_ms, 4294968530u);
  EXPECT_EQ(r->trace.ended_at, UINT64_MAX);
  ASSERT_TRUE(r->trace.scroll.has_value());
  // The sign of scroll_y must survive the reading, not only its magnitude.
  EXPECT_TRUE(std::signbit(r->trace.scroll->start.scroll_y));
  // 4294967295 is the largest value that fits in 32 unsigned bits.
  EXPECT_EQ(r->trace.scroll->end.chrome_frame_id, 4294967295u);
  EXPECT_EQ(r->trace.frame_registry[0].parent_frame_id, -1);
  EXPECT_EQ(r->visual_layers[0].z_index, -5);
  ASSERT_TRUE(r->page_information.has_value());
  EXPECT_EQ(r->page_information->objects.size(), 2 * kLargeResponseScale);
  EXPECT_EQ(r->page_information->text_spans[0].start_offset, -1);
  EXPECT_EQ(r->page_information->text_spans[0].end_offset, INT64_MAX);
  EXPECT_EQ(r->page_information->render_boxes[0].z_index, INT64_MIN);
  // The free-form attributes map keeps a full-width u64 and an explicit null.
  EXPECT_EQ(r->entities[0].attributes.find("big")->as_u64(), UINT64_MAX);
  EXPECT_TRUE(r->entities[0].attributes.find("none")->is_null());
  EXPECT_FALSE(r->entities[1].normalized_value.has_value());
  // An absent normalized value stays unset, while a present 0 is kept as a value.
  EXPECT_EQ(r->entities[2].normalized_value, json::JsonValue(0));
  EXPECT_EQ(r->action_candidates[0].policy.confirmation_token, "tok-123");
  // The second candidate's policy reads as a default-constructed ActionPolicyDecision.
  EXPECT_EQ(r->action_candidates[1].policy, ActionPolicyDecision{});
  EXPECT_EQ(r->action_candidates[1].risk.level, "low");
  ASSERT_TRUE(r->continuation.has_value());
  EXPECT_TRUE(r->continuation->has_more);
}

// Keys shuffled, unknown and repeated keys, nulls for unset keys, defaults left
// out, integers in float keys, other string escapes and records in array form: the
// same bytes come back.
TEST(ReadResponseFixture, ScrambledCopiesWriteTheCanonicalBytes) {
  const auto reply = testing::gen::read_response(kLargeResponseScale);
  const std::string canonical = testing::tree::canonical(reply);
  for (std::uint64_t seed : {1u, 2u, 3u}) {
    // Each seed gives a different scramble; the next assertion first checks that it really differs
    // from the canonical text.
    const std::string scrambled = testing::tree::Scrambler(seed).text(reply);
    ASSERT_NE(scrambled, canonical);
    EXPECT_TRUE(read_then_write_pretty(scrambled) == canonical) << "seed " << seed;
  }
}

// ---------------------------------------------------------------- failures deep in the tree

// A failure anywhere in the tree is the failure of the whole reply, its text as the
// nested record gives it.
TEST(ReadResponseFixture, NestedFailuresPassOnUnchanged) {
  // One damage: edits applied in order to a fresh copy of the fixture, and the exact message the
  // read must fail with.
  struct Damage {
    std::vector<std::pair<std::string, std::string>> set;  // path, JSON text ("-" removes)
    std::string want;
  };
  // Messages carry no path, only the nested record's own text. Numbers are typed by their JSON
  // form: "1e2" reads as the float 100.0 and fails a u32. 18446744073709551616, one past the u64
  // range, reads as the float 1.8446744073709552e+19. Where two edits would both fail, the
  // expected message shows which one the reader meets first.
  const std::vector<Damage> damages = {
      {{{"chunks/0/bounds", "-"}}, "missing field `bounds`"},
      {{{"chunks/0/evidence/viewport/width", "-"}}, "missing field `width`"},
      {{{"chunks/0/visualContext", R"(["r","in",null])"}}, "invalid length 7, expected struct VisualContext with 8 elements"},
      {{{"trace/scroll/start", "null"}}, "invalid type: null, expected struct ScrollStateTrace"},
      {{{"trace/scroll/rounds/1/before/scrollY", R"("x")"}}, R"(invalid type: string "x", expected f64)"},
      {{{"trace/frameRegistry/0/tabId", "-1"}}, "invalid value: integer `-1`, expected u32"},
      {{{"visualLayers/0/zIndex", "2147483648"}}, "invalid value: integer `2147483648`, expected i32"},
      {{{"notices/0/layerId", "false"}}, "invalid type: boolean `false`, expected a string"},
      {{{"images/0/evidence/viewport", "[1]"}}, "invalid length 1, expected struct EvidenceViewport with 2 elements"},
      {{{"evidence/screenshots/0/scrollRound", "1e2"}}, "invalid type: floating point `100.0`, expected u32"},
      {{{"visualGraph/nodes/1", R"(["n","k"])"}}, "invalid length 2, expected struct VisualGraphNode with 11 elements"},
      {{{"pageInformation/textSpans/0/rects/1/space", "5"}}, "invalid type: integer `5`, expected a string"},
      {{{"pageInformation/stats/objectCount", "18446744073709551616"}},
       "invalid type: floating point `1.8446744073709552e+19`, expected u32"},
      {{{"regions/0/columnIndex", "4294967296"}}, "invalid value: integer `4294967296`, expected u32"},
      {{{"entities/0/attributes", "null"}}, "invalid type: null, expected a map"},
      {{{"retrievalDiagnostics/rankedRegions/0/score/total", "-"}}, "missing field `total`"},
      {{{"actionCandidates/0/policy", "{}"}}, "missing field `state`"},
      {{{"actionCandidates/0/options/1/label", "-"}}, "missing field `label`"},
      {{{"continuation/stopReason", "-"}}, "missing field `stopReason`"},
      // Keys are met in byte order: canContinue before stats, then missing keys.
      {{{"stats", "5"}, {"canContinue", R"("true")"}}, R"(invalid type: string "true", expected a boolean)"},
      {{{"text", "-"}, {"trace/title", "1"}}, "invalid type: integer `1`, expected a string"},
      {{{"text", "-"}, {"sessionId", "-"}}, "missing field `text`"},
  };
  auto base = json::parse(testing::source_file(kFixture));
  ASSERT_TRUE(base.ok());
  for (const auto& d : damages) {
    // A fresh copy for each damage, so edits from earlier entries never carry over.
    json::JsonValue v = *base;
    for (const auto& [path, text] : d.set) {
      // A "-" erases the key at the path; any other text is parsed and replaces the value there.
      if (text == "-") {
        ASSERT_TRUE(testing::erase_at(v, path)) << path;
      } else {
        json::JsonValue* at = testing::at_path(v, path);
        ASSERT_NE(at, nullptr) << path;
        *at = *json::parse(text);
      }
    }
    auto r = json::from_value<ReadResponse>(std::move(v));
    // The first edited path names the failing entry.
    ASSERT_FALSE(r.ok()) << d.set[0].first;
    EXPECT_EQ(r.error().display(), d.want) << d.set[0].first;
  }
}

}  // namespace
}  // namespace tarmel::protocol::read
