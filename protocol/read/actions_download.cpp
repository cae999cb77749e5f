/*
 * Builds the JSON codecs of the image-download and screenshot records once. The empty first macro
 * argument defines here what the header's extern lines only declare, so every other user links to
 * these.
 */
#include "protocol/read/actions_download.hpp"

namespace tarmel::json {
TARMEL_JSON_CODEC(, protocol::read::DownloadImagesRequest);
TARMEL_JSON_CODEC(, protocol::read::DownloadImagesPage);
TARMEL_JSON_CODEC(, protocol::read::DownloadedImage);
TARMEL_JSON_CODEC(, protocol::read::DownloadImagesResponse);
TARMEL_JSON_CODEC(, protocol::read::CaptureScreenshotRequest);
TARMEL_JSON_CODEC(, protocol::read::CaptureScreenshotEvidence);
TARMEL_JSON_CODEC(, protocol::read::CapturedScreenshot);
TARMEL_JSON_CODEC(, protocol::read::CaptureScreenshotResponse);
}  // namespace tarmel::json
