#pragma once

// Things planted beside a file that a program replaces by rename, at the names a
// temporary file of it has had or could be guessed to have. None may stop the write,
// none may be written through, and none is removed: they are not the writer's.
// And things planted in place of a file a program keeps for itself, which it must
// refuse at once rather than hang on or read without end.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include "platform/fs.hpp"

namespace tarmel::testing {

// The guessable temporary names of `target`: with ".tmp", and with ".tmp." and a
// process id (the writer's, which may be another process than this one).
inline std::vector<std::filesystem::path> guessable_temp_names(const std::filesystem::path& target,
                                                               pid_t pid = ::getpid()) {
  std::filesystem::path tmp = target, tmp_pid = target;
  tmp += ".tmp";
  tmp_pid += ".tmp." + std::to_string(pid);
  return {tmp, tmp_pid};
}

// The whole file; empty when it cannot be read.
inline std::string file_bytes(const std::filesystem::path& path) {
  auto bytes = platform::read_file(path);
  return bytes ? std::move(*bytes) : std::string();
}

// One writer by rename: the file it replaces, and a write of it that tells whether it
// succeeded (adding its own failure text to the test).
struct RenameWriter {
  const char* name;
  std::filesystem::path target;
  std::function<bool()> write;
};

// Each writer with each kind of thing planted at every guessable name of its target:
// a directory (not empty), a symbolic link to a victim file, a regular file. The write
// succeeds and leaves a regular file at the target; the planted things and the victim
// are as they were. `scratch` is a directory of the test's own for the victim.
inline void expect_writes_past_planted_things(const std::vector<RenameWriter>& writers,
                                              const std::filesystem::path& scratch) {
  namespace fs = std::filesystem;
  const fs::path victim = scratch / "victim";
  const std::string kept = "the victim's own bytes";
  struct Planting {
    const char* what;
    std::function<void(const fs::path&)> plant;
    std::function<bool(const fs::path&)> intact;
  };
  const std::vector<Planting> plantings = {
      {"a directory",
       [](const fs::path& at) { fs::create_directories(at / "inside"); },
       [](const fs::path& at) { return fs::is_directory(fs::symlink_status(at)) && fs::exists(at / "inside"); }},
      {"a symbolic link to a victim",
       [&](const fs::path& at) { fs::create_symlink(victim, at); },
       [&](const fs::path& at) { return fs::is_symlink(fs::symlink_status(at)) && fs::read_symlink(at) == victim; }},
      {"a regular file",
       [](const fs::path& at) { std::ofstream(at, std::ios::binary) << "planted"; },
       [](const fs::path& at) { return fs::is_regular_file(fs::symlink_status(at)) && file_bytes(at) == "planted"; }},
  };
  for (const RenameWriter& w : writers) {
    for (const Planting& p : plantings) {
      SCOPED_TRACE(std::string(w.name) + " with " + p.what + " planted");
      std::ofstream(victim, std::ios::binary | std::ios::trunc) << kept;
      fs::create_directories(w.target.parent_path());
      const auto names = guessable_temp_names(w.target);
      for (const fs::path& at : names) p.plant(at);
      EXPECT_TRUE(w.write());
      EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(w.target))) << w.target;
      for (const fs::path& at : names) EXPECT_TRUE(p.intact(at)) << at;
      EXPECT_EQ(file_bytes(victim), kept);
      for (const fs::path& at : names) fs::remove_all(at);
    }
  }
}

// What may be planted where a program keeps a file of its own, with the reader's
// text for it: a named pipe (a reader that opens it as it opens a file blocks for
// ever), a link to /dev/zero (never ends), a sparse file one byte past `limit` (a
// whole number of MiB).
struct NotAKeptFile {
  const char* what;
  std::function<void(const std::filesystem::path&)> plant;
  std::string cause;
};

inline std::vector<NotAKeptFile> not_kept_files(std::size_t limit) {
  namespace fs = std::filesystem;
  const auto made = [](const fs::path& at) { fs::create_directories(at.parent_path()); };
  return {
      {"a named pipe",
       [=](const fs::path& at) {
         made(at);
         ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0) << at;
       },
       "not a regular file (a named pipe)"},
      {"a link to /dev/zero",
       [=](const fs::path& at) {
         made(at);
         fs::create_symlink("/dev/zero", at);
       },
       "not a regular file (a character device)"},
      {"a file past its limit",
       [=](const fs::path& at) {
         made(at);
         std::ofstream(at, std::ios::binary) << "{";
         fs::resize_file(at, limit + 1);
       },
       "larger than " + std::to_string(limit >> 20) + " MiB"},
  };
}

// Runs `read`, which reads what is planted at `at`, on a thread of its own. One still
// running after a minute fails the test; if it is blocked opening or reading a named
// pipe there, a writer that opens the pipe and closes it lets it end.
inline void within_a_minute(const std::filesystem::path& at, const std::function<void()>& read) {
  auto done = std::async(std::launch::async, read);
  if (done.wait_for(std::chrono::minutes(1)) != std::future_status::ready) {
    ADD_FAILURE() << "reading " << at << " did not end within a minute";
    while (done.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
      const int fd = ::open(at.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd >= 0) ::close(fd);
    }
  }
  done.get();
}

}  // namespace tarmel::testing
