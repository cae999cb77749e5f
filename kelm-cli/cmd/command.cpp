/*
 * Typed access to parsed flags and lookup of a subcommand by name. Each getter finds the flag in
 * `flags` and returns its value only when the variant holds the requested type; a missing flag or
 * one of another type gives false, an empty string or zero.
 */
#include "kelm-cli/cmd/command.hpp"

namespace kelm::cmd {

bool Invocation::Bool(const std::string& name) const {
  auto it = flags.find(name);
  if (it == flags.end()) return false;
  const bool* b = std::get_if<bool>(&it->second);
  return b != nullptr && *b;
}

std::string Invocation::String(const std::string& name) const {
  auto it = flags.find(name);
  if (it == flags.end()) return {};
  const std::string* s = std::get_if<std::string>(&it->second);
  return s != nullptr ? *s : std::string();
}

std::int64_t Invocation::Int(const std::string& name) const {
  auto it = flags.find(name);
  if (it == flags.end()) return 0;
  const std::int64_t* i = std::get_if<std::int64_t>(&it->second);
  return i != nullptr ? *i : 0;
}

// Scans children in declaration order; with duplicate names the first match wins, and nullptr
// means no such child.
const Command* Command::Child(const std::string& name) const {
  for (const auto& c : children)
    if (c.Name() == name) return &c;
  return nullptr;
}

}  // namespace kelm::cmd
