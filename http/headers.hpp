#pragma once

// HTTP header lists: lookup without regard to case, and the checks made before sending.

#include <string>
#include <string_view>
#include <vector>

namespace tarmel::http {

struct Header {
  std::string name;
  std::string value;
  friend bool operator==(const Header&, const Header&) = default;
};
using Headers = std::vector<Header>;

// The first value of a header, names compared without regard to ASCII case; null when
// there is none.
const std::string* find_header(const Headers& headers, std::string_view name);

bool equals_ignoring_case(std::string_view a, std::string_view b);

// A header name is an HTTP token; a value holds no line break or NUL. Checked before a
// request goes out so that caller text cannot add headers of its own.
bool valid_header_name(std::string_view name);
bool valid_header_value(std::string_view value);

// The standard reason phrase of a status code ("Too Many Requests"), empty when the
// code has none.
std::string_view reason_phrase(int status);

// Status line and headers of a reply.
struct ResponseHead {
  int status = 0;
  std::string reason;  // as the server sent it (HTTP/2 sends none)
  Headers headers;     // in the order received

  const std::string* header(std::string_view name) const { return find_header(headers, name); }
};

// Builds the head of the final reply from the header lines as they arrive (with or
// without their CR LF). A status line starts a new head, so interim replies (100
// Continue) and followed redirects leave only the last one; folded continuation lines
// join the header before them; lines that are neither are ignored.
class ResponseHeadReader {
 public:
  void feed_line(std::string_view line);
  bool has_status() const { return has_status_; }
  const ResponseHead& head() const { return head_; }
  ResponseHead take() { return std::move(head_); }

 private:
  ResponseHead head_;
  bool has_status_ = false;
};

}  // namespace tarmel::http
