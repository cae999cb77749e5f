#pragma once

// Settings fixed when the program is built.

#include <string>
#include <string_view>

namespace kelm::build {

inline constexpr std::string_view Version = "0.4.9";
// The service's OAuth and MCP base URLs (one host).
inline constexpr std::string_view DefaultBaseURL = "https://kelm.tarmel.ai/oauth";
inline constexpr std::string_view DefaultMCPBaseURL = "https://kelm.tarmel.ai/topic";

// "kelm-cli-" and the version: what config show and doctor display as the app id.
inline std::string AppID() { return "kelm-cli-" + std::string(Version); }

}  // namespace kelm::build
