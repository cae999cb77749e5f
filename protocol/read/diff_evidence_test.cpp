/*
 * Checks the JSON codecs of the visual evidence records and the document diff records. Each case
 * runs text through read_write for one record type and compares the result with either the
 * written-back object or an error message. Records are read from an object or from a positional
 * array, and every successful case here writes them back as an object, so the cases show which
 * keys are dropped, which are defaulted and which are spelled as null. Evidence cases write bounds
 * as $B and expand it before comparing. Diff cases are built by joining the shared snapshot,
 * changed, counts and items strings.
 */
#include "protocol/read/diff_evidence.hpp"

#include <gtest/gtest.h>

#include "testing/read_model_cases.hpp"

namespace tarmel::protocol::read {
namespace {

using testing::read_write;

// Integer-valued bounds, as a reader would send them.
constexpr const char* kBounds = R"({"x":1,"y":2,"width":3,"height":4})";
// The same bounds after the round trip: they are written as floating point, so 1 comes back as
// 1.0.
constexpr const char* kBoundsOut = R"({"x":1.0,"y":2.0,"width":3.0,"height":4.0})";

// Expands every $B placeholder into the input form of the bounds, so one template serves many
// records.
std::string with_bounds(std::string text) {
  // The search restarts from the start after each replacement. The loop still ends because the
  // inserted text has no $B in it. p is assigned in the condition before any use. For example,
  // "bounds":$B becomes "bounds":{"x":1,"y":2,"width":3,"height":4}.
  for (std::size_t p; (p = text.find("$B")) != std::string::npos;) text.replace(p, 2, kBounds);
  return text;
}
// Expands $B into the written form, so the expected output can reuse the input's placeholder.
std::string with_bounds_out(std::string text) {
  for (std::size_t p; (p = text.find("$B")) != std::string::npos;) text.replace(p, 2, kBoundsOut);
  return text;
}

// The smallest objects each record reads, and what is written back: which unset keys
// are left out, which are written as null, which defaults are spelled out.
TEST(DiffEvidenceRecords, SmallestObjectsWriteTheirDefaults) {
  // One round trip: the read_write instantiation to use, the text fed to it and the text it must
  // give back.
  struct Case {
    // A plain function pointer lets instantiations for different record types share one vector.
    std::string (*run)(std::string_view);
    std::string input;
    std::string want;
  };
  // Points to note in these cases. Null frameId, anchorId, bounds and confidence are dropped on
  // output. Missing reasons and screenshots lists come back as []. VisualState moves guidance
  // after blockingReasons. LinkReference writes an unset title as null, and ImageReference writes
  // alt and bounds as null. A viewport given as [1,2] is read positionally. 4294967295 (the
  // largest u32) survives as scrollRound and height.
  const std::vector<Case> cases = {
      {read_write<VisualEvidence>,
       R"({"id":"e","screenshotId":"s","bounds":$B,"viewport":{"width":800,"height":600},"scrollRound":0,)"
       R"("sourceScope":"main","frameId":null,"anchorId":null})",
       R"({"id":"e","screenshotId":"s","bounds":$B,"viewport":{"width":800.0,"height":600.0},"scrollRound":0,)"
       R"("sourceScope":"main","reasons":[]})"},
      {read_write<VisualContext>, R"({"role":"r","relation":"in","uncertainty":{"level":"low"}})",
       R"({"role":"r","relation":"in","uncertainty":{"level":"low","reasons":[]}})"},
      {read_write<VisualEvidenceIndex>, R"({"schemaVersion":"v"})", R"({"schemaVersion":"v","screenshots":[]})"},
      {read_write<VisualScreenshotEvidence>,
       R"({"id":"s","kind":"k","viewport":[1,2],"url":"","title":"","scrollRound":4294967295})",
       R"({"id":"s","kind":"k","viewport":{"width":1.0,"height":2.0},"url":"","title":"","scrollRound":4294967295})"},
      {read_write<VisualGraph>, R"({"schemaVersion":"g"})", R"({"schemaVersion":"g","nodes":[],"edges":[]})"},
      {read_write<VisualGraphNode>, R"({"id":"n","kind":"k","sourceId":"c","bounds":null,"confidence":null})",
       R"({"id":"n","kind":"k","sourceId":"c","reasons":[]})"},
      {read_write<VisualGraphEdge>, R"({"id":"e","from":"a","to":"a","relation":"r","confidence":1})",
       R"({"id":"e","from":"a","to":"a","relation":"r","confidence":1.0,"reasons":[]})"},
      {read_write<VisualState>, R"({"guidance":"g","status":"s","contentVisible":true})",
       R"({"status":"s","contentVisible":true,"blockingReasons":[],"guidance":"g"})"},
      {read_write<ReadNotice>,
       R"({"kind":"k","severity":"s","text":"t","bounds":$B,"action":"a","layerId":null,"evidence":null})",
       R"({"kind":"k","severity":"s","text":"t","bounds":$B,"action":"a"})"},
      {read_write<VisualLayer>,
       R"({"id":"l","kind":"k","severity":"s","text":"t","bounds":$B,"position":"fixed","pointerEvents":"none",)"
       R"("modalLike":false,"blocksBackground":true})",
       R"({"id":"l","kind":"k","severity":"s","text":"t","bounds":$B,"position":"fixed","pointerEvents":"none",)"
       R"("modalLike":false,"blocksBackground":true,"dismissControlLabels":[]})"},
      {read_write<VisualLayer>,
       R"({"id":"l","kind":"k","severity":"s","text":"t","bounds":$B,"zIndex":-5,"position":"p",)"
       R"("pointerEvents":"e","modalLike":true,"blocksBackground":false,"dismissControlLabels":["Close"]})",
       R"({"id":"l","kind":"k","severity":"s","text":"t","bounds":$B,"zIndex":-5,"position":"p",)"
       R"("pointerEvents":"e","modalLike":true,"blocksBackground":false,"dismissControlLabels":["Close"]})"},
      {read_write<LinkReference>, R"({"id":"r","href":"h","text":"t","bounds":$B})",
       R"({"id":"r","href":"h","text":"t","title":null,"bounds":$B})"},
      {read_write<ImageReference>,
       R"({"id":"i","sourceUrl":"u","width":0,"height":4294967295,"sourceType":"img"})",
       R"({"id":"i","sourceUrl":"u","width":0,"height":4294967295,"alt":null,"sourceType":"img","bounds":null})"},
  };
  // Both sides are expanded before comparing. The input is streamed into a failure so that the
  // failing case can be told apart from the others.
  for (const auto& c : cases) EXPECT_EQ(c.run(with_bounds(c.input)), with_bounds_out(c.want)) << c.input;
}

// A short array fails at the first key that must be there, which may lie past its
// end; a long one fails with its own length.
TEST(DiffEvidenceRecords, ArrayFormLengths) {
  // The first six VisualEvidence elements, left without a closing bracket. Later cases append
  // either "]" or further elements. Six elements are enough because every later key may be
  // missing.
  const std::string ev6 = R"(["e","s",[1,2,3,4],[800,600],0,"main")";
  // Too-short arrays do not report their own length. They report the position of the first
  // required key that is absent. VisualContext ["r","in"] reports 7 because elements 2 to 6 may be
  // missing and uncertainty at index 7 may not. LinkReference ["r","h","t",null] reports 4 because
  // title at index 3 is optional and bounds at index 4 is required. Trailing optional keys, such
  // as VisualUncertainty's reasons, may simply be left off.
  testing::expect_cases({
      {read_write<VisualEvidence>, "[]", "invalid length 0, expected struct VisualEvidence with 12 elements"},
      {read_write<VisualEvidence>, R"(["e","s",[1,2,3,4],[800,600],0])",
       "invalid length 5, expected struct VisualEvidence with 12 elements"},
      {read_write<VisualEvidence>, ev6 + "]",
       R"({"id":"e","screenshotId":"s","bounds":{"x":1.0,"y":2.0,"width":3.0,"height":4.0},)"
       R"("viewport":{"width":800.0,"height":600.0},"scrollRound":0,"sourceScope":"main","reasons":[]})"},
      {read_write<VisualEvidence>, ev6 + R"(,null,null,null,null,null,[],7])",
       "invalid length 13, expected fewer elements in array"},
      {read_write<EvidenceViewport>, "[1]", "invalid length 1, expected struct EvidenceViewport with 2 elements"},
      {read_write<VisualContext>, "[]", "invalid length 0, expected struct VisualContext with 8 elements"},
      {read_write<VisualContext>, R"(["r"])", "invalid length 1, expected struct VisualContext with 8 elements"},
      {read_write<VisualContext>, R"(["r","in"])", "invalid length 7, expected struct VisualContext with 8 elements"},
      {read_write<VisualContext>, R"(["r","in",null,null,3,null,null])",
       "invalid length 7, expected struct VisualContext with 8 elements"},
      {read_write<VisualUncertainty>, "[]", "invalid length 0, expected struct VisualUncertainty with 2 elements"},
      {read_write<VisualUncertainty>, R"(["low"])", R"({"level":"low","reasons":[]})"},
      {read_write<VisualEvidenceIndex>, "[]", "invalid length 0, expected struct VisualEvidenceIndex with 2 elements"},
      {read_write<VisualScreenshotEvidence>, R"(["s","k",[1,2],"u","t"])",
       "invalid length 5, expected struct VisualScreenshotEvidence with 6 elements"},
      {read_write<VisualGraph>, "[]", "invalid length 0, expected struct VisualGraph with 3 elements"},
      {read_write<VisualGraphNode>, R"(["n","k"])", "invalid length 2, expected struct VisualGraphNode with 11 elements"},
      {read_write<VisualGraphNode>, R"(["n","k","c"])", R"({"id":"n","kind":"k","sourceId":"c","reasons":[]})"},
      {read_write<VisualGraphNode>, R"(["n","k","c",null,null,null,null,null,null,null,[],1])",
       "invalid length 12, expected fewer elements in array"},
      {read_write<VisualGraphEdge>, R"(["e","a","b","r"])",
       "invalid length 4, expected struct VisualGraphEdge with 6 elements"},
      {read_write<VisualGraphEdge>, R"(["e","a","b","r",1])",
       R"({"id":"e","from":"a","to":"b","relation":"r","confidence":1.0,"reasons":[]})"},
      // blockingReasons may be missing, guidance after it may not.
      {read_write<VisualState>, R"(["s",true])", "invalid length 3, expected struct VisualState with 4 elements"},
      {read_write<VisualState>, R"(["s",true,[]])", "invalid length 3, expected struct VisualState with 4 elements"},
      {read_write<VisualState>, R"(["s",true,["x"],"g"])",
       R"({"status":"s","contentVisible":true,"blockingReasons":["x"],"guidance":"g"})"},
      {read_write<ReadNotice>, R"(["k","s","t",[1,2,3,4]])",
       "invalid length 4, expected struct ReadNotice with 7 elements"},
      // An unset zIndex may be missing; position after it may not.
      {read_write<VisualLayer>, R"(["l","k","s","t",[1,2,3,4]])",
       "invalid length 6, expected struct VisualLayer with 11 elements"},
      {read_write<VisualLayer>, R"(["l","k","s","t",[1,2,3,4],null])",
       "invalid length 6, expected struct VisualLayer with 11 elements"},
      {read_write<VisualLayer>, R"(["l","k","s","t",[1,2,3,4],null,"p","e",true,false])",
       R"({"id":"l","kind":"k","severity":"s","text":"t","bounds":{"x":1.0,"y":2.0,"width":3.0,"height":4.0},)"
       R"("position":"p","pointerEvents":"e","modalLike":true,"blocksBackground":false,"dismissControlLabels":[]})"},
      {read_write<VisualLayer>, R"(["l","k","s","t",[1,2,3,4],null,"p","e",true,false,[],null])",
       "invalid length 12, expected fewer elements in array"},
      {read_write<LinkReference>, R"(["r","h","t"])", "invalid length 4, expected struct LinkReference with 6 elements"},
      {read_write<LinkReference>, R"(["r","h","t",null])",
       "invalid length 4, expected struct LinkReference with 6 elements"},
      {read_write<ImageReference>, R"(["i","u",1,2])",
       "invalid length 5, expected struct ImageReference with 8 elements"},
      {read_write<ImageReference>, R"(["i","u",1,2,null,"img"])",
       R"({"id":"i","sourceUrl":"u","width":1,"height":2,"alt":null,"sourceType":"img","bounds":null})"},
  });
}

// The value checks these records make: integer widths, null only where a key may be
// unset, records read only from objects and arrays.
TEST(DiffEvidenceRecords, ValueFailures) {
  // The required VisualEvidence keys in object form, left open. Each case appends one more key and
  // the closing brace.
  const std::string ev = R"({"id":"e","screenshotId":"s","bounds":[1,2,3,4],"viewport":[1,2],"scrollRound":0,)"
                         R"("sourceScope":"m")";
  // Integers are range-checked, not wrapped: 4294967296 fails for u32 and -1 fails for u32. A
  // zIndex of 2147483648 fails for i32, while -2147483648 is accepted, so that case fails only on
  // its null list. Strings are not converted to numbers, and 1.5 is not truncated. Null is refused
  // for lists, for booleans, for confidence and for a LinkReference's bounds, even where other
  // keys of the same record accept null.
  testing::expect_cases({
      {read_write<VisualEvidence>, ev + R"(,"anchorId":4294967296})",
       "invalid value: integer `4294967296`, expected u32"},
      {read_write<VisualEvidence>, ev + R"(,"anchorId":"7"})", R"(invalid type: string "7", expected u32)"},
      {read_write<VisualEvidence>, ev + R"(,"reasons":null})", "invalid type: null, expected a sequence"},
      {read_write<VisualEvidence>, ev + R"(,"frameId":3})", "invalid type: integer `3`, expected a string"},
      {read_write<VisualEvidence>, R"({"id":"e","screenshotId":"s","bounds":[1,2,3,4],"viewport":[1,2],"scrollRound":0})",
       "missing field `sourceScope`"},
      {read_write<VisualEvidence>, "5", "invalid type: integer `5`, expected struct VisualEvidence"},
      {read_write<EvidenceViewport>, R"({"height":1})", "missing field `width`"},
      {read_write<VisualContext>, R"({"role":"r","relation":"in"})", "missing field `uncertainty`"},
      {read_write<VisualContext>, R"({"role":"r","relation":"in","rowIndex":-1,"uncertainty":["l"]})",
       "invalid value: integer `-1`, expected u32"},
      {read_write<VisualScreenshotEvidence>, R"({"id":"s","kind":"k","viewport":[1,2],"url":"u","scrollRound":0})",
       "missing field `title`"},
      {read_write<VisualGraph>, R"({"nodes":[]})", "missing field `schemaVersion`"},
      {read_write<VisualGraph>, R"({"schemaVersion":"g","edges":null})", "invalid type: null, expected a sequence"},
      {read_write<VisualGraphNode>, R"({"id":"n","kind":"k","sourceId":"c","bounds":{"x":1,"y":2,"width":3}})",
       "missing field `height`"},
      {read_write<VisualGraphEdge>, R"({"id":"e","from":"a","to":"b","relation":"r"})", "missing field `confidence`"},
      {read_write<VisualGraphEdge>, R"({"id":"e","from":"a","to":"b","relation":"r","confidence":null})",
       "invalid type: null, expected f64"},
      {read_write<VisualState>, R"({"status":"s","contentVisible":true,"blockingReasons":null,"guidance":"g"})",
       "invalid type: null, expected a sequence"},
      {read_write<VisualLayer>,
       R"({"id":"l","kind":"k","severity":"s","text":"t","bounds":[1,2,3,4],"zIndex":2147483648,"position":"p",)"
       R"("pointerEvents":"e","modalLike":true,"blocksBackground":false})",
       "invalid value: integer `2147483648`, expected i32"},
      {read_write<VisualLayer>,
       R"({"id":"l","kind":"k","severity":"s","text":"t","bounds":[1,2,3,4],"zIndex":-2147483648,"position":"p",)"
       R"("pointerEvents":"e","modalLike":true,"blocksBackground":false,"dismissControlLabels":null})",
       "invalid type: null, expected a sequence"},
      {read_write<LinkReference>, R"({"id":"r","href":"h","text":"t","bounds":null})",
       "invalid type: null, expected struct Bounds"},
      {read_write<ImageReference>, R"({"id":"i","sourceUrl":"u","width":1,"height":4294967296,"sourceType":"img"})",
       "invalid value: integer `4294967296`, expected u32"},
      {read_write<ImageReference>, R"({"id":"i","sourceUrl":"u","width":1.5,"height":2,"sourceType":"img"})",
       "invalid type: floating point `1.5`, expected u32"},
  });
}

// ---------------------------------------------------------------- document diff

const std::string kSnapshot = R"(["u","t",["s",true],7,5000000000,0,0,0,0,0])";
// The written form of kSnapshot. textLength holds 5000000000, beyond u32, while textHash fails at
// 4294967296 in a later case, so the two widths differ. The visual state gains an empty
// blockingReasons list and has no guidance.
const std::string kSnapshotOut =
    R"({"url":"u","title":"t","visualState":{"status":"s","contentVisible":true,"blockingReasons":[]},)"
    R"("textHash":7,"textLength":5000000000,"chunkCount":0,"referenceCount":0,"imageCount":0,"noticeCount":0,)"
    R"("actionCandidateCount":0})";
// Nine flags in key order from url to actionCandidates; only url is set, so the output shows which
// position maps to which key.
const std::string kChanged = "[true,false,false,false,false,false,false,false,false]";
const std::string kChangedOut = R"({"url":true,"title":false,"visualState":false,"text":false,"chunks":false,)"
                                R"("references":false,"images":false,"notices":false,"actionCandidates":false})";
// Ten counts in added/removed pairs. chunksAdded is 3 while the items below are empty.
const std::string kCounts = "[3,0,0,0,0,0,0,0,0,0]";
const std::string kCountsOut =
    R"({"chunksAdded":3,"chunksRemoved":0,"referencesAdded":0,"referencesRemoved":0,"imagesAdded":0,)"
    R"("imagesRemoved":0,"noticesAdded":0,"noticesRemoved":0,"actionCandidatesAdded":0,"actionCandidatesRemoved":0})";
// The written items record. The five lists are spelled out as [] whether the input was {} or [].
const std::string kItemsOut = R"({"chunks":[],"references":[],"images":[],"notices":[],"actionCandidates":[]})";

// Every key of the diff records is written whatever its value; the counts are not
// checked against the items.
TEST(DocumentDiffRecords, ObjectAndArrayForms) {
  // The first seven diff elements, left open. added is given as {} and removed as [], so nested
  // records may use either form inside an array. summary at index 7 may be missing. Dropping
  // removed instead makes the read fail with length 6.
  const std::string diff7 = R"(["v",)" + kSnapshot + "," + kSnapshot + "," + kChanged + "," + kCounts + ",{},[]";
  // summary is written as [] even though it was never given.
  const std::string diff_out = R"({"schemaVersion":"v","before":)" + kSnapshotOut + R"(,"after":)" + kSnapshotOut +
                               R"(,"changed":)" + kChangedOut + R"(,"counts":)" + kCountsOut + R"(,"added":)" +
                               kItemsOut + R"(,"removed":)" + kItemsOut + R"(,"summary":[]})";
  // Object form of the diff with array-form values, left open for cases to append keys. It already
  // contains "added", so appending "added":null repeats the key; the repeated value is then read
  // and fails as a null record rather than as a duplicate key.
  const std::string diff_object = R"({"schemaVersion":"v","before":)" + kSnapshot + R"(,"after":)" + kSnapshot +
                                  R"(,"changed":)" + kChanged + R"(,"counts":)" + kCounts + R"(,"added":{},"removed":[])";
  // VisualDocumentDiffVisualState reads a guidance key without failing and writes nothing for it.
  // Every flag of VisualDocumentDiffChanged and every count of VisualDocumentDiffCounts is
  // required, so leaving out any one of them fails with that key's name.
  testing::expect_cases({
      {read_write<VisualDocumentDiff>, diff7 + "]", diff_out},
      {read_write<VisualDocumentDiff>, diff_object + "}", diff_out},
      {read_write<VisualDocumentDiff>, diff_object + R"(,"summary":null})", "invalid type: null, expected a sequence"},
      {read_write<VisualDocumentDiff>, diff_object + R"(,"added":null})",
       "invalid type: null, expected struct VisualDocumentDiffItems"},
      {read_write<VisualDocumentDiff>, R"({"schemaVersion":"v","before":)" + kSnapshot + R"(,"after":)" + kSnapshot +
                                           R"(,"changed":)" + kChanged + R"(,"counts":)" + kCounts + R"(,"added":{}})",
       "missing field `removed`"},
      {read_write<VisualDocumentDiff>, R"(["v",)" + kSnapshot + "," + kSnapshot + "," + kChanged + "," + kCounts + ",{}]",
       "invalid length 6, expected struct VisualDocumentDiff with 8 elements"},
      {read_write<VisualDocumentDiff>, diff7 + R"(,[],"x"])", "invalid length 9, expected fewer elements in array"},
      {read_write<VisualDocumentDiffSnapshot>, R"(["u","t",["s",true],4294967296,0,0,0,0,0,0])",
       "invalid value: integer `4294967296`, expected u32"},
      {read_write<VisualDocumentDiffSnapshot>, R"(["u","t",["s",true],-1,0,0,0,0,0,0])",
       "invalid value: integer `-1`, expected u32"},
      {read_write<VisualDocumentDiffSnapshot>, R"(["u","t",["s",true],0,0,0,0,0,0])",
       "invalid length 9, expected struct VisualDocumentDiffSnapshot with 10 elements"},
      // Smaller than a read's visual state: no guidance.
      {read_write<VisualDocumentDiffVisualState>, R"({"status":"s","contentVisible":false,"guidance":"g"})",
       R"({"status":"s","contentVisible":false,"blockingReasons":[]})"},
      {read_write<VisualDocumentDiffVisualState>, R"({"status":"s"})", "missing field `contentVisible`"},
      {read_write<VisualDocumentDiffVisualState>, R"({"status":"s","contentVisible":null})",
       "invalid type: null, expected a boolean"},
      {read_write<VisualDocumentDiffChanged>, R"({"url":true,"title":true,"visualState":true,"text":true,"chunks":true,)"
                                              R"("references":true,"images":true,"actionCandidates":true})",
       "missing field `notices`"},
      {read_write<VisualDocumentDiffCounts>, R"({"chunksRemoved":0,"referencesAdded":0,"referencesRemoved":0,)"
                                             R"("imagesAdded":0,"noticesAdded":0,"noticesRemoved":0,)"
                                             R"("actionCandidatesAdded":0,"actionCandidatesRemoved":0})",
       "missing field `chunksAdded`"},
  });
}

// All five item lists are optional, so {}, [] and [[]] give the same empty record, and only a
// sixth element is too many. In [{}] the first element must be the chunks list, so a map fails.
// One bad action candidate, with 1 where enabled must be a boolean, fails the whole list.
TEST(DocumentDiffRecords, Items) {
  // Chunk role and image alt may be missing. A null role is dropped, while an empty alt is kept
  // because it is set. In array form, ["c",null] still reports length 2 because text at index 2 is
  // required.
  testing::expect_cases({
      {read_write<VisualDocumentDiffItems>, "{}", kItemsOut},
      {read_write<VisualDocumentDiffItems>, "[]", kItemsOut},
      {read_write<VisualDocumentDiffItems>, "[[]]", kItemsOut},
      {read_write<VisualDocumentDiffItems>, "[[],[],[],[],[],[]]", "invalid length 6, expected fewer elements in array"},
      {read_write<VisualDocumentDiffItems>, "[{}]", "invalid type: map, expected a sequence"},
      {read_write<VisualDocumentDiffItems>, R"({"chunks":null})", "invalid type: null, expected a sequence"},
      {read_write<VisualDocumentDiffItems>, R"({"actionCandidates":[["a","b","c",true],["a","b","c",1]]})",
       "invalid type: integer `1`, expected a boolean"},
      {read_write<VisualDocumentDiffChunk>, R"({"id":"c","role":null,"text":"t"})", R"({"id":"c","text":"t"})"},
      {read_write<VisualDocumentDiffChunk>, R"({"id":"c","role":5,"text":"t"})", "invalid type: integer `5`, expected a string"},
      {read_write<VisualDocumentDiffChunk>, R"({"text":"t"})", "missing field `id`"},
      {read_write<VisualDocumentDiffChunk>, R"(["c"])", "invalid length 2, expected struct VisualDocumentDiffChunk with 3 elements"},
      {read_write<VisualDocumentDiffChunk>, R"(["c",null])",
       "invalid length 2, expected struct VisualDocumentDiffChunk with 3 elements"},
      {read_write<VisualDocumentDiffChunk>, R"(["c",null,"t"])", R"({"id":"c","text":"t"})"},
      {read_write<VisualDocumentDiffImage>, R"(["i","u"])", R"({"id":"i","sourceUrl":"u"})"},
      {read_write<VisualDocumentDiffImage>, R"(["i"])", "invalid length 1, expected struct VisualDocumentDiffImage with 3 elements"},
      {read_write<VisualDocumentDiffImage>, R"({"id":"i","sourceUrl":"u","alt":""})", R"({"id":"i","sourceUrl":"u","alt":""})"},
      {read_write<VisualDocumentDiffReference>, R"({"id":"r","text":"t"})", "missing field `href`"},
      {read_write<VisualDocumentDiffNotice>, R"(["k","s"])",
       "invalid length 2, expected struct VisualDocumentDiffNotice with 3 elements"},
      {read_write<VisualDocumentDiffActionCandidate>, R"({"id":"a","kind":"k","label":"l"})", "missing field `enabled`"},
  });
}

}  // namespace
}  // namespace tarmel::protocol::read
