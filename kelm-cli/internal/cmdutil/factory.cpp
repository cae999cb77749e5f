/*
 * Builds the default Factory: file-descriptor streams for 0, 1 and 2, plus three builders that
 * read their state afresh on each call. config loads the file, makes sure a device id exists and
 * converts it. auth_config also requires a recorded user whose token can be read. kelm_client runs
 * auth_config, reads that user's token again and builds the client for the default MCP base URL.
 */
#include "kelm-cli/internal/cmdutil/factory.hpp"

#include "kelm-cli/internal/auth/token.hpp"
#include "kelm-cli/internal/build/build.hpp"
#include "kelm-cli/internal/keychain/keychain.hpp"
#include "kelm-cli/internal/output/output.hpp"

namespace kelm::cmdutil {

IOStreams DefaultIOStreams() {
  return IOStreams{0, std::make_shared<output::FdWriter>(1), std::make_shared<output::FdWriter>(2)};
}

namespace {

Result<core::CliConfig> config() {
  auto c = core::LoadConfig();
  if (!c.ok()) return c.error();
  // When the file cannot be written, the fresh device id serves this run only.
  (void)core::EnsureDeviceID(*c);
  return c->ToCLIConfig();
}

Result<core::CliConfig> auth_config() {
  const std::string login_hint = "run `kelm-cli auth login` to authenticate";
  auto c = config();
  // Every failure here becomes an authentication error carrying a hint to log in.
  if (!c.ok()) return output::ErrAuth(login_hint, "could not load configuration: " + c.error().text());
  if (c->UserID.empty()) return output::ErrAuth(login_hint, "not logged in");
  auto token = auth::LoadToken(c->UserID);
  if (!token.ok()) {
    // A token that is simply absent gets a re-login hint. Any other read failure points at the
    // credential store.
    if (token.error().Is(keychain::ErrNotFound()))
      return output::ErrAuth("run `kelm-cli auth login` to re-authenticate", "no stored token for user " + c->UserID);
    return output::ErrAuth("check your local credential store and try `kelm-cli auth login` again",
                           "could not read stored token for user " + c->UserID + ": " + token.error().text());
  }
  return std::move(*c);
}

Result<client::KelmClient> kelm_client() {
  auto c = auth_config();
  if (!c.ok()) return c.error();
  // auth_config returns only the configuration, so the token is read a second time here to build
  // the client.
  auto token = auth::LoadToken(c->UserID);
  if (!token.ok())
    return output::ErrAuth("run `kelm-cli auth login` to re-authenticate",
                           "could not read token from keychain: " + token.error().text());
  return client::New(build::DefaultMCPBaseURL, token->AccessToken, build::Version);
}

}  // namespace

Factory NewDefault(IOStreams io) { return Factory{std::move(io), config, auth_config, kelm_client}; }

}  // namespace kelm::cmdutil
