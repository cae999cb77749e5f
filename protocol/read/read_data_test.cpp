/*
 * Checks how the records of a page read are read from JSON and written back: chunks, stats, the
 * read trace with its scroll and stability traces, frame entries and scrollers. Each case hands
 * read_write a record type, an input text and the expected result, which is either the written
 * JSON or the expected error message. Inputs come in object form, keyed by name, or in array form,
 * by position. fill expands short marks into shared scroll-state and stability texts on both sides
 * before they are compared.
 */
#include "protocol/read/read_data.hpp"

#include <gtest/gtest.h>

#include "testing/read_model_cases.hpp"

namespace tarmel::protocol::read {
namespace {

using testing::read_write;

// A scroll state with only its four required keys, all of its numbers given as integers.
constexpr const char* kScrollState = R"({"atBottom":false,"scrollY":0,"scrollHeight":10,"viewportHeight":5})";
// How kScrollState is written back: every number becomes a float, so 10 comes out as 10.0, and the
// unset scroller and stuck are written as null rather than left out.
constexpr const char* kScrollStateOut =
    R"({"atBottom":false,"scrollY":0.0,"scrollHeight":10.0,"viewportHeight":5.0,"scroller":null,"stuck":null})";
// A stability trace with its five required keys and no error.
constexpr const char* kStability = R"({"waitedMs":1,"stable":true,"mutationCount":2,"pendingImageCount":3,"fontReady":false})";
// How kStability is written back: its counts stay integers, unlike the floats of the scroll state,
// and the unset error appears as null.
constexpr const char* kStabilityOut =
    R"({"waitedMs":1,"stable":true,"mutationCount":2,"pendingImageCount":3,"fontReady":false,"error":null})";

// Expands each two-character mark in text into its shared JSON, so that a nested record can be
// spelled as, for example, {"start":$S,"end":$S}.
std::string fill(std::string text) {
  // $S and $V are inputs, and $O and $W are their written forms. Every mark is exactly two
  // characters long, and the replace length below depends on that.
  const std::pair<const char*, const char*> marks[] = {
      {"$S", kScrollState}, {"$O", kScrollStateOut}, {"$V", kStability}, {"$W", kStabilityOut}};
  // Each search starts again from the front of the text. The loop ends because none of the four
  // texts contains a $, so no mark can reappear after a replacement. A mark used twice, as in the
  // start and end of a trace, is replaced each time.
  for (const auto& [mark, with] : marks)
    for (std::size_t p; (p = text.find(mark)) != std::string::npos;) text.replace(p, 2, with);
  return text;
}

// What each record writes back from its smallest object: the chunk's four null keys
// and two lists, the read trace's two nulls, every key of a scroll round.
TEST(ReadDataRecords, SmallestObjectsWriteTheirDefaults) {
  // Each case writes back a record read from its fewest keys, which shows what happens to each
  // unset key: some are written as null, some as an empty list and some are left out. In the
  // second chunk case, containerId and commentAuthor are both given as null, and only containerId
  // is written back. ReadStats keeps 4294967295 in rounds and 4294967296 in elapsedMs: the largest
  // u32 value and one past it. lastSeenAt keeps the largest u64 value.
  const std::vector<testing::RecordCase> cases = {
      {read_write<Chunk>, R"({"id":"c","text":"t","bounds":[1,2,3,4]})",
       R"({"id":"c","text":"t","bounds":{"x":1.0,"y":2.0,"width":3.0,"height":4.0},"containerId":null,)"
       R"("role":null,"confidence":null,"repeated":null,"referenceIds":[],"imageIds":[]})"},
      {read_write<Chunk>, R"({"id":"c","text":"t","bounds":[1,2,3,4],"commentAuthor":null,"containerId":null,"confidence":1})",
       R"({"id":"c","text":"t","bounds":{"x":1.0,"y":2.0,"width":3.0,"height":4.0},"containerId":null,)"
       R"("role":null,"confidence":1.0,"repeated":null,"referenceIds":[],"imageIds":[]})"},
      {read_write<ReadStats>, R"({"rounds":4294967295,"screens":0,"elapsedMs":4294967296,"stopReason":"s"})",
       R"({"rounds":4294967295,"screens":0,"elapsedMs":4294967296,"stopReason":"s"})"},
      {read_write<ReadTrace>, R"({"url":"u","title":"t","startedAt":1,"endedAt":2,"documentId":null,"scroll":null})",
       R"({"url":"u","title":"t","startedAt":1,"endedAt":2,"visualStability":null,"scroll":null,"scrollers":[],)"
       R"("frameRegistry":[]})"},
      {read_write<VisualStabilityTrace>, "$V", "$W"},
      {read_write<FrameRegistryEntry>,
       R"({"frameUid":"f","tabId":1,"chromeFrameId":0,"parentFrameId":-1,"url":"u","accessibleByContentScript":true,)"
       R"("injected":false,"lastSeenAt":18446744073709551615,"origin":null})",
       R"({"frameUid":"f","tabId":1,"chromeFrameId":0,"parentFrameId":-1,"url":"u","accessibleByContentScript":true,)"
       R"("injected":false,"lastSeenAt":18446744073709551615})"},
      {read_write<ScrollerContext>,
       R"({"id":"s","kind":"k","frameId":"f","viewportBounds":[1,2,3,4],"scrollTop":0,"scrollLeft":0,)"
       R"("scrollHeight":1,"scrollWidth":1,"viewportHeight":1,"viewportWidth":1,"remainingY":0,"remainingX":0,)"
       R"("atStartY":true,"atEndY":false,"selectedReason":"r","confidence":1,"stuckReason":"x","stuck":true})",
       R"({"id":"s","kind":"k","frameId":"f","viewportBounds":{"x":1.0,"y":2.0,"width":3.0,"height":4.0},)"
       R"("scrollTop":0.0,"scrollLeft":0.0,"scrollHeight":1.0,"scrollWidth":1.0,"viewportHeight":1.0,)"
       R"("viewportWidth":1.0,"remainingY":0.0,"remainingX":0.0,"atStartY":true,"atEndY":false,)"
       R"("selectedReason":"r","confidence":1.0,"stuck":true,"stuckReason":"x"})"},
      {read_write<ScrollStateTrace>, "$S", "$O"},
      // stuckReason before stuck, the other way round from a scroller.
      {read_write<ScrollStateTrace>,
       R"({"stuck":false,"stuckReason":"r","atBottom":true,"scrollY":-0,"scrollHeight":1,"viewportHeight":1})",
       R"({"atBottom":true,"scrollY":-0.0,"scrollHeight":1.0,"viewportHeight":1.0,"scroller":null,)"
       R"("stuckReason":"r","stuck":false})"},
      {read_write<ScrollRoundTrace>, R"({"round":0,"action":"a","before":$S,"afterCollect":$S,"visualStability":$V})",
       R"({"round":0,"action":"a","before":$O,"afterCollect":$O,"afterScroll":null,"afterSettle":null,)"
       R"("deltaY":null,"scrollerChanged":null,"stuck":null,"visualStability":$W,"scrollSettle":null})"},
      {read_write<ScrollTrace>, R"({"start":$S,"end":$S})", R"({"start":$O,"end":$O,"rounds":[]})"},
  };
  // Both sides are filled before the comparison, but a failure prints the unfilled input so that
  // the marks stay readable.
  for (const auto& c : cases) EXPECT_EQ(c.run(fill(c.input)), fill(c.want)) << c.input;
}

// In array form the keys go by position. The length named in an error counts the slots taken up to
// the first absent required slot, including optional slots that were skipped as missing. For
// example, ReadTrace ["u","t"] reports 3: documentId at slot 2 may be missing, but startedAt at
// slot 3 may not. An array longer than the record fails with "expected fewer elements".
TEST(ReadDataRecords, ArrayFormLengths) {
  // A scroll state by position: atBottom, scrollY, scrollHeight and viewportHeight, which are the
  // four required keys of the object form.
  const std::string state_array = R"([false,0,10,5])";
  // A four-element chunk already writes back in full, because every slot after containerId may be
  // missing. A chunk with a 14th element fails against the 13 that a chunk has.
  testing::expect_cases({
      // containerId may be null but must be there.
      {read_write<Chunk>, "[]", "invalid length 0, expected struct Chunk with 13 elements"},
      {read_write<Chunk>, R"(["c","t",[1,2,3,4]])", "invalid length 3, expected struct Chunk with 13 elements"},
      {read_write<Chunk>, R"(["c","t",[1,2,3,4],null])",
       R"({"id":"c","text":"t","bounds":{"x":1.0,"y":2.0,"width":3.0,"height":4.0},"containerId":null,)"
       R"("role":null,"confidence":null,"repeated":null,"referenceIds":[],"imageIds":[]})"},
      {read_write<Chunk>, R"(["c","t",[1,2,3,4],null,null,null,null,null,null,[],[],null,null,1])",
       "invalid length 14, expected fewer elements in array"},
      {read_write<ReadStats>, "[1,2,3]", "invalid length 3, expected struct ReadStats with 4 elements"},
      // documentId may be missing, startedAt after it may not.
      {read_write<ReadTrace>, R"(["u","t"])", "invalid length 3, expected struct ReadTrace with 9 elements"},
      {read_write<ReadTrace>, R"(["u","t",null,1,2])",
       R"({"url":"u","title":"t","startedAt":1,"endedAt":2,"visualStability":null,"scroll":null,"scrollers":[],)"
       R"("frameRegistry":[]})"},
      {read_write<VisualStabilityTrace>, "[1,true,2,3]",
       "invalid length 4, expected struct VisualStabilityTrace with 6 elements"},
      {read_write<VisualStabilityTrace>, "[1,true,2,3,false]", fill("$W")},
      {read_write<FrameRegistryEntry>, R"(["f",1,2,-1])",
       "invalid length 6, expected struct FrameRegistryEntry with 17 elements"},
      {read_write<FrameRegistryEntry>, R"(["f",1,2,-1,null,null,"u"])",
       "invalid length 13, expected struct FrameRegistryEntry with 17 elements"},
      {read_write<ScrollerContext>, R"(["s","k","f"])", "invalid length 7, expected struct ScrollerContext with 22 elements"},
      {read_write<ScrollTrace>, "[" + state_array + "]", "invalid length 1, expected struct ScrollTrace with 3 elements"},
      {read_write<ScrollTrace>, "[" + state_array + "," + state_array + "]", fill(R"({"start":$O,"end":$O,"rounds":[]})")},
      // afterScroll to stuck may be missing, visualStability after them may not.
      {read_write<ScrollRoundTrace>, "[0,\"a\"," + state_array + "," + state_array + ",null]",
       "invalid length 9, expected struct ScrollRoundTrace with 11 elements"},
      {read_write<ScrollStateTrace>, "[false,0,10]", "invalid length 3, expected struct ScrollStateTrace with 27 elements"},
      {read_write<ScrollStateTrace>, state_array, fill("$O")},
  });
}

// Integer widths and signs, and nulls where a key may not be unset.
TEST(ReadDataRecords, ValueFailures) {
  // A ReadStats prefix that ends at elapsedMs, so each case below supplies only that value and the
  // closing brace.
  const std::string stats = R"({"rounds":1,"screens":2,"stopReason":"s","elapsedMs":)";
  // A frame entry lacking tabId and chromeFrameId, the two ids that the cases below append. Its
  // parentFrameId of -1 reads, which shows that this id is signed.
  const std::string frame = R"({"frameUid":"f","url":"u","accessibleByContentScript":true,"injected":false,)"
                            R"("lastSeenAt":1,"parentFrameId":-1,)";
  // The order of keys in the input does not decide which missing key is reported: with both id and
  // text absent, the error names id. A wrongly typed optional key, such as repeated or
  // commentTime, fails the whole read instead of being dropped. 18446744073709551616, one past the
  // largest u64, is parsed as a float and reported as a type error, not as an overflow.
  testing::expect_cases({
      {read_write<Chunk>, R"({"text":"t","bounds":[1,2,3,4]})", "missing field `id`"},
      {read_write<Chunk>, R"({"id":"c","bounds":[1,2,3,4]})", "missing field `text`"},
      {read_write<Chunk>, R"({"bounds":[1,2,3,4]})", "missing field `id`"},
      {read_write<Chunk>, R"({"id":"c","text":"t"})", "missing field `bounds`"},
      {read_write<Chunk>, R"({"id":"c","text":"t","bounds":[1,2,3,4],"referenceIds":null})",
       "invalid type: null, expected a sequence"},
      {read_write<Chunk>, R"({"id":"c","text":"t","bounds":[1,2,3,4],"repeated":"yes"})",
       R"(invalid type: string "yes", expected a boolean)"},
      {read_write<Chunk>, R"({"id":"c","text":"t","bounds":[1,2,3,4],"commentTime":1715000000})",
       "invalid type: integer `1715000000`, expected a string"},
      {read_write<ReadStats>, R"({"rounds":-1,"screens":2,"elapsedMs":3,"stopReason":"s"})",
       "invalid value: integer `-1`, expected u32"},
      {read_write<ReadStats>, R"({"rounds":1,"screens":4294967296,"elapsedMs":3,"stopReason":"s"})",
       "invalid value: integer `4294967296`, expected u32"},
      {read_write<ReadStats>, stats + "1.5}", "invalid type: floating point `1.5`, expected u64"},
      {read_write<ReadStats>, stats + "-1}", "invalid value: integer `-1`, expected u64"},
      {read_write<ReadStats>, stats + "18446744073709551616}",
       "invalid type: floating point `1.8446744073709552e+19`, expected u64"},
      {read_write<ReadStats>, R"({"rounds":1,"screens":2,"elapsedMs":3})", "missing field `stopReason`"},
      {read_write<ReadTrace>, R"({"url":"u","startedAt":1,"endedAt":2})", "missing field `title`"},
      {read_write<ReadTrace>, R"({"url":"u","title":"t","startedAt":1,"endedAt":2,"scrollers":null})",
       "invalid type: null, expected a sequence"},
      // parentFrameId is signed, the tab and frame ids are not.
      {read_write<FrameRegistryEntry>, frame + R"("tabId":-1,"chromeFrameId":0})",
       "invalid value: integer `-1`, expected u32"},
      {read_write<FrameRegistryEntry>, frame + R"("tabId":1,"chromeFrameId":-1})",
       "invalid value: integer `-1`, expected u32"},
      {read_write<FrameRegistryEntry>,
       R"({"frameUid":"f","url":"u","accessibleByContentScript":true,"injected":false,"lastSeenAt":1,)"
       R"("parentFrameId":2147483648,"tabId":1,"chromeFrameId":0})",
       "invalid value: integer `2147483648`, expected i32"},
      {read_write<ScrollerContext>, R"({"id":"s","kind":"k","frameId":3})", "invalid type: integer `3`, expected a string"},
      {read_write<ScrollerContext>,
       R"({"id":"s","kind":"k","frameId":"f","scrollTop":0,"scrollLeft":0,"scrollHeight":1,"scrollWidth":1,)"
       R"("viewportHeight":1,"viewportWidth":1,"remainingY":0,"remainingX":0,"atStartY":true,"atEndY":false,)"
       R"("selectedReason":"r","confidence":1})",
       "missing field `viewportBounds`"},
      {read_write<ScrollTrace>, fill(R"({"start":null,"end":$S})"), "invalid type: null, expected struct ScrollStateTrace"},
      {read_write<ScrollTrace>, fill(R"({"start":$S})"), "missing field `end`"},
      {read_write<ScrollRoundTrace>, fill(R"({"round":-1,"action":"a","before":$S,"afterCollect":$S,"visualStability":$V})"),
       "invalid value: integer `-1`, expected u32"},
      {read_write<ScrollRoundTrace>, fill(R"({"round":1,"action":"a","before":null,"afterCollect":$S,"visualStability":$V})"),
       "invalid type: null, expected struct ScrollStateTrace"},
      {read_write<ScrollStateTrace>, R"({"atBottom":false,"scrollY":0,"scrollHeight":1,"viewportHeight":1,)"
                                     R"("targetCandidatesCount":-2})",
       "invalid value: integer `-2`, expected u32"},
      {read_write<ScrollStateTrace>, R"({"atBottom":false,"scrollY":0,"scrollHeight":1,"viewportHeight":1,)"
                                     R"("chromeFrameId":-1})",
       "invalid value: integer `-1`, expected u32"},
  });
}

// The chunks output of a read is its chunk list written on its own.
TEST(ReadDataRecords, ChunkListWrittenAlone) {
  // An empty list is written as [] on a single line, with no inner line breaks.
  EXPECT_EQ(json::to_pretty(std::vector<Chunk>{}), "[]");
  // One default-made chunk: its bounds start at zero and its optional keys are unset, so only id
  // and text need to be filled in.
  std::vector<Chunk> chunks(1);
  chunks[0].id = "c";
  // The tab shows that to_pretty escapes a tab as \t inside a string.
  chunks[0].text = "a\tb";
  // The pretty form indents two spaces per level and puts each key on its own line. It writes the
  // same keys and nulls as the compact form, with bounds as an object and zeros as 0.0.
  EXPECT_EQ(json::to_pretty(chunks),
            "[\n  {\n    \"id\": \"c\",\n    \"text\": \"a\\tb\",\n    \"bounds\": {\n      \"x\": 0.0,\n"
            "      \"y\": 0.0,\n      \"width\": 0.0,\n      \"height\": 0.0\n    },\n    \"containerId\": null,\n"
            "    \"role\": null,\n    \"confidence\": null,\n    \"repeated\": null,\n    \"referenceIds\": [],\n"
            "    \"imageIds\": []\n  }\n]");
}

}  // namespace
}  // namespace tarmel::protocol::read
