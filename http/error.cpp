/*
 * Maps each ErrorKind to a fixed lowercase name that matches its enumerator, which the probe
 * program prints in its "error" line.
 */
#include "http/error.hpp"

namespace tarmel::http {

std::string_view kind_name(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::connect: return "connect";
    case ErrorKind::timeout: return "timeout";
    case ErrorKind::tls: return "tls";
    case ErrorKind::proxy: return "proxy";
    case ErrorKind::transfer: return "transfer";
    case ErrorKind::cancelled: return "cancelled";
    case ErrorKind::body: return "body";
    case ErrorKind::unavailable: return "unavailable";
    case ErrorKind::invalid: return "invalid";
    case ErrorKind::too_large: return "too_large";
    // Control reaches the final return for `other` and for any value outside the listed
    // enumerators, so every input gets a name.
    case ErrorKind::other: break;
  }
  return "other";
}

}  // namespace tarmel::http
