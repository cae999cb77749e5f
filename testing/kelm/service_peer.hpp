#pragma once

// The community service's real peers for tests (service.mjs: oidc-provider with the
// device flow, and the MCP TypeScript SDK's Streamable HTTP server), run by node behind
// the service's real host name: a certificate of the test CA for it, and the CONNECT
// proxy routing it to node's ephemeral port.
//
//   ServicePeer service;
//   ASSERT_TRUE(service.start()) << ...;
//   env = service.environment();           // HTTPS_PROXY, SSL_CERT_FILE for kelm-cli
//   service.command("approve " + link + " alice");   // -> "approved"

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/process.hpp"
#include "testing/tls/loopback_peers.hpp"

namespace tarmel::testing::service {

class ServicePeer {
 public:
  static constexpr const char* kHost = "kelm.tarmel.ai";

  ServicePeer() = default;
  ServicePeer(const ServicePeer&) = delete;
  ServicePeer& operator=(const ServicePeer&) = delete;
  ~ServicePeer() { stop(); }

  // Starts the proxy and node, and waits until node listens.
  json::Result<void, std::string> start(const std::string& script = KELM_SERVICE_SCRIPT) {
    platform::ignore_sigpipe();
    if (auto s = peers_.start(); !s) return s.error();
    auto leaf = peers_.ca().issue({kHost}, "service");
    if (!leaf) return leaf.error();
    platform::SpawnOptions o;
    o.argv = {"node", script, leaf->cert_file, leaf->key_file, peers_.ca().ca_file()};
    o.search_path = true;
    auto child = platform::spawn(o);
    if (!child.ok()) return "cannot start node: " + child.error().message;
    child_.emplace(std::move(*child));
    // Its diagnostics, kept for failure messages (and so its pipe never fills).
    const int err_fd = child_->take_stderr();
    errors_ = std::thread([this, err_fd] {
      char buf[4096];
      ssize_t n;
      while ((n = ::read(err_fd, buf, sizeof buf)) > 0) {
        std::lock_guard lock(mutex_);
        stderr_.append(buf, static_cast<std::size_t>(n));
      }
      ::close(err_fd);
    });
    auto first = read_line(std::chrono::seconds(30));
    if (!first || first->rfind("port ", 0) != 0)
      return "node did not start: " + (first ? *first : std::string("no answer")) + "\n" + diagnostics();
    port_ = std::stoi(first->substr(5));
    peers_.proxy().route(kHost, port_);
    return {};
  }

  // Sends one command and gives its one-line answer ("error ..." when it failed).
  std::string command(const std::string& line, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    if (!child_) return "error not started";
    const std::string text = line + "\n";
    if (::write(child_->stdin_fd(), text.data(), text.size()) != static_cast<ssize_t>(text.size()))
      return "error cannot write to node";
    auto answer = read_line(limit);
    return answer ? *answer : "error no answer from node\n" + diagnostics();
  }

  // What a kelm-cli run needs to reach the service.
  std::vector<std::pair<std::string, std::string>> environment() const { return peers_.environment(); }
  // The same for this process (in-process clients).
  void apply_environment() const { peers_.apply_environment(); }
  tls::LoopbackPeers& peers() { return peers_; }

  std::string diagnostics() {
    std::lock_guard lock(mutex_);
    return stderr_;
  }

  void stop() {
    if (child_) {
      child_->close_stdin();  // node ends when its input closes
      auto ended = child_->wait_for(std::chrono::seconds(5));
      if (!ended.ok() || !*ended) {
        (void)child_->kill(9);
        (void)child_->wait();
      }
    }
    if (errors_.joinable()) errors_.join();
    child_.reset();
    peers_.stop();
  }

 private:
  std::optional<std::string> read_line(std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (true) {
      if (auto nl = buffer_.find('\n'); nl != std::string::npos) {
        std::string line = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        return line;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd p{child_->stdout_fd(), POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char buf[65536];
      const ssize_t n = ::read(child_->stdout_fd(), buf, sizeof buf);
      if (n <= 0) return std::nullopt;
      buffer_.append(buf, static_cast<std::size_t>(n));
    }
  }

  tls::LoopbackPeers peers_;
  std::optional<platform::Child> child_;
  std::thread errors_;
  std::mutex mutex_;
  std::string stderr_;
  std::string buffer_;
  int port_ = 0;
};

}  // namespace tarmel::testing::service
