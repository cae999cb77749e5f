#include "cli/media_files.hpp"

#include <sys/random.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <set>
#include <system_error>

#include "bridge/file_names.hpp"
#include "json/record.hpp"

namespace tarmel::cli {

namespace {

namespace fn = bridge::file_names;
namespace read = protocol::read;

std::string random_suffix() {
  unsigned char bytes[8] = {};
  if (::getentropy(bytes, sizeof bytes) != 0) return "0";
  static const char digits[] = "0123456789abcdef";
  std::string s;
  for (unsigned char b : bytes) {
    s += digits[b >> 4];
    s += digits[b & 0xF];
  }
  return s;
}

std::uint64_t now_ms() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

Failure os_failure(const std::error_code& ec) { return Failure(ec.message() + " (os error " + std::to_string(ec.value()) + ")"); }

Outcome<void> create_output_dir(const OutputDir& dir) {
  std::error_code ec;
  if (!dir.fresh) {
    std::filesystem::create_directories(dir.path, ec);
    if (ec) return os_failure(ec);
    return {};
  }
  const std::filesystem::path parent = dir.path.parent_path();
  if (!parent.empty()) {
    std::filesystem::create_directories(parent, ec);
    if (ec) return os_failure(ec);
  }
  // Ours alone: it must be new, and readable by this user only.
  if (::mkdir(dir.path.c_str(), 0700) != 0 || ::chmod(dir.path.c_str(), 0700) != 0)
    return os_failure(std::error_code(errno, std::generic_category()));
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
  if (!file) return os_failure(file.error());
  *p.filename = file->name;
  std::error_code ec;
  const std::filesystem::path canonical = std::filesystem::canonical(file->path, ec);
  if (ec) return os_failure(ec);
  set_url(fn::file_url(canonical));
  if (!*p.size) *p.size = bytes->size();
  return {};
}

template <class Response>
Outcome<std::string> write_manifest(const std::filesystem::path& dir, const char* name, const Response& response) {
  std::string text;
  json::write_pretty(text, response);
  if (auto w = fn::replace_file(dir, name, text); !w) return os_failure(w.error());
  return text + "\n";
}

}  // namespace

OutputDir default_download_output_dir() {
  const char* base = std::getenv("HOME");
  if (!base) base = std::getenv("USERPROFILE");
  std::filesystem::path path = base ? std::filesystem::path(base) : std::filesystem::path(".");
  path = path / "Downloads" / "tarmel-web" / (std::to_string(now_ms()) + "-" + random_suffix());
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
