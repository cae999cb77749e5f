// The protocol records: requests, local messages, batches, media and the registry.
#include "protocol/local.hpp"
#include "protocol/local_reader.hpp"
#include "protocol/native.hpp"
#include "protocol/operation.hpp"
#include "protocol/read/actions_download.hpp"
#include "protocol/read/requests.hpp"
#include "protocol/search.hpp"
#include "testing/probe_registry.hpp"

namespace tarmel::testing {
namespace {

// From text: the bridge host's reader of a local connection's whole text.
ProbeOutcome probe_envelope(std::string_view input, ProbeFrom from, ProbeWrite write) {
  // The Value choice goes straight to the generic record probe, and any other choice falls through
  // to read_local_envelope below.
  if (from == ProbeFrom::Value) return probe_record<protocol::LocalBridgeEnvelope>(input, from, write);
  auto r = protocol::read_local_envelope(input);
  // A failed read gives code 1 with the reader's message, the same failure code probe_value uses.
  if (!r) return {1, r.error().display()};
  // A successful read is written by probe_write with the requested write choice, so an unsupported
  // write choice is reported from there.
  return probe_write(*r, write);
}

// Registered by hand rather than with TARMEL_PROBE_RECORD, so the text choice reaches
// read_local_envelope instead of the generic path.
ProbeRegistration envelope_reg("LocalBridgeEnvelope", &probe_envelope);

}  // namespace

// Operation and search records. Each macro use registers the type under the quoted name, with no
// special reader like the envelope's.
TARMEL_PROBE_RECORD(protocol::WindowMode, "WindowMode");
TARMEL_PROBE_RECORD(protocol::OperationSurface, "OperationSurface");
TARMEL_PROBE_RECORD(protocol::BrowserOperationOptions, "BrowserOperationOptions");
TARMEL_PROBE_RECORD(protocol::SearchEngine, "SearchEngine");
TARMEL_PROBE_RECORD(protocol::SearchRequest, "SearchRequest");

// Read-path request records, each registered under its own type name.
TARMEL_PROBE_RECORD(protocol::read::ReadFormat, "ReadFormat");
TARMEL_PROBE_RECORD(protocol::read::ReadRequest, "ReadRequest");
TARMEL_PROBE_RECORD(protocol::read::ActionCandidatesRequest, "ActionCandidatesRequest");
TARMEL_PROBE_RECORD(protocol::read::RegionRetrievalRequest, "RegionRetrievalRequest");
TARMEL_PROBE_RECORD(protocol::read::BrowserActionRequest, "BrowserActionRequest");
TARMEL_PROBE_RECORD(protocol::read::BrowserScrollRequest, "BrowserScrollRequest");
TARMEL_PROBE_RECORD(protocol::read::VisualChangeWaitRequest, "VisualChangeWaitRequest");
TARMEL_PROBE_RECORD(protocol::read::ListTabsRequest, "ListTabsRequest");
TARMEL_PROBE_RECORD(protocol::read::BindTabRequest, "BindTabRequest");
TARMEL_PROBE_RECORD(protocol::read::UnbindTabRequest, "UnbindTabRequest");

// Image download and screenshot records, requests and responses both. Their nested page, image and
// evidence records are registered too, so each nested part can be probed on its own.
TARMEL_PROBE_RECORD(protocol::read::DownloadImagesRequest, "DownloadImagesRequest");
TARMEL_PROBE_RECORD(protocol::read::DownloadImagesPage, "DownloadImagesPage");
TARMEL_PROBE_RECORD(protocol::read::DownloadedImage, "DownloadedImage");
TARMEL_PROBE_RECORD(protocol::read::DownloadImagesResponse, "DownloadImagesResponse");
TARMEL_PROBE_RECORD(protocol::read::CaptureScreenshotRequest, "CaptureScreenshotRequest");
TARMEL_PROBE_RECORD(protocol::read::CaptureScreenshotEvidence, "CaptureScreenshotEvidence");
TARMEL_PROBE_RECORD(protocol::read::CapturedScreenshot, "CapturedScreenshot");
TARMEL_PROBE_RECORD(protocol::read::CaptureScreenshotResponse, "CaptureScreenshotResponse");

// Local bridge batch, request, response and summary records. Unlike LocalBridgeEnvelope, none of
// these has a hand-written text reader.
TARMEL_PROBE_RECORD(protocol::LocalBridgeBatchRequest, "LocalBridgeBatchRequest");
TARMEL_PROBE_RECORD(protocol::LocalBridgeBatchStep, "LocalBridgeBatchStep");
TARMEL_PROBE_RECORD(protocol::LocalBridgeBatchCommand, "LocalBridgeBatchCommand");
TARMEL_PROBE_RECORD(protocol::LocalBridgeRequest, "LocalBridgeRequest");
TARMEL_PROBE_RECORD(protocol::LocalBridgeResponse, "LocalBridgeResponse");
TARMEL_PROBE_RECORD(protocol::LocalBridgeBatchResponse, "LocalBridgeBatchResponse");
TARMEL_PROBE_RECORD(protocol::LocalBridgeWorkflowSummary, "LocalBridgeWorkflowSummary");
TARMEL_PROBE_RECORD(protocol::LocalBridgeWorkflowFailedStep, "LocalBridgeWorkflowFailedStep");
TARMEL_PROBE_RECORD(protocol::LocalBridgeBatchSessionSummary, "LocalBridgeBatchSessionSummary");
TARMEL_PROBE_RECORD(protocol::LocalBridgeBatchStepResult, "LocalBridgeBatchStepResult");

// The registry and its entry type are registered separately, so an entry can be probed without a
// whole registry around it.
TARMEL_PROBE_RECORD(protocol::BridgeRegistry, "BridgeRegistry");
TARMEL_PROBE_RECORD(protocol::BridgeRegistryEntry, "BridgeRegistryEntry");

}  // namespace tarmel::testing
