/*
 * Holds the public entry points. Each builds a source or writer for its input or output and hands
 * the value to Codec<T>, so every type with a codec is read and written the same way. Reads
 * default-construct T first and, on failure, return the error their source recorded.
 */
#pragma once

// Part of json/record.hpp, which includes it; include that header instead.
//
// The entry points of json/record.hpp.

#include <optional>
#include <string>
#include <string_view>

#include "json/error.hpp"
#include "json/reader.hpp"
#include "json/source.hpp"
#include "json/value.hpp"
#include "json/writer.hpp"

namespace tarmel::json {

template <class T>
Result<T> from_text(std::string_view text, const ReadOptions& options) {
  TextReader r(text, options.max_depth);
  TextSource s(r);
  T out{};
  // After the value, finish must also succeed. Either failure runs fix_position before take_error
  // is called.
  if (!Codec<T>::read(s, out) || !r.finish()) {
    r.fix_position();
    return r.take_error();
  }
  return out;
}

template <class T>
Result<T> from_text(std::string_view text, int max_depth) {
  return from_text<T>(text, ReadOptions{max_depth});
}

template <class T>
Result<T> from_value(JsonValue&& v) {
  ValueSource s(v);
  T out{};
  if (!Codec<T>::read(s, out)) return s.take_error();
  return out;
}

template <class T>
Result<T> from_value(const JsonValue& v) {
  // The value is read from a copy, leaving v unchanged.
  return from_value<T>(JsonValue(v));
}

template <class T>
Result<T> from_kept(JsonValue&& v) {
  KeptSource s(v);
  T out{};
  if (!Codec<T>::read(s, out)) return s.take_error();
  return out;
}

template <class T>
void write_compact(std::string& out, const T& v, const WriteOptions& options) {
  CompactWriter w(out, 0, options);
  Codec<T>::write(w, v);
}

template <class T>
void write_pretty(std::string& out, const T& v, int depth, const WriteOptions& options) {
  PrettyWriter w(out, depth, options);
  Codec<T>::write(w, v);
}

template <class T>
std::string to_compact(const T& v, const WriteOptions& options) {
  std::string s;
  write_compact(s, v, options);
  return s;
}

template <class T>
std::string to_pretty(const T& v, const WriteOptions& options) {
  std::string s;
  // Pretty output starts at depth 0.
  write_pretty(s, v, 0, options);
  return s;
}

template <class T>
JsonValue to_value(const T& v) {
  return Codec<T>::to_value(v);
}

template <class E>
std::string_view enum_name(E e) {
  return Codec<E>::name_of(e);
}

template <class E>
std::optional<E> enum_from_name(std::string_view name) {
  return Codec<E>::from_name(name);
}

}  // namespace tarmel::json
