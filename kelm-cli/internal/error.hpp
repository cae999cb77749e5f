#pragma once

// The error value of kelm-cli: a text and the error it wraps. Copies share one immutable
// node, so an error such as keychain::ErrNotFound is recognised by identity through any
// wrapping (Is), while a typed error (output::ExitError) is recognised only when it is
// the outermost value (As).

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "json/error.hpp"

namespace kelm {

class Error {
 public:
  struct Node {
    virtual ~Node() = default;
    std::string text;
    std::shared_ptr<const Node> cause;
  };

  explicit Error(std::shared_ptr<const Node> node) : node_(std::move(node)) {}

  static Error New(std::string text);
  // "prefix: " followed by the cause's text, wrapping the cause.
  static Error Wrap(std::string_view prefix, const Error& cause);
  // A text of its own that still wraps the cause.
  static Error WithCause(std::string text, const Error& cause);

  const std::string& text() const { return node_->text; }
  std::optional<Error> Unwrap() const;
  // Whether this error or any error it wraps is target itself.
  bool Is(const Error& target) const;
  // The outermost value as a T, or null.
  template <class T>
  const T* As() const {
    return dynamic_cast<const T*>(node_.get());
  }
  const std::shared_ptr<const Node>& node() const { return node_; }

 private:
  std::shared_ptr<const Node> node_;
};

template <class T>
using Result = tarmel::json::Result<T, Error>;
using Status = tarmel::json::Result<void, Error>;

// Decimal text of an integer, for messages.
std::string Itoa(long long v);

}  // namespace kelm
