/*
 * Makes the directory a run writes into, as OutputDir and OutputDirRules ask. A named directory is
 * made as needed with made_mode and returned. A fresh one at its path is made with mkdir, so one
 * already there fails with EEXIST. A fresh one under its path gets a parent checked as private and
 * a new uniquely named child.
 */
#include "platform/output_dir.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "base/hex.hpp"
#include "platform/fs.hpp"
#include "platform/time.hpp"

namespace tarmel::platform {

namespace {

// Lowercase hex with no leading zeros, digits prepended low first: 0x1a2 gives "1a2", and 0 gives
// "0" because the loop runs once.
std::string hex(std::uint64_t v) {
  std::string out;
  do {
    out.insert(out.begin(), base::kHexLower[v & 0xF]);
    v >>= 4;
  } while (v != 0);
  return out;
}

}  // namespace

Result<std::filesystem::path> make_output_dir(const OutputDir& dir, const OutputDirRules& rules) {
  if (!dir.fresh) {
    if (auto made = create_dirs(dir.path, rules.made_mode); !made) return made.take_error();
    return dir.path;
  }
  switch (rules.fresh) {
    case FreshDir::AtPath: {
      // Parents get made_mode; mkdir then fails when anything is already at the path, and chmod
      // sets exactly 0700, since mkdir's mode is reduced by the umask.
      const std::filesystem::path parent = dir.path.parent_path();
      if (!parent.empty()) {
        if (auto made = create_dirs(parent, rules.made_mode); !made) return made.take_error();
      }
      // Ours alone: it must be new, and open to this user only.
      if (::mkdir(dir.path.c_str(), 0700) != 0 || ::chmod(dir.path.c_str(), 0700) != 0) return Error::os(errno);
      return dir.path;
    }
    case FreshDir::UniqueUnder:
      break;
  }
  if (auto made = create_dirs(dir.path, rules.made_mode); !made) return made.take_error();
  if (auto mine = check_private_dir(dir.path); !mine) return mine.take_error();
  // The prefix is the current time in hex and a dash; create_unique_dir adds the rest of the name.
  auto fresh = create_unique_dir(dir.path, hex(unix_time_ms()) + "-");
  if (!fresh) return fresh.take_error();
  return std::filesystem::path(*fresh);
}

}  // namespace tarmel::platform
