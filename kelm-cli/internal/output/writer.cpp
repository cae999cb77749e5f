#include "kelm-cli/internal/output/writer.hpp"

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace kelm::output {

Status FdWriter::Write(std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd_, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error::New(std::string("write: ") + std::strerror(errno));
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace kelm::output
