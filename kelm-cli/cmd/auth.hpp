#pragma once

// The auth commands: log in with the device flow, see who is logged in, log out.

#include <initializer_list>
#include <string>
#include <string_view>

#include "kelm-cli/internal/auth/device_flow.hpp"
#include "kelm-cli/internal/client/client.hpp"
#include "kelm-cli/internal/cmdutil/factory.hpp"
#include "kelm-cli/internal/core/config.hpp"

namespace kelm::cmd {

struct loginOptions {
  bool jsonOutput = false;
  bool noWait = false;
  bool noBrowser = false;
  std::string deviceCode;
};

Status runLogin(cmdutil::Factory& f, const loginOptions& opts);
Status runLogout(cmdutil::Factory& f);
Status runStatus(cmdutil::Factory& f, bool json);
Status resumePendingAuth(cmdutil::Factory& f, const auth::PendingDeviceAuth& pending, bool json);
Status showLoginStatus(cmdutil::Factory& f, bool json);

struct SelfInfo {
  std::string UserID;
  std::string UserName;
};
// Asks the service who the token belongs to (the remote tool get_self_info).
Result<SelfInfo> fetchSelfInfo(const client::KelmClient& c);

bool containsAny(std::string_view text, std::initializer_list<std::string_view> words);

// The three-line box around the login title.
std::string loginBanner();

namespace detail {
// After polling gave a token: have the service confirm it, then keep it and record the
// account. `again` names the command to run when this fails; `cfg`, when given, is the
// configuration to record the account in, else it is read afresh.
Result<SelfInfo> finishLogin(cmdutil::Factory& f, const std::string& access_token, const std::string& client_id,
                             std::string_view again, core::Config* cfg);
// A polling status line: "  " and the text.
void progressLine(cmdutil::Factory& f, const std::string& line);
}  // namespace detail

}  // namespace kelm::cmd
