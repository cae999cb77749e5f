// record_probe: reads one record from standard input and writes it back, so that the
// codec of any record can be checked from outside the code.
//
//   record_probe TYPE [--from text|value] [--write compact|pretty|display|debug]
//   record_probe --list
//   record_probe --help

#include <cstdio>
#include <iostream>
#include <iterator>
#include <string>

#include "testing/probe_registry.hpp"

namespace tarmel::testing {

// Registry of probe functions by type name. As a function-local static it is built on first call,
// so code that adds entries while other files are being statically initialised finds it ready. The
// transparent comparator allows lookups without building a std::string.
std::map<std::string, ProbeFn, std::less<>>& probe_types() {
  static std::map<std::string, ProbeFn, std::less<>> types;
  return types;
}

}  // namespace tarmel::testing

namespace {

constexpr const char* kUsage =
    "usage: record_probe TYPE [--from text|value] [--write compact|pretty|display|debug]\n"
    "       record_probe --list\n"
    "       record_probe --help\n";

// Every argument error goes to standard error and exits with 2, so standard output stays empty for
// the caller.
int usage(const std::string& why) {
  std::cerr << "record_probe: " << why << "\n" << kUsage;
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace tarmel::testing;
  if (argc < 2) return usage("no type given");
  std::string type;
  ProbeFrom from = ProbeFrom::Text;
  ProbeWrite write = ProbeWrite::Compact;
  // Arguments are read once, left to right. --help and --list act as soon as they are reached, so
  // "Bounds --help" still prints the usage. A bad option before them fails first: "--from yaml
  // --help" exits 2.
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--help") {
      std::cout << kUsage;
      std::cout.flush();
      return std::cout ? 0 : 2;
    }
    if (a == "--list") {
      for (const auto& [name, fn] : probe_types()) std::cout << name << "\n";
      return 0;
    }
    if (a == "--from" || a == "--write") {
      if (i + 1 >= argc) return usage(a + " needs a value");
      std::string v = argv[++i];
      if (a == "--from") {
        if (v == "text")
          from = ProbeFrom::Text;
        else if (v == "value")
          from = ProbeFrom::Value;
        else
          return usage("unknown --from value: " + v);
      } else {
        if (v == "compact")
          write = ProbeWrite::Compact;
        else if (v == "pretty")
          write = ProbeWrite::Pretty;
        else if (v == "display")
          write = ProbeWrite::Display;
        else if (v == "debug")
          write = ProbeWrite::Debug;
        else
          return usage("unknown --write value: " + v);
      }
      continue;
    }
    // Any other word starting with '-', a lone "-" included, is refused rather than taken as a
    // type name.
    if (!a.empty() && a[0] == '-') return usage("unknown option: " + a);
    if (!type.empty()) return usage("more than one type given");
    type = a;
  }
  if (type.empty()) return usage("no type given");
  auto it = probe_types().find(type);
  if (it == probe_types().end()) return usage("unknown type: " + type);

  // All of standard input is read up to end of file, embedded NUL bytes included, before the probe
  // function runs.
  std::string input((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
  ProbeOutcome out = it->second(input, from, write);
  // An outcome code of 2 is reported like an argument error: its text goes to standard error with
  // the usage, not to standard output.
  if (out.exit_code == 2) return usage(out.output);
  std::cout << out.output << "\n";
  std::cout.flush();
  // A failed write or flush to standard output turns a successful read into exit 2.
  return std::cout ? out.exit_code : 2;
}
