#include "cli/media_files.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <set>

#include "bridge/file_names.hpp"
#include "json/record.hpp"
#include "platform/fs.hpp"
#include "platform/random.hpp"
#include "platform/time.hpp"

namespace tarmel::cli {

namespace {

namespace fn = bridge::file_names;
namespace read = protocol::read;

Failure os_failure(int e) { return Failure(platform::Error::os(e).message); }

Outcome<void> create_output_dir(const OutputDir& dir) {
  if (!dir.fresh) {
    if (auto made = platform::create_dirs(dir.path, 0777); !made) return Failure(made.error().message);
    return {};
  }
  const std::filesystem::path parent = dir.path.parent_path();
  if (!parent.empty()) {
    if (auto made = platform::create_dirs(parent, 0777); !made) return Failure(made.error().message);
  }
  // Ours alone: it must be new, and open to this user only.
  if (::mkdir(dir.path.c_str(), 0700) != 0 || ::chmod(dir.path.c_str(), 0700) != 0) return os_failure(errno);
  return {};
}

// What the two writers differ in.
struct Picture {
  std::optional<std::string>* data_base64;
  std::string* filename;
  std::optional<std::uint64_t>* size;
  std::string missing_bytes;  // the text when the entry carries no bytes
  std::string suggested;      // the name to make safe
};

// Writes one picture and rewrites its entry; the url goes through set_url.
template <class SetUrl>
Outcome<void> write_picture(const std::filesystem::path& dir, Picture p, std::set<std::string>& used, SetUrl set_url) {
  if (!*p.data_base64) return Failure::of(protocol::BridgeError::internal(p.missing_bytes));
  const std::string encoded = std::move(**p.data_base64);
  p.data_base64->reset();
  auto bytes = fn::decode_base64(encoded);
  if (!bytes) return Failure(bytes.error());
  auto file = fn::write_new_file(dir, fn::sanitize_filename(p.suggested), used, *bytes);
  if (!file) return Failure(file.error().message);
  *p.filename = file->name;
  std::error_code ec;
  const std::filesystem::path canonical = std::filesystem::canonical(file->path, ec);
  if (ec) return os_failure(ec.value());
  set_url(fn::file_url(canonical));
  if (!*p.size) *p.size = bytes->size();
  return {};
}

template <class Response>
Outcome<std::string> write_manifest(const std::filesystem::path& dir, const char* name, const Response& response) {
  std::string text;
  json::write_pretty(text, response);
  // Replaced by a rename: a symlink planted at the name is replaced, not followed.
  if (auto w = platform::write_file_atomic(dir / name, text, 0644); !w) return Failure(w.error().message);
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
  if (auto made = create_output_dir(dir); !made) return made.take_error();
  std::set<std::string> used = {kImagesManifest};
  for (read::DownloadedImage& image : response.images) {
    Picture p{&image.data_base64, &image.filename, &image.size, "image " + image.source_url + " did not include bytes",
              image.filename};
    auto written = write_picture(dir.path, std::move(p), used, [&](std::string url) { image.url = std::move(url); });
    if (!written) return written.take_error();
  }
  return write_manifest(dir.path, kImagesManifest, response);
}

Outcome<std::string> write_captured_screenshots(const OutputDir& dir, read::CaptureScreenshotResponse& response) {
  if (auto made = create_output_dir(dir); !made) return made.take_error();
  std::set<std::string> used = {kScreenshotsManifest};
  for (read::CapturedScreenshot& shot : response.screenshots) {
    Picture p{&shot.data_base64, &shot.filename, &shot.size, "screenshot " + shot.filename + " did not include bytes",
              shot.filename};
    auto written = write_picture(dir.path, std::move(p), used, [&](std::string url) { shot.url = std::move(url); });
    if (!written) return written.take_error();
  }
  return write_manifest(dir.path, kScreenshotsManifest, response);
}

}  // namespace tarmel::cli
