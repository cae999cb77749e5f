#pragma once

// Test helpers for commands that reach HTTPS peers: a logged-in account in a temporary
// directory, and the environment that sends the program through the loopback CONNECT
// proxy to the test servers, trusting the test CA.

#include <stdlib.h>

#include <map>
#include <string>

#include "kelm-cli/internal/auth/token.hpp"
#include "kelm-cli/test_support.hpp"
#include "testing/tls/loopback_peers.hpp"

namespace kelm::testing {

inline constexpr const char* kUserID = "42";
inline constexpr const char* kUserName = "Alice";
inline constexpr const char* kAccessToken = "test-access-token";

// Sets the variables for this process while it lives (tests run one at a time).
class ScopedEnv {
 public:
  explicit ScopedEnv(const std::map<std::string, std::string>& env) {
    for (const auto& [k, v] : env) {
      const char* old = ::getenv(k.c_str());
      saved_[k] = old ? std::optional<std::string>(old) : std::nullopt;
      if (v.empty())
        ::unsetenv(k.c_str());
      else
        ::setenv(k.c_str(), v.c_str(), 1);
    }
  }
  ~ScopedEnv() {
    for (const auto& [k, v] : saved_) {
      if (v)
        ::setenv(k.c_str(), v->c_str(), 1);
      else
        ::unsetenv(k.c_str());
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

// The account kUserID as the current user, with its token in the store.
inline void LogIn(const TempDir& dir, const std::map<std::string, std::string>& env) {
  WriteFile(dir / "config/config.json",
            std::string(R"({"deviceId":"d","users":[{"userId":")") + kUserID + R"(","userName":")" + kUserName +
                R"("}]})");
  ScopedEnv scoped(env);
  auto st = auth::StoreToken({kUserID, kUserName, "kelm-cli-d", kAccessToken, 1700000000000});
  ASSERT_TRUE(st.ok()) << st.error().text();
}

// BaseEnv with the peers' proxy and CA.
inline std::map<std::string, std::string> PeerEnv(const TempDir& dir,
                                                  const tarmel::testing::tls::LoopbackPeers& peers) {
  auto env = BaseEnv(dir);
  for (const auto& [k, v] : peers.environment())
    if (!v.empty()) env[k] = v;
  return env;
}

}  // namespace kelm::testing
