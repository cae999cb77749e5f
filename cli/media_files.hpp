#pragma once

// The picture files of `download images` and `screenshot`: each picture decoded from
// the reply and written as a new file in the output directory, its entry rewritten to
// point at the file, and the whole reply written beside them as a manifest.

#include <filesystem>
#include <string>

#include "cli/failure.hpp"
#include "platform/output_dir.hpp"
#include "protocol/read/actions_download.hpp"

namespace tarmel::cli {

inline constexpr const char* kImagesManifest = "tarmel-images-manifest.json";
inline constexpr const char* kScreenshotsManifest = "tarmel-screenshots-manifest.json";

// Where the files go. A directory of our own choosing is created fresh at its path (it
// must not exist yet) with mode 0700; one the user named may exist already.
using platform::OutputDir;

// HOME (else USERPROFILE, else ".") / Downloads / tarmel-web / the current time in
// milliseconds, a dash and random hex digits, so no one can guess it in advance.
OutputDir default_download_output_dir();

// Write the pictures, then the manifest; the manifest's pretty JSON is returned for
// printing. Files written before a failure stay, a picture not written whole is
// removed, and no manifest is written then.
Outcome<std::string> write_downloaded_images(const OutputDir& dir, protocol::read::DownloadImagesResponse& response);
Outcome<std::string> write_captured_screenshots(const OutputDir& dir,
                                                protocol::read::CaptureScreenshotResponse& response);

}  // namespace tarmel::cli
