#pragma once

// The picture tools' results: by default each picture the extension sent as Base64 is
// written as a new file in an output directory, with a manifest beside them, and the
// result lists the files instead of the data; with inlineBase64 the reply's data is
// the result as it came.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "json/value.hpp"
#include "mcp-server/front/error.hpp"
#include "platform/output_dir.hpp"
#include "protocol/local.hpp"

namespace tarmel::mcp {

inline constexpr std::string_view kImagesManifestName = "tarmel-images-manifest.json";
inline constexpr std::string_view kScreenshotsManifestName = "tarmel-screenshots-manifest.json";

// Where the files go. A directory the caller named is used as written and may exist;
// a default one is made fresh (mode 0700) under `path`, named by the time in
// milliseconds (lower-case hex) and random digits, so no one can take it first.
using platform::OutputDir;

// The caller's outputDir, trimmed (blank is refused), else a fresh directory under
// the temporary directory's "tarmel-images" / "tarmel-screenshots". Creates nothing.
McpResult<OutputDir> resolve_image_output_dir(const std::optional<std::string>& output_dir);
McpResult<OutputDir> resolve_screenshot_output_dir(const std::optional<std::string>& output_dir);

// Letters, digits, '-', '.' and '_' kept, any other character one '_', '_' and '.'
// trimmed from both ends; "image.bin" when nothing is left.
std::string sanitize_image_filename(std::string_view name);

// The tool result of a picture reply that has arrived (the dispatcher sends the
// request); with a directory the pictures of a successful reply are written first.
McpResult<json::JsonValue> images_tool_result(const protocol::LocalBridgeRequest& request,
                                              protocol::LocalBridgeResponse reply,
                                              const std::optional<OutputDir>& output_dir);
McpResult<json::JsonValue> screenshots_tool_result(const protocol::LocalBridgeRequest& request,
                                                   protocol::LocalBridgeResponse reply,
                                                   const std::optional<OutputDir>& output_dir);

// Writes the pictures of a successful reply's data and returns the data rewritten to
// name the files, with outputDir, inlineBase64 false, filesWritten and
// totalBytesWritten. Pictures written before a failure stay on disk; the one that
// failed is removed, the error names its path, and no manifest is written.
McpResult<json::JsonValue> materialize_downloaded_images(json::JsonValue data, const OutputDir& output_dir);
McpResult<json::JsonValue> materialize_captured_screenshots(json::JsonValue data, const OutputDir& output_dir);

}  // namespace tarmel::mcp
