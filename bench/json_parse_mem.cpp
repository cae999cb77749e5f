// Parses one JSON file into a value and exits, so that the peak memory of a parse
// can be measured from outside: /usr/bin/time -v json_parse_mem FILE
// The text stays loaded while the value is built, as it does in a real reader, so
// the peak holds both.

#include <sys/resource.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "json/reader.hpp"

namespace {

namespace json = tarmel::json;

const char* kind_name(json::JsonValue::Kind k) {
  switch (k) {
    case json::JsonValue::Kind::Null: return "null";
    case json::JsonValue::Kind::Bool: return "boolean";
    case json::JsonValue::Kind::U64:
    case json::JsonValue::Kind::I64:
    case json::JsonValue::Kind::F64: return "number";
    case json::JsonValue::Kind::String: return "string";
    case json::JsonValue::Kind::Array: return "array";
    case json::JsonValue::Kind::Object: return "object";
  }
  return "value";
}

// Peak resident size of this process in bytes (Linux reports KiB, macOS bytes).
double peak_rss_bytes() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
#ifdef __APPLE__
  return static_cast<double>(u.ru_maxrss);
#else
  return static_cast<double>(u.ru_maxrss) * 1024.0;
#endif
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: json_parse_mem FILE\n");
    return 2;
  }
  std::ifstream f(argv[1], std::ios::binary | std::ios::ate);
  if (!f) {
    std::fprintf(stderr, "json_parse_mem: cannot open %s\n", argv[1]);
    return 2;
  }
  const auto size = static_cast<std::size_t>(f.tellg());
  std::string text(size, '\0');
  f.seekg(0);
  f.read(text.data(), static_cast<std::streamsize>(size));
  if (!f) {
    std::fprintf(stderr, "json_parse_mem: cannot read %s\n", argv[1]);
    return 2;
  }

  auto value = json::parse(text);
  if (!value) {
    std::printf("%s\n", value.error().display().c_str());
    return 1;
  }
  const double peak = peak_rss_bytes();
  std::printf("parsed %zu bytes (%.1f MiB), top level %s; peak RSS %.1f MiB, %.2f times the text\n", size,
              static_cast<double>(size) / (1024.0 * 1024.0), kind_name(value->kind()),
              peak / (1024.0 * 1024.0), peak / static_cast<double>(size));
  return 0;
}
