#pragma once

// Everything a test needs to reach HTTPS peers by their real host names: a temporary
// directory, the test CA, the CONNECT proxy, and loopback TLS servers routed by it.
//
//   LoopbackPeers peers;
//   ASSERT_TRUE(peers.start());
//   auto server = peers.serve({"api.example.com"});
//   (*server)->get("/v1/items", [](auto& req, auto& res) { ... });
//   peers.apply_environment();   // HTTPS_PROXY, SSL_CERT_FILE for this process
//   // or peers.environment() for a child process

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "json/error.hpp"
#include "testing/tls/connect_proxy.hpp"
#include "testing/tls/test_ca.hpp"
#include "testing/tls/tls_server.hpp"

namespace tarmel::testing::tls {

class LoopbackPeers {
 public:
  LoopbackPeers() = default;
  ~LoopbackPeers();
  LoopbackPeers(const LoopbackPeers&) = delete;
  LoopbackPeers& operator=(const LoopbackPeers&) = delete;

  // Makes the directory and the CA, and starts the proxy.
  json::Result<void, std::string> start();

  // Starts a TLS server with a certificate for `hosts` and routes each of them (port 443)
  // to it through the proxy. The server lives as long as the peers.
  json::Result<TlsServer*, std::string> serve(const std::vector<std::string>& hosts);

  // The variables that point a client at the peers: HTTPS_PROXY and SSL_CERT_FILE, and
  // the inherited proxy settings cleared (an empty value).
  std::vector<std::pair<std::string, std::string>> environment() const;
  // Sets them in this process (the empty ones are unset).
  void apply_environment() const;

  void stop();

  const std::string& dir() const { return dir_; }
  const TestCa& ca() const { return *ca_; }
  ConnectProxy& proxy() { return proxy_; }

 private:
  std::string dir_;
  std::unique_ptr<TestCa> ca_;
  ConnectProxy proxy_;
  std::vector<std::unique_ptr<Leaf>> leaves_;
  std::vector<std::unique_ptr<TlsServer>> servers_;
};

// Makes a fresh private directory under TMPDIR (or /tmp); empty, with `error` set, on
// failure.
std::string make_temp_dir(const std::string& prefix, std::string* error);

}  // namespace tarmel::testing::tls
