#pragma once

// A peer that floods: a reply far over what a client may take, made as it is sent, so
// the test holds none of it. It still ends (a client that took it all would hold a few
// hundred MiB, not grow until the machine gives out).

#include <httplib.h>

#include <cstddef>
#include <string>

namespace kelm::testing {

inline constexpr std::size_t kFloodBytes = std::size_t{256} << 20;

// `head`, then `unit` repeated until `total` bytes have gone out, then `tail` (so a
// client that took it all could still read a document from it).
inline void Flood(httplib::Response& res, const std::string& content_type, const std::string& unit,
                  const std::string& head = "", const std::string& tail = "", std::size_t total = kFloodBytes) {
  std::string chunk;
  while (chunk.size() < (std::size_t{1} << 20)) chunk += unit;
  res.set_chunked_content_provider(
      content_type, [chunk, head, tail, total](std::size_t offset, httplib::DataSink& sink) {
        if (offset == 0 && !head.empty()) return sink.write(head.data(), head.size());
        if (offset >= total) {
          if (!tail.empty() && !sink.write(tail.data(), tail.size())) return false;
          sink.done();
          return true;
        }
        return sink.write(chunk.data(), chunk.size());
      });
}

}  // namespace kelm::testing
