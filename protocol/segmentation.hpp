#pragma once

// The rectangle of page coordinates that regions and elements are placed by.

#include "json/record.hpp"

namespace tarmel::protocol {

// A rectangle in page coordinates.
struct Bounds {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  friend bool operator==(const Bounds&, const Bounds&) = default;
};

constexpr auto json_description(json::tag<Bounds>) {
  return json::record<Bounds>("Bounds", json::key("x", &Bounds::x), json::key("y", &Bounds::y),
                              json::key("width", &Bounds::width), json::key("height", &Bounds::height));
}

}  // namespace tarmel::protocol

// Built once, in segmentation.cpp.
namespace tarmel::json {
TARMEL_JSON_CODEC(extern, protocol::Bounds);
}  // namespace tarmel::json
