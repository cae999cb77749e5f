#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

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

// Result<T, E>: a T or the error that stopped the work (a JsonError unless the caller
// names its own error type). Results must be looked at; reading the side that is not
// there is a programming error and stops the program with a message, never undefined
// behaviour.
[[noreturn]] void result_misuse(const char* what) noexcept;

template <class T, class E = JsonError>
class [[nodiscard]] Result {
 public:
  using value_type = T;
  using error_type = E;

  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  Result(E error) : v_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return *check_value(); }
  const T& value() const& { return *check_value(); }
  T&& value() && { return std::move(*check_value()); }
  T* operator->() { return check_value(); }
  const T* operator->() const { return check_value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*check_value()); }

  const E& error() const { return *check_error(); }
  E&& take_error() { return std::move(*check_error()); }

 private:
  T* check_value() {
    if (T* p = std::get_if<0>(&v_)) return p;
    result_misuse("value() of a Result that holds an error");
  }
  const T* check_value() const {
    if (const T* p = std::get_if<0>(&v_)) return p;
    result_misuse("value() of a Result that holds an error");
  }
  E* check_error() {
    if (E* p = std::get_if<1>(&v_)) return p;
    result_misuse("error() of a Result that holds a value");
  }
  const E* check_error() const {
    if (const E* p = std::get_if<1>(&v_)) return p;
    result_misuse("error() of a Result that holds a value");
  }

  std::variant<T, E> v_;
};

template <class E>
class [[nodiscard]] Result<void, E> {
 public:
  using value_type = void;
  using error_type = E;

  Result() = default;
  Result(E error) : error_(std::move(error)) {}
  bool ok() const { return !error_.has_value(); }
  explicit operator bool() const { return ok(); }
  const E& error() const {
    if (!error_) result_misuse("error() of a Result that holds a value");
    return *error_;
  }
  E&& take_error() {
    if (!error_) result_misuse("error() of a Result that holds a value");
    return std::move(*error_);
  }

 private:
  std::optional<E> error_;
};

}  // namespace tarmel::json
