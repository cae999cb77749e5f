#include "protocol/read/responses.hpp"

#include <cmath>

#include <gtest/gtest.h>

#include "testing/gen_read_model.hpp"
#include "testing/read_model_cases.hpp"

namespace tarmel::protocol::read {
namespace {

using testing::read_write;

// About 1 MB of canonical text.
constexpr std::size_t kLargeScale = 70;

const char* const kFixture = "testing/fixtures/read_model/read_response.json";

std::string read_then_write_pretty(std::string_view text) { return testing::read_pretty<ReadResponse>(text); }

// ---------------------------------------------------------------- the realistic reply

TEST(ReadResponseFixture, GeneratorGivesTheCommittedFixture) {
  const std::string committed = testing::source_file(kFixture);
  ASSERT_FALSE(committed.empty()) << "missing " << kFixture;
  EXPECT_EQ(testing::tree::canonical(testing::gen::read_response(1)), committed);
}

TEST(ReadResponseFixture, ReadsFromAValueAndWritesTheSameBytes) {
  const std::string committed = testing::source_file(kFixture);
  EXPECT_EQ(read_then_write_pretty(committed), committed);

  const std::string large = testing::tree::canonical(testing::gen::read_response(kLargeScale));
  ASSERT_GE(large.size(), std::size_t{1} << 20);
  EXPECT_TRUE(read_then_write_pretty(large) == large);
}

// The values arrive in the record, not only the bytes back: the edges of each kind.
TEST(ReadResponseFixture, ValuesReachTheRecord) {
  auto v = json::parse(testing::tree::canonical(testing::gen::read_response(kLargeScale)));
  ASSERT_TRUE(v.ok());
  auto r = json::from_value<ReadResponse>(std::move(*v));
  ASSERT_TRUE(r.ok()) << r.error().display();
  EXPECT_EQ(r->chunks.size(), 2 * kLargeScale);
  EXPECT_EQ(r->chunks[0].text, "Price:\t\xE2\x82\xAC" "12.99 \x01 \xE2\x80\x94 \"deal\" \\ /path \xF0\x9F\x98\x80 caf\xC3\xA9\x7F");
  EXPECT_EQ(r->chunks[0].confidence, 1.0);
  EXPECT_FALSE(r->chunks[1].container_id.has_value());
  EXPECT_EQ(r->stats.elapsed_ms, 4294968530u);
  EXPECT_EQ(r->trace.ended_at, UINT64_MAX);
  ASSERT_TRUE(r->trace.scroll.has_value());
  EXPECT_TRUE(std::signbit(r->trace.scroll->start.scroll_y));
  EXPECT_EQ(r->trace.scroll->end.chrome_frame_id, 4294967295u);
  EXPECT_EQ(r->trace.frame_registry[0].parent_frame_id, -1);
  EXPECT_EQ(r->visual_layers[0].z_index, -5);
  ASSERT_TRUE(r->page_information.has_value());
  EXPECT_EQ(r->page_information->objects.size(), 2 * kLargeScale);
  EXPECT_EQ(r->page_information->text_spans[0].start_offset, -1);
  EXPECT_EQ(r->page_information->text_spans[0].end_offset, INT64_MAX);
  EXPECT_EQ(r->page_information->render_boxes[0].z_index, INT64_MIN);
  EXPECT_EQ(r->entities[0].attributes.find("big")->as_u64(), UINT64_MAX);
  EXPECT_TRUE(r->entities[0].attributes.find("none")->is_null());
  EXPECT_FALSE(r->entities[1].normalized_value.has_value());
  EXPECT_EQ(r->entities[2].normalized_value, json::JsonValue(0));
  EXPECT_EQ(r->action_candidates[0].policy.confirmation_token, "tok-123");
  EXPECT_EQ(r->action_candidates[1].policy, ActionPolicyDecision{});
  EXPECT_EQ(r->action_candidates[1].risk.level, "low");
  ASSERT_TRUE(r->continuation.has_value());
  EXPECT_TRUE(r->continuation->has_more);
}

// Keys shuffled, unknown and repeated keys, nulls for unset keys, defaults left
// out, integers in float keys, other string escapes and records in array form: the
// same bytes come back.
TEST(ReadResponseFixture, ScrambledCopiesWriteTheCanonicalBytes) {
  const auto reply = testing::gen::read_response(kLargeScale);
  const std::string canonical = testing::tree::canonical(reply);
  for (std::uint64_t seed : {1u, 2u, 3u}) {
    const std::string scrambled = testing::tree::Scrambler(seed).text(reply);
    ASSERT_NE(scrambled, canonical);
    EXPECT_TRUE(read_then_write_pretty(scrambled) == canonical) << "seed " << seed;
  }
}

// ---------------------------------------------------------------- failures deep in the tree

// A failure anywhere in the tree is the failure of the whole reply, its text as the
// nested record gives it.
TEST(ReadResponseFixture, NestedFailuresPassOnUnchanged) {
  struct Damage {
    std::vector<std::pair<std::string, std::string>> set;  // path, JSON text ("-" removes)
    std::string want;
  };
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
    json::JsonValue v = *base;
    for (const auto& [path, text] : d.set) {
      if (text == "-") {
        ASSERT_TRUE(testing::erase_at(v, path)) << path;
      } else {
        json::JsonValue* at = testing::at_path(v, path);
        ASSERT_NE(at, nullptr) << path;
        *at = *json::parse(text);
      }
    }
    auto r = json::from_value<ReadResponse>(std::move(v));
    ASSERT_FALSE(r.ok()) << d.set[0].first;
    EXPECT_EQ(r.error().display(), d.want) << d.set[0].first;
  }
}

// ---------------------------------------------------------------- read response, continuation

const std::string kMinimalOut =
    R"({"documentVersion":null,"text":"t","chunks":[],"stats":{"rounds":1,"screens":2,"elapsedMs":3,"stopReason":"s"},)"
    R"("trace":{"url":"u","title":"t","startedAt":1,"endedAt":2,"visualStability":null,"scroll":null,"scrollers":[],)"
    R"("frameRegistry":[]},"sessionId":"s","canContinue":false,"visualState":null,"notices":[],"visualLayers":[],)"
    R"("warnings":[],"references":[],"images":[],"regions":[],"entities":[],"focusSets":[],"actionCandidates":[]})";

TEST(ReadResponseRecord, ObjectForm) {
  const std::string required =
      R"("text":"t","chunks":[],"stats":[1,2,3,"s"],"trace":["u","t",null,1,2],"sessionId":"s","canContinue":false)";
  testing::expect_cases({
      {read_write<ReadResponse>, "{" + required + R"(,"operationWindow":{"x":1},"url":"x"})", kMinimalOut},
      {read_write<ReadResponse>,
       "{" + required + R"(,"responseId":null,"continuation":null,"pageInformation":null,"visualState":null})",
       kMinimalOut},
      {read_write<ReadResponse>, "{}", "missing field `text`"},
      {read_write<ReadResponse>, R"({"chunks":[],"stats":[1,2,3,"s"],"trace":["u","t",null,1,2],"canContinue":true})",
       "missing field `text`"},
      {read_write<ReadResponse>, R"({"text":"t","stats":[1,2,3,"s"],"trace":["u","t",null,1,2],"sessionId":"s"})",
       "missing field `chunks`"},
      {read_write<ReadResponse>, R"({"text":"t","chunks":[],"stats":[1,2,3,"s"],"trace":["u","t",null,1,2],"sessionId":"s"})",
       "missing field `canContinue`"},
      {read_write<ReadResponse>, "{" + required + R"(,"chunks":null})", "invalid type: null, expected a sequence"},
      {read_write<ReadResponse>, "{" + required + R"(,"notices":null})", "invalid type: null, expected a sequence"},
      {read_write<ReadResponse>, "{" + required + R"(,"regions":null})", "invalid type: null, expected a sequence"},
      {read_write<ReadResponse>, "{" + required + R"(,"stats":null})", "invalid type: null, expected struct ReadStats"},
      {read_write<ReadResponse>, "{" + required + R"(,"canContinue":"true"})",
       R"(invalid type: string "true", expected a boolean)"},
      {read_write<ReadResponse>, "{" + required + R"(,"documentVersion":3})",
       "invalid type: integer `3`, expected a string"},
      {read_write<ReadResponse>, "{" + required + R"(,"continuation":{"hasMore":true}})", "missing field `stopReason`"},
      {read_write<ReadResponse>, "null", "invalid type: null, expected struct ReadResponse"},
      {read_write<ReadContinuation>, "5", "invalid type: integer `5`, expected struct ReadContinuation"},
      {read_write<ReadContinuation>, "true", "invalid type: boolean `true`, expected struct ReadContinuation"},
      {read_write<ReadContinuation>, R"("more")", R"(invalid type: string "more", expected struct ReadContinuation)"},
      {read_write<ReadContinuation>, R"({"stopReason":"s","hasMore":1})", "invalid type: integer `1`, expected a boolean"},
  });
}

TEST(ReadResponseRecord, ArrayForm) {
  const std::string first8 = R"([null,null,"t",[],[1,2,3,"s"],["u","t",null,1,2],"s",false)";
  testing::expect_cases({
      // The two leading optional keys may be missing; text may not.
      {read_write<ReadResponse>, "[]", "invalid length 2, expected struct ReadResponse with 23 elements"},
      {read_write<ReadResponse>, R"([null,null,"t",[],[1,2,3,"s"],["u","t",null,1,2],"s"])",
       "invalid length 7, expected struct ReadResponse with 23 elements"},
      {read_write<ReadResponse>, first8 + "]", kMinimalOut},
      {read_write<ReadResponse>, first8 + ",null,[],[],[],[],[],null,null,null,[],[],[],null,[],null]", kMinimalOut},
      {read_write<ReadResponse>, first8 + ",null,[],[],[],[],[],null,null,null,[],[],[],null,[],null,0]",
       "invalid length 24, expected fewer elements in array"},
      {read_write<ReadResponse>, R"([1])", "invalid type: integer `1`, expected a string"},
      {read_write<ReadContinuation>, "[true]", "invalid length 1, expected struct ReadContinuation with 2 elements"},
      {read_write<ReadContinuation>, R"([true,"s"])", R"({"hasMore":true,"stopReason":"s"})"},
      {read_write<ReadContinuation>, R"([true,"s",null])", "invalid length 3, expected fewer elements in array"},
      {read_write<ReadContinuation>, R"([1,"s",null])", "invalid type: integer `1`, expected a boolean"},
  });
}

// ---------------------------------------------------------------- page information index

TEST(PageInformationRecords, ObjectAndArrayForms) {
  const std::string tb = R"([1,2,3,4,"page","f"])";
  const std::string tb_out = R"({"x":1.0,"y":2.0,"width":3.0,"height":4.0,"space":"page","frameUid":"f"})";
  const std::string head12 = R"(["o","k",null,)" + tb + R"(,[],[],[],[],[],null,[],[])";
  const std::string object16 = head12 + R"(,0.5,[],[],["f","d","s",null,null,"g"])";
  testing::expect_cases({
      {read_write<PageInformationIndex>, R"({"schemaVersion":"v","documentId":"d","generatedAt":1,"stats":[0,0,0]})",
       R"({"schemaVersion":"v","documentId":"d","generatedAt":1,"objects":[],"sourceNodes":[],"textSpans":[],)"
       R"("renderBoxes":[],"focusSets":[],"diagnostics":[],"stats":{"objectCount":0,"textSpanCount":0,)"
       R"("renderBoxCount":0}})"},
      {read_write<PageInformationIndex>, R"({"schemaVersion":"v","documentId":"d","generatedAt":1})",
       "missing field `stats`"},
      {read_write<PageInformationIndex>, R"({"schemaVersion":"v","documentId":"d","generatedAt":-1,"stats":[0,0,0]})",
       "invalid value: integer `-1`, expected u64"},
      {read_write<PageInformationIndex>, R"(["v","d",1,[],[],[],[],[],[]])",
       "invalid length 9, expected struct PageInformationIndex with 10 elements"},
      {read_write<PageInformationStats>, "[4294967296,0,0]", "invalid value: integer `4294967296`, expected u32"},
      {read_write<PageInformationStats>, "[-1,0,0]", "invalid value: integer `-1`, expected u32"},
      {read_write<TypedBounds>, R"({"x":1,"y":2,"width":3,"height":4,"space":"page"})", "missing field `frameUid`"},
      {read_write<TypedBounds>, tb, tb_out},
      {read_write<ObjectIdentity>, R"(["f","d","s"])", "invalid length 5, expected struct ObjectIdentity with 7 elements"},
      {read_write<DomSourceNode>, R"({"id":"n","frameUid":"f","sourceScope":"m","pathHash":7})",
       "invalid type: integer `7`, expected a string"},
      {read_write<DomSourceNode>, R"(["n","f","m"])", "invalid length 3, expected struct DomSourceNode with 6 elements"},
      {read_write<TextSpan>, R"({"id":"t","sourceNodeId":"n","startOffset":-1,"endOffset":2,"text":"x"})",
       "missing field `rects`"},
      {read_write<TextSpan>, R"({"id":"t","sourceNodeId":"n","startOffset":-1,"endOffset":2.0,"text":"x","rects":[]})",
       "invalid type: floating point `2.0`, expected i64"},
      {read_write<TextSpan>, R"({"id":"t","sourceNodeId":"n","startOffset":-1,"endOffset":2,"text":"x","rects":[]})",
       R"({"id":"t","sourceNodeId":"n","startOffset":-1,"endOffset":2,"text":"x","rects":[]})"},
      {read_write<TextSpan>, R"(["t","n",0,1,"x"])", "invalid length 5, expected struct TextSpan with 8 elements"},
      {read_write<RenderBox>, R"({"id":"b","bounds":)" + tb + R"(,"visibleRatio":1,"zIndex":null})",
       R"({"id":"b","bounds":)" + tb_out + R"(,"visibleRatio":1.0,"occludedBy":[]})"},
      {read_write<RenderBox>, R"({"id":"b","bounds":)" + tb + R"(,"visibleRatio":1,"zIndex":"auto"})",
       R"(invalid type: string "auto", expected i64)"},
      {read_write<RenderBox>, R"({"id":"b","bounds":)" + tb + R"(,"visibleRatio":1,"occludedBy":null})",
       "invalid type: null, expected a sequence"},
      {read_write<RenderBox>, R"(["b"])", "invalid length 2, expected struct RenderBox with 7 elements"},
      {read_write<VisualObject>, R"({"id":"o","kind":"k","bounds":)" + tb + R"(,"confidence":1,"identity":null})",
       "invalid type: null, expected struct ObjectIdentity"},
      {read_write<VisualObject>, R"({"id":"o","kind":"k","bounds":)" + tb + R"(,"confidence":1})",
       "missing field `identity`"},
      // reasons and uncertainty may be missing, identity after them may not.
      {read_write<VisualObject>, head12 + "]", "invalid length 12, expected struct VisualObject with 18 elements"},
      {read_write<VisualObject>, head12 + ",0.5,[]]", "invalid length 15, expected struct VisualObject with 18 elements"},
      {read_write<VisualObject>, head12 + ",0.5,[],[]]",
       "invalid length 15, expected struct VisualObject with 18 elements"},
      {read_write<VisualObject>, object16 + "]",
       R"({"id":"o","kind":"k","bounds":)" + tb_out +
           R"(,"sourceNodeIds":[],"textSpanIds":[],"renderBoxIds":[],"mediaIds":[],"actionIds":[],"childIds":[],)"
           R"("evidenceIds":[],"confidence":0.5,"reasons":[],"uncertainty":[],"identity":{"frameUid":"f",)"
           R"("documentId":"d","sourceFingerprint":"s","geometryFingerprint":"g"}})"},
      {read_write<VisualObject>, object16 + ",null,null,1]", "invalid length 19, expected fewer elements in array"},
      {read_write<FocusSet>, R"({"id":"f","documentId":"d","preferredGranularity":"g","createdFrom":"c"})",
       "missing field `purpose`"},
      {read_write<FocusSet>, R"(["f","d",null,[],[],"g","p"])", "invalid length 7, expected struct FocusSet with 10 elements"},
      {read_write<FocusSet>, R"(["f","d",null,["region-nowhere"],[],"g","p","c"])",
       R"({"id":"f","documentId":"d","includeRegionIds":["region-nowhere"],"excludeRegionIds":[],)"
       R"("preferredGranularity":"g","purpose":"p","createdFrom":"c","evidenceIds":[],"diagnostics":[]})"},
  });
}

// ---------------------------------------------------------------- regions and entities

TEST(RegionRecords, ObjectAndArrayForms) {
  const std::string score8 = "[1,0.5,0,0,0,0,-0.25,2]";
  const std::string score_out = R"({"intentMatch":1.0,"rolePrior":0.5,"visualSalience":0.0,"graphAuthority":0.0,)"
                                R"("evidenceQuality":0.0,"freshness":0.0,"riskPenalty":-0.25,"total":2.0})";
  const std::string entity = R"("id":"e","type":"price","confidence":1)";
  const std::string entity_out = R"({"id":"e","type":"price","attributes":{},"sourceRegionIds":[],"evidenceIds":[],)";
  testing::expect_cases({
      {read_write<PageRegionsResponse>, R"({"sessionId":"s","url":"u","title":"t","count":3,"generatedAt":1,)"
                                        R"("regions":[],"pageInformation":null,"retrievalDiagnostics":null})",
       R"({"sessionId":"s","url":"u","title":"t","count":3,"generatedAt":1,"sourceDocumentVersion":null,)"
       R"("visualState":null,"regions":[],"entities":[],"focusSets":[]})"},
      {read_write<PageRegionsResponse>, R"({"url":"u","title":"t","count":3,"generatedAt":1})", "missing field `sessionId`"},
      {read_write<PageRegionsResponse>, R"({"sessionId":"s","url":"u","title":"t","count":-1,"generatedAt":1})",
       "invalid value: integer `-1`, expected u32"},
      {read_write<PageRegionsResponse>, R"({"sessionId":"s","url":"u","title":"t","count":1.5,"generatedAt":1})",
       "invalid type: floating point `1.5`, expected u32"},
      {read_write<PageRegionsResponse>, R"({"sessionId":"s","url":"u","title":"t","count":1,"generatedAt":1,"regions":null})",
       "invalid type: null, expected a sequence"},
      {read_write<PageRegionsResponse>, R"(["s","u","t",1])",
       "invalid length 4, expected struct PageRegionsResponse with 13 elements"},
      {read_write<PageRegionsResponse>, R"(["s","u","t",4294967295,1])",
       R"({"sessionId":"s","url":"u","title":"t","count":4294967295,"generatedAt":1,"sourceDocumentVersion":null,)"
       R"("visualState":null,"regions":[],"entities":[],"focusSets":[]})"},
      // Every key between bounds and confidence may be missing.
      {read_write<PageRegion>, R"(["r","k",null,[1,2,3,4]])", "invalid length 13, expected struct PageRegion with 20 elements"},
      {read_write<PageRegion>, R"({"id":"r","kind":"k","confidence":1,"columnIndex":0,"rowIndex":null})",
       "missing field `bounds`"},
      {read_write<PageRegion>, R"({"id":"r","kind":"k","bounds":null,"confidence":1})",
       "invalid type: null, expected struct Bounds"},
      {read_write<PageRegion>, R"({"id":"r","kind":"k","bounds":[1,2,3,4],"confidence":"0.9"})",
       R"(invalid type: string "0.9", expected f64)"},
      {read_write<PageRegion>, R"({"id":"r","kind":"k","bounds":[1,2,3,4],"confidence":1,"columnIndex":-1})",
       "invalid value: integer `-1`, expected u32"},
      {read_write<PageRegion>, R"({"id":"r","kind":"k","bounds":[1,2,3,4],"confidence":1,"columnIndex":0,"score":9})",
       R"({"id":"r","kind":"k","bounds":{"x":1.0,"y":2.0,"width":3.0,"height":4.0},"objectIds":[],)"
       R"("childRegionIds":[],"entityIds":[],"actionIds":[],"evidenceIds":[],"graphFeatureIds":[],)"
       R"("confidence":1.0,"reasons":[],"uncertainty":[],"columnIndex":0})"},
      // Attributes are written in byte order and keep their nulls; a null
      // normalizedValue is none, every other value is kept.
      {read_write<PageEntity>, "{" + entity + R"(,"attributes":{"b":1,"a":null,"B":[]},"normalizedValue":null})",
       R"({"id":"e","type":"price","attributes":{"B":[],"a":null,"b":1},"sourceRegionIds":[],"evidenceIds":[],)"
       R"("confidence":1.0,"reasons":[]})"},
      {read_write<PageEntity>, "{" + entity + R"(,"normalizedValue":false})",
       entity_out + R"("normalizedValue":false,"confidence":1.0,"reasons":[]})"},
      {read_write<PageEntity>, "{" + entity + R"(,"normalizedValue":0})",
       entity_out + R"("normalizedValue":0,"confidence":1.0,"reasons":[]})"},
      {read_write<PageEntity>, "{" + entity + R"(,"normalizedValue":[]})",
       entity_out + R"("normalizedValue":[],"confidence":1.0,"reasons":[]})"},
      {read_write<PageEntity>, "{" + entity + R"(,"normalizedValue":{"z":1,"a":2}})",
       entity_out + R"("normalizedValue":{"a":2,"z":1},"confidence":1.0,"reasons":[]})"},
      {read_write<PageEntity>, "{" + entity + R"(,"attributes":null})", "invalid type: null, expected a map"},
      {read_write<PageEntity>, "{" + entity + R"(,"attributes":[]})", "invalid type: sequence, expected a map"},
      {read_write<PageEntity>, R"(["e","t",{},[],[],null,null])", "invalid length 7, expected struct PageEntity with 9 elements"},
      {read_write<RegionScoreBreakdown>, R"({"intentMatch":1,"rolePrior":1,"visualSalience":1,"graphAuthority":1,)"
                                         R"("evidenceQuality":1,"freshness":1,"riskPenalty":1})",
       "missing field `total`"},
      {read_write<RegionScoreBreakdown>, "[1,0.5,0,0,0,0,-0.25]",
       "invalid length 7, expected struct RegionScoreBreakdown with 8 elements"},
      {read_write<RankedRegion>, R"(["r",)" + score8 + "]", R"({"regionId":"r","score":)" + score_out + R"(,"why":[]})"},
      {read_write<RankedRegion>, R"({"regionId":"r","score":)" + score8 + R"(,"why":["a",1]})",
       "invalid type: integer `1`, expected a string"},
      {read_write<RegionRetrievalDefaultIntent>, "[]",
       "invalid length 0, expected struct RegionRetrievalDefaultIntent with 3 elements"},
      {read_write<RegionRetrievalDiagnostics>, R"({"schemaVersion":"v","generatedAt":1,"defaultIntent":{}})",
       "missing field `goal`"},
      {read_write<RegionRetrievalDiagnostics>, R"(["v",1])",
       "invalid length 2, expected struct RegionRetrievalDiagnostics with 5 elements"},
      {read_write<RegionRetrievalDiagnostics>, R"(["v",1,["g"]])",
       R"({"schemaVersion":"v","generatedAt":1,"defaultIntent":{"goal":"g","includeRoles":[],"excludeRoles":[]},)"
       R"("rankedRegions":[],"diagnostics":[]})"},
  });
}

// ---------------------------------------------------------------- keys that share a name

// The same key name has a different kind, class or write rule in different records.
TEST(ReadModelRecords, SameNameKeysDifferAcrossRecords) {
  const std::string tb = R"({"x":1.0,"y":2.0,"width":3.0,"height":4.0,"space":"page","frameUid":"f"})";
  const std::string stability = R"("waitedMs":1,"stable":true,"mutationCount":2,"pendingImageCount":3,"fontReady":false)";
  const std::string frame = R"("frameUid":"f","tabId":1,"chromeFrameId":0,"parentFrameId":-1,"url":"u",)"
                            R"("accessibleByContentScript":true,"injected":false,"lastSeenAt":1)";
  const std::string state = R"("atBottom":false,"scrollY":0.0,"scrollHeight":1.0,"viewportHeight":1.0)";
  testing::expect_cases({
      // zIndex: 64-bit in a render box, 32-bit in a visual layer.
      {read_write<RenderBox>, R"({"id":"b","bounds":[1,2,3,4,"page","f"],"visibleRatio":1,"zIndex":2147483648})",
       R"({"id":"b","bounds":)" + tb + R"(,"visibleRatio":1.0,"zIndex":2147483648,"occludedBy":[]})"},
      {read_write<VisualLayer>, R"(["l","k","s","t",[1,2,3,4],2147483648,"p","e",true,false])",
       "invalid value: integer `2147483648`, expected i32"},
      // bounds: a plain rectangle in a region, a typed one in a visual object.
      {read_write<PageRegion>, R"({"id":"r","kind":"k","bounds":[1,2,3,4],"confidence":1})",
       R"({"id":"r","kind":"k","bounds":{"x":1.0,"y":2.0,"width":3.0,"height":4.0},"objectIds":[],)"
       R"("childRegionIds":[],"entityIds":[],"actionIds":[],"evidenceIds":[],"graphFeatureIds":[],)"
       R"("confidence":1.0,"reasons":[],"uncertainty":[]})"},
      {read_write<VisualObject>, R"({"id":"o","kind":"k","bounds":[1,2,3,4],"confidence":1,"identity":["f","d","s",null,null,"g"]})",
       "invalid length 4, expected struct TypedBounds with 7 elements"},
      // bounds: required in a link, optional (written null) in an image.
      {read_write<LinkReference>, R"({"id":"r","href":"h","text":"t","bounds":null})",
       "invalid type: null, expected struct Bounds"},
      {read_write<ImageReference>, R"({"id":"i","sourceUrl":"u","width":1,"height":2,"sourceType":"s","bounds":null})",
       R"({"id":"i","sourceUrl":"u","width":1,"height":2,"alt":null,"sourceType":"s","bounds":null})"},
      // width: an unsigned 32-bit pixel count in an image, a float in a viewport.
      {read_write<ImageReference>, R"({"id":"i","sourceUrl":"u","width":800.0,"height":2,"sourceType":"s"})",
       "invalid type: floating point `800.0`, expected u32"},
      {read_write<EvidenceViewport>, R"({"width":800,"height":600})", R"({"width":800.0,"height":600.0})"},
      // confidence: required on an edge, optional on a node.
      {read_write<VisualGraphEdge>, R"({"id":"e","from":"a","to":"b","relation":"r"})", "missing field `confidence`"},
      {read_write<VisualGraphNode>, R"({"id":"n","kind":"k","sourceId":"s"})",
       R"({"id":"n","kind":"k","sourceId":"s","reasons":[]})"},
      // confidence: written null when unset in a chunk, left out in evidence.
      {read_write<Chunk>, R"({"id":"c","text":"t","bounds":[1,2,3,4],"evidence":)"
                          R"(["e","s",[1,2,3,4],[1,1],0,"m",null,null,null,null,null]})",
       R"({"id":"c","text":"t","bounds":{"x":1.0,"y":2.0,"width":3.0,"height":4.0},"containerId":null,"role":null,)"
       R"("confidence":null,"repeated":null,"referenceIds":[],"imageIds":[],"evidence":{"id":"e","screenshotId":"s",)"
       R"("bounds":{"x":1.0,"y":2.0,"width":3.0,"height":4.0},"viewport":{"width":1.0,"height":1.0},)"
       R"("scrollRound":0,"sourceScope":"m","reasons":[]}})"},
      // evidence: required for an action candidate, optional for a chunk.
      {read_write<ActionCandidate>, R"({"id":"a","kind":"k","label":"l","bounds":[1,2,3,4],"enabled":true,"evidence":null})",
       "invalid type: null, expected struct VisualEvidence"},
      // frameId: a required string of a scroller, optional in a scroll state.
      {read_write<ScrollerContext>, R"(["s","k",null])", "invalid type: null, expected a string"},
      {read_write<ScrollStateTrace>, "{" + state + R"(,"frameId":null})", "{" + state + R"(,"scroller":null,"stuck":null})"},
      // stuck: left out when unset in a scroller, written null in a scroll state.
      {read_write<ScrollerContext>,
       R"(["s","k","f",null,null,null,null,[1,2,3,4],0,0,1,1,1,1,0,0,true,false,"r",1,null])",
       R"({"id":"s","kind":"k","frameId":"f","viewportBounds":{"x":1.0,"y":2.0,"width":3.0,"height":4.0},)"
       R"("scrollTop":0.0,"scrollLeft":0.0,"scrollHeight":1.0,"scrollWidth":1.0,"viewportHeight":1.0,)"
       R"("viewportWidth":1.0,"remainingY":0.0,"remainingX":0.0,"atStartY":true,"atEndY":false,)"
       R"("selectedReason":"r","confidence":1.0})"},
      // chromeFrameId: required in a frame entry, optional in a scroll state;
      // unsigned in both.
      {read_write<FrameRegistryEntry>, R"({"frameUid":"f","tabId":1,"parentFrameId":-1,"url":"u",)"
                                       R"("accessibleByContentScript":true,"injected":false,"lastSeenAt":1})",
       "missing field `chromeFrameId`"},
      {read_write<ScrollStateTrace>, "{" + state + R"(,"chromeFrameId":-1})", "invalid value: integer `-1`, expected u32"},
      // error: written null when unset in a stability trace, left out in a frame entry.
      {read_write<VisualStabilityTrace>, "{" + stability + "}", "{" + stability + R"(,"error":null})"},
      {read_write<FrameRegistryEntry>, "{" + frame + R"(,"error":null})", "{" + frame + "}"},
      // documentId: optional in a read trace, required in the page information index.
      {read_write<ReadTrace>, R"({"url":"u","title":"t","documentId":null,"startedAt":1,"endedAt":2})",
       R"({"url":"u","title":"t","startedAt":1,"endedAt":2,"visualStability":null,"scroll":null,"scrollers":[],)"
       R"("frameRegistry":[]})"},
      {read_write<PageInformationIndex>, R"({"schemaVersion":"v","generatedAt":1,"stats":[0,0,0]})",
       "missing field `documentId`"},
      // sourceNodeId: required in a text span, optional in a render box.
      {read_write<TextSpan>, R"({"id":"t","sourceNodeId":null,"startOffset":0,"endOffset":1,"text":"x","rects":[]})",
       "invalid type: null, expected a string"},
      {read_write<RenderBox>, R"(["b",null,[1,2,3,4,"page","f"],1])",
       R"({"id":"b","bounds":)" + tb + R"(,"visibleRatio":1.0,"occludedBy":[]})"},
      // role: required in a visual context, written null in a chunk, left out in a region.
      {read_write<VisualContext>, R"({"relation":"r","uncertainty":["l"]})", "missing field `role`"},
      // text: required in a chunk, optional in a visual object.
      {read_write<VisualObject>, R"({"id":"o","kind":"k","bounds":[1,2,3,4,"p","f"],"confidence":1,)"
                                 R"("identity":["f","d","s",null,null,"g"],"text":null})",
       R"({"id":"o","kind":"k","bounds":{"x":1.0,"y":2.0,"width":3.0,"height":4.0,"space":"p","frameUid":"f"},)"
       R"("sourceNodeIds":[],"textSpanIds":[],"renderBoxIds":[],"mediaIds":[],"actionIds":[],"childIds":[],)"
       R"("evidenceIds":[],"confidence":1.0,"reasons":[],"uncertainty":[],"identity":{"frameUid":"f",)"
       R"("documentId":"d","sourceFingerprint":"s","geometryFingerprint":"g"}})"},
  });
}

// ---------------------------------------------------------------- the other replies

struct ReplyFixture {
  const char* path;
  testing::tree::Node reply;
  std::string (*read_pretty)(std::string_view);
};

std::vector<ReplyFixture> reply_fixtures() {
  using testing::read_pretty;
  namespace gen = testing::gen;
  std::vector<ReplyFixture> v;
  v.push_back({"testing/fixtures/read_model/browser_action_response.json", gen::action_response(1),
               read_pretty<BrowserActionResponse>});
  v.push_back({"testing/fixtures/read_model/visual_change_wait_response.json", gen::wait_response(1),
               read_pretty<VisualChangeWaitResponse>});
  v.push_back({"testing/fixtures/read_model/session_list.json", gen::session_list(2, 12),
               read_pretty<BrowserSessionListResponse>});
  v.push_back({"testing/fixtures/read_model/tab_list.json", gen::tab_list(3), read_pretty<BrowserTabListResponse>});
  return v;
}

// A full action reply (operation trace, document watch, screenshot difference, full
// diff and a read response as its read), a full wait reply, a session list with
// selection diagnostics and a tab list: each committed fixture is what the generator
// gives, reads and writes back the same bytes, and so do scrambled copies.
TEST(ReplyFixtures, ReadAndWriteBackTheSameBytes) {
  for (const auto& f : reply_fixtures()) {
    const std::string committed = testing::source_file(f.path);
    ASSERT_FALSE(committed.empty()) << "missing " << f.path;
    EXPECT_EQ(testing::tree::canonical(f.reply), committed) << f.path;
    EXPECT_EQ(f.read_pretty(committed), committed) << f.path;
    for (std::uint64_t seed = 1; seed <= 8; ++seed)
      EXPECT_EQ(f.read_pretty(testing::tree::Scrambler(seed).text(f.reply)), committed) << f.path << " seed " << seed;
  }
  const std::string large = testing::tree::canonical(testing::gen::action_response(kLargeScale));
  EXPECT_TRUE(testing::read_pretty<BrowserActionResponse>(large) == large);
}

TEST(ReplyFixtures, ValuesReachTheRecord) {
  auto action = json::from_value<BrowserActionResponse>(
      *json::parse(testing::source_file("testing/fixtures/read_model/browser_action_response.json")));
  ASSERT_TRUE(action.ok()) << action.error().display();
  ASSERT_TRUE(action->policy && action->operation_trace && action->diff && action->read);
  EXPECT_EQ(action->policy->confirmation_token, "tok-123");
  const auto& watch = *action->operation_trace->document_watch;
  EXPECT_EQ(watch.before_text_hash, INT32_MIN);
  EXPECT_EQ(watch.after_text_length, UINT32_MAX);
  EXPECT_FALSE(watch.frame_registry_changed.has_value());
  EXPECT_EQ(action->operation_trace->input->value_length, 5000000000u);
  EXPECT_EQ(action->diff->after.text_length, 5000000000u);
  EXPECT_EQ(action->diff->after.text_hash, UINT32_MAX);
  EXPECT_EQ(action->diff->added.images[0].alt, "");
  EXPECT_FALSE(action->diff->added.images[1].alt.has_value());
  EXPECT_FALSE(action->screenshot_diff->viewport.has_value());
  EXPECT_EQ(action->read->chunks.size(), 2u);

  auto sessions = json::from_value<BrowserSessionListResponse>(
      *json::parse(testing::source_file("testing/fixtures/read_model/session_list.json")));
  ASSERT_TRUE(sessions.ok()) << sessions.error().display();
  EXPECT_EQ(sessions->count, 3u);  // as given, not the length of the list
  EXPECT_FALSE(sessions->sessions[1].owned_tab);
  EXPECT_FALSE(sessions->sessions[1].surface.has_value());
  const auto& recent = sessions->selection_diagnostics->recent;
  ASSERT_EQ(recent.size(), 12u);
  EXPECT_TRUE(recent[0].details->find("why")->is_null());
  EXPECT_FALSE(recent[1].details.has_value());
  EXPECT_EQ(recent[8].details, json::JsonValue(false));

  auto tabs = json::from_value<BrowserTabListResponse>(
      *json::parse(testing::source_file("testing/fixtures/read_model/tab_list.json")));
  ASSERT_TRUE(tabs.ok()) << tabs.error().display();
  EXPECT_EQ(tabs->tabs[0].tab_id, UINT32_MAX);
  EXPECT_FALSE(tabs->tabs[1].window_id.has_value());
  EXPECT_FALSE(tabs->tabs[1].session_id.has_value());
}

// ---------------------------------------------------------------- action replies

const std::string kPageState = R"({"url":"u","title":"t","scrollY":300})";
const std::string kPageStateOut = R"({"url":"u","title":"t","scrollY":300.0})";
const std::string kActionRequired = R"("sessionId":"s","actionId":"a","kind":"click","status":"success",)"
                                    R"("stopReason":"done","elapsedMs":5,"before":)" +
                                    kPageState + R"(,"after":)" + kPageState;
const std::string kActionOut = R"({"sessionId":"s","actionId":"a","kind":"click","status":"success",)"
                               R"("stopReason":"done","elapsedMs":5,"before":)" +
                               kPageStateOut + R"(,"after":)" + kPageStateOut + R"(,"visualState":null})";

TEST(ActionReplies, ObjectAndArrayForms) {
  const std::string action8 = R"(["s","a","click","success","done",5,["u","t",300],["u","t",300])";
  const std::string candidates_out =
      R"({"sessionId":"s","url":"u","label":null,"count":4294967295,"generatedAt":18446744073709551615,)"
      R"("sourceDocumentVersion":null,"visualState":null,"actionCandidates":[]})";
  testing::expect_cases({
      // The minimal action reply: its eight keys and visualState as null.
      {read_write<BrowserActionResponse>, "{" + kActionRequired + "}", kActionOut},
      // No default decision for an action reply's policy.
      {read_write<BrowserActionResponse>,
       "{" + kActionRequired + R"(,"policy":null,"read":null,"failure":null,"nextAction":null,"extra":1})", kActionOut},
      {read_write<BrowserActionResponse>, "{" + kActionRequired + R"(,"policy":{"state":"allowed"}})",
       kActionOut.substr(0, kActionOut.size() - 1) + R"(,"policy":{"state":"allowed","categories":[],"reasons":[]}})"},
      {read_write<BrowserActionResponse>, "{" + kActionRequired + R"(,"policy":{}})", "missing field `state`"},
      {read_write<BrowserActionResponse>, "{" + kActionRequired + R"(,"elapsedMs":-1})",
       "invalid value: integer `-1`, expected u64"},
      {read_write<BrowserActionResponse>, "{" + kActionRequired + R"(,"elapsedMs":12.5})",
       "invalid type: floating point `12.5`, expected u64"},
      {read_write<BrowserActionResponse>,
       "{" + kActionRequired + R"(,"failure":{"code":"c","message":"m","nextAction":"n"}})",
       "missing field `classification`"},
      {read_write<BrowserActionResponse>, "{" + kActionRequired + R"(,"before":null})",
       "invalid type: null, expected struct BrowserActionPageState"},
      {read_write<BrowserActionResponse>, "{" + kActionRequired + R"(,"read":{}})", "missing field `text`"},
      {read_write<BrowserActionResponse>, R"({"sessionId":"s","actionId":"a","kind":"k","status":"s","stopReason":"r",)"
                                          R"("elapsedMs":1,"before":)" + kPageState + "}",
       "missing field `after`"},
      {read_write<BrowserActionResponse>, action8 + "]", kActionOut},
      {read_write<BrowserActionResponse>, R"(["s","a","click","success","done",5,["u","t",300]])",
       "invalid length 7, expected struct BrowserActionResponse with 18 elements"},
      {read_write<BrowserActionResponse>, action8 + ",null,null,null,null,null,null,null,null,null,null,1]",
       "invalid length 19, expected fewer elements in array"},
      {read_write<BrowserActionFailure>, R"(["c","k","m"])",
       "invalid length 3, expected struct BrowserActionFailure with 4 elements"},
      {read_write<BrowserActionFailure>, R"(["c","k","m","n"])",
       R"({"code":"c","classification":"k","message":"m","nextAction":"n"})"},
      {read_write<ActionCandidatesResponse>,
       R"({"sessionId":"s","url":"u","count":4294967295,"generatedAt":18446744073709551615})", candidates_out},
      {read_write<ActionCandidatesResponse>,
       R"({"sessionId":"s","url":"u","count":4294967296,"generatedAt":0})",
       "invalid value: integer `4294967296`, expected u32"},
      {read_write<ActionCandidatesResponse>, R"(["s","u","label"])",
       "invalid length 3, expected struct ActionCandidatesResponse with 9 elements"},
      {read_write<ActionCandidatesResponse>, R"(["s","u",null,4294967295,18446744073709551615])", candidates_out},
      {read_write<ActionCandidatesResponse>,
       R"({"sessionId":"s","url":"u","count":1,"generatedAt":0,"sourceResponseId":"r","label":"Shop","actionCandidates":null})",
       "invalid type: null, expected a sequence"},
  });
}

// ---------------------------------------------------------------- screenshot difference, page state

TEST(ScreenshotDiffAndPageState, ObjectAndArrayForms) {
  const std::string summaries = R"("before":["a",1,2],"after":["b",3,4])";
  const std::string summaries_out =
      R"("before":{"screenshotId":"a","width":1,"height":2},"after":{"screenshotId":"b","width":3,"height":4})";
  const std::string diff = R"({"schemaVersion":"v","status":"s","threshold":0,)" + summaries;
  const std::string diff_out = R"({"schemaVersion":"v","status":"s","threshold":0,)" + summaries_out;
  testing::expect_cases({
      {read_write<BrowserScreenshotDiff>, diff + "}",
       diff_out + R"(,"viewport":null,"targetCrop":null,"summary":[]})"},
      {read_write<BrowserScreenshotDiff>, diff + R"(,"reason":null,"viewport":null})",
       diff_out + R"(,"viewport":null,"targetCrop":null,"summary":[]})"},
      {read_write<BrowserScreenshotDiff>, diff + R"(,"viewport":[64,36,0,12.5,255]})",
       diff_out + R"(,"viewport":{"sampleWidth":64,"sampleHeight":36,"changedPixelRatio":0.0,"meanDelta":12.5,)"
                  R"("maxDelta":255.0},"targetCrop":null,"summary":[]})"},
      {read_write<BrowserScreenshotDiff>, diff + R"(,"summary":null})", "invalid type: null, expected a sequence"},
      {read_write<BrowserScreenshotDiff>, diff + R"(,"threshold":0.5})", "invalid type: floating point `0.5`, expected u32"},
      {read_write<BrowserScreenshotDiff>, diff + R"(,"threshold":-1})", "invalid value: integer `-1`, expected u32"},
      // A crop is not metrics: its bounds are required.
      {read_write<BrowserScreenshotDiff>, diff + R"(,"targetCrop":{"sampleWidth":1,"sampleHeight":1,)"
                                                 R"("changedPixelRatio":0,"meanDelta":0,"maxDelta":0}})",
       "missing field `bounds`"},
      {read_write<BrowserScreenshotDiff>, R"(["v","s"])", "invalid length 3, expected struct BrowserScreenshotDiff with 9 elements"},
      {read_write<BrowserScreenshotDiff>, R"(["v","s","r"])",
       "invalid length 3, expected struct BrowserScreenshotDiff with 9 elements"},
      {read_write<BrowserScreenshotDiff>, R"(["v","s",null,0,["a",1,2],["b",3,4]])",
       diff_out + R"(,"viewport":null,"targetCrop":null,"summary":[]})"},
      {read_write<BrowserScreenshotSummary>, R"(["a",1])",
       "invalid length 2, expected struct BrowserScreenshotSummary with 3 elements"},
      {read_write<BrowserScreenshotDiffMetrics>, "[1,2,3,4]",
       "invalid length 4, expected struct BrowserScreenshotDiffMetrics with 5 elements"},
      {read_write<BrowserScreenshotCropDiff>, "[1,2,3,4,5]",
       "invalid length 5, expected struct BrowserScreenshotCropDiff with 6 elements"},
      {read_write<BrowserActionPageState>, R"({"url":"u","title":"t","scrollY":300,"documentId":null})", kPageStateOut},
      {read_write<BrowserActionPageState>, R"(["u","t"])",
       "invalid length 2, expected struct BrowserActionPageState with 5 elements"},
      {read_write<BrowserRecoveryHint>, R"({"schemaVersion":"v","code":"c","category":"k","retryable":true,)"
                                        R"("reason":"r","nextAction":"n"})",
       R"({"schemaVersion":"v","code":"c","category":"k","retryable":true,"reason":"r","nextAction":"n",)"
       R"("suggestedCommands":[]})"},
      {read_write<BrowserRecoveryHint>, R"({"schemaVersion":"v","code":"c","category":"k","retryable":"yes",)"
                                        R"("reason":"r","nextAction":"n"})",
       R"(invalid type: string "yes", expected a boolean)"},
      {read_write<BrowserRecoveryHint>, R"(["v","c","k",false,"r","n"])",
       R"({"schemaVersion":"v","code":"c","category":"k","retryable":false,"reason":"r","nextAction":"n",)"
       R"("suggestedCommands":[]})"},
      {read_write<BrowserRecoveryHint>, R"(["v","c","k",false,"r"])",
       "invalid length 5, expected struct BrowserRecoveryHint with 7 elements"},
  });
}

// ---------------------------------------------------------------- sessions and tabs

const std::string kScroll = R"({"scrollY":0,"scrollHeight":2400,"viewportHeight":800})";
const std::string kScrollOut = R"({"scrollY":0.0,"scrollHeight":2400.0,"viewportHeight":800.0})";
const std::string kVisualState = R"({"status":"visible","contentVisible":true,"guidance":""})";
const std::string kVisualStateOut = R"({"status":"visible","contentVisible":true,"blockingReasons":[],"guidance":""})";
// A session summary without ownedTab and surface; `extra` goes in front.
std::string summary(const std::string& extra = "") {
  return "{" + extra + R"("sessionId":"s","label":"l","tabId":1,"url":"u","title":"t","createdAt":1,"updatedAt":2,)"
         R"("ageMs":3,"updatedAgoMs":4,"sourceDocumentVersion":"v","visualState":)" +
         kVisualState + R"(,"actionCandidateCount":0,"canContinue":true,"scroll":)" + kScroll + "}";
}
const std::string kSummaryOut =
    R"({"sessionId":"s","label":"l","tabId":1,"url":"u","title":"t","ownedTab":false,"createdAt":1,"updatedAt":2,)"
    R"("ageMs":3,"updatedAgoMs":4,"sourceDocumentVersion":"v","visualState":)" +
    kVisualStateOut + R"(,"actionCandidateCount":0,"canContinue":true,"scroll":)" + kScrollOut + "}";

TEST(SessionAndTabRecords, ObjectAndArrayForms) {
  const std::string summary7 = R"(["s","l",1,"u","t",false,null])";
  testing::expect_cases({
      {read_write<BrowserSessionSummary>, summary(), kSummaryOut},
      {read_write<BrowserSessionSummary>, summary(R"("surface":null,)"), kSummaryOut},
      {read_write<BrowserSessionSummary>, summary(R"("surface":"anything",)"),
       std::string(kSummaryOut).insert(kSummaryOut.find(R"(,"createdAt")"), R"(,"surface":"anything")")},
      {read_write<BrowserSessionSummary>, summary(R"("ownedTab":null,)"), "invalid type: null, expected a boolean"},
      // The one visual state that is required.
      {read_write<BrowserSessionSummary>,
       R"({"sessionId":"s","label":"l","tabId":1,"url":"u","title":"t","createdAt":1,"updatedAt":2,"ageMs":3,)"
       R"("updatedAgoMs":4,"sourceDocumentVersion":"v","visualState":null,"actionCandidateCount":0,)"
       R"("canContinue":true,"scroll":[0,1,2]})",
       "invalid type: null, expected struct VisualState"},
      {read_write<BrowserSessionSummary>, R"({"sessionId":"s","label":"l","tabId":1,"url":"u","title":"t","createdAt":1,)"
                                          R"("updatedAt":2,"ageMs":3,"updatedAgoMs":4,"sourceDocumentVersion":"v",)"
                                          R"("visualState":["v",true,[],""],"actionCandidateCount":0,"scroll":[0,1,2]})",
       "missing field `canContinue`"},
      {read_write<BrowserSessionSummary>, R"(["s","l",1,"u","t"])",
       "invalid length 7, expected struct BrowserSessionSummary with 16 elements"},
      {read_write<BrowserSessionSummary>, summary7, "invalid length 7, expected struct BrowserSessionSummary with 16 elements"},
      {read_write<BrowserSessionSummary>, R"(["s","l",1,"u","t",false,null,1,2,3,4,"v",["v",true,[],""],0,true])",
       "invalid length 15, expected struct BrowserSessionSummary with 16 elements"},
      {read_write<BrowserSessionListResponse>, R"({"generatedAt":1,"count":3})",
       R"({"generatedAt":1,"count":3,"sessions":[]})"},
      {read_write<BrowserSessionListResponse>, R"({"generatedAt":1,"count":3,"sessions":null})",
       "invalid type: null, expected a sequence"},
      {read_write<BrowserSessionListResponse>, R"({"generatedAt":1,"count":1,"sessions":[{"sessionId":"s"}]})",
       "missing field `label`"},
      {read_write<BrowserSessionListResponse>, "[1]",
       "invalid length 1, expected struct BrowserSessionListResponse with 4 elements"},
      {read_write<BrowserSessionScroll>, R"({"scrollY":0,"scrollHeight":2400,"viewportHeight":800,"stuck":null})",
       kScrollOut},
      {read_write<BrowserSessionScroll>, "[0,2400]", "invalid length 2, expected struct BrowserSessionScroll with 15 elements"},
      {read_write<SelectionDiagnostics>, "[1,0]", R"({"generatedAt":1,"count":0,"recent":[]})"},
      {read_write<SelectionDebugLogEntry>, R"({"at":1,"event":"select","message":"m","details":null})",
       R"({"at":1,"event":"select","message":"m"})"},
      {read_write<SelectionDebugLogEntry>, R"({"at":1,"event":"select","message":"m","details":0})",
       R"({"at":1,"event":"select","message":"m","details":0})"},
      {read_write<SelectionDebugLogEntry>, R"({"at":1,"event":"brush","message":"m","details":{"b":[],"a":""}})",
       R"({"at":1,"event":"brush","message":"m","details":{"a":"","b":[]}})"},
      {read_write<SelectionDebugLogEntry>, R"({"at":-1,"event":"select","message":"m"})",
       "invalid value: integer `-1`, expected u64"},
      {read_write<SelectionDebugLogEntry>, R"([1,"e"])", "invalid length 2, expected struct SelectionDebugLogEntry with 6 elements"},
      {read_write<CloseSessionResponse>, R"({"closed":true,"sessionId":"s"})", "missing field `tabClosed`"},
      {read_write<CloseSessionResponse>, R"({"closed":true,"sessionId":"s","tabClosed":false,"session":null})",
       R"({"closed":true,"sessionId":"s","tabClosed":false})"},
      {read_write<CloseSessionResponse>, R"([true,"s",false,)" + summary() + "]",
       R"({"closed":true,"sessionId":"s","tabClosed":false,"session":)" + kSummaryOut + "}"},
      {read_write<BrowserTabSummary>, R"({"targetId":"t","tabId":1})",
       R"({"targetId":"t","tabId":1,"url":"","title":"","active":false,"bound":false})"},
      {read_write<BrowserTabSummary>, R"(["t",1])", R"({"targetId":"t","tabId":1,"url":"","title":"","active":false,"bound":false})"},
      {read_write<BrowserTabSummary>, R"({"targetId":"t","tabId":1,"windowId":4294967296})",
       "invalid value: integer `4294967296`, expected u32"},
      {read_write<BrowserTabSummary>, R"({"targetId":"t","tabId":"1"})", R"(invalid type: string "1", expected u32)"},
      {read_write<BrowserTabSummary>, R"({"targetId":"t","tabId":1,"windowId":null,"url":null})",
       "invalid type: null, expected a string"},
      {read_write<BrowserTabListResponse>, R"({"generatedAt":1,"count":50,"tabs":[["t",1]]})",
       R"({"generatedAt":1,"count":50,"tabs":[{"targetId":"t","tabId":1,"url":"","title":"","active":false,"bound":false}]})"},
      {read_write<BindTabResponse>, R"({"bound":true,"sessionId":"s","targetId":"t","tabId":1})", "missing field `surface`"},
      {read_write<BindTabResponse>, R"({"bound":true,"sessionId":"s","targetId":"t","tabId":1,"surface":"borrowed",)"
                                    R"("session":{"sessionId":"s"}})",
       "missing field `label`"},
      {read_write<BindTabResponse>, R"([true,"s","t",1])", "invalid length 4, expected struct BindTabResponse with 8 elements"},
      {read_write<BindTabResponse>, R"([true,"s","t",1,"borrowed"])",
       R"({"bound":true,"sessionId":"s","targetId":"t","tabId":1,"surface":"borrowed"})"},
      {read_write<UnbindTabResponse>, R"({"unbound":true,"sessionId":"s"})",
       R"({"unbound":true,"sessionId":"s","tabClosed":false})"},
      {read_write<UnbindTabResponse>, R"([true])", "invalid length 1, expected struct UnbindTabResponse with 3 elements"},
  });
}

// Keys of the action, wait, session and tab replies that share a name but not a
// class, a width or a write rule.
TEST(ReplyRecords, SameNameKeysDifferAcrossRecords) {
  const std::string snapshot = R"("url":"u","title":"t","visualState":["s",true],"textLength":1,"chunkCount":0,)"
                               R"("referenceCount":0,"imageCount":0,"noticeCount":0,"actionCandidateCount":0)";
  const std::string watch = R"("schemaVersion":"v","status":"s","startedAt":1,"endedAt":2,"elapsedMs":1,"pollCount":1,)"
                            R"("settleReason":"r","changed":false,"before":["u","t",0],"after":["u","t",0],)"
                            R"("afterTextHash":0,"beforeTextLength":0,"afterTextLength":0)";
  const std::string trace = R"("schemaVersion":"v","commandId":"c","command":"k","sessionId":"s","status":"s",)"
                            R"("stopReason":"r","startedAt":1,"endedAt":2,"elapsedMs":1,"before":["u","t",0],)"
                            R"("after":["u","t",0],"evidence":{})";
  const std::string trace_out =
      R"({"schemaVersion":"v","commandId":"c","command":"k","sessionId":"s","status":"s","stopReason":"r",)"
      R"("startedAt":1,"endedAt":2,"elapsedMs":1,"before":{"url":"u","title":"t","scrollY":0.0},)"
      R"("after":{"url":"u","title":"t","scrollY":0.0},"warnings":[],"evidence":{"beforeScreenshotIds":[],)"
      R"("afterScreenshotIds":[],"addedEvidenceIds":[]},"diffSummary":[]})";
  testing::expect_cases({
      // textHash: unsigned in a diff snapshot, signed in the document watch.
      {read_write<VisualDocumentDiffSnapshot>, "{" + snapshot + R"(,"textHash":-1})", "invalid value: integer `-1`, expected u32"},
      {read_write<BrowserDocumentWatchTrace>, "{" + watch + R"(,"beforeTextHash":-1})",
       R"({"schemaVersion":"v","status":"s","startedAt":1,"endedAt":2,"elapsedMs":1,"pollCount":1,)"
       R"("settleReason":"r","changed":false,"changedFields":[],"before":{"url":"u","title":"t","scrollY":0.0},)"
       R"("after":{"url":"u","title":"t","scrollY":0.0},"beforeTextHash":-1,"afterTextHash":0,)"
       R"("beforeTextLength":0,"afterTextLength":0,"scrollerChanged":null,"frameRegistryChanged":null,)"
       R"("beforeFrameRegistry":[],"afterFrameRegistry":[]})"},
      {read_write<VisualDocumentDiffSnapshot>, "{" + snapshot + R"(,"textHash":4294967295})",
       R"({"url":"u","title":"t","visualState":{"status":"s","contentVisible":true,"blockingReasons":[]},)"
       R"("textHash":4294967295,"textLength":1,"chunkCount":0,"referenceCount":0,"imageCount":0,"noticeCount":0,)"
       R"("actionCandidateCount":0})"},
      {read_write<BrowserDocumentWatchTrace>, "{" + watch + R"(,"beforeTextHash":2147483648})",
       "invalid value: integer `2147483648`, expected i32"},
      // Text lengths: 64 bits in a snapshot, 32 in the watch.
      {read_write<BrowserDocumentWatchTrace>, "{" + watch + R"(,"beforeTextHash":0,"beforeTextLength":5000000000})",
       "invalid value: integer `5000000000`, expected u32"},
      // failure: with a message in an action reply, without in an operation trace.
      {read_write<BrowserActionFailure>, R"({"code":"c","classification":"k","nextAction":"n"})", "missing field `message`"},
      {read_write<BrowserOperationTraceFailure>, R"({"code":"c","classification":"k","message":"m","nextAction":"n"})",
       R"({"code":"c","classification":"k","nextAction":"n"})"},
      // visualState: null written in an action reply, left out of an operation trace.
      {read_write<BrowserOperationTrace>, "{" + trace + "}", trace_out},
      {read_write<BrowserOperationTrace>, "{" + trace + R"(,"visualState":null,"policy":null})", trace_out},
      // visualStability: null written in a wait reply, left out of an operation trace.
      {read_write<VisualChangeWaitResponse>,
       R"({"sessionId":"s","status":"success","stopReason":"r","elapsedMs":0,"before":["u","t",0],"after":["u","t",0]})",
       R"({"sessionId":"s","status":"success","stopReason":"r","elapsedMs":0,"before":{"url":"u","title":"t",)"
       R"("scrollY":0.0},"after":{"url":"u","title":"t","scrollY":0.0},"visualStability":null})"},
      // url and title: required in a session, "" by default in a tab, none in a bind reply.
      {read_write<BrowserSessionSummary>, R"({"sessionId":"s","label":"l","tabId":1,"title":"t"})", "missing field `url`"},
      {read_write<BrowserTabSummary>, R"({"targetId":"t","tabId":1,"url":null})", "invalid type: null, expected a string"},
      {read_write<BindTabResponse>, R"({"bound":true,"sessionId":"s","targetId":"t","tabId":1,"surface":"x","url":null})",
       R"({"bound":true,"sessionId":"s","targetId":"t","tabId":1,"surface":"x"})"},
      // sessionId: optional in a tab, required in an unbind reply.
      {read_write<UnbindTabResponse>, R"({"unbound":true})", "missing field `sessionId`"},
      // bound: false by default in a tab, required in a bind reply.
      {read_write<BindTabResponse>, R"({"sessionId":"s","targetId":"t","tabId":1,"surface":"x"})", "missing field `bound`"},
      // tabClosed: required in a close reply, false by default in an unbind reply.
      {read_write<CloseSessionResponse>, R"([true,"s"])", "invalid length 2, expected struct CloseSessionResponse with 4 elements"},
      {read_write<UnbindTabResponse>, R"([true,"s"])", R"({"unbound":true,"sessionId":"s","tabClosed":false})"},
      // label: written null when none in an action list; required in a session.
      {read_write<ActionCandidatesResponse>, R"({"sessionId":"s","url":"u","count":0,"generatedAt":0,"label":null})",
       R"({"sessionId":"s","url":"u","label":null,"count":0,"generatedAt":0,"sourceDocumentVersion":null,)"
       R"("visualState":null,"actionCandidates":[]})"},
  });
}

}  // namespace
}  // namespace tarmel::protocol::read
