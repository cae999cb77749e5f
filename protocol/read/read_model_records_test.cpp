/*
 * Reads and writes back each record of a read response. It covers the response and its
 * continuation, the page information index with its objects, spans and boxes, regions, entities
 * and their scores, and keys whose name recurs across records under different rules. Each case
 * gives read_write a type, an input in object or array form, and either the expected written JSON
 * or the expected error message. Strings built once per test stand for repeated parts, so that
 * each case spells out only the part it tests.
 */
#include "protocol/read/responses.hpp"

#include <gtest/gtest.h>

#include "testing/gen_read_model.hpp"
#include "testing/read_model_cases.hpp"

// The read response's records one by one: continuation, page information, regions
// and entities, and keys that share a name across them.

namespace tarmel::protocol::read {
namespace {

using testing::read_write;

// ---------------------------------------------------------------- read response, continuation

const std::string kMinimalOut =
    R"({"documentVersion":null,"text":"t","chunks":[],"stats":{"rounds":1,"screens":2,"elapsedMs":3,"stopReason":"s"},)"
    R"("trace":{"url":"u","title":"t","startedAt":1,"endedAt":2,"visualStability":null,"scroll":null,"scrollers":[],)"
    R"("frameRegistry":[]},"sessionId":"s","canContinue":false,"visualState":null,"notices":[],"visualLayers":[],)"
    R"("warnings":[],"references":[],"images":[],"regions":[],"entities":[],"focusSets":[],"actionCandidates":[]})";

// Every case that reads in full writes back kMinimalOut. documentVersion and visualState come out
// as null, and the lists come out empty. responseId, continuation and pageInformation, when given
// as null, are left out, and operationWindow and url are accepted but not written back.
TEST(ReadResponseRecord, ObjectForm) {
  // The six keys a response cannot be read without. stats and trace are given in array form here,
  // which shows that the two forms may be mixed within one record. Appending a key already present
  // in required makes the reader take the later value. The chunks, stats and canContinue cases
  // below reach their type errors this way.
  const std::string required =
      R"("text":"t","chunks":[],"stats":[1,2,3,"s"],"trace":["u","t",null,1,2],"sessionId":"s","canContinue":false)";
  // When several required keys are absent, the error names the first of text, chunks and
  // canContinue in that order, whatever the input order. So {} reports text, and an input missing
  // both chunks and canContinue reports chunks. A continuation given as a number, a boolean or a
  // string fails as a type error naming the struct. A continuation object with hasMore but no
  // stopReason fails the whole response.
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

// By position, a response starts with two optional slots, followed by text, chunks, stats, trace,
// sessionId and canContinue, for 23 slots in all. The first slot takes a string, so [1] fails on
// its type.
TEST(ReadResponseRecord, ArrayForm) {
  // The first eight slots, up to canContinue, left without the closing bracket so that each case
  // can end or extend them.
  const std::string first8 = R"([null,null,"t",[],[1,2,3,"s"],["u","t",null,1,2],"s",false)";
  // The seven-element case reports length 7 because canContinue at slot 7 is required, while []
  // reports 2 for its two optional leading slots. Filling all 23 slots with nulls or empty lists
  // writes the same output as eight slots, and a 24th slot fails. For a continuation, [1,"s",null]
  // fails on the boolean before its extra element is counted.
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
  // Typed bounds by position: four numbers, then space and frameUid, which is six of its seven
  // slots.
  const std::string tb = R"([1,2,3,4,"page","f"])";
  // The written form of tb: the numbers become floats, and the seventh slot, left off, writes
  // nothing.
  const std::string tb_out = R"({"x":1.0,"y":2.0,"width":3.0,"height":4.0,"space":"page","frameUid":"f"})";
  // The first twelve of the eighteen slots of a visual object, ending just before confidence. The
  // two cases below that add confidence and one or two lists both report length 15, the slot of
  // identity.
  const std::string head12 = R"(["o","k",null,)" + tb + R"(,[],[],[],[],[],null,[],[])";
  // Adds confidence 0.5, empty reasons and uncertainty, and an identity in array form. Its two
  // null slots are optional and are not written back. These 16 slots are the fewest a visual
  // object reads from.
  const std::string object16 = head12 + R"(,0.5,[],[],["f","d","s",null,null,"g"])";
  // generatedAt is u64, so -1 fails, and each stats count is u32, so 4294967296 fails. An identity
  // of three strings reports length 5: slots 3 and 4 may be missing, but slot 5 may not. Text span
  // offsets are signed 64-bit, so a startOffset of -1 reads while 2.0 fails as a float. A render
  // box drops a null zIndex, rejects "auto" and writes occludedBy as an empty list. A focus set
  // keeps an id that names no region, written back unchanged.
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
  // A score by position: intentMatch, rolePrior, visualSalience, graphAuthority, evidenceQuality,
  // freshness, riskPenalty and total. total is kept as given: the parts here sum to 1 + 0.5 - 0.25
  // = 1.25, yet 2 is written back.
  const std::string score8 = "[1,0.5,0,0,0,0,-0.25,2]";
  // The written form of score8: every part becomes a float, and the negative riskPenalty keeps its
  // sign.
  const std::string score_out = R"({"intentMatch":1.0,"rolePrior":0.5,"visualSalience":0.0,"graphAuthority":0.0,)"
                                R"("evidenceQuality":0.0,"freshness":0.0,"riskPenalty":-0.25,"total":2.0})";
  // The entity keys shared by every entity case; confidence 1 comes back as 1.0.
  const std::string entity = R"("id":"e","type":"price","confidence":1)";
  // The written prefix up to normalizedValue: attributes as an empty map, and the source region
  // and evidence ids as empty lists.
  const std::string entity_out = R"({"id":"e","type":"price","attributes":{},"sourceRegionIds":[],"evidenceIds":[],)";
  // count is u32, so 4294967295 reads while -1 and 1.5 fail. An unset sourceDocumentVersion or
  // visualState is written as null, while pageInformation and retrievalDiagnostics given as null
  // are left out. A region's columnIndex is u32, and its score key is not written back. In byte
  // order "B" sorts before "a", since uppercase letters come below lowercase. Entity attributes
  // must be a map: null and a list both fail. A ranked region read from two slots writes why as an
  // empty list.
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
  // The written form of typed bounds, shared by the render box and visual object cases.
  const std::string tb = R"({"x":1.0,"y":2.0,"width":3.0,"height":4.0,"space":"page","frameUid":"f"})";
  // The five keys of a stability trace without braces, so that cases can wrap them and have error
  // appended on output.
  const std::string stability = R"("waitedMs":1,"stable":true,"mutationCount":2,"pendingImageCount":3,"fontReady":false)";
  // The required keys of a frame entry, used to show that an error given as null is accepted and
  // then dropped.
  const std::string frame = R"("frameUid":"f","tabId":1,"chromeFrameId":0,"parentFrameId":-1,"url":"u",)"
                            R"("accessibleByContentScript":true,"injected":false,"lastSeenAt":1)";
  // The four required keys of a scroll state, already in written form, so the same text serves as
  // input and output: 0.0 reads as a number and is written back unchanged.
  const std::string state = R"("atBottom":false,"scrollY":0.0,"scrollHeight":1.0,"viewportHeight":1.0)";
  // Each pair reads a like-named key in two records. zIndex 2147483648, one past the largest i32,
  // reads in a render box but fails in a visual layer. An image width of 800.0 fails as u32, while
  // a viewport writes 800 as 800.0. A plain four-number bounds fails as typed bounds with length
  // 4, because space at slot 4 is required. A text span rejects a null sourceNodeId, while a
  // render box reads a null second slot and writes nothing for it. A frameId of null in a scroll
  // state is accepted and left out.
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

}  // namespace
}  // namespace tarmel::protocol::read
