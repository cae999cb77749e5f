/*
 * Reads multipart bodies for tests. multipart_boundary pulls the boundary parameter out of a
 * Content-Type value. parse_multipart walks the body one delimiter at a time. For each part it
 * keeps the raw header lines and the Content-Disposition and Content-Type values with leading
 * spaces removed. The part's bytes run up to the next CRLF followed by dashes and the boundary.
 * Failures come back as error strings.
 */
#include "testing/tls/multipart.hpp"

namespace tarmel::testing::tls {

namespace {

// This is an ASCII-only, case-insensitive prefix test, so "Content-Type:" and "content-type:" both
// match.
bool iequals_prefix(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char a = s[i], b = prefix[i];
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
    if (b >= 'A' && b <= 'Z') b = static_cast<char>(b - 'A' + 'a');
    if (a != b) return false;
  }
  return true;
}

}  // namespace

// The search for "boundary=" is case-sensitive and takes its first occurrence; 9 is that text's
// length. A quoted value ends at the next quote, so `boundary="XyZ"; x=1` gives XyZ. An unquoted
// value ends at ';' or at the end.
std::string multipart_boundary(std::string_view content_type) {
  std::size_t at = content_type.find("boundary=");
  if (at == std::string_view::npos) return {};
  std::string_view b = content_type.substr(at + 9);
  if (!b.empty() && b.front() == '"') {
    b.remove_prefix(1);
    return std::string(b.substr(0, b.find('"')));
  }
  return std::string(b.substr(0, b.find(';')));
}

json::Result<std::vector<ReceivedPart>, std::string> parse_multipart(std::string_view body,
                                                                     std::string_view boundary) {
  if (boundary.empty()) return std::string("no boundary");
  const std::string dash = "--" + std::string(boundary);
  // The CRLF before the dashes belongs to the delimiter, not to the data. So "abc\r\n--XyZ" yields
  // the data "abc".
  const std::string delimiter = "\r\n" + dash;
  if (body.substr(0, dash.size()) != dash) return std::string("the body does not start with the boundary");
  std::vector<ReceivedPart> parts;
  std::size_t pos = dash.size();
  for (;;) {
    // Right after a boundary, "--" closes the body and anything after it is ignored. CRLF starts
    // another part, and anything else is an error.
    if (body.substr(pos, 2) == "--") return parts;  // the closing delimiter
    if (body.substr(pos, 2) != "\r\n") return std::string("no line break after a boundary");
    pos += 2;
    ReceivedPart part;
    for (;;) {
      std::size_t eol = body.find("\r\n", pos);
      if (eol == std::string_view::npos) return std::string("part headers do not end");
      std::string_view line = body.substr(pos, eol - pos);
      pos = eol + 2;
      // An empty line ends the headers, and pos is then already on the first data byte.
      if (line.empty()) break;
      part.header_lines.emplace_back(line);
      if (iequals_prefix(line, "content-disposition:")) {
        // The value is everything after the first colon, with its leading spaces stripped but its
        // escaping kept.
        part.disposition = std::string(line.substr(line.find(':') + 1));
        while (!part.disposition.empty() && part.disposition.front() == ' ') part.disposition.erase(0, 1);
      } else if (iequals_prefix(line, "content-type:")) {
        part.content_type = std::string(line.substr(line.find(':') + 1));
        while (!part.content_type.empty() && part.content_type.front() == ' ') part.content_type.erase(0, 1);
      }
    }
    // Only CRLF, dashes and the exact boundary end a part. So a data line such as "--not-it" stays
    // in the data.
    std::size_t next = body.find(delimiter, pos);
    if (next == std::string_view::npos) return std::string("a part does not end");
    part.data = std::string(body.substr(pos, next - pos));
    parts.push_back(std::move(part));
    // This leaves pos on whatever follows the boundary text, which the outer loop checks for "--"
    // or CRLF.
    pos = next + delimiter.size();
  }
}

}  // namespace tarmel::testing::tls
