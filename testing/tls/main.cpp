// loopback_peers: the loopback HTTPS peers for tests whose servers run in another
// process (node, for example).
//
//   loopback_peers certs DIR HOST...
//     Makes a test CA and one server certificate for all the HOSTs: DIR/ca.pem (for
//     SSL_CERT_FILE), DIR/server.pem and DIR/server.key.
//   loopback_peers proxy [--route HOST[:PORT]=LOOPBACK_PORT]...
//     Runs the CONNECT proxy (for HTTPS_PROXY) on 127.0.0.1. Prints "port N" once it
//     listens, then "asked HOST:PORT" or "refused HOST:PORT" for every CONNECT. Further
//     routes can be given on standard input as "route HOST[:PORT]=LOOPBACK_PORT" lines
//     (each answered with "routed HOST:PORT"). Ends when standard input closes.

#include <cstdio>
#include <iostream>
#include <mutex>
#include <string>
#include <vector>

#include "testing/tls/connect_proxy.hpp"
#include "testing/tls/test_ca.hpp"

namespace {

using tarmel::testing::tls::ConnectProxy;
using tarmel::testing::tls::TestCa;

std::mutex out_mutex;

void say(const std::string& line) {
  std::lock_guard lock(out_mutex);
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

int usage() {
  std::fputs(
      "usage: loopback_peers certs DIR HOST...\n"
      "       loopback_peers proxy [--route HOST[:PORT]=LOOPBACK_PORT]...\n",
      stderr);
  return 2;
}

// "HOST[:PORT]=LOOPBACK_PORT"
bool add_route(ConnectProxy& proxy, const std::string& route, std::string* routed) {
  auto eq = route.rfind('=');
  if (eq == std::string::npos || eq == 0) return false;
  std::string host = route.substr(0, eq);
  int port = 443;
  auto colon = host.rfind(':');
  if (colon != std::string::npos && host.find(']') == std::string::npos) {
    try {
      port = std::stoi(host.substr(colon + 1));
    } catch (...) {
      return false;
    }
    host.resize(colon);
  }
  int loopback = 0;
  try {
    loopback = std::stoi(route.substr(eq + 1));
  } catch (...) {
    return false;
  }
  if (host.empty() || port <= 0 || port > 65535 || loopback <= 0 || loopback > 65535) return false;
  proxy.route(host, loopback, port);
  if (routed) *routed = host + ":" + std::to_string(port);
  return true;
}

int certs(const std::vector<std::string>& args) {
  if (args.size() < 2) return usage();
  auto ca = TestCa::create(args[0]);
  if (!ca) {
    std::fprintf(stderr, "loopback_peers: %s\n", ca.error().c_str());
    return 1;
  }
  auto leaf = ca->issue(std::vector<std::string>(args.begin() + 1, args.end()), "server");
  if (!leaf) {
    std::fprintf(stderr, "loopback_peers: %s\n", leaf.error().c_str());
    return 1;
  }
  return 0;
}

int proxy(const std::vector<std::string>& args) {
  ConnectProxy proxy;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] != "--route" || i + 1 == args.size() || !add_route(proxy, args[i + 1], nullptr)) {
      return usage();
    }
    ++i;
  }
  proxy.on_asked([](const std::string& target, bool routed) {
    say((routed ? "asked " : "refused ") + target);
  });
  if (auto started = proxy.start(); !started) {
    std::fprintf(stderr, "loopback_peers: %s\n", started.error().c_str());
    return 1;
  }
  say("port " + std::to_string(proxy.port()));
  std::string line;
  while (std::getline(std::cin, line)) {
    std::string routed;
    if (line.rfind("route ", 0) == 0 && add_route(proxy, line.substr(6), &routed)) {
      say("routed " + routed);
    } else if (!line.empty()) {
      std::fprintf(stderr, "loopback_peers: not a route: %s\n", line.c_str());
    }
  }
  proxy.stop();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  std::string command = argv[1];
  std::vector<std::string> args(argv + 2, argv + argc);
  if (command == "certs") return certs(args);
  if (command == "proxy") return proxy(args);
  return usage();
}
