/*
 * Implements `auth status`, which either finishes an interrupted device login or reports the
 * stored one. runStatus first looks for a pending device authorization record. If there is one,
 * resumePendingAuth rebuilds the device response from it and polls for the token until login
 * completes. If there is none, showLoginStatus reads the configuration's first user and that
 * user's stored token. Every outcome comes back as a Status from the output helpers, printed as
 * JSON or as text depending on the json flag.
 */
#include "kelm-cli/cmd/auth.hpp"
#include "kelm-cli/internal/auth/token.hpp"
#include "kelm-cli/internal/core/config.hpp"
#include "kelm-cli/internal/keychain/keychain.hpp"
#include "kelm-cli/internal/output/output.hpp"

namespace kelm::cmd {

namespace j = tarmel::json;

Status runStatus(cmdutil::Factory& f, bool json) {
  // The result carries two layers: an error when the record cannot be read or decoded, and an
  // empty value when there is no record. A damaged record ends here as an internal error (exit 5
  // in the tests) and is left on disk.
  auto pending = auth::LoadPendingDevice();
  if (!pending.ok()) return output::ErrInternal(Error::Wrap("load pending device auth", pending.error()));
  // The first dereference unwraps the result and the second unwraps the present record.
  if (*pending) return resumePendingAuth(f, **pending, json);
  return showLoginStatus(f, json);
}

Status resumePendingAuth(cmdutil::Factory& f, const auth::PendingDeviceAuth& pending, bool json) {
  const auth::DeviceFlow flow = auth::NewDeviceFlow();
  auth::DeviceAuthResponse resp;
  resp.DeviceCode = pending.DeviceCode;
  resp.VerificationURIComplete = pending.VerificationURIComplete;
  resp.UserCode = pending.UserCode;
  resp.ExpiresIn = 300;  // from now, not from the record
  // A record whose interval is zero or negative polls at the default interval instead.
  resp.Interval = pending.Interval > 0 ? pending.Interval : auth::defaultPollInterval;
  // The poll uses the client id and base URL saved in the record, not the current configuration,
  // so it goes to the client the device code was issued to.
  const auth::DeviceAuthRequest req{pending.ClientID, pending.BaseURL};

  std::string text = "Found pending device authorization, resuming…\n\n";
  // A record created with `--device-code` has an empty link, and then only the waiting line is
  // printed.
  if (!resp.VerificationURIComplete.empty())
    text += "  请访问以下链接完成授权：\n  " + resp.VerificationURIComplete + "\n\n";
  text += "等待授权中…\n";
  (void)output::PrintText(*f.IO.Out, text);

  auto token = flow.PollToken(nullptr, req, resp, [&f](const std::string& line) { detail::progressLine(f, line); });
  if (!token.ok()) {
    // A refused or expired code will not come good: forget it. Anything else (the
    // network, an odd answer) may, so the record stays for another try.
    if (containsAny(token.error().text(), {"已拒绝", "access_denied", "已过期", "expired"}))
      (void)auth::DeletePendingDevice();
    // Every poll failure, whether or not the record was forgotten, becomes an auth error (exit 11)
    // whose hint points back to this command.
    return output::ErrAuth("run `kelm-cli auth status` to try again", token.error().text());
  }
  // finishLogin's error is returned as it is, so its own type and hint reach the user.
  auto info = detail::finishLogin(f, token->AccessToken, pending.ClientID, "auth status", nullptr);
  if (!info.ok()) return info.error();
  if (json) {
    j::JsonObject o;
    o.set("loggedIn", j::JsonValue(true));
    o.set("resumed", j::JsonValue(true));
    o.set("userId", j::JsonValue(info->UserID));
    o.set("userName", j::JsonValue(info->UserName));
    return output::PrintSuccess(*f.IO.Out, j::JsonValue(std::move(o)));
  }
  return output::PrintText(*f.IO.Out, "✓ Logged in as " + info->UserName + " (" + info->UserID + ")\n");
}

Status showLoginStatus(cmdutil::Factory& f, bool json) {
  auto cfg = core::LoadConfig();
  if (!cfg.ok()) return output::ErrInternal(Error::Wrap("load config", cfg.error()));
  // An empty user list is reported as a successful answer (exit 0), not as an error.
  if (cfg->Users.empty()) {
    if (json) {
      j::JsonObject o;
      o.set("loggedIn", j::JsonValue(false));
      o.set("reason", j::JsonValue("no user"));
      return output::PrintSuccess(*f.IO.Out, j::JsonValue(std::move(o)));
    }
    return f.IO.Out->Write("Not logged in. Run `kelm-cli auth login`.\n");
  }
  // Only the first configured user is looked at, and any others are not reported.
  const core::AppUser& user = cfg->Users.front();
  auto token = auth::LoadToken(user.UserID);
  if (!token.ok()) {
    // A token absent from the keychain is an ordinary logged-out state with exit 0. Any other read
    // failure, such as a token sealed under a key the keychain no longer holds, becomes an auth
    // error with exit 11.
    if (token.error().Is(keychain::ErrNotFound())) {
      if (json) {
        j::JsonObject o;
        o.set("loggedIn", j::JsonValue(false));
        o.set("reason", j::JsonValue("token not found in keychain"));
        o.set("userId", j::JsonValue(user.UserID));
        return output::PrintSuccess(*f.IO.Out, j::JsonValue(std::move(o)));
      }
      return output::PrintText(*f.IO.Out, "Token missing for " + user.UserName + " (" + user.UserID +
                                              "). Run `kelm-cli auth login`.\n");
    }
    return output::ErrAuth("check your local credential store and try `kelm-cli auth login` again",
                           "could not read stored token for user " + user.UserID + ": " + token.error().text());
  }
  if (json) {
    j::JsonObject o;
    // These values come from the stored token record, not from the configuration's user entry.
    o.set("appId", j::JsonValue(token->AppID));
    o.set("loggedIn", j::JsonValue(true));
    o.set("userId", j::JsonValue(token->UserID));
    o.set("userName", j::JsonValue(token->UserName));
    return output::PrintSuccess(*f.IO.Out, j::JsonValue(std::move(o)));
  }
  return output::PrintText(*f.IO.Out, "✓ Logged in as " + token->UserName + " (" + token->UserID +
                                          ")\n  App ID : " + token->AppID + "\n");
}

}  // namespace kelm::cmd
