/*
 * Tests the batch runner and its helpers by driving whole batches through a scripted extension and
 * then reading the batch reply's data by dotted path. FakeExtension stands in for the forwarder:
 * it records what each step sent and how long the host would wait, then answers from a queue. run
 * spawns run_local_batch on a fresh io_context and runs it to the end, so each call is synchronous
 * and leaves the fake's records complete. parse and batch_of turn JSON text into inputs and fail
 * the current test on bad text. Other tests call the pure helpers directly: semantic success,
 * session merging, dotted paths and label normalization.
 */
#include "bridge/host/batch.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <deque>

#include "bridge/host/dispatch.hpp"
#include "json/reader.hpp"
#include "json/record.hpp"

namespace tarmel::bridge::host::batch {
namespace {

namespace asio = boost::asio;
using json::JsonValue;
using protocol::LocalBridgeBatchRequest;
using protocol::LocalBridgeRequest;
using protocol::LocalBridgeResponse;

// A parse failure marks the test failed but still returns a default value, so the test body goes
// on and reports its own mismatches too.
JsonValue parse(std::string_view text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v.ok()) << text;
  return v.ok() ? std::move(*v) : JsonValue();
}

// On bad text this returns a default request with no steps, which run_local_batch refuses as an
// empty batch.
LocalBridgeBatchRequest batch_of(std::string_view text) {
  auto r = json::from_text<LocalBridgeBatchRequest>(text);
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().display());
  return r.ok() ? std::move(*r) : LocalBridgeBatchRequest{};
}

// A success response carrying the parsed data and no error, as a step reply from the extension.
LocalBridgeResponse ok(std::string_view data) { return LocalBridgeResponse{true, parse(data), std::nullopt}; }
// A failure response with no data; batch_step_semantic_success counts it as a failed step.
LocalBridgeResponse err(protocol::BridgeError e) { return LocalBridgeResponse{false, std::nullopt, std::move(e)}; }

// A stand-in for the extension: records each step's request (as its JSON) and host
// wait, and answers from a list (an echo of the request once the list runs out).
struct FakeExtension {
  // Taken from the front, one answer per forwarded step, so the order of push_back calls matches
  // step order.
  std::deque<LocalBridgeResponse> answers;
  // The JSON of each step request in forwarding order; tests read resolved references and
  // rewritten timeouts from here.
  std::vector<JsonValue> requests;
  // The host wait passed with each request, in the same order as requests.
  std::vector<std::uint64_t> waits;

  // The lambda captures this, so the FakeExtension must outlive the batch run; run finishes io.run
  // before returning, which keeps that true.
  StepForwarder forwarder() {
    return [this](const LocalBridgeRequest& r, std::uint64_t wait) -> asio::awaitable<LocalBridgeResponse> {
      requests.push_back(json::to_value(r));
      waits.push_back(wait);
      // Once the queue is empty the step's data is its own request, e.g. a closeSession echo
      // carries its sessionId, which later tests read back as a session.
      if (answers.empty()) co_return LocalBridgeResponse{true, json::to_value(r), std::nullopt};
      auto next = std::move(answers.front());
      answers.pop_front();
      co_return next;
    };
  }
};

// The batch's data, run to the end.
JsonValue run(const LocalBridgeBatchRequest& request, FakeExtension& ext) {
  // A fresh context per run keeps each batch independent of the others.
  asio::io_context io;
  std::optional<LocalBridgeResponse> out;
  // The completion handler rethrows, so an exception inside the batch escapes io.run and fails the
  // test instead of vanishing.
  asio::co_spawn(io, [&]() -> asio::awaitable<void> { out = co_await run_local_batch(request, ext.forwarder()); },
                 [](std::exception_ptr e) {
                   if (e) std::rethrow_exception(e);
                 });
  io.run();
  // Any batch with at least one step must come back ok true, whatever its steps did.
  EXPECT_TRUE(out && out->ok);
  return out && out->data ? *out->data : JsonValue();
}

// The static fallback keeps the returned reference valid when the path is not found, so callers
// can chain as_u64 or compare without a null check.
const JsonValue& at(const JsonValue& v, std::string_view path) {
  static const JsonValue missing;
  const JsonValue* found = value_at_dotted_path(v, path);
  return found ? *found : missing;
}

// Non-text values come back as compact JSON in angle brackets, so a failed comparison shows what
// was actually there.
std::string text_at(const JsonValue& v, std::string_view path) {
  const JsonValue& f = at(v, path);
  return f.is_string() ? std::string(f.as_string()) : "<" + json::to_compact(f) + ">";
}

TEST(BridgeBatch, AnEmptyBatchIsRefused) {
  // Detached is enough here because out is checked after io.run returns.
  FakeExtension ext;
  asio::io_context io;
  std::optional<LocalBridgeResponse> out;
  asio::co_spawn(io, [&]() -> asio::awaitable<void> { out = co_await run_local_batch({}, ext.forwarder()); },
                 asio::detached);
  io.run();
  ASSERT_TRUE(out);
  // The whole response is compared, so ok, data and error must all match exactly.
  EXPECT_EQ(json::to_compact(*out),
            "{\"ok\":false,\"data\":null,\"error\":{\"code\":\"INVALID_REQUEST\",\"message\":\"batch requires at least "
            "one step\"}}");
  // The refusal happens before any step is forwarded.
  EXPECT_TRUE(ext.requests.empty());
}

// Worked cases: a step timeoutMs of 30000 is sent unchanged and the host waits 35000; without one,
// 60000 is sent and 65000 waited. With batch timeoutMs 8000, the wait is what is left (7900 to
// 8000 after elapsed time) and the step is sent about 5000 less. With 4000 left the sent value
// bottoms out at 1. A search step of 100 waits 5100.
TEST(BridgeBatch, StepWaitsShareTheBatchDeadline) {
  struct Case {
    const char* batch;
    std::uint64_t wait_min, wait_max, sent_min, sent_max;
  } cases[] = {
      {R"({"steps":[{"type":"read","params":{"url":"u","timeoutMs":30000}}]})", 35000, 35000, 30000, 30000},
      {R"({"steps":[{"type":"read","params":{"url":"u"}}]})", 65000, 65000, 60000, 60000},
      {R"({"timeoutMs":8000,"steps":[{"type":"read","params":{"url":"u","timeoutMs":30000}}]})", 7900, 8000, 2900, 3000},
      {R"({"timeoutMs":4000,"steps":[{"type":"read","params":{"url":"u","timeoutMs":30000}}]})", 3900, 4000, 1, 1},
      {R"({"steps":[{"type":"search","params":{"query":"q","timeoutMs":100}}]})", 5100, 5100, 100, 100},
  };
  // Each case uses its own fake, so waits and requests hold exactly one entry for the single step.
  for (const auto& c : cases) {
    FakeExtension ext;
    run(batch_of(c.batch), ext);
    ASSERT_EQ(ext.waits.size(), 1u) << c.batch;
    EXPECT_GE(ext.waits[0], c.wait_min) << c.batch;
    EXPECT_LE(ext.waits[0], c.wait_max) << c.batch;
    const auto sent = at(ext.requests[0], "params.timeoutMs").as_u64();
    EXPECT_GE(sent, c.sent_min) << c.batch;
    EXPECT_LE(sent, c.sent_max) << c.batch;
  }
  // Quick kinds wait 10000 and keep their request as it is.
  FakeExtension ext;
  // listSessions and closeSession are the quick kinds checked here.
  const auto data = run(batch_of(R"({"steps":[{"type":"listSessions"},{"type":"closeSession","sessionId":"s"}]})"), ext);
  EXPECT_EQ(ext.waits, (std::vector<std::uint64_t>{10000, 10000}));
  // The forwarded request has no timeoutMs added, unlike the read steps above.
  EXPECT_EQ(json::to_compact(ext.requests[1]), R"({"sessionId":"s","type":"closeSession"})");
  // The step result records the 10000 wait as its timeoutMs.
  EXPECT_EQ(at(data, "steps.1.timeoutMs").as_u64(), 10000u);
}

// With timeoutMs 0 nothing is forwarded whatever stopOnError says, and only the first step gets a
// result, although stepCount still counts both.
TEST(BridgeBatch, AZeroTimeoutRecordsOneStepNotStarted) {
  for (const char* stop : {"true", "false"}) {
    FakeExtension ext;
    const auto data = run(batch_of(std::string(R"({"timeoutMs":0,"stopOnError":)") + stop +
                                   R"(,"steps":[{"id":"a","type":"listSessions"},{"type":"listSessions"}]})"),
                          ext);
    EXPECT_TRUE(ext.requests.empty());
    EXPECT_EQ(text_at(data, "status"), "failed");
    EXPECT_EQ(text_at(data, "stopReason"), "timeout");
    EXPECT_EQ(at(data, "stepCount").as_u64(), 2u);
    ASSERT_EQ(at(data, "steps").as_array().size(), 1u);
    EXPECT_EQ(text_at(data, "steps.0.error.code"), "BROWSER_COMMAND_TIMEOUT");
    EXPECT_EQ(text_at(data, "steps.0.summary.0"), "step did not start before the shared batch timeout");
    EXPECT_EQ(text_at(data, "steps.0.id"), "a");
    // A step that never started has equal start and end times.
    EXPECT_EQ(at(data, "steps.0.startedAt"), at(data, "steps.0.endedAt"));
    EXPECT_EQ(at(data, "steps.0.timeoutMs").as_u64(), 0u);
    EXPECT_EQ(text_at(data, "workflowSummary.failedStep.errorCode"), "BROWSER_COMMAND_TIMEOUT");
  }
}

// The first answer holds nested items, top-level action candidates, candidates under read, and a
// text that itself looks like a reference.
TEST(BridgeBatch, ReferencesToEarlierSteps) {
  FakeExtension ext;
  ext.answers.push_back(ok(R"({"sessionId":"s-1","items":[{"id":"i0"},{"id":"i1"},{"id":"i2"}],
      "actionCandidates":[{"label":"Sign In","ref":"r-sign"}],
      "read":{"actionCandidates":[{"label":"Page 1.2","id":"p12"}]},
      "text":"$steps.read1.sessionId"})"));
  // Step 1 uses an index reference, a label matched after case and whitespace folding, an array
  // index in a path, and a label that contains dots; step 2 checks texts that must stay as they
  // are.
  const auto data = run(batch_of(R"({"stopOnError":false,"steps":[
      {"id":"read1","type":"read","params":{"url":"u"}},
      {"type":"performAction","params":{"sessionId":"$steps.0.sessionId","actionId":"$actions.read1.sign   in.ref",
                                         "value":"$steps.read1.items.2.id","key":"$actions.read1.Page 1.2.id"}},
      {"type":"scroll","params":{"sessionId":"$steps.read1.text","text":"x $steps.0.sessionId","mode":"$stepsX"}}]})"),
                        ext);
  ASSERT_EQ(ext.requests.size(), 3u);
  EXPECT_EQ(text_at(ext.requests[1], "params.sessionId"), "s-1");
  EXPECT_EQ(text_at(ext.requests[1], "params.actionId"), "r-sign");
  EXPECT_EQ(text_at(ext.requests[1], "params.value"), "i2");
  // The label Page 1.2 is found under read.actionCandidates; the last segment is the field, so the
  // dots inside the label do not split it.
  EXPECT_EQ(text_at(ext.requests[1], "params.key"), "p12");
  // A value put in place is not resolved again; texts that only contain a reference stay.
  EXPECT_EQ(text_at(ext.requests[2], "params.sessionId"), "$steps.read1.sessionId");
  EXPECT_EQ(text_at(ext.requests[2], "params.text"), "x $steps.0.sessionId");
  // A prefix without the dot, as in $stepsX, is not a reference.
  EXPECT_EQ(text_at(ext.requests[2], "params.mode"), "$stepsX");
  EXPECT_EQ(text_at(data, "status"), "partial");  // the echoed performAction reports no status
}

// Steps may share an id: a reference by that id means the latest of them to have
// data, while the index still names each one.
TEST(BridgeBatch, ARepeatedIdNamesTheLaterStep) {
  // All three steps share id r; the third fails, so it leaves no output to be found by that id.
  FakeExtension ext;
  ext.answers.push_back(ok(R"({"sessionId":"first","actionCandidates":[{"label":"Go","ref":"r-first"}]})"));
  ext.answers.push_back(ok(R"({"sessionId":"second","actionCandidates":[{"label":"Go","ref":"r-second"}]})"));
  // An error answer, so the third step fails and brings no data.
  ext.answers.push_back(err(protocol::BridgeError::of(protocol::BridgeErrorCode::BrowserCommandTimeout)));
  run(batch_of(R"({"stopOnError":false,"steps":[
      {"id":"r","type":"listSessions"},{"id":"r","type":"listSessions"},{"id":"r","type":"listSessions"},
      {"type":"performAction","params":{"sessionId":"$steps.r.sessionId","actionId":"$actions.r.Go.ref",
                                         "value":"$steps.0.sessionId"}}]})"),
      ext);
  ASSERT_EQ(ext.requests.size(), 4u);
  EXPECT_EQ(text_at(ext.requests[3], "params.sessionId"), "second");  // the third failed: it has no data
  EXPECT_EQ(text_at(ext.requests[3], "params.actionId"), "r-second");
  // The index still names the first step, even though id r now means the second.
  EXPECT_EQ(text_at(ext.requests[3], "params.value"), "first");
}

// Each case feeds one reference into the second step's sessionId after a first step whose answer
// has items [1,2] and one candidate Go without a ref.
TEST(BridgeBatch, ReferenceFailuresSayWhy) {
  struct Case {
    const char* ref;
    const char* message;
  } cases[] = {
      {"$steps.0", "dynamic step reference requires `$steps.<step>.<path>`: $steps.0"},
      {"$steps.9.x", "dynamic step reference points to unknown step `9`"},
      {"$steps.0.items.-1.id", "dynamic step reference path not found: $steps.0.items.-1.id"},
      {"$steps.0.items.x.id", "dynamic step reference path not found: $steps.0.items.x.id"},
      {"$steps.0.items.+", "dynamic step reference path not found: $steps.0.items.+"},
      {"$steps.0.items.99999999999999999999999", "dynamic step reference path not found: $steps.0.items.99999999999999999999999"},
      {"$actions.0", "dynamic action reference requires `$actions.<step>.<label>.<field>`: $actions.0"},
      {"$actions.0.label", "dynamic action reference requires `$actions.<step>.<label>.<field>`: $actions.0.label"},
      {"$actions.7.a.b", "dynamic action reference points to unknown step `7`"},
      {"$actions.0.Nope.ref", "dynamic action reference label not found in step `0`: Nope"},
      {"$actions.0.Go.missing", "dynamic action reference field not found: $actions.0.Go.missing"},
  };
  // stopOnError is false, yet status is partial because one step succeeded and one failed.
  for (const auto& c : cases) {
    FakeExtension ext;
    ext.answers.push_back(ok(R"({"items":[1,2],"actionCandidates":[{"label":"Go"}]})"));
    const auto data = run(batch_of(std::string(R"({"stopOnError":false,"steps":[{"type":"listSessions"},
        {"type":"closeSession","sessionId":")") + c.ref + R"("}]})"),
                          ext);
    // Only the first step reaches the extension; the failed reference stops its own step before
    // forwarding.
    EXPECT_EQ(ext.requests.size(), 1u) << c.ref;
    EXPECT_EQ(text_at(data, "steps.1.error.message"), c.message);
    EXPECT_EQ(text_at(data, "steps.1.summary.0"), std::string("dynamic reference resolution failed: ") + c.message);
    EXPECT_EQ(text_at(data, "status"), "partial");
    EXPECT_EQ(text_at(data, "stopReason"), "step_failed");
  }
  // A reference that yields a number where text is needed fails when read back.
  FakeExtension ext;
  // Resolution puts the number in, but turning the resolved value back into a closeSession command
  // fails, which counts as a reference failure too.
  ext.answers.push_back(ok(R"({"n":5})"));
  const auto data =
      run(batch_of(R"({"steps":[{"type":"listSessions"},{"type":"closeSession","sessionId":"$steps.0.n"}]})"), ext);
  EXPECT_EQ(text_at(data, "steps.1.error.code"), "INVALID_REQUEST");
  EXPECT_EQ(text_at(data, "steps.1.summary.0").rfind("dynamic reference resolution failed: ", 0), 0u);
  // A failed step leaves no output: a later reference to it is to an unknown step.
  FakeExtension ext2;
  // The first step fails on its own reference, so the second sees step 0 as unknown rather than as
  // a step without the path.
  const auto data2 = run(batch_of(R"({"stopOnError":false,"steps":[{"type":"closeSession","sessionId":"$steps.5.x"},
      {"type":"closeSession","sessionId":"$steps.0.sessionId"}]})"),
                         ext2);
  EXPECT_EQ(text_at(data2, "steps.1.error.message"), "dynamic step reference points to unknown step `0`");
}

// The reply carries each step's data as the extension gave it, the last step's too,
// whether the batch ran to its end or stopped at a failed step that brought data.
TEST(BridgeBatch, TheReplyHoldsEveryStepsData) {
  // Worked order: the reply's objects list keys in byte order, so deep comes before n and recovery
  // before status.
  struct Case {
    const char* batch;
    std::vector<const char*> answers;
    std::vector<const char*> data;  // each step's, compact; "" for a step without
  } cases[] = {
      {R"({"steps":[{"type":"listSessions"}]})", {R"({"n":0})"}, {R"({"n":0})"}},
      {R"({"steps":[{"type":"listSessions"},{"type":"listSessions"},{"type":"listSessions"}]})",
       {R"({"n":0})", "[1,2]", R"({"n":2,"deep":{"a":[{"b":"c"}]}})"},
       {R"({"n":0})", "[1,2]", R"({"deep":{"a":[{"b":"c"}]},"n":2})"}},
      {R"({"steps":[{"type":"listSessions"},{"type":"performAction","params":{"sessionId":"s","actionId":"a"}},
          {"type":"listSessions"}]})",
       {R"({"n":0})", R"({"status":"failed","recovery":{"code":"R1"}})"},
       {R"({"n":0})", R"({"recovery":{"code":"R1"},"status":"failed"})"}},
      {R"({"stopOnError":false,"steps":[{"type":"listSessions"},{"type":"listSessions"}]})", {R"({"n":0})", "error"},
       {R"({"n":0})", ""}},
  };
  for (const auto& c : cases) {
    FakeExtension ext;
    // The word error in the answer list stands for an error reply rather than JSON.
    for (const char* a : c.answers)
      ext.answers.push_back(std::string_view(a) == "error"
                                ? err(protocol::BridgeError::of(protocol::BridgeErrorCode::BrowserCommandTimeout))
                                : ok(a));
    const JsonValue reply = run(batch_of(c.batch), ext);
    const JsonValue& steps = at(reply, "steps");
    ASSERT_TRUE(steps.is_array()) << c.batch;
    ASSERT_EQ(steps.as_array().size(), c.data.size()) << c.batch;
    for (std::size_t i = 0; i < c.data.size(); ++i) {
      const JsonValue* data = steps.as_array()[i].find("data");
      if (*c.data[i] == '\0') {
        EXPECT_EQ(data, nullptr) << c.batch << " step " << i;
      } else {
        ASSERT_NE(data, nullptr) << c.batch << " step " << i;
        EXPECT_EQ(json::to_compact(*data), c.data[i]) << c.batch << " step " << i;
      }
    }
  }
}

// Rules checked: an error reply always fails; read fails only on the text status failed, so a
// numeric status still succeeds; performAction needs the text status success; waitForVisualChange
// with a numeric status fails.
TEST(BridgeBatch, SemanticSuccess) {
  struct Case {
    const char* kind;
    std::optional<std::string> data;  // unset: an error response
    bool success;
  } cases[] = {
      {"read", std::nullopt, false},       {"read", "null", true},
      {"read", "{}", true},                {"read", R"({"status":"success"})", true},
      {"read", R"({"status":"failed"})", false}, {"read", R"({"status":1})", true},
      {"performAction", "{}", false},      {"performAction", R"({"status":"success"})", true},
      {"waitForVisualChange", R"({"status":2})", false},
  };
  for (const auto& c : cases) {
    LocalBridgeResponse r =
        c.data ? ok(*c.data) : err(protocol::BridgeError::of(protocol::BridgeErrorCode::BrowserCommandTimeout));
    EXPECT_EQ(batch_step_semantic_success(c.kind, r), c.success) << c.kind << " " << c.data.value_or("error");
  }
  // An ok reply with no data at all counts as success even for performAction.
  LocalBridgeResponse no_data{true, std::nullopt, std::nullopt};
  EXPECT_TRUE(batch_step_semantic_success("performAction", no_data));
}

TEST(BridgeBatch, StatusStopReasonAndFailedStep) {
  // Steps 1 and 3 fail, step 2 succeeds, going on after errors.
  FakeExtension ext;
  // Step 0 fails with a message, step 1 succeeds with a labelled session, step 2 times out.
  ext.answers.push_back(err(protocol::BridgeError::with_message(protocol::BridgeErrorCode::PageReadFailed, "x")));
  ext.answers.push_back(ok(R"({"sessionId":"s-1","label":"Docs","status":"success"})"));
  ext.answers.push_back(err(protocol::BridgeError::of(protocol::BridgeErrorCode::BrowserCommandTimeout)));
  auto data = run(batch_of(R"({"stopOnError":false,"steps":[{"id":"a","type":"read","params":{"url":"1"}},
      {"type":"read","params":{"url":"2"}},{"type":"read","params":{"url":"3"}}]})"),
                  ext);
  EXPECT_EQ(text_at(data, "status"), "partial");
  // The stop reason comes from the last failure, a timeout, while failedStep names the first
  // failure, step 0 with its id.
  EXPECT_EQ(text_at(data, "stopReason"), "timeout");
  EXPECT_EQ(at(data, "completedStepCount").as_u64(), 1u);
  EXPECT_EQ(json::to_compact(at(data, "workflowSummary.failedStep")),
            R"({"errorCode":"PAGE_READ_FAILED","id":"a","index":0,"type":"read"})");
  EXPECT_EQ(text_at(data, "steps.0.summary.0"), "read failed: page read failed: x");
  EXPECT_EQ(text_at(data, "steps.1.summary.0"), "read success session=Docs (s-1)");
  EXPECT_EQ(text_at(data, "summary.0"), "batch partial: completed 1/3 step(s), stopReason=timeout");
  EXPECT_EQ(text_at(data, "summary.1"), "session labels: Docs (s-1)");
  EXPECT_EQ(text_at(data, "workflowSummary.finalSession.sessionId"), "s-1");
  EXPECT_FALSE(at(data, "steps.0").find("data"));
  EXPECT_FALSE(at(data, "steps.1").find("error"));

  // Stop on error: the first failure ends the batch.
  FakeExtension stop;
  // A semantic failure without an error code: the failed step has no errorCode, but its recovery
  // code and nextAction reach the workflow summary.
  stop.answers.push_back(ok(R"({"status":"failed","stopReason":"x","recovery":{"code":"R1","nextAction":"Retry."}})"));
  data = run(batch_of(R"({"steps":[{"type":"performAction","params":{"sessionId":"s","actionId":"a"}},
      {"type":"listSessions"}]})"),
             stop);
  // The default stop on error keeps the second step from being forwarded.
  EXPECT_EQ(stop.requests.size(), 1u);
  EXPECT_EQ(text_at(data, "status"), "failed");
  EXPECT_EQ(text_at(data, "stopReason"), "step_failed");
  EXPECT_EQ(text_at(data, "steps.0.summary.0"), "performAction failed: stopReason=x");
  EXPECT_EQ(text_at(data, "steps.0.summary.1"), "nextAction: Retry.");
  EXPECT_FALSE(at(data, "workflowSummary.failedStep").find("errorCode"));
  EXPECT_EQ(text_at(data, "workflowSummary.recoveryCode"), "R1");
  EXPECT_EQ(text_at(data, "workflowSummary.nextAction"), "Retry.");

  // A step that fails first and one that succeeds: step_failed stays, completed 1.
  FakeExtension later;
  // Only the first step gets a scripted answer; the second is echoed and succeeds.
  later.answers.push_back(ok(R"({"status":"failed"})"));
  data = run(batch_of(R"({"stopOnError":false,"steps":[{"type":"listSessions"},{"type":"listSessions"}]})"), later);
  EXPECT_EQ(text_at(data, "status"), "partial");
  EXPECT_EQ(text_at(data, "stopReason"), "step_failed");
}

TEST(BridgeBatch, AllSuccessAndNextActions) {
  FakeExtension ext;
  // A null data reply is kept as null and yields no session for the step.
  ext.answers.push_back(ok("null"));
  ext.answers.push_back(ok(R"({"nextAction":"Read on.","recovery":{"nextAction":5}})"));
  // The workflow summary's nextAction comes from the last step's top-level nextAction.
  ext.answers.push_back(ok(R"({"nextAction":"From the top level."})"));
  auto data = run(batch_of(R"({"steps":[{"type":"read","params":{"url":"1"}},{"type":"read","params":{"url":"2"}},
      {"type":"read","params":{"url":"3"}}]})"),
                  ext);
  EXPECT_EQ(text_at(data, "status"), "success");
  EXPECT_EQ(text_at(data, "stopReason"), "completed");
  EXPECT_FALSE(at(data, "workflowSummary").find("failedStep"));
  EXPECT_FALSE(at(data, "workflowSummary").find("recoveryCode"));
  EXPECT_EQ(json::to_compact(at(data, "steps.0.summary")), R"(["read success"])");
  EXPECT_TRUE(at(data, "steps.0.data").is_null());
  EXPECT_FALSE(at(data, "steps.0").find("session"));
  // recovery.nextAction that is not text hides the top-level one.
  EXPECT_EQ(json::to_compact(at(data, "steps.1.summary")), R"(["read success"])");
  EXPECT_EQ(text_at(data, "workflowSummary.nextAction"), "From the top level.");

  FakeExtension none;
  none.answers.push_back(ok("{}"));
  data = run(batch_of(R"({"steps":[{"type":"read","params":{"url":"1"}}]})"), none);
  // With no nextAction anywhere and no session, the fixed default text is used.
  EXPECT_EQ(text_at(data, "workflowSummary.nextAction"), "Inspect the final step data and decide the next workflow step.");
  FakeExtension with_session;
  with_session.answers.push_back(ok(R"({"sessions":[{"sessionId":"s9"}]})"));
  data = run(batch_of(R"({"steps":[{"type":"listSessions"}]})"), with_session);
  // A session found only in the data's sessions list becomes the final session and selects the
  // other default text.
  EXPECT_EQ(text_at(data, "workflowSummary.finalSession.sessionId"), "s9");
  EXPECT_EQ(text_at(data, "workflowSummary.nextAction"),
            "Continue with refreshed action candidates or close the active session.");
}

TEST(BridgeBatch, SessionsAreMergedInFirstSeenOrder) {
  BatchSessions merged;
  // s1 gains url and title from the first step's trace, its label L2 from the second, whose
  // non-text url is ignored; the entry without a sessionId is dropped, and L3 does not replace L2.
  for (const char* data : {R"({"sessionId":"s1","trace":{"url":"https://t/","title":"T"}})",
                           R"({"session":{"sessionId":"s1","label":"L2","url":7},"sessions":[{"sessionId":"s2"},{"x":1}]})",
                           R"({"sessionId":"s1","label":"L3"})"})
    for (auto& s : batch_sessions_from_data(parse(data))) merged.upsert(std::move(s));
  const auto& sessions = merged.list();
  ASSERT_EQ(sessions.size(), 2u);
  // Here the summary's members follow sessionId, label, url, title rather than byte order.
  EXPECT_EQ(json::to_compact(sessions[0]), R"({"sessionId":"s1","label":"L2","url":"https://t/","title":"T"})");
  EXPECT_EQ(json::to_compact(sessions[1]), R"({"sessionId":"s2"})");
  // A url member that is not text is absent, and the trace is not consulted then.
  EXPECT_FALSE(session_summary_from_value(parse(R"({"sessionId":"a","url":1,"trace":{"url":"u"}})"))->url);
  // A non-text sessionId gives no summary at all.
  EXPECT_FALSE(session_summary_from_value(parse(R"({"sessionId":3})")));
}

// Many steps, new sessions among repeated ones: step 2k names session k for the first
// time (with its url), the odd steps name earlier sessions again (the first of them
// brings a label, the second another that must not replace it), and every step lists
// the session of step 2k in `sessions` with a title only the first may give. A last
// step refers back to the first.
TEST(BridgeBatch, ALongBatchKeepsItsSessionsInFirstSeenOrder) {
  // Three thousand steps yield 1500 sessions, one new session per even step.
  constexpr std::size_t kSteps = 3000;
  FakeExtension ext;
  std::string steps;
  for (std::size_t i = 0; i < kSteps; ++i) {
    // Worked: step 6 names s3 for the first time with url u3; step 5 names s1 again (5/4) and
    // gives its first label L5; step 7 also names s1 with L7, which must not replace L5.
    const std::size_t named = i % 2 == 0 ? i / 2 : i / 4;
    const std::string own = i % 2 == 0 ? R"("url":"u)" + std::to_string(named) + R"(")"
                                       : R"("label":"L)" + std::to_string(i) + R"(")";
    // Each step also lists session i/2 in sessions; the even step gives its title first, so T2k
    // stays.
    ext.answers.push_back(ok(R"({"session":{"sessionId":"s)" + std::to_string(named) + R"(",)" + own +
                             R"(},"sessions":[{"sessionId":"s)" + std::to_string(i / 2) + R"(","title":"T)" +
                             std::to_string(i) + R"("}]})"));
    steps += std::string(i ? "," : "") + R"({"type":"listSessions"})";
  }
  // The final step refers back to step 0 through a nested path, which resolves to s0.
  steps += R"(,{"type":"closeSession","sessionId":"$steps.0.session.sessionId"})";
  const JsonValue data = run(batch_of(R"({"steps":[)" + steps + "]}"), ext);
  ASSERT_EQ(ext.requests.size(), kSteps + 1);
  EXPECT_EQ(text_at(ext.requests.back(), "sessionId"), "s0");
  const JsonValue& sessions = at(data, "sessions");
  ASSERT_TRUE(sessions.is_array());
  ASSERT_EQ(sessions.as_array().size(), kSteps / 2);
  std::string labels;
  for (std::size_t k = 0; k < kSteps / 2; ++k) {
    const std::string n = std::to_string(k);
    // Session k is labelled only if step 4k+1 exists, so sessions 0 to 749 have labels and 750
    // onward do not.
    const bool labelled = 4 * k + 1 < kSteps;
    // The reply's objects have their keys in byte order.
    EXPECT_EQ(json::to_compact(sessions.as_array()[k]),
              "{" + (labelled ? R"("label":"L)" + std::to_string(4 * k + 1) + R"(",)" : std::string()) +
                  R"("sessionId":"s)" + n + R"(","title":"T)" + std::to_string(2 * k) + R"(","url":"u)" + n + R"("})")
        << "session " << k;
    // summary.1 joins the labels with semicolons in first-seen order.
    if (labelled) labels += (labels.empty() ? "" : "; ") + ("L" + std::to_string(4 * k + 1)) + " (s" + n + ")";
  }
  EXPECT_EQ(text_at(data, "summary.1"), "session labels: " + labels);
  // Each step keeps its own reply.
  ASSERT_TRUE(at(data, "steps").is_array());
  ASSERT_EQ(at(data, "steps").as_array().size(), kSteps + 1);
  // Every seventh step is sampled to check each step keeps its own sessions list.
  for (std::size_t i = 0; i < kSteps; i += 7)
    EXPECT_EQ(text_at(data, "steps." + std::to_string(i) + ".data.sessions.0.title"), "T" + std::to_string(i));
  // The echoed closeSession request carries sessionId s0, which becomes the final session.
  EXPECT_EQ(text_at(data, "workflowSummary.finalSession.sessionId"), "s0");  // the echo of the last step
}

TEST(BridgeBatch, DottedPathsAndLabels) {
  const JsonValue v = parse(R"({"a":{"b":[10,{"c":"x"}]},"":{"":1}})");
  EXPECT_EQ(at(v, "a.b.0").as_u64(), 10u);
  // A leading plus or a leading zero still reads as index 1, although a bare plus or a minus
  // fails.
  EXPECT_EQ(text_at(v, "a.b.+1.c"), "x");
  EXPECT_EQ(text_at(v, "a.b.01.c"), "x");
  EXPECT_EQ(value_at_dotted_path(v, "a.b.2"), nullptr);
  // A path that goes on past a number finds nothing.
  EXPECT_EQ(value_at_dotted_path(v, "a.b.0.c"), nullptr);
  EXPECT_EQ(at(v, ".").as_u64(), 1u);  // empty segments name empty keys
  // Leading and trailing blanks go, and runs of spaces, tabs and no-break spaces become a single
  // space.
  EXPECT_EQ(normalize_action_label("  Sign \t\u00a0 In "), "sign in");
  EXPECT_EQ(normalize_action_label("ÉCOLE İ ΟΔΟΣ"), "école i\u0307 οδος");
}

}  // namespace
}  // namespace tarmel::bridge::host::batch
