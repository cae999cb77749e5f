#pragma once

// Helpers for the read-model tests: tables of cases that read one record from the
// value of a JSON text and show what came of it, and paths into a JsonValue for
// damaging a fixture in one place.

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "json/reader.hpp"
#include "json/record.hpp"

namespace tarmel::testing {

// The record written compact, or the read error's text.
template <class T>
std::string read_write(std::string_view text) {
  auto v = json::parse(text);
  if (!v) return "not JSON: " + v.error().display();
  auto r = json::from_value<T>(std::move(*v));
  if (!r) return r.error().display();
  return json::to_compact(*r);
}

// The record written pretty, or the read error's text.
template <class T>
std::string read_pretty(std::string_view text) {
  auto v = json::parse(text);
  if (!v) return "not JSON: " + v.error().display();
  auto r = json::from_value<T>(std::move(*v));
  if (!r) return r.error().display();
  return json::to_pretty(*r);
}

struct RecordCase {
  std::string (*run)(std::string_view);
  std::string input;
  std::string want;
};

inline void expect_cases(const std::vector<RecordCase>& cases) {
  for (const auto& c : cases) EXPECT_EQ(c.run(c.input), c.want) << "input: " << c.input;
}

// The root of the source tree: TARMEL_SOURCE_DIR, else where this header lies.
inline std::string source_root() {
  if (const char* root = std::getenv("TARMEL_SOURCE_DIR")) return root;
  const std::string here = __FILE__;
  const std::string tail = "testing/read_model_cases.hpp";
  if (here.size() >= tail.size() && here.compare(here.size() - tail.size(), tail.size(), tail) == 0)
    return here.size() == tail.size() ? "." : here.substr(0, here.size() - tail.size() - 1);
  return ".";
}

// A file of the source tree.
inline std::string source_file(const std::string& relative) {
  std::ifstream in(source_root() + "/" + relative, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The value at a path of object keys and array indexes ("trace/scroll/rounds/1").
inline json::JsonValue* at_path(json::JsonValue& root, std::string_view path) {
  json::JsonValue* v = &root;
  while (!path.empty()) {
    const auto slash = path.find('/');
    const std::string_view step = path.substr(0, slash);
    path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
    if (v->is_array()) {
      const std::size_t i = std::strtoul(std::string(step).c_str(), nullptr, 10);
      if (i >= v->as_array().size()) return nullptr;
      v = &v->as_array()[i];
    } else if (v->is_object()) {
      v = v->as_object().find(step);
      if (!v) return nullptr;
    } else {
      return nullptr;
    }
  }
  return v;
}

// Removes the member at the end of a path; false when there is none.
inline bool erase_at(json::JsonValue& root, std::string_view path) {
  const auto slash = path.rfind('/');
  json::JsonValue* parent = slash == std::string_view::npos ? &root : at_path(root, path.substr(0, slash));
  const std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
  return parent && parent->is_object() && parent->as_object().erase(last);
}

}  // namespace tarmel::testing
