// http_probe [URL]: links the HTTP client and says which of libcurl and libssl are
// loaded, at start and, given a URL, after one GET of it. A program that never sends a
// request must not load either.

#if defined(__APPLE__)
#include <mach-o/dyld.h>
#else
#include <link.h>
#endif

#include <cstdio>
#include <string>
#include <vector>

#include "http/client.hpp"

namespace {

std::vector<std::string> loaded_images() {
  std::vector<std::string> names;
#if defined(__APPLE__)
  for (uint32_t i = 0, n = _dyld_image_count(); i < n; ++i) {
    if (const char* name = _dyld_get_image_name(i)) names.emplace_back(name);
  }
#else
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* out) {
        if (info->dlpi_name && *info->dlpi_name) {
          static_cast<std::vector<std::string>*>(out)->emplace_back(info->dlpi_name);
        }
        return 0;
      },
      &names);
#endif
  return names;
}

bool is_loaded(const char* stem) {
  for (const auto& name : loaded_images()) {
    auto slash = name.rfind('/');
    std::string base = name.substr(slash == std::string::npos ? 0 : slash + 1);
    if (base.rfind(stem, 0) == 0) return true;
  }
  return false;
}

void report(const char* when) {
  std::printf("%s libcurl=%s libssl=%s\n", when, is_loaded("libcurl") ? "yes" : "no",
              is_loaded("libssl") ? "yes" : "no");
}

}  // namespace

int main(int argc, char** argv) {
  report("start");
  if (argc < 2) return 0;
  tarmel::http::Client client;
  tarmel::http::Request req;
  req.url = argv[1];
  auto r = client.send(req);
  if (r) {
    std::printf("status %d\n", r->status);
  } else {
    std::printf("error %s: %s\n", std::string(tarmel::http::kind_name(r.error().kind)).c_str(),
                r.error().message.c_str());
  }
  report("after");
  return r ? 0 : 1;
}
