/*
 * Tests that the read replies other than a read itself decode from JSON and encode back as
 * expected. Committed fixture files are compared with the generator's output and are read and
 * written back byte for byte, including from scrambled renderings of the same tree. A scaled-up
 * action reply runs the same round trip at about 1 MB. Spot checks then decode the fixtures into
 * records and confirm that extreme integers, absent optionals and explicit nulls reach the right
 * fields. Table cases pass each input through a read_write codec in object or positional array
 * form and expect either canonical output or the exact error text.
 */
#include "protocol/read/responses.hpp"

#include <gtest/gtest.h>

#include "testing/gen_read_model.hpp"
#include "testing/read_model_cases.hpp"

// The replies other than a read: their committed fixtures, action replies, screenshot
// differences and page state.

namespace tarmel::protocol::read {
namespace {

using testing::read_write;

// About 1 MB of canonical text.
constexpr std::size_t kLargeReplyScale = 70;

// ---------------------------------------------------------------- the other replies

struct ReplyFixture {
  // Path relative to the source tree, read through testing::source_file.
  const char* path;
  // Generator tree that the committed file must equal once it is canonicalised.
  testing::tree::Node reply;
  // Decodes text as one reply type and writes it back pretty. The fixture holds a pointer to one
  // read_pretty instantiation so the loop below needs no type parameter.
  std::string (*read_pretty)(std::string_view);
};

// The generator arguments must be the ones the committed files were made from, because the test
// compares canonical text byte for byte. The session list is built with 12 recent entries, which
// ValuesReachTheRecord checks.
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
  // Each fixture goes through three checks: it matches the generator, it round-trips, and
  // scrambled copies of its tree round-trip.
  for (const auto& f : reply_fixtures()) {
    const std::string committed = testing::source_file(f.path);
    // The ASSERT stops on an absent file, so the failure says "missing" rather than showing a byte
    // mismatch against an empty string.
    ASSERT_FALSE(committed.empty()) << "missing " << f.path;
    // Fails when the generator changes and the committed fixture is not regenerated.
    EXPECT_EQ(testing::tree::canonical(f.reply), committed) << f.path;
    // Decoding and then pretty writing must reproduce the committed bytes exactly, so reading
    // loses nothing and writing is deterministic.
    EXPECT_EQ(f.read_pretty(committed), committed) << f.path;
    // Seeds 1 to 8 give eight differently scrambled texts of the same tree. Each one must come
    // back to the committed canonical bytes.
    for (std::uint64_t seed = 1; seed <= 8; ++seed)
      EXPECT_EQ(f.read_pretty(testing::tree::Scrambler(seed).text(f.reply)), committed) << f.path << " seed " << seed;
  }
  // kLargeReplyScale of 70 gives about 1 MB of canonical text. EXPECT_TRUE on == is used instead
  // of EXPECT_EQ, so a failure does not print both megabyte strings.
  const std::string large = testing::tree::canonical(testing::gen::action_response(kLargeReplyScale));
  EXPECT_TRUE(testing::read_pretty<BrowserActionResponse>(large) == large);
}

// Decodes committed fixtures through json::parse and from_value, then checks values at type limits
// and in optional fields directly on the records.
TEST(ReplyFixtures, ValuesReachTheRecord) {
  auto action = json::from_value<BrowserActionResponse>(
      *json::parse(testing::source_file("testing/fixtures/read_model/browser_action_response.json")));
  ASSERT_TRUE(action.ok()) << action.error().display();
  // Every optional section that is dereferenced below must be present; the ASSERT stops before a
  // null dereference.
  ASSERT_TRUE(action->policy && action->operation_trace && action->diff && action->read);
  EXPECT_EQ(action->policy->confirmation_token, "tok-123");
  const auto& watch = *action->operation_trace->document_watch;
  // INT32_MIN fits because the document watch's text hash is a signed 32-bit field, unlike the
  // unsigned hash at the diff's after snapshot.
  EXPECT_EQ(watch.before_text_hash, INT32_MIN);
  // UINT32_MAX is the top of the watch's 32-bit text length.
  EXPECT_EQ(watch.after_text_length, UINT32_MAX);
  EXPECT_FALSE(watch.frame_registry_changed.has_value());
  // 5000000000 is larger than 32 bits, so the input's value length and the diff's text length must
  // hold 64 bits.
  EXPECT_EQ(action->operation_trace->input->value_length, 5000000000u);
  EXPECT_EQ(action->diff->after.text_length, 5000000000u);
  EXPECT_EQ(action->diff->after.text_hash, UINT32_MAX);
  // An empty alt string is kept as present; the next image shows a missing alt staying absent.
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
  // details is a JSON object whose "why" key holds null. The next two entries show details absent
  // and details holding false, three different states.
  EXPECT_TRUE(recent[0].details->find("why")->is_null());
  EXPECT_FALSE(recent[1].details.has_value());
  EXPECT_EQ(recent[8].details, json::JsonValue(false));

  auto tabs = json::from_value<BrowserTabListResponse>(
      *json::parse(testing::source_file("testing/fixtures/read_model/tab_list.json")));
  ASSERT_TRUE(tabs.ok()) << tabs.error().display();
  // The tab id at UINT32_MAX checks the top of its 32-bit range. The tab after it has neither a
  // window id nor a session id.
  EXPECT_EQ(tabs->tabs[0].tab_id, UINT32_MAX);
  EXPECT_FALSE(tabs->tabs[1].window_id.has_value());
  EXPECT_FALSE(tabs->tabs[1].session_id.has_value());
}

// ---------------------------------------------------------------- action replies

const std::string kPageState = R"({"url":"u","title":"t","scrollY":300})";
// The integer scrollY 300 is written back as 300.0, so it is stored as a floating value.
const std::string kPageStateOut = R"({"url":"u","title":"t","scrollY":300.0})";
// The eight required keys of an action reply, without braces, so that cases can add keys after
// them.
const std::string kActionRequired = R"("sessionId":"s","actionId":"a","kind":"click","status":"success",)"
                                    R"("stopReason":"done","elapsedMs":5,"before":)" +
                                    kPageState + R"(,"after":)" + kPageState;
// Canonical form of the minimal reply: visualState is written as null when absent, while policy,
// read, failure and nextAction are left out.
const std::string kActionOut = R"({"sessionId":"s","actionId":"a","kind":"click","status":"success",)"
                               R"("stopReason":"done","elapsedMs":5,"before":)" +
                               kPageStateOut + R"(,"after":)" + kPageStateOut + R"(,"visualState":null})";

TEST(ActionReplies, ObjectAndArrayForms) {
  // The eight required fields in array form, with each page state as a positional url, title,
  // scrollY triple. The closing bracket is left off so that cases can append elements.
  const std::string action8 = R"(["s","a","click","success","done",5,["u","t",300],["u","t",300])";
  // Output for count at UINT32_MAX and generatedAt at UINT64_MAX. label, sourceDocumentVersion and
  // visualState are written as null, and actionCandidates as an empty list.
  const std::string candidates_out =
      R"({"sessionId":"s","url":"u","label":null,"count":4294967295,"generatedAt":18446744073709551615,)"
      R"("sourceDocumentVersion":null,"visualState":null,"actionCandidates":[]})";
  // An action reply array must have between 8 and 18 elements. Seven elements report "expected 18
  // elements". action8 plus ten nulls plus 1 makes 19, which reports "fewer elements". A policy
  // object fills empty categories and reasons but needs state. Unknown keys such as "extra" are
  // dropped.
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
  // Before and after summaries in array form: screenshotId, width, height.
  const std::string summaries = R"("before":["a",1,2],"after":["b",3,4])";
  const std::string summaries_out =
      R"("before":{"screenshotId":"a","width":1,"height":2},"after":{"screenshotId":"b","width":3,"height":4})";
  // The four leading diff keys plus both summaries, left unclosed so that cases can add keys.
  // threshold takes only non-negative integers.
  const std::string diff = R"({"schemaVersion":"v","status":"s","threshold":0,)" + summaries;
  const std::string diff_out = R"({"schemaVersion":"v","status":"s","threshold":0,)" + summaries_out;
  // The six-element array matches the object with the same four keys, so the three trailing fields
  // (viewport, targetCrop, summary) are optional in array form too. A viewport given as five
  // numbers writes changedPixelRatio 0 as 0.0. A missing summary is written as [], but an explicit
  // null is rejected.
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

}  // namespace
}  // namespace tarmel::protocol::read
