#include "bridge/file_names.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "base/utf8.hpp"
#include "platform/base64.hpp"
#include "platform/fs.hpp"
#include "platform/text.hpp"

namespace tarmel::bridge::file_names {

namespace {

bool kept(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
}

bool valid_utf8(std::string_view s) { return base::utf8::valid(s); }

// O_EXCL refuses any name already taken, a symlink included; O_NOFOLLOW says so twice.
constexpr int kNewFileFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;

}  // namespace

std::string sanitize_filename(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (std::size_t i = 0; i < name.size();) {
    const auto c = static_cast<unsigned char>(name[i]);
    if (kept(c)) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    // One '_' per character, whatever its length in bytes.
    const std::size_t n = base::utf8::decode(name, i).length;
    i += n != 0 ? n : 1;
    out += '_';
  }
  const std::size_t first = out.find_first_not_of("_.");
  if (first == std::string::npos) return "image.bin";
  const std::size_t last = out.find_last_not_of("_.");
  return out.substr(first, last - first + 1);
}

namespace {

bool continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// stem, then suffix, then "." and the extension when there is one, within
// kMaxNameBytes: the stem is cut on a character boundary. An extension too long to
// leave the stem a byte is taken as part of the stem.
std::string fitted(std::string_view stem, std::string_view suffix, const std::string_view* extension) {
  std::string tail(suffix);
  if (extension != nullptr) {
    if (suffix.size() + 1 + extension->size() < kMaxNameBytes) {
      tail += '.';
      tail += *extension;
    } else {
      return fitted(std::string(stem) + "." + std::string(*extension), suffix, nullptr);
    }
  }
  const std::size_t room = kMaxNameBytes - tail.size();
  std::size_t keep = stem.size();
  if (keep > room) {
    keep = room;
    while (keep > 0 && continuation(stem[keep])) --keep;
    if (keep == 0) keep = room;  // no boundary at all: not text anyway
  }
  return std::string(stem.substr(0, keep)) + tail;
}

}  // namespace

std::string unique_filename(std::string_view name, std::set<std::string>& used) {
  const std::size_t dot = name.rfind('.');
  const bool has_extension = dot != std::string_view::npos && dot != 0;
  const std::string_view whole_stem = has_extension ? name.substr(0, dot) : name;
  const std::string_view whole_extension = has_extension ? name.substr(dot + 1) : std::string_view();
  std::string candidate =
      name.size() <= kMaxNameBytes ? std::string(name) : fitted(whole_stem, "", has_extension ? &whole_extension : nullptr);
  if (used.insert(candidate).second) return candidate;
  const std::string stem = valid_utf8(whole_stem) ? std::string(whole_stem) : std::string("image");
  const bool use_extension = has_extension && valid_utf8(whole_extension);
  for (std::uint64_t n = 2;; ++n) {
    candidate = fitted(stem, "-" + std::to_string(n), use_extension ? &whole_extension : nullptr);
    if (used.insert(candidate).second) return candidate;
  }
}

std::string file_url(const std::filesystem::path& path) {
  std::string text = platform::lossy_utf8(path.native());
  for (char& c : text)
    if (c == '\\') c = '/';
  return "file://" + text;
}

json::Result<std::vector<std::uint8_t>, std::string> decode_base64(std::string_view text) {
  auto bytes = platform::base64::decode(text, true);
  if (bytes) return std::move(*bytes);
  using Kind = platform::base64::DecodeError::Kind;
  const platform::base64::DecodeError& e = bytes.error();
  switch (e.kind) {
    case Kind::Length:
      return std::string("invalid Base64: length " + std::to_string(text.size()) + " is not a multiple of 4");
    case Kind::Symbol:
      return std::string("invalid Base64: byte ") + std::to_string(static_cast<unsigned char>(text[e.offset])) +
             " at offset " + std::to_string(e.offset);
    case Kind::TailBits:
      break;
  }
  return std::string("invalid Base64: last symbol at offset ") + std::to_string(e.offset) +
         " has bits set beyond the data";
}

base::Result<NewFile, NewFileError> write_new_file(const std::filesystem::path& dir, std::string_view name,
                                                   std::set<std::string>& used, const std::vector<std::uint8_t>& bytes) {
  for (;;) {
    std::string chosen = unique_filename(name, used);
    std::filesystem::path path = dir / chosen;
    const int fd = ::open(path.c_str(), kNewFileFlags, 0666);
    if (fd < 0) {
      if (errno == EEXIST) continue;  // taken on disk: the next name
      return NewFileError{std::move(path), platform::Error::os(errno)};
    }
    auto written = platform::write_all(fd, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    // A delayed write error shows at close.
    if (::close(fd) != 0 && written) written = platform::Error::os(errno);
    if (!written) {
      // O_EXCL made this file for this call alone, so it is ours to remove.
      ::unlink(path.c_str());
      return NewFileError{std::move(path), written.take_error()};
    }
    return NewFile{std::move(chosen), std::move(path)};
  }
}

}  // namespace tarmel::bridge::file_names
