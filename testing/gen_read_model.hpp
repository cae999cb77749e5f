/*
 * Builds fixed sample replies of the read model as ordered trees of Nodes, from small leaf records
 * up to whole read, action and wait responses. Each indexed builder branches on full(i): even
 * indexes pass a value to every optional key, odd ones pass null() or an empty list, and index 0
 * also swaps in extreme numbers and unusual text. Composite builders call the leaf builders
 * directly, so read_response nests chunks, references, regions, entities and action candidates,
 * and action_response and wait_response each embed a read_response of their own. No builder keeps
 * mutable state, so the same arguments give the same tree.
 */
#pragma once

// Generators of realistic read-model replies as ordered trees (read_model_tree.hpp).
// Each builder takes an index i: even indexes give a record with every key set, odd
// ones a record with only what it needs, and i == 0 also carries the edge values
// (the largest and smallest integers, -0.0, control characters, non-ASCII text).
// At scale 1 every list holds those two records; a larger scale adds more of the
// same with other ids and values, so the text grows while the shape stays.
//
// The keys, their order and their write rules are stated here independently of the
// record engine's key tables.

#include <cstdint>
#include <string>
#include <vector>

#include "testing/read_model_tree.hpp"

namespace tarmel::testing::gen {

using namespace tree;

// Joins prefix and index with a hyphen, so id("chunk", 3) gives "chunk-3". Builders reuse a prefix
// and index to make one record name another built elsewhere: chunk i lists ref-i and img-i, which
// link_reference(i) and image_reference(i) use as their own ids.
inline std::string id(const char* prefix, std::size_t i) { return std::string(prefix) + "-" + std::to_string(i); }
// "whole.frac" as a canonical float; frac without trailing zeros ("0" for none).
inline Node fl(std::size_t whole, const char* frac) { return f64(std::to_string(whole) + "." + frac); }
// Short aliases used throughout: u wraps an unsigned 64-bit value, and s moves its string into the
// node.
inline Node u(std::uint64_t v) { return u64(v); }
inline Node s(std::string v) { return str(std::move(v)); }
// The even/odd switch every indexed builder reads: full(0) and full(2) are true, full(1) is false.
// Builders that take a bool instead get it from their caller, as full(i) or as a literal.
inline bool full(std::size_t i) { return i % 2 == 0; }

// ---------------------------------------------------------------- protocol core

inline Node bounds(std::size_t i, std::size_t k = 0) {
  // Coordinates grow with i and k, so boxes from different indexes or callers differ. For example,
  // bounds(1, 2) gives x 9.5, y 42.0, width 122.25 and height 18.0. Callers pass different k
  // values, from the default 0 in chunk up to 13 in screenshot_diff.
  return record({req("x", fl(i * 7 + k, "5")), req("y", fl(i * 40 + k, "0")), req("width", fl(120 + k, "25")),
                 req("height", fl(18, "0"))});
}

// ---------------------------------------------------------------- visual evidence

inline Node viewport() { return record({req("width", fl(1280, "0")), req("height", fl(720, "0"))}); }

// For i == 0 anchorId is the largest 32-bit unsigned value, and other full indexes use i itself.
// The screenshotId is always shot-0, the first entry evidence_index builds. Minimal records pass
// null to every opt key and an empty list to reasons.
inline Node visual_evidence(std::size_t i) {
  // Read once so every optional key of the record agrees on being full or minimal; the same
  // pattern opens each indexed builder below.
  const bool f = full(i);
  return record({req("id", s(id("ev", i))), req("screenshotId", s("shot-0")), req("bounds", bounds(i, 1)),
                 req("viewport", viewport()), req("scrollRound", u(i % 3)), req("sourceScope", s("main-document")),
                 opt("frameId", f ? s("frame-main") : null()),
                 opt("anchorId", f ? u(i == 0 ? 4294967295u : i) : null()),
                 opt("containerId", f ? s(id("container", i)) : null()), opt("groupType", f ? s("list") : null()),
                 opt("confidence", f ? fl(0, "875") : null()),
                 def("reasons", f ? strs({"visible", "stable"}) : strs({}))});
}

inline Node visual_uncertainty(bool f) {
  // The bool comes from the caller, here visual_context, which passes its own full(i). The full
  // variant is "medium" with one reason, and the minimal one is "low" with an empty list.
  return record({req("level", s(f ? "medium" : "low")), def("reasons", f ? strs({"occluded edge"}) : strs({}))});
}

inline Node visual_context(std::size_t i) {
  // rowIndex takes the largest 32-bit unsigned value at i == 0 and i elsewhere. sourceAnchorId
  // always uses i, so it is 0 for the first record.
  const bool f = full(i);
  return record({req("role", s("list-item")), req("relation", s("inside")),
                 opt("groupId", f ? s(id("group", i)) : null()), opt("groupType", f ? s("list") : null()),
                 opt("sourceAnchorId", f ? u(i) : null()), opt("columnIndex", f ? u(0) : null()),
                 opt("rowIndex", f ? u(i == 0 ? 4294967295u : i) : null()), req("uncertainty", visual_uncertainty(f))});
}

inline Node screenshot(std::size_t i) {
  // Minimal screenshots still carry url and title as required keys, holding empty strings rather
  // than null. The full title holds non-ASCII UTF-8 bytes. scrollRound is the index itself.
  const bool f = full(i);
  return record({req("id", s(id("shot", i))), req("kind", s("viewport")), req("viewport", viewport()),
                 req("url", s(f ? "https://shop.example/list?page=1&sort=price" : "")),
                 req("title", s(f ? "Results \xE2\x80\x93 page 1" : "")), req("scrollRound", u(i))});
}

inline Node evidence_index(std::size_t n) {
  // Builds n screenshots with ids shot-0 to shot-(n-1). read_response passes a fixed 2, whatever
  // the scale.
  std::vector<Node> shots;
  for (std::size_t i = 0; i < n; ++i) shots.push_back(screenshot(i));
  return record({req("schemaVersion", s("evidence.v1")), def("screenshots", list(std::move(shots)))});
}

// ---------------------------------------------------------------- visual graph

inline Node graph_node(std::size_t i) {
  // Nodes name chunk-i as their source and ev-i as their evidence, which matches the ids chunk(i)
  // and visual_evidence(i) produce.
  const bool f = full(i);
  return record({req("id", s(id("node", i))), req("kind", s("text")), req("sourceId", s(id("chunk", i))),
                 opt("bounds", f ? bounds(i, 2) : null()), opt("frameId", f ? s("frame-main") : null()),
                 opt("scrollerId", f ? s("scroller-0") : null()), opt("evidenceId", f ? s(id("ev", i)) : null()),
                 opt("role", f ? s("heading") : null()), opt("confidence", f ? fl(0, "5") : null()),
                 opt("label", f ? s("Label " + std::to_string(i)) : null()),
                 def("reasons", f ? strs({"layout"}) : strs({}))});
}

inline Node graph_edge(std::size_t i) {
  const bool f = full(i);
  // Edge i runs from node-i to node-(i+1). Edge 0 instead points at "node-missing", and the last
  // edge points one past the list: with n = 2, edge-1 targets node-2, which visual_graph does not
  // build. The required confidence is 0.75 when full and 1.0 when minimal.
  return record({req("id", s(id("edge", i))), req("from", s(id("node", i))),
                 req("to", s(i == 0 ? "node-missing" : id("node", i + 1))), req("relation", s("contains")),
                 req("confidence", f ? fl(0, "75") : fl(1, "0")), def("reasons", f ? strs({"nested"}) : strs({}))});
}

inline Node visual_graph(std::size_t n) {
  // Nodes and edges are built in separate loops over the same range, so node i and edge i share an
  // index.
  std::vector<Node> nodes, edges;
  for (std::size_t i = 0; i < n; ++i) nodes.push_back(graph_node(i));
  for (std::size_t i = 0; i < n; ++i) edges.push_back(graph_edge(i));
  return record({req("schemaVersion", s("graph.v1")), def("nodes", list(std::move(nodes))),
                 def("edges", list(std::move(edges)))});
}

// ---------------------------------------------------------------- visual state, notices, layers

inline Node visual_state(bool f) {
  // contentVisible is the inverse of the flag, so the full variant reports partiallyBlocked with
  // content not visible. The minimal one is visible, has no blocking reasons and an empty guidance
  // string.
  return record({req("status", s(f ? "partiallyBlocked" : "visible")), req("contentVisible", boolean(!f)),
                 def("blockingReasons", f ? strs({"cookie banner", "sign-in modal"}) : strs({})),
                 req("guidance", s(f ? "Dismiss the banner to read the rest." : ""))});
}

inline Node read_notice(std::size_t i) {
  // The evidence is built at i + 1. Notice 0, which is full, therefore carries the evidence of
  // index 1, and that evidence is itself the minimal variant.
  const bool f = full(i);
  return record({req("kind", s("overlay")), req("severity", s(f ? "warning" : "info")),
                 req("text", s("A dialog covers part of the page.")), req("bounds", bounds(i, 3)),
                 req("action", s("dismiss")), opt("layerId", f ? s("layer-0") : null()),
                 opt("evidence", f ? visual_evidence(i + 1) : null())});
}

inline Node visual_layer(std::size_t i) {
  // zIndex is -5 at i == 0, 1000 + i at other full indexes (1002 for i = 2), and null for odd
  // ones. modalLike follows the flag, while blocksBackground is true in every layer.
  const bool f = full(i);
  return record({req("id", s(id("layer", i))), req("kind", s("modal")), req("severity", s("high")),
                 req("text", s("Sign in to continue")), req("bounds", bounds(i, 4)),
                 opt("zIndex", f ? i64(i == 0 ? -5 : static_cast<std::int64_t>(1000 + i)) : null()),
                 req("position", s("fixed")), req("pointerEvents", s("auto")), req("modalLike", boolean(f)),
                 req("blocksBackground", boolean(true)),
                 def("dismissControlLabels", f ? strs({"Close", "No thanks"}) : strs({}))});
}

// ---------------------------------------------------------------- links and images

inline Node link_reference(std::size_t i) {
  // At i == 0 the link text gains double quotes and a backslash, which a writer must escape. title
  // goes through opt_null, unlike the plain opt used for evidence.
  const bool f = full(i);
  return record({req("id", s(id("ref", i))), req("href", s("https://shop.example/item/" + std::to_string(i) + "?ref=list")),
                 req("text", s("Item " + std::to_string(i) + (i == 0 ? " \"special\" \\ offer" : ""))),
                 opt_null("title", f ? s("Open item " + std::to_string(i)) : null()), req("bounds", bounds(i, 5)),
                 opt("evidence", f ? visual_evidence(i + 1) : null())});
}

inline Node image_reference(std::size_t i) {
  // i == 0 sets width to 0 and height to the largest 32-bit unsigned value, and other indexes use
  // 640 by 480. alt and bounds go through opt_null, and evidence uses visual_evidence(i), not i +
  // 1.
  const bool f = full(i);
  return record({req("id", s(id("img", i))), req("sourceUrl", s("https://cdn.example/img/" + std::to_string(i) + ".png")),
                 req("width", u(i == 0 ? 0 : 640)), req("height", u(i == 0 ? 4294967295u : 480)),
                 opt_null("alt", f ? s("Photo of item " + std::to_string(i)) : null()), req("sourceType", s("img")),
                 opt_null("bounds", f ? bounds(i, 6) : null()), opt("evidence", f ? visual_evidence(i) : null())});
}

// ---------------------------------------------------------------- chunks and statistics

inline std::string chunk_text(std::size_t i) {
  // Index 0 mixes a tab, the control bytes 0x01 and 0x7F, quotes, a backslash, a slash and
  // multi-byte UTF-8 sequences. The literal is split after the first escape because a C++ hex
  // escape runs on through any following hex digits, so "12.99" would otherwise be read into it.
  if (i == 0) return "Price:\t\xE2\x82\xAC" "12.99 \x01 \xE2\x80\x94 \"deal\" \\ /path \xF0\x9F\x98\x80 caf\xC3\xA9\x7F";
  // Every other index gives a plain ASCII sentence that names the index.
  return "Item " + std::to_string(i) + " of the result list, with a short description of what it is.";
}

// Index 0 gets the special text from chunk_text, and bounds uses the default k of 0.
inline Node chunk(std::size_t i) {
  const bool f = full(i);
  // Built as a named Field so keep_in_array can be set before it is moved into the record. It is
  // the only field in these generators that sets this flag.
  Field container = opt_null("containerId", f ? s(id("container", i)) : null());
  container.keep_in_array = true;
  // imageIds lists img-i and also "img-missing", which no image_reference produces. referenceIds
  // lists ref-i, which link_reference(i) produces.
  return record({req("id", s(id("chunk", i))), req("text", s(chunk_text(i))), req("bounds", bounds(i)),
                 std::move(container), opt_null("role", f ? s("paragraph") : null()),
                 opt_null("confidence", f ? fl(1, "0") : null()), opt_null("repeated", f ? boolean(false) : null()),
                 opt("commentAuthor", f ? s("Ann") : null()),
                 opt("commentTime", f ? s("2024-05-01T10:00:00Z") : null()),
                 def("referenceIds", f ? strs({id("ref", i)}) : strs({})),
                 def("imageIds", f ? strs({id("img", i), "img-missing"}) : strs({})),
                 opt("evidence", f ? visual_evidence(i) : null()),
                 opt("visualContext", f ? visual_context(i) : null())});
}

// elapsedMs is 2^32 + 1234 = 4294968530, which is more than a 32-bit unsigned field can hold. The
// other values are small and fixed.
inline Node read_stats() {
  return record({req("rounds", u(3)), req("screens", u(2)), req("elapsedMs", u(4294967296ull + 1234)),
                 req("stopReason", s("end_of_page"))});
}

// ---------------------------------------------------------------- traces

inline Node stability(bool f) {
  // The full variant sets pendingImageCount to the largest 32-bit unsigned value and passes an
  // error string. The minimal one has all counts at zero and passes null to error.
  return record({req("waitedMs", u(f ? 350 : 0)), req("stable", boolean(f)), req("mutationCount", u(f ? 12 : 0)),
                 req("pendingImageCount", u(f ? 4294967295u : 0)), req("fontReady", boolean(true)),
                 opt_null("error", f ? s("image load timed out") : null())});
}

inline Node scroll_state(bool f) {
  // The minimal state uses this negative-zero node for scrollY, and the full state uses 1440.0.
  Node minus_zero = f64("-0.0");
  minus_zero.alt = "-0";  // an integer -0 reads as the float -0.0
  // In the full state every optional key has a value, and chromeFrameId is the largest 32-bit
  // unsigned value. In the minimal state every one of those keys gets null.
  return record({req("atBottom", boolean(f)), req("scrollY", f ? fl(1440, "0") : minus_zero),
                 req("scrollHeight", fl(5400, "0")), req("viewportHeight", fl(720, "0")),
                 opt_null("scroller", f ? s("document") : null()), opt("scrollerId", f ? s("scroller-0") : null()),
                 opt("scrollerKind", f ? s("element") : null()), opt("frameId", f ? s("frame-main") : null()),
                 opt("parentScrollerId", f ? s("scroller-root") : null()),
                 opt("chromeFrameId", f ? u(4294967295u) : null()), opt("documentId", f ? s("doc-1") : null()),
                 opt("selector", f ? s("main > div.list") : null()), opt("viewportBounds", f ? bounds(0, 7) : null()),
                 opt("scrollTop", f ? fl(1440, "0") : null()), opt("scrollLeft", f ? fl(0, "0") : null()),
                 opt("scrollWidth", f ? fl(1280, "0") : null()), opt("viewportWidth", f ? fl(1280, "0") : null()),
                 opt("remainingY", f ? fl(3240, "0") : null()), opt("remainingX", f ? fl(0, "0") : null()),
                 opt("selectedReason", f ? s("largest-scrollable") : null()),
                 opt("targetTextFound", f ? boolean(true) : null()),
                 opt("targetCandidatesCount", f ? u(2) : null()),
                 opt("targetSelectedReason", f ? s("closest-to-viewport") : null()),
                 opt("targetBounds", f ? bounds(1, 7) : null()), opt("targetAlreadyVisible", f ? boolean(false) : null()),
                 opt("stuckReason", f ? s("no-progress") : null()), opt_null("stuck", f ? boolean(true) : null())});
}

inline Node scroll_round(std::size_t i) {
  const bool f = full(i);
  // before and afterCollect are always the minimal scroll_state. A full round adds afterScroll as
  // the full variant and afterSettle as the minimal one, and passes null for both when minimal.
  return record({req("round", u(i)), req("action", s("scroll-by-viewport")), req("before", scroll_state(false)),
                 req("afterCollect", scroll_state(false)), opt_null("afterScroll", f ? scroll_state(true) : null()),
                 opt_null("afterSettle", f ? scroll_state(false) : null()),
                 opt_null("deltaY", f ? fl(720, "0") : null()), opt_null("scrollerChanged", f ? boolean(false) : null()),
                 opt_null("stuck", f ? boolean(false) : null()), req("visualStability", stability(false)),
                 opt_null("scrollSettle", f ? stability(true) : null())});
}

inline Node scroll_trace() {
  // Two rounds: round 0 is full and round 1 is minimal. start uses the minimal state and end the
  // full one.
  return record({req("start", scroll_state(false)), req("end", scroll_state(true)),
                 def("rounds", list({scroll_round(0), scroll_round(1)}))});
}

inline Node frame_entry(std::size_t i) {
  const bool f = full(i);
  // Full entries set tabId to the largest 32-bit unsigned value, chromeFrameId to 0 and
  // parentFrameId to -1. Minimal entries use 812, 7 and 0. lastSeenAt starts at 9007199254740993,
  // which is 2^53 + 1, past the point up to which a double holds every integer exactly.
  return record({req("frameUid", s(id("frame-uid", i))), req("tabId", u(f ? 4294967295u : 812)),
                 req("chromeFrameId", u(f ? 0 : 7)), req("parentFrameId", i64(f ? -1 : 0)),
                 opt("localFrameId", f ? s(id("local", i)) : null()), opt("documentId", f ? s("doc-1") : null()),
                 req("url", s("https://shop.example/")), opt("origin", f ? s("https://shop.example") : null()),
                 opt("lifecycle", f ? s("active") : null()), opt("frameType", f ? s("outermost_frame") : null()),
                 opt("frameBounds", f ? bounds(i, 8) : null()), opt("frameScrollX", f ? fl(0, "0") : null()),
                 opt("frameScrollY", f ? fl(12, "5") : null()), req("accessibleByContentScript", boolean(f)),
                 req("injected", boolean(true)), req("lastSeenAt", u(9007199254740993ull + i)),
                 opt("error", f ? s("cross-origin") : null())});
}

inline Node scroller_context(std::size_t i) {
  const bool f = full(i);
  // The required scroll geometry is the same at every index, and only bounds, viewportBounds and
  // the optional keys vary. viewportBounds uses k = 10 and the optional bounds uses k = 9.
  return record({req("id", s(id("scroller", i))), req("kind", s("element")), req("frameId", s("frame-main")),
                 opt("parentScrollerId", f ? s("scroller-root") : null()), opt("documentId", f ? s("doc-1") : null()),
                 opt("selector", f ? s("#results") : null()), opt("bounds", f ? bounds(i, 9) : null()),
                 req("viewportBounds", bounds(i, 10)), req("scrollTop", fl(0, "0")), req("scrollLeft", fl(0, "0")),
                 req("scrollHeight", fl(5400, "0")), req("scrollWidth", fl(1280, "0")),
                 req("viewportHeight", fl(720, "0")), req("viewportWidth", fl(1280, "0")),
                 req("remainingY", fl(4680, "0")), req("remainingX", fl(0, "0")), req("atStartY", boolean(true)),
                 req("atEndY", boolean(false)), req("selectedReason", s("largest-scrollable")),
                 req("confidence", fl(0, "9")), opt("stuck", f ? boolean(false) : null()),
                 opt("stuckReason", f ? s("none") : null())});
}

inline Node read_trace() {
  // endedAt is the largest 64-bit unsigned value. documentId is passed through opt but always has
  // a value. scrollers and frameRegistry each hold one full and one minimal entry (indexes 0 and
  // 1).
  return record({req("url", s("https://shop.example/list?page=1")), req("title", s("Results \xE2\x80\x93 page 1")),
                 opt("documentId", s("doc-1")), req("startedAt", u(1715000000000ull)),
                 req("endedAt", u(18446744073709551615ull)), opt_null("visualStability", stability(true)),
                 opt_null("scroll", scroll_trace()), def("scrollers", list({scroller_context(0), scroller_context(1)})),
                 def("frameRegistry", list({frame_entry(0), frame_entry(1)}))});
}

// ---------------------------------------------------------------- page information index

inline Node typed_bounds(std::size_t i, bool f) {
  // The x value is i * 3 with the fraction .25: typed_bounds(2, ...) gives x 6.25 and y 40.0. The
  // flag only decides whether scrollerId gets a value or null.
  return record({req("x", fl(i * 3, "25")), req("y", fl(i * 20, "0")), req("width", fl(300, "0")),
                 req("height", fl(24, "5")), req("space", s("page")), req("frameUid", s("frame-uid-0")),
                 opt("scrollerId", f ? s("scroller-0") : null())});
}

inline Node object_identity(std::size_t i) {
  const bool f = full(i);
  // sourceFingerprint varies with i, while the geometry fingerprint is the same for every index.
  // Minimal identities pass null to contentFingerprint, mediaFingerprint and ownerObjectId.
  return record({req("frameUid", s("frame-uid-0")), req("documentId", s("doc-1")),
                 req("sourceFingerprint", s("src:" + std::to_string(i))),
                 opt("contentFingerprint", f ? s("content:ab12") : null()),
                 opt("mediaFingerprint", f ? s("media:00") : null()), req("geometryFingerprint", s("geo:10")),
                 opt("ownerObjectId", f ? s("obj-root") : null())});
}

inline Node visual_object(std::size_t i) {
  const bool f = full(i);
  // Gives a one-element list such as ["dom-2"] for a full index, and an empty list otherwise. The
  // id lists below share the object's index.
  auto ids = [&](const char* p) { return f ? strs({id(p, i)}) : strs({}); };
  // childIds names "obj-missing", which no builder produces. The required confidence is 0.66 when
  // full and 1.0 when minimal.
  return record({req("id", s(id("obj", i))), req("kind", s("text-block")), opt("role", f ? s("heading") : null()),
                 req("bounds", typed_bounds(i, f)), def("sourceNodeIds", ids("dom")), def("textSpanIds", ids("span")),
                 def("renderBoxIds", ids("box")), def("mediaIds", ids("img")), def("actionIds", ids("action")),
                 opt("parentId", f ? s("obj-root") : null()), def("childIds", f ? strs({"obj-missing"}) : strs({})),
                 def("evidenceIds", ids("ev")), req("confidence", f ? fl(0, "66") : fl(1, "0")),
                 def("reasons", f ? strs({"large text"}) : strs({})), def("uncertainty", f ? strs({"clipped"}) : strs({})),
                 req("identity", object_identity(i)), opt("label", f ? s("Heading") : null()),
                 opt("text", f ? s("Welcome to the shop") : null())});
}

inline Node dom_node(std::size_t i) {
  const bool f = full(i);
  // pathHash is a fixed prefix followed by the index. tagName and role are null in minimal nodes.
  return record({req("id", s(id("dom", i))), req("frameUid", s("frame-uid-0")), req("sourceScope", s("main-document")),
                 req("pathHash", s("9f3a" + std::to_string(i))), opt("tagName", f ? s("h1") : null()),
                 opt("role", f ? s("heading") : null())});
}

inline Node text_span(std::size_t i) {
  const bool f = full(i);
  // Index 0 uses the offsets -1 and INT64_MAX. Other indexes span i * 100 to i * 100 + 40, so span
  // 2 covers 200 to 240. Full spans hold two rects, at i and i + 1, and the second has no
  // scrollerId. Minimal spans have an empty rects list.
  return record({req("id", s(id("span", i))), req("sourceNodeId", s(id("dom", i))),
                 req("startOffset", i64(i == 0 ? -1 : static_cast<std::int64_t>(i * 100))),
                 req("endOffset", i64(i == 0 ? INT64_MAX : static_cast<std::int64_t>(i * 100 + 40))),
                 req("text", s("Welcome to the shop")),
                 req("rects", f ? list({typed_bounds(i, true), typed_bounds(i + 1, false)}) : list({})),
                 opt("writingMode", f ? s("horizontal-tb") : null()), opt("styleHash", f ? s("style:1") : null())});
}

inline Node render_box(std::size_t i) {
  const bool f = full(i);
  // zIndex is INT64_MIN at i == 0 and i at other full indexes. visibleRatio is 0.5 when full and
  // 1.0 when minimal.
  return record({req("id", s(id("box", i))), opt("sourceNodeId", f ? s(id("dom", i)) : null()),
                 req("bounds", typed_bounds(i, f)), req("visibleRatio", f ? fl(0, "5") : fl(1, "0")),
                 opt("zIndex", f ? i64(i == 0 ? INT64_MIN : static_cast<std::int64_t>(i)) : null()),
                 opt("pointerEvents", f ? s("none") : null()), def("occludedBy", f ? strs({"layer-0"}) : strs({}))});
}

inline Node focus_set(std::size_t i) {
  const bool f = full(i);
  // includeRegionIds lists region-0 and also "region-missing", which page_region never produces.
  return record({req("id", s(id("focus", i))), req("documentId", s("doc-1")),
                 opt("responseId", f ? s("resp-1") : null()),
                 def("includeRegionIds", f ? strs({"region-0", "region-missing"}) : strs({})),
                 def("excludeRegionIds", f ? strs({"region-1"}) : strs({})), req("preferredGranularity", s("region")),
                 req("purpose", s("answer")), req("createdFrom", s("query")),
                 def("evidenceIds", f ? strs({"ev-0"}) : strs({})), def("diagnostics", f ? strs({"ok"}) : strs({}))});
}

inline Node page_information(std::size_t n) {
  // One loop fills the four parallel lists, so entry i of each list shares its index: obj-i names
  // dom-i, span-i and box-i.
  std::vector<Node> objects, nodes, spans, boxes;
  for (std::size_t i = 0; i < n; ++i) {
    objects.push_back(visual_object(i));
    nodes.push_back(dom_node(i));
    spans.push_back(text_span(i));
    boxes.push_back(render_box(i));
  }
  // The stats are set directly, not counted from the lists. Only textSpanCount follows n;
  // objectCount is the largest 32-bit unsigned value and renderBoxCount is 0.
  return record({req("schemaVersion", s("page-info.v2")), req("documentId", s("doc-1")),
                 req("generatedAt", u(1715000000123ull)), def("objects", list(std::move(objects))),
                 def("sourceNodes", list(std::move(nodes))), def("textSpans", list(std::move(spans))),
                 def("renderBoxes", list(std::move(boxes))), def("focusSets", list({focus_set(0)})),
                 def("diagnostics", strs({"spans merged: 0"})),
                 req("stats", record({req("objectCount", u(4294967295u)), req("textSpanCount", u(n)),
                                      req("renderBoxCount", u(0))}))});
}

// ---------------------------------------------------------------- regions and entities

inline Node score() {
  // fl builds its value from an unsigned whole part, so the negative riskPenalty goes through f64
  // directly. These values are fixed, and every ranked region shares them.
  return record({req("intentMatch", fl(0, "9")), req("rolePrior", fl(0, "5")), req("visualSalience", fl(0, "25")),
                 req("graphAuthority", fl(0, "125")), req("evidenceQuality", fl(1, "0")),
                 req("freshness", fl(0, "0")), req("riskPenalty", f64("-0.25")), req("total", fl(2, "5"))});
}

inline Node ranked_region(std::size_t i) {
  const bool f = full(i);
  // Every ranked region gets the same score record. Only why differs, holding one entry when full
  // and none when minimal.
  return record({req("regionId", s(id("region", i))), req("score", score()),
                 def("why", f ? strs({"matches intent"}) : strs({}))});
}

inline Node retrieval_diagnostics(std::size_t n) {
  std::vector<Node> ranked;
  // n ranked regions, region-0 to region-(n-1), the same ids page_region(i) gives.
  for (std::size_t i = 0; i < n; ++i) ranked.push_back(ranked_region(i));
  return record({req("schemaVersion", s("retrieval.v1")), req("generatedAt", u(1715000000456ull)),
                 req("defaultIntent", record({req("goal", s("find products")), def("includeRoles", strs({"product_card"})),
                                              def("excludeRoles", strs({"advertisement", "footer"}))})),
                 def("rankedRegions", list(std::move(ranked))), def("diagnostics", strs({"ranked by intent"}))});
}

inline Node page_region(std::size_t i) {
  const bool f = full(i);
  // Same shape as in visual_object: one id with the region's index when full, an empty list
  // otherwise.
  auto ids = [&](const char* p) { return f ? strs({id(p, i)}) : strs({}); };
  // The region text splits its literal after the hex escape so "12.99" stays separate. rowIndex
  // takes the largest 32-bit unsigned value at i == 0.
  return record({req("id", s(id("region", i))), req("kind", s("list")), opt("role", f ? s("search_result") : null()),
                 req("bounds", bounds(i, 11)), def("objectIds", ids("obj")),
                 opt("parentRegionId", f ? s("region-root") : null()), def("childRegionIds", ids("region-child")),
                 opt("text", f ? s("Item " + std::to_string(i) + " \xE2\x82\xAC" "12.99") : null()),
                 opt("summary", f ? s("A product card") : null()), def("entityIds", ids("entity")),
                 def("actionIds", ids("action")), def("evidenceIds", ids("ev")), def("graphFeatureIds", ids("feature")),
                 req("confidence", f ? fl(0, "8") : fl(1, "0")), def("reasons", f ? strs({"repeated layout"}) : strs({})),
                 def("uncertainty", f ? strs({"partly hidden"}) : strs({})), opt("groupId", f ? s("grid-1") : null()),
                 opt("groupType", f ? s("grid") : null()), opt("columnIndex", f ? u(0) : null()),
                 opt("rowIndex", f ? u(i == 0 ? 4294967295u : i) : null())});
}

// A normalized value of each kind in turn; null (none) for the minimal entities.
inline Node normalized_value(std::size_t i) {
  // page_entity calls this only for full, even indexes, so i / 2 walks the cases in order: i = 6
  // gives case 3 (an empty string), and i = 14 wraps back to case 0.
  switch ((i / 2) % 7) {
    // The amount is a raw_number given as text, not a parsed double.
    case 0: return map({{"amount", raw_number("12.99")}, {"currency", s("EUR")}});
    case 1: return u(0);
    case 2: return boolean(false);
    case 3: return s("");
    case 4: return list({});
    case 5: return map({});
    // Case 6 is a number written in exponent form.
    default: return raw_number("1e-7");
  }
}

// Full entities get eight attributes and minimal ones an empty map.
inline Node page_entity(std::size_t i) {
  const bool f = full(i);
  // The attribute keys are listed in byte order, so "Currency", with its uppercase first letter,
  // comes before "amount". Values cover the largest 64-bit unsigned value, a negative integer,
  // nulls in a list and a nested map holding 1.5e+300 and -0.0.
  Node attributes = !f ? map({})
                    : map({{"Currency", s("EUR")},
                           {"amount", raw_number("12.99")},
                           {"big", u(18446744073709551615ull)},
                           {"flags", list({boolean(true), boolean(false), null()})},
                           {"n", i64(-7)},
                           {"nested", map({{"a", map({{"b", list({raw_number("1.5e+300"), raw_number("-0.0")})}})}})},
                           {"none", null()},
                           {"zero", raw_number("0.0")}});
  // rawText splits its literal after the hex escape. normalizedValue is null for minimal entities,
  // and confidence is 0.95 when full and 1.0 when minimal.
  return record({req("id", s(id("entity", i))), req("type", s("price")), def("attributes", std::move(attributes)),
                 def("sourceRegionIds", f ? strs({id("region", i)}) : strs({})),
                 def("evidenceIds", f ? strs({id("ev", i)}) : strs({})),
                 opt("normalizedValue", f ? normalized_value(i) : null()),
                 opt("rawText", f ? s("\xE2\x82\xAC" "12.99") : null()), req("confidence", f ? fl(0, "95") : fl(1, "0")),
                 def("reasons", f ? strs({"currency symbol"}) : strs({}))});
}

// ---------------------------------------------------------------- action candidates

inline Node action_option(bool f) {
  // The full option is "Large" with every optional key set, and the minimal one is "Small" with
  // only its label.
  return record({req("label", s(f ? "Large" : "Small")), opt("value", f ? s("L") : null()),
                 opt("selected", f ? boolean(true) : null()), opt("disabled", f ? boolean(false) : null())});
}

inline Node action_risk(bool f) {
  // Full risk is "medium" with a reason and a next action, and minimal risk is "low" with neither.
  return record({req("level", s(f ? "medium" : "low")), def("reasons", f ? strs({"submits a form"}) : strs({})),
                 opt("nextAction", f ? s("Ask the user first.") : null())});
}

inline Node action_policy(bool f) {
  // Only the full policy carries confirmationToken; the minimal one is "allowed" with empty lists.
  return record({req("state", s(f ? "confirmationRequired" : "allowed")),
                 def("categories", f ? strs({"purchase"}) : strs({})),
                 def("reasons", f ? strs({"spends money"}) : strs({})),
                 opt("nextAction", f ? s("Confirm with the user, then send the token.") : null()),
                 opt("confirmationToken", f ? s("tok-123") : null())});
}

inline Node candidate_identity(std::size_t i) {
  const bool f = full(i);
  // evidenceId and locatorFingerprint follow the index, and the other required fingerprints are
  // fixed.
  return record({req("responseId", s("resp-1")), req("sourceDocumentId", s("doc-1")),
                 req("sourceFrameUid", s("frame-uid-0")), opt("sourceScrollerId", f ? s("scroller-0") : null()),
                 req("evidenceId", s(id("ev", i))), req("locatorFingerprint", s("loc:" + std::to_string(i))),
                 req("boundsFingerprint", s("bounds:1")), req("labelFingerprint", s("label:1")),
                 opt("controlFingerprint", f ? s("control:1") : null()), opt("ref", f ? s(id("ref", i)) : null()),
                 opt("domId", f ? s("buy") : null()), opt("contentDigest", f ? s("digest:1") : null())});
}

inline Node action_candidate(std::size_t i) {
  const bool f = full(i);
  // Full candidates are a "select" control with two options, and minimal ones are a "button" whose
  // options list is empty and goes through omit_empty. evidence and visualContext use i + 1, so
  // candidate 0 carries the minimal evidence of index 1. risk and policy always hold a record, and
  // def_record gets !f as its third argument.
  return record({req("id", s(id("action", i))), req("kind", s(f ? "select" : "button")),
                 req("label", s(f ? "Size" : "Add to cart")), opt("identity", f ? candidate_identity(i) : null()),
                 opt("targetRefId", f ? s(id("ref", i)) : null()),
                 opt("href", f ? s("https://shop.example/cart") : null()),
                 opt("sourceControlId", f ? s("control-7") : null()), opt("controlType", f ? s("select") : null()),
                 opt("actionHint", f ? s("choose a size") : null()), opt("checked", f ? boolean(true) : null()),
                 opt("optionCount", f ? u(2) : null()), opt("selectedOption", f ? s("Large") : null()),
                 omit_empty("options", f ? list({action_option(true), action_option(false)}) : list({})),
                 req("bounds", bounds(i, 12)), req("enabled", boolean(f)), req("evidence", visual_evidence(i + 1)),
                 def_record("risk", action_risk(f), !f), def_record("policy", action_policy(f), !f),
                 opt("visualContext", f ? visual_context(i + 1) : null()), opt("ref", f ? s(id("ref", i)) : null()),
                 opt("domId", f ? s("size-select") : null()), opt("contentDigest", f ? s("digest:2") : null())});
}

// ---------------------------------------------------------------- read response

template <class F>
Node many(std::size_t n, F make) {
  // Reserves n slots, then calls make(0) to make(n - 1) in order. many(0, ...) yields an empty
  // list.
  std::vector<Node> v;
  v.reserve(n);
  for (std::size_t i = 0; i < n; ++i) v.push_back(make(i));
  return list(std::move(v));
}

// The visual document of one read, with every nested record present. Its big lists
// hold 2 * scale records.
inline Node read_response(std::size_t scale = 1) {
  // Lists that follow scale hold n = 2 * scale records, so scale 3 gives six chunks, references,
  // images, regions, entities and action candidates. notices, visualLayers, focusSets and the
  // evidence index stay at two. Scale 0 leaves those scaled lists empty and the text as only the
  // heading.
  const std::size_t n = 2 * scale;
  std::string text = "Results \xE2\x80\x93 page 1\n\n";
  // The top-level text is the heading followed by each chunk's text on its own line, so it holds
  // the same strings as the chunks list.
  for (std::size_t i = 0; i < n; ++i) text += chunk_text(i) + "\n";
  // documentVersion and visualState go through opt_null but always have a value here, and
  // visualState is the full, partially blocked variant.
  return record({opt("responseId", s("resp-1")), opt_null("documentVersion", s("v7")), req("text", s(text)),
                 req("chunks", many(n, chunk)), req("stats", read_stats()), req("trace", read_trace()),
                 req("sessionId", s("session-1")), req("canContinue", boolean(true)),
                 opt_null("visualState", visual_state(true)), def("notices", many(2, read_notice)),
                 def("visualLayers", many(2, visual_layer)), def("warnings", strs({"slow network", "tab was hidden"})),
                 def("references", many(n, link_reference)), def("images", many(n, image_reference)),
                 opt("evidence", evidence_index(2)), opt("visualGraph", visual_graph(n)),
                 opt("pageInformation", page_information(n)), def("regions", many(n, page_region)),
                 def("entities", many(n, page_entity)), def("focusSets", many(2, focus_set)),
                 opt("retrievalDiagnostics", retrieval_diagnostics(n)),
                 def("actionCandidates", many(n, action_candidate)),
                 opt("continuation", record({req("hasMore", boolean(true)), req("stopReason", s("max_screens"))}))});
}

// ---------------------------------------------------------------- sessions and tabs

inline Node session_scroll(bool f) {
  // scrollY is 2400.0 when full and 0.0 when minimal. Every optional key gets null in the minimal
  // variant.
  return record({req("scrollY", fl(f ? 2400 : 0, "0")), req("scrollHeight", fl(9600, "0")),
                 req("viewportHeight", fl(800, "0")), opt("scroller", f ? s("element") : null()),
                 opt("scrollerId", f ? s("scroller-0") : null()), opt("scrollerKind", f ? s("element") : null()),
                 opt("primaryScrollerId", f ? s("scroller-root") : null()),
                 opt("primaryScrollerKind", f ? s("document") : null()), opt("frameId", f ? s("frame-main") : null()),
                 opt("documentId", f ? s("doc-1") : null()), opt("selectedReason", f ? s("largest-scrollable") : null()),
                 opt("remainingY", f ? fl(6400, "0") : null()), opt("remainingX", f ? fl(0, "0") : null()),
                 opt("stuck", f ? boolean(false) : null()), opt("stuckReason", f ? s("none") : null())});
}

inline Node session_summary(std::size_t i) {
  const bool f = full(i);
  // tabId is the largest 32-bit unsigned value at i == 0 and 100 + i otherwise. updatedAt is the
  // largest 64-bit unsigned value. ownedTab goes through def_record with !f, as in tab_summary.
  return record({req("sessionId", s(id("session", i))), req("label", s("Shop \xE2\x80\x93 tab " + std::to_string(i))),
                 req("tabId", u(i == 0 ? 4294967295u : 100 + i)),
                 req("url", s("https://shop.example/list?page=" + std::to_string(i))), req("title", s(f ? "Results" : "")),
                 def_record("ownedTab", boolean(f), !f), opt("surface", f ? s("owned") : null()),
                 req("createdAt", u(1715000000000ull + i)), req("updatedAt", u(18446744073709551615ull)),
                 req("ageMs", u(0)), req("updatedAgoMs", u(1500)), req("sourceDocumentVersion", s("v7")),
                 req("visualState", visual_state(f)), req("actionCandidateCount", u(f ? 12 : 0)),
                 req("canContinue", boolean(f)), req("scroll", session_scroll(f))});
}

// Selection details of every kind in turn; none for the odd entries.
inline Node selection_details(std::size_t i) {
  // selection_entry calls this only for full, even indexes: i = 0 gives the map of case 0, i = 2
  // gives the mixed list, i = 10 gives an empty map, and i = 12 wraps to case 0.
  switch ((i / 2) % 6) {
    case 0:
      return map({{"focusSet", s("focus-0")},
                  {"selectedCount", u(2)},
                  {"selectedIds", strs({"region-0", "region-1"})},
                  {"selectedRegions", list({map({{"id", s("region-0")}, {"score", raw_number("0.9")}})})},
                  {"touchedCount", u(0)},
                  {"touchedIds", list({})},
                  {"why", null()}});
    // A list mixing an integer, a string and null.
    case 1: return list({u(1), s("two"), null()});
    case 2: return s("brushed 3 regions");
    case 3: return raw_number("-2.5");
    case 4: return boolean(false);
    default: return map({});
  }
}

inline Node selection_entry(std::size_t i) {
  const bool f = full(i);
  // Four event names indexed by i % 4, so any i stays in range; entry 5 gets "brush".
  static const char* events[] = {"select", "brush", "clear", "select"};
  // at advances by 10 per entry. The first message contains quotes and a tab.
  return record({req("at", u(1715000000000ull + i * 10)), req("event", s(events[i % 4])),
                 req("message", s(i == 0 ? "selected \"2\" regions\tquickly" : "ok")),
                 opt("url", f ? s("https://shop.example/list") : null()), opt("title", f ? s("Results") : null()),
                 opt("details", f ? selection_details(i) : null())});
}

inline Node session_list(std::size_t sessions, std::size_t entries) {
  // count is sessions + 1, one more than the sessions listed, while the diagnostics count equals
  // entries.
  return record({req("generatedAt", u(1715000009999ull)), req("count", u(sessions + 1)),
                 def("sessions", many(sessions, session_summary)),
                 opt("selectionDiagnostics",
                     record({req("generatedAt", u(1715000009998ull)), req("count", u(entries)),
                             def("recent", many(entries, selection_entry))}))});
}

inline Node tab_summary(std::size_t i) {
  const bool f = full(i);
  // tabId is the largest 32-bit unsigned value at i == 0. active is true only for tab 0, and its
  // def_record flag is i != 0 rather than !f. The full title holds non-ASCII UTF-8 bytes.
  return record({req("targetId", s(id("target", i))), req("tabId", u(i == 0 ? 4294967295u : i)),
                 def_record("url", s(f ? "https://mail.example/inbox" : ""), !f),
                 def_record("title", s(f ? "Inbox (3) \xE2\x80\x94 Mail" : ""), !f),
                 def_record("active", boolean(i == 0), i != 0), opt("windowId", f ? u(7) : null()),
                 def_record("bound", boolean(f), !f), opt("sessionId", f ? s(id("session", i)) : null())});
}

inline Node tab_list(std::size_t tabs) {
  // count equals the number of tabs built.
  return record({req("generatedAt", u(1715000009999ull)), req("count", u(tabs)), def("tabs", many(tabs, tab_summary))});
}

// ---------------------------------------------------------------- screenshot difference, page state

inline Node screenshot_summary(std::size_t i) {
  // The screenshot at index 0 has a height equal to the largest 32-bit unsigned value, and other
  // indexes are 720.
  return record({req("screenshotId", s(id("shot", i))), req("width", u(1280)), req("height", u(i == 0 ? 4294967295u : 720))});
}

inline Node screenshot_diff(bool f) {
  // The viewport sample's changedPixelRatio, built before the record.
  Node zero = fl(0, "0");
  // The full diff is "changed" and carries viewport and targetCrop samples. The minimal one is
  // "unchanged", with null for both samples and an empty summary.
  return record({req("schemaVersion", s("screenshot-diff.v1")), req("status", s(f ? "changed" : "unchanged")),
                 opt("reason", f ? s("target moved") : null()), req("threshold", u(f ? 12 : 0)),
                 req("before", screenshot_summary(0)), req("after", screenshot_summary(1)),
                 opt_null("viewport", f ? record({req("sampleWidth", u(64)), req("sampleHeight", u(36)),
                                                  req("changedPixelRatio", zero), req("meanDelta", fl(12, "5")),
                                                  req("maxDelta", fl(255, "0"))})
                                        : null()),
                 opt_null("targetCrop", f ? record({req("sampleWidth", u(32)), req("sampleHeight", u(18)),
                                                    req("changedPixelRatio", fl(0, "25")), req("meanDelta", fl(3, "0")),
                                                    req("maxDelta", fl(128, "0")), req("bounds", bounds(0, 13))})
                                          : null()),
                 def("summary", f ? strs({"viewport changed 0%", "target changed 25%"}) : strs({}))});
}

inline Node page_state(bool f, bool after) {
  // after picks the cart page over the list page, and f decides whether documentId and readyState
  // get values. Callers use all four combinations of the two flags.
  return record({req("url", s(after ? "https://shop.example/cart" : "https://shop.example/list?page=1")),
                 req("title", s(after ? "Cart" : "Results \xE2\x80\x93 page 1")),
                 req("scrollY", fl(after ? 0 : 300, "0")), opt("documentId", f ? s(after ? "doc-2" : "doc-1") : null()),
                 opt("readyState", f ? s("complete") : null())});
}

inline Node recovery_hint(bool f) {
  // Only retryable and suggestedCommands follow the flag. The code, reason and next action are the
  // same in both variants.
  return record({req("schemaVersion", s("recovery.v1")), req("code", s("TARGET_NOT_FOUND")),
                 req("category", s("target")), req("retryable", boolean(f)),
                 req("reason", s("The action id is from an older reply.")),
                 req("nextAction", s("List the actions again and use a fresh id.")),
                 def("suggestedCommands", f ? strs({"tarmel-web actions --local", "tarmel-web read --local"}) : strs({}))});
}

// ---------------------------------------------------------------- document diff

inline Node diff_snapshot(bool after) {
  // The after snapshot sets textLength to 5000000000, above the 32-bit range, and textHash to the
  // largest 32-bit unsigned value. Both snapshots report the largest 32-bit unsigned value as
  // actionCandidateCount.
  return record({req("url", s(after ? "https://shop.example/cart" : "https://shop.example/list?page=1")),
                 req("title", s(after ? "Cart" : "Results")),
                 req("visualState", record({req("status", s("visible")), req("contentVisible", boolean(true)),
                                            def("blockingReasons", after ? strs({}) : strs({"cookie banner"}))})),
                 req("textHash", u(after ? 4294967295u : 0)), req("textLength", u(after ? 5000000000ull : 0)),
                 req("chunkCount", u(after ? 3 : 0)), req("referenceCount", u(2)), req("imageCount", u(1)),
                 req("noticeCount", u(0)), req("actionCandidateCount", u(4294967295u))});
}

inline Node diff_items(bool f) {
  // The empty variant keeps the same five keys in the same order, each with an empty list.
  if (!f) return record({def("chunks", list({})), def("references", list({})), def("images", list({})),
                         def("notices", list({})), def("actionCandidates", list({}))});
  // In the full variant, chunk-1 passes null to role, img-0 gets an empty alt string and img-1
  // gets null. One action candidate is enabled and the other is not.
  return record(
      {def("chunks", list({record({req("id", s("chunk-0")), opt("role", s("heading")), req("text", s("Cart \xE2\x80\x94 1 item"))}),
                           record({req("id", s("chunk-1")), opt("role", null()), req("text", s("Total: \xE2\x82\xAC" "12.99"))})})),
       def("references", list({record({req("id", s("ref-0")), req("href", s("https://shop.example/checkout")),
                                       req("text", s("Checkout"))})})),
       def("images", list({record({req("id", s("img-0")), req("sourceUrl", s("https://cdn.example/img/0.png")),
                                   opt("alt", s(""))}),
                           record({req("id", s("img-1")), req("sourceUrl", s("https://cdn.example/img/1.png")),
                                   opt("alt", null())})})),
       def("notices", list({record({req("kind", s("toast")), req("severity", s("info")), req("text", s("Added to cart"))})})),
       def("actionCandidates", list({record({req("id", s("action-9")), req("kind", s("button")),
                                             req("label", s("Checkout")), req("enabled", boolean(true))}),
                                     record({req("id", s("action-10")), req("kind", s("link")),
                                             req("label", s("Continue shopping")), req("enabled", boolean(false))})}))});
}

inline Node document_diff() {
  // Pairs each bool with the name at its position; v may hold at most the nine names listed.
  auto flags = [](std::vector<bool> v) {
    static const char* names[] = {"url", "title", "visualState", "text", "chunks", "references", "images", "notices",
                                  "actionCandidates"};
    std::vector<Field> fields;
    // Every flag is a required boolean, in the order of names.
    for (std::size_t i = 0; i < v.size(); ++i) fields.push_back(req(names[i], boolean(v[i])));
    return record(std::move(fields));
  };
  // Same scheme for ten unsigned counts; v may hold at most the ten names listed.
  auto counts = [](std::vector<std::uint64_t> v) {
    static const char* names[] = {"chunksAdded", "chunksRemoved", "referencesAdded", "referencesRemoved",
                                  "imagesAdded", "imagesRemoved", "noticesAdded", "noticesRemoved",
                                  "actionCandidatesAdded", "actionCandidatesRemoved"};
    std::vector<Field> fields;
    for (std::size_t i = 0; i < v.size(); ++i) fields.push_back(req(names[i], u(v[i])));
    return record(std::move(fields));
  };
  // changed marks references and actionCandidates as false and the rest as true. The last count,
  // actionCandidatesRemoved, is the largest 32-bit unsigned value. added uses the full diff_items
  // and removed the empty one.
  return record({req("schemaVersion", s("document-diff.v1")), req("before", diff_snapshot(false)),
                 req("after", diff_snapshot(true)),
                 req("changed", flags({true, true, true, true, true, false, true, true, false})),
                 req("counts", counts({2, 0, 1, 0, 2, 0, 1, 0, 2, 4294967295u})), req("added", diff_items(true)),
                 req("removed", diff_items(false)), def("summary", strs({"url changed", "2 chunks added"}))});
}

// ---------------------------------------------------------------- operation trace

inline Node document_watch() {
  // The text hashes are the smallest and largest 32-bit signed integers, and pollCount is the
  // largest 32-bit unsigned value. The before registry holds frames 0 and 1, and the after
  // registry holds only frame 2, a full entry with a new id. frameRegistryChanged passes null to
  // opt_null.
  return record({req("schemaVersion", s("document-watch.v1")), req("status", s("settled")),
                 req("startedAt", u(1715000000100ull)), req("endedAt", u(1715000000450ull)), req("elapsedMs", u(350)),
                 req("pollCount", u(4294967295u)), req("settleReason", s("url-changed")), req("changed", boolean(true)),
                 def("changedFields", strs({"url", "text", "frameRegistry"})), req("before", page_state(true, false)),
                 req("after", page_state(false, true)), req("beforeTextHash", i64(-2147483648ll)),
                 req("afterTextHash", i64(2147483647)), req("beforeTextLength", u(0)),
                 req("afterTextLength", u(4294967295u)), opt("beforeScroll", scroll_state(true)),
                 opt("afterScroll", scroll_state(false)), opt_null("scrollerChanged", boolean(true)),
                 opt_null("frameRegistryChanged", null()),
                 def("beforeFrameRegistry", list({frame_entry(0), frame_entry(1)})),
                 def("afterFrameRegistry", list({frame_entry(2)}))});
}

inline Node operation_trace() {
  // startedAt and endedAt are both the largest 64-bit unsigned value, with elapsedMs 0.
  // input.valueLength is 5000000000. Every opt key here has a value, including a full screenshot
  // diff, the full policy and the retryable recovery hint.
  return record(
      {req("schemaVersion", s("operation-trace.v1")), req("commandId", s("cmd-42")), req("command", s("performAction")),
       req("sessionId", s("session-1")), opt("actionId", s("action-0")), opt("actionKind", s("click")),
       req("status", s("success")), req("stopReason", s("navigated")), req("startedAt", u(18446744073709551615ull)),
       req("endedAt", u(18446744073709551615ull)), req("elapsedMs", u(0)), req("before", page_state(true, false)),
       req("after", page_state(true, true)),
       opt("input", record({opt("hasValue", boolean(true)), opt("valueLength", u(5000000000ull)), opt("key", s("Enter")),
                            opt("visualChange", boolean(false)), opt("text", s("Added")),
                            opt("urlPattern", s("*/cart*"))})),
       opt("visualState", visual_state(false)), opt("visualStability", stability(true)),
       opt("documentWatch", document_watch()), def("warnings", strs({"slow paint"})),
       req("evidence", record({def("beforeScreenshotIds", strs({"shot-0"})), def("afterScreenshotIds", strs({"shot-1"})),
                               def("addedEvidenceIds", strs({"ev-9", "ev-10"}))})),
       def("diffSummary", strs({"url changed"})), opt("screenshotDiff", screenshot_diff(true)),
       opt("policy", action_policy(true)),
       opt("failure", record({req("code", s("NONE")), req("classification", s("none")), req("nextAction", s("none"))})),
       opt("recovery", recovery_hint(true)), opt("nextAction", s("Read the cart."))});
}

// ---------------------------------------------------------------- action and wait replies

// An action reply with every key; its read is the read response at `scale`.
inline Node action_response(std::size_t scale = 1) {
  // The reply is the confirmationRequired case, with the full policy and its token, a recovery
  // hint that is not retryable and an empty error string. The embedded operation trace and
  // document diff are the fixed ones built above, and only the read grows with scale.
  return record({req("sessionId", s("session-1")), req("actionId", s("action-0")), req("kind", s("click")),
                 req("status", s("confirmationRequired")), req("stopReason", s("policy")), req("elapsedMs", u(1234)),
                 req("before", page_state(true, false)), req("after", page_state(false, true)),
                 opt_null("visualState", visual_state(true)), opt("policy", action_policy(true)),
                 opt("failure", record({req("code", s("CONFIRMATION_REQUIRED")), req("classification", s("policy")),
                                        req("message", s("The user must confirm \"Buy now\".")),
                                        req("nextAction", s("Ask the user."))})),
                 opt("recovery", recovery_hint(false)), opt("nextAction", s("Ask the user, then resend with the token.")),
                 opt("error", s("")), opt("operationTrace", operation_trace()), opt("screenshotDiff", screenshot_diff(false)),
                 opt("diff", document_diff()), opt("read", read_response(scale))});
}

inline Node wait_response(std::size_t scale = 1) {
  // A timeout reply whose elapsedMs is the largest 64-bit unsigned value. It embeds the same
  // operation trace and document diff as action_response, a full screenshot diff, and a read at
  // the given scale.
  return record({req("sessionId", s("session-1")), req("status", s("timeout")), req("stopReason", s("deadline")),
                 req("elapsedMs", u(18446744073709551615ull)), req("before", page_state(false, false)),
                 req("after", page_state(true, true)), opt_null("visualStability", stability(false)),
                 opt("recovery", recovery_hint(true)), opt("nextAction", s("Wait again or read the page.")),
                 opt("operationTrace", operation_trace()), opt("screenshotDiff", screenshot_diff(true)),
                 opt("diff", document_diff()), opt("read", read_response(scale))});
}

}  // namespace tarmel::testing::gen
