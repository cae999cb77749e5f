#include "mcp-server/tools/files.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <limits>
#include <set>

#include "base/hex.hpp"
#include "base/saturating.hpp"
#include "bridge/file_names.hpp"
#include "json/record.hpp"
#include "mcp-server/tools/payload.hpp"
#include "mcp-server/tools/shaping.hpp"
#include "platform/fs.hpp"
#include "platform/random.hpp"
#include "platform/text.hpp"
#include "platform/time.hpp"
#include "protocol/search.hpp"

namespace tarmel::mcp {

namespace {

using json::JsonValue;
namespace fn = bridge::file_names;
namespace read = protocol::read;

struct Images {
  using Response = read::DownloadImagesResponse;
  static constexpr std::string_view kDefaultDir = "tarmel-images";
  static constexpr std::string_view kManifest = kImagesManifestName;
  static constexpr std::string_view kParse = "download response parse: ";
  static constexpr std::string_view kDirFailure = "create image output dir ";
  static constexpr std::string_view kWriteFailure = "write image ";
  static auto& pictures(Response& r) { return r.images; }
  static void set_url(read::DownloadedImage& p, std::string url) { p.url = std::move(url); }
};

struct Screenshots {
  using Response = read::CaptureScreenshotResponse;
  static constexpr std::string_view kDefaultDir = "tarmel-screenshots";
  static constexpr std::string_view kManifest = kScreenshotsManifestName;
  static constexpr std::string_view kParse = "capture response parse: ";
  static constexpr std::string_view kDirFailure = "create screenshot output dir ";
  static constexpr std::string_view kWriteFailure = "write screenshot ";
  static auto& pictures(Response& r) { return r.screenshots; }
  static void set_url(read::CapturedScreenshot& p, std::string url) { p.url = std::move(url); }
};

std::string hex(std::uint64_t v) {
  std::string out;
  do {
    out.insert(out.begin(), base::kHexLower[v & 0xF]);
    v >>= 4;
  } while (v != 0);
  return out;
}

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

// The directory the files go into: a named one made as needed; a default one new,
// 0700, in a parent that is this user's alone (it sits in a shared temporary
// directory on some systems).
template <class Kind>
McpResult<std::filesystem::path> create_output_dir(const OutputDir& dir) {
  const auto failure = [&](const std::filesystem::path& shown, const platform::Error& e) {
    return McpServerError::internal(std::string(Kind::kDirFailure) + platform::lossy_utf8(shown.native()) + ": " +
                                    e.message);
  };
  if (!dir.fresh) {
    if (auto made = platform::create_dirs(dir.path, 0700); !made) return failure(dir.path, made.error());
    return dir.path;
  }
  if (auto made = platform::create_dirs(dir.path, 0700); !made) return failure(dir.path, made.error());
  if (auto mine = platform::check_private_dir(dir.path); !mine) return failure(dir.path, mine.error());
  auto fresh = platform::create_unique_dir(dir.path, hex(platform::unix_time_ms()) + "-");
  if (!fresh) return failure(dir.path, fresh.error());
  return std::filesystem::path(*fresh);
}

template <class Kind>
McpResult<JsonValue> materialize(JsonValue data, const OutputDir& output_dir) {
  auto response = json::from_value<typename Kind::Response>(std::move(data));
  if (!response) return McpServerError::internal(std::string(Kind::kParse) + response.error().display());
  auto dir = create_output_dir<Kind>(output_dir);
  if (!dir) return dir.take_error();

  // The manifest's name is never given to a picture.
  std::set<std::string> used = {std::string(Kind::kManifest)};
  std::uint64_t files = 0;
  std::uint64_t bytes_written = 0;
  for (auto& picture : Kind::pictures(*response)) {
    if (!picture.data_base64) continue;
    std::optional<std::string> encoded = std::move(picture.data_base64);
    picture.data_base64.reset();
    auto bytes = fn::decode_base64(*encoded);
    encoded.reset();
    if (!bytes) return McpServerError::internal("base64 decode: " + bytes.error());
    const std::string name = sanitize_image_filename(picture.filename);
    auto file = fn::write_new_file(*dir, name, used, *bytes);
    if (!file) return McpServerError::internal(std::string(Kind::kWriteFailure) + name + ": " + file.error().message);
    std::error_code ec;
    std::filesystem::path shown = std::filesystem::canonical(file->path, ec);
    if (ec) shown = file->path;
    picture.filename = file->name;
    Kind::set_url(picture, fn::file_url(shown));
    if (!picture.size) picture.size = bytes->size();
    files = base::saturating_add(files, 1);
    bytes_written = base::saturating_add(bytes_written, bytes->size());
  }

  // The manifest is a convenience beside the files: not having it fails nothing.
  (void)platform::write_file_atomic(*dir / std::string(Kind::kManifest), json::to_pretty(*response), 0644);

  JsonValue result = json::to_value(*response);
  result.set("outputDir", JsonValue(platform::lossy_utf8(dir->native())));
  result.set("inlineBase64", JsonValue(false));
  result.set("filesWritten", JsonValue(files));
  result.set("totalBytesWritten", JsonValue(bytes_written));
  return result;
}

template <class Kind>
McpResult<JsonValue> picture_tool_result(const protocol::LocalBridgeRequest& request, protocol::LocalBridgeResponse reply,
                                         const std::optional<OutputDir>& output_dir) {
  if (!reply.ok) return bridge_error_result(reply.error);
  JsonValue data = reply.data ? std::move(*reply.data) : JsonValue();
  if (!bridge_response_semantic_success(request, data)) {
    std::string text = semantic_failure_text(request, data);
    return mcp_content(std::move(data), std::move(text), true);
  }
  if (!output_dir) {
    if (data.is_object()) data.set("inlineBase64", JsonValue(true));
  } else {
    auto written = materialize<Kind>(std::move(data), *output_dir);
    if (!written) return written.take_error();
    data = std::move(*written);
  }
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
