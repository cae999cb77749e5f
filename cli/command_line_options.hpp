#pragma once

// How tarmel-web's arguments are declared on CLI11 and how its help is laid out; the
// command tree (command_line.cpp) is built from these. A unit of its own: with the
// tree in one unit, CLI11's code made it the slowest unit of the build.

#include <CLI/CLI.hpp>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tarmel::cli::options {

// CLI11's layout with value names in angle brackets, defaults spelled out, and long
// help texts wrapped under their option.
std::shared_ptr<CLI::Formatter> help_formatter();

// Declares the arguments of one command on its CLI11 app and remembers how to fill
// the record's fields from what was matched. Values are matched as text; the fields
// are filled only after the whole line has parsed.
class Declare {
 public:
  Declare(CLI::App* app, std::vector<std::function<void()>>& fills, std::set<std::string>& flag_names,
          std::set<std::string>& value_names)
      : app_(app), fills_(fills), flag_names_(flag_names), value_names_(value_names) {}

  Declare& positional(const char* name, std::string& out);
  Declare& positional(const char* name, std::filesystem::path& out);
  Declare& flag(const char* name, bool& out, const char* help_text = "");
  Declare& text(const char* name, const char* value_name, std::optional<std::string>& out, const char* help_text = "");
  Declare& text(const char* name, const char* value_name, std::string& out, const char* default_text,
                const char* help_text = "", bool required = false);
  Declare& required_text(const char* name, const char* value_name, std::string& out) {
    return text(name, value_name, out, nullptr, "", true);
  }
  Declare& texts(const char* name, const char* value_name, std::vector<std::string>& out, const char* help_text = "");
  Declare& extension_ids(const char* name, const char* value_name, std::vector<std::string>& out,
                         const char* help_text);
  Declare& path(const char* name, const char* value_name, std::optional<std::filesystem::path>& out);
  Declare& true_false(const char* name, const char* value_name, std::optional<bool>& out, const char* help_text = "");

  // Built for std::uint32_t, std::int32_t and std::uint64_t.
  template <class I>
  Declare& integer(const char* name, const char* value_name, std::optional<I>& out);
  // The default is decimal text, read by the same parser as a typed value.
  template <class I>
  Declare& integer(const char* name, const char* value_name, I& out, const char* default_text);

  // --local and --browser: on every browser command, in this order.
  template <class R>
  Declare& local_and_browser(R& r) {
    return flag("--local", r.local).text("--browser", "BROWSER", r.browser);
  }

 private:
  CLI::Option* value_option(const char* name, const char* value_name, const char* help_text);
  void note_flag(CLI::Option* o);

  CLI::App* app_;
  std::vector<std::function<void()>>& fills_;
  std::set<std::string>& flag_names_;
  std::set<std::string>& value_names_;
};

#define TARMEL_CLI_DECLARE_INTEGER(prefix, I)                                                          \
  prefix template Declare& Declare::integer<I>(const char*, const char*, std::optional<I>&);         \
  prefix template Declare& Declare::integer<I>(const char*, const char*, I&, const char*)
TARMEL_CLI_DECLARE_INTEGER(extern, std::uint32_t);
TARMEL_CLI_DECLARE_INTEGER(extern, std::int32_t);
TARMEL_CLI_DECLARE_INTEGER(extern, std::uint64_t);

}  // namespace tarmel::cli::options
