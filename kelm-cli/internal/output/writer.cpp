/*
 * Sends text to the descriptor with write_all, and turns a failure into a "write: " error carrying
 * strerror's message.
 */
#include "kelm-cli/internal/output/writer.hpp"

#include <cstring>

#include "platform/fs.hpp"

namespace kelm::output {

Status FdWriter::Write(std::string_view text) {
  if (auto w = tarmel::platform::write_all(fd_, text); !w)
    return Error::New(std::string("write: ") + std::strerror(w.error().code));
  return {};
}

}  // namespace kelm::output
