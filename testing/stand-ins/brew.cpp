// A stand-in for the Homebrew tool, for tests. It appends its arguments, one run per
// line separated by blanks, to KELM_TEST_BREW_LOG (when set) and exits with the status
// in KELM_TEST_BREW_EXIT (0 when unset), the way `brew list <formula>` reports whether
// a formula is installed.

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
  if (const char* log = std::getenv("KELM_TEST_BREW_LOG"); log != nullptr && *log != '\0') {
    std::string line;
    for (int i = 1; i < argc; ++i) {
      if (i > 1) line += ' ';
      line += argv[i];
    }
    line += '\n';
    if (std::FILE* f = std::fopen(log, "a")) {
      std::fputs(line.c_str(), f);
      std::fclose(f);
    }
  }
  std::puts("kelm-cli");  // what brew prints for an installed formula; the caller discards it
  const char* code = std::getenv("KELM_TEST_BREW_EXIT");
  return code != nullptr && *code != '\0' ? std::atoi(code) : 0;
}
