#pragma once

// The records of the two media operations: collecting a page's images and capturing
// screenshots. The pretty forms of the two responses are also the manifest files
// that the programs write beside the image and screenshot files.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/record.hpp"
#include "protocol/operation.hpp"
#include "protocol/segmentation.hpp"

namespace tarmel::protocol::read {

// Render a page and return its images, filtered by format, size and count. It always
// names the page by address.
struct DownloadImagesRequest {
  std::string url;
  std::optional<std::string> output_dir;
  std::optional<std::uint32_t> screens;
  std::optional<bool> reuse_tab;
  std::optional<bool> include_backgrounds;
  std::optional<std::uint64_t> timeout_ms;
  std::optional<std::vector<std::string>> formats;
  std::optional<std::uint32_t> min_width;
  std::optional<std::uint32_t> max_width;
  std::optional<std::uint32_t> min_height;
  std::optional<std::uint32_t> max_height;
  std::optional<std::uint64_t> min_size;
  std::optional<std::uint64_t> max_size;
  std::optional<std::uint32_t> max;

  friend bool operator==(const DownloadImagesRequest&, const DownloadImagesRequest&) = default;
};

constexpr auto json_description(json::tag<DownloadImagesRequest>) {
  using json::key;
  using R = DownloadImagesRequest;
  return json::record<R>("DownloadImagesRequest", key("url", &R::url), key("outputDir", &R::output_dir),
                         key("screens", &R::screens), key("reuseTab", &R::reuse_tab),
                         key("includeBackgrounds", &R::include_backgrounds), key("timeoutMs", &R::timeout_ms),
                         key("formats", &R::formats), key("minWidth", &R::min_width),
                         key("maxWidth", &R::max_width), key("minHeight", &R::min_height),
                         key("maxHeight", &R::max_height), key("minSize", &R::min_size),
                         key("maxSize", &R::max_size), key("max", &R::max));
}

// The page that images or screenshots were taken from.
struct DownloadImagesPage {
  std::string url;
  std::string title;

  friend bool operator==(const DownloadImagesPage&, const DownloadImagesPage&) = default;
};

constexpr auto json_description(json::tag<DownloadImagesPage>) {
  using P = DownloadImagesPage;
  return json::record<P>("DownloadImagesPage", json::key("url", &P::url), json::key("title", &P::title));
}

// One image found on the page. Once its bytes are written to disk, `url` is the
// file URL, `filename` the name used, and `data_base64` is unset.
struct DownloadedImage {
  std::string url;
  std::string source_url;
  std::string filename;
  std::optional<std::uint64_t> size;
  std::optional<std::uint32_t> width;
  std::optional<std::uint32_t> height;
  std::optional<std::string> content_type;
  std::optional<std::string> format;
  std::optional<std::string> source_extension;
  std::optional<std::string> source_suffix;
  std::optional<std::string> alt;
  std::optional<std::string> source_type;
  // Standard padded Base64.
  std::optional<std::string> data_base64;

  friend bool operator==(const DownloadedImage&, const DownloadedImage&) = default;
};

// A manifest entry always shows size, width, height, contentType and alt.
constexpr auto json_description(json::tag<DownloadedImage>) {
  using json::key;
  using json::may_be_left_out;
  using json::null_when_unset;
  using I = DownloadedImage;
  return json::record<I>(
      "DownloadedImage", key("url", &I::url), key("sourceUrl", &I::source_url), key("filename", &I::filename),
      key("size", &I::size, null_when_unset), key("width", &I::width, null_when_unset),
      key("height", &I::height, null_when_unset), key("contentType", &I::content_type, null_when_unset),
      key("format", &I::format, may_be_left_out), key("sourceExtension", &I::source_extension, may_be_left_out),
      key("sourceSuffix", &I::source_suffix, may_be_left_out), key("alt", &I::alt, null_when_unset),
      key("sourceType", &I::source_type, may_be_left_out), key("dataBase64", &I::data_base64));
}

// The answer to an image download, and the content of the images manifest.
struct DownloadImagesResponse {
  DownloadImagesPage page;
  std::vector<DownloadedImage> images;
  std::vector<std::string> warnings;

  friend bool operator==(const DownloadImagesResponse&, const DownloadImagesResponse&) = default;
};

constexpr auto json_description(json::tag<DownloadImagesResponse>) {
  using json::key;
  using R = DownloadImagesResponse;
  return json::record<R>("DownloadImagesResponse", key("page", &R::page), key("images", &R::images),
                         key("warnings", &R::warnings, json::defaulted));
}

// Capture a page by address or through an existing read session. Neither is
// required here; the senders refuse a capture without one.
struct CaptureScreenshotRequest {
  std::optional<std::string> url;
  std::optional<std::string> session_id;
  std::optional<bool> full_page;
  std::optional<std::string> format;
  std::optional<bool> reuse_tab;
  std::optional<std::uint32_t> max_screens;
  std::optional<std::uint64_t> timeout_ms;
  std::optional<BrowserOperationOptions> operation;

  friend bool operator==(const CaptureScreenshotRequest&, const CaptureScreenshotRequest&) = default;
};

constexpr auto json_description(json::tag<CaptureScreenshotRequest>) {
  using json::key;
  using R = CaptureScreenshotRequest;
  return json::record<R>("CaptureScreenshotRequest", key("url", &R::url), key("sessionId", &R::session_id),
                         key("fullPage", &R::full_page), key("format", &R::format), key("reuseTab", &R::reuse_tab),
                         key("maxScreens", &R::max_screens), key("timeoutMs", &R::timeout_ms),
                         key("operation", &R::operation, json::may_be_left_out));
}

// Where on the page a screenshot was taken.
struct CaptureScreenshotEvidence {
  Bounds bounds;
  Bounds viewport;
  std::uint32_t scroll_round = 0;

  friend bool operator==(const CaptureScreenshotEvidence&, const CaptureScreenshotEvidence&) = default;
};

constexpr auto json_description(json::tag<CaptureScreenshotEvidence>) {
  using json::key;
  using E = CaptureScreenshotEvidence;
  return json::record<E>("CaptureScreenshotEvidence", key("bounds", &E::bounds), key("viewport", &E::viewport),
                         key("scrollRound", &E::scroll_round));
}

// One captured image.
struct CapturedScreenshot {
  std::optional<std::string> url;
  std::string filename;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::string format;
  std::optional<std::uint64_t> size;
  CaptureScreenshotEvidence evidence;
  std::optional<std::string> data_base64;

  friend bool operator==(const CapturedScreenshot&, const CapturedScreenshot&) = default;
};

constexpr auto json_description(json::tag<CapturedScreenshot>) {
  using json::key;
  using json::may_be_left_out;
  using S = CapturedScreenshot;
  return json::record<S>("CapturedScreenshot", key("url", &S::url, may_be_left_out), key("filename", &S::filename),
                         key("width", &S::width), key("height", &S::height), key("format", &S::format),
                         key("size", &S::size, may_be_left_out), key("evidence", &S::evidence),
                         key("dataBase64", &S::data_base64));
}

// The answer to a capture, and the content of the screenshots manifest.
struct CaptureScreenshotResponse {
  std::string session_id;
  DownloadImagesPage page;
  std::string mode;
  std::string format;
  std::vector<CapturedScreenshot> screenshots;
  std::vector<std::string> warnings;

  friend bool operator==(const CaptureScreenshotResponse&, const CaptureScreenshotResponse&) = default;
};

constexpr auto json_description(json::tag<CaptureScreenshotResponse>) {
  using json::key;
  using R = CaptureScreenshotResponse;
  return json::record<R>("CaptureScreenshotResponse", key("sessionId", &R::session_id), key("page", &R::page),
                         key("mode", &R::mode), key("format", &R::format), key("screenshots", &R::screenshots),
                         key("warnings", &R::warnings, json::defaulted));
}

}  // namespace tarmel::protocol::read

// Built once, in actions_download.cpp.
namespace tarmel::json {
TARMEL_JSON_CODEC(extern, protocol::read::DownloadImagesRequest);
TARMEL_JSON_CODEC(extern, protocol::read::DownloadImagesPage);
TARMEL_JSON_CODEC(extern, protocol::read::DownloadedImage);
TARMEL_JSON_CODEC(extern, protocol::read::DownloadImagesResponse);
TARMEL_JSON_CODEC(extern, protocol::read::CaptureScreenshotRequest);
TARMEL_JSON_CODEC(extern, protocol::read::CaptureScreenshotEvidence);
TARMEL_JSON_CODEC(extern, protocol::read::CapturedScreenshot);
TARMEL_JSON_CODEC(extern, protocol::read::CaptureScreenshotResponse);
}  // namespace tarmel::json
