/*
 * Defines the records the parser fills and the two outcomes it can return. Command holds one
 * alternative per top-level subcommand, and the two groups are nested as BridgeCommand and
 * DownloadCommand. The parser starts each record from its default-constructed value, so a field
 * keeps its initializer unless its option sets it. std::optional marks options that have no value
 * unless given. parse_command_line yields either Cli, wrapping the filled Command, or ParseExit.
 */
#pragma once

// The command line of tarmel-web: the parsed records and the parser that fills them.
// Values that need more than their type checked (browser names, formats, byte sizes,
// the --local requirement) are checked when the command runs, not here.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tarmel::cli {

// Also the root CLI::App's name, so it opens every usage line and command path. Together with
// kProgramVersion it forms the --version text "tarmel-web 0.1.0".
inline constexpr const char* kProgramName = "tarmel-web";
inline constexpr const char* kProgramVersion = "0.1.0";

// The subcommands of `bridge`.
struct BridgeCommand {
  struct List {
    friend bool operator==(const List&, const List&) = default;
  };
  struct Sessions {
    // Empty unless --browser is given, because the bridge commands declare no default for it.
    std::optional<std::string> browser{};
    friend bool operator==(const Sessions&, const Sessions&) = default;
  };
  struct Close {
    std::optional<std::string> browser{};
    std::string session_id{};
    friend bool operator==(const Close&, const Close&) = default;
  };
  struct Tabs {
    std::optional<std::string> browser{};
    friend bool operator==(const Tabs&, const Tabs&) = default;
  };
  struct Bind {
    std::optional<std::string> browser{};
    std::optional<std::string> target_id{};
    std::optional<std::uint32_t> tab_id{};
    std::optional<std::uint32_t> screens{};
    friend bool operator==(const Bind&, const Bind&) = default;
  };
  struct Unbind {
    std::optional<std::string> browser{};
    std::optional<std::string> session_id{};
    std::optional<std::string> target_id{};
    friend bool operator==(const Unbind&, const Unbind&) = default;
  };

  // The alternative order follows the registration order in bridge() in command_line.cpp.
  std::variant<List, Sessions, Close, Tabs, Bind, Unbind> kind;
  friend bool operator==(const BridgeCommand&, const BridgeCommand&) = default;
};

// The subcommands of `download`.
struct DownloadCommand {
  struct Images {
    std::string url{};
    bool local = false;
    std::optional<std::string> browser{};
    std::optional<std::filesystem::path> output{};
    std::optional<std::string> formats{};
    std::optional<std::uint32_t> min_width{};
    std::optional<std::uint32_t> max_width{};
    std::optional<std::uint32_t> min_height{};
    std::optional<std::uint32_t> max_height{};
    std::optional<std::string> min_size{};
    std::optional<std::string> max_size{};
    // max, screens and timeout_ms match the default strings declared for them in command_line.cpp:
    // "50", "3" and "60000".
    std::uint32_t max = 50;
    bool include_backgrounds = false;
    std::uint32_t screens = 3;
    bool reuse_tab = false;
    std::uint64_t timeout_ms = 60000;
    friend bool operator==(const Images&, const Images&) = default;
  };

  // A variant with one alternative, so download has the same group shape as bridge.
  std::variant<Images> kind;
  friend bool operator==(const DownloadCommand&, const DownloadCommand&) = default;
};

// One variant per subcommand, in the order the help lists them.
struct Command {
  struct InstallBridge {
    // InstallBridge, UninstallBridge and Doctor are the only records whose browser has a plain
    // default; the reading commands keep browser optional.
    std::string browser = "chrome";
    // Empty when no --extension-id is given; the option's help says the published ID is used then.
    std::vector<std::string> extension_ids{};
    std::optional<std::filesystem::path> host_path{};
    bool json = false;
    friend bool operator==(const InstallBridge&, const InstallBridge&) = default;
  };
  struct UninstallBridge {
    std::string browser = "chrome";
    bool json = false;
    bool keep_registry = false;
    bool purge = false;
    friend bool operator==(const UninstallBridge&, const UninstallBridge&) = default;
  };
  struct Doctor {
    std::string browser = "chrome";
    bool clean_stale = false;
    bool fix = false;
    bool json = false;
    std::optional<std::filesystem::path> mcp_server_path{};
    friend bool operator==(const Doctor&, const Doctor&) = default;
  };
  struct McpConfig {
    std::string format = "json";
    std::optional<std::filesystem::path> server_path{};
    friend bool operator==(const McpConfig&, const McpConfig&) = default;
  };
  struct Read {
    std::string url{};
    bool local = false;
    std::optional<std::string> browser{};
    std::uint32_t screens = 3;
    std::uint64_t timeout_ms = 60000;
    std::optional<std::string> session_id{};
    // Three states: nullopt leaves the choice to the read (delta on a continued read, full chunks
    // on a first read), while true and false force it.
    std::optional<bool> incremental{};
    std::string format = "text";
    friend bool operator==(const Read&, const Read&) = default;
  };
  struct Search {
    std::string query{};
    bool local = false;
    std::optional<std::string> browser{};
    std::string engine = "google";
    std::uint32_t screens = 3;
    std::uint64_t timeout_ms = 60000;
    bool reuse_tab = false;
    std::string format = "text";
    friend bool operator==(const Search&, const Search&) = default;
  };
  struct Actions {
    bool local = false;
    std::optional<std::string> browser{};
    std::string session_id{};
    std::string format = "text";
    friend bool operator==(const Actions&, const Actions&) = default;
  };
  struct Regions {
    bool local = false;
    std::optional<std::string> browser{};
    std::string session_id{};
    std::optional<std::string> query{};
    std::optional<std::uint32_t> max_results{};
    std::vector<std::string> include_roles{};
    std::vector<std::string> exclude_roles{};
    std::string format = "text";
    friend bool operator==(const Regions&, const Regions&) = default;
  };
  struct Act {
    bool local = false;
    std::optional<std::string> browser{};
    std::string session_id{};
    std::string action_ref{};
    std::optional<std::string> value{};
    std::optional<std::string> key{};
    std::uint64_t timeout_ms = 60000;
    std::optional<std::string> policy_confirmation_token{};
    std::string format = "text";
    friend bool operator==(const Act&, const Act&) = default;
  };
  struct Scroll {
    bool local = false;
    std::optional<std::string> browser{};
    std::string session_id{};
    std::optional<std::string> mode{};
    std::optional<std::string> ref_id{};
    std::optional<std::string> text{};
    // Signed, unlike the other integer fields, so a delta can be negative.
    std::optional<std::int32_t> delta_x{};
    std::optional<std::int32_t> delta_y{};
    bool exact = false;
    std::optional<std::string> scroller_id{};
    std::optional<std::string> frame_id{};
    std::optional<std::uint64_t> wait_after_scroll_ms{};
    std::optional<std::uint32_t> max_attempts{};
    std::string block = "center";
    std::uint32_t screens = 1;
    std::uint64_t timeout_ms = 60000;
    std::string format = "text";
    friend bool operator==(const Scroll&, const Scroll&) = default;
  };
  struct Wait {
    bool local = false;
    std::optional<std::string> browser{};
    std::string session_id{};
    bool visual_change = false;
    std::optional<std::string> text{};
    std::optional<std::string> url{};
    std::uint64_t timeout_ms = 60000;
    std::string format = "text";
    friend bool operator==(const Wait&, const Wait&) = default;
  };
  struct Batch {
    bool local = false;
    std::optional<std::string> browser{};
    std::filesystem::path file{};
    // Optional, unlike every other timeout_ms, because batch declares its --timeout-ms without a
    // default.
    std::optional<std::uint64_t> timeout_ms{};
    bool continue_on_error = false;
    std::string format = "text";
    friend bool operator==(const Batch&, const Batch&) = default;
  };
  struct Screenshot {
    std::optional<std::string> url{};
    bool local = false;
    std::optional<std::string> browser{};
    std::optional<std::string> session_id{};
    bool full_page = false;
    std::uint32_t max_screens = 20;
    std::optional<std::filesystem::path> output{};
    bool reuse_tab = false;
    std::uint64_t timeout_ms = 60000;
    friend bool operator==(const Screenshot&, const Screenshot&) = default;
  };

  // The alternative order matches the registration order in the Tree constructor of
  // command_line.cpp. A default-constructed Command holds InstallBridge, the first alternative.
  std::variant<InstallBridge, UninstallBridge, Doctor, McpConfig, Read, Search, Actions, Regions, Act, Scroll, Wait,
               Batch, DownloadCommand, Screenshot, BridgeCommand>
      kind;
  // Defaulted equality compares the active alternative first and then its fields, so two parses
  // can be checked for an identical result.
  friend bool operator==(const Command&, const Command&) = default;
};

// The result of a successful parse: the filled record of the one leaf chosen.
struct Cli {
  Command command;
};

// The end of a run that the parser decides itself: help, version or a usage error.
// The texts are complete (line breaks included) and go to the streams as they are.
struct ParseExit {
  // 0 for help and version. 2 for usage errors and for a run with no arguments or only a group
  // name, with the text in err.
  int status = 0;
  std::string out{};
  std::string err{};
};

using ParseOutcome = std::variant<Cli, ParseExit>;

// Parses the arguments after the program path.
ParseOutcome parse_command_line(const std::vector<std::string>& args);

// The help of the top level, as --help prints it.
std::string top_level_help();

}  // namespace tarmel::cli
