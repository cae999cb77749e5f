// The read-model records reached from outside the code, through record_probe.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "testing/read_model_cases.hpp"

namespace {

// Runs record_probe with the input in a file; gives its standard output.
std::string probe(const std::string& args, const std::string& input) {
  // Without RECORD_PROBE the result is empty, and so is it when the temporary file cannot be made,
  // so callers check the variable first.
  const char* exe = std::getenv("RECORD_PROBE");
  if (!exe) return "";
  // mkstemp rewrites the trailing XXXXXX in place, so the name must be a writable array; the file
  // is then opened again by that name to hold the input.
  char name[] = "/tmp/probe-read-model-XXXXXX";
  const int fd = mkstemp(name);
  if (fd < 0) return "";
  // The temporary ofstream is flushed and closed at the end of this statement, before popen starts
  // the shell that redirects the file into record_probe's standard input.
  std::ofstream(name, std::ios::binary) << input;
  std::string out;
  // The shell splits args into words, so a string like "ReadResponse --from value" becomes
  // separate arguments.
  if (FILE* p = popen((std::string(exe) + " " + args + " < " + name).c_str(), "r")) {
    char buf[65536];
    // Reading in 64 KiB pieces until fread gives 0 collects output of any length; popen in "r"
    // mode captures only standard output.
    for (std::size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    pclose(p);
  }
  // The file is removed after pclose, when the child has finished reading it.
  std::remove(name);
  return out;
}

TEST(ReadModelProbe, ListsEveryRecord) {
  ASSERT_NE(std::getenv("RECORD_PROBE"), nullptr) << "run under ctest";
  // The listing is read as one name per line; names beyond the expected ones, such as the set-up
  // records, do not fail the test because only presence is checked.
  std::istringstream listed(probe("--list", ""));
  std::set<std::string> names;
  for (std::string line; std::getline(listed, line);) names.insert(line);
  for (const char* want :
       {"ActionCandidate", "ActionCandidateIdentity", "ActionOption", "ActionPolicyDecision", "ActionRisk", "Chunk",
        "DomSourceNode", "EvidenceViewport", "FocusSet", "FrameRegistryEntry", "ImageReference", "LinkReference",
        "ObjectIdentity", "PageEntity", "PageInformationIndex", "PageInformationStats", "PageRegion",
        "PageRegionsResponse", "RankedRegion", "ReadContinuation", "ReadNotice", "ReadResponse", "ReadStats",
        "ReadTrace", "RegionRetrievalDefaultIntent", "RegionRetrievalDiagnostics", "RegionScoreBreakdown",
        "RenderBox", "ScrollRoundTrace", "ScrollStateTrace", "ScrollTrace", "ScrollerContext", "TextSpan",
        "TypedBounds", "VisualContext", "VisualEvidence", "VisualEvidenceIndex", "VisualGraph", "VisualGraphEdge",
        "VisualGraphNode", "VisualLayer", "VisualObject", "VisualScreenshotEvidence", "VisualStabilityTrace",
        "VisualState", "VisualUncertainty", "ActionCandidatesResponse", "BindTabResponse", "BrowserActionFailure",
        "BrowserActionPageState", "BrowserActionResponse", "BrowserDocumentWatchTrace", "BrowserOperationTrace",
        "BrowserOperationTraceEvidence", "BrowserOperationTraceFailure", "BrowserOperationTraceInput",
        "BrowserRecoveryHint", "BrowserScreenshotCropDiff", "BrowserScreenshotDiff", "BrowserScreenshotDiffMetrics",
        "BrowserScreenshotSummary", "BrowserSessionListResponse", "BrowserSessionScroll", "BrowserSessionSummary",
        "BrowserTabListResponse", "BrowserTabSummary", "CloseSessionResponse", "SelectionDebugLogEntry",
        "SelectionDiagnostics", "UnbindTabResponse", "VisualChangeWaitResponse", "VisualDocumentDiff",
        "VisualDocumentDiffActionCandidate", "VisualDocumentDiffChanged", "VisualDocumentDiffChunk",
        "VisualDocumentDiffCounts", "VisualDocumentDiffImage", "VisualDocumentDiffItems", "VisualDocumentDiffNotice",
        "VisualDocumentDiffReference", "VisualDocumentDiffSnapshot", "VisualDocumentDiffVisualState"})
    EXPECT_TRUE(names.count(want)) << want;
}

TEST(ReadModelProbe, WritesTheFixtureBack) {
  ASSERT_NE(std::getenv("RECORD_PROBE"), nullptr) << "run under ctest";
  // The pretty writer must give back the fixture byte for byte. A probe's output carries no final
  // newline of its own, so the newline the test adds must be the only one.
  const std::string fixture = tarmel::testing::source_file("testing/fixtures/read_model/read_response.json");
  // source_file returns an empty string when the file cannot be opened, so an empty fixture means
  // TARMEL_SOURCE_DIR or the path is wrong.
  ASSERT_FALSE(fixture.empty());
  EXPECT_EQ(probe("ReadResponse --from value --write pretty", fixture), fixture + "\n");
  // A failed read writes the reader's error text to standard output, and this pins its exact
  // wording. The element count in the message has to change whenever ReadResponse's keys do.
  EXPECT_EQ(probe("ReadResponse --from value", "[]"), "invalid length 2, expected struct ReadResponse with 23 elements\n");
  const std::string action =
      tarmel::testing::source_file("testing/fixtures/read_model/browser_action_response.json");
  // The action reply gets the same round trip, with its own fixture.
  EXPECT_EQ(probe("BrowserActionResponse --from value --write pretty", action), action + "\n");
}

}  // namespace
