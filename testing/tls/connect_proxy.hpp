#pragma once

// A loopback CONNECT proxy for tests. Set through HTTPS_PROXY, it lets client code run
// against its real default URLs: each `CONNECT host:port` is tunnelled to the loopback
// server registered for that host name, and refused (403) for any other host. It keeps
// the list of hosts asked for.

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "json/error.hpp"

namespace tarmel::testing::tls {

class ConnectProxy {
 public:
  ConnectProxy();
  ~ConnectProxy();
  ConnectProxy(const ConnectProxy&) = delete;
  ConnectProxy& operator=(const ConnectProxy&) = delete;

  // Tunnels `CONNECT host:port` to 127.0.0.1:loopback_port. Host names match without
  // regard to case. May be called at any time.
  void route(const std::string& host, int loopback_port, int port = 443);

  json::Result<void, std::string> start();
  void stop();
  int port() const { return port_; }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // "host:port" of every CONNECT, in arrival order, refused ones included.
  std::vector<std::string> asked() const;
  // Called from the connection's thread for every CONNECT (host:port, whether routed).
  void on_asked(std::function<void(const std::string&, bool)> observer);

 private:
  void accept_loop();
  void serve(int client);
  int find_route(const std::string& host_port) const;

  int listen_fd_ = -1;
  int wake_[2] = {-1, -1};
  int port_ = 0;
  std::thread acceptor_;

  mutable std::mutex mutex_;
  std::map<std::string, int> routes_;
  std::vector<std::string> asked_;
  std::function<void(const std::string&, bool)> observer_;
  std::vector<std::thread> connections_;
};

}  // namespace tarmel::testing::tls
