/*
 * Turns the command tree into completion scripts for four shells. nodes_of flattens the tree depth
 * first into one Node per command path, with its sorted subcommands, offered flags and allowed
 * argument values. Each generator renders those nodes as lookup tables in its shell's quoting,
 * then appends a fixed script that walks the words before the cursor to find the current path,
 * skipping values of flags that take one, and offers matching candidates. The completion command
 * picks the generator from its single argument and writes the script out.
 */
#include "kelm-cli/cmd/completion.hpp"

#include <algorithm>

#include "kelm-cli/cmd/root.hpp"
#include "kelm-cli/internal/output/output.hpp"

namespace kelm::cmd {

namespace {

// One flag as a shell offers it; takes_value marks flags whose next word is their value, which
// every path walker skips instead of reading it as a command name.
struct FlagEntry {
  std::string name;   // without "--"
  std::string short_name;  // one letter or empty
  std::string desc;
  bool takes_value = false;
};

// Completion data for one command path. The key must be built exactly as the scripts build their
// path, "$cmdpath $word" from an empty start, or their table lookups find nothing.
struct Node {
  std::string key;  // "" for the root, " api call" below it
  std::vector<std::pair<std::string, std::string>> commands;
  std::vector<FlagEntry> flags;
  std::vector<std::string> args;
};

// Appends the node for c before those of its children, so the root's node is always first.
// Children are visited in name order, and each child's key is the parent's plus a space and its
// name: root "" then " api" then " api call".
void collect(const Command& c, const std::string& key, bool is_root, std::vector<Node>& nodes) {
  Node n;
  n.key = key;
  std::vector<const Command*> subs;
  for (const auto& s : c.children) subs.push_back(&s);
  // Sorting pointers leaves the children in declaration order; only the emitted tables are
  // alphabetical.
  std::sort(subs.begin(), subs.end(), [](const Command* a, const Command* b) { return a->Name() < b->Name(); });
  for (const auto* s : subs) n.commands.emplace_back(s->Name(), s->short_help);
  // Every node offers --help/-h; at the root its text names the program rather than the root
  // command's own name.
  n.flags.push_back({"help", "h", "help for " + (is_root ? std::string("kelm-cli") : c.Name()), false});
  if (is_root) n.flags.push_back({"version", "v", "version for kelm-cli", false});
  // Hidden flags are left out; any non-bool flag is treated as taking a value, and declared flags
  // get no short form here.
  for (const auto& f : c.flags)
    if (!f.hidden) n.flags.push_back({f.name, "", f.help, f.type != FlagType::Bool});
  n.args = c.valid_args;
  nodes.push_back(std::move(n));
  for (const auto* s : subs) collect(*s, key + " " + s->Name(), false, nodes);
}

std::vector<Node> nodes_of(const Command& root) {
  std::vector<Node> nodes;
  collect(root, "", true, nodes);
  return nodes;
}

// A word in single quotes for bash and zsh.
std::string sh(std::string_view s) {
  // A quote ends the quoted run, adds an escaped quote and reopens it: it's becomes 'it'\''s'.
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// A single-quoted fish string.
std::string fish(std::string_view s) {
  // Backslashes and quotes each get a backslash: a'b becomes 'a\'b'.
  std::string out = "'";
  for (char c : s) {
    if (c == '\\' || c == '\'') out += '\\';
    out += c;
  }
  return out + "'";
}

// A single-quoted PowerShell string.
std::string ps(std::string_view s) {
  std::string out = "'";
  // A quote is written twice: a'b becomes 'a''b'.
  for (char c : s) out += c == '\'' ? std::string("''") : std::string(1, c);
  return out + "'";
}

// zsh's _describe takes "name:description"; a colon in the name needs a backslash.
std::string zsh_item(std::string_view name, std::string_view desc) {
  // Example: name a:b with description x gives a\:b:x; the description is kept as it is.
  std::string out;
  for (char c : name) {
    if (c == ':') out += '\\';
    out += c;
  }
  return out + ":" + std::string(desc);
}

// With no newline, find gives npos and substr keeps the whole string.
std::string first_line(const std::string& s) { return s.substr(0, s.find('\n')); }

// Shell functions over the tree shared by bash and zsh: one case per command path.
std::string sh_tables(const std::vector<Node>& nodes, const std::string& prefix, bool zsh) {
  // Emits a function prefix+fn that takes a path as $1 and prints one candidate per line from that
  // path's case arm. Nodes without lines get no arm, so the function prints nothing for them.
  auto table = [&](const std::string& fn, auto lines_of) {
    std::string out = prefix + fn + "() {\n    case \"$1\" in\n";
    for (const auto& n : nodes) {
      std::vector<std::string> lines = lines_of(n);
      if (lines.empty()) continue;
      // The key is quoted so its leading space matches literally as a case pattern; each line is
      // quoted the same way as a printf argument.
      out += "        " + sh(n.key) + ")\n            printf '%s\\n'";
      for (const auto& l : lines) out += " " + sh(l);
      out += " ;;\n";
    }
    out += "    esac\n}\n\n";
    return out;
  };
  std::string out;
  out += table("_commands", [&](const Node& n) {
    std::vector<std::string> v;
    for (const auto& [name, desc] : n.commands)
      v.push_back(zsh ? zsh_item(name, first_line(desc)) : name + "\t" + first_line(desc));
    return v;
  });
  out += table("_flags", [&](const Node& n) {
    std::vector<std::string> v;
    for (const auto& f : n.flags) {
      v.push_back(zsh ? zsh_item("--" + f.name, f.desc) : "--" + f.name + "\t" + f.desc);
      if (!f.short_name.empty()) v.push_back(zsh ? zsh_item("-" + f.short_name, f.desc) : "-" + f.short_name + "\t" + f.desc);
    }
    return v;
  });
  out += table("_value_flags", [&](const Node& n) {
    std::vector<std::string> v;
    for (const auto& f : n.flags)
      if (f.takes_value) v.push_back("--" + f.name);
    return v;
  });
  // Argument values carry no description, so the bash script shows them without parentheses.
  out += table("_args", [&](const Node& n) { return n.args; });
  return out;
}

}  // namespace

// Tables first, then the fixed script, whose function names must match the "__kelm_cli" prefix
// plus the table names. complete -o default lets bash fall back to its default completion when
// COMPREPLY stays empty, which the script relies on after a value flag.
std::string BashCompletion(const Command& root) {
  const auto nodes = nodes_of(root);
  std::string s = "# bash completion for kelm-cli                              -*- shell-script -*-\n\n";
  s += sh_tables(nodes, "__kelm_cli", false);
  s += R"BASH(# The command path of the words before the cursor: command names, skipping flags
# and the values of flags that take one.
__kelm_cli_path() {
    local cmdpath="" word i skip=0 name desc known
    for ((i = 1; i < COMP_CWORD; i++)); do
        word="${COMP_WORDS[i]}"
        if ((skip)); then
            skip=0
            continue
        fi
        case "$word" in
            --*=*) ;;
            -*)
                while read -r name; do
                    [[ "$name" == "$word" ]] && skip=1
                done < <(__kelm_cli_value_flags "$cmdpath")
                ;;
            *)
                known=0
                while IFS=$'\t' read -r name desc; do
                    [[ "$name" == "$word" ]] && known=1
                done < <(__kelm_cli_commands "$cmdpath")
                ((known)) && cmdpath="$cmdpath $word"
                ;;
        esac
    done
    printf '%s' "$cmdpath"
}

_kelm_cli() {
    local cur="${COMP_WORDS[COMP_CWORD]}" prev="" cmdpath name desc i line max=0
    ((COMP_CWORD > 1)) && prev="${COMP_WORDS[COMP_CWORD - 1]}"
    COMPREPLY=()
    cmdpath="$(__kelm_cli_path)"
    # The value of a flag: leave it to the shell's default completion.
    while read -r name; do
        [[ -n "$name" && "$name" == "$prev" ]] && return 0
    done < <(__kelm_cli_value_flags "$cmdpath")
    local -a names=() descs=()
    if [[ "$cur" == -* ]]; then
        while IFS=$'\t' read -r name desc; do
            [[ -n "$name" && "$name" == "$cur"* ]] && names+=("$name") && descs+=("$desc")
        done < <(__kelm_cli_flags "$cmdpath")
    else
        while IFS=$'\t' read -r name desc; do
            [[ -n "$name" && "$name" == "$cur"* ]] && names+=("$name") && descs+=("$desc")
        done < <(__kelm_cli_commands "$cmdpath"; __kelm_cli_args "$cmdpath")
    fi
    if ((${#names[@]} <= 1)); then
        COMPREPLY=("${names[@]}")
        return 0
    fi
    # Several candidates: show each with its description.
    for name in "${names[@]}"; do
        ((${#name} > max)) && max=${#name}
    done
    for i in "${!names[@]}"; do
        if [[ -n "${descs[i]}" ]]; then
            printf -v line '%-*s  (%s)' "$max" "${names[i]}" "${descs[i]}"
            COMPREPLY+=("$line")
        else
            COMPREPLY+=("${names[i]}")
        fi
    done
    return 0
}

complete -o default -F _kelm_cli kelm-cli
)BASH";
  return s;
}

// Same tables as bash but with name:description items. The fixed script starts at words[2] since
// zsh counts from 1 and words[1] is the program, and offers files after a value flag. Its last
// lines run the completion when it is autoloaded as _kelm-cli, and otherwise register it with
// compdef.
std::string ZshCompletion(const Command& root) {
  const auto nodes = nodes_of(root);
  std::string s = "#compdef kelm-cli\n# zsh completion for kelm-cli\n\n";
  s += sh_tables(nodes, "__kelm_cli", true);
  s += R"ZSH(_kelm-cli() {
    local cmdpath="" word name i skip=0
    local -a items values
    for ((i = 2; i < CURRENT; i++)); do
        word="${words[i]}"
        if ((skip)); then
            skip=0
            continue
        fi
        case "$word" in
            --*=*) ;;
            -*)
                values=("${(@f)$(__kelm_cli_value_flags "$cmdpath")}")
                (( ${values[(Ie)$word]} )) && skip=1
                ;;
            *)
                for name in "${(@f)$(__kelm_cli_commands "$cmdpath")}"; do
                    [[ "${name%%:*}" == "$word" ]] && cmdpath="$cmdpath $word" && break
                done
                ;;
        esac
    done
    values=("${(@f)$(__kelm_cli_value_flags "$cmdpath")}")
    if ((CURRENT > 2)) && (( ${values[(Ie)${words[CURRENT-1]}]} )); then
        _files
        return
    fi
    if [[ "${words[CURRENT]}" == -* ]]; then
        items=("${(@f)$(__kelm_cli_flags "$cmdpath")}")
        items=(${items:#})
        (( ${#items} )) && _describe -t flags 'flag' items
        return
    fi
    items=("${(@f)$(__kelm_cli_commands "$cmdpath")}")
    items=(${items:#})
    (( ${#items} )) && _describe -t commands 'command' items
    items=("${(@f)$(__kelm_cli_args "$cmdpath")}")
    items=(${items:#})
    (( ${#items} )) && compadd -a items
    return 0
}

if [ "$funcstack[1]" = "_kelm-cli" ]; then
    _kelm-cli "$@"
else
    compdef _kelm-cli kelm-cli
fi
)ZSH";
  return s;
}

// Fish gets only two lookup functions, command names and value flags, for its path walker; every
// command, flag and argument value becomes its own complete line, guarded by __kelm_cli_at so it
// applies only at that path. The plain complete -c kelm-cli -f line turns off file candidates.
std::string FishCompletion(const Command& root) {
  const auto nodes = nodes_of(root);
  std::string s = "# fish completion for kelm-cli\n\n";
  // Like the bash tables but as a fish switch on $argv[1]; nodes with no words get no case.
  auto switch_fn = [&](const std::string& fn, auto words_of) {
    std::string out = "function " + fn + "\n    switch \"$argv[1]\"\n";
    for (const auto& n : nodes) {
      std::vector<std::string> words = words_of(n);
      if (words.empty()) continue;
      out += "        case " + fish(n.key) + "\n            printf '%s\\n'";
      for (const auto& w : words) out += " " + fish(w);
      out += "\n";
    }
    return out + "    end\nend\n\n";
  };
  s += switch_fn("__kelm_cli_command_names", [](const Node& n) {
    std::vector<std::string> v;
    for (const auto& c : n.commands) v.push_back(c.first);
    return v;
  });
  s += switch_fn("__kelm_cli_value_flags", [](const Node& n) {
    std::vector<std::string> v;
    for (const auto& f : n.flags)
      if (f.takes_value) v.push_back("--" + f.name);
    return v;
  });
  s += R"FISH(# The command path of the words before the cursor.
function __kelm_cli_path
    set -l tokens (commandline -opc)
    set -e tokens[1]
    set -l cmdpath ""
    set -l skip 0
    for t in $tokens
        if test $skip -eq 1
            set skip 0
            continue
        end
        switch $t
            case '--*=*'
            case '-*'
                if contains -- $t (__kelm_cli_value_flags "$cmdpath")
                    set skip 1
                end
            case '*'
                if contains -- $t (__kelm_cli_command_names "$cmdpath")
                    set cmdpath "$cmdpath $t"
                end
        end
    end
    echo $cmdpath
end

function __kelm_cli_at
    set -l p (__kelm_cli_path)
    test "$p" = "$argv[1]"
end

complete -c kelm-cli -f
)FISH";
  for (const auto& n : nodes) {
    // The key is quoted for the __kelm_cli_at call, then the whole call is quoted again as the -n
    // condition string: at the root this gives '__kelm_cli_at \'\''.
    const std::string cond = fish("__kelm_cli_at " + fish(n.key));
    for (const auto& [name, desc] : n.commands)
      s += "complete -c kelm-cli -n " + cond + " -a " + fish(name) + " -d " + fish(first_line(desc)) + "\n";
    for (const auto& f : n.flags) {
      s += "complete -c kelm-cli -n " + cond;
      if (!f.short_name.empty()) s += " -s " + f.short_name;
      s += " -l " + f.name;
      if (f.takes_value) s += " -r";
      s += " -d " + fish(f.desc) + "\n";
    }
    if (!n.args.empty()) {
      std::string words;
      // All values go into one space-separated -a string, which fish splits into separate
      // candidates.
      for (const auto& a : n.args) words += (words.empty() ? "" : " ") + a;
      s += "complete -c kelm-cli -n " + cond + " -a " + fish(words) + "\n";
    }
  }
  return s;
}

// Four hashtables keyed by path, each entry an array of (name, description) arrays; the fixed
// script reads them by the path it walks and builds CompletionResult objects with the description
// as tooltip.
std::string PowerShellCompletion(const Command& root) {
  const auto nodes = nodes_of(root);
  std::string s = "# powershell completion for kelm-cli\n\n";
  auto table = [&](const std::string& var, auto entries_of) {
    std::string out = var + " = @{\n";
    for (const auto& n : nodes) {
      std::string items;
      for (const auto& [name, desc] : entries_of(n))
        items += (items.empty() ? "" : ", ") + std::string("@(") + ps(name) + ", " + ps(desc.empty() ? name : desc) + ")";
      // Paths with no entries get no key; the script wraps every lookup in @() and tests each
      // entry, so a missing key yields no candidates.
      if (items.empty()) continue;
      out += "    " + ps(n.key) + " = @(" + items + ")\n";
    }
    return out + "}\n";
  };
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  s += table("$__kelmCliCommands", [](const Node& n) {
    Pairs v;
    for (const auto& [name, desc] : n.commands) v.emplace_back(name, first_line(desc));
    return v;
  });
  s += table("$__kelmCliFlags", [](const Node& n) {
    Pairs v;
    for (const auto& f : n.flags) {
      v.emplace_back("--" + f.name, f.desc);
      if (!f.short_name.empty()) v.emplace_back("-" + f.short_name, f.desc);
    }
    return v;
  });
  s += table("$__kelmCliValueFlags", [](const Node& n) {
    Pairs v;
    for (const auto& f : n.flags)
      if (f.takes_value) v.emplace_back("--" + f.name, "");
    return v;
  });
  s += table("$__kelmCliArgs", [](const Node& n) {
    Pairs v;
    for (const auto& a : n.args) v.emplace_back(a, "");
    return v;
  });
  s += R"PS(
Register-ArgumentCompleter -Native -CommandName 'kelm-cli' -ScriptBlock {
    param($wordToComplete, $commandAst, $cursorPosition)
    $words = @($commandAst.CommandElements | Select-Object -Skip 1 |
        Where-Object { $_.Extent.EndOffset -lt $cursorPosition } | ForEach-Object { $_.ToString() })
    $path = ''
    $skip = $false
    foreach ($w in $words) {
        if ($skip) { $skip = $false; continue }
        if ($w -like '--*=*') { continue }
        if ($w -like '-*') {
            foreach ($f in @($__kelmCliValueFlags[$path])) { if ($f -and $f[0] -eq $w) { $skip = $true } }
            continue
        }
        foreach ($c in @($__kelmCliCommands[$path])) { if ($c -and $c[0] -eq $w) { $path = "$path $w"; break } }
    }
    $prev = if ($words.Count -gt 0) { $words[-1] } else { '' }
    foreach ($f in @($__kelmCliValueFlags[$path])) { if ($f -and $f[0] -eq $prev) { return } }
    if ($wordToComplete -like '-*') {
        $candidates = @($__kelmCliFlags[$path]); $kind = 'ParameterName'
    } else {
        $candidates = @($__kelmCliCommands[$path]) + @($__kelmCliArgs[$path]); $kind = 'ParameterValue'
    }
    foreach ($c in $candidates) {
        if ($c -and $c[0] -like "$wordToComplete*") {
            [System.Management.Automation.CompletionResult]::new($c[0], $c[0], $kind, $c[1])
        }
    }
}
)PS";
  return s;
}

// Builds the completion command. The run step reads args.at(0), which throws if args is empty, so
// it counts on the ExactlyOne rule; any value but bash, zsh or fish yields the PowerShell script.
Command newCmdCompletion(cmdutil::Factory& f) {
  Command c;
  c.use = "completion <shell>";
  c.short_help = "Generate shell completion script";
  c.long_help =
      "Generate shell completion script for kelm-cli.\n\nBash:\n"
      "  kelm-cli completion bash > /usr/local/etc/bash_completion.d/kelm-cli\n  # or for current user:\n"
      "  kelm-cli completion bash > ~/.bash_completion\n\nZsh:\n"
      "  kelm-cli completion zsh > \"${fpath[1]}/_kelm-cli\"\n"
      "  # or for current user (add to ~/.zshrc first: fpath=(~/.zfunc $fpath)):\n"
      "  mkdir -p ~/.zfunc && kelm-cli completion zsh > ~/.zfunc/_kelm-cli\n\nFish:\n"
      "  kelm-cli completion fish > ~/.config/fish/completions/kelm-cli.fish\n\nPowerShell:\n"
      "  kelm-cli completion powershell > kelm-cli.ps1";
  c.args = ArgRule::ExactlyOne;
  c.valid_args = {"bash", "zsh", "fish", "powershell"};
  // The lambda keeps the factory's address, so the factory must outlive the command.
  cmdutil::Factory* factory = &f;
  c.run = [factory](const Invocation& inv) -> Status {
    const std::string& shell = inv.args.at(0);
    // Scripts are made from inv.root, the whole tree, not from this command alone.
    const Command& root = *inv.root;
    std::string script = shell == "bash"   ? BashCompletion(root)
                         : shell == "zsh"  ? ZshCompletion(root)
                         : shell == "fish" ? FishCompletion(root)
                                           : PowerShellCompletion(root);
    return factory->IO.Out->Write(script);
  };
  return c;
}

}  // namespace kelm::cmd
