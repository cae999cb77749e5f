/*
 * Runs one parsed command by visiting its kind variant and calling the `run` overload for that
 * alternative; `DownloadCommand` and `BridgeCommand` do a second visit of their own. Most browser
 * commands follow the same path: require --local, resolve the browser, check the format, copy the
 * options into a protocol request, and send it with `send_and_print`. The reply then goes to a
 * printer, and `emit` writes the printout. Image downloads and screenshots instead write the
 * reply's data into an output directory and print the resulting manifest. Set-up commands hand off
 * to their own modules.
 */
#include "cli/commands.hpp"

#include <unistd.h>

#include <type_traits>

#include "bridge/registry.hpp"
#include "bridge/routing.hpp"
#include "cli/bridge_client.hpp"
#include "cli/doctor.hpp"
#include "cli/install.hpp"
#include "cli/mcp_config.hpp"
#include "cli/media_files.hpp"
#include "cli/printers.hpp"
#include "cli/value_parsers.hpp"
#include "json/reader.hpp"
#include "platform/fs.hpp"
#include "platform/text.hpp"
#include "protocol/read/responses.hpp"
#include "protocol/search.hpp"

namespace tarmel::cli {

namespace {

using protocol::LocalBridgeRequest;
using protocol::LocalBridgeResponse;
namespace read = protocol::read;

// ---------------------------------------------------------------- shared steps

// What each browser command says when --local is missing.
Outcome<void> require_local(bool local, const char* what) {
  // Passing returns an empty success; failing names the kind of command in the message, for
  // example "only --local reads are supported in this repository".
  if (local) return {};
  return Failure(std::string("only --local ") + what + " are supported in this repository");
}

// Only the message of a routing error is kept; the resolved optional browser is returned as is and
// later given to `send_to_bridge`.
Outcome<std::optional<bridge::BrowserKind>> resolve_browser(const std::optional<std::string>& browser) {
  auto kind = bridge::routing::browser_arg_or_env(browser);
  if (!kind) return Failure(kind.error().message);
  return *kind;
}

// Prints a printer's output; a reply that reports a failure fails the command after.
Outcome<void> emit(Outcome<Printout> printed) {
  // A printer error returns before anything is written. The text is written before the reported
  // failure is returned, so the user sees the bridge's reply even when the command then fails.
  if (!printed) return printed.take_error();
  if (auto w = write_stdout(printed->text); !w) return w;
  if (printed->reported_failure) return Failure(*printed->reported_failure);
  return {};
}

// The request sent, its reply handed to print.
template <class Print>
Outcome<void> send_and_print(const LocalBridgeRequest& request, std::optional<bridge::BrowserKind> browser,
                             Print print) {
  // A transport failure returns before `print` runs, so printers only ever see a reply that
  // arrived.
  auto reply = send_to_bridge(request, browser);
  if (!reply) return reply.take_error();
  return emit(print(std::move(*reply)));
}

// A reply printed whole as its record.
template <class Record>
Outcome<void> send_and_show(const LocalBridgeRequest& request, std::optional<bridge::BrowserKind> browser,
                            std::string_view missing_data) {
  // The lambda captures `missing_data` by reference; this holds because `send_and_print` calls it
  // before returning.
  return send_and_print(request, browser, [&](LocalBridgeResponse reply) -> Outcome<Printout> {
    auto record = read_reply_data<Record>(std::move(reply), missing_data);
    if (!record) return record.take_error();
    // The pretty-printed record never reports a failure, so a show command fails only when sending
    // fails or the reply has no data.
    return Printout{pretty_line(*record), std::nullopt};
  });
}

// Where download images and screenshot write: the user's --output, else our own.
OutputDir output_dir(const std::optional<std::filesystem::path>& output) {
  // A user's --output is used as given; otherwise `default_download_output_dir` supplies the
  // directory.
  if (output) return OutputDir{*output, false};
  return default_download_output_dir();
}

// ---------------------------------------------------------------- browser commands

Outcome<void> run(const Command::Read& c) {
  // Checks run in a fixed order: --local, then the browser, then the format. An invalid option
  // therefore fails before any bridge connection is made.
  if (auto l = require_local(c.local, "reads"); !l) return l;
  auto browser = resolve_browser(c.browser);
  if (!browser) return browser.take_error();
  // The parsed format serves twice, once as the wire format of the request and once to print the
  // reply, so the reply is rendered in the form that was asked for.
  auto format = parse_read_format(c.format);
  if (!format) return format.take_error();
  read::ReadRequest r;
  r.url = c.url;
  r.screens = c.screens;
  r.timeout_ms = c.timeout_ms;
  // Reads always open a fresh tab; Search, Images and Screenshot pass the user's reuse_tab
  // instead.
  r.reuse_tab = false;
  r.session_id = c.session_id;
  r.format = wire_format(*format);
  r.incremental = c.incremental;
  // `format` is captured by reference; it stays alive because the lambda runs inside
  // `send_and_print`.
  return send_and_print(
      LocalBridgeRequest{LocalBridgeRequest::Read{std::move(r)}}, *browser,
      [&](LocalBridgeResponse reply) { return print_read_bridge_response(std::move(reply), *format); });
}

Outcome<void> run(const Command::Search& c) {
  if (auto l = require_local(c.local, "searches"); !l) return l;
  auto browser = resolve_browser(c.browser);
  if (!browser) return browser.take_error();
  auto format = parse_read_format(c.format);
  if (!format) return format.take_error();
  // An unknown engine name fails before any request is sent; only the parser error's message is
  // kept.
  auto engine = protocol::search_engine_from_str(c.engine);
  if (!engine) return Failure(engine.error().message);
  protocol::SearchRequest s;
  s.query = c.query;
  s.engine = *engine;
  s.screens = c.screens;
  s.timeout_ms = c.timeout_ms;
  s.reuse_tab = c.reuse_tab;
  // `to_read_request` builds the request from the fields set above, including this wire format.
  s.format = wire_format(*format);
  // Sent as a read of the engine's result page.
  return send_and_print(
      LocalBridgeRequest{LocalBridgeRequest::Read{s.to_read_request()}}, *browser,
      [&](LocalBridgeResponse reply) { return print_read_bridge_response(std::move(reply), *format); });
}

Outcome<void> run(const Command::Actions& c) {
  if (auto l = require_local(c.local, "action queries"); !l) return l;
  auto browser = resolve_browser(c.browser);
  if (!browser) return browser.take_error();
  // Unlike Read, these commands only check that the format is text or JSON, and pass the raw
  // `c.format` string on to their printer.
  if (auto f = check_text_or_json_format(c.format); !f) return f;
  read::ActionCandidatesRequest r{c.session_id};
  return send_and_print(
      LocalBridgeRequest{LocalBridgeRequest::GetActionableElements{std::move(r)}}, *browser,
      [&](LocalBridgeResponse reply) { return print_action_candidates_bridge_response(std::move(reply), c.format); });
}

Outcome<void> run(const Command::Regions& c) {
  if (auto l = require_local(c.local, "region queries"); !l) return l;
  auto browser = resolve_browser(c.browser);
  if (!browser) return browser.take_error();
  if (auto f = check_text_or_json_format(c.format); !f) return f;
  read::RegionRetrievalRequest r;
  r.session_id = c.session_id;
  r.query = c.query;
  // The query limits and role filters are forwarded without checks here.
  r.max_results = c.max_results;
  r.include_roles = c.include_roles;
  r.exclude_roles = c.exclude_roles;
  return send_and_print(
      LocalBridgeRequest{LocalBridgeRequest::GetPageRegions{std::move(r)}}, *browser,
      [&](LocalBridgeResponse reply) { return print_page_regions_bridge_response(std::move(reply), c.format); });
}

Outcome<void> run(const Command::Act& c) {
  if (auto l = require_local(c.local, "browser actions"); !l) return l;
  auto browser = resolve_browser(c.browser);
  if (!browser) return browser.take_error();
  if (auto f = check_text_or_json_format(c.format); !f) return f;
  read::BrowserActionRequest r;
  r.session_id = c.session_id;
  // The command's `action_ref` goes into the request field `action_id`.
  r.action_id = c.action_ref;
  r.value = c.value;
  r.key = c.key;
  r.timeout_ms = c.timeout_ms;
  // The confirmation token is forwarded unchanged, whether set or not.
  r.policy_confirmation_token = c.policy_confirmation_token;
  return send_and_print(
      LocalBridgeRequest{LocalBridgeRequest::PerformAction{std::move(r)}}, *browser,
      [&](LocalBridgeResponse reply) { return print_browser_action_bridge_response(std::move(reply), c.format); });
}

Outcome<void> run(const Command::Scroll& c) {
  if (auto l = require_local(c.local, "browser scrolls"); !l) return l;
  auto browser = resolve_browser(c.browser);
  if (!browser) return browser.take_error();
  // Scroll parses the full read format because its reply is printed by the same printer as Read.
  auto format = parse_read_format(c.format);
  if (!format) return format.take_error();
  read::BrowserScrollRequest r;
  r.session_id = c.session_id;
  r.mode = c.mode;
  r.ref_id = c.ref_id;
  r.text = c.text;
  r.delta_x = c.delta_x;
  r.delta_y = c.delta_y;
  r.exact = c.exact;
  r.scroller_id = c.scroller_id;
  r.frame_id = c.frame_id;
  r.wait_after_scroll_ms = c.wait_after_scroll_ms;
  r.max_attempts = c.max_attempts;
  r.block = c.block;
  r.screens = c.screens;
  r.timeout_ms = c.timeout_ms;
  r.format = wire_format(*format);
  return send_and_print(
      LocalBridgeRequest{LocalBridgeRequest::Scroll{std::move(r)}}, *browser,
      [&](LocalBridgeResponse reply) { return print_read_bridge_response(std::move(reply), *format); });
}

Outcome<void> run(const Command::Wait& c) {
  if (auto l = require_local(c.local, "browser waits"); !l) return l;
  auto browser = resolve_browser(c.browser);
  if (!browser) return browser.take_error();
  if (auto f = check_text_or_json_format(c.format); !f) return f;
  read::VisualChangeWaitRequest r;
  r.session_id = c.session_id;
  r.visual_change = c.visual_change;
  r.text = c.text;
  // The command's url option travels as a URL pattern rather than a page to open.
  r.url_pattern = c.url;
  r.timeout_ms = c.timeout_ms;
  return send_and_print(
      LocalBridgeRequest{LocalBridgeRequest::WaitForVisualChange{std::move(r)}}, *browser,
      [&](LocalBridgeResponse reply) { return print_visual_wait_bridge_response(std::move(reply), c.format); });
}

Outcome<void> run(const Command::Batch& c) {
  if (auto l = require_local(c.local, "browser batches"); !l) return l;
  auto browser = resolve_browser(c.browser);
  if (!browser) return browser.take_error();
  if (auto f = check_text_or_json_format(c.format); !f) return f;
  // The file is read before it is parsed; the error names the path through `lossy_utf8`, so even a
  // path that is not valid UTF-8 can be printed.
  auto bytes = platform::read_file(c.file);
  if (!bytes)
    return Failure("failed to read batch file " + platform::lossy_utf8(c.file.native()), bytes.error().message);
  auto batch = parse_batch_request(*bytes);
  if (!batch) return batch.take_error();
  // The overrides are applied to the parsed batch, after parsing and before sending.
  apply_batch_overrides(*batch, c.timeout_ms, c.continue_on_error);
  return send_and_print(
      LocalBridgeRequest{LocalBridgeRequest::Batch{std::move(*batch)}}, *browser,
      [&](LocalBridgeResponse reply) { return print_batch_bridge_response(std::move(reply), c.format); });
}

Outcome<void> run(const DownloadCommand::Images& c) {
  if (auto l = require_local(c.local, "image downloads"); !l) return l;
  auto browser = resolve_browser(c.browser);
  if (!browser) return browser.take_error();
  // The directory is chosen before the options are parsed, but no file is written until the bridge
  // has replied with image data.
  const OutputDir dir = output_dir(c.output);
  auto formats = parse_format_list(c.formats);
  if (!formats) return formats.take_error();
  auto min_size = parse_optional_byte_size(c.min_size);
  if (!min_size) return min_size.take_error();
  auto max_size = parse_optional_byte_size(c.max_size);
  if (!max_size) return max_size.take_error();
  read::DownloadImagesRequest r;
  r.url = c.url;
  // The request carries the directory as a UTF-8 string, with any invalid bytes converted by
  // `lossy_utf8`.
  r.output_dir = platform::lossy_utf8(dir.path.native());
  r.screens = c.screens;
  r.reuse_tab = c.reuse_tab;
  r.include_backgrounds = c.include_backgrounds;
  r.timeout_ms = c.timeout_ms;
  r.formats = std::move(*formats);
  r.min_width = c.min_width;
  r.max_width = c.max_width;
  r.min_height = c.min_height;
  r.max_height = c.max_height;
  r.min_size = *min_size;
  r.max_size = *max_size;
  r.max = c.max;
  // This bypasses `send_and_print` because the reply's data becomes files on disk; only the
  // manifest of written files reaches standard output.
  auto reply = send_to_bridge(LocalBridgeRequest{LocalBridgeRequest::DownloadImages{std::move(r)}}, *browser);
  if (!reply) return reply.take_error();
  auto images = read_reply_data<read::DownloadImagesResponse>(std::move(*reply), "bridge returned no image data");
  if (!images) return images.take_error();
  // The manifest is written to standard output only after `write_downloaded_images` has finished
  // and succeeded.
  auto manifest = write_downloaded_images(dir, *images);
  if (!manifest) return manifest.take_error();
  return write_stdout(*manifest);
}

Outcome<void> run(const Command::Screenshot& c) {
  if (auto l = require_local(c.local, "screenshots"); !l) return l;
  // A value made only of Unicode whitespace counts as absent, so `--url "  "` with no session id
  // fails with the message below.
  const auto usable = [](const std::optional<std::string>& v) {
    return v && !protocol::trim_unicode_space(*v).empty();
  };
  if (!usable(c.url) && !usable(c.session_id)) return Failure("screenshot requires either --url or --session-id");
  auto browser = resolve_browser(c.browser);
  if (!browser) return browser.take_error();
  const OutputDir dir = output_dir(c.output);
  read::CaptureScreenshotRequest r;
  r.url = c.url;
  r.session_id = c.session_id;
  r.full_page = c.full_page;
  // Screenshots are always requested as PNG; the command offers no choice of format.
  r.format = "png";
  r.reuse_tab = c.reuse_tab;
  r.max_screens = c.max_screens;
  r.timeout_ms = c.timeout_ms;
  auto reply = send_to_bridge(LocalBridgeRequest{LocalBridgeRequest::CaptureScreenshot{std::move(r)}}, *browser);
  if (!reply) return reply.take_error();
  auto shots =
      read_reply_data<read::CaptureScreenshotResponse>(std::move(*reply), "bridge returned no screenshot data");
  if (!shots) return shots.take_error();
  auto manifest = write_captured_screenshots(dir, *shots);
  if (!manifest) return manifest.take_error();
  return write_stdout(*manifest);
}

// ---------------------------------------------------------------- bridge subcommands

// The registry as the file has it, every entry without its token.
Outcome<std::string> registry_listing(const protocol::BridgeRegistry& registry) {
  // The registry is serialized and parsed again with `ObjectOrder::Document`, so the listing keeps
  // the order of keys in the serialized form.
  const std::string compact = json::to_compact(registry);
  json::TextReader reader(compact);
  json::JsonValue doc;
  // A parse that stops early, or leaves text after the value, fails the listing instead of
  // printing part of it.
  if (!reader.parse_value(doc, json::ObjectOrder::Document) || !reader.finish())
    return Failure(reader.error().display());
  // Objects in document order are walked, not looked up (lookup assumes sorted keys).
  for (json::JsonMember& top : doc.as_object()) {
    // Only the top-level "entries" member is rewritten; other top-level members pass through
    // untouched.
    if (top.key != "entries") continue;
    for (json::JsonValue& entry : top.value.as_array()) {
      std::vector<json::JsonMember> kept;
      for (json::JsonMember& m : entry.as_object())
        if (m.key != "authToken") kept.push_back(std::move(m));
      // Each entry is replaced by a new object built in document order from the remaining members.
      entry = json::JsonValue(json::JsonObject::in_document_order(std::move(kept)));
    }
  }
  // The pretty JSON is followed by a newline so the shell prompt starts on its own line.
  return json::to_pretty(doc) + "\n";
}

Outcome<void> run(const BridgeCommand::List&) {
  // Listing reads the registry file directly and contacts no bridge, so it needs neither --local
  // nor a browser.
  auto registry = bridge::registry::read_registry();
  if (!registry) return Failure(registry.error().message);
  auto listing = registry_listing(*registry);
  if (!listing) return listing.take_error();
  return write_stdout(*listing);
}

Outcome<void> run(const BridgeCommand::Sessions& c) {
  auto browser = resolve_browser(c.browser);
  if (!browser) return browser.take_error();
  // Bridge subcommands skip the --local check; they still resolve the browser from the argument or
  // the environment.
  return send_and_print(LocalBridgeRequest{LocalBridgeRequest::ListSessions{}}, *browser,
                        [](LocalBridgeResponse reply) { return print_session_list_bridge_response(std::move(reply)); });
}

Outcome<void> run(const BridgeCommand::Close& c) {
  auto browser = resolve_browser(c.browser);
  if (!browser) return browser.take_error();
  return send_and_show<read::CloseSessionResponse>(LocalBridgeRequest{LocalBridgeRequest::CloseSession{c.session_id}},
                                                   *browser, "bridge returned no close session data");
}

Outcome<void> run(const BridgeCommand::Tabs& c) {
  auto browser = resolve_browser(c.browser);
  if (!browser) return browser.take_error();
  return send_and_show<read::BrowserTabListResponse>(LocalBridgeRequest{LocalBridgeRequest::ListTabs{}}, *browser,
                                                     "bridge returned no tab list data");
}

Outcome<void> run(const BridgeCommand::Bind& c) {
  // At least one of the two ids is required; when both are given, both are sent.
  if (!c.target_id && !c.tab_id) return Failure("bind requires --target-id or --tab-id");
  auto browser = resolve_browser(c.browser);
  if (!browser) return browser.take_error();
  read::BindTabRequest r;
  r.target_id = c.target_id;
  r.tab_id = c.tab_id;
  r.screens = c.screens;
  return send_and_show<read::BindTabResponse>(LocalBridgeRequest{LocalBridgeRequest::BindTab{std::move(r)}}, *browser,
                                              "bridge returned no bind tab data");
}

Outcome<void> run(const BridgeCommand::Unbind& c) {
  // As with bind, either id is enough, and both are forwarded when present.
  if (!c.session_id && !c.target_id) return Failure("unbind requires --session-id or --target-id");
  auto browser = resolve_browser(c.browser);
  if (!browser) return browser.take_error();
  read::UnbindTabRequest r;
  r.session_id = c.session_id;
  r.target_id = c.target_id;
  return send_and_show<read::UnbindTabResponse>(LocalBridgeRequest{LocalBridgeRequest::UnbindTab{std::move(r)}},
                                                *browser, "bridge returned no unbind tab data");
}

// ---------------------------------------------------------------- set-up commands

Outcome<void> run(const Command::InstallBridge& c) { return run_install_bridge(c); }
// These commands do not talk to the bridge here; each delegates to its own module.
Outcome<void> run(const Command::UninstallBridge& c) { return run_uninstall_bridge(c); }
Outcome<void> run(const Command::Doctor& c) { return run_doctor(c); }
Outcome<void> run(const Command::McpConfig& c) { return run_mcp_config(c); }

Outcome<void> run(const DownloadCommand& c) {
  // Each alternative of `kind` must have a `run` overload above, or this visit does not compile.
  return std::visit([](const auto& k) { return run(k); }, c.kind);
}
Outcome<void> run(const BridgeCommand& c) {
  return std::visit([](const auto& k) { return run(k); }, c.kind);
}

}  // namespace

Outcome<void> write_stdout(std::string_view text) {
  // Every byte of the text is written to file descriptor 1; a write error is wrapped with context
  // and becomes the command's failure.
  if (auto w = platform::write_all(STDOUT_FILENO, text); !w)
    return Failure("failed to write to standard output", w.error().message);
  return {};
}

Outcome<void> run_command(const Command& command) {
  // Every top-level command kind is dispatched to the `run` overload for its type.
  return std::visit([](const auto& k) { return run(k); }, command.kind);
}

}  // namespace tarmel::cli
