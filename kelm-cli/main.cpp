#include <cstdio>
#include <unistd.h>

#include "kelm-cli/cmd/root.hpp"

int main(int argc, char** argv) {
  const int code = kelm::cmd::Execute(argc, argv);
  // Leave at once: a check still running beside the command is abandoned, not awaited.
  std::fflush(stdout);
  std::fflush(stderr);
  _exit(code);
}
