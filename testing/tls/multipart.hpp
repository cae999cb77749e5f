#pragma once

// Reads a multipart/form-data body as a test server received it, keeping the parts in
// their order and the header text as written (so escaping can be checked).

#include <string>
#include <string_view>
#include <vector>

#include "json/error.hpp"

namespace tarmel::testing::tls {

struct ReceivedPart {
  std::vector<std::string> header_lines;  // as written, without CR LF
  std::string disposition;                // the Content-Disposition value, as written
  std::string content_type;               // empty when the part has none
  std::string data;
};

// The boundary named by a Content-Type header value, or empty.
std::string multipart_boundary(std::string_view content_type);

json::Result<std::vector<ReceivedPart>, std::string> parse_multipart(std::string_view body,
                                                                     std::string_view boundary);

}  // namespace tarmel::testing::tls
