/*
 * Builds the `config show` command, which reports build constants and the accounts stored in the
 * config, either as one JSON object or as aligned text. newCmdConfig makes a group command whose
 * only child is `show`. That child's run closure keeps a pointer to the Factory and calls runShow
 * with the parsed --json value. runShow loads the config first and returns an internal error,
 * before writing anything, when that load fails.
 */
#include "kelm-cli/cmd/root.hpp"
#include "kelm-cli/internal/build/build.hpp"
#include "kelm-cli/internal/core/config.hpp"
#include "kelm-cli/internal/output/output.hpp"

namespace kelm::cmd {

namespace j = tarmel::json;

Status runShow(cmdutil::Factory& f, bool json) {
  auto cfg = core::LoadConfig();
  if (!cfg.ok()) return output::ErrInternal(Error::Wrap("load config", cfg.error()));
  // Both output forms share this value: the build's MCP base with `/mcp/` appended.
  const std::string mcp_url = std::string(build::DefaultMCPBaseURL) + "/mcp/";
  if (json) {
    j::JsonArray users;
    // Accounts keep their config order. An empty account list still yields an empty `users` array.
    for (const auto& u : cfg->Users) {
      j::JsonObject o;
      o.set("userId", j::JsonValue(u.UserID));
      o.set("userName", j::JsonValue(u.UserName));
      users.push_back(j::JsonValue(std::move(o)));
    }
    j::JsonObject data;
    data.set("appId", j::JsonValue(build::AppID()));
    data.set("mcpURL", j::JsonValue(mcp_url));
    data.set("oauthURL", j::JsonValue(std::string(build::DefaultBaseURL)));
    data.set("users", j::JsonValue(std::move(users)));
    data.set("version", j::JsonValue(std::string(build::Version)));
    return output::PrintSuccess(*f.IO.Out, j::JsonValue(std::move(data)));
  }
  std::string out;
  out += "Version   : " + std::string(build::Version) + "\n";
  out += "App ID    : " + build::AppID() + "\n";
  out += "OAuth URL : " + std::string(build::DefaultBaseURL) + "\n";
  out += "MCP URL   : " + mcp_url + "\n";
  // Text form only: with no accounts it prints a login hint instead of an empty list.
  if (cfg->Users.empty()) {
    out += "Accounts : (none) — run `kelm-cli auth login`\n";
  } else {
    out += "Accounts :\n";
    for (const auto& u : cfg->Users) out += "  • " + u.UserName + " (" + u.UserID + ")\n";
  }
  return output::PrintText(*f.IO.Out, out);
}

Command newCmdConfig(cmdutil::Factory& f) {
  Command config;
  config.use = "config";
  config.short_help = "Show build and login information";

  Command show;
  show.use = "show";
  show.short_help = "Show version and login information";
  show.long_help = "Show the current build version, server endpoint, and logged-in accounts.";
  show.flags = {{"json", FlagType::Bool, "false", "Output as JSON"}};
  // The closure holds a raw pointer, so the Factory must outlive the returned command tree.
  cmdutil::Factory* factory = &f;
  show.run = [factory](const Invocation& inv) { return runShow(*factory, inv.Bool("json")); };

  // `config` itself has no run step, so Parse answers `kelm-cli config` alone with Kind::Help for
  // that path.
  config.children = {show};
  return config;
}

}  // namespace kelm::cmd
