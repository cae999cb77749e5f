#pragma once

// The directory a run writes its files into (the picture commands and tools): one the
// user named, or a new one of our own that no one else can have made first.

#include <sys/types.h>

#include <filesystem>

#include "platform/error.hpp"

namespace tarmel::platform {

struct OutputDir {
  std::filesystem::path path;
  // false: the directory the user named, used as it is and made as needed.
  // true: a directory of our own, made new for this run with mode 0700; one that
  // exists already is never used. Where it is made is the caller's FreshDir.
  bool fresh = false;
};

// Where a fresh directory is made.
enum class FreshDir {
  // `path` is the new directory itself, its name chosen unguessable beforehand; it
  // must not exist yet.
  AtPath,
  // `path` is a parent that must be this user's alone (it may sit in a shared
  // temporary directory); the new directory under it is named by the time in
  // milliseconds (lower-case hex), a dash and random digits.
  UniqueUnder,
};

struct OutputDirRules {
  FreshDir fresh = FreshDir::AtPath;
  // The mode of the directories made on the way (a named directory among them), as far
  // as the file-creation mask allows.
  mode_t made_mode = 0700;
};

// Makes the directory and gives the path the files go into. The error is the
// system's text (or check_private_dir's), without the path.
Result<std::filesystem::path> make_output_dir(const OutputDir& dir, const OutputDirRules& rules);

}  // namespace tarmel::platform
