#pragma once

// Naming and creating the picture files that tarmel-web and the MCP server write:
// names suggested by a web page made safe, kept unique within a run and against what
// is already on disk, and files created new (never through a symlink, never over an
// existing file).

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "json/error.hpp"
#include "platform/error.hpp"

namespace tarmel::bridge::file_names {

// Keeps ASCII letters, digits, '-', '.' and '_', maps every other character to '_',
// trims '_' and '.' from both ends; an empty result is "image.bin".
std::string sanitize_filename(std::string_view name);

// The longest file name most file systems take, in bytes.
inline constexpr std::size_t kMaxNameBytes = 255;

// The name itself when not yet used, else stem-2.ext, stem-3.ext, ... (the extension
// follows the last '.' that is not the first character); the result is added to used.
// Each name is at most kMaxNameBytes long: a longer stem is cut on a UTF-8 character
// boundary, keeping the "-N" and the extension, so one long name from a page never
// fails the files.
std::string unique_filename(std::string_view name, std::set<std::string>& used);

// "file://" and the path's text (bytes that are not UTF-8 become U+FFFD), with '\'
// turned to '/'. Nothing is percent-encoded.
std::string file_url(const std::filesystem::path& path);

// Standard Base64 (RFC 4648 section 4): the '+' and '/' alphabet, '=' padding
// required, no other bytes, unused bits zero. The error names the first fault.
json::Result<std::vector<std::uint8_t>, std::string> decode_base64(std::string_view text);

struct NewFile {
  std::string name;  // the chosen file name, not a path
  std::filesystem::path path;
};

struct NewFileError {
  std::filesystem::path path;  // the file that could not be made or written
  platform::Error error;       // the system's text
};

// Creates the file dir/NAME new and writes bytes to it, NAME being unique_filename of
// name against used and against the directory: a name already taken on disk (by a
// file, a directory or a symlink) is skipped like a used one. The file is never
// opened through a symlink and never replaces anything. A file that cannot be written
// whole (a full disk, any write error) is removed: no half picture is left.
base::Result<NewFile, NewFileError> write_new_file(const std::filesystem::path& dir, std::string_view name,
                                                   std::set<std::string>& used, const std::vector<std::uint8_t>& bytes);

}  // namespace tarmel::bridge::file_names
