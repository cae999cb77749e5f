/*
 * Turns bridge replies into what a command prints. print_record handles most replies:
 * read_reply_data returns the reply's error or reads its data into a record, the format string
 * then picks pretty JSON or a text form, and an optional judge sets reported_failure from the
 * record's status. The read printer has its own path: its compact form copies chosen keys from the
 * raw data without reading a record, and its other forms read a ReadResponse. The text forms are
 * built from the helpers below, and long lists are cut at a fixed count with a line pointing to
 * `--format json`.
 */
#include "cli/printers.hpp"

#include "cli/text.hpp"
#include "json/writer.hpp"
#include "platform/text.hpp"
#include "protocol/read/op_trace.hpp"
#include "protocol/read/responses.hpp"

namespace tarmel::cli {

namespace {

using protocol::LocalBridgeResponse;
namespace read = protocol::read;

// The ten-line texts of the printers are lines with a break each.
void line(std::string& out, std::string_view text) {
  // Every text line ends in one line feed, including the last, so each text form ends with a
  // newline.
  out += text;
  out += '\n';
}

// The common shape of the printers with a format text: read the record, then text or
// pretty JSON. The text form is mostly the page's own words (titles, labels, URLs), so
// it loses its control characters: a page must not drive the user's terminal.
// judge tells whether the reply reports that what was asked failed.
struct NoJudge {
  // The judge for replies without a status to check: it never reports a failure.
  template <class T>
  std::optional<std::string> operator()(const T&) const {
    return std::nullopt;
  }
};

// The record is read before the format is looked at, so bad data wins over a bad format. The
// format must be exactly "json" or "text" ("JSON" fails), and check_text_or_json_format is called
// only to build the error for any other value.
template <class T, class TextForm, class Judge = NoJudge>
Outcome<Printout> print_record(LocalBridgeResponse&& response, std::string_view missing_data, std::string_view format,
                               TextForm text_form, Judge judge = {}) {
  auto record = read_reply_data<T>(std::move(response), missing_data);
  if (!record) return record.take_error();
  Printout p;
  // The JSON form does not go through terminal_text; control characters there stay as the writer's
  // escapes.
  if (format == "json")
    p.text = pretty_line(*record);
  else if (format == "text")
    p.text = platform::terminal_text(text_form(*record));
  else
    return check_text_or_json_format(format).take_error();
  // The judge runs for both forms, so a failed action fails the command whether it was printed as
  // text or as JSON.
  p.reported_failure = judge(*record);
  return p;
}

// The recovery hint's next action wins over the reply's own.
void next_action_line(std::string& out, const std::optional<read::BrowserRecoveryHint>& recovery,
                      const std::optional<std::string>& next_action) {
  // When a recovery hint is present, the reply's own next_action is not printed at all.
  if (recovery)
    line(out, "Next: " + recovery->next_action);
  else if (next_action)
    line(out, "Next: " + *next_action);
}

// An embedded read is set off by one blank line and then its text; with no read nothing is added.
void read_text_after(std::string& out, const std::optional<read::ReadResponse>& r) {
  if (!r) return;
  out += '\n';
  line(out, r->text);
}

std::optional<std::string> unless_success(std::string_view what, const std::string& status,
                                          const std::string& stop_reason) {
  // Only the exact status "success" counts. Any other value, including an empty one, gives a
  // message naming the status and the stop reason.
  if (status == "success") return std::nullopt;
  return std::string(what) + " did not succeed: status=" + status + " stop=" + stop_reason;
}

// The keys of a read reply that its compact form carries, as they are.
constexpr std::string_view kCompactKeys[] = {
    "text",        "sessionId",       "canContinue", "continuation", "responseId", "documentVersion", "stats",
    "visualState", "operationWindow", "notices",     "warnings",     "references", "images"};

// The two fixed keys are always set. Each listed key is copied only when present in the data, and
// is kept as it is even when null, and url and title are lifted out of "trace". Data that is not
// an object gives just the two fixed keys.
std::string compact_read(const json::JsonValue& data) {
  json::JsonObject o;
  o.set("payloadPolicy", json::JsonValue("compact"));
  o.set("format", json::JsonValue("compact"));
  if (data.is_object()) {
    for (std::string_view k : kCompactKeys)
      if (const json::JsonValue* v = data.find(k)) o.set(json::JsonKey(k), *v);
    if (const json::JsonValue* trace = data.find("trace")) {
      if (const json::JsonValue* url = trace->find("url")) o.set("url", *url);
      if (const json::JsonValue* title = trace->find("title")) o.set("title", *title);
    }
  }
  // The compact writer puts the whole object on one line, and the newline ends it.
  std::string s = json::to_compact(json::JsonValue(std::move(o)));
  s += '\n';
  return s;
}

}  // namespace

Outcome<Printout> print_read_bridge_response(LocalBridgeResponse response, ReadOutputFormat format) {
  constexpr std::string_view kMissing = "bridge returned no read data";
  // The compact path never reads the record, so data that a ReadResponse would reject still
  // prints. An error still wins, and absent or null data still fails.
  if (format == ReadOutputFormat::Compact) {
    if (response.error) return Failure::of(*response.error);
    if (!response.data || response.data->is_null())
      return Failure::of(protocol::BridgeError::internal(std::string(kMissing)));
    return Printout{compact_read(*response.data), std::nullopt};
  }
  // Every other form needs the full record; a field of the wrong type, such as a null sessionId,
  // fails here.
  auto r = read_reply_data<read::ReadResponse>(std::move(response), kMissing);
  if (!r) return r.take_error();
  Printout p;
  switch (format) {
    case ReadOutputFormat::Json:
      p.text = pretty_line(*r);
      break;
    case ReadOutputFormat::Chunks:
      // The chunks form prints only the chunks array; an empty one gives "[]" and a newline.
      p.text = pretty_line(r->chunks);
      break;
    // The text form is the page text alone, cleaned for the terminal; an empty text prints a lone
    // newline.
    default:
      p.text = platform::terminal_text(r->text) + "\n";
      break;
  }
  return p;
}

Outcome<Printout> print_batch_bridge_response(LocalBridgeResponse response, std::string_view format) {
  auto printed = print_record<protocol::LocalBridgeBatchResponse>(
      std::move(response), "bridge returned no batch data", format,
      [](const protocol::LocalBridgeBatchResponse& b) {
        std::string out;
        // Header, e.g. "Batch: status=partial stop=step_failed steps=2/3 elapsed=812ms".
        line(out, "Batch: status=" + b.status + " stop=" + b.stop_reason +
                      " steps=" + std::to_string(b.completed_step_count) + "/" + std::to_string(b.step_count) +
                      " elapsed=" + std::to_string(b.elapsed_ms) + "ms");
        for (const auto& s : b.steps) {
          // The id and error parts appear only when the step has them; the error is shown through
          // its display form.
          line(out, std::to_string(s.index) + ". " + s.type + (s.id ? " id=" + *s.id : "") + " status=" + s.status +
                        " elapsed=" + std::to_string(s.elapsed_ms) + "ms" +
                        (s.error ? " error=" + s.error->display() : ""));
        }
        // At most eight summary lines, each collapsed to 240 characters. For eleven lines, eight
        // are shown and the count line says "(3 more summary line(s) omitted...)".
        constexpr std::size_t kSummaryLines = 8;
        for (std::size_t i = 0; i < b.summary.size() && i < kSummaryLines; ++i)
          line(out, "- " + compact_cli_text(b.summary[i], 240));
        if (b.summary.size() > kSummaryLines)
          line(out, "(" + std::to_string(b.summary.size() - kSummaryLines) +
                        " more summary line(s) omitted; use --format json)");
        if (const auto& w = b.workflow_summary) {
          if (w->final_url) line(out, "URL: " + *w->final_url);
          if (w->final_title) line(out, "Title: " + compact_cli_text(*w->final_title, 200));
          if (w->next_action) line(out, "Next: " + compact_cli_text(*w->next_action, 280));
        }
        return out;
      },
      [](const protocol::LocalBridgeBatchResponse& b) {
        if (b.workflow_summary)
          return unless_success("batch", b.workflow_summary->status, b.workflow_summary->stop_reason);
        return unless_success("batch", b.status, b.stop_reason);
      });
  return printed;
}

Outcome<Printout> print_visual_wait_bridge_response(LocalBridgeResponse response, std::string_view format) {
  return print_record<read::VisualChangeWaitResponse>(
      std::move(response), "bridge returned no visual wait data", format,
      [](const read::VisualChangeWaitResponse& w) {
        std::string out;
        // The wait's line, then the next action (recovery first), then any embedded read after a
        // blank line.
        line(out, "Wait: status=" + w.status + " stop=" + w.stop_reason + " session=" + w.session_id);
        next_action_line(out, w.recovery, w.next_action);
        read_text_after(out, w.read);
        return out;
      },
      [](const read::VisualChangeWaitResponse& w) { return unless_success("visual wait", w.status, w.stop_reason); });
}

Outcome<Printout> print_page_regions_bridge_response(LocalBridgeResponse response, std::string_view format) {
  return print_record<read::PageRegionsResponse>(
      std::move(response), "bridge returned no page region data", format, [](const read::PageRegionsResponse& r) {
        std::string out;
        line(out, "Title: " + r.title);
        line(out, "URL: " + r.url);
        // Regions uses the reply's count field, which need not equal the number of regions listed.
        line(out, "Regions: " + std::to_string(r.count));
        out += '\n';
        constexpr std::size_t kShown = 40;
        for (std::size_t i = 0; i < r.regions.size() && i < kShown; ++i) {
          const read::PageRegion& g = r.regions[i];
          // The summary is preferred, then the text, and otherwise an empty description, which
          // still leaves the trailing space after the bracket.
          const std::string& description = g.summary ? *g.summary : g.text ? *g.text : std::string();
          line(out,
               g.id + " [" + g.kind + (g.role ? " role=" + *g.role : "") + "] " + compact_cli_text(description, 200));
        }
        // For 41 regions, 40 lines are shown and one "(1 more region(s) omitted...)" follows.
        if (r.regions.size() > kShown)
          line(out, "(" + std::to_string(r.regions.size() - kShown) + " more region(s) omitted; use --format json)");
        return out;
      });
}

Outcome<Printout> print_session_list_bridge_response(LocalBridgeResponse response) {
  // The session list has no format choice and no judge: it is always pretty JSON and never reports
  // a failure.
  auto list =
      read_reply_data<read::BrowserSessionListResponse>(std::move(response), "bridge returned no session list data");
  if (!list) return list.take_error();
  return Printout{pretty_line(*list), std::nullopt};
}

Outcome<Printout> print_browser_action_bridge_response(LocalBridgeResponse response, std::string_view format) {
  return print_record<read::BrowserActionResponse>(
      std::move(response), "bridge returned no browser action data", format,
      [](const read::BrowserActionResponse& a) {
        std::string out;
        line(out, "Action: " + a.action_id + " [" + a.kind + "] status=" + a.status + " stop=" + a.stop_reason);
        line(out, "Session: " + a.session_id);
        if (a.failure)
          line(out, "Failure: " + a.failure->code + " \u2014 " + compact_cli_text(a.failure->message, 240));
        if (a.policy) {
          // The policy state is shown only when it is not "allowed". A confirmation token is shown
          // whenever present, even under an allowed policy.
          if (a.policy->state != "allowed") line(out, "Policy: " + a.policy->state);
          if (a.policy->confirmation_token) line(out, "Confirmation token: " + *a.policy->confirmation_token);
        }
        next_action_line(out, a.recovery, a.next_action);
        read_text_after(out, a.read);
        return out;
      },
      [](const read::BrowserActionResponse& a) { return unless_success("browser action", a.status, a.stop_reason); });
}

Outcome<Printout> print_action_candidates_bridge_response(LocalBridgeResponse response, std::string_view format) {
  return print_record<read::ActionCandidatesResponse>(
      std::move(response), "bridge returned no action candidate data", format,
      [](const read::ActionCandidatesResponse& r) {
        std::string out;
        // Without a label, the page is named by its URL.
        line(out, "Page: " + (r.label ? *r.label : r.url));
        line(out, "URL: " + r.url);
        line(out, "Actions: " + std::to_string(r.count));
        // The state line appears only when a visual state exists and is not "complete".
        if (r.visual_state && r.visual_state->status != "complete") line(out, "State: " + r.visual_state->status);
        out += '\n';
        if (r.action_candidates.empty()) line(out, "(no visible actions)");
        constexpr std::size_t kShown = 80;
        for (std::size_t i = 0; i < r.action_candidates.size() && i < kShown; ++i) {
          const read::ActionCandidate& c = r.action_candidates[i];
          std::string l = c.id + " [" + c.kind + "] \"" + compact_cli_text(c.label, 160) + "\"";
          // Each flag appears only when it differs from enabled, low risk or an allowed policy,
          // and always in this order.
          if (!c.enabled) l += " disabled";
          if (c.action_hint) l += " hint=" + *c.action_hint;
          if (c.risk.level != "low") l += " risk=" + c.risk.level;
          if (c.policy.state != "allowed") l += " policy=" + c.policy.state;
          line(out, l);
        }
        if (r.action_candidates.size() > kShown)
          line(out, "(" + std::to_string(r.action_candidates.size() - kShown) +
                        " more action(s) omitted; use --format json)");
        return out;
      });
}

}  // namespace tarmel::cli
