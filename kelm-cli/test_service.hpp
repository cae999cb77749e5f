#pragma once

// Test helpers for commands that reach HTTPS peers: a logged-in account in a temporary
// directory, and the environment that sends the program through the loopback CONNECT
// proxy to the test servers, trusting the test CA.

#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "json/reader.hpp"
#include "json/writer.hpp"

#include "kelm-cli/internal/auth/token.hpp"
#include "kelm-cli/internal/output/output.hpp"
#include "kelm-cli/internal/upload/upload.hpp"
#include "kelm-cli/test_support.hpp"
#include "platform/process.hpp"
#include "testing/tls/loopback_peers.hpp"
#include "testing/tls/multipart.hpp"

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

// The service's MCP endpoint on its real host name, served by the MCP TypeScript SDK
// (testing/kelm/scripted_service.mjs) and answered from a script: one function per tool
// gives the call's result, and every call is recorded.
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
    r.set("content", tarmel::json::JsonValue::array());
    r.set("structuredContent", std::move(payload));
    return tarmel::json::JsonValue(std::move(r));
  }
  // A tools/call result whose first text content is the given text.
  static tarmel::json::JsonValue Text(std::string_view text) {
    auto r = Json(R"({"content":[{"type":"text","text":""}]})");
    r.as_object().find("content")->as_array()[0].as_object().set("text", tarmel::json::JsonValue(text));
    return r;
  }
  static tarmel::json::JsonValue Json(std::string_view text) {
    auto v = tarmel::json::parse(text);
    EXPECT_TRUE(v.ok()) << text;
    return v.ok() ? std::move(*v) : tarmel::json::JsonValue();
  }

  ScriptedService() = default;
  ScriptedService(const ScriptedService&) = delete;
  ScriptedService& operator=(const ScriptedService&) = delete;
  ~ScriptedService() {
    if (child_) {
      child_->close_stdin();  // the server ends with its input
      (void)child_->wait_for(std::chrono::seconds(5));
    }
    if (reader_.joinable()) reader_.join();
  }

  void Start(tarmel::testing::tls::LoopbackPeers& peers) {
    auto leaf = peers.ca().issue({kHost}, "scripted-service");
    ASSERT_TRUE(leaf.ok()) << leaf.error();
    tarmel::platform::SpawnOptions o;
    o.argv = {"node", KELM_SCRIPTED_SERVICE_SCRIPT, leaf->cert_file, leaf->key_file, kAccessToken};
    o.search_path = true;
    auto child = tarmel::platform::spawn(o);
    ASSERT_TRUE(child.ok()) << child.error().message;
    child_.emplace(std::move(*child));
    const std::string first = ReadLine(std::chrono::seconds(30));
    ASSERT_EQ(first.rfind("port ", 0), 0u) << "the scripted service did not start: " << first;
    peers.proxy().route(kHost, std::stoi(first.substr(5)));
    reader_ = std::thread([this] { Serve(); });
  }

  void On(const std::string& tool, Tool fn) {
    std::lock_guard lock(mu_);
    tools_[tool] = std::move(fn);
  }
  // Every call of the tool answers this payload as structured content.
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
  void ClearCalls() {
    std::lock_guard lock(mu_);
    calls_.clear();
  }

 private:
  // One line of the server's output, or empty at its end or when `limit` passes.
  std::string ReadLine(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      if (auto nl = buffer_.find('\n'); nl != std::string::npos) {
        std::string line = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        return line;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return {};
      pollfd p{child_->stdout_fd(), POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char buf[65536];
      const ssize_t n = ::read(child_->stdout_fd(), buf, sizeof buf);
      if (n <= 0) return {};
      buffer_.append(buf, static_cast<std::size_t>(n));
    }
  }

  void Reply(const std::string& line) {
    std::string_view rest = line;
    while (!rest.empty()) {
      const ssize_t n = ::write(child_->stdin_fd(), rest.data(), rest.size());
      if (n <= 0) return;
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
  }

  void Serve() {
    namespace j = tarmel::json;
    for (;;) {
      const std::string line = ReadLine(std::chrono::hours(1));
      if (line.empty()) return;
      const std::size_t sp1 = line.find(' ');
      const std::size_t sp2 = line.find(' ', sp1 + 1);
      const std::string kind = line.substr(0, sp1);
      const std::string id = line.substr(sp1 + 1, sp2 == std::string::npos ? std::string::npos : sp2 - sp1 - 1);
      if (kind == "list") {
        j::JsonValue result;
        {
          std::lock_guard lock(mu_);
          result = list_.is_object() ? list_ : Json(R"({"tools":[]})");
        }
        Reply("result " + id + " " + j::to_compact(result) + "\n");
        continue;
      }
      if (kind != "call" || sp2 == std::string::npos) continue;
      auto request = j::parse(line.substr(sp2 + 1));
      if (!request.ok()) continue;
      const j::JsonValue* name = request->find("name");
      const j::JsonValue* args = request->find("arguments");
      Call call{name && name->is_string() ? std::string(name->as_string()) : "", args ? *args : j::JsonValue()};
      Tool fn;
      {
        std::lock_guard lock(mu_);
        calls_.push_back(call);
        if (auto it = tools_.find(call.name); it != tools_.end()) fn = it->second;
      }
      if (fn)
        Reply("result " + id + " " + j::to_compact(fn(call.arguments)) + "\n");
      else
        Reply("error " + id + R"( {"code":-32602,"message":"unknown tool )" + call.name + "\"}\n");
    }
  }

  std::optional<tarmel::platform::Child> child_;
  std::string buffer_;
  std::thread reader_;
  mutable std::mutex mu_;
  std::map<std::string, Tool> tools_;
  tarmel::json::JsonValue list_;
  std::vector<Call> calls_;
};

// The table the program prints for these headers and rows.
inline std::string TableText(const std::vector<std::string>& headers, const std::vector<std::vector<std::string>>& rows) {
  output::StringWriter w;
  output::PrintTable(w, headers, rows);
  return w.text();
}

// A logged-in user of the program with the scripted service behind the proxy, and a
// storage service that takes uploads and names each file's id after its name.
class ServiceTest : public ::testing::Test {
 protected:
  static constexpr const char* kStorageHost = "up-z2.qiniup.com";

  void SetUp() override {
    auto started = peers.start();
    ASSERT_TRUE(started.ok()) << started.error();
    service.Start(peers);
    auto s = peers.serve({kStorageHost});
    ASSERT_TRUE(s.ok()) << s.error();
    storage = *s;
    storage->post("/", [](const httplib::Request& req, httplib::Response& res) {
      namespace tls = tarmel::testing::tls;
      auto parts = tls::parse_multipart(req.body, tls::multipart_boundary(req.get_header_value("Content-Type")));
      std::string name;
      if (parts.ok() && parts->size() == 2) {
        const std::string& d = (*parts)[1].disposition;
        if (const auto at = d.find("filename=\""); at != std::string::npos) name = d.substr(at + 10, d.size() - at - 11);
      }
      const bool image = upload::IsImage(name);
      res.set_content(std::string(R"({"resp_data":{")") + (image ? "image_id\":\"img-" : "file_id\":\"file-") + name +
                          "\"}}",
                      "application/json");
    });
    service.Returns("call_kelm_api", std::string(R"({"resp_data":{"upload_token":"tok","upload_zone":{"domains":[")") +
                                         kStorageHost + R"("]}}})");
    env = PeerEnv(dir, peers);
    LogIn(dir, env);
  }

  RunResult Run(const std::vector<std::string>& args) { return RunKelm(args, env); }
  // A file in the test's directory.
  std::string File(const std::string& name, const std::string& data = "data") {
    WriteFile(dir / name, data);
    return dir / name;
  }

  TempDir dir;
  tarmel::testing::tls::LoopbackPeers peers;
  ScriptedService service;
  tarmel::testing::tls::TlsServer* storage = nullptr;
  std::map<std::string, std::string> env;
};

}  // namespace kelm::testing
