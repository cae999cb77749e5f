#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "http/cancel.hpp"
#include "http/headers.hpp"
#include "json/error.hpp"

namespace tarmel::http {

// A body read from a file while it is sent (the file is not held in memory).
struct FileBody {
  std::string path;
};

// A body produced while it is sent: read() fills at most `size` bytes of `buffer` and
// returns how many it wrote, 0 at the end, or an error text that fails the request.
// With no size given the body goes out in chunks. A stream cannot be rewound, so a
// request with one is not re-sent on a fresh connection.
struct StreamBody {
  std::function<json::Result<std::size_t, std::string>(char* buffer, std::size_t size)> read;
  std::optional<std::uint64_t> size;
};

// One field of a multipart/form-data body. Names and file names are written with
// backslash escapes for '"' and '\'; they may not hold line breaks.
struct FormPart {
  std::string name;
  std::string data;                     // the content, unless `path` is set
  std::string path;                     // when set, the content is streamed from this file
  std::optional<std::string> filename;  // a file field's name
  std::string content_type;             // empty: no Content-Type line in the part

  static FormPart text(std::string name, std::string value);
  static FormPart file(std::string name, std::string path, std::string filename,
                       std::string content_type);
};

// A multipart/form-data body; the boundary is random and named in the Content-Type
// header that the client sets.
struct Form {
  std::vector<FormPart> parts;
};

using Body = std::variant<std::monostate, std::string, FileBody, StreamBody, Form>;

struct Request {
  std::string method = "GET";
  std::string url;  // http:// or https://
  Headers headers;
  Body body;

  // Streamed reply: when on_data is set it receives the body chunk by chunk, in order,
  // and the Response keeps none of it. on_head is called once with the final status and
  // headers before the first chunk (or at the end when there is no body). Either may
  // return false to stop the reply early: the request then succeeds, with
  // Response::stopped set.
  std::function<bool(const ResponseHead&)> on_head;
  std::function<bool(std::string_view)> on_data;

  std::shared_ptr<Cancel> cancel;

  // Overrides the client's total time limit for this request.
  std::optional<std::chrono::milliseconds> timeout;
  // Overrides the client's limit of the reply's body (ClientOptions::max_body).
  std::optional<std::size_t> max_body;
};

}  // namespace tarmel::http
