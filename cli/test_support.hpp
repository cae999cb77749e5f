#pragma once

// For tests that run the real tarmel-web: start it with arguments and an environment,
// and take its exit status and both outputs; temporary directories that go away; a
// stand-in bridge host on a Unix socket.

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/fs.hpp"
#include "platform/process.hpp"
#include "testing/scripted_extension/harness.hpp"

extern char** environ;

namespace tarmel::cli {

inline const std::string kWeb = std::string(TARMEL_BIN_DIR) + "/tarmel-web";

struct Exited {
  int status = -1;
  std::string out;
  std::string err;
};

inline Exited run_argv(std::vector<std::string> argv, std::vector<std::string> env,
                       std::chrono::milliseconds limit = std::chrono::seconds(60)) {
  auto child = platform::spawn(platform::SpawnOptions{std::move(argv), false, std::move(env)});
  if (!child) return Exited{-1, "", "spawn: " + child.error().message};
  auto done = child->communicate("", limit);
  if (!done) return Exited{-1, "", "communicate: " + done.error().message};
  if (!done->status) return Exited{-1, done->out, done->err + "\n(timed out)"};
  return Exited{done->status->signaled ? 128 + done->status->code : done->status->code, done->out, done->err};
}

inline Exited web(const std::vector<std::string>& args, std::vector<std::string> env,
                  const std::string& program = kWeb) {
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_argv(std::move(argv), std::move(env));
}

// The whole file; empty when it cannot be read.
inline std::string read_text(const std::string& path) {
  auto text = platform::read_file(path);
  return text ? std::move(*text) : std::string();
}

// Writes the file, creating its directory.
inline void write_text(const std::string& path, std::string_view text) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// The path with links resolved (as given when that fails).
inline std::string real_path(const std::string& path) {
  char buf[PATH_MAX];
  return ::realpath(path.c_str(), buf) ? std::string(buf) : path;
}

// A fresh directory under /tmp (short, for socket paths), removed with what is in it.
class TempDir {
 public:
  explicit TempDir(std::string_view prefix = "tw-") : path_(testing::make_short_temp_dir(prefix)) {}
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(std::string_view name) const { return path_ + "/" + std::string(name); }

 private:
  std::string path_;
};

// A stand-in host: accepts one connection, reads the request to its end and writes
// the reply (nothing at all when the reply is empty), or floods the client with 100 MiB
// and holds the connection until the client closes it. Every wait has a limit.
class FakeHost {
 public:
  enum class Mode { Reply, Flood };

  FakeHost(std::string path, std::string reply, Mode mode = Mode::Reply) : path_(std::move(path)) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path_.c_str(), sizeof addr.sun_path - 1);
    ::unlink(path_.c_str());  // left by an earlier host of the case
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    EXPECT_EQ(::listen(fd_, 4), 0);
    thread_ = std::thread([this, mode, reply = std::move(reply)] {
      const int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      timeval limit{10, 0};
      ::setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
      char buf[4096];
      for (ssize_t n; (n = ::read(c, buf, sizeof buf)) > 0;) received_.append(buf, static_cast<std::size_t>(n));
      if (mode == Mode::Flood) {
        const std::string chunk = R"({"ok":true,"data":")" + std::string(1 << 20, 'x');
        for (int i = 0; i < 100 && ::send(c, chunk.data(), chunk.size(), MSG_NOSIGNAL) > 0; ++i) {
        }
        pollfd hangup{c, 0, 0};
        (void)::poll(&hangup, 1, 30000);
      } else if (!reply.empty()) {
        EXPECT_EQ(::write(c, reply.data(), reply.size()), static_cast<ssize_t>(reply.size()));
      }
      ::close(c);
      done_.set_value(received_);
    });
  }
  ~FakeHost() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }
  // What the client sent, once the exchange is over (a note when it never came).
  std::string received() {
    auto done = done_.get_future();
    if (done.wait_for(std::chrono::seconds(10)) != std::future_status::ready) return "<no exchange within 10 s>";
    return done.get();
  }

 private:
  std::string path_;
  int fd_ = -1;
  std::thread thread_;
  std::string received_;
  std::promise<std::string> done_;
};

// This process's environment without the variables tarmel-web reads, then `set`
// (NAME=value texts) added.
inline std::vector<std::string> clean_env(const std::vector<std::string>& set) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string_view kv(*e);
    const std::string_view name = kv.substr(0, kv.find('='));
    if (name == "HOME" || name == "USERPROFILE" || name == "TARMEL_WEB_CONFIG_DIR" || name == "TARMEL_BROWSER") continue;
    env.emplace_back(kv);
  }
  env.insert(env.end(), set.begin(), set.end());
  return env;
}

}  // namespace tarmel::cli
