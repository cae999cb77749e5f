#pragma once

// Writing JSON text: floats, strings, and the compact and pretty layouts.

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.hpp"

namespace tarmel::json {

// Floats: shortest round-trip digits; plain notation with a fraction when the
// decimal exponent is in -5..15, else d[.ddd]e+X; -0.0; NaN and infinities as null.
void write_f64(std::string& out, double v);
std::string format_f64(double v);

// A JSON string literal; escapes only what must be escaped, writes UTF-8 as is.
void write_string(std::string& out, std::string_view s);

// How a writer spells what JSON lets it choose, beside the layout (compact or pretty)
// that the writer's type fixes. The defaults are the system's own forms.
struct WriteOptions {
  // <, > and & inside strings and keys as \u003c, \u003e and \u0026.
  bool escape_html = false;
  // Floats as plain decimals, integral ones without a fraction, for magnitudes from
  // 1e-6 up to below 1e21, else d[.ddd]e+X / d[.ddd]e-X; NaN and infinities as null.
  bool plain_floats = false;
};

// The float in the plain_floats form.
void write_f64_plain(std::string& out, double v);

void write_u64(std::string& out, std::uint64_t v);
void write_i64(std::string& out, std::int64_t v);

// A string's bytes that a writer left where they are instead of copying them: they
// belong at offset `at` of the text written.
struct BorrowedRun {
  std::size_t at = 0;
  std::string_view bytes;
};

// Text with the long strings that need no escape left in the value written (for a
// large reply that goes out with one gathering write). The whole text is `text` with
// each run put in at its offset, in order; it is byte for byte what the writer would
// have written into one string. The runs point into the value: it must outlive them.
struct PiecedText {
  // Strings from this length up are borrowed.
  static constexpr std::size_t kBorrowBytes = 64 * 1024;

  std::string text;
  std::vector<BorrowedRun> runs;

  std::size_t size() const;
  // The whole text in order, as views of `text` and of the runs.
  std::vector<std::string_view> pieces() const;
  std::string joined() const;
};

// The bytes that escapes add to s when it is written as a string literal (0 when s
// needs none), for the default options.
std::size_t escape_growth(std::string_view s);

// Room for v's compact text with the default options: exact for strings, keys and
// brackets, 24 bytes for every number (the longest), so it is never short and a text
// reserved with it is written into one block. pieced: strings a PiecedText writer
// leaves in the value count only their quotes.
std::size_t compact_room(const JsonValue& v, bool pieced = false);
// The exact length of v's compact text with the default options.
std::size_t compact_size(const JsonValue& v);

namespace detail {

// Writes into a string from a position, growing it ahead and cutting it back when done,
// so that each piece of text is a few stores rather than an append. The position and
// the end of the room are kept as pointers: a check for room is two loads and a compare.
class OutBuffer {
 public:
  explicit OutBuffer(std::string& s, std::vector<BorrowedRun>* runs = nullptr)
      : s_(s), cur_(s.data() + s.size()), end_(cur_), runs_(runs) {}
  OutBuffer(const OutBuffer&) = delete;
  OutBuffer& operator=(const OutBuffer&) = delete;
  ~OutBuffer() { s_.resize(position()); }

  // At least n writable bytes at the position.
  char* room(std::size_t n) {
    if (static_cast<std::size_t>(end_ - cur_) < n) grow(n);
    return cur_;
  }
  void done(char* end) { cur_ = end; }
  void put(char c) {
    *room(1) = c;
    ++cur_;
  }
  void put(std::string_view t) {
    std::memcpy(room(t.size()), t.data(), t.size());
    cur_ += t.size();
  }
  // Whether t may be left in place (see PiecedText) rather than copied.
  bool may_borrow(std::string_view t) const { return runs_ != nullptr && t.size() >= PiecedText::kBorrowBytes; }
  // t's bytes go here without a copy.
  void borrow(std::string_view t) { runs_->push_back(BorrowedRun{position(), t}); }

 private:
  std::size_t position() const { return static_cast<std::size_t>(cur_ - s_.data()); }
  void grow(std::size_t n);

  std::string& s_;
  char* cur_;
  char* end_;
  std::vector<BorrowedRun>* runs_;
};

// The escape a writer writes for byte c, into out (6 bytes at most): its length, or 0
// when c is written as it is.
std::size_t escape_of(unsigned char c, char* out);

void put_string(OutBuffer& b, std::string_view s);
void put_string_html(OutBuffer& b, std::string_view s);
void put_f64(OutBuffer& b, double v);
void put_f64_plain(OutBuffer& b, double v);
void put_u64(OutBuffer& b, std::uint64_t v);
void put_i64(OutBuffer& b, std::int64_t v);

// n bytes from src without reading past it; short copies stay inline.
inline char* small_copy(char* dst, const char* src, std::size_t n) {
  if (n >= 8 && n <= 16) {
    std::uint64_t a, b;
    std::memcpy(&a, src, 8);
    std::memcpy(&b, src + n - 8, 8);
    std::memcpy(dst, &a, 8);
    std::memcpy(dst + n - 8, &b, 8);
  } else if (n >= 4 && n < 8) {
    std::uint32_t a, b;
    std::memcpy(&a, src, 4);
    std::memcpy(&b, src + n - 4, 4);
    std::memcpy(dst, &a, 4);
    std::memcpy(dst + n - 4, &b, 4);
  } else if (n < 4) {
    for (std::size_t i = 0; i < n; ++i) dst[i] = src[i];
  } else {
    std::memcpy(dst, src, n);
  }
  return dst + n;
}

// A line break and n spaces of indentation; the room must have 8 bytes to spare.
inline char* put_newline_indent(char* p, std::size_t n) {
  *p++ = '\n';
  const std::uint64_t spaces = 0x2020202020202020ULL;
  for (std::size_t i = 0; i < n; i += 8) std::memcpy(p + i, &spaces, 8);
  return p + n;
}

// Whether any byte of w is '"', '\\' or below 0x20.
inline bool word_needs_escape(std::uint64_t w) {
  constexpr std::uint64_t ones = 0x0101010101010101ULL;
  constexpr std::uint64_t highs = 0x8080808080808080ULL;
  auto has_zero = [](std::uint64_t v) { return (v - ones) & ~v & highs; };
  const std::uint64_t below_space = (w - ones * 0x20) & ~w & highs;
  return (below_space | has_zero(w ^ (ones * '"')) | has_zero(w ^ (ones * '\\'))) != 0;
}

// Whether a key can be written between quotes as it is. Keys are short: eight bytes
// at a time (the last eight overlapping), never reading past the key.
inline bool plain_key(std::string_view k) {
  const char* p = k.data();
  const std::size_t n = k.size();
  if (n >= 8) {
    std::uint64_t w;
    for (std::size_t i = 0; i + 8 <= n; i += 8) {
      std::memcpy(&w, p + i, 8);
      if (word_needs_escape(w)) return false;
    }
    std::memcpy(&w, p + n - 8, 8);
    return !word_needs_escape(w);
  }
  if (n >= 4) {
    std::uint32_t a, b;
    std::memcpy(&a, p, 4);
    std::memcpy(&b, p + n - 4, 4);
    return !word_needs_escape(a | (std::uint64_t{b} << 32));
  }
  for (std::size_t i = 0; i < n; ++i) {
    const auto c = static_cast<unsigned char>(p[i]);
    if (c < 0x20 || c == '"' || c == '\\') return false;
  }
  return true;
}
inline bool plain_key_html(std::string_view k) {
  for (unsigned char c : k)
    if (c < 0x20 || c == '"' || c == '\\' || c == '<' || c == '>' || c == '&') return false;
  return true;
}

}  // namespace detail

// Layout of compact (no whitespace) and pretty (two-space indent) text. Records and
// values both write through it, so the two never differ in layout. The text is
// complete when the writer goes out of scope.
template <bool Pretty>
class Writer {
 public:
  explicit Writer(std::string& out, int depth = 0, WriteOptions options = {})
      : out_(out), depth_(depth), options_(options) {}
  // Into out.text, long strings that need no escape borrowed into out.runs.
  explicit Writer(PiecedText& out, int depth = 0, WriteOptions options = {})
      : out_(out.text, &out.runs), depth_(depth), options_(options) {}
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  int depth() const { return depth_; }
  const WriteOptions& options() const { return options_; }

  void begin_object() {
    out_.put('{');
    ++depth_;
  }
  // first: whether this is the first member of the object
  void key(std::string_view k, bool first) {
    const std::size_t indent = Pretty ? static_cast<std::size_t>(depth_) * 2 : 0;
    if (options_.escape_html ? detail::plain_key_html(k) : detail::plain_key(k)) {
      char* p = out_.room(k.size() + indent + 16);
      if (!first) *p++ = ',';
      if constexpr (Pretty) p = detail::put_newline_indent(p, indent);
      *p++ = '"';
      p = detail::small_copy(p, k.data(), k.size());
      *p++ = '"';
      *p++ = ':';
      if constexpr (Pretty) *p++ = ' ';
      out_.done(p);
      return;
    }
    separator(first);
    string(k);
    out_.put(':');
    if constexpr (Pretty) out_.put(' ');
  }
  void end_object(bool had_members) {
    --depth_;
    close('}', had_members);
  }
  void begin_array() {
    out_.put('[');
    ++depth_;
  }
  void element(bool first) { separator(first); }
  void end_array(bool had_elements) {
    --depth_;
    close(']', had_elements);
  }

  void null() { out_.put(std::string_view("null", 4)); }
  void boolean(bool b) { out_.put(b ? std::string_view("true", 4) : std::string_view("false", 5)); }
  void u64(std::uint64_t v) { detail::put_u64(out_, v); }
  void i64(std::int64_t v) { detail::put_i64(out_, v); }
  void f64(double v) {
    if (options_.plain_floats)
      detail::put_f64_plain(out_, v);
    else
      detail::put_f64(out_, v);
  }
  void string(std::string_view s) {
    if (options_.escape_html)
      detail::put_string_html(out_, s);
    else
      detail::put_string(out_, s);
  }

  void value(const JsonValue& v);

 private:
  // A comma unless first, then (pretty) the line break and indentation.
  void separator(bool first) {
    const std::size_t indent = Pretty ? static_cast<std::size_t>(depth_) * 2 : 0;
    char* p = out_.room(indent + 10);
    if (!first) *p++ = ',';
    if constexpr (Pretty) p = detail::put_newline_indent(p, indent);
    out_.done(p);
  }
  void close(char bracket, bool had_items) {
    const std::size_t indent = Pretty ? static_cast<std::size_t>(depth_) * 2 : 0;
    char* p = out_.room(indent + 10);
    if constexpr (Pretty) {
      if (had_items) p = detail::put_newline_indent(p, indent);
    }
    *p++ = bracket;
    out_.done(p);
  }

  detail::OutBuffer out_;
  int depth_;
  WriteOptions options_;
};

using CompactWriter = Writer<false>;
using PrettyWriter = Writer<true>;

extern template class Writer<false>;
extern template class Writer<true>;

void write_compact(std::string& out, const JsonValue& v, WriteOptions options = {});
void write_pretty(std::string& out, const JsonValue& v, int depth = 0, WriteOptions options = {});
std::string to_compact(const JsonValue& v);
std::string to_pretty(const JsonValue& v);

}  // namespace tarmel::json
