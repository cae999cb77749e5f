#pragma once

// Result<T, E>: a T or the error that stopped the work. Every library returns its
// errors this way; json/ and platform/ name their own error types as defaults.

#include <optional>
#include <utility>
#include <variant>

#include "base/misuse.hpp"

namespace tarmel::base {

// Results must be looked at; reading the side that is not there is a programming
// error and stops the program with a message, never undefined behaviour.
template <class T, class E>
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
    misuse("value() of a Result that holds an error");
  }
  const T* check_value() const {
    if (const T* p = std::get_if<0>(&v_)) return p;
    misuse("value() of a Result that holds an error");
  }
  E* check_error() {
    if (E* p = std::get_if<1>(&v_)) return p;
    misuse("error() of a Result that holds a value");
  }
  const E* check_error() const {
    if (const E* p = std::get_if<1>(&v_)) return p;
    misuse("error() of a Result that holds a value");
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
    if (!error_) misuse("error() of a Result that holds a value");
    return *error_;
  }
  E&& take_error() {
    if (!error_) misuse("error() of a Result that holds a value");
    return std::move(*error_);
  }

 private:
  std::optional<E> error_;
};

}  // namespace tarmel::base
