#pragma once

#include <string>
#include <string_view>

namespace tarmel::http {

// What went wrong with a request, coarse enough for callers to decide (retry a broken
// connection, report a time-out, blame the proxy) without reading messages.
enum class ErrorKind {
  connect,      // the host could not be resolved or reached
  timeout,      // the connect or total time limit ran out
  tls,          // handshake or certificate verification failed, or the CA bundle is unusable
  proxy,        // the proxy could not be resolved, or refused the tunnel
  transfer,     // the connection broke while sending or receiving (reset, closed, no reply)
  cancelled,    // the caller's Cancel fired
  body,         // the request body's source (a file, a stream) could not be read
  unavailable,  // the HTTP library could not be loaded
  invalid,      // the request itself is malformed (URL, method, header)
  too_large,    // the reply's body passed the client's limit (ClientOptions::max_body)
  other,
};

std::string_view kind_name(ErrorKind kind);

struct Error {
  ErrorKind kind = ErrorKind::other;
  std::string message;
  // The reply's status when the failure came after its head had arrived (a body cut
  // short, a time-out while reading it); 0 when no reply head was received.
  int status = 0;

  Error() = default;
  Error(ErrorKind k, std::string m, int s = 0) : kind(k), message(std::move(m)), status(s) {}
};

}  // namespace tarmel::http
