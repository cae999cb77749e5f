/*
 * Checks the operation-trace records by reading a JSON text and writing it back:
 * testing::expect_cases takes cases of a reader, an input and either the text expected on output
 * or the expected error message. The cases cover the object form with required, defaulted and
 * optional keys, numeric range limits, dropped unknown keys, and the array form at each length
 * where the first missing required position moves. kTraceElements and kWatchElements hold one
 * valid value per key in key order, and first_elements cuts arrays of any length from them.
 */
#include "protocol/read/op_trace.hpp"

#include <gtest/gtest.h>

#include "testing/read_model_cases.hpp"

namespace tarmel::protocol::read {
namespace {

using testing::read_write;

// Element i of an array-form record: a valid value for key i.
std::string first_elements(const std::vector<std::string>& all, std::size_t n) {
  // Joins the first n values with commas inside brackets: n = 0 gives [] and n = 2 over
  // kTraceElements gives ["v","c"]; n must not exceed all.size().
  std::string s = "[";
  for (std::size_t i = 0; i < n; ++i) s += (i ? "," : "") + all[i];
  return s + "]";
}

// A page state in array form; every before and after in these cases uses it.
const std::string kState = R"(["u","t",0])";
// The same state as written back: always an object, with scrollY as the double 0.0.
const std::string kStateOut = R"({"url":"u","title":"t","scrollY":0.0})";

// One value per BrowserOperationTrace key in key order, 25 in all: unset optionals as null,
// warnings and diffSummary as [] at 17 and 19, evidence as {} at 18.
const std::vector<std::string> kTraceElements = {
    R"("v")", R"("c")", R"("k")", R"("s")", "null", "null", R"("st")", R"("sr")", "1", "2", "3", kState, kState,
    "null", "null", "null", "null", "[]", "{}", "[]", "null", "null", "null", "null", "null"};
// What every accepted trace input here writes back: unset optionals are left out, while the
// defaulted lists and the three evidence lists come out as [].
const std::string kTraceOut =
    R"({"schemaVersion":"v","commandId":"c","command":"k","sessionId":"s","status":"st","stopReason":"sr",)"
    R"("startedAt":1,"endedAt":2,"elapsedMs":3,"before":)" +
    kStateOut + R"(,"after":)" + kStateOut +
    R"(,"warnings":[],"evidence":{"beforeScreenshotIds":[],"afterScreenshotIds":[],"addedEvidenceIds":[]},)"
    R"("diffSummary":[]})";

TEST(OperationTrace, ObjectForm) {
  // Every required key but evidence, so each case chooses how evidence is given or left out.
  const std::string required = R"("schemaVersion":"v","commandId":"c","command":"k","sessionId":"s","status":"st",)"
                               R"("stopReason":"sr","startedAt":1,"endedAt":2,"elapsedMs":3,"before":)" +
                               kState + R"(,"after":)" + kState;
  // The cases check that {} and [] both fill evidence with empty lists, that null on an optional
  // key reads as unset, that evidence may be neither missing nor null and warnings not null, that
  // startedAt holds the largest u64, swapped for the 13 characters of "startedAt":1 in the
  // expected text, and that failure, input and evidence keep their own arity and types.
  testing::expect_cases({
      {read_write<BrowserOperationTrace>, "{" + required + R"(,"evidence":{}})", kTraceOut},
      // No default decision for a trace's policy.
      {read_write<BrowserOperationTrace>,
       "{" + required + R"(,"evidence":[],"policy":null,"input":null,"documentWatch":null,"nextAction":null})", kTraceOut},
      {read_write<BrowserOperationTrace>, "{" + required + "}", "missing field `evidence`"},
      {read_write<BrowserOperationTrace>, "{" + required + R"(,"evidence":null})",
       "invalid type: null, expected struct BrowserOperationTraceEvidence"},
      {read_write<BrowserOperationTrace>, "{" + required + R"(,"evidence":{},"warnings":null})",
       "invalid type: null, expected a sequence"},
      {read_write<BrowserOperationTrace>, "{" + required + R"(,"evidence":{},"startedAt":18446744073709551615})",
       std::string(kTraceOut).replace(kTraceOut.find(R"("startedAt":1)"), 13, R"("startedAt":18446744073709551615)")},
      {read_write<BrowserOperationTrace>, "{" + required + R"(,"evidence":{},"failure":["c","k"]})",
       "invalid length 2, expected struct BrowserOperationTraceFailure with 3 elements"},
      // The input has no key for the typed value itself.
      {read_write<BrowserOperationTraceInput>, R"({"value":"secret","hasValue":true,"valueLength":6})",
       R"({"hasValue":true,"valueLength":6})"},
      {read_write<BrowserOperationTraceInput>, "{}", "{}"},
      {read_write<BrowserOperationTraceInput>, "[]", "{}"},
      {read_write<BrowserOperationTraceInput>, R"({"valueLength":-1})", "invalid value: integer `-1`, expected u64"},
      {read_write<BrowserOperationTraceInput>, R"({"valueLength":1.5})", "invalid type: floating point `1.5`, expected u64"},
      {read_write<BrowserOperationTraceInput>, "[null,null,null,null,null,null,null]",
       "invalid length 7, expected fewer elements in array"},
      {read_write<BrowserOperationTraceEvidence>, R"([["a"],null])", "invalid type: null, expected a sequence"},
      {read_write<BrowserOperationTraceEvidence>, "[[],[],[],[]]", "invalid length 4, expected fewer elements in array"},
      {read_write<BrowserOperationTraceFailure>, R"({"code":"c","nextAction":"n"})", "missing field `classification`"},
  });
}

// A short array fails at the first required position at or after its end.
TEST(OperationTrace, ArrayFormLengths) {
  // % marks where the failing position goes; fails_at fills it in a copy.
  const std::string text = "invalid length %, expected struct BrowserOperationTrace with 25 elements";
  auto fails_at = [&](const char* n) { return std::string(text).replace(text.find('%'), 1, n); };
  std::vector<testing::RecordCase> cases;
  // Each pair is an array length and its result. With 4 elements, positions 4 and 5 are the
  // optional actionId and actionKind, so the first required position at or past the end is status
  // at 6. With 13 to 18 elements it is evidence at 18, since input through documentWatch are
  // optional and warnings is defaulted; 19 is the shortest array that reads.
  const std::pair<std::size_t, std::string> lengths[] = {
      {0, fails_at("0")},   {3, fails_at("3")},   {4, fails_at("6")},   {5, fails_at("6")},  {6, fails_at("6")},
      {12, fails_at("12")}, {13, fails_at("18")}, {17, fails_at("18")}, {18, fails_at("18")}, {19, kTraceOut},
      {25, kTraceOut}};
  for (const auto& [n, want] : lengths)
    cases.push_back({read_write<BrowserOperationTrace>, first_elements(kTraceElements, n), want});
  // Inserts ",0" before the closing bracket of the full array, giving 26 elements, one more than
  // the record's keys.
  cases.push_back({read_write<BrowserOperationTrace>,
                   first_elements(kTraceElements, 25).insert(first_elements(kTraceElements, 25).size() - 1, ",0"),
                   "invalid length 26, expected fewer elements in array"});
  testing::expect_cases(cases);
}

// One value per BrowserDocumentWatchTrace key, 21 in all: beforeTextHash at 11 is -5 to show that
// a negative i32 reads, positions 15 to 18 are the optional scrolls and flags as null, and the two
// registries are [].
const std::vector<std::string> kWatchElements = {
    R"("v")", R"("s")", "1", "2", "3", "4", R"("r")", "true", "[]", kState, kState, "-5", "0", "0", "0",
    "null", "null", "null", "null", "[]", "[]"};
// scrollerChanged and frameRegistryChanged come out as null when unset, beforeScroll and
// afterScroll are left out, and the defaulted lists come out as [].
const std::string kWatchOut =
    R"({"schemaVersion":"v","status":"s","startedAt":1,"endedAt":2,"elapsedMs":3,"pollCount":4,"settleReason":"r",)"
    R"("changed":true,"changedFields":[],"before":)" +
    kStateOut + R"(,"after":)" + kStateOut +
    R"(,"beforeTextHash":-5,"afterTextHash":0,"beforeTextLength":0,"afterTextLength":0,"scrollerChanged":null,)"
    R"("frameRegistryChanged":null,"beforeFrameRegistry":[],"afterFrameRegistry":[]})";

TEST(DocumentWatch, ObjectAndArrayForms) {
  // Every required key, leaving out the defaulted changedFields and the whole optional tail.
  const std::string required = R"("schemaVersion":"v","status":"s","startedAt":1,"endedAt":2,"elapsedMs":3,)"
                               R"("pollCount":4,"settleReason":"r","changed":true,"before":)" +
                               kState + R"(,"after":)" + kState +
                               R"(,"beforeTextHash":-5,"afterTextHash":0,"beforeTextLength":0,"afterTextLength":0)";
  const std::string text = "invalid length %, expected struct BrowserDocumentWatchTrace with 21 elements";
  auto fails_at = [&](const char* n) { return std::string(text).replace(text.find('%'), 1, n); };
  // 2147483648 is one past the i32 maximum; -1 and 1.5 break the u32 fields; null is rejected for
  // the bool changed and for a defaulted registry; a nested snapshot without scrollY fails the
  // whole watch. In array form 15 elements is the shortest that reads; with 8, the defaulted
  // changedFields is filled but before at 9 is not, so the error names 9.
  testing::expect_cases({
      {read_write<BrowserDocumentWatchTrace>, "{" + required + "}", kWatchOut},
      {read_write<BrowserDocumentWatchTrace>,
       "{" + required + R"(,"scrollerChanged":null,"beforeScroll":null,"afterScroll":null})", kWatchOut},
      {read_write<BrowserDocumentWatchTrace>, "{" + required + R"(,"beforeTextHash":2147483648})",
       "invalid value: integer `2147483648`, expected i32"},
      {read_write<BrowserDocumentWatchTrace>, "{" + required + R"(,"pollCount":-1})",
       "invalid value: integer `-1`, expected u32"},
      {read_write<BrowserDocumentWatchTrace>, "{" + required + R"(,"pollCount":1.5})",
       "invalid type: floating point `1.5`, expected u32"},
      {read_write<BrowserDocumentWatchTrace>, "{" + required + R"(,"beforeTextLength":-1})",
       "invalid value: integer `-1`, expected u32"},
      {read_write<BrowserDocumentWatchTrace>, "{" + required + R"(,"changed":null})",
       "invalid type: null, expected a boolean"},
      {read_write<BrowserDocumentWatchTrace>, "{" + required + R"(,"beforeFrameRegistry":null})",
       "invalid type: null, expected a sequence"},
      {read_write<BrowserDocumentWatchTrace>, "{" + required + R"(,"afterScroll":{"atBottom":true}})",
       "missing field `scrollY`"},
      {read_write<BrowserDocumentWatchTrace>, first_elements(kWatchElements, 15), kWatchOut},
      {read_write<BrowserDocumentWatchTrace>, first_elements(kWatchElements, 21), kWatchOut},
      // changedFields may be missing, before after it may not.
      {read_write<BrowserDocumentWatchTrace>, first_elements(kWatchElements, 8), fails_at("9")},
      {read_write<BrowserDocumentWatchTrace>, first_elements(kWatchElements, 7), fails_at("7")},
      {read_write<BrowserDocumentWatchTrace>, first_elements(kWatchElements, 14), fails_at("14")},
      {read_write<BrowserDocumentWatchTrace>, first_elements(kWatchElements, 21).insert(first_elements(kWatchElements, 21).size() - 1, ",0"),
       "invalid length 22, expected fewer elements in array"},
  });
}

TEST(VisualChangeWait, ObjectAndArrayForms) {
  const std::string required =
      R"("sessionId":"s","status":"timeout","stopReason":"deadline","elapsedMs":0,"before":)" + kState +
      R"(,"after":)" + kState;
  // visualStability is written as null although absent on input; no other optional key appears.
  const std::string out = R"({"sessionId":"s","status":"timeout","stopReason":"deadline","elapsedMs":0,"before":)" +
                          kStateOut + R"(,"after":)" + kStateOut + R"(,"visualStability":null})";
  // The cases cover explicit nulls read as unset, the largest u64 in elapsedMs, -1 rejected, a
  // nested read without chunks, a null required after, arrays of 6, 5 and 14 elements, the short
  // one failing at after's position 5, and a bare string that is neither object nor array.
  testing::expect_cases({
      {read_write<VisualChangeWaitResponse>, "{" + required + "}", out},
      {read_write<VisualChangeWaitResponse>, "{" + required + R"(,"nextAction":null,"read":null,"recovery":null})", out},
      {read_write<VisualChangeWaitResponse>, "{" + required + R"(,"elapsedMs":18446744073709551615})",
       std::string(out).replace(out.find(R"("elapsedMs":0)"), 13, R"("elapsedMs":18446744073709551615)")},
      {read_write<VisualChangeWaitResponse>, "{" + required + R"(,"elapsedMs":-1})",
       "invalid value: integer `-1`, expected u64"},
      {read_write<VisualChangeWaitResponse>, "{" + required + R"(,"read":{"text":"t"}})", "missing field `chunks`"},
      {read_write<VisualChangeWaitResponse>, "{" + required + R"(,"after":null})",
       "invalid type: null, expected struct BrowserActionPageState"},
      {read_write<VisualChangeWaitResponse>, R"(["s","timeout","deadline",0,)" + kState + "," + kState + "]", out},
      {read_write<VisualChangeWaitResponse>, R"(["s","timeout","deadline",0,)" + kState + "]",
       "invalid length 5, expected struct VisualChangeWaitResponse with 13 elements"},
      {read_write<VisualChangeWaitResponse>,
       R"(["s","timeout","deadline",0,)" + kState + "," + kState + ",null,null,null,null,null,null,null,1]",
       "invalid length 14, expected fewer elements in array"},
      {read_write<VisualChangeWaitResponse>, R"("done")", R"(invalid type: string "done", expected struct VisualChangeWaitResponse)"},
  });
}

}  // namespace
}  // namespace tarmel::protocol::read
