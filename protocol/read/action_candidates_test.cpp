/*
 * Tests the action candidate codecs through tables of cases, each pairing a record type's
 * read_write, an input text and the expected written text or error message. The tests cover
 * default records written out in full, unset keys left out, unknown keys ignored, how errors are
 * ordered, and how short the array form may be.
 */
#include "protocol/read/action_candidates.hpp"

#include <gtest/gtest.h>

#include "testing/read_model_cases.hpp"

namespace tarmel::protocol::read {
namespace {

using testing::read_write;

// Evidence in a short accepted form, with bounds and viewport as arrays and reasons left out.
constexpr const char* kEvidence =
    R"({"id":"e","screenshotId":"s","bounds":[0,0,1,1],"viewport":[1,1],"scrollRound":0,"sourceScope":"m"})";
// The same evidence as written back: bounds and viewport become objects with floating values, and
// the defaulted reasons appears as [].
constexpr const char* kEvidenceOut =
    R"({"id":"e","screenshotId":"s","bounds":{"x":0.0,"y":0.0,"width":1.0,"height":1.0},)"
    R"("viewport":{"width":1.0,"height":1.0},"scrollRound":0,"sourceScope":"m","reasons":[]})";

// A candidate with only its required keys: `extra` goes in front of them.
std::string candidate(const std::string& extra = "") {
  // extra is pasted right after the opening brace, so it must end with a comma; its keys come
  // first in the input, but the writer still emits them in declared order.
  return "{" + extra + R"("id":"a","kind":"button","label":"Buy","bounds":[1,2,3,4],"enabled":true,"evidence":)" +
         kEvidence + "}";
}

// What candidate() writes back: unset optionals dropped, no options key, and the default risk and
// policy records spelled out.
const std::string kCandidateOut =
    std::string(R"({"id":"a","kind":"button","label":"Buy","bounds":{"x":1.0,"y":2.0,"width":3.0,"height":4.0},)") +
    R"("enabled":true,"evidence":)" + kEvidenceOut +
    R"(,"risk":{"level":"low","reasons":[]},"policy":{"state":"allowed","categories":[],"reasons":[]}})";

// A candidate without risk or policy gets the default records, written out in full;
// unset keys are left out and never written as null.
TEST(ActionCandidates, DefaultsAndUnsetKeys) {
  // Explicit nulls and an empty options array write back as if absent. The replace call swaps the
  // 13 characters of "level":"low" (7 for the key, 1 colon, 5 for the value). In the options case,
  // value null is dropped and ["M","m",true] fills label, value and selected. Risk and ID are
  // ignored as unknown keys. The options land just before bounds, their declared place.
  testing::expect_cases({
      {read_write<ActionCandidate>, candidate(), kCandidateOut},
      {read_write<ActionCandidate>, candidate(R"("identity":null,"visualContext":null,"href":null,"options":[],)"),
       kCandidateOut},
      {read_write<ActionCandidate>, candidate(R"("risk":{"level":"high"},)"),
       std::string(kCandidateOut).replace(kCandidateOut.find(R"("level":"low")"), 13, R"("level":"high")")},
      {read_write<ActionCandidate>, candidate(R"("options":[{"label":"S","value":null},["M","m",true]],"Risk":5,"ID":1,)"),
       std::string(kCandidateOut)
           .insert(kCandidateOut.find(R"(,"bounds")"),
                   R"(,"options":[{"label":"S"},{"label":"M","value":"m","selected":true}])")},
      {read_write<ActionRisk>, R"(["low"])", R"({"level":"low","reasons":[]})"},
      {read_write<ActionPolicyDecision>, R"({"state":"confirmationRequired","confirmationToken":"t"})",
       R"({"state":"confirmationRequired","categories":[],"reasons":[],"confirmationToken":"t"})"},
      {read_write<ActionCandidateIdentity>,
       R"({"responseId":"r","sourceDocumentId":"d","sourceFrameUid":"f","evidenceId":"e","locatorFingerprint":"l",)"
       R"("boundsFingerprint":"b","labelFingerprint":"x"})",
       R"({"responseId":"r","sourceDocumentId":"d","sourceFrameUid":"f","evidenceId":"e","locatorFingerprint":"l",)"
       R"("boundsFingerprint":"b","labelFingerprint":"x"})"},
  });
}

// Value checks come before the check for missing keys, in key order.
TEST(ActionCandidates, Failures) {
  // Errors come from the first bad key in input order: bounds fails before label is examined. A
  // null risk is refused even though risk may be left out, and an empty policy object fails on its
  // required state.
  testing::expect_cases({
      {read_write<ActionCandidate>,
       R"({"id":"a","kind":"button","label":"Buy","bounds":[1,2,3,4],"enabled":true,"evidence":{"id":"e"}})",
       "missing field `screenshotId`"},
      {read_write<ActionCandidate>,
       std::string(R"({"id":"a","kind":"button","label":"Buy","bounds":[1,2,3,4],"evidence":)") + kEvidence + "}",
       "missing field `enabled`"},
      {read_write<ActionCandidate>, R"({"kind":"button","label":"Buy","bounds":[1,2,3,4]})", "missing field `id`"},
      {read_write<ActionCandidate>, R"({"kind":5})", "invalid type: integer `5`, expected a string"},
      {read_write<ActionCandidate>, R"({"bounds":1,"label":2})", "invalid type: integer `1`, expected struct Bounds"},
      {read_write<ActionCandidate>, candidate(R"("risk":null,)"), "invalid type: null, expected struct ActionRisk"},
      {read_write<ActionCandidate>, candidate(R"("policy":{},)"), "missing field `state`"},
      {read_write<ActionCandidate>, candidate(R"("options":null,)"), "invalid type: null, expected a sequence"},
      {read_write<ActionCandidate>, candidate(R"("checked":1,)"), "invalid type: integer `1`, expected a boolean"},
      {read_write<ActionCandidate>, candidate(R"("optionCount":-1,)"), "invalid value: integer `-1`, expected u32"},
      {read_write<ActionCandidate>, R"({"id":"a","kind":"b","label":"c","bounds":[1,2,3,4],"enabled":true,"evidence":null})",
       "invalid type: null, expected struct VisualEvidence"},
      {read_write<ActionCandidateIdentity>, R"({"responseId":"r","sourceDocumentId":"d"})",
       "missing field `sourceFrameUid`"},
      {read_write<ActionOption>, R"({"value":"v"})", "missing field `label`"},
      {read_write<ActionRisk>, R"({"level":"low","reasons":["a",1]})", "invalid type: integer `1`, expected a string"},
  });
}

// Every optional and defaulted key may be left off the end of the array form.
TEST(ActionCandidates, ArrayFormLengths) {
  // Fills the 13 positions before bounds: id, kind, label, the nine optional keys and the options
  // list.
  const std::string first13 = R"(["a","k","l",null,null,null,null,null,null,null,null,null,[])";
  // The reported length counts the positions covered before the next required key. Three or
  // thirteen elements both report 13 because bounds is position 14, and adding bounds, then
  // enabled, reports 14, then 15. Once evidence, position 16, is present, the other six keys can
  // be skipped, so that array matches candidate(). Identity behaves alike, with evidenceId at
  // position 5 and labelFingerprint at 8. An array longer than the record has keys is refused.
  testing::expect_cases({
      {read_write<ActionCandidate>, R"(["a","k","l"])", "invalid length 13, expected struct ActionCandidate with 22 elements"},
      {read_write<ActionCandidate>, first13 + "]", "invalid length 13, expected struct ActionCandidate with 22 elements"},
      {read_write<ActionCandidate>, first13 + ",[1,2,3,4]]",
       "invalid length 14, expected struct ActionCandidate with 22 elements"},
      {read_write<ActionCandidate>, first13 + ",[1,2,3,4],true]",
       "invalid length 15, expected struct ActionCandidate with 22 elements"},
      {read_write<ActionCandidate>, R"(["a","button","Buy",null,null,null,null,null,null,null,null,null,[],[1,2,3,4],true,)" +
                                        std::string(kEvidence) + "]",
       kCandidateOut},
      {read_write<ActionCandidateIdentity>, R"(["r","d","f"])",
       "invalid length 4, expected struct ActionCandidateIdentity with 12 elements"},
      {read_write<ActionCandidateIdentity>, R"(["r","d","f",null,"e","l","b"])",
       "invalid length 7, expected struct ActionCandidateIdentity with 12 elements"},
      {read_write<ActionCandidateIdentity>, R"(["r","d","f",null,"e","l","b","x"])",
       R"({"responseId":"r","sourceDocumentId":"d","sourceFrameUid":"f","evidenceId":"e","locatorFingerprint":"l",)"
       R"("boundsFingerprint":"b","labelFingerprint":"x"})"},
      {read_write<ActionRisk>, "[]", "invalid length 0, expected struct ActionRisk with 3 elements"},
      {read_write<ActionPolicyDecision>, "[]", "invalid length 0, expected struct ActionPolicyDecision with 5 elements"},
      {read_write<ActionPolicyDecision>, R"(["allowed",[],[],null,null,1])",
       "invalid length 6, expected fewer elements in array"},
      {read_write<ActionOption>, "[]", "invalid length 0, expected struct ActionOption with 4 elements"},
  });
}

}  // namespace
}  // namespace tarmel::protocol::read
