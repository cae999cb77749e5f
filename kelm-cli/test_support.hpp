#pragma once

// Test helpers: a temporary directory, and runs of the real kelm-cli program with its
// environment made from scratch (no HOME, proxy or keychain of the machine leaks in).

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.hpp"

namespace kelm::testing {

class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/kelm-test-XXXXXX";
    path_ = ::mkdtemp(tmpl);
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void WriteFile(const std::string& path, const std::string& data) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << data;
}

struct RunResult {
  std::string out;
  std::string err;
  int code = -1;
};

inline std::string BinDir() { return TARMEL_BIN_DIR; }

// The environment of a run in `dir`: HOME, configuration and keychain stand-in there.
inline std::map<std::string, std::string> BaseEnv(const TempDir& dir) {
  return {
      {"PATH", "/usr/bin:/bin"},
      {"HOME", dir / "home"},
      {"KELM_CLI_CONFIG_DIR", dir / "config"},
      {"KELM_CLI_NO_UPDATE_NOTIFIER", "1"},
      {"KELM_CLI_SECURITY_TOOL", BinDir() + "/stand-ins/security"},
      {"KELM_TEST_KEYCHAIN_FILE", dir / "keychain"},
      {"KELM_TEST_KEYCHAIN_LOG", dir / "keychain.log"},
  };
}

// Puts stand-ins for the URL opener ("open", "xdg-open") first on PATH; each appends
// its arguments to dir/opened.log.
inline void AddOpenerStandIn(const TempDir& dir, std::map<std::string, std::string>& env) {
  const std::string bin = dir / "bin";
  for (const char* name : {"open", "xdg-open"}) {
    WriteFile(bin + "/" + name, "#!/bin/sh\necho \"$@\" >> \"" + (dir / "opened.log") + "\"\n");
    ::chmod((bin + "/" + name).c_str(), 0755);
  }
  env["PATH"] = bin + ":" + env["PATH"];
}

// Waits until the file exists; false when `limit` passes first.
inline bool WaitForFile(const std::string& path, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!std::filesystem::exists(path)) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

inline RunResult RunKelm(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
                         const std::string& input = "") {
  tarmel::platform::ignore_sigpipe();
  tarmel::platform::SpawnOptions o;
  o.argv.push_back(BinDir() + "/kelm-cli");
  o.argv.insert(o.argv.end(), args.begin(), args.end());
  std::vector<std::string> e;
  for (const auto& [k, v] : env) e.push_back(k + "=" + v);
  o.env = e;
  RunResult r;
  auto child = tarmel::platform::spawn(o);
  if (!child.ok()) {
    ADD_FAILURE() << child.error().message;
    return r;
  }
  auto out = child->communicate(input, std::chrono::seconds(30));
  if (!out.ok() || out->timed_out()) {
    ADD_FAILURE() << "kelm-cli did not finish";
    return r;
  }
  r.out = out->out;
  r.err = out->err;
  r.code = out->status->signaled ? 128 + out->status->code : out->status->code;
  return r;
}

}  // namespace kelm::testing
