/*
 * Pairs each plain struct with a constexpr json_description that maps its camelCase JSON keys to
 * snake_case members, with per-key options: defaulted on lists and objects that may be absent,
 * null_when_unset on a few optionals. Records nest. TypedBounds and ObjectIdentity sit inside
 * VisualObject. The index gathers objects, source nodes, spans, boxes and focus sets.
 * PageRegionsResponse and ReadResponse both carry that index beside regions, entities, focus sets
 * and ranking diagnostics. Each struct's defaulted operator== compares every member in declaration
 * order, and the codecs are declared extern at the end so including units share one instance.
 */
#pragma once

// The visual document of one read with its page information index, regions, entities
// and focus sets; and what an action reply says of the page before and after (page
// states, recovery hints, the screenshot difference). Both the action replies
// (responses.hpp) and the operation traces (op_trace.hpp) hold these. The extension
// fills every value; these records only carry them, and their ids refer to one
// another unresolved.
//
// Every optional key may be left off the end of the array form.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/record.hpp"
#include "protocol/read/action_candidates.hpp"
#include "protocol/read/diff_evidence.hpp"
#include "protocol/read/read_data.hpp"
#include "protocol/segmentation.hpp"

namespace tarmel::protocol::read {

// ---------------------------------------------------------------- page information index

// A rectangle with the coordinate space, frame and scroller it is measured in.
struct TypedBounds {
  // The four numbers are doubles with no unit or origin fixed in this record; a default-built
  // TypedBounds is a 0 by 0 rectangle at 0,0 with empty space and frame.
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  // A free string, not an enum, so any space name the extension sends is kept; operator== treats
  // two rectangles with equal numbers but different space or frame_uid as unequal.
  std::string space;
  std::string frame_uid;
  // Unset when the rectangle is not tied to a scroller; it is the last key, so the array form can
  // end after frameUid.
  std::optional<std::string> scroller_id;

  // Memberwise and exact: doubles compare with ==, so a rectangle at x 0.1 + 0.2 differs from one
  // at x 0.3, and a NaN coordinate makes a bounds unequal to itself.
  friend bool operator==(const TypedBounds&, const TypedBounds&) = default;
};

// Found by argument-dependent lookup on json::tag<TypedBounds>, which searches the namespace of
// its template argument; the same holds for every json_description here, so each must stay in
// protocol::read beside its struct.
constexpr auto json_description(json::tag<TypedBounds>) {
  using json::key;
  using R = TypedBounds;
  // The member pointers tie each JSON key to its field, so a member can be renamed without
  // touching the wire, while changing a key string changes what is read and written.
  return json::record<R>("TypedBounds", json::optionals_may_be_left_out, key("x", &R::x), key("y", &R::y),
                         key("width", &R::width), key("height", &R::height), key("space", &R::space),
                         key("frameUid", &R::frame_uid), key("scrollerId", &R::scroller_id));
}

// Groups the frame, document and fingerprint strings that VisualObject::identity carries; source
// and geometry fingerprints are plain strings that exist even when empty, while content, media and
// owner are optional.
struct ObjectIdentity {
  std::string frame_uid;
  std::string document_id;
  std::string source_fingerprint;
  std::optional<std::string> content_fingerprint;
  std::optional<std::string> media_fingerprint;
  std::string geometry_fingerprint;
  std::optional<std::string> owner_object_id;

  friend bool operator==(const ObjectIdentity&, const ObjectIdentity&) = default;
};

constexpr auto json_description(json::tag<ObjectIdentity>) {
  using json::key;
  using R = ObjectIdentity;
  // The optionals are not all at the end: contentFingerprint and mediaFingerprint come before the
  // required geometryFingerprint, so only ownerObjectId can be dropped from the end of the array
  // form.
  return json::record<R>("ObjectIdentity", json::optionals_may_be_left_out, key("frameUid", &R::frame_uid),
                         key("documentId", &R::document_id), key("sourceFingerprint", &R::source_fingerprint),
                         key("contentFingerprint", &R::content_fingerprint),
                         key("mediaFingerprint", &R::media_fingerprint),
                         key("geometryFingerprint", &R::geometry_fingerprint),
                         key("ownerObjectId", &R::owner_object_id));
}

// Links to source nodes, text spans and render boxes by id strings rather than by nesting them, so
// one span or box may be named by several objects without being copied.
struct VisualObject {
  std::string id;
  std::string kind;
  std::optional<std::string> role;
  // TypedBounds, unlike the plain Bounds of PageRegion, so each object keeps the space, frame and
  // scroller its rectangle is measured in.
  TypedBounds bounds;
  std::vector<std::string> source_node_ids;
  std::vector<std::string> text_span_ids;
  std::vector<std::string> render_box_ids;
  std::vector<std::string> media_ids;
  std::vector<std::string> action_ids;
  std::optional<std::string> parent_id;
  std::vector<std::string> child_ids;
  std::vector<std::string> evidence_ids;
  // No range is enforced in this record; whatever double the extension sends is stored, and 0 is
  // also the value of a default-built object.
  double confidence = 0;
  // reasons and uncertainty are free-text lists; both are defaulted, so a missing key and an empty
  // array read the same and then compare equal.
  std::vector<std::string> reasons;
  std::vector<std::string> uncertainty;
  // Neither optional nor defaulted, unlike the label and text that follow it.
  ObjectIdentity identity;
  // label and text are the last two keys, so when both are unset the array form may end after
  // identity.
  std::optional<std::string> label;
  std::optional<std::string> text;

  friend bool operator==(const VisualObject&, const VisualObject&) = default;
};

constexpr auto json_description(json::tag<VisualObject>) {
  using json::defaulted;
  using json::key;
  using R = VisualObject;
  // Every vector key here is marked defaulted, so an object sent with only its scalar keys, bounds
  // and identity reads with all of its id lists empty.
  return json::record<R>(
      "VisualObject", json::optionals_may_be_left_out, key("id", &R::id), key("kind", &R::kind),
      key("role", &R::role), key("bounds", &R::bounds), key("sourceNodeIds", &R::source_node_ids, defaulted),
      key("textSpanIds", &R::text_span_ids, defaulted), key("renderBoxIds", &R::render_box_ids, defaulted),
      key("mediaIds", &R::media_ids, defaulted), key("actionIds", &R::action_ids, defaulted),
      key("parentId", &R::parent_id), key("childIds", &R::child_ids, defaulted),
      key("evidenceIds", &R::evidence_ids, defaulted), key("confidence", &R::confidence),
      key("reasons", &R::reasons, defaulted), key("uncertainty", &R::uncertainty, defaulted),
      key("identity", &R::identity), key("label", &R::label), key("text", &R::text));
}

// The DOM node that the source_node_id fields of objects, spans and boxes name by id; frame_uid
// and source_scope are kept as given strings.
struct DomSourceNode {
  std::string id;
  std::string frame_uid;
  std::string source_scope;
  std::string path_hash;  // text, never a number
  std::optional<std::string> tag_name;
  std::optional<std::string> role;

  friend bool operator==(const DomSourceNode&, const DomSourceNode&) = default;
};

constexpr auto json_description(json::tag<DomSourceNode>) {
  using json::key;
  using R = DomSourceNode;
  // tagName and role are the trailing optionals, so the array form may stop after pathHash.
  return json::record<R>("DomSourceNode", json::optionals_may_be_left_out, key("id", &R::id),
                         key("frameUid", &R::frame_uid), key("sourceScope", &R::source_scope),
                         key("pathHash", &R::path_hash), key("tagName", &R::tag_name), key("role", &R::role));
}

// rects is the one list of the index without a default.
struct TextSpan {
  std::string id;
  std::string source_node_id;
  // Signed 64-bit offsets with no check on their order or on text's length; a span with start 5
  // and end 3 keeps both values as sent.
  std::int64_t start_offset = 0;
  std::int64_t end_offset = 0;
  std::string text;
  // A span may carry several rectangles, each a full TypedBounds with its own space and frame, and
  // this list has no default to fall back on when its key is absent.
  std::vector<TypedBounds> rects;
  std::optional<std::string> writing_mode;
  std::optional<std::string> style_hash;

  friend bool operator==(const TextSpan&, const TextSpan&) = default;
};

constexpr auto json_description(json::tag<TextSpan>) {
  using json::key;
  using R = TextSpan;
  // writingMode and styleHash are the trailing optionals, so the array form may end after rects.
  return json::record<R>("TextSpan", json::optionals_may_be_left_out, key("id", &R::id),
                         key("sourceNodeId", &R::source_node_id), key("startOffset", &R::start_offset),
                         key("endOffset", &R::end_offset), key("text", &R::text), key("rects", &R::rects),
                         key("writingMode", &R::writing_mode), key("styleHash", &R::style_hash));
}

struct RenderBox {
  std::string id;
  std::optional<std::string> source_node_id;
  TypedBounds bounds;
  // Not range-checked in this record; a default-built box reports 0, the same as a box sent with
  // visibleRatio 0.
  double visible_ratio = 0;
  // A z-index of 3000000000 fits this field but is above 2147483647, the largest value a 32-bit
  // visual-layer field holds.
  std::optional<std::int64_t> z_index;  // 64 bits here, 32 in a visual layer
  std::optional<std::string> pointer_events;
  std::vector<std::string> occluded_by;

  friend bool operator==(const RenderBox&, const RenderBox&) = default;
};

constexpr auto json_description(json::tag<RenderBox>) {
  using json::key;
  using R = RenderBox;
  // occludedBy is the only defaulted key of RenderBox; sourceNodeId, zIndex and pointerEvents are
  // optionals that may be unset instead.
  return json::record<R>("RenderBox", json::optionals_may_be_left_out, key("id", &R::id),
                         key("sourceNodeId", &R::source_node_id), key("bounds", &R::bounds),
                         key("visibleRatio", &R::visible_ratio), key("zIndex", &R::z_index),
                         key("pointerEvents", &R::pointer_events),
                         key("occludedBy", &R::occluded_by, json::defaulted));
}

// The counts as the extension gives them; nothing compares them with the lists.
struct PageInformationStats {
  // Unsigned 32-bit counts, at most 4294967295 each; a default-built stats block holds three
  // zeros.
  std::uint32_t object_count = 0;
  std::uint32_t text_span_count = 0;
  std::uint32_t render_box_count = 0;

  friend bool operator==(const PageInformationStats&, const PageInformationStats&) = default;
};

constexpr auto json_description(json::tag<PageInformationStats>) {
  using json::key;
  using R = PageInformationStats;
  return json::record<R>("PageInformationStats", json::optionals_may_be_left_out,
                         key("objectCount", &R::object_count), key("textSpanCount", &R::text_span_count),
                         key("renderBoxCount", &R::render_box_count));
}

// A set of regions of one document to focus on.
struct FocusSet {
  std::string id;
  std::string document_id;
  std::optional<std::string> response_id;
  // The include and exclude lists are kept as sent; a region id that appears in both is not
  // resolved by this record.
  std::vector<std::string> include_region_ids;
  std::vector<std::string> exclude_region_ids;
  // preferred_granularity, purpose and created_from are free strings, not enums, so a new value
  // from the extension needs no change here.
  std::string preferred_granularity;
  std::string purpose;
  std::string created_from;
  std::vector<std::string> evidence_ids;
  std::vector<std::string> diagnostics;

  friend bool operator==(const FocusSet&, const FocusSet&) = default;
};

constexpr auto json_description(json::tag<FocusSet>) {
  using json::defaulted;
  using json::key;
  using R = FocusSet;
  // responseId is the one optional of FocusSet; all four lists are defaulted, so a set sent with
  // only its strings reads with empty lists.
  return json::record<R>("FocusSet", json::optionals_may_be_left_out, key("id", &R::id),
                         key("documentId", &R::document_id), key("responseId", &R::response_id),
                         key("includeRegionIds", &R::include_region_ids, defaulted),
                         key("excludeRegionIds", &R::exclude_region_ids, defaulted),
                         key("preferredGranularity", &R::preferred_granularity), key("purpose", &R::purpose),
                         key("createdFrom", &R::created_from), key("evidenceIds", &R::evidence_ids, defaulted),
                         key("diagnostics", &R::diagnostics, defaulted));
}

// The machine-side index of one document.
struct PageInformationIndex {
  // A string kept as given; nothing in this record checks it against a known version.
  std::string schema_version;
  std::string document_id;
  // Unsigned 64-bit; the record does not fix its unit or epoch.
  std::uint64_t generated_at = 0;
  std::vector<VisualObject> objects;
  std::vector<DomSourceNode> source_nodes;
  std::vector<TextSpan> text_spans;
  std::vector<RenderBox> render_boxes;
  std::vector<FocusSet> focus_sets;
  std::vector<std::string> diagnostics;
  // Not marked defaulted, unlike every list of the index, so it is the one nested record the index
  // has no fallback for.
  PageInformationStats stats;

  friend bool operator==(const PageInformationIndex&, const PageInformationIndex&) = default;
};

constexpr auto json_description(json::tag<PageInformationIndex>) {
  using json::defaulted;
  using json::key;
  using R = PageInformationIndex;
  // All six list keys are defaulted, so an index sent with only schemaVersion, documentId,
  // generatedAt and stats reads with every list empty.
  return json::record<R>("PageInformationIndex", json::optionals_may_be_left_out,
                         key("schemaVersion", &R::schema_version), key("documentId", &R::document_id),
                         key("generatedAt", &R::generated_at), key("objects", &R::objects, defaulted),
                         key("sourceNodes", &R::source_nodes, defaulted),
                         key("textSpans", &R::text_spans, defaulted),
                         key("renderBoxes", &R::render_boxes, defaulted),
                         key("focusSets", &R::focus_sets, defaulted),
                         key("diagnostics", &R::diagnostics, defaulted), key("stats", &R::stats));
}

// ---------------------------------------------------------------- regions and entities

// The parts of a ranked region's score, carried as given (total is not checked).
struct RegionScoreBreakdown {
  double intent_match = 0;
  double role_prior = 0;
  double visual_salience = 0;
  double graph_authority = 0;
  double evidence_quality = 0;
  double freshness = 0;
  // Stored with whatever sign it is sent with; no sign convention is applied here.
  double risk_penalty = 0;
  // For example intent_match 0.4 and role_prior 0.3, every other part 0 and total 0.9 is kept
  // exactly as sent; no sum is formed here.
  double total = 0;

  friend bool operator==(const RegionScoreBreakdown&, const RegionScoreBreakdown&) = default;
};

constexpr auto json_description(json::tag<RegionScoreBreakdown>) {
  using json::key;
  using R = RegionScoreBreakdown;
  return json::record<R>("RegionScoreBreakdown", json::optionals_may_be_left_out,
                         key("intentMatch", &R::intent_match), key("rolePrior", &R::role_prior),
                         key("visualSalience", &R::visual_salience), key("graphAuthority", &R::graph_authority),
                         key("evidenceQuality", &R::evidence_quality), key("freshness", &R::freshness),
                         key("riskPenalty", &R::risk_penalty), key("total", &R::total));
}

struct RankedRegion {
  std::string region_id;
  // A full breakdown per region, compared member by member, so two ranked regions with the same
  // total but different parts are unequal.
  RegionScoreBreakdown score;
  std::vector<std::string> why;

  friend bool operator==(const RankedRegion&, const RankedRegion&) = default;
};

constexpr auto json_description(json::tag<RankedRegion>) {
  using json::key;
  using R = RankedRegion;
  return json::record<R>("RankedRegion", json::optionals_may_be_left_out, key("regionId", &R::region_id),
                         key("score", &R::score), key("why", &R::why, json::defaulted));
}

struct RegionRetrievalDefaultIntent {
  std::string goal;
  std::vector<std::string> include_roles;
  // Both role lists are defaulted, so an intent sent with only a goal reads with empty include and
  // exclude roles.
  std::vector<std::string> exclude_roles;

  friend bool operator==(const RegionRetrievalDefaultIntent&, const RegionRetrievalDefaultIntent&) = default;
};

constexpr auto json_description(json::tag<RegionRetrievalDefaultIntent>) {
  using json::key;
  using R = RegionRetrievalDefaultIntent;
  return json::record<R>("RegionRetrievalDefaultIntent", json::optionals_may_be_left_out, key("goal", &R::goal),
                         key("includeRoles", &R::include_roles, json::defaulted),
                         key("excludeRoles", &R::exclude_roles, json::defaulted));
}

// How the regions were ranked.
struct RegionRetrievalDiagnostics {
  std::string schema_version;
  std::uint64_t generated_at = 0;
  RegionRetrievalDefaultIntent default_intent;
  // Kept in the order sent; the records do not sort by score.total.
  std::vector<RankedRegion> ranked_regions;
  std::vector<std::string> diagnostics;

  friend bool operator==(const RegionRetrievalDiagnostics&, const RegionRetrievalDiagnostics&) = default;
};

constexpr auto json_description(json::tag<RegionRetrievalDiagnostics>) {
  using json::key;
  using R = RegionRetrievalDiagnostics;
  return json::record<R>("RegionRetrievalDiagnostics", json::optionals_may_be_left_out,
                         key("schemaVersion", &R::schema_version), key("generatedAt", &R::generated_at),
                         key("defaultIntent", &R::default_intent),
                         key("rankedRegions", &R::ranked_regions, json::defaulted),
                         key("diagnostics", &R::diagnostics, json::defaulted));
}

// One region of the page; its bounds are a plain rectangle.
struct PageRegion {
  std::string id;
  std::string kind;
  std::optional<std::string> role;
  // A plain rectangle, so unlike a VisualObject's TypedBounds no space, frame or scroller travels
  // with it.
  Bounds bounds;
  std::vector<std::string> object_ids;
  std::optional<std::string> parent_region_id;
  // Parent and children are ids only; a region whose child names a different parent_region_id is
  // not detected by this record.
  std::vector<std::string> child_region_ids;
  std::optional<std::string> text;
  std::optional<std::string> summary;
  std::vector<std::string> entity_ids;
  std::vector<std::string> action_ids;
  std::vector<std::string> evidence_ids;
  std::vector<std::string> graph_feature_ids;
  double confidence = 0;
  std::vector<std::string> reasons;
  std::vector<std::string> uncertainty;
  // groupId, groupType, columnIndex and rowIndex are optional and come last, so a region outside
  // any group can end its array form after uncertainty.
  std::optional<std::string> group_id;
  std::optional<std::string> group_type;
  // An unset index and index 0 are different values here, and operator== tells them apart.
  std::optional<std::uint32_t> column_index;
  std::optional<std::uint32_t> row_index;

  friend bool operator==(const PageRegion&, const PageRegion&) = default;
};

constexpr auto json_description(json::tag<PageRegion>) {
  using json::defaulted;
  using json::key;
  using R = PageRegion;
  return json::record<R>(
      "PageRegion", json::optionals_may_be_left_out, key("id", &R::id), key("kind", &R::kind), key("role", &R::role),
      key("bounds", &R::bounds), key("objectIds", &R::object_ids, defaulted),
      key("parentRegionId", &R::parent_region_id), key("childRegionIds", &R::child_region_ids, defaulted),
      key("text", &R::text), key("summary", &R::summary), key("entityIds", &R::entity_ids, defaulted),
      key("actionIds", &R::action_ids, defaulted), key("evidenceIds", &R::evidence_ids, defaulted),
      key("graphFeatureIds", &R::graph_feature_ids, defaulted), key("confidence", &R::confidence),
      key("reasons", &R::reasons, defaulted), key("uncertainty", &R::uncertainty, defaulted),
      key("groupId", &R::group_id), key("groupType", &R::group_type), key("columnIndex", &R::column_index),
      key("rowIndex", &R::row_index));
}

// An entity found on the page. A null normalizedValue is none, while nulls inside
// attributes are kept.
struct PageEntity {
  std::string id;
  std::string type;
  // Defaulted, so a missing attributes key gives an empty object; the JSON values inside are kept
  // as they come.
  json::JsonObject attributes;
  std::vector<std::string> source_region_ids;
  std::vector<std::string> evidence_ids;
  // Since a null normalizedValue reads as unset, an entity sent with normalizedValue null and one
  // sent without the key compare equal once read.
  std::optional<json::JsonValue> normalized_value;
  std::optional<std::string> raw_text;
  double confidence = 0;
  std::vector<std::string> reasons;

  friend bool operator==(const PageEntity&, const PageEntity&) = default;
};

constexpr auto json_description(json::tag<PageEntity>) {
  using json::defaulted;
  using json::key;
  using R = PageEntity;
  return json::record<R>("PageEntity", json::optionals_may_be_left_out, key("id", &R::id), key("type", &R::type),
                         key("attributes", &R::attributes, defaulted),
                         key("sourceRegionIds", &R::source_region_ids, defaulted),
                         key("evidenceIds", &R::evidence_ids, defaulted),
                         key("normalizedValue", &R::normalized_value), key("rawText", &R::raw_text),
                         key("confidence", &R::confidence), key("reasons", &R::reasons, defaulted));
}

// The reply to a page-region query.
struct PageRegionsResponse {
  std::string session_id;
  std::string url;
  std::string title;
  // Unsigned 32-bit, so at most 4294967295; it keeps its own value whatever the length of regions.
  std::uint32_t count = 0;  // as the extension reports it; not compared with regions
  std::uint64_t generated_at = 0;
  std::optional<std::string> source_response_id;
  std::optional<std::string> source_document_version;
  std::optional<VisualState> visual_state;
  std::optional<PageInformationIndex> page_information;
  std::vector<PageRegion> regions;
  std::vector<PageEntity> entities;
  std::vector<FocusSet> focus_sets;
  std::optional<RegionRetrievalDiagnostics> retrieval_diagnostics;

  friend bool operator==(const PageRegionsResponse&, const PageRegionsResponse&) = default;
};

constexpr auto json_description(json::tag<PageRegionsResponse>) {
  using json::defaulted;
  using json::key;
  using json::null_when_unset;
  using R = PageRegionsResponse;
  // sourceDocumentVersion and visualState carry null_when_unset here, just as documentVersion and
  // visualState do in ReadResponse, while sourceResponseId, pageInformation and
  // retrievalDiagnostics do not; keep the two replies alike when editing either.
  return json::record<R>("PageRegionsResponse", json::optionals_may_be_left_out, key("sessionId", &R::session_id),
                         key("url", &R::url), key("title", &R::title), key("count", &R::count),
                         key("generatedAt", &R::generated_at), key("sourceResponseId", &R::source_response_id),
                         key("sourceDocumentVersion", &R::source_document_version, null_when_unset),
                         key("visualState", &R::visual_state, null_when_unset),
                         key("pageInformation", &R::page_information), key("regions", &R::regions, defaulted),
                         key("entities", &R::entities, defaulted), key("focusSets", &R::focus_sets, defaulted),
                         key("retrievalDiagnostics", &R::retrieval_diagnostics));
}

// ---------------------------------------------------------------- read response

// Whether the session's read has more to give.
struct ReadContinuation {
  bool has_more = false;
  // A free string kept even when has_more is true.
  std::string stop_reason;

  friend bool operator==(const ReadContinuation&, const ReadContinuation&) = default;
};

constexpr auto json_description(json::tag<ReadContinuation>) {
  using json::key;
  using R = ReadContinuation;
  return json::record<R>("ReadContinuation", json::optionals_may_be_left_out, key("hasMore", &R::has_more),
                         key("stopReason", &R::stop_reason));
}

// The visual document of one read of a page in a read session. chunks is the one
// list without a default.
struct ReadResponse {
  std::optional<std::string> response_id;
  std::optional<std::string> document_version;
  std::string text;
  std::vector<Chunk> chunks;
  ReadStats stats;
  ReadTrace trace;
  std::string session_id;
  // Separate from continuation's has_more; nothing in these records makes the two agree, so a
  // reply may say one thing in each.
  bool can_continue = false;
  std::optional<VisualState> visual_state;
  std::vector<ReadNotice> notices;
  std::vector<VisualLayer> visual_layers;
  std::vector<std::string> warnings;
  std::vector<LinkReference> references;
  std::vector<ImageReference> images;
  // evidence, visual_graph and page_information are optional nested records, so a read without
  // them writes or omits them as unset optionals rather than as empty structures.
  std::optional<VisualEvidenceIndex> evidence;
  std::optional<VisualGraph> visual_graph;
  std::optional<PageInformationIndex> page_information;
  std::vector<PageRegion> regions;
  std::vector<PageEntity> entities;
  std::vector<FocusSet> focus_sets;
  std::optional<RegionRetrievalDiagnostics> retrieval_diagnostics;
  std::vector<ActionCandidate> action_candidates;
  std::optional<ReadContinuation> continuation;

  friend bool operator==(const ReadResponse&, const ReadResponse&) = default;
};

constexpr auto json_description(json::tag<ReadResponse>) {
  using json::defaulted;
  using json::key;
  using json::null_when_unset;
  using R = ReadResponse;
  // Besides chunks, the strings and flags plus the nested stats and trace are neither optional nor
  // defaulted; every other list key is defaulted.
  return json::record<R>(
      "ReadResponse", json::optionals_may_be_left_out, key("responseId", &R::response_id),
      key("documentVersion", &R::document_version, null_when_unset), key("text", &R::text),
      key("chunks", &R::chunks), key("stats", &R::stats), key("trace", &R::trace),
      key("sessionId", &R::session_id), key("canContinue", &R::can_continue),
      key("visualState", &R::visual_state, null_when_unset), key("notices", &R::notices, defaulted),
      key("visualLayers", &R::visual_layers, defaulted), key("warnings", &R::warnings, defaulted),
      key("references", &R::references, defaulted), key("images", &R::images, defaulted),
      key("evidence", &R::evidence), key("visualGraph", &R::visual_graph),
      key("pageInformation", &R::page_information), key("regions", &R::regions, defaulted),
      key("entities", &R::entities, defaulted), key("focusSets", &R::focus_sets, defaulted),
      key("retrievalDiagnostics", &R::retrieval_diagnostics),
      key("actionCandidates", &R::action_candidates, defaulted), key("continuation", &R::continuation));
}

// ---------------------------------------------------------------- screenshot difference

struct BrowserScreenshotSummary {
  std::string screenshot_id;
  std::uint32_t width = 0;
  // Sizes of each screenshot as sent; before and after may differ in size, and nothing here
  // compares them.
  std::uint32_t height = 0;

  friend bool operator==(const BrowserScreenshotSummary&, const BrowserScreenshotSummary&) = default;
};

constexpr auto json_description(json::tag<BrowserScreenshotSummary>) {
  using json::key;
  using R = BrowserScreenshotSummary;
  return json::record<R>("BrowserScreenshotSummary", json::optionals_may_be_left_out,
                         key("screenshotId", &R::screenshot_id), key("width", &R::width), key("height", &R::height));
}

struct BrowserScreenshotDiffMetrics {
  std::uint32_t sample_width = 0;
  std::uint32_t sample_height = 0;
  // The three metrics are doubles kept as given, with no range check in this record.
  double changed_pixel_ratio = 0;
  double mean_delta = 0;
  double max_delta = 0;

  friend bool operator==(const BrowserScreenshotDiffMetrics&, const BrowserScreenshotDiffMetrics&) = default;
};

constexpr auto json_description(json::tag<BrowserScreenshotDiffMetrics>) {
  using json::key;
  using R = BrowserScreenshotDiffMetrics;
  return json::record<R>("BrowserScreenshotDiffMetrics", json::optionals_may_be_left_out,
                         key("sampleWidth", &R::sample_width), key("sampleHeight", &R::sample_height),
                         key("changedPixelRatio", &R::changed_pixel_ratio), key("meanDelta", &R::mean_delta),
                         key("maxDelta", &R::max_delta));
}

// The metrics over the target crop, with the crop's bounds: a record of its own, so
// metrics without bounds do not read as one.
struct BrowserScreenshotCropDiff {
  // These five fields repeat BrowserScreenshotDiffMetrics member for member instead of embedding
  // it, so a change to the metrics must be made in both structs and both json_descriptions.
  std::uint32_t sample_width = 0;
  std::uint32_t sample_height = 0;
  double changed_pixel_ratio = 0;
  double mean_delta = 0;
  double max_delta = 0;
  // A plain Bounds, so the crop carries no space or frame of its own.
  Bounds bounds;

  friend bool operator==(const BrowserScreenshotCropDiff&, const BrowserScreenshotCropDiff&) = default;
};

constexpr auto json_description(json::tag<BrowserScreenshotCropDiff>) {
  using json::key;
  using R = BrowserScreenshotCropDiff;
  return json::record<R>("BrowserScreenshotCropDiff", json::optionals_may_be_left_out,
                         key("sampleWidth", &R::sample_width), key("sampleHeight", &R::sample_height),
                         key("changedPixelRatio", &R::changed_pixel_ratio), key("meanDelta", &R::mean_delta),
                         key("maxDelta", &R::max_delta), key("bounds", &R::bounds));
}

// The comparison of a screenshot before and one after an operation.
struct BrowserScreenshotDiff {
  std::string schema_version;
  std::string status;
  std::optional<std::string> reason;
  // An unsigned integer, while the metrics it stands beside are doubles; how it is applied is not
  // part of this record.
  std::uint32_t threshold = 0;
  BrowserScreenshotSummary before;
  BrowserScreenshotSummary after;
  // viewport and targetCrop are both marked null_when_unset, and both can be unset at once, for
  // instance alongside a status and reason.
  std::optional<BrowserScreenshotDiffMetrics> viewport;
  std::optional<BrowserScreenshotCropDiff> target_crop;
  // Defaulted, so a diff sent without summary reads with an empty list.
  std::vector<std::string> summary;

  friend bool operator==(const BrowserScreenshotDiff&, const BrowserScreenshotDiff&) = default;
};

constexpr auto json_description(json::tag<BrowserScreenshotDiff>) {
  using json::key;
  using R = BrowserScreenshotDiff;
  return json::record<R>("BrowserScreenshotDiff", json::optionals_may_be_left_out,
                         key("schemaVersion", &R::schema_version), key("status", &R::status),
                         key("reason", &R::reason), key("threshold", &R::threshold), key("before", &R::before),
                         key("after", &R::after), key("viewport", &R::viewport, json::null_when_unset),
                         key("targetCrop", &R::target_crop, json::null_when_unset),
                         key("summary", &R::summary, json::defaulted));
}

// ---------------------------------------------------------------- page state and recovery

// The page as it stood before or after an operation.
struct BrowserActionPageState {
  std::string url;
  std::string title;
  // A double, so operator== on two page states treats any change in scroll_y, even 0.5, as a
  // different state.
  double scroll_y = 0;
  std::optional<std::string> document_id;
  std::optional<std::string> ready_state;

  friend bool operator==(const BrowserActionPageState&, const BrowserActionPageState&) = default;
};

constexpr auto json_description(json::tag<BrowserActionPageState>) {
  using json::key;
  using R = BrowserActionPageState;
  // documentId and readyState are the trailing optionals, so the array form may end after scrollY.
  return json::record<R>("BrowserActionPageState", json::optionals_may_be_left_out, key("url", &R::url),
                         key("title", &R::title), key("scrollY", &R::scroll_y), key("documentId", &R::document_id),
                         key("readyState", &R::ready_state));
}

// What to do after an operation that did not succeed: follow nextAction.
struct BrowserRecoveryHint {
  std::string schema_version;
  std::string code;
  std::string category;
  // A default-built hint is not retryable, and every string in it is empty.
  bool retryable = false;
  std::string reason;
  std::string next_action;
  // Command strings kept as sent and defaulted to empty; they are not parsed here.
  std::vector<std::string> suggested_commands;

  friend bool operator==(const BrowserRecoveryHint&, const BrowserRecoveryHint&) = default;
};

constexpr auto json_description(json::tag<BrowserRecoveryHint>) {
  using json::key;
  using R = BrowserRecoveryHint;
  return json::record<R>("BrowserRecoveryHint", json::optionals_may_be_left_out,
                         key("schemaVersion", &R::schema_version), key("code", &R::code),
                         key("category", &R::category), key("retryable", &R::retryable), key("reason", &R::reason),
                         key("nextAction", &R::next_action),
                         key("suggestedCommands", &R::suggested_commands, json::defaulted));
}

}  // namespace tarmel::protocol::read

// Built once, in read_response.cpp, read_response_regions.cpp and read_response_reply.cpp.
namespace tarmel::json {
// Each record described above has a line here; a new record needs one as well as an empty-prefix
// line in exactly one unit, so every includer links to that single copy.
TARMEL_JSON_CODEC(extern, protocol::read::TypedBounds);
TARMEL_JSON_CODEC(extern, protocol::read::ObjectIdentity);
TARMEL_JSON_CODEC(extern, protocol::read::VisualObject);
TARMEL_JSON_CODEC(extern, protocol::read::DomSourceNode);
TARMEL_JSON_CODEC(extern, protocol::read::TextSpan);
TARMEL_JSON_CODEC(extern, protocol::read::RenderBox);
TARMEL_JSON_CODEC(extern, protocol::read::PageInformationStats);
TARMEL_JSON_CODEC(extern, protocol::read::FocusSet);
TARMEL_JSON_CODEC(extern, protocol::read::PageInformationIndex);
// read_response.cpp's empty-prefix lines cover only the nine records above this one, TypedBounds
// through PageInformationIndex.
TARMEL_JSON_CODEC(extern, protocol::read::RegionScoreBreakdown);
TARMEL_JSON_CODEC(extern, protocol::read::RankedRegion);
TARMEL_JSON_CODEC(extern, protocol::read::RegionRetrievalDefaultIntent);
TARMEL_JSON_CODEC(extern, protocol::read::RegionRetrievalDiagnostics);
TARMEL_JSON_CODEC(extern, protocol::read::PageRegion);
TARMEL_JSON_CODEC(extern, protocol::read::PageEntity);
TARMEL_JSON_CODEC(extern, protocol::read::PageRegionsResponse);
TARMEL_JSON_CODEC(extern, protocol::read::ReadContinuation);
TARMEL_JSON_CODEC(extern, protocol::read::ReadResponse);
TARMEL_JSON_CODEC(extern, protocol::read::BrowserScreenshotSummary);
TARMEL_JSON_CODEC(extern, protocol::read::BrowserScreenshotDiffMetrics);
TARMEL_JSON_CODEC(extern, protocol::read::BrowserScreenshotCropDiff);
TARMEL_JSON_CODEC(extern, protocol::read::BrowserScreenshotDiff);
TARMEL_JSON_CODEC(extern, protocol::read::BrowserActionPageState);
TARMEL_JSON_CODEC(extern, protocol::read::BrowserRecoveryHint);
}  // namespace tarmel::json
