#pragma once

// The types record_probe knows. Each probe_*.cpp file registers the types of one
// area with a static ProbeRegistration, so areas add types without touching main.

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "json/reader.hpp"
#include "json/record.hpp"

namespace tarmel::testing {

enum class ProbeFrom { Text, Value };
enum class ProbeWrite { Compact, Pretty, Display, Debug };

struct ProbeOutcome {
  int exit_code = 0;  // 0 read and written, 1 read failed, 2 usage error
  std::string output;  // without the final newline
};

using ProbeFn = std::function<ProbeOutcome(std::string_view input, ProbeFrom from, ProbeWrite write)>;

std::map<std::string, ProbeFn, std::less<>>& probe_types();

struct ProbeRegistration {
  ProbeRegistration(std::string name, ProbeFn fn) { probe_types().emplace(std::move(name), std::move(fn)); }
};

// Writes a record that was read.
template <class T>
ProbeOutcome probe_write(const T& v, ProbeWrite write) {
  switch (write) {
    case ProbeWrite::Compact: return {0, json::to_compact(v)};
    case ProbeWrite::Pretty: return {0, json::to_pretty(v)};
    case ProbeWrite::Display:
      if constexpr (requires { v.display(); }) return {0, v.display()};
      break;
    case ProbeWrite::Debug:
      if constexpr (requires { v.debug(); }) return {0, v.debug()};
      break;
  }
  return {2, "this type has no such text"};
}

// The usual probe of a described type: read directly from the text, or from the
// value the text reads into.
template <class T>
ProbeOutcome probe_record(std::string_view input, ProbeFrom from, ProbeWrite write) {
  if (from == ProbeFrom::Text) {
    auto r = json::from_text<T>(input);
    if (!r) return {1, r.error().display()};
    return probe_write(*r, write);
  }
  auto v = json::parse(input);
  if (!v) return {1, v.error().display()};
  auto r = json::from_value<T>(std::move(*v));
  if (!r) return {1, r.error().display()};
  return probe_write(*r, write);
}

}  // namespace tarmel::testing

#define TARMEL_PROBE_CONCAT2(a, b) a##b
#define TARMEL_PROBE_CONCAT(a, b) TARMEL_PROBE_CONCAT2(a, b)
// Registers a described type under its own name.
#define TARMEL_PROBE_RECORD(Type, Name)                                                      \
  static ::tarmel::testing::ProbeRegistration TARMEL_PROBE_CONCAT(probe_reg_, __COUNTER__)( \
      Name, &::tarmel::testing::probe_record<Type>)
