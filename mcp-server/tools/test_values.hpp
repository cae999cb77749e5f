#pragma once

// What the tool tests share: a JSON text as a value (the test fails on bad text), a
// value as compact text, and a request of one kind.

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>

#include "json/reader.hpp"
#include "json/writer.hpp"
#include "protocol/local.hpp"

namespace tarmel::mcp::test_values {

inline json::JsonValue parse(std::string_view text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v.ok()) << text;
  return v.ok() ? std::move(*v) : json::JsonValue();
}

inline std::string compact(const json::JsonValue& v) { return json::to_compact(v); }

template <class Kind>
protocol::LocalBridgeRequest request_of() {
  return protocol::LocalBridgeRequest{Kind{}};
}

}  // namespace tarmel::mcp::test_values
