/*
 * Renders a Failure as one line (chain) or as the multi-line error block (report).
 */
#include "cli/failure.hpp"

namespace tarmel::cli {

std::string Failure::chain() const {
  std::string s = message;
  for (const std::string& c : causes) s += ": " + c;
  return s;
}

std::string Failure::report() const {
  std::string s = "Error: " + message + "\n";
  if (causes.empty()) return s;
  s += "\nCaused by:\n";
  for (std::size_t i = 0; i < causes.size(); ++i) {
    s += "    ";
    // Indices, from 0, appear only when two or more causes exist.
    if (causes.size() > 1) s += std::to_string(i) + ": ";
    s += causes[i] + "\n";
  }
  return s;
}

}  // namespace tarmel::cli
