#pragma once

// Writing the pictures of a download or capture reply, for tarmel-web and the MCP
// server alike: each picture's Base64 decoded strictly and written as a new file
// under a name made safe and unique (bridge/file_names.hpp), its entry rewritten to
// point at the file, and the reply itself as a manifest beside them.

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "platform/error.hpp"

namespace tarmel::bridge::pictures {

// What a picture's file: URL names when the written file's real path cannot be found.
enum class Unresolved {
  Fail,      // the picture fails with the system's text
  AsWritten  // the path the file was written under
};

struct Written {
  std::string filename;  // the chosen name, not a path
  std::string url;       // file:// and the file's path
  std::uint64_t bytes = 0;
};

struct PictureError {
  enum class Step { Decode, Write, Locate };
  Step step = Step::Decode;
  std::string name;            // the safe name the file was to have
  std::string message;         // the decoder's or the system's text
  std::filesystem::path path;  // Write, Locate: the file, under the name chosen for it
};

// Decodes `encoded` (emptied once decoded, so the two copies are not held together)
// and writes the bytes as a new file under dir, its name sanitize_filename(suggested)
// made unique against used and the disk. A file not written whole is removed.
base::Result<Written, PictureError> write_picture(const std::filesystem::path& dir, std::string encoded,
                                             std::string_view suggested, std::set<std::string>& used,
                                             Unresolved unresolved);

// The entry of a written picture: its name and URL now the file's, and its size the
// decoded size unless the extension gave one.
template <class Picture>
void point_at_file(Picture& picture, Written written) {
  picture.filename = std::move(written.filename);
  picture.url = std::move(written.url);
  if (!picture.size) picture.size = written.bytes;
}

// The manifest, replaced whole by a rename (a symlink planted at its name is
// replaced, not followed), mode 0644.
platform::Result<void> write_manifest(const std::filesystem::path& dir, std::string_view name, std::string_view text);

}  // namespace tarmel::bridge::pictures
