#pragma once

// The remote MCP client's settings, and the general text form of decoded JSON values
// that tables and messages use.

#include <string>
#include <string_view>

#include "json/value.hpp"

namespace kelm::client {

struct KelmClient {
  std::string endpoint;   // the base URL without trailing "/", then "/mcp"
  std::string token;      // the access token
  std::string appID;      // "kelm-cli/" and the version
  std::string userAgent;  // "kelm-cli/<version> (<os>/<arch>)"
};

KelmClient New(std::string_view base_url, std::string token, std::string_view version);

// Text of a decoded value: a text as it is; integers in decimal and other numbers in
// their shortest form (exponent form from 1e6 up or below 1e-4); true and false; null
// as "<nil>"; lists as "[a b]"; objects as "map[k:v ...]" with sorted keys.
std::string GeneralText(const tarmel::json::JsonValue& v);

}  // namespace kelm::client
