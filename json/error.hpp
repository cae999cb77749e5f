#pragma once

// The error every read reports, its fixed texts, and Result<T> with that error.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "base/result.hpp"

namespace tarmel::json {

// The one error of every read: a message, plus the position when it was found
// while reading text. Columns count bytes from the start of the line.
struct JsonError {
  std::string message;
  bool has_position = false;
  std::uint64_t line = 0;
  std::uint64_t column = 0;

  JsonError() = default;
  explicit JsonError(std::string msg) : message(std::move(msg)) {}
  JsonError(std::string msg, std::uint64_t l, std::uint64_t c)
      : message(std::move(msg)), has_position(true), line(l), column(c) {}

  std::string display() const;
  friend bool operator==(const JsonError&, const JsonError&) = default;
};

// The fixed pieces of the error texts.
namespace errors {
std::string missing_field(std::string_view key);
std::string duplicate_field(std::string_view key);
std::string invalid_type(std::string_view found, std::string_view expected);
std::string invalid_value(std::string_view found, std::string_view expected);
std::string invalid_length(std::uint64_t n, std::string_view expected);
// names: the full list text ("`a` or `b`", "one of `a`, `b`, `c`")
std::string unknown_variant(std::string_view name, std::string_view names);
std::string variant_list(const std::string_view* names, std::size_t count);
// "struct X with N elements" / "... 1 element"
std::string struct_length_text(std::string_view type_name, std::size_t keys);
// "N elements in sequence" / "1 element in sequence"
std::string sequence_length_text(std::size_t n);

// Found texts: how the value met is named in invalid-type and invalid-value errors.
std::string found_bool(bool b);
std::string found_u64(std::uint64_t v);
std::string found_i64(std::int64_t v);
std::string found_f64(double v);
std::string found_string(std::string_view s);  // "string " and the quoted text
// The text in double quotes with the escapes of found texts: \" \\ \t \r \n \0, and
// \u{hex} for non-printable characters and combining marks.
std::string debug_quoted(std::string_view s);
void append_debug_quoted(std::string& out, std::string_view s);
}  // namespace errors

// Result<T, E> (base/result.hpp), with a JsonError unless the caller names its own
// error type.
template <class T, class E = JsonError>
using Result = base::Result<T, E>;

}  // namespace tarmel::json
