// Arbitrary bytes as the header lines of a reply, split where libcurl would hand them
// over. Besides not crashing: a head with a status has a three-digit code, and every
// header kept has a valid name and a value that holds no line break.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "http/headers.hpp"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  tarmel::http::ResponseHeadReader reader;
  while (!text.empty()) {
    std::size_t nl = text.find('\n');
    std::size_t n = nl == std::string_view::npos ? text.size() : nl + 1;
    reader.feed_line(text.substr(0, n));
    text.remove_prefix(n);
  }
  const auto& head = reader.head();
  if (reader.has_status()) check(head.status >= 0 && head.status <= 999);
  for (const auto& h : head.headers) {
    check(tarmel::http::valid_header_name(h.name));
    check(h.value.find('\n') == std::string::npos);
    check(tarmel::http::find_header(head.headers, h.name) != nullptr);
  }
  return 0;
}
