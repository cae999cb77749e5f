/*
 * Maps the command tree onto a CLI11 app, parses the words, and turns the result into a
 * ParseOutcome. declare walks the tree once, adding a subcommand per child and a Store that owns
 * the variables CLI11 writes into. All Stores live in one deque that Parse keeps alive while it
 * reads them. Parse then follows the parsed subcommand at each level down to the chosen command.
 * It checks version, help, stray words, the help command, argument rules and required flags, in
 * that order, before copying the chosen command's flag values into the invocation.
 */
#include "kelm-cli/cmd/parser.hpp"

#include <CLI/CLI.hpp>

#include <deque>
#include <memory>

#include "platform/text.hpp"

namespace kelm::cmd {

namespace {

// Where CLI11 puts the values of one command.
struct Store {
  // Set by declare, linking this Store to its command and to the CLI11 app bound to it.
  const Command* command = nullptr;
  CLI::App* app = nullptr;
  // CLI11 is bound to these entries by reference; std::map keeps their addresses fixed as more
  // flags are inserted.
  std::map<std::string, bool> bools;
  std::map<std::string, std::string> strings;
  std::map<std::string, std::int64_t> ints;
  // Kept so Parse can ask CLI11 afterwards whether each flag was actually given.
  std::map<std::string, CLI::Option*> options;
  // Words left over at this level: stray words before a subcommand, or the chosen command's
  // arguments.
  std::vector<std::string> positional;
  bool help = false;
  bool version = false;
  // Pointers into Parse's deque, in the same order as the command's children.
  std::vector<Store*> children;
};

void declare(const Command& c, CLI::App& app, Store& s, std::deque<Store>& stores, bool is_root) {
  s.command = &c;
  s.app = &app;
  // Calling set_help_flag() with no name removes CLI11's own help flag, so -h/--help only sets
  // `help` and Parse decides what to print.
  app.set_help_flag();
  // One subcommand per level: once chosen, a later word is never taken as a sibling.
  app.require_subcommand(0, 1);
  app.add_flag("-h,--help", s.help);
  if (is_root) app.add_flag("-v,--version", s.version);
  for (const auto& f : c.flags) {
    const std::string name = "--" + f.name;
    CLI::Option* o = nullptr;
    switch (f.type) {
      case FlagType::Bool:
        // The default is stored before binding, so it remains the value when the flag is absent.
        s.bools[f.name] = f.default_value == "true";
        o = app.add_flag(name, s.bools[f.name]);
        break;
      case FlagType::String:
        s.strings[f.name] = f.default_value;
        o = app.add_option(name, s.strings[f.name]);
        break;
      case FlagType::Int: {
        std::int64_t v = 0;
        // An empty default reads as 0.
        if (!f.default_value.empty()) v = std::stoll(f.default_value);
        s.ints[f.name] = v;
        o = app.add_option(name, s.ints[f.name]);
        break;
      }
    }
    // A flag given twice keeps its last value; for example, `--n 5 --n 9` leaves 9.
    o->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    s.options[f.name] = o;
  }
  // Takes any number of positional words at this level. The option name is internal and is never
  // shown, because help is rendered by HelpText.
  app.add_option("words", s.positional)->expected(0, -1);
  for (const auto& child : c.children) {
    CLI::App* sub = app.add_subcommand(child.Name());
    // The child's Store is appended before recursing, so the Stores mirror the command tree. Deque
    // growth at the end keeps earlier references valid.
    Store& cs = stores.emplace_back();
    s.children.push_back(&cs);
    declare(child, *sub, cs, stores, false);
  }
}

std::string command_path(const std::vector<std::string>& path) {
  std::string out = "kelm-cli";
  for (const auto& p : path) out += " " + p;
  return out;
}

Error unknown_command(const std::string& word, const std::vector<std::string>& path) {
  return Error::New("unknown command \"" + word + "\" for \"" + command_path(path) + "\"");
}

}  // namespace

// An empty path gives the root. The first name with no matching child gives null.
const Command* Find(const Command& root, const std::vector<std::string>& path) {
  const Command* c = &root;
  for (const auto& name : path) {
    c = c->Child(name);
    if (c == nullptr) return nullptr;
  }
  return c;
}

Result<ParseOutcome> Parse(const Command& root, const std::vector<std::string>& args) {
  CLI::App app;
  // A deque, not a vector: emplace_back never moves existing elements, so the references CLI11 and
  // the parent Stores hold stay valid.
  std::deque<Store> stores;
  Store& top = stores.emplace_back();
  declare(root, app, top, stores, true);

  try {
    // The words are reversed because CLI11's vector overload of parse consumes arguments from the
    // back.
    std::vector<std::string> reversed(args.rbegin(), args.rend());
    app.parse(reversed);
  } catch (const CLI::ParseError& e) {
    // Any CLI11 parse error is returned with CLI11's own message text.
    return Error::New(e.what());
  }

  // The chosen command: follow the parsed subcommand at each level.
  std::vector<Store*> chain{&top};
  std::vector<std::string> path;
  for (;;) {
    Store* s = chain.back();
    Store* next = nullptr;
    // require_subcommand(0, 1) allows at most one parsed child per level.
    for (Store* c : s->children)
      if (c->app->parsed()) next = c;
    if (next == nullptr) break;
    chain.push_back(next);
    path.push_back(next->command->Name());
  }
  Store& last = *chain.back();
  const Command& cmd = *last.command;

  ParseOutcome out;
  out.invocation.root = &root;
  out.invocation.command = &cmd;
  out.invocation.path = path;
  // --version exists only on the root and is checked first, so it takes precedence over help and
  // every later check.
  if (top.version) {
    out.kind = ParseOutcome::Kind::Version;
    return out;
  }
  // Only the chosen command's --help counts. It is checked before argument and required-flag
  // checks, so help works even when required flags are missing.
  if (last.help) {
    out.kind = ParseOutcome::Kind::Help;
    return out;
  }
  // A word before a subcommand names no command.
  for (std::size_t i = 0; i + 1 < chain.size(); ++i) {
    // The error path is cut to the level where the word appeared; at level 0 the message names
    // just `kelm-cli`.
    if (!chain[i]->positional.empty()) {
      return unknown_command(chain[i]->positional.front(),
                             std::vector<std::string>(path.begin(), path.begin() + static_cast<long>(i)));
    }
  }
  // The parser's help command: the help of the command its words name.
  if (path.size() == 1 && path[0] == "help" && chain.size() == 2) {
    // `kelm-cli help auth login` gives the words {auth, login}. An empty word list makes Find
    // return the root, so a bare `help` prints the root help.
    if (Find(root, last.positional) == nullptr)
      return Error::New("unknown help topic \"" + tarmel::platform::joined(last.positional, " ") + "\"");
    out.kind = ParseOutcome::Kind::Help;
    out.invocation.path = last.positional;
    out.invocation.command = Find(root, last.positional);
    return out;
  }

  switch (cmd.args) {
    case ArgRule::None:
      // Under ArgRule::None a leftover word is reported as an unknown command under this path, the
      // same error as a stray word above.
      if (!last.positional.empty()) return unknown_command(last.positional.front(), path);
      break;
    case ArgRule::Any: break;
    case ArgRule::ExactlyOne:
      if (last.positional.size() != 1)
        return Error::New("accepts 1 arg(s), received " + Itoa(static_cast<long long>(last.positional.size())));
      if (!cmd.valid_args.empty()) {
        bool valid = false;
        // An empty valid_args list allows any single word.
        for (const auto& v : cmd.valid_args) valid = valid || v == last.positional[0];
        if (!valid)
          return Error::New("invalid argument \"" + last.positional[0] + "\" for \"" + command_path(path) + "\"");
      }
      break;
  }

  std::vector<std::string> missing;
  for (const auto& f : cmd.flags) {
    // "Given" comes from CLI11's count, so a flag set explicitly to its default value still counts
    // as given.
    const bool given = last.options[f.name]->count() > 0;
    if (given) out.invocation.given.insert(f.name);
    if (f.required && !given) missing.push_back("\"" + f.name + "\"");
    switch (f.type) {
      // Every declared flag gets an entry in the invocation, holding its default when the flag is
      // absent.
      case FlagType::Bool: out.invocation.flags[f.name] = last.bools[f.name]; break;
      case FlagType::String: out.invocation.flags[f.name] = last.strings[f.name]; break;
      case FlagType::Int: out.invocation.flags[f.name] = last.ints[f.name]; break;
    }
  }
  // With two required flags a and b missing, the message is `required flag(s) "a", "b" not set`.
  if (!missing.empty()) return Error::New("required flag(s) " + tarmel::platform::joined(missing, ", ") + " not set");

  out.invocation.args = last.positional;
  // A command without a run step, such as a group, yields Help for its own path.
  out.kind = cmd.run ? ParseOutcome::Kind::Run : ParseOutcome::Kind::Help;
  return out;
}

}  // namespace kelm::cmd
