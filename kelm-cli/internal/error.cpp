/*
 * Builds chains of immutable error nodes that copies share through shared_ptr. New starts a chain,
 * and Wrap and WithCause put a new node in front of an existing one without copying it. Unwrap
 * steps one node inward, and Is walks the chain comparing node addresses, so it matches an error's
 * identity rather than its text.
 */
#include "kelm-cli/internal/error.hpp"

namespace kelm {

Error Error::New(std::string text) {
  // A fresh node each time: two errors made with the same text are still not Is of each other.
  auto n = std::make_shared<Node>();
  n->text = std::move(text);
  return Error(std::move(n));
}

Error Error::Wrap(std::string_view prefix, const Error& cause) {
  std::string text(prefix);
  // For example, a prefix of "keychain: run T" on a cause "no such file" gives "keychain: run T:
  // no such file".
  text += ": ";
  text += cause.text();
  return WithCause(std::move(text), cause);
}

Error Error::WithCause(std::string text, const Error& cause) {
  auto n = std::make_shared<Node>();
  n->text = std::move(text);
  // The cause's node is shared, not copied, which keeps Is working on the wrapped error.
  n->cause = cause.node_;
  return Error(std::move(n));
}

std::optional<Error> Error::Unwrap() const {
  if (!node_->cause) return std::nullopt;
  return Error(node_->cause);
}

// Compares node addresses from the outermost node inward until the chain ends with a null cause.
bool Error::Is(const Error& target) const {
  for (const Node* n = node_.get(); n != nullptr; n = n->cause.get())
    if (n == target.node_.get()) return true;
  return false;
}

std::string Itoa(long long v) { return std::to_string(v); }

}  // namespace kelm
