/*
 * Implements login through the device flow, along with logout, the account lookup and the login
 * banner. runLogin loads the config and makes sure it has a device ID, because the client ID is
 * built from it. It then gets a device code, either a new one or one passed in, and records it as
 * pending before any polling starts. With --no-wait it stops after printing the instructions.
 * Otherwise it polls for a token and hands it to finishLogin, which verifies the token with
 * get_self_info, stores it, records the account in the config and only then clears the pending
 * record.
 */
#include <chrono>

#include "kelm-cli/cmd/auth.hpp"
#include "kelm-cli/internal/auth/token.hpp"
#include "kelm-cli/internal/browser/browser.hpp"
#include "kelm-cli/internal/build/build.hpp"
#include "kelm-cli/internal/core/config.hpp"
#include "kelm-cli/internal/output/output.hpp"
#include "platform/text.hpp"
#include "platform/time.hpp"

namespace kelm::cmd {

namespace j = tarmel::json;

namespace {

// ANSI escapes for bold, green and reset, used only in the printed login instructions.
const char* kBold = "\x1b[1m";
const char* kGreen = "\x1b[32m";
const char* kReset = "\x1b[0m";

// Write failures are ignored, because these lines are progress messages only.
void say(cmdutil::Factory& f, const std::string& text) { (void)output::PrintText(*f.IO.Out, text); }

}  // namespace

// Plain substring search that returns true on the first word found. An empty list gives false, and
// an empty word always matches, because find of "" returns 0.
bool containsAny(std::string_view text, std::initializer_list<std::string_view> words) {
  for (std::string_view w : words)
    if (text.find(w) != std::string_view::npos) return true;
  return false;
}

// Centres the title in a 41-column box by display width rather than byte count. The odd column
// goes to the right: for a width of 13, left is (41-13)/2 = 14 and right is 41-13-14 = 14. The
// rule repeats the box-drawing character 41 times, one per column.
std::string loginBanner() {
  constexpr std::size_t kWidth = 41;
  const std::string title = "Kelm 授权登录";
  const std::size_t width = output::DisplayWidth(title);
  const std::size_t left = (kWidth - width) / 2, right = kWidth - width - left;
  std::string rule;
  for (std::size_t i = 0; i < kWidth; ++i) rule += "─";
  return "┌" + rule + "┐\n│" + std::string(left, ' ') + title + std::string(right, ' ') + "│\n└" + rule + "┘\n";
}

// Calls get_self_info with no arguments and requires a "user" object. user_id may be a string or a
// number and is turned into text; null, absent or empty counts as missing, and any other kind,
// such as a bool or an object, is an error. name is taken only when it is a string and may be left
// empty.
Result<SelfInfo> fetchSelfInfo(const client::KelmClient& c) {
  auto payload = c.CallMCP(nullptr, "get_self_info", std::nullopt);
  if (!payload.ok()) return payload.error();
  const j::JsonValue* user = payload->find("user");
  if (!user || !user->is_object()) return Error::New("missing 'user' field in get_self_info response");
  SelfInfo info;
  if (const j::JsonValue* id = user->find("user_id")) {
    // The id names the account's files and is sent back to the service: a number is
    // kept in its exact digits, and a value that is no id at all is refused.
    switch (id->kind()) {
      case j::JsonValue::Kind::String:
      case j::JsonValue::Kind::U64:
      case j::JsonValue::Kind::I64:
      case j::JsonValue::Kind::F64: info.UserID = client::GeneralText(*id); break;
      case j::JsonValue::Kind::Null: break;
      default: return Error::New("invalid 'user_id' in get_self_info response");
    }
  }
  if (info.UserID.empty()) return Error::New("missing 'user_id' in get_self_info response");
  if (const j::JsonValue* name = user->find("name"); name && name->is_string()) info.UserName = name->as_string();
  return info;
}

namespace detail {

// Verifies the token with a new client built from the default MCP address and this token, since
// the token is not stored yet. Steps run in a fixed order: verify, store the token, upsert the
// user, save the config, delete the pending record. A failure stops the sequence, so the pending
// record survives any failed step and can be resumed.
Result<SelfInfo> finishLogin(cmdutil::Factory& f, const std::string& access_token, const std::string& client_id,
                             std::string_view again, core::Config* cfg) {
  say(f, "Verifying token…\n");
  auto info = fetchSelfInfo(client::New(build::DefaultMCPBaseURL, access_token, build::Version));
  if (!info.ok())
    return output::ErrAuth("the token was issued but could not be verified — run `kelm-cli " + std::string(again) +
                               "` to try again",
                           "get_self_info failed: " + info.error().text());
  auth::StoredToken t;
  t.UserID = info->UserID;
  t.UserName = info->UserName;
  t.AppID = client_id;
  t.AccessToken = access_token;
  // GrantedAt is stored in milliseconds since the Unix epoch.
  t.GrantedAt = static_cast<std::int64_t>(tarmel::platform::unix_time_ms());
  if (auto st = auth::StoreToken(t); !st.ok()) return output::ErrInternal(Error::Wrap("store token", st.error()));
  // loaded is declared at function scope so cfg can point at it until SaveConfig below.
  core::Config loaded;
  if (!cfg) {
    auto c = core::LoadConfig();
    if (!c.ok()) return output::ErrInternal(Error::Wrap("load config", c.error()));
    loaded = std::move(*c);
    cfg = &loaded;
  }
  cfg->UpsertUser(info->UserID, info->UserName);
  if (auto st = core::SaveConfig(*cfg); !st.ok()) return output::ErrInternal(Error::Wrap("save config", st.error()));
  (void)auth::DeletePendingDevice();
  return info;
}

void progressLine(cmdutil::Factory& f, const std::string& line) { say(f, "  " + line + "\n"); }

}  // namespace detail

Status runLogin(cmdutil::Factory& f, const loginOptions& opts) {
  auto cfg = core::LoadConfig();
  if (!cfg.ok()) return output::ErrInternal(Error::Wrap("load config", cfg.error()));
  if (auto st = core::EnsureDeviceID(*cfg); !st.ok())
    return output::ErrInternal(Error::Wrap("ensure device id", st.error()));

  // The client ID "kelm-cli-" plus the device ID depends on EnsureDeviceID having run just above.
  const auth::DeviceAuthRequest req{"kelm-cli-" + cfg->DeviceID, std::string(build::DefaultBaseURL)};
  const auth::DeviceFlow flow = auth::NewDeviceFlow();
  auth::DeviceAuthResponse resp;
  // Resuming has no server response to restore, so a 300-second expiry and the default poll
  // interval are assumed. UserCode and VerificationURIComplete stay empty, so no link is shown and
  // --no-wait with --json prints them as empty strings.
  if (!opts.deviceCode.empty()) {
    resp.DeviceCode = opts.deviceCode;
    resp.ExpiresIn = 300;
    resp.Interval = auth::defaultPollInterval;
    // Both branches save the pending request before polling, so an interrupted login leaves a
    // record that can be resumed.
    if (auto st = auth::SavePendingDevice(&resp, req); !st.ok())
      return output::ErrInternal(Error::Wrap("save pending device auth", st.error()));
    say(f, "Resuming authorization polling…\n");
  } else {
    auto got = flow.RequestDeviceCode(nullptr, req);
    if (!got.ok()) return output::ErrNetwork(Error::Wrap("request device code", got.error()));
    resp = std::move(*got);
    if (auto st = auth::SavePendingDevice(&resp, req); !st.ok())
      return output::ErrInternal(Error::Wrap("save pending device auth", st.error()));
    // The banner carries escapes of its own, so only the server's link and code are
    // cleaned here, and it is written as it is.
    using tarmel::platform::terminal_text;
    std::string text = loginBanner() + "\n";
    text += std::string(kBold) + "请访问以下链接完成授权：" + kReset + "\n\n";
    text += std::string("  ") + kGreen + "→" + kReset + "  " + kBold + terminal_text(resp.VerificationURIComplete) +
            kReset + "\n\n";
    if (!resp.UserCode.empty()) text += "  确认码：" + terminal_text(resp.UserCode) + "\n\n";
    (void)f.IO.Out->Write(text);
    // The browser is skipped with --no-browser or when the server gave no link. A failure to open
    // it only prints a warning on stderr and polling still goes ahead.
    if (!opts.noBrowser && !resp.VerificationURIComplete.empty()) {
      if (auto st = browser::OpenURL(resp.VerificationURIComplete); !st.ok())
        (void)output::PrintText(*f.IO.ErrOut,
                                "warning: 自动打开浏览器失败，请手动访问上方链接: " + st.error().text() + "\n");
    }
  }

  if (opts.noWait) {
    // With --json the device details print first, but the plain instructions below are printed in
    // both cases.
    if (opts.jsonOutput) {
      j::JsonObject o;
      o.set("device_code", j::JsonValue(resp.DeviceCode));
      o.set("user_code", j::JsonValue(resp.UserCode));
      o.set("verification_uri_complete", j::JsonValue(resp.VerificationURIComplete));
      if (auto st = output::PrintSuccess(*f.IO.Out, j::JsonValue(std::move(o))); !st.ok()) return st;
    }
    say(f, "After completing authorization, run one of:\n  kelm-cli auth status\n  kelm-cli auth login --device-code " +
               resp.DeviceCode + "\n");
    return {};
  }

  say(f, "等待授权中，请访问链接完成授权…\n");
  // Each status line from polling is printed indented by two spaces.
  auto token = flow.PollToken(nullptr, req, resp, [&f](const std::string& line) { detail::progressLine(f, line); });
  if (!token.ok()) return output::ErrAuth("run `kelm-cli auth login` to try again", token.error().text());

  // Passes the config already loaded, with its device ID, so finishLogin records the user in it
  // instead of reading the file again.
  auto info = detail::finishLogin(f, token->AccessToken, req.ClientID, "auth login", &*cfg);
  if (!info.ok()) return info.error();
  if (opts.jsonOutput) {
    j::JsonObject o;
    o.set("userId", j::JsonValue(info->UserID));
    o.set("userName", j::JsonValue(info->UserName));
    return output::PrintSuccess(*f.IO.Out, j::JsonValue(std::move(o)));
  }
  return output::PrintText(*f.IO.Out, "✓ Logged in as " + info->UserName + " (" + info->UserID + ")\n");
}

// Acts only on the first recorded user. With no users it prints "Not logged in." and returns the
// write status.
Status runLogout(cmdutil::Factory& f) {
  auto cfg = core::LoadConfig();
  if (!cfg.ok()) return output::ErrInternal(Error::Wrap("load config", cfg.error()));
  if (cfg->Users.empty()) return f.IO.Out->Write("Not logged in.\n");
  // The user is copied because RemoveUser changes Users, which would invalidate a reference to its
  // first element before the final message is built.
  const core::AppUser user = cfg->Users.front();
  // The token is deleted before the config is changed; if deletion fails, the config still lists
  // the user.
  if (auto st = auth::DeleteToken(user.UserID); !st.ok())
    return output::ErrInternal(Error::Wrap("delete token", st.error()));
  cfg->RemoveUser(user.UserID);
  if (auto st = core::SaveConfig(*cfg); !st.ok()) return output::ErrInternal(Error::Wrap("save config", st.error()));
  return output::PrintText(*f.IO.Out, "✓ Logged out " + user.UserName + " (" + user.UserID + ")\n");
}

}  // namespace kelm::cmd
