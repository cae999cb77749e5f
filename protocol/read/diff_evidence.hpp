/*
 * Declares the JSON shapes of what a read saw and of a before-and-after document diff, each struct
 * paired with a json_description. The key order of a description fixes both the written key order
 * and the positions of the array form. Records nest: VisualEvidence sits optionally inside
 * notices, links and images, VisualContext carries a VisualUncertainty, and VisualDocumentDiff
 * gathers two snapshots, change flags, counts and the added and removed items. Records refer to
 * each other only by string ids such as screenshotId, layerId or an edge's from and to, and
 * nothing here checks that an id resolves. The extern codec lines at the end let including files
 * share one built codec per type.
 */
#pragma once

// What the extension saw of a page: visual evidence and the screenshots it rests on,
// the visual graph, the visual state, notices and layers, the links and images of a
// read, and the diff of the visual document before and after an operation. The
// extension fills every value; these records only carry them.
//
// Every optional key of these records may be left off the end of the array form.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/record.hpp"
#include "protocol/segmentation.hpp"

namespace tarmel::protocol::read {

// ---------------------------------------------------------------- visual evidence

struct EvidenceViewport {
  double width = 0;
  double height = 0;

  friend bool operator==(const EvidenceViewport&, const EvidenceViewport&) = default;
};

// Neither key is optional, so an object needs both width and height, and an array needs both
// positions; the record-level flag has nothing to loosen here.
constexpr auto json_description(json::tag<EvidenceViewport>) {
  using json::key;
  using R = EvidenceViewport;
  return json::record<R>("EvidenceViewport", json::optionals_may_be_left_out, key("width", &R::width),
                         key("height", &R::height));
}

// Where, and on which screenshot, one item of a read was seen.
struct VisualEvidence {
  std::string id;
  // A plain string; nothing in this record ties it to a VisualScreenshotEvidence id.
  std::string screenshot_id;
  // Written as an object of x, y, width and height doubles, and readable from a four-number array
  // such as [0,0,1,1].
  Bounds bounds;
  // Only a size, with no x or y, unlike the Bounds viewport of CaptureScreenshotEvidence.
  EvidenceViewport viewport;
  // Required even though it defaults to 0 in C++: an object without scrollRound fails rather than
  // reading 0.
  std::uint32_t scroll_round = 0;
  std::string source_scope;
  std::optional<std::string> frame_id;
  std::optional<std::uint32_t> anchor_id;  // a number, unlike the frame and container ids
  std::optional<std::string> container_id;
  std::optional<std::string> group_type;
  // No range is enforced; any double that is sent is kept.
  std::optional<double> confidence;
  std::vector<std::string> reasons;

  friend bool operator==(const VisualEvidence&, const VisualEvidence&) = default;
};

// The first six keys must be present in an array. The five optionals after sourceScope and the
// defaulted reasons may end it early, so a six-element array reads with them unset and reasons
// empty.
constexpr auto json_description(json::tag<VisualEvidence>) {
  using json::key;
  using R = VisualEvidence;
  return json::record<R>("VisualEvidence", json::optionals_may_be_left_out, key("id", &R::id),
                         key("screenshotId", &R::screenshot_id), key("bounds", &R::bounds),
                         key("viewport", &R::viewport), key("scrollRound", &R::scroll_round),
                         key("sourceScope", &R::source_scope), key("frameId", &R::frame_id),
                         key("anchorId", &R::anchor_id), key("containerId", &R::container_id),
                         key("groupType", &R::group_type), key("confidence", &R::confidence),
                         key("reasons", &R::reasons, json::defaulted));
}

struct VisualUncertainty {
  // Free text; no set of levels is checked here.
  std::string level;
  std::vector<std::string> reasons;

  friend bool operator==(const VisualUncertainty&, const VisualUncertainty&) = default;
};

// Level is required, and reasons reads as empty when absent.
constexpr auto json_description(json::tag<VisualUncertainty>) {
  using json::key;
  using R = VisualUncertainty;
  return json::record<R>("VisualUncertainty", json::optionals_may_be_left_out, key("level", &R::level),
                         key("reasons", &R::reasons, json::defaulted));
}

// The layout context of a chunk or an action candidate.
struct VisualContext {
  std::string role;
  std::string relation;
  std::optional<std::string> group_id;
  std::optional<std::string> group_type;
  // Unsigned 32-bit like anchorId, so a negative value fails to read.
  std::optional<std::uint32_t> source_anchor_id;
  std::optional<std::uint32_t> column_index;
  std::optional<std::uint32_t> row_index;
  VisualUncertainty uncertainty;

  friend bool operator==(const VisualContext&, const VisualContext&) = default;
};

// Because uncertainty is required and comes last, an array cannot stop early. One holding only
// role and relation skips the five optionals and then fails at uncertainty, the eighth key.
constexpr auto json_description(json::tag<VisualContext>) {
  using json::key;
  using R = VisualContext;
  return json::record<R>("VisualContext", json::optionals_may_be_left_out, key("role", &R::role),
                         key("relation", &R::relation), key("groupId", &R::group_id),
                         key("groupType", &R::group_type), key("sourceAnchorId", &R::source_anchor_id),
                         key("columnIndex", &R::column_index), key("rowIndex", &R::row_index),
                         key("uncertainty", &R::uncertainty));
}

struct VisualScreenshotEvidence {
  std::string id;
  std::string kind;
  EvidenceViewport viewport;
  std::string url;
  std::string title;
  std::uint32_t scroll_round = 0;

  friend bool operator==(const VisualScreenshotEvidence&, const VisualScreenshotEvidence&) = default;
};

// No key of this record is optional, so all six are required in both forms despite the
// record-level flag.
constexpr auto json_description(json::tag<VisualScreenshotEvidence>) {
  using json::key;
  using R = VisualScreenshotEvidence;
  return json::record<R>("VisualScreenshotEvidence", json::optionals_may_be_left_out, key("id", &R::id),
                         key("kind", &R::kind), key("viewport", &R::viewport), key("url", &R::url),
                         key("title", &R::title), key("scrollRound", &R::scroll_round));
}

// The screenshots one read rests on.
struct VisualEvidenceIndex {
  // Required but only carried; no version is compared here.
  std::string schema_version;
  std::vector<VisualScreenshotEvidence> screenshots;

  friend bool operator==(const VisualEvidenceIndex&, const VisualEvidenceIndex&) = default;
};

constexpr auto json_description(json::tag<VisualEvidenceIndex>) {
  using json::key;
  using R = VisualEvidenceIndex;
  // An index with only schemaVersion reads with no screenshots and writes screenshots as [].
  return json::record<R>("VisualEvidenceIndex", json::optionals_may_be_left_out,
                         key("schemaVersion", &R::schema_version),
                         key("screenshots", &R::screenshots, json::defaulted));
}

// ---------------------------------------------------------------- visual graph

struct VisualGraphNode {
  std::string id;
  std::string kind;
  std::string source_id;
  // Optional here, unlike the required bounds of evidence, notices, layers and links.
  std::optional<Bounds> bounds;
  std::optional<std::string> frame_id;
  std::optional<std::string> scroller_id;
  std::optional<std::string> evidence_id;
  std::optional<std::string> role;
  std::optional<double> confidence;
  std::optional<std::string> label;
  std::vector<std::string> reasons;

  friend bool operator==(const VisualGraphNode&, const VisualGraphNode&) = default;
};

// Only id, kind and sourceId are required. An array of those three reads as a node with every
// optional unset and no reasons.
constexpr auto json_description(json::tag<VisualGraphNode>) {
  using json::key;
  using R = VisualGraphNode;
  return json::record<R>("VisualGraphNode", json::optionals_may_be_left_out, key("id", &R::id),
                         key("kind", &R::kind), key("sourceId", &R::source_id), key("bounds", &R::bounds),
                         key("frameId", &R::frame_id), key("scrollerId", &R::scroller_id),
                         key("evidenceId", &R::evidence_id), key("role", &R::role),
                         key("confidence", &R::confidence), key("label", &R::label),
                         key("reasons", &R::reasons, json::defaulted));
}

// An edge's confidence is required, unlike a node's.
struct VisualGraphEdge {
  std::string id;
  std::string from;
  std::string to;
  std::string relation;
  double confidence = 0;
  std::vector<std::string> reasons;

  friend bool operator==(const VisualGraphEdge&, const VisualGraphEdge&) = default;
};

constexpr auto json_description(json::tag<VisualGraphEdge>) {
  using json::key;
  using R = VisualGraphEdge;
  // The five required keys come first, so an array of id, from, to, relation and confidence reads
  // with reasons empty.
  return json::record<R>("VisualGraphEdge", json::optionals_may_be_left_out, key("id", &R::id),
                         key("from", &R::from), key("to", &R::to), key("relation", &R::relation),
                         key("confidence", &R::confidence), key("reasons", &R::reasons, json::defaulted));
}

struct VisualGraph {
  std::string schema_version;
  std::vector<VisualGraphNode> nodes;
  std::vector<VisualGraphEdge> edges;

  friend bool operator==(const VisualGraph&, const VisualGraph&) = default;
};

constexpr auto json_description(json::tag<VisualGraph>) {
  using json::key;
  using R = VisualGraph;
  // Both lists are defaulted, so an object holding only schemaVersion reads as an empty graph.
  return json::record<R>("VisualGraph", json::optionals_may_be_left_out, key("schemaVersion", &R::schema_version),
                         key("nodes", &R::nodes, json::defaulted), key("edges", &R::edges, json::defaulted));
}

// ---------------------------------------------------------------- visual state, notices, layers

// Whether the page's content can be seen, and what blocks it.
struct VisualState {
  std::string status;
  bool content_visible = false;
  std::vector<std::string> blocking_reasons;
  std::string guidance;

  friend bool operator==(const VisualState&, const VisualState&) = default;
};

constexpr auto json_description(json::tag<VisualState>) {
  using json::key;
  using R = VisualState;
  // blockingReasons is defaulted, but guidance after it is required, so an array cannot end at
  // blockingReasons. [status, contentVisible] fails at guidance, the fourth key.
  return json::record<R>("VisualState", json::optionals_may_be_left_out, key("status", &R::status),
                         key("contentVisible", &R::content_visible),
                         key("blockingReasons", &R::blocking_reasons, json::defaulted),
                         key("guidance", &R::guidance));
}

struct ReadNotice {
  std::string kind;
  std::string severity;
  std::string text;
  // Required, unlike the optional bounds of a graph node or an image reference.
  Bounds bounds;
  std::string action;
  std::optional<std::string> layer_id;  // the id of a visual layer of the same read
  // A whole VisualEvidence, read and written through that record's own description.
  std::optional<VisualEvidence> evidence;

  friend bool operator==(const ReadNotice&, const ReadNotice&) = default;
};

constexpr auto json_description(json::tag<ReadNotice>) {
  using json::key;
  using R = ReadNotice;
  // Keys kind through action are required, while layerId and evidence, both optional, close the
  // key list and may be left off an array.
  return json::record<R>("ReadNotice", json::optionals_may_be_left_out, key("kind", &R::kind),
                         key("severity", &R::severity), key("text", &R::text), key("bounds", &R::bounds),
                         key("action", &R::action), key("layerId", &R::layer_id), key("evidence", &R::evidence));
}

struct VisualLayer {
  std::string id;
  std::string kind;
  std::string severity;
  std::string text;
  Bounds bounds;
  // Signed, so a negative stacking order reads. It is followed by required keys, so in an array it
  // must still hold its position, as null when unset.
  std::optional<std::int32_t> z_index;
  std::string position;
  std::string pointer_events;
  bool modal_like = false;
  bool blocks_background = false;
  std::vector<std::string> dismiss_control_labels;

  friend bool operator==(const VisualLayer&, const VisualLayer&) = default;
};

constexpr auto json_description(json::tag<VisualLayer>) {
  using json::key;
  using R = VisualLayer;
  // Of the eleven keys only zIndex is optional, and only dismissControlLabels, defaulted and last,
  // may be left off an array.
  return json::record<R>("VisualLayer", json::optionals_may_be_left_out, key("id", &R::id), key("kind", &R::kind),
                         key("severity", &R::severity), key("text", &R::text), key("bounds", &R::bounds),
                         key("zIndex", &R::z_index), key("position", &R::position),
                         key("pointerEvents", &R::pointer_events), key("modalLike", &R::modal_like),
                         key("blocksBackground", &R::blocks_background),
                         key("dismissControlLabels", &R::dismiss_control_labels, json::defaulted));
}

// ---------------------------------------------------------------- links and images

struct LinkReference {
  std::string id;
  std::string href;
  std::string text;
  // Written as null when unset, so every written link carries a title key. When reading, either
  // null or an absent key leaves it unset.
  std::optional<std::string> title;
  Bounds bounds;
  std::optional<VisualEvidence> evidence;

  friend bool operator==(const LinkReference&, const LinkReference&) = default;
};

constexpr auto json_description(json::tag<LinkReference>) {
  using json::key;
  using R = LinkReference;
  // Title sits between required keys, so an array must hold it, as null if there is none; only
  // evidence may be left off the end.
  return json::record<R>("LinkReference", json::optionals_may_be_left_out, key("id", &R::id), key("href", &R::href),
                         key("text", &R::text), key("title", &R::title, json::null_when_unset),
                         key("bounds", &R::bounds), key("evidence", &R::evidence));
}

struct ImageReference {
  std::string id;
  std::string source_url;
  // Required here, unlike the optional width and height of a DownloadedImage.
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  // Written as null when unset, as bounds below is, while an unset evidence is simply omitted.
  std::optional<std::string> alt;
  std::string source_type;
  std::optional<Bounds> bounds;
  std::optional<VisualEvidence> evidence;

  friend bool operator==(const ImageReference&, const ImageReference&) = default;
};

constexpr auto json_description(json::tag<ImageReference>) {
  using json::key;
  using R = ImageReference;
  // sourceType is required after alt, so alt keeps its position in an array, while bounds and
  // evidence close the list and may be left off.
  return json::record<R>("ImageReference", json::optionals_may_be_left_out, key("id", &R::id),
                         key("sourceUrl", &R::source_url), key("width", &R::width), key("height", &R::height),
                         key("alt", &R::alt, json::null_when_unset), key("sourceType", &R::source_type),
                         key("bounds", &R::bounds, json::null_when_unset), key("evidence", &R::evidence));
}


// ---------------------------------------------------------------- document diff items

// The items of a document diff carry a few keys of a read's records of the same
// kind; they are types of their own.
struct VisualDocumentDiffChunk {
  std::string id;
  // Optional but followed by the required text, so an array keeps its position.
  std::optional<std::string> role;
  std::string text;

  friend bool operator==(const VisualDocumentDiffChunk&, const VisualDocumentDiffChunk&) = default;
};

constexpr auto json_description(json::tag<VisualDocumentDiffChunk>) {
  using json::key;
  using R = VisualDocumentDiffChunk;
  return json::record<R>("VisualDocumentDiffChunk", json::optionals_may_be_left_out, key("id", &R::id),
                         key("role", &R::role), key("text", &R::text));
}

struct VisualDocumentDiffReference {
  std::string id;
  std::string href;
  std::string text;

  friend bool operator==(const VisualDocumentDiffReference&, const VisualDocumentDiffReference&) = default;
};

constexpr auto json_description(json::tag<VisualDocumentDiffReference>) {
  using json::key;
  using R = VisualDocumentDiffReference;
  return json::record<R>("VisualDocumentDiffReference", json::optionals_may_be_left_out, key("id", &R::id),
                         key("href", &R::href), key("text", &R::text));
}

struct VisualDocumentDiffImage {
  std::string id;
  std::string source_url;
  // A plain optional: left out of the written object when unset, where ImageReference writes its
  // alt as null.
  std::optional<std::string> alt;

  friend bool operator==(const VisualDocumentDiffImage&, const VisualDocumentDiffImage&) = default;
};

constexpr auto json_description(json::tag<VisualDocumentDiffImage>) {
  using json::key;
  using R = VisualDocumentDiffImage;
  return json::record<R>("VisualDocumentDiffImage", json::optionals_may_be_left_out, key("id", &R::id),
                         key("sourceUrl", &R::source_url), key("alt", &R::alt));
}

struct VisualDocumentDiffNotice {
  std::string kind;
  std::string severity;
  std::string text;

  friend bool operator==(const VisualDocumentDiffNotice&, const VisualDocumentDiffNotice&) = default;
};

constexpr auto json_description(json::tag<VisualDocumentDiffNotice>) {
  using json::key;
  using R = VisualDocumentDiffNotice;
  return json::record<R>("VisualDocumentDiffNotice", json::optionals_may_be_left_out, key("kind", &R::kind),
                         key("severity", &R::severity), key("text", &R::text));
}

struct VisualDocumentDiffActionCandidate {
  std::string id;
  std::string kind;
  std::string label;
  // Required; a missing key fails rather than reading false.
  bool enabled = false;

  friend bool operator==(const VisualDocumentDiffActionCandidate&, const VisualDocumentDiffActionCandidate&) = default;
};

constexpr auto json_description(json::tag<VisualDocumentDiffActionCandidate>) {
  using json::key;
  using R = VisualDocumentDiffActionCandidate;
  return json::record<R>("VisualDocumentDiffActionCandidate", json::optionals_may_be_left_out, key("id", &R::id),
                         key("kind", &R::kind), key("label", &R::label), key("enabled", &R::enabled));
}

// The items of one side of a diff, by kind; every list has a default, so no array
// is too short.
struct VisualDocumentDiffItems {
  std::vector<VisualDocumentDiffChunk> chunks;
  std::vector<VisualDocumentDiffReference> references;
  std::vector<VisualDocumentDiffImage> images;
  std::vector<VisualDocumentDiffNotice> notices;
  std::vector<VisualDocumentDiffActionCandidate> action_candidates;

  friend bool operator==(const VisualDocumentDiffItems&, const VisualDocumentDiffItems&) = default;
};

constexpr auto json_description(json::tag<VisualDocumentDiffItems>) {
  using json::defaulted;
  using json::key;
  using R = VisualDocumentDiffItems;
  // An empty object reads as five empty lists, and writing emits all five keys, each as [] when
  // empty.
  return json::record<R>("VisualDocumentDiffItems", json::optionals_may_be_left_out,
                         key("chunks", &R::chunks, defaulted), key("references", &R::references, defaulted),
                         key("images", &R::images, defaulted), key("notices", &R::notices, defaulted),
                         key("actionCandidates", &R::action_candidates, defaulted));
}

// ---------------------------------------------------------------- document diff

// Smaller than a read's visual state: no guidance.
struct VisualDocumentDiffVisualState {
  std::string status;
  bool content_visible = false;
  std::vector<std::string> blocking_reasons;

  friend bool operator==(const VisualDocumentDiffVisualState&, const VisualDocumentDiffVisualState&) = default;
};

constexpr auto json_description(json::tag<VisualDocumentDiffVisualState>) {
  using json::key;
  using R = VisualDocumentDiffVisualState;
  // blockingReasons is defaulted and last, so it is the only key an array may leave off.
  return json::record<R>("VisualDocumentDiffVisualState", json::optionals_may_be_left_out, key("status", &R::status),
                         key("contentVisible", &R::content_visible),
                         key("blockingReasons", &R::blocking_reasons, json::defaulted));
}

// One side of a diff. The text hash is unsigned 32-bit and the text length 64-bit
// here, unlike the document watch trace's.
struct VisualDocumentDiffSnapshot {
  std::string url;
  std::string title;
  VisualDocumentDiffVisualState visual_state;
  // A negative value, or one beyond the unsigned 32-bit range, fails to read instead of wrapping.
  std::uint32_t text_hash = 0;
  // Unsigned 64-bit, so lengths beyond the 32-bit range are kept.
  std::uint64_t text_length = 0;
  // These five counts are required and carried as sent; nothing here compares them with any item
  // list.
  std::uint32_t chunk_count = 0;
  std::uint32_t reference_count = 0;
  std::uint32_t image_count = 0;
  std::uint32_t notice_count = 0;
  std::uint32_t action_candidate_count = 0;

  friend bool operator==(const VisualDocumentDiffSnapshot&, const VisualDocumentDiffSnapshot&) = default;
};

constexpr auto json_description(json::tag<VisualDocumentDiffSnapshot>) {
  using json::key;
  using R = VisualDocumentDiffSnapshot;
  // All ten keys are required, since no member is optional or defaulted.
  return json::record<R>("VisualDocumentDiffSnapshot", json::optionals_may_be_left_out, key("url", &R::url),
                         key("title", &R::title), key("visualState", &R::visual_state),
                         key("textHash", &R::text_hash), key("textLength", &R::text_length),
                         key("chunkCount", &R::chunk_count), key("referenceCount", &R::reference_count),
                         key("imageCount", &R::image_count), key("noticeCount", &R::notice_count),
                         key("actionCandidateCount", &R::action_candidate_count));
}

// Which aspects of the document changed.
struct VisualDocumentDiffChanged {
  // Flags as sent; none is derived here by comparing before with after.
  bool url = false;
  bool title = false;
  bool visual_state = false;
  bool text = false;
  bool chunks = false;
  bool references = false;
  bool images = false;
  bool notices = false;
  bool action_candidates = false;

  friend bool operator==(const VisualDocumentDiffChanged&, const VisualDocumentDiffChanged&) = default;
};

constexpr auto json_description(json::tag<VisualDocumentDiffChanged>) {
  using json::key;
  using R = VisualDocumentDiffChanged;
  // All nine flags are required, so a partial object fails on the first absent flag in declaration
  // order, url before the rest.
  return json::record<R>("VisualDocumentDiffChanged", json::optionals_may_be_left_out, key("url", &R::url),
                         key("title", &R::title), key("visualState", &R::visual_state), key("text", &R::text),
                         key("chunks", &R::chunks), key("references", &R::references), key("images", &R::images),
                         key("notices", &R::notices), key("actionCandidates", &R::action_candidates));
}

// How many items of each kind came and went, as sent; not checked against the items.
struct VisualDocumentDiffCounts {
  std::uint32_t chunks_added = 0;
  std::uint32_t chunks_removed = 0;
  std::uint32_t references_added = 0;
  std::uint32_t references_removed = 0;
  std::uint32_t images_added = 0;
  std::uint32_t images_removed = 0;
  std::uint32_t notices_added = 0;
  std::uint32_t notices_removed = 0;
  std::uint32_t action_candidates_added = 0;
  std::uint32_t action_candidates_removed = 0;

  friend bool operator==(const VisualDocumentDiffCounts&, const VisualDocumentDiffCounts&) = default;
};

constexpr auto json_description(json::tag<VisualDocumentDiffCounts>) {
  using json::key;
  using R = VisualDocumentDiffCounts;
  // Ten required counts. An object lacking both chunksRemoved and noticesAdded names chunksRemoved
  // in its error, as it comes first.
  return json::record<R>(
      "VisualDocumentDiffCounts", json::optionals_may_be_left_out, key("chunksAdded", &R::chunks_added),
      key("chunksRemoved", &R::chunks_removed), key("referencesAdded", &R::references_added),
      key("referencesRemoved", &R::references_removed), key("imagesAdded", &R::images_added),
      key("imagesRemoved", &R::images_removed), key("noticesAdded", &R::notices_added),
      key("noticesRemoved", &R::notices_removed), key("actionCandidatesAdded", &R::action_candidates_added),
      key("actionCandidatesRemoved", &R::action_candidates_removed));
}

// The visual document before and after an action or a wait, as the extension
// compared them.
struct VisualDocumentDiff {
  std::string schema_version;
  VisualDocumentDiffSnapshot before;
  VisualDocumentDiffSnapshot after;
  VisualDocumentDiffChanged changed;
  VisualDocumentDiffCounts counts;
  // Both sides use one items type; an item counts as added or removed only by which of the two
  // lists holds it.
  VisualDocumentDiffItems added;
  VisualDocumentDiffItems removed;
  std::vector<std::string> summary;

  friend bool operator==(const VisualDocumentDiff&, const VisualDocumentDiff&) = default;
};

constexpr auto json_description(json::tag<VisualDocumentDiff>) {
  using json::key;
  using R = VisualDocumentDiff;
  // Summary, last and defaulted, is the only key an array may drop. The other seven, the version
  // string and six records, are required.
  return json::record<R>("VisualDocumentDiff", json::optionals_may_be_left_out,
                         key("schemaVersion", &R::schema_version), key("before", &R::before),
                         key("after", &R::after), key("changed", &R::changed), key("counts", &R::counts),
                         key("added", &R::added), key("removed", &R::removed),
                         key("summary", &R::summary, json::defaulted));
}

}  // namespace tarmel::protocol::read

// Built once, in diff_evidence.cpp and diff_evidence_diff.cpp.
namespace tarmel::json {
// Declared, not built: the extern argument keeps every file that includes this header from
// building these codecs, and each type needs one matching build.
TARMEL_JSON_CODEC(extern, protocol::read::EvidenceViewport);
TARMEL_JSON_CODEC(extern, protocol::read::VisualEvidence);
TARMEL_JSON_CODEC(extern, protocol::read::VisualUncertainty);
TARMEL_JSON_CODEC(extern, protocol::read::VisualContext);
TARMEL_JSON_CODEC(extern, protocol::read::VisualScreenshotEvidence);
TARMEL_JSON_CODEC(extern, protocol::read::VisualEvidenceIndex);
TARMEL_JSON_CODEC(extern, protocol::read::VisualGraphNode);
TARMEL_JSON_CODEC(extern, protocol::read::VisualGraphEdge);
TARMEL_JSON_CODEC(extern, protocol::read::VisualGraph);
TARMEL_JSON_CODEC(extern, protocol::read::VisualState);
TARMEL_JSON_CODEC(extern, protocol::read::ReadNotice);
TARMEL_JSON_CODEC(extern, protocol::read::VisualLayer);
TARMEL_JSON_CODEC(extern, protocol::read::LinkReference);
TARMEL_JSON_CODEC(extern, protocol::read::ImageReference);
TARMEL_JSON_CODEC(extern, protocol::read::VisualDocumentDiffChunk);
TARMEL_JSON_CODEC(extern, protocol::read::VisualDocumentDiffReference);
TARMEL_JSON_CODEC(extern, protocol::read::VisualDocumentDiffImage);
TARMEL_JSON_CODEC(extern, protocol::read::VisualDocumentDiffNotice);
TARMEL_JSON_CODEC(extern, protocol::read::VisualDocumentDiffActionCandidate);
TARMEL_JSON_CODEC(extern, protocol::read::VisualDocumentDiffItems);
TARMEL_JSON_CODEC(extern, protocol::read::VisualDocumentDiffVisualState);
TARMEL_JSON_CODEC(extern, protocol::read::VisualDocumentDiffSnapshot);
TARMEL_JSON_CODEC(extern, protocol::read::VisualDocumentDiffChanged);
TARMEL_JSON_CODEC(extern, protocol::read::VisualDocumentDiffCounts);
TARMEL_JSON_CODEC(extern, protocol::read::VisualDocumentDiff);
}  // namespace tarmel::json
