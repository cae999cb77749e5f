#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "json/value.hpp"

namespace tarmel::json {

// Floats: shortest round-trip digits; plain notation with a fraction when the
// decimal exponent is in -5..15, else d[.ddd]e+X; -0.0; NaN and infinities as null.
void write_f64(std::string& out, double v);
std::string format_f64(double v);

// A JSON string literal; escapes only what must be escaped, writes UTF-8 as is.
void write_string(std::string& out, std::string_view s);

void write_u64(std::string& out, std::uint64_t v);
void write_i64(std::string& out, std::int64_t v);

// Layout of compact (no whitespace) and pretty (two-space indent) text. Records and
// values both write through it, so the two never differ in layout.
template <bool Pretty>
class Writer {
 public:
  explicit Writer(std::string& out, int depth = 0) : out_(out), depth_(depth) {}

  std::string& out() { return out_; }
  int depth() const { return depth_; }

  void begin_object() {
    out_.push_back('{');
    ++depth_;
  }
  // first: whether this is the first member of the object
  void key(std::string_view k, bool first) {
    if (!first) out_.push_back(',');
    if constexpr (Pretty) newline_indent();
    write_string(out_, k);
    out_.push_back(':');
    if constexpr (Pretty) out_.push_back(' ');
  }
  void end_object(bool had_members) {
    --depth_;
    if constexpr (Pretty) {
      if (had_members) newline_indent();
    }
    out_.push_back('}');
  }
  void begin_array() {
    out_.push_back('[');
    ++depth_;
  }
  void element(bool first) {
    if (!first) out_.push_back(',');
    if constexpr (Pretty) newline_indent();
  }
  void end_array(bool had_elements) {
    --depth_;
    if constexpr (Pretty) {
      if (had_elements) newline_indent();
    }
    out_.push_back(']');
  }

  void null() { out_.append("null", 4); }
  void boolean(bool b) {
    if (b)
      out_.append("true", 4);
    else
      out_.append("false", 5);
  }
  void u64(std::uint64_t v) { write_u64(out_, v); }
  void i64(std::int64_t v) { write_i64(out_, v); }
  void f64(double v) { write_f64(out_, v); }
  void string(std::string_view s) { write_string(out_, s); }

  void value(const JsonValue& v);

 private:
  void newline_indent() {
    out_.push_back('\n');
    out_.append(static_cast<std::size_t>(depth_) * 2, ' ');
  }

  std::string& out_;
  int depth_;
};

using CompactWriter = Writer<false>;
using PrettyWriter = Writer<true>;

extern template class Writer<false>;
extern template class Writer<true>;

void write_compact(std::string& out, const JsonValue& v);
void write_pretty(std::string& out, const JsonValue& v, int depth = 0);
std::string to_compact(const JsonValue& v);
std::string to_pretty(const JsonValue& v);

}  // namespace tarmel::json
