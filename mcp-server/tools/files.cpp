/*
 * Turns a picture tool's bridge reply into its tool result, for downloaded images and captured
 * screenshots alike. The Images and Screenshots traits give the shared templates a response type,
 * default directory name, manifest name, error prefixes and access to the picture list.
 * resolve_output_dir only chooses where files go and creates nothing. picture_tool_result first
 * checks the reply; it then either marks the data inline or hands it to materialize. materialize
 * parses the data, makes the directory, decodes each picture to a file, rewrites the entry to
 * point at it, writes the manifest and adds the totals.
 */
#include "mcp-server/tools/files.hpp"

#include <set>

#include "base/saturating.hpp"
#include "bridge/file_names.hpp"
#include "bridge/pictures.hpp"
#include "json/record.hpp"
#include "mcp-server/tools/payload.hpp"
#include "mcp-server/tools/shaping.hpp"
#include "platform/fs.hpp"
#include "platform/text.hpp"
#include "protocol/search.hpp"

namespace tarmel::mcp {

namespace {

using json::JsonValue;
namespace fn = bridge::file_names;
namespace pictures = bridge::pictures;
namespace read = protocol::read;

struct Images {
  using Response = read::DownloadImagesResponse;
  static constexpr std::string_view kDefaultDir = "tarmel-images";
  static constexpr std::string_view kManifest = kImagesManifestName;
  static constexpr std::string_view kParse = "download response parse: ";
  static constexpr std::string_view kDirFailure = "create image output dir ";
  static constexpr std::string_view kWriteFailure = "write image ";
  // Returns a reference so materialize edits the parsed response's pictures in place.
  static auto& pictures(Response& r) { return r.images; }
};

struct Screenshots {
  using Response = read::CaptureScreenshotResponse;
  static constexpr std::string_view kDefaultDir = "tarmel-screenshots";
  static constexpr std::string_view kManifest = kScreenshotsManifestName;
  static constexpr std::string_view kParse = "capture response parse: ";
  static constexpr std::string_view kDirFailure = "create screenshot output dir ";
  static constexpr std::string_view kWriteFailure = "write screenshot ";
  // The screenshot list, taken by reference like Images::pictures.
  static auto& pictures(Response& r) { return r.screenshots; }
};

// A named directory as needed, a default one new under its parent; every directory
// made on the way is 0700.
constexpr platform::OutputDirRules kDirRules{platform::FreshDir::UniqueUnder, 0700};

// A given value is trimmed of Unicode space (tab, U+00A0, U+3000 included), and blank is refused;
// the rest is used as is, with fresh false. An absent value gives temp_dir()/kDefaultDir with
// fresh true, under which make_output_dir later makes a new unique directory for each call.
template <class Kind>
McpResult<OutputDir> resolve_output_dir(const std::optional<std::string>& output_dir) {
  if (output_dir) {
    const std::string_view trimmed = protocol::trim_unicode_space(*output_dir);
    if (trimmed.empty())
      return McpServerError::invalid_params(
          "outputDir cannot be an empty string; omit the field or pass an absolute path");
    return OutputDir{std::filesystem::path(std::string(trimmed)), false};
  }
  return OutputDir{std::filesystem::path(platform::temp_dir()) / std::string(Kind::kDefaultDir), true};
}

template <class Kind>
McpResult<JsonValue> materialize(JsonValue data, const OutputDir& output_dir) {
  // Parsing comes before the directory is made, so a reply that fails to parse leaves nothing on
  // disk.
  auto response = json::from_value<typename Kind::Response>(std::move(data));
  if (!response) return McpServerError::internal(std::string(Kind::kParse) + response.error().display());
  auto dir = platform::make_output_dir(output_dir, kDirRules);
  if (!dir)
    return McpServerError::internal(std::string(Kind::kDirFailure) + platform::lossy_utf8(output_dir.path.native()) +
                                    ": " + dir.error().message);

  // The manifest's name is never given to a picture.
  std::set<std::string> used = {std::string(Kind::kManifest)};
  // Saturating sums, so a huge total stops at the maximum instead of wrapping.
  std::uint64_t files = 0;
  std::uint64_t bytes_written = 0;
  for (auto& picture : Kind::pictures(*response)) {
    // A picture the extension sent no bytes for stays in the result as it came.
    if (!picture.data_base64) continue;
    // The Base64 text is moved out and the field cleared, so neither the result nor the manifest
    // carries the bytes.
    std::string encoded = std::move(*picture.data_base64);
    picture.data_base64.reset();
    auto written =
        pictures::write_picture(*dir, std::move(encoded), picture.filename, used, pictures::Unresolved::AsWritten);
    if (!written) {
      const pictures::PictureError& e = written.error();
      // A decode failure names no path; any other failure names the file. Either way the loop ends
      // here, so later pictures are not written and no manifest is made.
      if (e.step == pictures::PictureError::Step::Decode) return McpServerError::internal("base64 decode: " + e.message);
      return McpServerError::internal(std::string(Kind::kWriteFailure) + platform::lossy_utf8(e.path.native()) + ": " +
                                      e.message);
    }
    files = base::saturating_add(files, 1);
    bytes_written = base::saturating_add(bytes_written, written->bytes);
    pictures::point_at_file(picture, std::move(*written));
  }

  // The manifest is a convenience beside the files: not having it fails nothing.
  (void)pictures::write_manifest(*dir, Kind::kManifest, json::to_pretty(*response));

  JsonValue result = json::to_value(*response);
  // dir is the directory actually made, which for a fresh default is the new subdirectory rather
  // than its parent.
  result.set("outputDir", JsonValue(platform::lossy_utf8(dir->native())));
  result.set("inlineBase64", JsonValue(false));
  result.set("filesWritten", JsonValue(files));
  result.set("totalBytesWritten", JsonValue(bytes_written));
  return result;
}

template <class Kind>
McpResult<JsonValue> picture_tool_result(const protocol::LocalBridgeRequest& request, protocol::LocalBridgeResponse reply,
                                         const std::optional<OutputDir>& output_dir) {
  // A transport-level failure becomes the bridge error result and nothing is written.
  if (!reply.ok) return bridge_error_result(reply.error);
  JsonValue data = reply.data ? std::move(*reply.data) : JsonValue();
  // A reply the bridge answered but that failed semantically is returned as content flagged as an
  // error, with nothing written.
  if (!bridge_response_semantic_success(request, data)) {
    std::string text = semantic_failure_text(request, data);
    return mcp_content(std::move(data), std::move(text), true);
  }
  if (!output_dir) {
    // Data that is not an object is passed on without the marker.
    if (data.is_object()) data.set("inlineBase64", JsonValue(true));
  } else {
    auto written = materialize<Kind>(std::move(data), *output_dir);
    if (!written) return written.take_error();
    data = std::move(*written);
  }
  // Picture results are always shaped with compact detail.
  auto [payload, text] = mcp_payload_for_bridge_response_with_detail(request, std::move(data), ResponseDetail::Compact);
  return mcp_content(std::move(payload), std::move(text), false);
}

}  // namespace

McpResult<OutputDir> resolve_image_output_dir(const std::optional<std::string>& output_dir) {
  return resolve_output_dir<Images>(output_dir);
}

McpResult<OutputDir> resolve_screenshot_output_dir(const std::optional<std::string>& output_dir) {
  return resolve_output_dir<Screenshots>(output_dir);
}

// Exposed so the naming rule can be tested directly.
std::string sanitize_image_filename(std::string_view name) { return fn::sanitize_filename(name); }

McpResult<JsonValue> images_tool_result(const protocol::LocalBridgeRequest& request, protocol::LocalBridgeResponse reply,
                                        const std::optional<OutputDir>& output_dir) {
  return picture_tool_result<Images>(request, std::move(reply), output_dir);
}

McpResult<JsonValue> screenshots_tool_result(const protocol::LocalBridgeRequest& request,
                                             protocol::LocalBridgeResponse reply,
                                             const std::optional<OutputDir>& output_dir) {
  return picture_tool_result<Screenshots>(request, std::move(reply), output_dir);
}

McpResult<JsonValue> materialize_downloaded_images(JsonValue data, const OutputDir& output_dir) {
  return materialize<Images>(std::move(data), output_dir);
}

McpResult<JsonValue> materialize_captured_screenshots(JsonValue data, const OutputDir& output_dir) {
  return materialize<Screenshots>(std::move(data), output_dir);
}

}  // namespace tarmel::mcp
