#pragma once

// A small HTTPS client. Proxies come from the usual environment variables, read the
// way libcurl reads them (https_proxy / HTTPS_PROXY, http_proxy, ALL_PROXY, NO_PROXY);
// when SSL_CERT_FILE is set it is the CA bundle, in place of the built-in one. TLS
// verification is always on. Redirects are not followed unless asked for, so a token
// sent with a request never reaches a host it was not meant for.
//
// libcurl is loaded on the first request, so linking this library costs a program
// nothing until it sends one.

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include "http/error.hpp"
#include "http/headers.hpp"
#include "http/request.hpp"
#include "json/error.hpp"

namespace tarmel::http {

// The default limit of a reply's body.
inline constexpr std::size_t kDefaultMaxBody = 64 * 1024 * 1024;

struct ClientOptions {
  // Per request, from the start of connecting until the whole body is read; 0 is none.
  std::chrono::milliseconds timeout{0};
  // Connecting (name lookup, TCP, proxy tunnel, TLS handshake); 0 keeps libcurl's own.
  std::chrono::milliseconds connect_timeout{0};
  bool follow_redirects = false;
  int max_redirects = 10;
  // Most bytes of a reply's body, kept in Response::body or handed to on_data: one
  // byte more fails the request (ErrorKind::too_large) at once, so no peer can make
  // the client hold more. 0 is none (a receiver that streams a download to disk).
  std::size_t max_body = kDefaultMaxBody;
};

struct Response : ResponseHead {
  std::string body;      // empty when the request streamed the body to on_data
  bool stopped = false;  // on_head or on_data ended the reply early
};

// Thread-safe: several threads may send through one client at once (each request runs
// on the calling thread). Connections are kept for reuse by later requests.
class Client {
 public:
  explicit Client(ClientOptions options = {});
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // A reply of any status is a Response; an Error means no complete reply was read.
  json::Result<Response, Error> send(const Request& request) const;

  const ClientOptions& options() const { return options_; }
  // The CA bundle in use: SSL_CERT_FILE as it was when the client was made, or empty
  // for libcurl's built-in bundle.
  const std::string& ca_file() const { return ca_file_; }

 private:
  struct Pool;
  ClientOptions options_;
  std::string ca_file_;
  std::unique_ptr<Pool> pool_;
};

}  // namespace tarmel::http
