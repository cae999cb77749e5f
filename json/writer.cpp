#include "json/writer.hpp"

#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>

#include "base/hex.hpp"
#include "json/internal/load8.hpp"

namespace tarmel::json {

namespace {

using base::kHexLower;

// 0: written as is; otherwise the character after the backslash ('u' for \u00XX).
constexpr auto make_escape_table() {
  struct Table {
    char v[256];
  } t{};
  for (int c = 0; c < 0x20; ++c) t.v[c] = 'u';
  t.v[static_cast<unsigned char>('\b')] = 'b';
  t.v[static_cast<unsigned char>('\t')] = 't';
  t.v[static_cast<unsigned char>('\n')] = 'n';
  t.v[static_cast<unsigned char>('\f')] = 'f';
  t.v[static_cast<unsigned char>('\r')] = 'r';
  t.v[static_cast<unsigned char>('"')] = '"';
  t.v[static_cast<unsigned char>('\\')] = '\\';
  return t;
}
constexpr auto kEscape = make_escape_table();


using detail::word_needs_escape;

// Decimal digits two at a time, inline: numbers are a good part of a page's values.
constexpr auto make_digit_pairs() {
  std::array<char, 200> t{};
  for (int i = 0; i < 100; ++i) {
    t[static_cast<std::size_t>(i) * 2] = static_cast<char>('0' + i / 10);
    t[static_cast<std::size_t>(i) * 2 + 1] = static_cast<char>('0' + i % 10);
  }
  return t;
}
constexpr auto kDigitPairs = make_digit_pairs();

inline std::size_t decimal_length(std::uint64_t v) {
  std::size_t n = 1;
  for (;;) {
    if (v < 10) return n;
    if (v < 100) return n + 1;
    if (v < 1000) return n + 2;
    if (v < 10000) return n + 3;
    v /= 10000;
    n += 4;
  }
}

// The last n digits of v, with leading zeros, ending at end.
inline void put_digits_before(char* end, std::uint64_t v, std::size_t n) {
  for (; n >= 2; n -= 2) {
    end -= 2;
    std::memcpy(end, &kDigitPairs[(v % 100) * 2], 2);
    v /= 100;
  }
  if (n != 0) *--end = static_cast<char>('0' + v % 10);
}

inline char* put_decimal(char* o, std::uint64_t v) {
  const std::size_t n = decimal_length(v);
  put_digits_before(o + n, v, n);
  return o + n;
}

// 16 bytes as one value: the compiler makes SSE2 or NEON of it.
typedef unsigned char Bytes16 __attribute__((vector_size(16)));

inline Bytes16 load16(const char* p) {
  Bytes16 v;
  std::memcpy(&v, p, 16);
  return v;
}

// Non-zero bytes where v needs an escape.
inline Bytes16 escapes_in(Bytes16 v) {
  return reinterpret_cast<Bytes16>((v < 0x20) | (v == '"') | (v == '\\'));
}

// The first byte in [p, end) that needs an escape, or end: 16 bytes a step, and the
// step that finds one says where, so texts with many escapes cost no second scan.
inline const char* find_escape(const char* p, const char* end) {
  if constexpr (std::endian::native == std::endian::little) {
    // Long plain runs go 64 bytes a step with one test; the step that has an escape is
    // looked at again 16 bytes at a time below.
    while (end - p >= 64) {
      const Bytes16 m = escapes_in(load16(p)) | escapes_in(load16(p + 16)) | escapes_in(load16(p + 32)) |
                        escapes_in(load16(p + 48));
      std::uint64_t lo, hi;
      std::memcpy(&lo, &m, 8);
      std::memcpy(&hi, reinterpret_cast<const char*>(&m) + 8, 8);
      if ((lo | hi) != 0) break;
      p += 64;
    }
    while (end - p >= 16) {
      const Bytes16 m = escapes_in(load16(p));
      std::uint64_t lo, hi;
      std::memcpy(&lo, &m, 8);
      std::memcpy(&hi, reinterpret_cast<const char*>(&m) + 8, 8);
      if (lo != 0) return p + std::countr_zero(lo) / 8;
      if (hi != 0) return p + 8 + std::countr_zero(hi) / 8;
      p += 16;
    }
  }
  while (end - p >= 8 && !word_needs_escape(internal::load8(p))) p += 8;
  while (p < end && kEscape.v[static_cast<unsigned char>(*p)] == 0) ++p;
  return p;
}

}  // namespace

namespace detail {

void OutBuffer::grow(std::size_t n) {
  const std::size_t pos = position();
  const std::size_t need = pos + n;
  std::size_t size = s_.size() < 256 ? 256 : s_.size() * 2;
  // Room reserved ahead is used up before the string moves: doubling past it would
  // copy the whole text to a new block.
  const std::size_t reserved = s_.capacity();
  if (reserved > 256 && size > reserved && need <= reserved) size = reserved;
  if (size < need) size = need;
  s_.resize(size);
  cur_ = s_.data() + pos;
  end_ = s_.data() + s_.size();
}

void put_string(OutBuffer& b, std::string_view s) {
  // Most strings of a page are short and plain: one or two overlapping words decide.
  if (s.size() <= 16 && plain_key(s)) {
    char* o = b.room(s.size() + 2);
    *o++ = '"';
    o = small_copy(o, s.data(), s.size());
    *o++ = '"';
    b.done(o);
    return;
  }
  const char* p = s.data();
  const char* end = p + s.size();
  // Most strings need no escape: find the first byte that does.
  p = find_escape(p, end);
  if (p == end && b.may_borrow(s)) {
    b.put('"');
    b.borrow(s);
    b.put('"');
    return;
  }
  char* o = b.room(s.size() + 2);
  *o++ = '"';
  if (p == end) {
    o = small_copy(o, s.data(), s.size());
    *o++ = '"';
    b.done(o);
    return;
  }
  const char* run = s.data();
  for (;;) {
    o = small_copy(o, run, static_cast<std::size_t>(p - run));
    if (p == end) break;
    // Room for this escape, the rest of the text and the closing quote.
    b.done(o);
    o = b.room(static_cast<std::size_t>(end - p) + 8);
    const unsigned char c = static_cast<unsigned char>(*p);
    const char e = kEscape.v[c];
    *o++ = '\\';
    if (e == 'u') {
      *o++ = 'u';
      *o++ = '0';
      *o++ = '0';
      *o++ = kHexLower[c >> 4];
      *o++ = kHexLower[c & 15];
    } else {
      *o++ = e;
    }
    run = ++p;
    p = find_escape(p, end);
  }
  *o++ = '"';
  b.done(o);
}

void put_string_html(OutBuffer& b, std::string_view s) {
  char* o = b.room(s.size() * 6 + 2);
  *o++ = '"';
  for (const char ch : s) {
    const unsigned char c = static_cast<unsigned char>(ch);
    const char e = kEscape.v[c];
    if (e == 0 && c != '<' && c != '>' && c != '&') {
      *o++ = ch;
      continue;
    }
    *o++ = '\\';
    if (e != 0 && e != 'u') {
      *o++ = e;
      continue;
    }
    *o++ = 'u';
    *o++ = '0';
    *o++ = '0';
    *o++ = kHexLower[c >> 4];
    *o++ = kHexLower[c & 15];
  }
  *o++ = '"';
  b.done(o);
}

std::size_t escape_of(unsigned char c, char* out) {
  const char e = kEscape.v[c];
  if (e == 0) return 0;
  out[0] = '\\';
  out[1] = e;
  if (e != 'u') return 2;
  out[2] = '0';
  out[3] = '0';
  out[4] = kHexLower[c >> 4];
  out[5] = kHexLower[c & 15];
  return 6;
}

static std::size_t escaped_bytes(std::string_view s) {
  const char* end = s.data() + s.size();
  std::size_t extra = 0;
  for (const char* p = find_escape(s.data(), end); p != end; p = find_escape(p + 1, end))
    extra += kEscape.v[static_cast<unsigned char>(*p)] == 'u' ? 5 : 1;
  return extra;
}

void put_u64(OutBuffer& b, std::uint64_t v) { b.done(put_decimal(b.room(24), v)); }

void put_i64(OutBuffer& b, std::int64_t v) {
  char* o = b.room(24);
  if (v < 0) *o++ = '-';
  // The magnitude in unsigned arithmetic, where the most negative value has one.
  const std::uint64_t m = v < 0 ? 0 - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
  b.done(put_decimal(o, m));
}

}  // namespace detail

std::size_t PiecedText::size() const {
  std::size_t n = text.size();
  for (const auto& r : runs) n += r.bytes.size();
  return n;
}

std::vector<std::string_view> PiecedText::pieces() const {
  std::vector<std::string_view> out;
  out.reserve(runs.size() * 2 + 1);
  const std::string_view t(text);
  std::size_t from = 0;
  for (const auto& r : runs) {
    if (r.at > from) out.push_back(t.substr(from, r.at - from));
    if (!r.bytes.empty()) out.push_back(r.bytes);
    from = r.at;
  }
  if (from < t.size()) out.push_back(t.substr(from));
  return out;
}

std::string PiecedText::joined() const {
  std::string out;
  out.reserve(size());
  for (const auto piece : pieces()) out.append(piece);
  return out;
}

void write_string(std::string& out, std::string_view s) {
  detail::OutBuffer b(out);
  detail::put_string(b, s);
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

namespace {

constexpr double kPow10[] = {1.0, 10.0, 100.0, 1000.0};

// x rounded to an integer, for 0 <= x < 2^52 (there x + 0.5 is exact but for a tie at
// the largest double below 0.5, which only ever gives a candidate the check refuses).
inline double nearest_integer(double x) { return static_cast<double>(static_cast<std::uint64_t>(x + 0.5)); }

// Values with at most three decimals and an integral part below 2^52, the rule in page
// coordinates: with n the integer nearest v * 10^k, the shortest text is n * 10^-k for
// the smallest k with n / 10^k == v (that text reads back as v, and no shorter one does).
char* put_short_f64(char* o, double v, bool& done) {
  done = false;
  const double a = std::fabs(v);
  if (!(a >= 0.001 && a < 4503599627370496.0)) return o;
  // A value with at most three decimals is within a few units of the last place of an
  // integer once multiplied by 1000; most other values are far from one, and need no
  // further look.
  const double m = a * 1000.0;
  if (m < 4503599627370496.0 && std::fabs(m - nearest_integer(m)) > m * 0x1p-45) return o;
  for (int k = 0; k <= 3; ++k) {
    const double t = nearest_integer(a * kPow10[k]);
    if (t >= 4503599627370496.0) return o;
    if (t / kPow10[k] != a) continue;
    const auto n = static_cast<std::uint64_t>(t);
    char digits[24];
    char* end = std::to_chars(digits, digits + sizeof digits, n).ptr;
    const int nd = static_cast<int>(end - digits);
    if (v < 0) *o++ = '-';
    if (k == 0) {
      std::memcpy(o, digits, static_cast<std::size_t>(nd));
      o += nd;
      *o++ = '.';
      *o++ = '0';
    } else if (nd > k) {
      std::memcpy(o, digits, static_cast<std::size_t>(nd - k));
      o += nd - k;
      *o++ = '.';
      std::memcpy(o, digits + nd - k, static_cast<std::size_t>(k));
      o += k;
    } else {
      *o++ = '0';
      *o++ = '.';
      for (int z = nd; z < k; ++z) *o++ = '0';
      std::memcpy(o, digits, static_cast<std::size_t>(nd));
      o += nd;
    }
    done = true;
    return o;
  }
  return o;
}

// 5^k and 10^k for k up to 18.
template <std::uint64_t Base>
constexpr auto make_powers() {
  std::array<std::uint64_t, 19> t{};
  t[0] = 1;
  for (std::size_t k = 1; k < t.size(); ++k) t[k] = t[k - 1] * Base;
  return t;
}
constexpr auto kSmallPow5 = make_powers<5>();
constexpr auto kPow10u = make_powers<10>();

// Values that are a whole number of 2^-k for a small k (float32 coordinates, halves,
// eighths): their exact decimal expansion has k decimals, the last a 5, so every text
// with fewer decimals is 5 * 10^-k or more away. When that is more than half the
// spacing of doubles there, no shorter text reads back as the value, and the exact
// digits are the shortest ones. For 1e-5 <= |v| < 2^52, integral values excluded.
char* put_dyadic_f64(char* o, double v, bool& done) {
  done = false;
  const double a = std::fabs(v);
  if (!(a >= 1e-5 && a < 4503599627370496.0)) return o;
  const auto bits = std::bit_cast<std::uint64_t>(a);
  // a = m * 2^e2 with m odd.
  std::uint64_t m = (bits & ((std::uint64_t{1} << 52) - 1)) | (std::uint64_t{1} << 52);
  const int tz = std::countr_zero(m);
  m >>= tz;
  const int k = 1075 - static_cast<int>(bits >> 52) - tz;  // the bits after the point
  if (k <= 0 || k > 18) return o;
  // The spacing of doubles at a is 2^-(k + tz) (less just below a power of two, which
  // only widens the margin): the exact digits are the shortest when 10^(k-1) < 2^(k+tz).
  const int spacing_exp = k + tz;
  if (spacing_exp < 64 && kPow10u[k - 1] >= (std::uint64_t{1} << spacing_exp)) return o;
  const std::uint64_t whole = m >> k;
  const std::uint64_t fraction = (m & ((std::uint64_t{1} << k) - 1)) * kSmallPow5[k];
  if (v < 0) *o++ = '-';
  o = put_decimal(o, whole);
  *o++ = '.';
  o += k;
  put_digits_before(o, fraction, static_cast<std::size_t>(k));
  done = true;
  return o;
}

// The float format into o (at least 48 bytes); gives the end.
char* format_into(char* o, double v) {
  if (!std::isfinite(v)) {
    std::memcpy(o, "null", 4);
    return o + 4;
  }
  bool done;
  // Halves and eighths are the most common short values, and the cheaper test.
  char* fast = put_dyadic_f64(o, v, done);
  if (done) return fast;
  fast = put_short_f64(o, v, done);
  if (done) return fast;
  // Exponents -5 to 15: the shortest round-trip digits in plain notation, which the
  // standard library writes directly (the bounds are the doubles of 1e-5 and 1e16, so
  // the comparison agrees with the exponent of those digits).
  const double a = std::fabs(v);
  if (a >= 1e-5 && a < 1e16) {
    char* end = std::to_chars(o, o + 40, v, std::chars_format::fixed).ptr;
    // The shortest digits of an integral value have no fraction, and those of any other
    // have one (an integer would read back as a different value), so no search is needed.
    if (static_cast<double>(static_cast<std::uint64_t>(a)) == a) {
      *end++ = '.';
      *end++ = '0';
    }
    return end;
  }
  // Shortest round-trip digits in scientific form: [-]d[.ddd]e[+-]XX
  char buf[40];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  const char* p = buf;
  const char* end = r.ptr;
  if (*p == '-') {
    *o++ = '-';
    ++p;
  }
  char digits[20];
  int nd = 0;
  for (; p < end && *p != 'e'; ++p) {
    if (*p != '.') digits[nd++] = *p;
  }
  ++p;  // 'e'
  const bool neg_exp = *p == '-';
  ++p;
  int e = 0;
  for (; p < end; ++p) e = e * 10 + (*p - '0');
  if (neg_exp) e = -e;

  if (e >= -5 && e <= 15) {
    if (e >= 0) {
      const int int_digits = e + 1;
      if (nd <= int_digits) {
        std::memcpy(o, digits, static_cast<std::size_t>(nd));
        o += nd;
        std::memset(o, '0', static_cast<std::size_t>(int_digits - nd));
        o += int_digits - nd;
        *o++ = '.';
        *o++ = '0';
      } else {
        std::memcpy(o, digits, static_cast<std::size_t>(int_digits));
        o += int_digits;
        *o++ = '.';
        std::memcpy(o, digits + int_digits, static_cast<std::size_t>(nd - int_digits));
        o += nd - int_digits;
      }
    } else {
      *o++ = '0';
      *o++ = '.';
      std::memset(o, '0', static_cast<std::size_t>(-e - 1));
      o += -e - 1;
      std::memcpy(o, digits, static_cast<std::size_t>(nd));
      o += nd;
    }
    return o;
  }
  *o++ = digits[0];
  if (nd > 1) {
    *o++ = '.';
    std::memcpy(o, digits + 1, static_cast<std::size_t>(nd - 1));
    o += nd - 1;
  }
  *o++ = 'e';
  *o++ = neg_exp ? '-' : '+';
  return std::to_chars(o, o + 8, neg_exp ? -e : e).ptr;
}

// The plain_floats form into o (at least 48 bytes); gives the end.
char* format_plain_into(char* o, double v) {
  if (!std::isfinite(v)) {
    std::memcpy(o, "null", 4);
    return o + 4;
  }
  const double a = std::fabs(v);
  if (a == 0 || (a >= 1e-6 && a < 1e21)) return std::to_chars(o, o + 48, v, std::chars_format::fixed).ptr;
  // Shortest digits in scientific form, the exponent without leading zeros.
  char buf[40];
  const char* end = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific).ptr;
  const char* e = buf;
  while (*e != 'e') ++e;
  std::memcpy(o, buf, static_cast<std::size_t>(e - buf));
  o += e - buf;
  *o++ = 'e';
  *o++ = e[1];
  const char* x = e + 2;
  while (x + 1 < end && *x == '0') ++x;
  std::memcpy(o, x, static_cast<std::size_t>(end - x));
  return o + (end - x);
}

}  // namespace

void detail::put_f64(OutBuffer& b, double v) { b.done(format_into(b.room(48), v)); }
void detail::put_f64_plain(OutBuffer& b, double v) { b.done(format_plain_into(b.room(48), v)); }

void write_f64_plain(std::string& out, double v) {
  char buf[48];
  out.append(buf, static_cast<std::size_t>(format_plain_into(buf, v) - buf));
}

void write_f64(std::string& out, double v) {
  char buf[48];
  out.append(buf, static_cast<std::size_t>(format_into(buf, v) - buf));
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
    case JsonValue::Kind::String: {
      if (!options_.escape_html) {
        if (v.plain_in_place() && out_.may_borrow(v.as_string())) {
          out_.put('"');
          out_.borrow(v.as_string());
          out_.put('"');
          break;
        }
        // The text it was read from spells it as this writer does.
        if (const std::string_view e = v.escaped_in_place(); !e.empty()) {
          out_.put('"');
          if (out_.may_borrow(e))
            out_.borrow(e);
          else
            out_.put(e);
          out_.put('"');
          break;
        }
      }
      string(v.as_string());
      break;
    }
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

std::size_t escape_growth(std::string_view s) { return detail::escaped_bytes(s); }

namespace {

// Sizes of compact text; Exact formats each number, else counts the longest.
template <bool Exact>
struct Sizer {
  bool pieced = false;

  std::size_t string(const JsonValue& v) const {
    const std::string_view s = v.as_string();
    if (const std::string_view e = v.escaped_in_place(); !e.empty())
      return pieced && e.size() >= PiecedText::kBorrowBytes ? 2 : e.size() + 2;
    if (pieced && s.size() >= PiecedText::kBorrowBytes) {
      if (v.plain_in_place()) return 2;
      const std::size_t extra = detail::escaped_bytes(s);
      return extra == 0 ? 2 : s.size() + extra + 2;
    }
    return s.size() + detail::escaped_bytes(s) + 2;
  }
  static std::size_t number(const JsonValue& v) {
    if constexpr (!Exact) {
      return 24;
    } else {
      char buf[48];
      switch (v.kind()) {
        case JsonValue::Kind::U64: return static_cast<std::size_t>(std::to_chars(buf, buf + 24, v.as_u64()).ptr - buf);
        case JsonValue::Kind::I64: return static_cast<std::size_t>(std::to_chars(buf, buf + 24, v.as_i64()).ptr - buf);
        default: return static_cast<std::size_t>(format_into(buf, v.as_f64()) - buf);
      }
    }
  }
  std::size_t operator()(const JsonValue& v) const {
    switch (v.kind()) {
      case JsonValue::Kind::Null: return 4;
      case JsonValue::Kind::Bool: return v.as_bool() ? 4 : 5;
      case JsonValue::Kind::String: return string(v);
      case JsonValue::Kind::Array: {
        const auto& a = v.as_array();
        std::size_t total = a.empty() ? 2 : 1 + a.size();  // brackets and commas
        for (const auto& e : a) total += (*this)(e);
        return total;
      }
      case JsonValue::Kind::Object: {
        const auto& o = v.as_object();
        std::size_t total = o.empty() ? 2 : 1 + o.size();
        for (const auto& m : o) total += m.key.size() + detail::escaped_bytes(m.key) + 3 + (*this)(m.value);
        return total;
      }
      default: return number(v);
    }
  }
};

}  // namespace

std::size_t compact_room(const JsonValue& v, bool pieced) { return Sizer<false>{pieced}(v); }
std::size_t compact_size(const JsonValue& v) { return Sizer<true>{false}(v); }

void write_compact(std::string& out, const JsonValue& v, WriteOptions options) {
  CompactWriter(out, 0, options).value(v);
}
void write_pretty(std::string& out, const JsonValue& v, int depth, WriteOptions options) {
  PrettyWriter(out, depth, options).value(v);
}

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
