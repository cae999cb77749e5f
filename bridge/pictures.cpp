/*
 * Writes one picture of a reply into a directory and returns its chosen name, file URL and decoded
 * size, or the step that failed together with the safe name. Sanitizing, Base64 decoding, unique
 * naming and URL building all come from file_names. The caller passes the same used set for every
 * picture of one reply, so names stay distinct. write_manifest stores the reply text beside the
 * pictures with a single atomic replace.
 */
#include "bridge/pictures.hpp"

#include <system_error>

#include "bridge/file_names.hpp"
#include "platform/fs.hpp"

namespace tarmel::bridge::pictures {

namespace fn = file_names;

base::Result<Written, PictureError> write_picture(const std::filesystem::path& dir, std::string encoded,
                                             std::string_view suggested, std::set<std::string>& used,
                                             Unresolved unresolved) {
  // The name is sanitized before decoding so that even a decode failure can report the safe name.
  std::string name = fn::sanitize_filename(suggested);
  auto bytes = fn::decode_base64(encoded);
  // Swapping with an empty string releases the encoded buffer's memory, which clear would not
  // guarantee, before the decoded copy is written.
  std::string().swap(encoded);
  if (!bytes) return PictureError{PictureError::Step::Decode, std::move(name), bytes.take_error(), {}};
  auto file = fn::write_new_file(dir, name, used, *bytes);
  if (!file) {
    fn::NewFileError e = file.take_error();
    return PictureError{PictureError::Step::Write, std::move(name), std::move(e.error.message), std::move(e.path)};
  }
  std::error_code ec;
  // canonical resolves links and relative parts. How its failure is handled depends on unresolved.
  std::filesystem::path shown = std::filesystem::canonical(file->path, ec);
  if (ec) {
    if (unresolved == Unresolved::Fail)
      return PictureError{PictureError::Step::Locate, std::move(name), platform::Error::os(ec.value()).message,
                          std::move(file->path)};
    shown = file->path;
  }
  return Written{std::move(file->name), fn::file_url(shown), bytes->size()};
}

platform::Result<void> write_manifest(const std::filesystem::path& dir, std::string_view name, std::string_view text) {
  return platform::write_file_atomic(dir / std::string(name), text, 0644);
}

}  // namespace tarmel::bridge::pictures
