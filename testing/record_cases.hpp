#pragma once

// Helpers for tables of record reads: each gives the record written compact, or
// "error: " and the read error's display text.

#include <string>
#include <string_view>

#include "json/reader.hpp"
#include "json/record.hpp"

namespace tarmel::testing {

struct TextCase {
  const char* input;
  const char* expected;  // compact text, or "error: " and the message
};

// Reads T from the value the text reads into.
template <class T>
std::string via_value(std::string_view text) {
  auto v = json::parse(text);
  if (!v) return "parse: " + v.error().display();
  auto r = json::from_value<T>(std::move(*v));
  return r ? json::to_compact(*r) : "error: " + r.error().display();
}

// Reads T from kept content: objects in document order with their repeats.
template <class T>
std::string via_kept(std::string_view text) {
  json::TextReader reader(text);
  json::JsonValue v;
  if (!reader.parse_value(v, json::ObjectOrder::Document)) return "parse: " + reader.error().display();
  auto r = json::from_kept<T>(std::move(v));
  return r ? json::to_compact(*r) : "error: " + r.error().display();
}

}  // namespace tarmel::testing
