#pragma once

// A loopback HTTPS server for tests: cpp-httplib's SSLServer on 127.0.0.1 and an
// ephemeral port, presenting a certificate of the test CA. Handlers are set per test;
// the server records what it received, counts handlers running at once, can hold
// handlers until the test releases them, and can drop a connection without a reply.

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "json/error.hpp"
#include "testing/tls/test_ca.hpp"

namespace tarmel::testing::tls {

struct SeenRequest {
  std::string method;
  std::string path;    // without the query
  std::string target;  // as sent, query included
  httplib::Headers headers;
  std::string body;  // raw, multipart bodies included (see multipart.hpp)
};

class TlsServer {
 public:
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

  explicit TlsServer(const Leaf& leaf);
  ~TlsServer();
  TlsServer(const TlsServer&) = delete;
  TlsServer& operator=(const TlsServer&) = delete;

  // Routes, by cpp-httplib's path patterns. May be set before or after start().
  TlsServer& get(const std::string& pattern, Handler h);
  TlsServer& post(const std::string& pattern, Handler h);
  TlsServer& put(const std::string& pattern, Handler h);
  TlsServer& patch(const std::string& pattern, Handler h);
  TlsServer& del(const std::string& pattern, Handler h);

  json::Result<void, std::string> start();
  void stop();
  int port() const { return port_; }
  const std::vector<std::string>& hosts() const { return hosts_; }

  std::vector<SeenRequest> requests() const;
  std::size_t request_count() const;
  int in_flight() const;
  int max_in_flight() const;
  // Waits until at least n handlers run at once; false when `limit` passes first.
  bool wait_for_in_flight(int n, std::chrono::milliseconds limit) const;
  // Waits until at least n requests have arrived; false when `limit` passes first.
  bool wait_for_requests(std::size_t n, std::chrono::milliseconds limit) const;

  // For handlers: block until release() (or stop()). A held handler still counts as
  // in flight, so a test can see how many requests a client has out at once.
  void hold() const;
  void release();

  // For handlers: close the request's connection at once; the client gets no reply.
  static void drop_connection(const httplib::Request& req);

 private:
  Handler counted(Handler h);

  httplib::SSLServer server_;
  std::vector<std::string> hosts_;
  std::thread thread_;
  int port_ = 0;
  bool running_ = false;

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<SeenRequest> seen_;
  int in_flight_ = 0;
  int max_in_flight_ = 0;
  bool released_ = false;
};

}  // namespace tarmel::testing::tls
