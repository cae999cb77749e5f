#pragma once

// Test helpers for commands that reach HTTPS peers: a logged-in account in a temporary
// directory, and the environment that sends the program through the loopback CONNECT
// proxy to the test servers, trusting the test CA.

#include <stdlib.h>

#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "json/reader.hpp"
#include "json/writer.hpp"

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

// The service's MCP endpoint on its real host name, answering JSON-RPC from a script:
// one function per tool gives the call's "result", and every call is recorded.
class ScriptedService {
 public:
  using Tool = std::function<tarmel::json::JsonValue(const tarmel::json::JsonValue& arguments)>;
  struct Call {
    std::string name;
    tarmel::json::JsonValue arguments;
    std::string Args() const { return tarmel::json::to_compact(arguments); }
  };

  static constexpr const char* kHost = "kelm.tarmel.ai";

  // A tools/call result whose structured content is the payload.
  static tarmel::json::JsonValue Structured(tarmel::json::JsonValue payload) {
    tarmel::json::JsonObject r;
    r.set("structuredContent", std::move(payload));
    return tarmel::json::JsonValue(std::move(r));
  }
  // A tools/call result whose first text content is the payload's JSON text.
  static tarmel::json::JsonValue AsText(const tarmel::json::JsonValue& payload) {
    auto r = tarmel::json::parse(R"({"content":[{"type":"text","text":""}]})");
    r->as_object().find("content")->as_array()[0].as_object().set("text", tarmel::json::JsonValue(
                                                                               tarmel::json::to_compact(payload)));
    return std::move(*r);
  }
  static tarmel::json::JsonValue Json(std::string_view text) {
    auto v = tarmel::json::parse(text);
    EXPECT_TRUE(v.ok()) << text;
    return v.ok() ? std::move(*v) : tarmel::json::JsonValue();
  }

  void Start(tarmel::testing::tls::LoopbackPeers& peers) {
    auto s = peers.serve({kHost});
    ASSERT_TRUE(s.ok()) << s.error();
    server = *s;
    server->post("/topic/mcp", [this](const httplib::Request& req, httplib::Response& res) { Answer(req, res); });
  }

  void On(const std::string& tool, Tool fn) {
    std::lock_guard lock(mu_);
    tools_[tool] = std::move(fn);
  }
  // Every call of the tool answers this payload.
  void Returns(const std::string& tool, std::string_view payload_json) {
    auto payload = Json(payload_json);
    On(tool, [payload](const tarmel::json::JsonValue&) { return Structured(payload); });
  }
  // What tools/list answers.
  void ListReturns(std::string_view result_json) {
    std::lock_guard lock(mu_);
    list_ = Json(result_json);
  }

  std::vector<Call> Calls() const {
    std::lock_guard lock(mu_);
    return calls_;
  }
  std::vector<Call> CallsOf(const std::string& tool) const {
    std::vector<Call> out;
    for (auto& c : Calls())
      if (c.name == tool) out.push_back(c);
    return out;
  }

  tarmel::testing::tls::TlsServer* server = nullptr;

 private:
  void Answer(const httplib::Request& req, httplib::Response& res) {
    namespace j = tarmel::json;
    auto body = j::parse(req.body);
    ASSERT_TRUE(body.ok() && body->is_object()) << req.body;
    if (req.get_header_value("Authorization") != std::string("Bearer ") + kAccessToken) {
      res.status = 401;
      res.set_content(R"({"msg":"bad token"})", "application/json");
      return;
    }
    j::JsonObject reply;
    reply.set("jsonrpc", j::JsonValue("2.0"));
    reply.set("id", body->find("id") ? *body->find("id") : j::JsonValue());
    const auto* method = body->find("method");
    const std::string m = method && method->is_string() ? std::string(method->as_string()) : "";
    if (m == "tools/list") {
      std::lock_guard lock(mu_);
      reply.set("result", list_.is_object() ? list_ : Json(R"({"tools":[]})"));
    } else if (m == "tools/call") {
      const auto* params = body->find("params");
      const auto* name = params ? params->find("name") : nullptr;
      const auto* args = params ? params->find("arguments") : nullptr;
      Call call{name && name->is_string() ? std::string(name->as_string()) : "", args ? *args : j::JsonValue()};
      Tool fn;
      {
        std::lock_guard lock(mu_);
        calls_.push_back(call);
        if (auto it = tools_.find(call.name); it != tools_.end()) fn = it->second;
      }
      if (fn) {
        reply.set("result", fn(call.arguments));
      } else {
        reply.set("error", Json(R"({"code":-32602,"message":"unknown tool"})"));
      }
    } else {
      reply.set("error", Json(R"({"code":-32601,"message":"method not found"})"));
    }
    res.set_content(j::to_compact(j::JsonValue(std::move(reply))), "application/json");
  }

  mutable std::mutex mu_;
  std::map<std::string, Tool> tools_;
  tarmel::json::JsonValue list_;
  std::vector<Call> calls_;
};

}  // namespace kelm::testing
