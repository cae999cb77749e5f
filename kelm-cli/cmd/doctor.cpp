/*
 * Implements `doctor`, which runs a chain of health checks and prints one line per check.
 * collect() first records the three build-constant checks as ok. It then resolves the config path,
 * loads the config and loads the first account's token, stopping at the first step that fails or,
 * when there are no accounts, warns. runDoctor renders each check with an icon and a padded name
 * and prints the whole report. It returns an internal error only when some check has status
 * "fail", so a warning alone still passes.
 */
#include "kelm-cli/cmd/root.hpp"
#include "kelm-cli/internal/auth/token.hpp"
#include "kelm-cli/internal/build/build.hpp"
#include "kelm-cli/internal/core/config.hpp"
#include "kelm-cli/internal/keychain/keychain.hpp"
#include "kelm-cli/internal/output/output.hpp"

namespace kelm::cmd {

namespace {

// One report line. Status picks the icon and decides whether the run fails; Detail follows the
// padded name.
struct check {
  std::string Name;
  std::string Status;  // "ok", "warn" or "fail"
  std::string Detail;
};

// Any status other than ok or warn, including an unexpected string, shows the failure mark.
const char* checkIcon(const std::string& status) {
  if (status == "ok") return "✓";
  if (status == "warn") return "⚠";
  return "✗";
}

std::vector<check> collect() {
  std::vector<check> checks;
  checks.push_back({"App ID", "ok", build::AppID() + " (built-in)"});
  checks.push_back({"OAuth URL", "ok", std::string(build::DefaultBaseURL)});
  checks.push_back({"MCP URL", "ok", std::string(build::DefaultMCPBaseURL) + "/mcp"});
  // Each later step needs the one before it, so every failure returns early and the later checks
  // never appear in the report.
  auto path = core::ConfigPath();
  if (!path.ok()) {
    checks.push_back({"Config path", "fail", "cannot resolve: " + path.error().text()});
    return checks;
  }
  auto cfg = core::LoadConfig();
  if (!cfg.ok()) {
    checks.push_back({"Config file", "fail", *path + ": " + cfg.error().text()});
    return checks;
  }
  checks.push_back({"Config file", "ok", *path});
  if (cfg->Users.empty()) {
    checks.push_back({"Authentication", "warn", "not logged in — run `kelm-cli auth login`"});
    return checks;
  }
  // Only the first stored account is checked; any other accounts are not looked at.
  const auto& user = cfg->Users.front();
  auto token = auth::LoadToken(user.UserID);
  if (!token.ok()) {
    // A missing keychain entry gets a login hint. Any other keychain error is shown with its own
    // text.
    if (token.error().Is(keychain::ErrNotFound()))
      checks.push_back({"Authentication", "fail",
                        "no token for " + user.UserName + " (" + user.UserID + ") — run `kelm-cli auth login`"});
    else
      checks.push_back({"Authentication", "fail", "keychain error: " + token.error().text()});
    return checks;
  }
  // The name and ID shown here come from the loaded token, not from the config entry.
  checks.push_back({"Authentication", "ok", token->UserName + " (" + token->UserID + ")"});
  return checks;
}


}  // namespace

Status runDoctor(cmdutil::Factory& f) {
  const std::vector<check> checks = collect();
  std::string out;
  bool failed = false;
  for (const auto& c : checks) {
    // Each name is padded to a 20-wide column by PadRunes, so the details line up after the
    // longest check name.
    out += std::string(checkIcon(c.Status)) + " " + output::PadRunes(c.Name, 20) + " " + c.Detail + "\n";
    failed = failed || c.Status == "fail";
  }
  out += "\n";
  out += failed ? "Some checks failed. Follow the hints above to resolve them.\n" : "All checks passed ✓\n";
  (void)output::PrintText(*f.IO.Out, out);
  // The report is printed before the error is returned, so a failing run still shows every line.
  // The error only carries the failure to the caller.
  if (failed) return output::ErrInternal(Error::New("doctor found issues"));
  return {};
}

Command newCmdDoctor(cmdutil::Factory& f) {
  Command c;
  c.use = "doctor";
  c.short_help = "Check configuration and authentication health";
  c.long_help =
      "Run a series of checks to verify that kelm-cli is correctly configured and\n"
      "that the stored credentials are valid.\n\nExit codes:\n  0 — all checks passed\n"
      "  5 — one or more checks failed";
  cmdutil::Factory* factory = &f;
  // The closure holds a raw pointer, so the Factory must outlive the command tree.
  c.run = [factory](const Invocation&) { return runDoctor(*factory); };
  return c;
}

}  // namespace kelm::cmd
