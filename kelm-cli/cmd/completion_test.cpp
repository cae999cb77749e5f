// Each completion script loads in its shell and completes from the tree.

#include <gtest/gtest.h>
#include <unistd.h>

#include "kelm-cli/cmd/completion.hpp"
#include "kelm-cli/cmd/root.hpp"
#include "kelm-cli/test_support.hpp"

namespace kelm::cmd {
namespace {

using testing::BaseEnv;
using testing::RunKelm;
using testing::TempDir;
using testing::WriteFile;

// Looks only in /usr/bin and /bin; an empty result makes the shell tests skip.
std::string shell_path(const std::string& name) {
  for (const char* dir : {"/usr/bin/", "/bin/"}) {
    const std::string p = std::string(dir) + name;
    if (::access(p.c_str(), X_OK) == 0) return p;
  }
  return "";
}

// code stays -1 when the shell cannot be started, its output cannot be collected, or it times out.
struct ShellRun {
  std::string out, err;
  int code = -1;
};

// Runs a shell with a fixed environment: the built binary first on PATH, HOME and the XDG
// directories inside the temp dir, a dumb terminal and 200 columns.
ShellRun run_shell(const std::vector<std::string>& argv, const TempDir& dir) {
  tarmel::platform::SpawnOptions o;
  o.argv = argv;
  o.env = std::vector<std::string>{"PATH=" + testing::BinDir() + ":/usr/bin:/bin", "HOME=" + (dir / "home"),
                                   "TERM=dumb", "COLUMNS=200", "XDG_CONFIG_HOME=" + (dir / "xdg"),
                                   "XDG_DATA_HOME=" + (dir / "xdg-data")};
  ShellRun r;
  auto child = tarmel::platform::spawn(o);
  if (!child.ok()) return r;
  // zsh's compinit reads every completion function on its path: seconds of file system
  // work even on a quiet machine, far more on a busy one.
  auto out = child->communicate("", std::chrono::seconds(120));
  if (!out.ok()) return r;
  if (out->timed_out()) {
    r.err = "(still running after 120 s)";
    return r;
  }
  r.out = out->out;
  r.err = out->err;
  r.code = out->status->code;
  return r;
}

// Writes the script the binary prints to kelm-cli.<shell> in the temp dir and returns that path;
// EXPECT rather than ASSERT lets the caller go on after a failure.
std::string script(const TempDir& dir, const std::string& shell) {
  auto r = RunKelm({"completion", shell}, BaseEnv(dir));
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.err, "");
  const std::string path = dir / ("kelm-cli." + shell);
  WriteFile(path, r.out);
  return path;
}

// The binary's output must equal the in-process scripts of a tree built from a default Factory,
// and each script must carry sample paths, flags, descriptions and a non-ASCII text through its
// quoting.
TEST(Completion, ScriptsComeFromTheTree) {
  cmdutil::Factory f;
  const Command root = NewRootCmd(f);
  TempDir dir;
  EXPECT_EQ(RunKelm({"completion", "bash"}, BaseEnv(dir)).out, BashCompletion(root));
  EXPECT_EQ(RunKelm({"completion", "zsh"}, BaseEnv(dir)).out, ZshCompletion(root));
  EXPECT_EQ(RunKelm({"completion", "fish"}, BaseEnv(dir)).out, FishCompletion(root));
  const std::string ps = RunKelm({"completion", "powershell"}, BaseEnv(dir)).out;
  EXPECT_EQ(ps, PowerShellCompletion(root));
  // Every command path and its description is in each script.
  for (const std::string& s : {BashCompletion(root), ZshCompletion(root), FishCompletion(root), ps}) {
    // The non-ASCII description checks that each quoting function passes UTF-8 bytes through
    // unchanged.
    for (const char* text : {"+footprints", "List your recent topics across all groups", "--device-code",
                             "Resume polling with an existing device code", "Manage topics (主题)", "powershell"})
      EXPECT_NE(s.find(text), std::string::npos) << text;
    // Hidden flags are not offered.
    EXPECT_EQ(s.find("deprecated, use --text"), std::string::npos);
  }
}

TEST(Completion, Bash) {
  const std::string bash = shell_path("bash");
  if (bash.empty()) GTEST_SKIP() << "bash is not installed";
  TempDir dir;
  const std::string file = script(dir, "bash");
  // Calls _kelm_cli as bash would, with COMP_WORDS from the word list and COMP_CWORD the index of
  // the word being completed; set -u turns any unset variable reference into an error.
  auto complete = [&](const std::string& words, int cword) {
    const std::string cmd = "set -u; source " + file + " && complete -p kelm-cli >/dev/null && COMP_WORDS=(" +
                            words + "); COMP_CWORD=" + std::to_string(cword) +
                            "; _kelm_cli; printf '%s\\n' \"${COMPREPLY[@]}\"";
    return run_shell({bash, "--noprofile", "--norc", "-c", cmd}, dir);
  };
  auto r = complete("kelm-cli gr", 1);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "group\n");
  r = complete("kelm-cli group +", 2);
  // Several matches get descriptions padded to the longest name: +hashtags has 9 characters, so
  // +list gets 4 spaces of padding before the two-space gap.
  EXPECT_EQ(r.out,
            "+hashtags  (List hashtags in a group)\n+list      (List groups you have joined)\n"
            "+topics    (List recent topics in a group)\n");
  r = complete("kelm-cli api call --p", 3);
  EXPECT_EQ(r.out, "--params\n");
  // The value of --params is not taken for a command name.
  r = complete("kelm-cli api call --params x --fo", 5);
  EXPECT_EQ(r.out, "--format\n");
  // The word '' makes cur empty, so every argument value matches; the completion node has no
  // subcommands.
  r = complete("kelm-cli completion ''", 2);
  EXPECT_EQ(r.out, "bash\nzsh\nfish\npowershell\n");
  // A flag before the command does not stop the path walk from reaching config.
  r = complete("kelm-cli --json config s", 3);
  EXPECT_EQ(r.out, "show\n");
}

// zsh -f skips startup files; compinit -u -D skips the insecure-directory check and the dump file.
// The tables are called directly rather than through a completion widget, and $_comps shows the
// function registered for kelm-cli.
TEST(Completion, Zsh) {
  const std::string zsh = shell_path("zsh");
  if (zsh.empty()) GTEST_SKIP() << "zsh is not installed";
  TempDir dir;
  const std::string file = script(dir, "zsh");
  // Loads into a shell with the completion system, registers itself, and its tables answer.
  auto r = run_shell({zsh, "-f", "-c",
                      "autoload -U compinit && compinit -u -D && source " + file +
                          " && print -r -- $_comps[kelm-cli] && __kelm_cli_commands ' group' && "
                          "__kelm_cli_value_flags ' api raw'"},
                     dir);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out,
            "_kelm-cli\n+hashtags:List hashtags in a group\n+list:List groups you have joined\n"
            "+topics:List recent topics in a group\n--method\n--path\n--query\n--body\n--format\n");
  // As a file on fpath, loaded by compinit.
  WriteFile(dir / "fpath/_kelm-cli", testing::ReadFile(file));
  // Loaded from fpath, compinit registers the function by the file's #compdef line, without
  // sourcing it.
  r = run_shell({zsh, "-f", "-c",
                 "fpath=(" + (dir / "fpath") + " $fpath) && autoload -U compinit && compinit -u -D && "
                 "print -r -- $_comps[kelm-cli]"},
                dir);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "_kelm-cli\n");
}

// complete -C prints each candidate as name, a tab and its description; fish lists the argument
// values in alphabetical order.
TEST(Completion, Fish) {
  const std::string fish = shell_path("fish");
  if (fish.empty()) GTEST_SKIP() << "fish is not installed";
  TempDir dir;
  const std::string file = script(dir, "fish");
  auto complete = [&](const std::string& line) {
    return run_shell({fish, "--no-config", "-c", "source " + file + "; and complete -C '" + line + "'"}, dir);
  };
  auto r = complete("kelm-cli gr");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "group\tManage knowledge groups (Kelm)\n");
  r = complete("kelm-cli note +");
  EXPECT_EQ(r.out,
            "+create\tCreate a personal note\n+delete\tDelete a note\n+detail\tShow full details of a note\n"
            "+edit\tEdit an existing note\n+list\tList your personal notes\n");
  r = complete("kelm-cli api raw --me");
  EXPECT_EQ(r.out, "--method\tHTTP method: GET | POST | PUT | PATCH | DELETE\n");
  r = complete("kelm-cli completion ");
  EXPECT_EQ(r.out, "bash\nfish\npowershell\nzsh\n");
}

}  // namespace
}  // namespace kelm::cmd
