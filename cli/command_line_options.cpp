/*
 * Declares command-line options on CLI11 apps and lays out their help text. Each Declare method
 * adds one option with its checks and pushes a closure onto the shared fills_ list. Each closure
 * reads the matched text and writes the caller's record field, so the closures must run only after
 * the whole line has parsed. Values stay text while parsing: the integer and true/false validators
 * only accept or refuse, and the integer fills parse again with the same parse_decimal.
 * extension_id_check instead rewrites the text in place. HelpFormatter replaces CLI11's layout
 * with a 24-column description column, a 100-column width and wrapped long descriptions.
 */
#include "cli/command_line_options.hpp"

#include <algorithm>
#include <charconv>
#include <sstream>
#include <type_traits>

#include "bridge/install.hpp"
#include "cli/text.hpp"

namespace tarmel::cli::options {

namespace {

// ---------------------------------------------------------------- value checks

// Decimal text within the range of I: digits, after an optional sign ('-' only for
// signed types).
template <class I>
std::optional<I> parse_decimal(std::string_view s) {
  // from_chars accepts no leading '+', so one is stripped here. A second one, as in "++5", is then
  // refused by the next line, and "+" alone becomes empty and is refused too.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty() || (s.front() == '+')) return std::nullopt;
  // A minus is refused for unsigned types before parsing, so "-1" for a uint32 option is an error
  // rather than a value.
  if (s.front() == '-' && std::is_unsigned_v<I>) return std::nullopt;
  I v{};
  const char* end = s.data() + s.size();
  auto [p, ec] = std::from_chars(s.data(), end, v, 10);
  // Out-of-range text gives an error code, and trailing characters leave p short of end. So
  // "4294967296" for uint32 fails on range, "0x10" stops after "0" and "1.5" stops after "1", and
  // all three are refused.
  if (ec != std::errc() || p != end) return std::nullopt;
  return v;
}

// Wording for the error message; any type other than the two 32-bit ones falls through to the
// unsigned 64-bit phrase.
template <class I>
constexpr const char* integer_kind() {
  if constexpr (std::is_same_v<I, std::uint32_t>) return "an unsigned 32-bit integer";
  if constexpr (std::is_same_v<I, std::int32_t>) return "a signed 32-bit integer";
  return "an unsigned 64-bit integer";
}

// Only accepts or refuses: the text is left as typed, and the fill parses it again with the same
// parse_decimal<I>, so both always agree on what is valid.
template <class I>
CLI::Validator integer_check() {
  // An empty returned string means the value passes; any other string is the error that CLI11
  // reports.
  return CLI::Validator(
      [](std::string& s) -> std::string {
        if (parse_decimal<I>(s)) return {};
        return "invalid value '" + s + "': expected " + integer_kind<I>();
      },
      "");
}

CLI::Validator utf8_check() {
  return CLI::Validator(
      [](std::string& s) -> std::string {
        if (is_valid_utf8(s)) return {};
        return "invalid UTF-8 in the value";
      },
      "");
}

// Only the exact lowercase words pass, so "TRUE", "yes" and "1" are refused.
CLI::Validator true_false_check() {
  return CLI::Validator(
      [](std::string& s) -> std::string {
        if (s == "true" || s == "false") return {};
        return "invalid value '" + s + "': expected true or false";
      },
      "");
}

// A bare extension id, or a pasted origin reduced to its id; anything else would give
// a manifest the browser refuses, so it is a usage error before any file is written.
CLI::Validator extension_id_check() {
  return CLI::Validator(
      [](std::string& s) -> std::string {
        auto id = bridge::install::extension_id_from_input(s);
        if (!id) return bridge::install::invalid_extension_id_message(s);
        s = std::move(*id);
        return {};
      },
      "");
}

// ---------------------------------------------------------------- help layout

class HelpFormatter : public CLI::Formatter {
 public:
  // Sets CLI11's own column to the same kColumn used by the overrides below.
  HelpFormatter() { column_width(kColumn); }

  std::string make_help(const CLI::App* app, std::string name, CLI::AppFormatMode mode) const override {
    std::string out;
    // Order of the help text: the description and a blank line, then usage, positionals, option
    // groups and subcommands.
    if (!app->get_description().empty()) out += app->get_description() + "\n\n";
    out += make_usage(app, name);
    out += make_positionals(app);
    out += make_groups(app, mode);
    out += make_subcommands(app, mode);
    return out;
  }
  std::string make_usage(const CLI::App* app, std::string name) const override {
    std::string out = "Usage: " + name;
    // " [OPTIONS]" appears when the app has any non-positional option, positionals follow by name,
    // and " <COMMAND>" is added when there is any subcommand. This gives, for example, "Usage:
    // tarmel-web act [OPTIONS] <SESSION_ID>".
    if (!app->get_options([](const CLI::Option* o) { return o->nonpositional(); }).empty()) out += " [OPTIONS]";
    for (const CLI::Option* o : app->get_options([](const CLI::Option* o) { return o->get_positional(); }))
      out += " " + make_option_usage(o);
    if (!app->get_subcommands([](const CLI::App*) { return true; }).empty()) out += " <COMMAND>";
    return out + "\n";
  }
  std::string make_option(const CLI::Option* opt, bool is_positional) const override {
    std::string line = "  " + make_option_name(opt, is_positional) + make_option_opts(opt);
    const std::string desc = opt->get_description();
    if (desc.empty()) return line + "\n";
    // The description shares the line only when the name part leaves at least two spaces before
    // column 24 and the description ends within 100 columns. For example, "  --local" (9 chars) is
    // padded to 24. Otherwise the description goes below, wrapped at indent 10.
    if (line.size() + 2 <= kColumn && kColumn + desc.size() <= kWidth) {
      line.resize(kColumn, ' ');
      return line + desc + "\n";
    }
    return line + "\n" + wrap(desc, kIndent);
  }
  std::string make_subcommand(const CLI::App* sub) const override {
    std::string line = "  " + sub->get_name();
    if (sub->get_description().empty()) return line + "\n";
    // Padded to column 24, or two spaces past a longer name. The description is never wrapped. A
    // subcommand without a description is its name alone on the line.
    line.resize(std::max(line.size() + 2, kColumn), ' ');
    return line + sub->get_description() + "\n";
  }
  std::string make_option_opts(const CLI::Option* opt) const override {
    std::string out;
    // Flags have type size 0 and positionals an empty type name, so neither gets a "<VALUE>" part;
    // an option with a value and default shows as "--timeout-ms <TIMEOUT_MS> [default: 60000]".
    if (opt->get_type_size() != 0 && !opt->get_type_name().empty()) out += " <" + opt->get_type_name() + ">";
    if (!opt->get_default_str().empty()) out += " [default: " + opt->get_default_str() + "]";
    // Positionals are left without the mark, since the positional methods here always make them
    // required.
    if (opt->get_required() && !opt->get_positional()) out += " (required)";
    return out;
  }
  std::string make_option_name(const CLI::Option* opt, bool is_positional) const override {
    if (is_positional) return "<" + opt->get_name(true) + ">";
    std::string names;
    // Short names come first, each followed by ", ". A long name after that trailing space joins
    // without another comma, so "-o" and "--output" give "-o, --output".
    for (const std::string& s : opt->get_snames()) names += "-" + s + ", ";
    for (const std::string& l : opt->get_lnames())
      names += (names.empty() || names.back() == ' ' ? "" : ", ") + ("--" + l);
    return names;
  }
  std::string make_option_usage(const CLI::Option* opt) const override { return "<" + opt->get_name(true) + ">"; }

 private:
  // Column where descriptions start, indent of wrapped descriptions, and total line width.
  static constexpr std::size_t kColumn = 24;
  static constexpr std::size_t kIndent = 10;
  static constexpr std::size_t kWidth = 100;

  // Words of the text in lines of at most kWidth columns, each indented.
  static std::string wrap(const std::string& text, std::size_t indent) {
    std::istringstream words(text);
    std::string out, line, word;
    while (words >> word) {
      // Greedy fill: a word that would push the indented line past kWidth starts a new line. A
      // single word longer than the width still stands unbroken on its own line. Runs of white
      // space collapse because words are read with >>.
      if (!line.empty() && indent + line.size() + 1 + word.size() > kWidth) {
        out += std::string(indent, ' ') + line + "\n";
        line.clear();
      }
      line += (line.empty() ? "" : " ") + word;
    }
    if (!line.empty()) out += std::string(indent, ' ') + line + "\n";
    return out;
  }
};

}  // namespace

std::shared_ptr<CLI::Formatter> help_formatter() { return std::make_shared<HelpFormatter>(); }

// ---------------------------------------------------------------- declarations

Declare& Declare::positional(const char* name, std::string& out) {
  // Required, with an empty type name so help shows just "<NAME>". Because fills run only after a
  // full parse, results() then holds a value.
  CLI::Option* o = app_->add_option(name)->required()->type_name("")->check(utf8_check());
  fills_.push_back([o, &out] { out = o->results().front(); });
  return *this;
}
Declare& Declare::positional(const char* name, std::filesystem::path& out) {
  // Same as the text positional but without the UTF-8 check.
  CLI::Option* o = app_->add_option(name)->required()->type_name("");
  fills_.push_back([o, &out] { out = o->results().front(); });
  return *this;
}

Declare& Declare::flag(const char* name, bool& out, const char* help_text) {
  CLI::Option* o = app_->add_flag(name)->description(help_text);
  // Only the long names of a flag are recorded in flag_names_.
  note_flag(o);
  fills_.push_back([o, &out] { out = o->count() > 0; });
  return *this;
}

Declare& Declare::text(const char* name, const char* value_name, std::optional<std::string>& out,
                       const char* help_text) {
  CLI::Option* o = value_option(name, value_name, help_text)->check(utf8_check());
  fills_.push_back([o, &out] {
    // An absent option leaves out untouched, so a value already in the optional survives.
    if (o->count() > 0) out = o->results().front();
  });
  return *this;
}
Declare& Declare::text(const char* name, const char* value_name, std::string& out, const char* default_text,
                       const char* help_text, bool required) {
  CLI::Option* o = value_option(name, value_name, help_text)->check(utf8_check());
  // default_str only shows the default in help; the value actually used when the option is absent
  // is fallback in the fill.
  if (default_text) o->default_str(default_text);
  if (required) o->required();
  // A null default_text, which required_text passes, gives an empty fallback. The copy also frees
  // the closure from the char pointer.
  const std::string fallback = default_text ? default_text : "";
  fills_.push_back([o, &out, fallback] { out = o->count() > 0 ? o->results().front() : fallback; });
  return *this;
}

Declare& Declare::texts(const char* name, const char* value_name, std::vector<std::string>& out,
                        const char* help_text) {
  CLI::Option* o = value_option(name, value_name, help_text)
                       ->check(utf8_check())
                       ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  fills_.push_back([o, &out] { out = o->results(); });
  return *this;
}

Declare& Declare::extension_ids(const char* name, const char* value_name, std::vector<std::string>& out,
                                const char* help_text) {
  CLI::Option* o = value_option(name, value_name, help_text)
                       ->check(utf8_check())
                       ->transform(extension_id_check())
                       ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  fills_.push_back([o, &out] { out = o->results(); });
  return *this;
}

Declare& Declare::path(const char* name, const char* value_name, std::optional<std::filesystem::path>& out) {
  CLI::Option* o = value_option(name, value_name, "");
  fills_.push_back([o, &out] {
    if (o->count() > 0) out = o->results().front();
  });
  return *this;
}

Declare& Declare::true_false(const char* name, const char* value_name, std::optional<bool>& out,
                             const char* help_text) {
  CLI::Option* o = value_option(name, value_name, help_text)->check(true_false_check());
  fills_.push_back([o, &out] {
    // Compares with "true" only; the check has already limited the text to "true" or "false".
    if (o->count() > 0) out = o->results().front() == "true";
  });
  return *this;
}

template <class I>
Declare& Declare::integer(const char* name, const char* value_name, std::optional<I>& out) {
  CLI::Option* o = value_option(name, value_name, "")->check(integer_check<I>());
  fills_.push_back([o, &out] {
    // Dereferences the parse result without testing it, relying on integer_check<I> having passed
    // the same text.
    if (o->count() > 0) out = *parse_decimal<I>(o->results().front());
  });
  return *this;
}
template <class I>
Declare& Declare::integer(const char* name, const char* value_name, I& out, const char* default_text) {
  // default_text must be non-null decimal text valid for I, because the fill also parses it
  // unchecked. For example, with "60000" an absent option fills 60000.
  CLI::Option* o = value_option(name, value_name, "")->check(integer_check<I>())->default_str(default_text);
  const std::string fallback = default_text;
  fills_.push_back([o, &out, fallback] { out = *parse_decimal<I>(o->count() > 0 ? o->results().front() : fallback); });
  return *this;
}
// Explicit instantiation definitions that match the extern declarations in the header. The
// template bodies live only in this unit, so callers elsewhere link against these three types.
TARMEL_CLI_DECLARE_INTEGER(, std::uint32_t);
TARMEL_CLI_DECLARE_INTEGER(, std::int32_t);
TARMEL_CLI_DECLARE_INTEGER(, std::uint64_t);

CLI::Option* Declare::value_option(const char* name, const char* value_name, const char* help_text) {
  // allow_extra_args(false) makes each occurrence take exactly one value. Every spelling of the
  // name, long as "--" and short as "-", goes into value_names_.
  CLI::Option* o = app_->add_option(name)->description(help_text)->type_name(value_name)->allow_extra_args(false);
  for (const std::string& n : o->get_lnames()) value_names_.insert("--" + n);
  for (const std::string& n : o->get_snames()) value_names_.insert("-" + n);
  return o;
}
void Declare::note_flag(CLI::Option* o) {
  for (const std::string& n : o->get_lnames()) flag_names_.insert("--" + n);
}

}  // namespace tarmel::cli::options
