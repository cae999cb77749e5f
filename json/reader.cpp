#include "json/reader.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>
#include <system_error>

#include "json/writer.hpp"

namespace tarmel::json {

std::string Number::found_text() const {
  switch (kind) {
    case JsonValue::Kind::U64: return errors::found_u64(u);
    case JsonValue::Kind::I64: return errors::found_i64(i);
    default: return errors::found_f64(f);
  }
}

JsonValue Number::to_value() const {
  switch (kind) {
    case JsonValue::Kind::U64: return JsonValue(u);
    case JsonValue::Kind::I64: return JsonValue(i);
    default: return JsonValue(f);
  }
}

namespace {

constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
constexpr std::uint64_t kHighs = 0x8080808080808080ULL;

inline std::uint64_t load8(const char* p) {
  std::uint64_t w;
  std::memcpy(&w, p, 8);
  return w;
}

// Non-zero when some byte of w is '"', '\\', below 0x20 or not ASCII.
inline std::uint64_t string_stop(std::uint64_t w) {
  auto has_zero = [](std::uint64_t v) { return (v - kOnes) & ~v & kHighs; };
  const std::uint64_t lt20 = (w - kOnes * 0x20) & ~w & kHighs;
  return lt20 | has_zero(w ^ (kOnes * '"')) | has_zero(w ^ (kOnes * '\\')) | (w & kHighs);
}

inline bool is_stop(unsigned char c) { return c == '"' || c == '\\' || c < 0x20 || c >= 0x80; }

inline const char* scan_plain(const char* p, const char* end) {
  while (end - p >= 8 && string_stop(load8(p)) == 0) p += 8;
  while (p < end && !is_stop(static_cast<unsigned char>(*p))) ++p;
  return p;
}

inline bool is_cont(unsigned char c) { return (c & 0xC0) == 0x80; }

// Length of the valid UTF-8 sequence at p (lead byte >= 0x80), or 0 when invalid.
inline int utf8_sequence(const char* p, const char* end) {
  auto b = [&](int i) { return static_cast<unsigned char>(p[i]); };
  const unsigned char c = b(0);
  const std::ptrdiff_t left = end - p;
  if (c >= 0xC2 && c <= 0xDF) return left >= 2 && is_cont(b(1)) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (left < 3) return 0;
    const unsigned char c1 = b(1);
    if (c == 0xE0 && (c1 < 0xA0 || c1 > 0xBF)) return 0;
    if (c == 0xED && (c1 < 0x80 || c1 > 0x9F)) return 0;
    if (!is_cont(c1) || !is_cont(b(2))) return 0;
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (left < 4) return 0;
    const unsigned char c1 = b(1);
    if (c == 0xF0 && (c1 < 0x90 || c1 > 0xBF)) return 0;
    if (c == 0xF4 && (c1 < 0x80 || c1 > 0x8F)) return 0;
    if (!is_cont(c1) || !is_cont(b(2)) || !is_cont(b(3))) return 0;
    return 4;
  }
  return 0;
}

inline int hex_val(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void push_utf8(std::string& out, std::uint32_t cp) {
  char buf[4];
  int n;
  if (cp < 0x80) {
    buf[0] = static_cast<char>(cp);
    n = 1;
  } else if (cp < 0x800) {
    buf[0] = static_cast<char>(0xC0 | (cp >> 6));
    buf[1] = static_cast<char>(0x80 | (cp & 0x3F));
    n = 2;
  } else if (cp < 0x10000) {
    buf[0] = static_cast<char>(0xE0 | (cp >> 12));
    buf[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    buf[2] = static_cast<char>(0x80 | (cp & 0x3F));
    n = 3;
  } else {
    buf[0] = static_cast<char>(0xF0 | (cp >> 18));
    buf[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    buf[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    buf[3] = static_cast<char>(0x80 | (cp & 0x3F));
    n = 4;
  }
  out.append(buf, static_cast<std::size_t>(n));
}

inline bool is_digit(int c) { return c >= '0' && c <= '9'; }

}  // namespace

TextReader::TextReader(std::string_view text, int max_depth)
    : begin_(text.data()), p_(text.data()), end_(text.data() + text.size()), remaining_depth_(max_depth + 1) {}

std::pair<std::uint64_t, std::uint64_t> TextReader::position_of(std::size_t offset) const {
  const char* at = begin_ + offset;
  std::uint64_t line = 1;
  const char* line_start = begin_;
  for (const char* q = begin_; q < at; ++q) {
    if (*q == '\n') {
      ++line;
      line_start = q + 1;
    }
  }
  return {line, static_cast<std::uint64_t>(at - line_start)};
}

bool TextReader::set_error(std::string message, std::size_t offset) {
  if (failed_) return false;
  failed_ = true;
  auto [line, column] = position_of(offset);
  error_ = JsonError(std::move(message), line, column);
  return false;
}

bool TextReader::fail(std::string message) { return set_error(std::move(message), offset()); }

bool TextReader::fail_peek(std::string message) {
  const std::size_t len = static_cast<std::size_t>(end_ - begin_);
  return set_error(std::move(message), std::min(len, offset() + 1));
}

bool TextReader::fail_unpositioned(std::string message) {
  if (failed_) return false;
  failed_ = true;
  error_ = JsonError(std::move(message));
  return false;
}

void TextReader::fix_position() {
  if (failed_ && !error_.has_position) {
    auto [line, column] = position_of(offset());
    error_.has_position = true;
    error_.line = line;
    error_.column = column;
  }
}

bool TextReader::parse_ident(const char* rest) {
  for (; *rest; ++rest) {
    if (p_ == end_) return fail("EOF while parsing a value");
    if (*p_++ != *rest) return fail("expected ident");
  }
  return true;
}

bool TextReader::decode_hex_escape(std::uint32_t& v) {
  if (end_ - p_ < 4) {
    p_ = end_;
    return fail("EOF while parsing a string");
  }
  const int a = hex_val(static_cast<unsigned char>(p_[0]));
  const int b = hex_val(static_cast<unsigned char>(p_[1]));
  const int c = hex_val(static_cast<unsigned char>(p_[2]));
  const int d = hex_val(static_cast<unsigned char>(p_[3]));
  p_ += 4;
  if ((a | b | c | d) < 0) return fail("invalid escape");
  v = static_cast<std::uint32_t>((a << 12) | (b << 8) | (c << 4) | d);
  return true;
}

bool TextReader::parse_unicode_escape(std::string& out) {
  std::uint32_t n;
  if (!decode_hex_escape(n)) return false;
  if (n >= 0xDC00 && n <= 0xDFFF) return fail("lone leading surrogate in hex escape");
  if (n < 0xD800 || n > 0xDBFF) {
    push_utf8(out, n);
    return true;
  }
  // A leading surrogate must be followed by an escaped trailing one.
  if (p_ == end_) return fail("EOF while parsing a string");
  if (*p_++ != '\\') return fail("unexpected end of hex escape");
  if (p_ == end_) return fail("EOF while parsing a string");
  if (*p_++ != 'u') return fail("unexpected end of hex escape");
  std::uint32_t n2;
  if (!decode_hex_escape(n2)) return false;
  if (n2 < 0xDC00 || n2 > 0xDFFF) return fail("lone leading surrogate in hex escape");
  push_utf8(out, (((n - 0xD800) << 10) | (n2 - 0xDC00)) + 0x10000);
  return true;
}

bool TextReader::parse_escape(std::string& out) {
  if (p_ == end_) return fail("EOF while parsing a string");
  const char c = *p_++;
  switch (c) {
    case '"': out.push_back('"'); return true;
    case '\\': out.push_back('\\'); return true;
    case '/': out.push_back('/'); return true;
    case 'b': out.push_back('\b'); return true;
    case 'f': out.push_back('\f'); return true;
    case 'n': out.push_back('\n'); return true;
    case 'r': out.push_back('\r'); return true;
    case 't': out.push_back('\t'); return true;
    case 'u': return parse_unicode_escape(out);
    default: return fail("invalid escape");
  }
}

bool TextReader::skip_escape() {
  if (p_ == end_) return fail("EOF while parsing a string");
  const char c = *p_++;
  switch (c) {
    case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't': return true;
    case 'u': {
      std::uint32_t v;
      return decode_hex_escape(v);
    }
    default: return fail("invalid escape");
  }
}

bool TextReader::parse_string(std::string& out) {
  const char* run = p_;
  bool bad_utf8 = false;
  for (;;) {
    p_ = scan_plain(p_, end_);
    if (p_ == end_) return fail("EOF while parsing a string");
    const unsigned char c = static_cast<unsigned char>(*p_);
    if (c == '"') {
      out.append(run, static_cast<std::size_t>(p_ - run));
      ++p_;
      if (bad_utf8) return fail("invalid unicode code point");
      return true;
    }
    if (c == '\\') {
      out.append(run, static_cast<std::size_t>(p_ - run));
      ++p_;
      if (!parse_escape(out)) return false;
      run = p_;
      continue;
    }
    if (c < 0x20) {
      ++p_;
      return fail("control character (\\u0000-\\u001F) found while parsing a string");
    }
    const int n = utf8_sequence(p_, end_);
    if (n == 0) {
      bad_utf8 = true;
      ++p_;
    } else {
      p_ += n;
    }
  }
}

bool TextReader::parse_key(std::string_view& key) {
  const char* start = p_;
  bool bad_utf8 = false;
  for (;;) {
    p_ = scan_plain(p_, end_);
    if (p_ == end_) return fail("EOF while parsing a string");
    const unsigned char c = static_cast<unsigned char>(*p_);
    if (c == '"') {
      key = std::string_view(start, static_cast<std::size_t>(p_ - start));
      ++p_;
      if (bad_utf8) return fail("invalid unicode code point");
      return true;
    }
    if (c == '\\') {
      // An escaped key is decoded into the scratch buffer.
      key_scratch_.assign(start, static_cast<std::size_t>(p_ - start));
      ++p_;
      if (!parse_escape(key_scratch_)) return false;
      if (!parse_string(key_scratch_)) return false;
      if (bad_utf8) return fail("invalid unicode code point");
      key = key_scratch_;
      return true;
    }
    if (c < 0x20) {
      ++p_;
      return fail("control character (\\u0000-\\u001F) found while parsing a string");
    }
    const int n = utf8_sequence(p_, end_);
    if (n == 0) {
      bad_utf8 = true;
      ++p_;
    } else {
      p_ += n;
    }
  }
}

bool TextReader::skip_string() {
  bool bad_utf8 = false;
  for (;;) {
    p_ = scan_plain(p_, end_);
    if (p_ == end_) return fail("EOF while parsing a string");
    const unsigned char c = static_cast<unsigned char>(*p_);
    if (c == '"') {
      ++p_;
      if (bad_utf8) return fail("invalid unicode code point");
      return true;
    }
    if (c == '\\') {
      ++p_;
      if (!skip_escape()) return false;
      continue;
    }
    if (c < 0x20) {
      ++p_;
      return fail("control character (\\u0000-\\u001F) found while parsing a string");
    }
    const int n = utf8_sequence(p_, end_);
    if (n == 0) {
      bad_utf8 = true;
      ++p_;
    } else {
      p_ += n;
    }
  }
}

bool TextReader::parse_number(Number& n) {
  const char* start = p_;
  bool positive = true;
  if (*p_ == '-') {
    positive = false;
    ++p_;
  }
  if (p_ == end_) return fail("EOF while parsing a value");
  const char first = *p_++;
  std::uint64_t significand = 0;
  bool is_float = false;
  bool nonzero_digit = false;     // some digit of the significand is not zero
  std::int64_t int_digits = 0;    // significant digits before the point
  std::int64_t frac_zeros = 0;    // zeros after the point before the first other digit
  if (first == '0') {
    if (is_digit(peek())) return fail_peek("invalid number");
  } else if (first >= '1' && first <= '9') {
    significand = static_cast<std::uint64_t>(first - '0');
    nonzero_digit = true;
    int_digits = 1;
    while (is_digit(peek())) {
      const std::uint64_t digit = static_cast<std::uint64_t>(*p_ - '0');
      if (significand > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
        // Too large for 64 bits: the literal is read as a float.
        is_float = true;
        while (is_digit(peek())) {
          ++p_;
          ++int_digits;
        }
        break;
      }
      significand = significand * 10 + digit;
      ++int_digits;
      ++p_;
    }
  } else {
    return fail("invalid number");
  }

  if (peek() == '.') {
    is_float = true;
    ++p_;
    const char* digits = p_;
    while (is_digit(peek())) {
      if (*p_ != '0')
        nonzero_digit = true;
      else if (!nonzero_digit)
        ++frac_zeros;
      ++p_;
    }
    if (p_ == digits) {
      if (p_ == end_) return fail_peek("EOF while parsing a value");
      return fail_peek("invalid number");
    }
  }

  std::int64_t exp = 0;
  if (peek() == 'e' || peek() == 'E') {
    is_float = true;
    ++p_;
    bool positive_exp = true;
    if (peek() == '+') {
      ++p_;
    } else if (peek() == '-') {
      positive_exp = false;
      ++p_;
    }
    if (p_ == end_) return fail("EOF while parsing a value");
    const char c = *p_++;
    if (!is_digit(c)) return fail("invalid number");
    std::int64_t e = c - '0';
    while (is_digit(peek())) {
      const int digit = *p_++ - '0';
      if (e * 10 + digit > std::numeric_limits<std::int32_t>::max()) {
        // An exponent beyond 32 bits: infinity is an error, anything else is zero.
        if (nonzero_digit && positive_exp) return fail("number out of range");
        while (is_digit(peek())) ++p_;
        n.kind = JsonValue::Kind::F64;
        n.f = positive ? 0.0 : -0.0;
        return true;
      }
      e = e * 10 + digit;
    }
    exp = positive_exp ? e : -e;
  }

  if (!is_float) {
    if (positive) {
      n.kind = JsonValue::Kind::U64;
      n.u = significand;
    } else if (significand == 0 || significand > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1) {
      // -0 and integers below the signed range are floats.
      n.kind = JsonValue::Kind::F64;
      n.f = -static_cast<double>(significand);
      if (significand == 0) n.f = -0.0;
    } else {
      n.kind = JsonValue::Kind::I64;
      n.i = static_cast<std::int64_t>(0 - significand);
    }
    return true;
  }

  double v = 0;
  auto r = std::from_chars(start, p_, v);
  if (r.ec == std::errc::result_out_of_range) {
    // Tell overflow from underflow by the decimal exponent of the first digit.
    const std::int64_t lead = int_digits > 0 ? int_digits - 1 : -(frac_zeros + 1);
    if (nonzero_digit && lead + exp > 0) return fail("number out of range");
    v = positive ? 0.0 : -0.0;
  } else if (r.ec != std::errc() || r.ptr != p_) {
    return fail("invalid number");
  }
  n.kind = JsonValue::Kind::F64;
  n.f = v;
  return true;
}

int TextReader::next_key(bool& first, std::string_view& key) {
  int c = peek_ws();
  if (c == '}') return 0;
  if (c == ',' && !first) {
    eat();
    c = peek_ws();
  } else if (c >= 0) {
    if (first) {
      first = false;
    } else {
      fail_peek("expected `,` or `}`");
      return -1;
    }
  } else {
    fail_peek("EOF while parsing an object");
    return -1;
  }
  if (c == '"') {
    eat();
    return parse_key(key) ? 1 : -1;
  }
  if (c == '}')
    fail_peek("trailing comma");
  else if (c < 0)
    fail_peek("EOF while parsing a value");
  else
    fail_peek("key must be a string");
  return -1;
}

bool TextReader::parse_colon() {
  const int c = peek_ws();
  if (c == ':') {
    eat();
    return true;
  }
  if (c < 0) return fail_peek("EOF while parsing an object");
  return fail_peek("expected `:`");
}

int TextReader::next_element(bool& first) {
  int c = peek_ws();
  if (c == ']') return 0;
  if (c == ',' && !first) {
    eat();
    c = peek_ws();
  } else if (c >= 0) {
    if (first) {
      first = false;
    } else {
      fail_peek("expected `,` or `]`");
      return -1;
    }
  } else {
    fail_peek("EOF while parsing a list");
    return -1;
  }
  if (c == ']') {
    fail_peek("trailing comma");
    return -1;
  }
  if (c < 0) {
    fail_peek("EOF while parsing a value");
    return -1;
  }
  return 1;
}

void TextReader::unwind_container(char close) {
  if (!error_.has_position) {
    if (peek_ws() == close) eat();
    fix_position();
  }
  leave();
}

bool TextReader::end_record_array() {
  const int c = peek_ws();
  if (c == ']') {
    close_container();
    return true;
  }
  if (c == ',') {
    eat();
    if (peek_ws() == ']') return fail_peek("trailing comma");
    return fail_peek("trailing characters");
  }
  if (c >= 0) return fail_peek("trailing characters");
  return fail_peek("EOF while parsing a list");
}

bool TextReader::fail_invalid_type(std::string_view expected) {
  const int c = peek_ws();
  std::string found;
  switch (c) {
    case 'n':
      eat();
      if (!parse_ident("ull")) return false;
      found = "null";
      break;
    case 't':
      eat();
      if (!parse_ident("rue")) return false;
      found = errors::found_bool(true);
      break;
    case 'f':
      eat();
      if (!parse_ident("alse")) return false;
      found = errors::found_bool(false);
      break;
    case '-': case '0': case '1': case '2': case '3': case '4': case '5': case '6': case '7': case '8': case '9': {
      Number n;
      if (!parse_number(n)) return false;
      found = n.found_text();
      break;
    }
    case '"': {
      eat();
      std::string s;
      if (!parse_string(s)) return false;
      found = errors::found_string(s);
      break;
    }
    case '[': found = "sequence"; break;
    case '{': found = "map"; break;
    case -1: return fail_peek("EOF while parsing a value");
    default: return fail_peek("expected value");
  }
  return fail(errors::invalid_type(found, expected));
}

bool TextReader::finish() {
  if (peek_ws() >= 0) return fail_peek("trailing characters");
  return true;
}

bool TextReader::parse_array(JsonValue& out, ObjectOrder order) {
  if (!begin_container()) return false;
  const std::size_t base = value_stack_.size();
  bool first = true;
  for (;;) {
    const int r = next_element(first);
    if (r < 0) return false;
    if (r == 0) break;
    JsonValue element;
    if (!parse_value(element, order)) return false;
    value_stack_.push_back(std::move(element));
  }
  JsonArray array;
  array.reserve(value_stack_.size() - base);
  for (std::size_t i = base; i < value_stack_.size(); ++i) array.push_back(std::move(value_stack_[i]));
  value_stack_.erase(value_stack_.begin() + static_cast<std::ptrdiff_t>(base), value_stack_.end());
  close_container();
  out = JsonValue(std::move(array));
  return true;
}

bool TextReader::parse_object(JsonValue& out, ObjectOrder order) {
  if (!begin_container()) return false;
  const std::size_t base = member_stack_.size();
  bool first = true;
  for (;;) {
    std::string_view key_view;
    const int r = next_key(first, key_view);
    if (r < 0) return false;
    if (r == 0) break;
    std::string key(key_view);
    if (!parse_colon()) return false;
    JsonValue value;
    if (!parse_value(value, order)) return false;
    member_stack_.push_back(JsonMember{std::move(key), std::move(value)});
  }
  std::vector<JsonMember> members;
  members.reserve(member_stack_.size() - base);
  for (std::size_t i = base; i < member_stack_.size(); ++i) members.push_back(std::move(member_stack_[i]));
  member_stack_.erase(member_stack_.begin() + static_cast<std::ptrdiff_t>(base), member_stack_.end());
  close_container();
  out = JsonValue(order == ObjectOrder::Sorted ? JsonObject::from_members(std::move(members))
                                               : JsonObject::in_document_order(std::move(members)));
  return true;
}

bool TextReader::parse_value(JsonValue& out, ObjectOrder order) {
  const int c = peek_ws();
  switch (c) {
    case -1: return fail_peek("EOF while parsing a value");
    case 'n':
      eat();
      if (!parse_ident("ull")) return false;
      out = JsonValue();
      return true;
    case 't':
      eat();
      if (!parse_ident("rue")) return false;
      out = JsonValue(true);
      return true;
    case 'f':
      eat();
      if (!parse_ident("alse")) return false;
      out = JsonValue(false);
      return true;
    case '-': case '0': case '1': case '2': case '3': case '4': case '5': case '6': case '7': case '8': case '9': {
      Number n;
      if (!parse_number(n)) return false;
      out = n.to_value();
      return true;
    }
    case '"': {
      eat();
      std::string s;
      if (!parse_string(s)) return false;
      out = JsonValue(std::move(s));
      return true;
    }
    case '[': return parse_array(out, order);
    case '{': return parse_object(out, order);
    default: return fail_peek("expected value");
  }
}

bool TextReader::skip_value() {
  const int c = peek_ws();
  switch (c) {
    case -1: return fail_peek("EOF while parsing a value");
    case 'n': eat(); return parse_ident("ull");
    case 't': eat(); return parse_ident("rue");
    case 'f': eat(); return parse_ident("alse");
    case '-': case '0': case '1': case '2': case '3': case '4': case '5': case '6': case '7': case '8': case '9': {
      Number n;
      return parse_number(n);
    }
    case '"': eat(); return skip_string();
    case '[': {
      if (!begin_container()) return false;
      bool first = true;
      for (;;) {
        const int r = next_element(first);
        if (r < 0) return false;
        if (r == 0) break;
        if (!skip_value()) return false;
      }
      close_container();
      return true;
    }
    case '{': {
      if (!begin_container()) return false;
      bool first = true;
      for (;;) {
        std::string_view key;
        const int r = next_key(first, key);
        if (r < 0) return false;
        if (r == 0) break;
        if (!parse_colon() || !skip_value()) return false;
      }
      close_container();
      return true;
    }
    default: return fail_peek("expected value");
  }
}

Result<JsonValue> parse(std::string_view text, int max_depth) {
  TextReader r(text, max_depth);
  JsonValue v;
  if (!r.parse_value(v) || !r.finish()) return r.take_error();
  return v;
}

}  // namespace tarmel::json
