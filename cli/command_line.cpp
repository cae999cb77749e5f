/*
 * Builds the tarmel-web command tree on CLI11 and turns an argument list into either a filled
 * command record or a finished exit for help, version or a usage error. Tree registers every
 * subcommand once in its constructor and keeps a default record in commands_ for each leaf, which
 * the option declarations bind to. It also keeps fill steps for each subcommand, which run after
 * parsing. parse rewrites the tokens in normalize, hands them to CLI11, finds the deepest selected
 * subcommand, runs that leaf's fills and copies its record out. The two free functions each build
 * a fresh Tree, so nothing from one call carries into the next.
 */
#include "cli/command_line.hpp"

#include <map>
#include <memory>
#include <set>
#include <variant>

#include "cli/command_line_options.hpp"

namespace tarmel::cli {

namespace {

using options::Declare;

// ---------------------------------------------------------------- texts shown by the parser

namespace help {

// kAbout describes the root app; the texts after it are handed to declare(...) or bridge_command
// as the help line of one option or subcommand.
constexpr const char* kAbout = "Tarmel Web rendered-page CLI";

constexpr const char* kReadSessionId =
    "Continue a prior read session. A continued read returns ONLY the new chunks discovered since the last read "
    "by default; pass `--incremental false` to force the full chunks[] instead (locked \u00a711.5 D1)";
constexpr const char* kReadIncremental =
    "Override the per-chunk delta behavior. On a continued read, `--incremental false` returns full chunks[] "
    "instead of only the new ones; on a first read, `--incremental true` omits repeated chunks. Omit to use the "
    "default (delta on continue, full on first read)";
constexpr const char* kReadFormat =
    "What reaches stdout. `text` prints the Visual Document only; `compact` prints it as JSON alongside sessionId "
    "/ canContinue / stats / references / landed url, which is what a program driving this CLI needs to continue "
    "a read or show a receipt; `chunks` prints chunks[]; `json` prints the whole response including the "
    "machine-side indexes (megabytes on a busy page)";
constexpr const char* kSearchFormat =
    "Same modes as `read --format`; `compact` is the one to use when a program consumes the result";
constexpr const char* kScreenshotUrl = "Page to render and capture. Provide this OR --session-id";
constexpr const char* kScreenshotFullPage = "Best-effort tall capture by scrolling. Default captures the viewport";
constexpr const char* kExtensionIds =
    "One or more `chrome-extension://<id>/` IDs to whitelist on the native host. When omitted, falls back to the "
    "published web-store ID for `--browser`. Pass `--extension-id <dev-id>` to install for an unpacked "
    "development build (the CLI keeps the published ID alongside any dev IDs you list)";
constexpr const char* kBridgeTabs = "List the user's open browser tabs (distinct from Tarmel read sessions)";
constexpr const char* kBridgeBind = "Borrow an existing user tab as a Tarmel read target (surface=borrowed)";
constexpr const char* kBridgeUnbind = "Release a borrowed-tab binding (never closes the user's tab)";

}  // namespace help

// ---------------------------------------------------------------- the tree

// The whole tree with one record of each command for the parser to fill.
class Tree {
 public:
  // Registration order here is the order the subcommands appear in help, and it matches the
  // alternative order of Command::kind. require_subcommand(0, 1) lets the root run with no
  // subcommand at all.
  Tree() : app_(help::kAbout, kProgramName) {
    // The same formatter_ later builds the usage line of usage errors, so help and errors share
    // one layout.
    app_.formatter(formatter_);
    app_.set_help_flag("-h,--help", "Print help");
    app_.set_version_flag("-V,--version", std::string(kProgramName) + " " + kProgramVersion, "Print version");
    app_.require_subcommand(0, 1);
    install_bridge();
    uninstall_bridge();
    doctor();
    mcp_config();
    read();
    search();
    actions();
    regions();
    act();
    scroll();
    wait();
    batch();
    download();
    screenshot();
    bridge();
  }
  // command<V> hands out pointers into this object's commands_ entries for the declarations to
  // bind, so a copy would still fill the original's records.
  Tree(const Tree&) = delete;
  Tree& operator=(const Tree&) = delete;

  // Example: {"read", "example.org", "--screens=5"} passes normalize unchanged (CLI11 splits
  // "--screens=5" itself), is reversed, selects read as the leaf, runs its fills and returns Cli
  // holding a copy of the filled Command::Read. With no arguments at all, the root help goes to
  // stderr with status 2, as for a usage error.
  ParseOutcome parse(const std::vector<std::string>& args) {
    if (args.empty()) return ParseExit{2, "", app_.help()};
    auto normal = normalize(args);
    if (auto* bad = std::get_if<std::string>(&normal)) return usage_error(*bad);
    const auto& tokens = std::get<std::vector<std::string>>(normal);
    // CLI11's vector overload of parse consumes its arguments from the back, so the tokens are
    // reversed to be read in command-line order.
    std::vector<std::string> reversed(tokens.rbegin(), tokens.rend());
    try {
      app_.parse(reversed);
    } catch (const CLI::CallForHelp&) {
      return ParseExit{0, app_.help(), ""};
    } catch (const CLI::CallForAllHelp&) {
      return ParseExit{0, app_.help(), ""};
    } catch (const CLI::CallForVersion& e) {
      // The exception carries the version text set in the constructor; only the trailing newline
      // is added here.
      return ParseExit{0, std::string(e.what()) + "\n", ""};
    } catch (const CLI::ExtrasError&) {
      // ExtrasError derives from ParseError, so it must be caught before it to get the
      // command-line-ordered message.
      return usage_error(unexpected_arguments());
    } catch (const CLI::ParseError& e) {
      return usage_error(e.what());
    }
    // A group named without its subcommand shows its help.
    CLI::App* leaf = deepest();
    // The root with no subcommand gets the same answer: status 2 with the root help on stderr.
    if (!commands_.count(leaf)) return ParseExit{2, "", app_.help()};
    // Only the chosen leaf's fill steps run, and only after CLI11 has finished. For leaves that
    // declare no options, such as bridge list, fills_[leaf] just creates an empty list.
    for (auto& fill : fills_[leaf]) fill();
    // The record is copied out because the Tree is destroyed when parse_command_line returns.
    return Cli{commands_.at(leaf)};
  }

  std::string help() const { return app_.help(); }

 private:
  // A subcommand and the record its arguments fill (groups have none).
  CLI::App* add(const char* name, CLI::App* parent, const char* about, std::optional<Command> record) {
    CLI::App* a = parent->add_subcommand(name, about);
    if (record) commands_.emplace(a, std::move(*record));
    return a;
  }
  template <class V>
  std::pair<CLI::App*, V*> command(const char* name) {
    CLI::App* a = add(name, &app_, "", Command{V{}});
    return {a, &std::get<V>(commands_.at(a).kind)};
  }
  template <class V>
  std::pair<CLI::App*, V*> bridge_command(CLI::App* group, const char* name, const char* about = "") {
    CLI::App* a = add(name, group, about, Command{BridgeCommand{V{}}});
    return {a, &std::get<V>(std::get<BridgeCommand>(commands_.at(a).kind).kind)};
  }

  // Every Declare shares flag_names_ and value_names_, so normalize treats a name as a flag or a
  // value option across all commands at once. fills_[a] collects the fill steps of this subcommand
  // only.
  Declare declare(CLI::App* a) { return Declare(a, fills_[a], flag_names_, value_names_); }

  void install_bridge() {
    auto [a, r] = command<Command::InstallBridge>("install-bridge");
    // The trailing strings such as "chrome", "3", "60000" and "text" match the field initializers
    // in command_line.hpp; keep both in step when changing a default.
    declare(a)
        .text("--browser", "BROWSER", r->browser, "chrome")
        .extension_ids("--extension-id", "EXTENSION_IDS", r->extension_ids, help::kExtensionIds)
        .path("--host-path", "HOST_PATH", r->host_path)
        .flag("--json", r->json);
  }
  void uninstall_bridge() {
    auto [a, r] = command<Command::UninstallBridge>("uninstall-bridge");
    declare(a)
        .text("--browser", "BROWSER", r->browser, "chrome")
        .flag("--json", r->json)
        .flag("--keep-registry", r->keep_registry)
        .flag("--purge", r->purge);
  }
  void doctor() {
    auto [a, r] = command<Command::Doctor>("doctor");
    declare(a)
        .text("--browser", "BROWSER", r->browser, "chrome")
        .flag("--clean-stale", r->clean_stale)
        .flag("--fix", r->fix)
        .flag("--json", r->json)
        .path("--mcp-server-path", "MCP_SERVER_PATH", r->mcp_server_path);
  }
  void mcp_config() {
    auto [a, r] = command<Command::McpConfig>("mcp-config");
    declare(a).text("--format", "FORMAT", r->format, "json").path("--server-path", "SERVER_PATH", r->server_path);
  }
  void read() {
    auto [a, r] = command<Command::Read>("read");
    // local_and_browser receives the whole record; every record passed to it has both a local and
    // a browser field.
    declare(a)
        .positional("URL", r->url)
        .local_and_browser(*r)
        .integer("--screens", "SCREENS", r->screens, "3")
        .integer("--timeout-ms", "TIMEOUT_MS", r->timeout_ms, "60000")
        .text("--session-id", "SESSION_ID", r->session_id, help::kReadSessionId)
        .true_false("--incremental", "INCREMENTAL", r->incremental, help::kReadIncremental)
        .text("--format", "FORMAT", r->format, "text", help::kReadFormat);
  }
  void search() {
    auto [a, r] = command<Command::Search>("search");
    declare(a)
        .positional("QUERY", r->query)
        .local_and_browser(*r)
        .text("--engine", "ENGINE", r->engine, "google")
        .integer("--screens", "SCREENS", r->screens, "3")
        .integer("--timeout-ms", "TIMEOUT_MS", r->timeout_ms, "60000")
        .flag("--reuse-tab", r->reuse_tab)
        .text("--format", "FORMAT", r->format, "text", help::kSearchFormat);
  }
  void actions() {
    auto [a, r] = command<Command::Actions>("actions");
    declare(a)
        .positional("SESSION_ID", r->session_id)
        .local_and_browser(*r)
        .text("--format", "FORMAT", r->format, "text");
  }
  void regions() {
    auto [a, r] = command<Command::Regions>("regions");
    declare(a)
        .positional("SESSION_ID", r->session_id)
        .local_and_browser(*r)
        .text("--query", "QUERY", r->query)
        .integer("--max-results", "MAX_RESULTS", r->max_results)
        .texts("--include-role", "INCLUDE_ROLES", r->include_roles)
        .texts("--exclude-role", "EXCLUDE_ROLES", r->exclude_roles)
        .text("--format", "FORMAT", r->format, "text");
  }
  void act() {
    auto [a, r] = command<Command::Act>("act");
    declare(a)
        .positional("SESSION_ID", r->session_id)
        .local_and_browser(*r)
        .required_text("--ref", "ACTION_REF", r->action_ref)
        .text("--value", "VALUE", r->value)
        .text("--key", "KEY", r->key)
        .integer("--timeout-ms", "TIMEOUT_MS", r->timeout_ms, "60000")
        .text("--policy-confirmation-token", "POLICY_CONFIRMATION_TOKEN", r->policy_confirmation_token)
        .text("--format", "FORMAT", r->format, "text");
  }
  void scroll() {
    auto [a, r] = command<Command::Scroll>("scroll");
    declare(a)
        .positional("SESSION_ID", r->session_id)
        .local_and_browser(*r)
        .text("--mode", "MODE", r->mode)
        .text("--ref", "REF_ID", r->ref_id)
        .text("--text", "TEXT", r->text)
        .integer("--delta-x", "DELTA_X", r->delta_x)
        .integer("--delta-y", "DELTA_Y", r->delta_y)
        .flag("--exact", r->exact)
        .text("--scroller-id", "SCROLLER_ID", r->scroller_id)
        .text("--frame-id", "FRAME_ID", r->frame_id)
        .integer("--wait-after-scroll-ms", "WAIT_AFTER_SCROLL_MS", r->wait_after_scroll_ms)
        .integer("--max-attempts", "MAX_ATTEMPTS", r->max_attempts)
        .text("--block", "BLOCK", r->block, "center")
        .integer("--screens", "SCREENS", r->screens, "1")
        .integer("--timeout-ms", "TIMEOUT_MS", r->timeout_ms, "60000")
        .text("--format", "FORMAT", r->format, "text");
  }
  void wait() {
    auto [a, r] = command<Command::Wait>("wait");
    declare(a)
        .positional("SESSION_ID", r->session_id)
        .local_and_browser(*r)
        .flag("--visual-change", r->visual_change)
        .text("--text", "TEXT", r->text)
        .text("--url", "URL", r->url)
        .integer("--timeout-ms", "TIMEOUT_MS", r->timeout_ms, "60000")
        .text("--format", "FORMAT", r->format, "text");
  }
  void batch() {
    auto [a, r] = command<Command::Batch>("batch");
    // Unlike the other commands, batch declares --timeout-ms without a default string, and its
    // field is an optional that starts empty.
    declare(a)
        .positional("BATCH_JSON", r->file)
        .local_and_browser(*r)
        .integer("--timeout-ms", "TIMEOUT_MS", r->timeout_ms)
        .flag("--continue-on-error", r->continue_on_error)
        .text("--format", "FORMAT", r->format, "text");
  }
  void download() {
    // Built by hand rather than through a helper, because the record sits inside
    // DownloadCommand::kind. The group itself has no record and accepts at most one subcommand.
    CLI::App* group = add("download", &app_, "", std::nullopt);
    group->require_subcommand(0, 1);
    CLI::App* a = add("images", group, "", Command{DownloadCommand{DownloadCommand::Images{}}});
    // A reference into the map entry, stable for the same reason as the pointer from command<V>.
    auto& r = std::get<DownloadCommand::Images>(std::get<DownloadCommand>(commands_.at(a).kind).kind);
    declare(a)
        .positional("URL", r.url)
        .local_and_browser(r)
        .path("-o,--output", "OUTPUT", r.output)
        .text("--format", "FORMATS", r.formats)
        .integer("--min-width", "MIN_WIDTH", r.min_width)
        .integer("--max-width", "MAX_WIDTH", r.max_width)
        .integer("--min-height", "MIN_HEIGHT", r.min_height)
        .integer("--max-height", "MAX_HEIGHT", r.max_height)
        .text("--min-size", "MIN_SIZE", r.min_size)
        .text("--max-size", "MAX_SIZE", r.max_size)
        .integer("--max", "MAX", r.max, "50")
        .flag("--include-bg", r.include_backgrounds)
        .integer("--screens", "SCREENS", r.screens, "3")
        .flag("--reuse-tab", r.reuse_tab)
        .integer("--timeout-ms", "TIMEOUT_MS", r.timeout_ms, "60000");
  }
  void screenshot() {
    auto [a, r] = command<Command::Screenshot>("screenshot");
    declare(a)
        .text("--url", "URL", r->url, help::kScreenshotUrl)
        .local_and_browser(*r)
        .text("--session-id", "SESSION_ID", r->session_id)
        .flag("--full-page", r->full_page, help::kScreenshotFullPage)
        .integer("--max-screens", "MAX_SCREENS", r->max_screens, "20")
        .path("-o,--output", "OUTPUT", r->output)
        .flag("--reuse-tab", r->reuse_tab)
        .integer("--timeout-ms", "TIMEOUT_MS", r->timeout_ms, "60000");
  }
  void bridge() {
    CLI::App* group = add("bridge", &app_, "", std::nullopt);
    group->require_subcommand(0, 1);
    // list declares no options, so it is registered without declare.
    bridge_command<BridgeCommand::List>(group, "list");
    {
      auto [a, r] = bridge_command<BridgeCommand::Sessions>(group, "sessions");
      // Bridge commands declare --browser without a default, matching their optional browser
      // fields.
      declare(a).text("--browser", "BROWSER", r->browser);
    }
    {
      auto [a, r] = bridge_command<BridgeCommand::Close>(group, "close");
      declare(a).text("--browser", "BROWSER", r->browser).positional("SESSION_ID", r->session_id);
    }
    {
      auto [a, r] = bridge_command<BridgeCommand::Tabs>(group, "tabs", help::kBridgeTabs);
      declare(a).text("--browser", "BROWSER", r->browser);
    }
    {
      auto [a, r] = bridge_command<BridgeCommand::Bind>(group, "bind", help::kBridgeBind);
      declare(a)
          .text("--browser", "BROWSER", r->browser)
          .text("--target-id", "TARGET_ID", r->target_id)
          .integer("--tab-id", "TAB_ID", r->tab_id)
          .integer("--screens", "SCREENS", r->screens);
    }
    {
      auto [a, r] = bridge_command<BridgeCommand::Unbind>(group, "unbind", help::kBridgeUnbind);
      declare(a)
          .text("--browser", "BROWSER", r->browser)
          .text("--session-id", "SESSION_ID", r->session_id)
          .text("--target-id", "TARGET_ID", r->target_id);
    }
  }

  // Follows the first selected subcommand at each level. The root and both groups allow at most
  // one, so the chain is the path that was typed. Example: `bridge tabs` yields the tabs app, and
  // `bridge` alone yields the bridge group.
  CLI::App* deepest() {
    CLI::App* cur = &app_;
    for (;;) {
      auto selected = cur->get_subcommands();
      if (selected.empty()) return cur;
      cur = selected.front();
    }
  }

  // CLI11 names extra arguments last first; ours go in command-line order.
  std::string unexpected_arguments() {
    // Walks the same chain as deepest and gathers each level's leftovers, so the root's extras
    // come before a subcommand's. Example: `read a b c` leaves b and c over and gives "unexpected
    // arguments: b c".
    std::vector<std::string> extra;
    for (CLI::App* a = &app_;;) {
      for (std::string& r : a->remaining(false)) extra.push_back(std::move(r));
      auto selected = a->get_subcommands();
      if (selected.empty()) break;
      a = selected.front();
    }
    std::string text = extra.size() == 1 ? "unexpected argument:" : "unexpected arguments:";
    for (const std::string& e : extra) text += " " + e;
    return text;
  }

  // Joins names from the leaf up to the root, whose name is kProgramName; the tabs leaf gives
  // "tarmel-web bridge tabs".
  std::string command_path(CLI::App* leaf) const {
    std::string name;
    for (CLI::App* a = leaf; a; a = a->get_parent()) name = a->get_name() + (name.empty() ? "" : " " + name);
    return name;
  }

  // Everything goes to stderr with status 2: the message, the usage of the deepest command
  // reached, and a pointer to --help. When normalize rejects the tokens, CLI11 has parsed nothing
  // yet, so the root's usage is shown.
  ParseExit usage_error(const std::string& message) {
    CLI::App* leaf = deepest();
    std::string err = "error: " + message + "\n\n";
    err += formatter_->make_usage(leaf, command_path(leaf));
    err += "\nFor more information, try '--help'.\n";
    return ParseExit{2, "", err};
  }

  // Two token forms CLI11 reads otherwise: a flag with "=value" (ours take none), and a
  // value option joined to an empty value by "=" (the empty text). Tokens that are the
  // value of the option before them, and everything after "--", are left as they are.
  std::variant<std::vector<std::string>, std::string> normalize(const std::vector<std::string>& args) const {
    std::vector<std::string> out;
    out.reserve(args.size() + 1);
    for (std::size_t i = 0; i < args.size(); ++i) {
      const std::string& t = args[i];
      if (t == "--") {
        // "--" and everything after it are copied as they are, for CLI11 to treat as positionals.
        out.insert(out.end(), args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
        break;
      }
      out.push_back(t);
      // The token after a value option's name is copied without inspection, so a value that looks
      // like `--json=1` is not rejected as a flag given a value. If the option is the last token,
      // nothing is pushed and CLI11 reports the missing value.
      if (value_names_.count(t)) {
        if (i + 1 < args.size()) out.push_back(args[++i]);
        continue;
      }
      const auto eq = t.find('=');
      // Only long options are examined; short forms such as -o and tokens without '=' pass
      // through.
      if (t.rfind("--", 0) != 0 || eq == std::string::npos) continue;
      const std::string name = t.substr(0, eq);
      // Example: `--json=false` fails here with "unexpected value 'false' for --json, which takes
      // no value".
      if (flag_names_.count(name))
        return "unexpected value '" + t.substr(eq + 1) + "' for " + name + ", which takes no value";
      // Example: `--session-id=` becomes the two tokens `--session-id` and "", so CLI11 sees an
      // explicit empty value. `--session-id=abc` is left for CLI11 to split.
      if (eq + 1 == t.size() && value_names_.count(name)) {
        out.back() = name;
        out.emplace_back();
      }
    }
    return out;
  }

  // Shared by app_'s help output and by the usage line in usage_error.
  std::shared_ptr<CLI::Formatter> formatter_ = options::help_formatter();
  CLI::App app_;
  // Keyed by each leaf's CLI::App; groups and the root have no entry.
  std::map<CLI::App*, Command> commands_;
  // Fill steps per subcommand; parse runs only those of the selected leaf.
  std::map<CLI::App*, std::vector<std::function<void()>>> fills_;
  // Long names of options without a value (flag_names_) and with one (value_names_), collected by
  // the Declare objects across all commands for normalize.
  std::set<std::string> flag_names_;
  std::set<std::string> value_names_;
};

}  // namespace

// A fresh Tree per call, so no earlier parse's results or filled records carry over.
ParseOutcome parse_command_line(const std::vector<std::string>& args) {
  Tree tree;
  return tree.parse(args);
}

// Builds a whole Tree only to render the root help.
std::string top_level_help() {
  Tree tree;
  return tree.help();
}

}  // namespace tarmel::cli
