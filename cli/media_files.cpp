#include "cli/media_files.hpp"

#include <set>
#include <vector>

#include "bridge/pictures.hpp"
#include "json/record.hpp"
#include "platform/fs.hpp"
#include "platform/random.hpp"
#include "platform/text.hpp"
#include "platform/time.hpp"

namespace tarmel::cli {

namespace {

namespace pictures = bridge::pictures;
namespace read = protocol::read;

// Our own directory is made at its path; the ones on the way get the usual mode.
constexpr platform::OutputDirRules kDirRules{platform::FreshDir::AtPath, 0777};

// What stops the run at a picture that failed: the decoder's text alone, or the file
// the picture went to (`noun` its kind) and the system's text.
Failure picture_failure(const pictures::PictureError& e, std::string_view noun) {
  using Step = pictures::PictureError::Step;
  const std::string file = platform::lossy_utf8(e.path.native());
  switch (e.step) {
    case Step::Decode: break;
    case Step::Write: return Failure("failed to write " + std::string(noun) + " " + file, e.message);
    case Step::Locate: return Failure("failed to find the path of " + std::string(noun) + " " + file, e.message);
  }
  return Failure(e.message);
}

// Writes each picture and points its entry at the file; a picture without bytes stops
// the run with `missing(picture)`.
template <class Picture, class Missing>
Outcome<void> write_pictures(const std::filesystem::path& dir, std::vector<Picture>& list, std::set<std::string>& used,
                             std::string_view noun, Missing missing) {
  for (Picture& picture : list) {
    if (!picture.data_base64) return Failure::of(protocol::BridgeError::internal(missing(picture)));
    std::string encoded = std::move(*picture.data_base64);
    picture.data_base64.reset();
    auto written = pictures::write_picture(dir, std::move(encoded), picture.filename, used, pictures::Unresolved::Fail);
    if (!written) return picture_failure(written.error(), noun);
    pictures::point_at_file(picture, std::move(*written));
  }
  return {};
}

template <class Response>
Outcome<std::string> write_manifest(const std::filesystem::path& dir, const char* name, const Response& response) {
  std::string text;
  json::write_pretty(text, response);
  if (auto w = pictures::write_manifest(dir, name, text); !w) return Failure(w.error().message);
  return text + "\n";
}

}  // namespace

OutputDir default_download_output_dir() {
  auto base = platform::get_env("HOME");
  if (!base) base = platform::get_env("USERPROFILE");
  // The random part makes the name unguessable; the system's source does not fail.
  auto random = platform::random_hex(8);
  std::filesystem::path path = base ? std::filesystem::path(*base) : std::filesystem::path(".");
  path = path / "Downloads" / "tarmel-web" /
         (std::to_string(platform::unix_time_ms()) + "-" + (random ? *random : std::string("0")));
  return OutputDir{std::move(path), true};
}

Outcome<std::string> write_downloaded_images(const OutputDir& dir, read::DownloadImagesResponse& response) {
  auto made = platform::make_output_dir(dir, kDirRules);
  if (!made) return Failure(made.error().message);
  std::set<std::string> used = {kImagesManifest};
  auto written = write_pictures(*made, response.images, used, "image", [](const read::DownloadedImage& image) {
    return "image " + image.source_url + " did not include bytes";
  });
  if (!written) return written.take_error();
  return write_manifest(*made, kImagesManifest, response);
}

Outcome<std::string> write_captured_screenshots(const OutputDir& dir, read::CaptureScreenshotResponse& response) {
  auto made = platform::make_output_dir(dir, kDirRules);
  if (!made) return Failure(made.error().message);
  std::set<std::string> used = {kScreenshotsManifest};
  auto written = write_pictures(*made, response.screenshots, used, "screenshot", [](const read::CapturedScreenshot& shot) {
    return "screenshot " + shot.filename + " did not include bytes";
  });
  if (!written) return written.take_error();
  return write_manifest(*made, kScreenshotsManifest, response);
}

}  // namespace tarmel::cli
