#pragma once

// The content of the registry file through which clients find the running bridge
// hosts. Read directly from the file's text, written pretty.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/record.hpp"

namespace tarmel::protocol {

// One registered bridge host. Its identity for removal is device id, socket path
// and process id together, so a newer host's entry for the same device survives.
struct BridgeRegistryEntry {
  std::string device_id;
  std::string socket_path;
  std::uint32_t protocol_version = 1;
  std::optional<std::string> extension_version;
  std::string platform;
  // Unset when the host could not tell.
  std::optional<std::string> browser;
  std::uint32_t pid = 0;
  std::uint64_t created_at = 0;  // milliseconds since the epoch
  std::uint64_t updated_at = 0;
  // The secret clients present in their envelopes; made at run time, never fixed.
  std::string auth_token;

  friend bool operator==(const BridgeRegistryEntry&, const BridgeRegistryEntry&) = default;
};

constexpr auto json_description(json::tag<BridgeRegistryEntry>) {
  using json::defaulted;
  using json::key;
  using json::may_be_left_out;
  using E = BridgeRegistryEntry;
  return json::record<E>("BridgeRegistryEntry", key("deviceId", &E::device_id), key("socketPath", &E::socket_path),
                         key("protocolVersion", &E::protocol_version, defaulted),
                         key("extensionVersion", &E::extension_version, json::null_when_unset | may_be_left_out),
                         key("platform", &E::platform), key("browser", &E::browser, may_be_left_out),
                         key("pid", &E::pid), key("createdAt", &E::created_at), key("updatedAt", &E::updated_at),
                         key("authToken", &E::auth_token, defaulted));
}

// The whole registry file. Entries keep their order: a host appends its entry and
// clients try the later of two entries for a browser first.
struct BridgeRegistry {
  std::uint32_t version = 1;
  std::vector<BridgeRegistryEntry> entries;

  friend bool operator==(const BridgeRegistry&, const BridgeRegistry&) = default;
};

constexpr auto json_description(json::tag<BridgeRegistry>) {
  return json::record<BridgeRegistry>("BridgeRegistry", json::key("version", &BridgeRegistry::version),
                                      json::key("entries", &BridgeRegistry::entries));
}

}  // namespace tarmel::protocol

// Built once, in native.cpp.
namespace tarmel::json {
TARMEL_JSON_CODEC(extern, protocol::BridgeRegistryEntry);
TARMEL_JSON_CODEC(extern, protocol::BridgeRegistry);
}  // namespace tarmel::json
