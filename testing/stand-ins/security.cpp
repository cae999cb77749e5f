// A stand-in for the macOS keychain tool, for tests. It keeps generic-password items
// in a file and speaks the two forms kelm-cli uses:
//
//   security find-generic-password -s SERVICE -wa ACCOUNT
//   security -i        (reads "add-generic-password [-U] -s S -a A -w V" lines)
//
// Environment:
//   KELM_TEST_KEYCHAIN_FILE        the items, one "service<TAB>account<TAB>value" line each
//   KELM_TEST_KEYCHAIN_LOG         appended: "pid N", "argv ..." and "stdin ..." lines
//   KELM_TEST_KEYCHAIN_DELAY_MS    sleep this long before doing anything
//   KELM_TEST_KEYCHAIN_WAIT_FOR    then wait until this file exists (a minute at most)
//   KELM_TEST_KEYCHAIN_FIND_BARRIER   a find looks first, adds a line to this file, then
//                                  answers once it holds two (a minute at most): two
//                                  runs both look before either answers
//   KELM_TEST_KEYCHAIN_FAIL        exit with this status (and a message) instead

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using Items = std::map<std::pair<std::string, std::string>, std::string>;

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr ? v : "";
}

void log_line(const std::string& line) {
  const std::string path = env("KELM_TEST_KEYCHAIN_LOG");
  if (path.empty()) return;
  std::ofstream(path, std::ios::app) << line << "\n";
}

// Holds an exclusive lock on the item file for the whole run.
struct Lock {
  int fd = -1;
  explicit Lock(const std::string& path) {
    fd = ::open((path + ".lock").c_str(), O_CREAT | O_RDWR, 0600);
    if (fd >= 0) ::flock(fd, LOCK_EX);
  }
  ~Lock() {
    if (fd >= 0) ::close(fd);
  }
};

Items load(const std::string& path) {
  Items items;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    const auto a = line.find('\t');
    const auto b = line.find('\t', a + 1);
    if (a == std::string::npos || b == std::string::npos) continue;
    items[{line.substr(0, a), line.substr(a + 1, b - a - 1)}] = line.substr(b + 1);
  }
  return items;
}

void save(const std::string& path, const Items& items) {
  std::ofstream out(path, std::ios::trunc);
  for (const auto& [k, v] : items) out << k.first << '\t' << k.second << '\t' << v << '\n';
}

// Splits a command line the way a POSIX shell splits words (quotes and backslashes).
bool split_words(const std::string& line, std::vector<std::string>& words) {
  std::string cur;
  bool in_word = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (c == '\'') {
      const auto end = line.find('\'', i + 1);
      if (end == std::string::npos) return false;
      cur += line.substr(i + 1, end - i - 1);
      i = end;
      in_word = true;
    } else if (c == '"') {
      ++i;
      for (; i < line.size() && line[i] != '"'; ++i) {
        if (line[i] == '\\' && i + 1 < line.size()) ++i;
        cur += line[i];
      }
      if (i >= line.size()) return false;
      in_word = true;
    } else if (c == '\\' && i + 1 < line.size()) {
      cur += line[++i];
      in_word = true;
    } else if (c == ' ' || c == '\t') {
      if (in_word) words.push_back(cur);
      cur.clear();
      in_word = false;
    } else {
      cur += c;
      in_word = true;
    }
  }
  if (in_word) words.push_back(cur);
  return true;
}

int find(const std::vector<std::string>& args, const std::string& file) {
  std::string service, account;
  for (std::size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] == "-s") service = args[i + 1];
    if (args[i] == "-a" || args[i] == "-wa") account = args[i + 1];
  }
  Items items;
  {
    Lock lock(file);
    items = load(file);
  }
  if (const std::string barrier = env("KELM_TEST_KEYCHAIN_FIND_BARRIER"); !barrier.empty()) {
    std::ofstream(barrier, std::ios::app) << "looked\n";
    for (int i = 0; i < 3000; ++i) {
      std::ifstream in(barrier);
      std::string line;
      int looked = 0;
      while (std::getline(in, line)) ++looked;
      if (looked >= 2) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  auto it = items.find({service, account});
  if (it == items.end()) {
    std::cerr << "security: SecKeychainSearchCopyNext: The specified item could not be found in the keychain.\n";
    return 44;
  }
  std::cout << it->second << "\n";
  return 0;
}

int interactive(const std::string& file) {
  std::stringstream all;
  all << std::cin.rdbuf();
  const std::string input = all.str();
  log_line("stdin " + input);
  std::istringstream lines(input);
  std::string line;
  while (std::getline(lines, line)) {
    std::vector<std::string> w;
    if (!split_words(line, w)) {
      std::cerr << "security: unbalanced quotes\n";
      return 1;
    }
    if (w.empty()) continue;
    if (w[0] != "add-generic-password") {
      std::cerr << "security: unknown command " << w[0] << "\n";
      return 1;
    }
    std::string service, account, value;
    bool replace = false, have_value = false;
    for (std::size_t i = 1; i < w.size(); ++i) {
      if (w[i] == "-U") replace = true;
      else if (w[i] == "-s" && i + 1 < w.size()) service = w[++i];
      else if (w[i] == "-a" && i + 1 < w.size()) account = w[++i];
      else if (w[i] == "-w" && i + 1 < w.size()) value = w[++i], have_value = true;
    }
    if (!have_value) {
      std::cerr << "security: no password given\n";
      return 1;
    }
    Lock lock(file);
    Items items = load(file);
    if (!replace && items.count({service, account}) != 0) {
      std::cerr << "security: SecKeychainItemCreateFromContent (<default>): The specified item already exists in the "
                   "keychain.\n";
      return 45;
    }
    items[{service, account}] = value;
    save(file, items);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string joined;
  for (const auto& a : args) joined += (joined.empty() ? "" : " ") + a;
  log_line("pid " + std::to_string(::getpid()));
  log_line("argv " + joined);
  if (const std::string d = env("KELM_TEST_KEYCHAIN_DELAY_MS"); !d.empty())
    std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(d.c_str())));
  if (const std::string f = env("KELM_TEST_KEYCHAIN_WAIT_FOR"); !f.empty())
    for (int i = 0; i < 3000 && ::access(f.c_str(), F_OK) != 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
  if (const std::string f = env("KELM_TEST_KEYCHAIN_FAIL"); !f.empty()) {
    std::cerr << "security: the keychain is locked\n";
    return std::atoi(f.c_str());
  }
  const std::string file = env("KELM_TEST_KEYCHAIN_FILE");
  if (file.empty()) {
    std::cerr << "security: KELM_TEST_KEYCHAIN_FILE is not set\n";
    return 2;
  }
  if (!args.empty() && args[0] == "find-generic-password") return find(args, file);
  if (args.size() == 1 && args[0] == "-i") return interactive(file);
  std::cerr << "security: unsupported use\n";
  return 2;
}
