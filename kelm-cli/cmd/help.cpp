/*
 * Renders the help page for a command in the tree: description, usage lines, name-sorted
 * subcommands and an aligned flag table. HelpText looks the path up with Find, falls back to the
 * root when the path names no command, and builds every section into one string. The helpers turn
 * a flag's type into the word shown after its name and its default into a note. Bool flags get no
 * type word.
 */
#include <algorithm>

#include "kelm-cli/cmd/parser.hpp"

namespace kelm::cmd {

namespace {

struct FlagLine {
  std::string left;
  std::string help;
};

// Bool flags get an empty word so they show as bare switches; HelpText adds the separating space
// only when the word is non-empty.
std::string type_name(FlagType t) {
  switch (t) {
    case FlagType::String: return "string";
    case FlagType::Int: return "int";
    case FlagType::Bool: break;
  }
  return "";
}

std::string default_note(const FlagSpec& f) {
  switch (f.type) {
    // A bool flag is noted only when it defaults to true.
    case FlagType::Bool: return f.default_value == "true" ? " (default true)" : "";
    case FlagType::String: return f.default_value.empty() ? "" : " (default \"" + f.default_value + "\")";
    case FlagType::Int: return "";  // int flags start at 0 whatever the declaration says
  }
  return "";
}

// Pads on the right up to width bytes. Longer strings come back unchanged, never cut.
std::string pad(std::string s, std::size_t width) {
  if (s.size() < width) s.append(width - s.size(), ' ');
  return s;
}

}  // namespace

std::string HelpText(const Command& root, const std::vector<std::string>& path) {
  const Command* found = Find(root, path);
  // A path that Find cannot resolve falls back to the root command's text.
  const Command& c = found != nullptr ? *found : root;
  std::string prefix = "kelm-cli";
  // The prefix holds every path word except the last. For example, path {auth, login} gives
  // `kelm-cli auth`, and the last part comes from the command's own name or use.
  for (std::size_t i = 0; i + 1 < path.size(); ++i) prefix += " " + path[i];
  std::string full = path.empty() ? "kelm-cli" : prefix + " " + c.Name();
  const bool is_root = path.empty();

  std::string out;
  const std::string& about = c.long_help.empty() ? c.short_help : c.long_help;
  if (!about.empty()) out += about + "\n\n";

  out += "Usage:\n";
  // Only runnable commands get a `[flags]` line. Here `use` is printed whole, so the help
  // command's usage reads `kelm-cli help [command] [flags]`.
  if (c.run) out += "  " + (is_root ? std::string("kelm-cli") : prefix + " " + c.use) + " [flags]\n";
  if (!c.children.empty()) out += "  " + full + " [command]\n";

  if (!c.children.empty()) {
    std::vector<const Command*> subs;
    for (const auto& s : c.children) subs.push_back(&s);
    // Subcommands are listed by name, not in the order they were added to the tree.
    std::sort(subs.begin(), subs.end(), [](const Command* a, const Command* b) { return a->Name() < b->Name(); });
    // The name column is at least 11 wide and widens to fit the longest subcommand name.
    std::size_t width = 11;
    for (const auto* s : subs) width = std::max(width, s->Name().size());
    out += "\nAvailable Commands:\n";
    for (const auto* s : subs) out += "  " + pad(s->Name(), width) + " " + s->short_help + "\n";
  }

  std::vector<FlagLine> lines;
  // These built-in lines match the flags that declare() adds in the parser: -h on every command,
  // -v on the root only.
  lines.push_back({"  -h, --help", "help for " + (is_root ? std::string("kelm-cli") : c.Name())});
  if (is_root) lines.push_back({"  -v, --version", "version for kelm-cli"});
  for (const auto& f : c.flags) {
    // Hidden flags are left out of the table only; declare() still registers them, so they still
    // parse.
    if (f.hidden) continue;
    std::string left = "      --" + f.name;
    const std::string t = type_name(f.type);
    if (!t.empty()) left += " " + t;
    lines.push_back({left, f.help + default_note(f)});
  }
  // The left column is as wide as the longest entry. At the root, `  -v, --version` (15 chars)
  // sets a width of at least 15.
  std::size_t width = 0;
  for (const auto& l : lines) width = std::max(width, l.left.size());
  out += "\nFlags:\n";
  for (const auto& l : lines) out += pad(l.left, width) + "   " + l.help + "\n";

  // The footer appears only for commands that have subcommands.
  if (!c.children.empty())
    out += "\nUse \"" + full + " [command] --help\" for more information about a command.\n";
  return out;
}

}  // namespace kelm::cmd
