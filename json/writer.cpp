#include "json/writer.hpp"

#include <charconv>
#include <cmath>
#include <cstring>

namespace tarmel::json {

namespace {

constexpr char kHex[] = "0123456789abcdef";

// 0: written as is; otherwise the character after the backslash ('u' for \u00XX).
constexpr auto make_escape_table() {
  struct Table {
    char v[256];
  } t{};
  for (int c = 0; c < 0x20; ++c) t.v[c] = 'u';
  t.v['\b'] = 'b';
  t.v['\t'] = 't';
  t.v['\n'] = 'n';
  t.v['\f'] = 'f';
  t.v['\r'] = 'r';
  t.v['"'] = '"';
  t.v['\\'] = '\\';
  return t;
}
constexpr auto kEscape = make_escape_table();

inline std::uint64_t load8(const char* p) {
  std::uint64_t w;
  std::memcpy(&w, p, 8);
  return w;
}

// Whether any byte of w is '"', '\\' or below 0x20.
inline bool word_needs_escape(std::uint64_t w) {
  constexpr std::uint64_t ones = 0x0101010101010101ULL;
  constexpr std::uint64_t highs = 0x8080808080808080ULL;
  auto has_zero = [](std::uint64_t v) { return (v - ones) & ~v & highs; };
  std::uint64_t lt20 = (w - ones * 0x20) & ~w & highs;
  return (lt20 | has_zero(w ^ (ones * '"')) | has_zero(w ^ (ones * '\\'))) != 0;
}

}  // namespace

void write_string(std::string& out, std::string_view s) {
  out.push_back('"');
  const char* p = s.data();
  const char* end = p + s.size();
  const char* run = p;
  while (p < end) {
    while (end - p >= 8 && !word_needs_escape(load8(p))) p += 8;
    while (p < end && kEscape.v[static_cast<unsigned char>(*p)] == 0) ++p;
    if (p == end) break;
    // A word can flag a false positive only through the loop above, never here.
    char e = kEscape.v[static_cast<unsigned char>(*p)];
    if (e == 0) continue;
    out.append(run, static_cast<std::size_t>(p - run));
    if (e == 'u') {
      const unsigned char c = static_cast<unsigned char>(*p);
      char buf[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15]};
      out.append(buf, 6);
    } else {
      char buf[2] = {'\\', e};
      out.append(buf, 2);
    }
    ++p;
    run = p;
  }
  out.append(run, static_cast<std::size_t>(end - run));
  out.push_back('"');
}

void write_u64(std::string& out, std::uint64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, static_cast<std::size_t>(r.ptr - buf));
}

void write_i64(std::string& out, std::int64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, static_cast<std::size_t>(r.ptr - buf));
}

void write_f64(std::string& out, double v) {
  if (!std::isfinite(v)) {
    out.append("null", 4);
    return;
  }
  // Shortest round-trip digits in scientific form: [-]d[.ddd]e[+-]XX
  char buf[40];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  const char* p = buf;
  const char* end = r.ptr;
  if (*p == '-') {
    out.push_back('-');
    ++p;
  }
  char digits[20];
  int nd = 0;
  for (; p < end && *p != 'e'; ++p) {
    if (*p != '.') digits[nd++] = *p;
  }
  ++p;  // 'e'
  bool neg_exp = *p == '-';
  ++p;
  int e = 0;
  for (; p < end; ++p) e = e * 10 + (*p - '0');
  if (neg_exp) e = -e;

  if (e >= -5 && e <= 15) {
    if (e >= 0) {
      const int int_digits = e + 1;
      if (nd <= int_digits) {
        out.append(digits, static_cast<std::size_t>(nd));
        out.append(static_cast<std::size_t>(int_digits - nd), '0');
        out.append(".0", 2);
      } else {
        out.append(digits, static_cast<std::size_t>(int_digits));
        out.push_back('.');
        out.append(digits + int_digits, static_cast<std::size_t>(nd - int_digits));
      }
    } else {
      out.append("0.", 2);
      out.append(static_cast<std::size_t>(-e - 1), '0');
      out.append(digits, static_cast<std::size_t>(nd));
    }
    return;
  }
  out.push_back(digits[0]);
  if (nd > 1) {
    out.push_back('.');
    out.append(digits + 1, static_cast<std::size_t>(nd - 1));
  }
  out.push_back('e');
  out.push_back(neg_exp ? '-' : '+');
  write_u64(out, static_cast<std::uint64_t>(neg_exp ? -e : e));
}

std::string format_f64(double v) {
  std::string s;
  write_f64(s, v);
  return s;
}

template <bool Pretty>
void Writer<Pretty>::value(const JsonValue& v) {
  switch (v.kind()) {
    case JsonValue::Kind::Null: null(); break;
    case JsonValue::Kind::Bool: boolean(v.as_bool()); break;
    case JsonValue::Kind::U64: u64(v.as_u64()); break;
    case JsonValue::Kind::I64: i64(v.as_i64()); break;
    case JsonValue::Kind::F64: f64(v.as_f64()); break;
    case JsonValue::Kind::String: string(v.as_string()); break;
    case JsonValue::Kind::Array: {
      const auto& a = v.as_array();
      begin_array();
      bool first = true;
      for (const auto& e : a) {
        element(first);
        first = false;
        value(e);
      }
      end_array(!a.empty());
      break;
    }
    case JsonValue::Kind::Object: {
      const auto& o = v.as_object();
      begin_object();
      bool first = true;
      for (const auto& m : o) {
        key(m.key, first);
        first = false;
        value(m.value);
      }
      end_object(!o.empty());
      break;
    }
  }
}

template class Writer<false>;
template class Writer<true>;

void write_compact(std::string& out, const JsonValue& v) { CompactWriter(out).value(v); }
void write_pretty(std::string& out, const JsonValue& v, int depth) { PrettyWriter(out, depth).value(v); }

std::string to_compact(const JsonValue& v) {
  std::string s;
  write_compact(s, v);
  return s;
}

std::string to_pretty(const JsonValue& v) {
  std::string s;
  write_pretty(s, v);
  return s;
}

}  // namespace tarmel::json
