/*
 * Builds the auth command with its login, logout and status subcommands. Each run lambda reads its
 * flags into plain values and calls the matching runner with the captured factory pointer, so the
 * factory must outlive the returned command.
 */
#include "kelm-cli/cmd/auth.hpp"
#include "kelm-cli/cmd/root.hpp"

namespace kelm::cmd {

Command newCmdAuth(cmdutil::Factory& f) {
  cmdutil::Factory* factory = &f;
  Command auth;
  auth.use = "auth <subcommand>";
  auth.short_help = "Manage kelm authentication";
  auth.long_help =
      "Manage authentication for the kelm CLI.\n\nAvailable subcommands:\n"
      "  login   Authenticate with your kelm account\n"
      "  logout  Remove stored credentials\n"
      "  status  Show current authentication status";

  Command login;
  login.use = "login";
  login.short_help = "Authenticate with your kelm account";
  login.long_help =
      "Authenticate with your kelm account via the OAuth 2.0 Device Flow.\n\n"
      "When run interactively the command always prints the authorization URL and\n"
      "tries to open it in your browser automatically. Use --no-browser to disable\n"
      "automatic browser opening. Use --no-wait to print the URL and exit\n"
      "immediately, then re-run with --device-code to finish polling.";
  login.flags = {
      {"json", FlagType::Bool, "false", "Output result as JSON (useful for scripting / AI agents)"},
      {"no-wait", FlagType::Bool, "false", "Print the verification URL and exit without polling"},
      {"no-browser", FlagType::Bool, "false", "Print the verification URL without opening a browser"},
      {"device-code", FlagType::String, "", "Resume polling with an existing device code"},
  };
  // Copies each flag into loginOptions. deviceCode stays empty unless --device-code is given, and
  // an empty value makes runLogin request a new code.
  login.run = [factory](const Invocation& inv) {
    loginOptions o;
    o.jsonOutput = inv.Bool("json");
    o.noWait = inv.Bool("no-wait");
    o.noBrowser = inv.Bool("no-browser");
    o.deviceCode = inv.String("device-code");
    return runLogin(*factory, o);
  };

  Command logout;
  logout.use = "logout";
  logout.short_help = "Remove stored credentials";
  logout.long_help =
      "Remove the access token for the current user from the OS keychain and clear the user entry from the config "
      "file.";
  // logout takes no flags; runLogout acts on the first user recorded in the config.
  logout.run = [factory](const Invocation&) { return runLogout(*factory); };

  Command status;
  status.use = "status";
  status.short_help = "Show current authentication status";
  status.long_help =
      "Show current authentication status.\n\n"
      "When a device authorization is in progress (e.g. after auth login was\n"
      "interrupted), this command automatically resumes polling and completes the\n"
      "token exchange.";
  status.flags = {{"json", FlagType::Bool, "false", "Output as JSON"}};
  // The only flag status reads is --json, which it passes straight to runStatus.
  status.run = [factory](const Invocation& inv) { return runStatus(*factory, inv.Bool("json")); };

  auth.children = {login, logout, status};
  return auth;
}

}  // namespace kelm::cmd
