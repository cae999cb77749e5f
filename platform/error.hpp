#pragma once

// The error of every call to the operating system, and Result<T> with that error.

#include <string>
#include <string_view>

#include "base/result.hpp"

namespace tarmel::platform {

// What went wrong in a call to the operating system, or in our own handling around it.
// `message` is the whole text to show; `code` keeps the errno value so callers can
// tell "not found" from other failures.
struct Error {
  int code = 0;  // errno; 0 for failures that are not the operating system's
  std::string message;
  // A file a program keeps for itself was refused for what it is or for its size
  // (read_kept_file): the caller treats it as it treats a damaged file of that kind.
  bool refused = false;

  // The system's text for errno e with its number: "No such file or directory (os error 2)".
  static Error os(int e);
  // The same after a context: "open /x: No such file or directory (os error 2)".
  static Error os(int e, std::string_view context);
  static Error other(std::string message);

  // "context: " in front of the message; the code is kept.
  Error with_context(std::string_view context) const;
  bool not_found() const;

  friend bool operator==(const Error&, const Error&) = default;
};

template <class T>
using Result = base::Result<T, Error>;

}  // namespace tarmel::platform
