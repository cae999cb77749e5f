/*
 * Table tests for session, tab, bind, unbind and close replies and the records nested in them. A
 * further test covers keys that share a name across records but differ in type, width,
 * requiredness or whether a null is written. Each case decodes an object-form or positional
 * array-form input through read_write and expects the canonical output or the exact error text.
 * Shared strings build a session summary input and its canonical output, and cases splice keys
 * into them.
 */
#include "protocol/read/responses.hpp"

#include <gtest/gtest.h>

#include "testing/gen_read_model.hpp"
#include "testing/read_model_cases.hpp"

// Session and tab records, and keys that share a name across the action, wait, session
// and tab replies.

namespace tarmel::protocol::read {
namespace {

using testing::read_write;

// ---------------------------------------------------------------- sessions and tabs

const std::string kScroll = R"({"scrollY":0,"scrollHeight":2400,"viewportHeight":800})";
// The three scroll integers come back as floating values.
const std::string kScrollOut = R"({"scrollY":0.0,"scrollHeight":2400.0,"viewportHeight":800.0})";
const std::string kVisualState = R"({"status":"visible","contentVisible":true,"guidance":""})";
// blockingReasons is absent from the input and written as an empty list.
const std::string kVisualStateOut = R"({"status":"visible","contentVisible":true,"blockingReasons":[],"guidance":""})";
// A session summary without ownedTab and surface; `extra` goes in front.
std::string summary(const std::string& extra = "") {
  // extra is placed before sessionId, so any extra key must end with a comma. For example,
  // summary(R"("surface":null,)") gives {"surface":null,"sessionId":"s",...}.
  return "{" + extra + R"("sessionId":"s","label":"l","tabId":1,"url":"u","title":"t","createdAt":1,"updatedAt":2,)"
         R"("ageMs":3,"updatedAgoMs":4,"sourceDocumentVersion":"v","visualState":)" +
         kVisualState + R"(,"actionCandidateCount":0,"canContinue":true,"scroll":)" + kScroll + "}";
}
// ownedTab is written as false when absent. surface is left out whether it is absent or null.
const std::string kSummaryOut =
    R"({"sessionId":"s","label":"l","tabId":1,"url":"u","title":"t","ownedTab":false,"createdAt":1,"updatedAt":2,)"
    R"("ageMs":3,"updatedAgoMs":4,"sourceDocumentVersion":"v","visualState":)" +
    kVisualStateOut + R"(,"actionCandidateCount":0,"canContinue":true,"scroll":)" + kScrollOut + "}";

TEST(SessionAndTabRecords, ObjectAndArrayForms) {
  // The first seven positions of a summary, ending at ownedTab and surface. Seven elements are
  // rejected, and so are fifteen.
  const std::string summary7 = R"(["s","l",1,"u","t",false,null])";
  // A surface string is written after ownedTab, just before createdAt; that is where insert puts
  // it in the expected text. An object-form BrowserSessionScroll with three keys is accepted,
  // while its array form needs 15 elements. SelectionDebugLogEntry drops details when it is null,
  // keeps 0, and writes object keys back in order a, b whatever order they were read in. Tab
  // summaries default url and title to "" and active and bound to false, and a windowId of
  // 4294967296 is past u32.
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
  // Snapshot keys without textHash, so that each case supplies its own. visualState is given as a
  // two-element array.
  const std::string snapshot = R"("url":"u","title":"t","visualState":["s",true],"textLength":1,"chunkCount":0,)"
                               R"("referenceCount":0,"imageCount":0,"noticeCount":0,"actionCandidateCount":0)";
  // Watch keys without beforeTextHash. Cases add it, and one case overrides beforeTextLength after
  // it.
  const std::string watch = R"("schemaVersion":"v","status":"s","startedAt":1,"endedAt":2,"elapsedMs":1,"pollCount":1,)"
                            R"("settleReason":"r","changed":false,"before":["u","t",0],"after":["u","t",0],)"
                            R"("afterTextHash":0,"beforeTextLength":0,"afterTextLength":0)";
  // Trace keys with evidence as an empty object. trace_out shows that object expanded into three
  // empty id lists.
  const std::string trace = R"("schemaVersion":"v","commandId":"c","command":"k","sessionId":"s","status":"s",)"
                            R"("stopReason":"r","startedAt":1,"endedAt":2,"elapsedMs":1,"before":["u","t",0],)"
                            R"("after":["u","t",0],"evidence":{})";
  // warnings and diffSummary are written as empty lists. visualState and policy are left out even
  // when given as null.
  const std::string trace_out =
      R"({"schemaVersion":"v","commandId":"c","command":"k","sessionId":"s","status":"s","stopReason":"r",)"
      R"("startedAt":1,"endedAt":2,"elapsedMs":1,"before":{"url":"u","title":"t","scrollY":0.0},)"
      R"("after":{"url":"u","title":"t","scrollY":0.0},"warnings":[],"evidence":{"beforeScreenshotIds":[],)"
      R"("afterScreenshotIds":[],"addedEvidenceIds":[]},"diffSummary":[]})";
  // Paired cases feed the same key to two records so the difference shows. textHash -1 is refused
  // as u32 in a snapshot but written back as -1 in the watch. 4294967295 passes as u32 but
  // 2147483648 fails as i32. A text length of 5000000000 fits a snapshot's 64 bits but not the
  // watch's 32.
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
