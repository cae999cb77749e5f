/*
 * Sets up the loopback HTTPS peers a test needs. start makes a private temporary directory,
 * creates the test CA inside it and starts the CONNECT proxy. serve then has that CA issue a leaf
 * certificate for a group of host names, starts a TLS server with it and points the proxy at that
 * server for each name. environment and apply_environment publish the proxy URL and the CA file to
 * a client. stop takes everything down again. serve refuses to run until start has created the CA.
 */
#include "testing/tls/loopback_peers.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

namespace tarmel::testing::tls {

namespace {

// Every variable through which libcurl could pick a different proxy or skip it.
constexpr const char* kProxyVariables[] = {"https_proxy", "HTTPS_PROXY", "http_proxy",
                                           "HTTP_PROXY",  "all_proxy",   "ALL_PROXY",
                                           "no_proxy",    "NO_PROXY"};

}  // namespace

// mkdtemp replaces the six trailing X's, so "tarmel-tls-" under /tmp becomes something like
// /tmp/tarmel-tls-a1B2c3. An unset or empty TMPDIR falls back to /tmp. On failure it returns an
// empty string.
std::string make_temp_dir(const std::string& prefix, std::string* error) {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/" + prefix + "XXXXXX";
  // mkdtemp rewrites the template in place, so it needs a mutable, NUL-terminated copy rather than
  // the std::string's buffer.
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  if (!::mkdtemp(buf.data())) {
    if (error) *error = "mkdtemp " + pattern + ": " + std::strerror(errno);
    return {};
  }
  return std::string(buf.data());
}

LoopbackPeers::~LoopbackPeers() { stop(); }

// Order matters: the CA needs the directory, and the proxy is started only once both exist. An
// error string from any step is returned as is.
json::Result<void, std::string> LoopbackPeers::start() {
  std::string error;
  dir_ = make_temp_dir("tarmel-tls-", &error);
  if (dir_.empty()) return error;
  auto ca = TestCa::create(dir_);
  if (!ca) return ca.error();
  ca_ = std::make_unique<TestCa>(std::move(*ca));
  return proxy_.start();
}

// The stem counts the servers made so far: the first call writes server-0.pem and the second
// server-1.pem. Each Leaf is heap-held in leaves_, so its address stays stable as the vector
// grows. Routing happens only after start, once the server's port is known, and always for port
// 443.
json::Result<TlsServer*, std::string> LoopbackPeers::serve(const std::vector<std::string>& hosts) {
  if (!ca_) return std::string("the peers are not started");
  auto leaf = ca_->issue(hosts, "server-" + std::to_string(servers_.size()));
  if (!leaf) return leaf.error();
  leaves_.push_back(std::make_unique<Leaf>(std::move(*leaf)));
  auto server = std::make_unique<TlsServer>(*leaves_.back());
  if (auto started = server->start(); !started) return started.error();
  for (const auto& h : hosts) proxy_.route(h, server->port());
  servers_.push_back(std::move(server));
  return servers_.back().get();
}

// Every proxy variable is listed empty, so apply_environment unsets it. Only HTTPS_PROXY then
// receives the proxy URL. Before start, SSL_CERT_FILE is empty too.
std::vector<std::pair<std::string, std::string>> LoopbackPeers::environment() const {
  std::vector<std::pair<std::string, std::string>> env;
  for (const char* name : kProxyVariables) env.emplace_back(name, "");
  for (auto& [name, value] : env) {
    if (name == "HTTPS_PROXY") value = proxy_.url();
  }
  env.emplace_back("SSL_CERT_FILE", ca_ ? ca_->ca_file() : std::string());
  return env;
}

void LoopbackPeers::apply_environment() const {
  for (const auto& [name, value] : environment()) {
    if (value.empty()) {
      ::unsetenv(name.c_str());
    } else {
      ::setenv(name.c_str(), value.c_str(), 1);
    }
  }
}

void LoopbackPeers::stop() {
  // Tunnels first: their closing ends the servers' kept-alive connections at once.
  proxy_.stop();
  for (auto& s : servers_) s->stop();
  servers_.clear();
  // dir_ is cleared after removal, so a second stop skips it. Removal errors are ignored.
  if (!dir_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
    dir_.clear();
  }
}

}  // namespace tarmel::testing::tls
