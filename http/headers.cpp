/*
 * Holds helpers for header lists and the parser for reply heads. Name lookups compare names with
 * ASCII case folding. Validation checks names against the HTTP token characters and checks values
 * for CR, LF and NUL. ResponseHeadReader::feed_line takes one line at a time. It starts head_
 * afresh on each well-formed status line, so once every line has been fed, only the last reply's
 * status, reason and headers remain. Callers read the result through head() or take().
 */
#include "http/headers.hpp"

#include <charconv>

namespace tarmel::http {

namespace {

// Only ASCII A–Z are folded; any other byte, including non-ASCII bytes, must match exactly.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Accepts alphanumerics and the listed symbols; a space, ':', a control byte or any non-ASCII byte
// makes a name invalid.
bool is_tchar(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '!': case '#': case '$': case '%': case '&': case '\'': case '*': case '+':
    case '-': case '.': case '^': case '_': case '`': case '|': case '~':
      return true;
    default:
      return false;
  }
}

// Strips only spaces and tabs, not CR or LF.
std::string_view trim_ows(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  // Folding maps one byte to one byte, so strings of different lengths can never match.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Scans in order and returns the first match: with "Content-Type: a" followed by "content-type:
// b", the result points at "a". The pointer refers into the vector and stays valid only while the
// vector is not modified.
const std::string* find_header(const Headers& headers, std::string_view name) {
  for (const auto& h : headers) {
    if (equals_ignoring_case(h.name, name)) return &h.value;
  }
  return nullptr;
}

bool valid_header_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    if (!is_tchar(c)) return false;
  }
  return true;
}

// An empty value passes, and so do non-ASCII bytes such as the UTF-8 of "ü".
bool valid_header_value(std::string_view value) {
  for (char c : value) {
    if (c == '\r' || c == '\n' || c == '\0') return false;
  }
  return true;
}

std::string_view reason_phrase(int status) {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non-Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 425: return "Too Early";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 511: return "Network Authentication Required";
    // A code with no entry here, such as 614, yields an empty view.
    default: return {};
  }
}

void ResponseHeadReader::feed_line(std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.empty()) return;  // the end of a header block

  if (line.size() >= 5 && line.substr(0, 5) == "HTTP/") {
    // "HTTP/1.1 200 OK", "HTTP/2 200": a new reply starts.
    std::size_t sp = line.find(' ');
    if (sp == std::string_view::npos) return;
    std::string_view rest = line.substr(sp + 1);
    std::size_t digits = 0;
    while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') ++digits;
    int status = 0;
    // The status code must be exactly three digits after the first space. "HTTP/1.1 20 OK" has
    // two, and "HTTP/1.1" has no space at all; both are dropped without changing the current head
    // or has_status_.
    if (digits != 3 || std::from_chars(rest.data(), rest.data() + 3, status).ec != std::errc()) {
      return;
    }
    // Resetting discards the headers of an earlier interim reply or redirect. For "HTTP/2 404",
    // rest.substr(3) is empty, so reason becomes "".
    head_ = ResponseHead{};
    head_.status = status;
    head_.reason = std::string(trim_ows(rest.substr(3)));
    has_status_ = true;
    return;
  }
  // A folded line is trimmed and appended to the previous header's value with one space between
  // them. If no header has been read yet, the line is dropped.
  if (line.front() == ' ' || line.front() == '\t') {
    // An obsolete folded line continues the header before it.
    if (!head_.headers.empty()) {
      std::string_view more = trim_ows(line);
      auto& value = head_.headers.back().value;
      if (!more.empty()) {
        if (!value.empty()) value += ' ';
        value.append(more);
      }
    }
    return;
  }
  std::size_t colon = line.find(':');
  // A line with no colon, or one that starts with a colon such as ": no name", has no name and is
  // skipped.
  if (colon == std::string_view::npos || colon == 0) return;
  std::string_view name = line.substr(0, colon);
  // A name like "Bad Name" fails the token check and its whole line is dropped. Header lines
  // before any status line are still kept, and "X-Empty:" gives an empty value.
  if (!valid_header_name(name)) return;
  head_.headers.push_back(Header{std::string(name), std::string(trim_ows(line.substr(colon + 1)))});
}

}  // namespace tarmel::http
