#pragma once

// The error value of tarmel-web's commands: a message and the lower-level errors it
// wraps, outermost first.

#include <string>
#include <utility>
#include <vector>

#include "json/error.hpp"
#include "protocol/error.hpp"

namespace tarmel::cli {

struct Failure {
  std::string message;
  std::vector<std::string> causes;

  Failure() = default;
  explicit Failure(std::string m) : message(std::move(m)) {}
  Failure(std::string m, std::string cause) : message(std::move(m)), causes{std::move(cause)} {}
  // A bridge error is reported by its display text, with no causes.
  static Failure of(const protocol::BridgeError& e) { return Failure(e.display()); }

  // The message followed by each cause, each after ": ".
  std::string chain() const;
  // What the program prints on standard error before it exits with status 1:
  // "Error: " and the message, then "Caused by:" and the causes, each indented.
  std::string report() const;

  friend bool operator==(const Failure&, const Failure&) = default;
};

template <class T>
using Outcome = json::Result<T, Failure>;

}  // namespace tarmel::cli
