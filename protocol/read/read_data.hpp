/*
 * Declares the read-side records, each with a json_description whose key order sets the positions
 * of its array form. A ReadTrace gathers one read's pieces: an optional VisualStabilityTrace and
 * ScrollTrace, the ScrollerContext list and the FrameRegistryEntry list. A ScrollTrace holds start
 * and end ScrollStateTrace snapshots and one ScrollRoundTrace per round, and each round holds more
 * snapshots and its own stability waits. Chunk and ReadStats stand apart from the traces.
 * op_trace.hpp nests several of these records, so changing a key's order or requirement here
 * changes those formats too.
 */
#pragma once

// How a read went, as the extension reports it: its chunks and counters, and its
// trace with the visual stability wait, the frames, the scrollers considered and the
// scrolling done. The extension fills every value; these records only carry them.
//
// Every optional key may be left off the end of the array form, except a chunk's
// containerId.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/record.hpp"
#include "protocol/read/diff_evidence.hpp"
#include "protocol/segmentation.hpp"

namespace tarmel::protocol::read {

// ---------------------------------------------------------------- chunks and statistics

// One chunk of a read's content.
struct Chunk {
  std::string id;
  std::string text;
  Bounds bounds;
  // Optional, yet not_left_out keeps its position in the array form: a chunk array must reach
  // position 3, so it needs at least four elements and holds at most 13.
  std::optional<std::string> container_id;
  std::optional<std::string> role;
  std::optional<double> confidence;
  std::optional<bool> repeated;
  std::optional<std::string> comment_author;
  std::optional<std::string> comment_time;  // the extension's text, never parsed
  std::vector<std::string> reference_ids;
  std::vector<std::string> image_ids;
  std::optional<VisualEvidence> evidence;
  std::optional<VisualContext> visual_context;

  friend bool operator==(const Chunk&, const Chunk&) = default;
};

// role, confidence and repeated are written as null when unset; commentAuthor, commentTime,
// evidence and visualContext are left out; the two id lists are defaulted and written as [] when
// empty.
constexpr auto json_description(json::tag<Chunk>) {
  using json::key;
  using R = Chunk;
  return json::record<R>(
      "Chunk", json::optionals_may_be_left_out, key("id", &R::id), key("text", &R::text), key("bounds", &R::bounds),
      key("containerId", &R::container_id, json::null_when_unset | json::not_left_out),
      key("role", &R::role, json::null_when_unset), key("confidence", &R::confidence, json::null_when_unset),
      key("repeated", &R::repeated, json::null_when_unset), key("commentAuthor", &R::comment_author),
      key("commentTime", &R::comment_time), key("referenceIds", &R::reference_ids, json::defaulted),
      key("imageIds", &R::image_ids, json::defaulted), key("evidence", &R::evidence),
      key("visualContext", &R::visual_context));
}

struct ReadStats {
  std::uint32_t rounds = 0;
  std::uint32_t screens = 0;
  std::uint64_t elapsed_ms = 0;
  std::string stop_reason;

  friend bool operator==(const ReadStats&, const ReadStats&) = default;
};

// All four keys are required, so the array form has exactly four elements.
constexpr auto json_description(json::tag<ReadStats>) {
  using json::key;
  using R = ReadStats;
  return json::record<R>("ReadStats", json::optionals_may_be_left_out, key("rounds", &R::rounds),
                         key("screens", &R::screens), key("elapsedMs", &R::elapsed_ms),
                         key("stopReason", &R::stop_reason));
}

// ---------------------------------------------------------------- traces

// One wait for the page to become visually stable.
struct VisualStabilityTrace {
  // Carried as the extension sent them; stable is not derived from the counts or the wait here.
  std::uint64_t waited_ms = 0;
  bool stable = false;
  std::uint32_t mutation_count = 0;
  std::uint32_t pending_image_count = 0;
  bool font_ready = false;
  std::optional<std::string> error;

  friend bool operator==(const VisualStabilityTrace&, const VisualStabilityTrace&) = default;
};

constexpr auto json_description(json::tag<VisualStabilityTrace>) {
  using json::key;
  using R = VisualStabilityTrace;
  // Every key but error is required, so the array form has five or six elements; an unset error is
  // written as null.
  return json::record<R>("VisualStabilityTrace", json::optionals_may_be_left_out, key("waitedMs", &R::waited_ms),
                         key("stable", &R::stable), key("mutationCount", &R::mutation_count),
                         key("pendingImageCount", &R::pending_image_count), key("fontReady", &R::font_ready),
                         key("error", &R::error, json::null_when_unset));
}

// One snapshot of the scroll position. Many keys repeat those of ScrollerContext but
// are optional here, and stuckReason comes before stuck.
struct ScrollStateTrace {
  // The first four keys are required and the other 23 optional.
  bool at_bottom = false;
  double scroll_y = 0;
  double scroll_height = 0;
  double viewport_height = 0;
  std::optional<std::string> scroller;
  std::optional<std::string> scroller_id;
  std::optional<std::string> scroller_kind;
  std::optional<std::string> frame_id;
  std::optional<std::string> parent_scroller_id;
  // Unsigned 32-bit like FrameRegistryEntry's chromeFrameId, but optional here.
  std::optional<std::uint32_t> chrome_frame_id;
  std::optional<std::string> document_id;
  std::optional<std::string> selector;
  std::optional<Bounds> viewport_bounds;
  std::optional<double> scroll_top;
  std::optional<double> scroll_left;
  std::optional<double> scroll_width;
  std::optional<double> viewport_width;
  std::optional<double> remaining_y;
  std::optional<double> remaining_x;
  std::optional<std::string> selected_reason;
  std::optional<bool> target_text_found;
  std::optional<std::uint32_t> target_candidates_count;
  std::optional<std::string> target_selected_reason;
  std::optional<Bounds> target_bounds;
  std::optional<bool> target_already_visible;
  std::optional<std::string> stuck_reason;
  std::optional<bool> stuck;

  friend bool operator==(const ScrollStateTrace&, const ScrollStateTrace&) = default;
};

constexpr auto json_description(json::tag<ScrollStateTrace>) {
  using json::key;
  using R = ScrollStateTrace;
  // Array forms run from 4 to 27 elements. Only scroller and stuck are written as null when unset;
  // the other optional keys are left out, and an object without scrollY fails the record that
  // holds it.
  return json::record<R>(
      "ScrollStateTrace", json::optionals_may_be_left_out, key("atBottom", &R::at_bottom),
      key("scrollY", &R::scroll_y), key("scrollHeight", &R::scroll_height),
      key("viewportHeight", &R::viewport_height), key("scroller", &R::scroller, json::null_when_unset),
      key("scrollerId", &R::scroller_id), key("scrollerKind", &R::scroller_kind), key("frameId", &R::frame_id),
      key("parentScrollerId", &R::parent_scroller_id), key("chromeFrameId", &R::chrome_frame_id),
      key("documentId", &R::document_id), key("selector", &R::selector),
      key("viewportBounds", &R::viewport_bounds), key("scrollTop", &R::scroll_top),
      key("scrollLeft", &R::scroll_left), key("scrollWidth", &R::scroll_width),
      key("viewportWidth", &R::viewport_width), key("remainingY", &R::remaining_y),
      key("remainingX", &R::remaining_x), key("selectedReason", &R::selected_reason),
      key("targetTextFound", &R::target_text_found), key("targetCandidatesCount", &R::target_candidates_count),
      key("targetSelectedReason", &R::target_selected_reason), key("targetBounds", &R::target_bounds),
      key("targetAlreadyVisible", &R::target_already_visible), key("stuckReason", &R::stuck_reason),
      key("stuck", &R::stuck, json::null_when_unset));
}

// One round of scrolling; every key is written, the unset ones as null.
struct ScrollRoundTrace {
  std::uint32_t round = 0;
  std::string action;
  // before and after_collect are required; the later snapshots are optional and written as null
  // when unset.
  ScrollStateTrace before;
  ScrollStateTrace after_collect;
  std::optional<ScrollStateTrace> after_scroll;
  std::optional<ScrollStateTrace> after_settle;
  std::optional<double> delta_y;
  std::optional<bool> scroller_changed;
  std::optional<bool> stuck;
  // Required, unlike scroll_settle, and it comes after five optional keys: a round array must
  // reach position 9, so it needs at least 10 elements and holds at most 11.
  VisualStabilityTrace visual_stability;
  std::optional<VisualStabilityTrace> scroll_settle;

  friend bool operator==(const ScrollRoundTrace&, const ScrollRoundTrace&) = default;
};

constexpr auto json_description(json::tag<ScrollRoundTrace>) {
  using json::key;
  using R = ScrollRoundTrace;
  return json::record<R>(
      "ScrollRoundTrace", json::optionals_may_be_left_out, key("round", &R::round), key("action", &R::action),
      key("before", &R::before), key("afterCollect", &R::after_collect),
      key("afterScroll", &R::after_scroll, json::null_when_unset),
      key("afterSettle", &R::after_settle, json::null_when_unset),
      key("deltaY", &R::delta_y, json::null_when_unset),
      key("scrollerChanged", &R::scroller_changed, json::null_when_unset),
      key("stuck", &R::stuck, json::null_when_unset), key("visualStability", &R::visual_stability),
      key("scrollSettle", &R::scroll_settle, json::null_when_unset));
}

// The scrolling of one read.
struct ScrollTrace {
  ScrollStateTrace start;
  ScrollStateTrace end;
  std::vector<ScrollRoundTrace> rounds;

  friend bool operator==(const ScrollTrace&, const ScrollTrace&) = default;
};

// start and end are required and rounds is defaulted, so the array form has two or three elements
// and an empty rounds is written as [].
constexpr auto json_description(json::tag<ScrollTrace>) {
  using json::key;
  using R = ScrollTrace;
  return json::record<R>("ScrollTrace", json::optionals_may_be_left_out, key("start", &R::start),
                         key("end", &R::end), key("rounds", &R::rounds, json::defaulted));
}

// One frame of the page as the extension registered it. parentFrameId is signed
// (a top frame has none); the tab and frame ids are not.
struct FrameRegistryEntry {
  std::string frame_uid;
  // A negative tab or frame id fails the read, since both are u32.
  std::uint32_t tab_id = 0;
  std::uint32_t chrome_frame_id = 0;
  std::int32_t parent_frame_id = 0;
  std::optional<std::string> local_frame_id;
  std::optional<std::string> document_id;
  std::string url;
  std::optional<std::string> origin;
  std::optional<std::string> lifecycle;
  std::optional<std::string> frame_type;
  std::optional<Bounds> frame_bounds;
  std::optional<double> frame_scroll_x;
  std::optional<double> frame_scroll_y;
  // These three are required yet come after seven optional keys, which sets how long a short array
  // must be.
  bool accessible_by_content_script = false;
  bool injected = false;
  std::uint64_t last_seen_at = 0;
  std::optional<std::string> error;

  friend bool operator==(const FrameRegistryEntry&, const FrameRegistryEntry&) = default;
};

constexpr auto json_description(json::tag<FrameRegistryEntry>) {
  using json::key;
  using R = FrameRegistryEntry;
  // Required positions are 0 to 3, url at 6 and 13 to 15, so arrays of 16 or 17 elements read and
  // an 8-element array fails at position 13. No key is written as null, so unset optionals, error
  // included, are left out.
  return json::record<R>(
      "FrameRegistryEntry", json::optionals_may_be_left_out, key("frameUid", &R::frame_uid),
      key("tabId", &R::tab_id), key("chromeFrameId", &R::chrome_frame_id),
      key("parentFrameId", &R::parent_frame_id), key("localFrameId", &R::local_frame_id),
      key("documentId", &R::document_id), key("url", &R::url), key("origin", &R::origin),
      key("lifecycle", &R::lifecycle), key("frameType", &R::frame_type), key("frameBounds", &R::frame_bounds),
      key("frameScrollX", &R::frame_scroll_x), key("frameScrollY", &R::frame_scroll_y),
      key("accessibleByContentScript", &R::accessible_by_content_script), key("injected", &R::injected),
      key("lastSeenAt", &R::last_seen_at), key("error", &R::error));
}

// One scroll container considered during a read; its id is what a scroll request
// names as scrollerId.
struct ScrollerContext {
  std::string id;
  std::string kind;
  std::string frame_id;
  std::optional<std::string> parent_scroller_id;
  std::optional<std::string> document_id;
  std::optional<std::string> selector;
  std::optional<Bounds> bounds;
  // Required here though optional in ScrollStateTrace, so every scroller must carry its viewport
  // bounds.
  Bounds viewport_bounds;
  double scroll_top = 0;
  double scroll_left = 0;
  double scroll_height = 0;
  double scroll_width = 0;
  double viewport_height = 0;
  double viewport_width = 0;
  double remaining_y = 0;
  double remaining_x = 0;
  bool at_start_y = false;
  bool at_end_y = false;
  std::string selected_reason;
  double confidence = 0;
  // stuck comes before stuck_reason here, the reverse of ScrollStateTrace, and neither is written
  // as null.
  std::optional<bool> stuck;
  std::optional<std::string> stuck_reason;

  friend bool operator==(const ScrollerContext&, const ScrollerContext&) = default;
};

constexpr auto json_description(json::tag<ScrollerContext>) {
  using json::key;
  using R = ScrollerContext;
  // Only parentScrollerId, documentId, selector, bounds, stuck and stuckReason are optional;
  // confidence at 19 is the last required position, so arrays of 20 to 22 elements read.
  return json::record<R>(
      "ScrollerContext", json::optionals_may_be_left_out, key("id", &R::id), key("kind", &R::kind),
      key("frameId", &R::frame_id), key("parentScrollerId", &R::parent_scroller_id),
      key("documentId", &R::document_id), key("selector", &R::selector), key("bounds", &R::bounds),
      key("viewportBounds", &R::viewport_bounds), key("scrollTop", &R::scroll_top),
      key("scrollLeft", &R::scroll_left), key("scrollHeight", &R::scroll_height),
      key("scrollWidth", &R::scroll_width), key("viewportHeight", &R::viewport_height),
      key("viewportWidth", &R::viewport_width), key("remainingY", &R::remaining_y),
      key("remainingX", &R::remaining_x), key("atStartY", &R::at_start_y), key("atEndY", &R::at_end_y),
      key("selectedReason", &R::selected_reason), key("confidence", &R::confidence), key("stuck", &R::stuck),
      key("stuckReason", &R::stuck_reason));
}

// How one read went; url and title are the page where the read landed.
struct ReadTrace {
  std::string url;
  std::string title;
  // Left out when unset, while the stability wait and scroll below are written as null.
  std::optional<std::string> document_id;
  std::uint64_t started_at = 0;
  std::uint64_t ended_at = 0;
  std::optional<VisualStabilityTrace> visual_stability;
  std::optional<ScrollTrace> scroll;
  std::vector<ScrollerContext> scrollers;
  std::vector<FrameRegistryEntry> frame_registry;

  friend bool operator==(const ReadTrace&, const ReadTrace&) = default;
};

constexpr auto json_description(json::tag<ReadTrace>) {
  using json::key;
  using R = ReadTrace;
  // url, title, startedAt and endedAt are required with the optional documentId between them at 2,
  // so the array form needs five to nine elements; scrollers and frameRegistry are defaulted and
  // written as [] when empty.
  return json::record<R>("ReadTrace", json::optionals_may_be_left_out, key("url", &R::url), key("title", &R::title),
                         key("documentId", &R::document_id), key("startedAt", &R::started_at),
                         key("endedAt", &R::ended_at),
                         key("visualStability", &R::visual_stability, json::null_when_unset),
                         key("scroll", &R::scroll, json::null_when_unset),
                         key("scrollers", &R::scrollers, json::defaulted),
                         key("frameRegistry", &R::frame_registry, json::defaulted));
}

}  // namespace tarmel::protocol::read

// Built once, in read_data.cpp.
namespace tarmel::json {
// The chunks output writes a read's chunk list on its own.
extern template void write_pretty<std::vector<protocol::read::Chunk>>(std::string&,
                                                                     const std::vector<protocol::read::Chunk>&, int,
                                                                     const WriteOptions&);
// Each extern line pairs with a line in read_data.cpp whose first argument is empty; adding a
// record means adding both.
TARMEL_JSON_CODEC(extern, protocol::read::Chunk);
TARMEL_JSON_CODEC(extern, protocol::read::ReadStats);
TARMEL_JSON_CODEC(extern, protocol::read::VisualStabilityTrace);
TARMEL_JSON_CODEC(extern, protocol::read::ScrollStateTrace);
TARMEL_JSON_CODEC(extern, protocol::read::ScrollRoundTrace);
TARMEL_JSON_CODEC(extern, protocol::read::ScrollTrace);
TARMEL_JSON_CODEC(extern, protocol::read::FrameRegistryEntry);
TARMEL_JSON_CODEC(extern, protocol::read::ScrollerContext);
TARMEL_JSON_CODEC(extern, protocol::read::ReadTrace);
}  // namespace tarmel::json
