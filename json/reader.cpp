#include "json/reader.hpp"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <system_error>


#include "json/internal/load8.hpp"
#include "json/utf8.hpp"
#include "json/writer.hpp"

namespace tarmel::json {

// The hot steps of reading, inlined into the loops that call them.
#define TARMEL_HOT [[gnu::always_inline]] inline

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


inline int hex_val(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

char* put_utf8(char* buf, std::uint32_t cp) {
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
  return buf + n;
}

inline bool is_digit(int c) { return c >= '0' && c <= '9'; }

}  // namespace

bool is_valid_utf8(std::string_view bytes) { return utf8::valid(bytes); }

TextReader::TextReader(std::string_view text, int max_depth)
    : begin_(text.data()),
      p_(text.data()),
      end_(text.data() + text.size()),
      remaining_depth_(max_depth + 1),
      arena_(text.size()) {}

TextReader::TextReader(TextBlock& text, int max_depth) : TextReader(text.view(), max_depth) {
  detail::Chunk* c = text.chunk();
  text_chunk_ = c;
  // The address goes where text was read; with a line break in it, an error's line
  // and column, worked out from the text, would change.
  char address[sizeof c];
  std::memcpy(address, &c, sizeof c);
  if (c == nullptr || std::memchr(address, '\n', sizeof address) != nullptr) return;
  block_chunk_ = c;
  block_text_ = text.data();
  block_floor_ = text.data() - sizeof c;  // the block's room before its text
}

TextReader::~TextReader() {
  if (long_) detail::release_chunk(long_, 1);
}

// Strings as long as those a writer sends from the value (PiecedText), lying in the
// block, whose 8 bytes before them (read and no longer needed) hold no line break and
// no part of a string left in the block before.
bool TextReader::may_stay(std::string_view s) const {
  if (block_chunk_ == nullptr || s.size() < PiecedText::kBorrowBytes) return false;
  if (s.data() < begin_ || s.data() + s.size() > end_) return false;  // decoded escapes
  const char* before = s.data() - sizeof(detail::Chunk*);
  if (before < block_floor_) return false;
  const char* text_before = std::max(before, begin_);  // the rest is the block's room
  return std::memchr(text_before, '\n', static_cast<std::size_t>(s.data() - text_before)) == nullptr;
}

// What next_item found besides the byte that starts an item (0..255: a NUL byte is
// an item's first byte too, and fails where a value or key is read).
constexpr int kItemClose = -1;   // the closing bracket comes next (not consumed)
constexpr int kItemFailed = -2;

// Steps to the next member or element: the byte that starts the item, kItemClose, or
// kItemFailed after a failure.
TARMEL_HOT int TextReader::next_item(bool& first, int close, const char* comma_or_close, const char* eof_text) {
  int c = peek_ws();
  if (c == close) return kItemClose;
  if (c == ',' && !first) {
    eat();
    c = peek_ws();
  } else if (c >= 0) {
    if (!first) {
      fail_peek(comma_or_close);
      return kItemFailed;
    }
    first = false;
  } else {
    fail_peek(eof_text);
    return kItemFailed;
  }
  if (c == close) {
    fail_peek("trailing comma");
    return kItemFailed;
  }
  if (c < 0) {
    fail_peek("EOF while parsing a value");
    return kItemFailed;
  }
  return c;
}

TARMEL_HOT int TextReader::next_key_impl(bool& first, std::string_view& key) {
  const int c = next_item(first, '}', "expected `,` or `}`", "EOF while parsing an object");
  if (c == kItemClose) return 0;
  if (c == kItemFailed) return -1;
  if (c == '"') {
    eat();
    return parse_key_impl(key) ? 1 : -1;
  }
  fail_peek("key must be a string");
  return -1;
}

int TextReader::next_key(bool& first, std::string_view& key) { return next_key_impl(first, key); }

TARMEL_HOT bool TextReader::parse_colon_impl() {
  const int c = peek_ws();
  if (c == ':') {
    eat();
    return true;
  }
  if (c < 0) return fail_peek("EOF while parsing an object");
  return fail_peek("expected `:`");
}

bool TextReader::parse_colon() { return parse_colon_impl(); }

TARMEL_HOT int TextReader::next_element_impl(bool& first) {
  const int c = next_item(first, ']', "expected `,` or `]`", "EOF while parsing a list");
  return c == kItemClose ? 0 : c == kItemFailed ? -1 : 1;
}

int TextReader::next_element(bool& first) { return next_element_impl(first); }

TARMEL_HOT bool TextReader::parse_key_impl(std::string_view& key) {
  const char* start = p_;
  std::uint64_t utf8_state = utf8::kAccept;
  p_ = utf8::scan_plain(p_, end_, utf8_state);
  if (p_ < end_ && *p_ == '"') {
    key = std::string_view(start, static_cast<std::size_t>(p_ - start));
    ++p_;
    if (!utf8::accepted(utf8_state)) return fail("invalid unicode code point");
    return true;
  }
  // An escaped key is decoded into the reader's buffer, valid until the next string.
  std::size_t len = 0;
  if (!decode_string(start, utf8_state, len)) return false;
  key = std::string_view(decoded_, len);
  return true;
}

bool TextReader::parse_key(std::string_view& key) { return parse_key_impl(key); }

TARMEL_HOT bool TextReader::parse_string_impl(std::string& out) {
  const char* start = p_;
  std::uint64_t utf8_state = utf8::kAccept;
  p_ = utf8::scan_plain(p_, end_, utf8_state);
  if (p_ < end_ && *p_ == '"') {
    // No escape: one copy of exactly the right size.
    out.append(start, static_cast<std::size_t>(p_ - start));
    ++p_;
    if (!utf8::accepted(utf8_state)) return fail("invalid unicode code point");
    return true;
  }
  return parse_string_slow(out, start, utf8_state);
}

bool TextReader::parse_string(std::string& out) { return parse_string_impl(out); }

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

// Four hex digits, checked one at a time so that a bad one fails where it stands.
bool TextReader::decode_hex_escape(std::uint32_t& v) {
  std::uint32_t n = 0;
  for (int i = 0; i < 4; ++i) {
    if (p_ == end_) return fail("EOF while parsing a string");
    const int d = hex_val(static_cast<unsigned char>(*p_++));
    if (d < 0) return fail("invalid escape");
    n = (n << 4) | static_cast<std::uint32_t>(d);
  }
  v = n;
  return true;
}

bool TextReader::parse_unicode_escape(char*& w) {
  std::uint32_t n;
  if (!decode_hex_escape(n)) return false;
  if (n >= 0xDC00 && n <= 0xDFFF) return fail("lone leading surrogate in hex escape");
  if (n < 0xD800 || n > 0xDBFF) {
    w = put_utf8(w, n);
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
  w = put_utf8(w, (((n - 0xD800) << 10) | (n2 - 0xDC00)) + 0x10000);
  return true;
}

bool TextReader::parse_escape(char*& w) {
  if (p_ == end_) return fail("EOF while parsing a string");
  const char c = *p_++;
  switch (c) {
    case '"': *w++ = '"'; return true;
    case '\\': *w++ = '\\'; return true;
    case '/': *w++ = '/'; return true;
    case 'b': *w++ = '\b'; return true;
    case 'f': *w++ = '\f'; return true;
    case 'n': *w++ = '\n'; return true;
    case 'r': *w++ = '\r'; return true;
    case 't': *w++ = '\t'; return true;
    case 'u': return parse_unicode_escape(w);
    default: return fail("invalid escape");
  }
}

bool TextReader::skip_escape() {
  if (p_ == end_) return fail("EOF while parsing a string");
  const char c = *p_++;
  switch (c) {
    case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't': return true;
    case 'u': {
      // Decoded like a read string, so a skipped one gets the same surrogate checks.
      char scratch[4];
      char* w = scratch;
      return parse_unicode_escape(w);
    }
    default: return fail("invalid escape");
  }
}


// Past this size a string is decoded into a chunk of its own (long_).
constexpr std::size_t kShortDecode = 16 << 10;

std::size_t TextReader::rest_of_string(const char* start) const {
  for (const char* q = p_;;) {
    q = static_cast<const char*>(std::memchr(q, '"', static_cast<std::size_t>(end_ - q)));
    if (q == nullptr) return static_cast<std::size_t>(end_ - p_);
    std::size_t backslashes = 0;
    for (const char* b = q; b > start && b[-1] == '\\'; --b) ++backslashes;
    if (backslashes % 2 == 0) return static_cast<std::size_t>(q - p_);
    ++q;
  }
}

void TextReader::to_long_buffer(std::size_t need, std::size_t len, char*& base, std::size_t& cap) {
  if (long_ == nullptr || detail::long_text_capacity(long_) < need) {
    detail::Chunk* c = detail::new_long_text(need);
    if (len) std::memcpy(detail::long_text(c), base, len);
    if (long_) detail::release_chunk(long_, 1);
    long_ = c;
  } else if (base != detail::long_text(long_) && len) {
    std::memcpy(detail::long_text(long_), base, len);
  }
  base = detail::long_text(long_);
  cap = detail::long_text_capacity(long_);
}

// Decodes a string with escapes into the reader's buffer; p_ stands at the first escape.
// The UTF-8 state runs over the raw text: escapes are ASCII and decode to whole
// sequences, so the raw text is valid exactly when the decoded one is.
bool TextReader::decode_string(const char* start, std::uint64_t utf8_state, std::size_t& length) {
  std::size_t len = 0;
  char* base = buffer_.get();
  std::size_t cap = buffer_capacity_;
  auto reserve = [&](std::size_t n) {
    if (len + n <= cap) return;
    if (len + n > kShortDecode) {
      // A long string: room for all of it at once (its decoded bytes are no more than
      // its escaped ones).
      const std::size_t whole = static_cast<std::size_t>(p_ - start) + rest_of_string(start);
      to_long_buffer(std::max(len + n, whole + 16), len, base, cap);
      return;
    }
    std::size_t grown = buffer_capacity_ ? buffer_capacity_ * 2 : 256;
    while (grown < len + n) grown *= 2;
    std::unique_ptr<char[]> fresh(new char[grown]);
    if (len) std::memcpy(fresh.get(), base, len);
    buffer_ = std::move(fresh);
    buffer_capacity_ = grown;
    base = buffer_.get();
    cap = grown;
  };
  bool written = true;
  const std::size_t prefix = static_cast<std::size_t>(p_ - start);
  reserve(prefix + 16);
  std::memcpy(base, start, prefix);
  len = prefix;
  for (;;) {
    // The plain run up to the next quote, backslash or control byte, copied as it is
    // scanned, while the buffer has room.
    char* w = base + len;
    p_ = utf8::copy_plain(p_, end_, utf8_state, w, base + cap);
    len = static_cast<std::size_t>(w - base);
    if (p_ == end_) return fail("EOF while parsing a string");
    const unsigned char c = static_cast<unsigned char>(*p_);
    if (c == '"') {
      ++p_;
      if (!utf8::accepted(utf8_state)) return fail("invalid unicode code point");
      length = len;
      decoded_ = base;
      escapes_written_ = written;
      decoded_from_ = std::string_view(start, static_cast<std::size_t>(p_ - 1 - start));
      return true;
    }
    if (c == '\\') {
      const char* escape = p_++;
      utf8_state = utf8::step(utf8_state, '\\');
      reserve(4);
      w = base + len;
      if (!parse_escape(w)) return false;
      const std::size_t n = static_cast<std::size_t>(w - (base + len));
      if (written) {
        char spelled[6];
        const std::size_t m = n == 1 ? detail::escape_of(static_cast<unsigned char>(base[len]), spelled) : 0;
        written = m == static_cast<std::size_t>(p_ - escape) && std::memcmp(spelled, escape, m) == 0;
      }
      len += n;
      continue;
    }
    if (c < 0x20) {
      ++p_;
      return fail("control character (\\u0000-\\u001F) found while parsing a string");
    }
    // The buffer is full.
    reserve(16);
  }
}

bool TextReader::parse_string_slow(std::string& out, const char* start, std::uint64_t utf8_state) {
  std::size_t len = 0;
  if (!decode_string(start, utf8_state, len)) return false;
  out.append(decoded_, len);
  return true;
}


bool TextReader::skip_string() {
  std::uint64_t utf8_state = utf8::kAccept;
  for (;;) {
    p_ = utf8::scan_plain(p_, end_, utf8_state);
    if (p_ == end_) return fail("EOF while parsing a string");
    const unsigned char c = static_cast<unsigned char>(*p_);
    if (c == '"') {
      ++p_;
      if (!utf8::accepted(utf8_state)) return fail("invalid unicode code point");
      return true;
    }
    if (c == '\\') {
      ++p_;
      utf8_state = utf8::step(utf8_state, '\\');
      if (!skip_escape()) return false;
      continue;
    }
    ++p_;
    return fail("control character (\\u0000-\\u001F) found while parsing a string");
  }
}

namespace {

// Whether the 8 bytes of w are all ASCII digits.
inline bool eight_digits(std::uint64_t w) {
  return ((w & 0xF0F0F0F0F0F0F0F0ULL) | (((w + 0x0606060606060606ULL) & 0xF0F0F0F0F0F0F0F0ULL) >> 4)) ==
         0x3333333333333333ULL;
}

// The value of 8 ASCII digits, the first in the lowest byte.
inline std::uint32_t eight_digits_value(std::uint64_t w) {
  w -= 0x3030303030303030ULL;
  w = (w * 10) + (w >> 8);
  w = (((w & 0x000000FF000000FFULL) * (100 + (1000000ULL << 32))) +
       (((w >> 16) & 0x000000FF000000FFULL) * (1 + (10000ULL << 32)))) >> 32;
  return static_cast<std::uint32_t>(w);
}

// How many of the 8 bytes of w, from the lowest, are ASCII digits before the first
// byte that is not. A carry out of a byte of 0xFA or above only reaches the bytes after
// it, and a digit never carries, so the lowest flagged byte is exact.
inline int leading_digits(std::uint64_t w) {
  const std::uint64_t flags =
      ((w & 0xF0F0F0F0F0F0F0F0ULL) | (((w + 0x0606060606060606ULL) & 0xF0F0F0F0F0F0F0F0ULL) >> 4)) ^
      0x3333333333333333ULL;
  return flags == 0 ? 8 : std::countr_zero(flags) >> 3;
}

// The value of the first k (1 to 8) digits of w: they are moved to the top of the word
// and the bytes below them filled with '0'.
inline std::uint32_t digits_value(std::uint64_t w, int k) {
  return eight_digits_value(k == 8 ? w : (w << (8 * (8 - k))) | (0x3030303030303030ULL >> (8 * k)));
}

constexpr std::uint64_t kPow10U64[] = {1ULL,
                                       10ULL,
                                       100ULL,
                                       1000ULL,
                                       10000ULL,
                                       100000ULL,
                                       1000000ULL,
                                       10000000ULL,
                                       100000000ULL,
                                       1000000000ULL,
                                       10000000000ULL,
                                       100000000000ULL,
                                       1000000000000ULL,
                                       10000000000000ULL,
                                       100000000000000ULL,
                                       1000000000000000ULL,
                                       10000000000000000ULL,
                                       100000000000000000ULL,
                                       1000000000000000000ULL};

// Adds the run of digits at p (up to 8 at a time) to v while v stays below 10^19;
// stops at the first byte that is not a digit, or where the bytewise loop must go on
// (fewer than 8 bytes left, or v too large for the next run).
TARMEL_HOT const char* add_digit_runs(const char* p, const char* end, std::uint64_t& v) {
  if constexpr (std::endian::native == std::endian::little) {
    while (end - p >= 8) {
      const std::uint64_t w = internal::load8(p);
      const int k = leading_digits(w);
      if (k == 0 || v >= kPow10U64[19 - k]) break;
      v = v * kPow10U64[k] + digits_value(w, k);
      p += k;
      if (k < 8) break;
    }
  }
  return p;
}

inline const char* skip_digits(const char* p, const char* end) {
  if constexpr (std::endian::native == std::endian::little) {
    while (end - p >= 8 && eight_digits(internal::load8(p))) p += 8;
  }
  while (p < end && is_digit(static_cast<unsigned char>(*p))) ++p;
  return p;
}

// Whether a literal's significand has a digit other than zero.
bool nonzero_significand(const char* p, const char* end) {
  for (; p < end && *p != 'e' && *p != 'E'; ++p)
    if (*p >= '1' && *p <= '9') return true;
  return false;
}

// The decimal exponent of the first significant digit of a literal, for telling
// overflow from underflow. The exponent part is given already read.
std::int64_t leading_exponent(const char* p, const char* end, std::int64_t exp) {
  if (*p == '-') ++p;
  std::int64_t int_digits = 0;
  bool seen = false;
  for (; p < end && is_digit(*p); ++p) {
    if (*p != '0') seen = true;
    if (seen) ++int_digits;
  }
  if (int_digits > 0) return int_digits - 1 + exp;
  std::int64_t zeros = 0;
  if (p < end && *p == '.') {
    for (++p; p < end && *p == '0'; ++p) ++zeros;
  }
  return -(zeros + 1) + exp;
}

}  // namespace

namespace {

constexpr std::uint64_t kPow5[] = {
#include "json/pow5_table.inc"
};

constexpr double kExactPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                  1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

struct Product {
  std::uint64_t low, high;
};

inline Product multiply(std::uint64_t a, std::uint64_t b) {
#if defined(__SIZEOF_INT128__)
  const unsigned __int128 r = static_cast<unsigned __int128>(a) * b;
  return {static_cast<std::uint64_t>(r), static_cast<std::uint64_t>(r >> 64)};
#else
  const std::uint64_t a_lo = a & 0xFFFFFFFFu, a_hi = a >> 32, b_lo = b & 0xFFFFFFFFu, b_hi = b >> 32;
  const std::uint64_t ll = a_lo * b_lo, lh = a_lo * b_hi, hl = a_hi * b_lo, hh = a_hi * b_hi;
  const std::uint64_t mid = (ll >> 32) + (lh & 0xFFFFFFFFu) + (hl & 0xFFFFFFFFu);
  return {(mid << 32) | (ll & 0xFFFFFFFFu), hh + (lh >> 32) + (hl >> 32) + (mid >> 32)};
#endif
}

// The double nearest to w * 10^q (w a decimal significand of at most 19 digits),
// correctly rounded: exact arithmetic where both operands are exact, else a 128-bit
// product with the normalized power of five. Infinity when it is too large.
double decimal_to_double(std::uint64_t w, std::int64_t q, bool negative) {
  const double sign = negative ? -1.0 : 1.0;
  if (w == 0 || q < -342) return sign * 0.0;
  if (q > 308) return sign * std::numeric_limits<double>::infinity();
  if (w <= (std::uint64_t{1} << 53) && q >= -22 && q <= 22) {
    const double d = static_cast<double>(w);
    return sign * (q < 0 ? d / kExactPow10[-q] : d * kExactPow10[q]);
  }
  const int lz = std::countl_zero(w);
  w <<= lz;
  const std::size_t index = static_cast<std::size_t>(2 * (q + 342));
  Product p = multiply(w, kPow5[index]);
  if ((p.high & 0x1FF) == 0x1FF) {
    // The low bits are all ones: the next 64 bits of the power decide.
    const Product second = multiply(w, kPow5[index + 1]);
    p.low += second.high;
    if (second.high > p.low) ++p.high;
  }
  const int upper = static_cast<int>(p.high >> 63);
  std::uint64_t mantissa = p.high >> (upper + 9);
  // floor(log2(10^q)) + 63, then biased
  std::int64_t power2 = ((217706 * q) >> 16) + 63 + upper - lz + 1023;
  std::uint64_t bits;
  if (power2 <= 0) {
    // Subnormal, or rounding up to the smallest normal.
    if (-power2 + 1 >= 64) return sign * 0.0;
    mantissa >>= -power2 + 1;
    mantissa += mantissa & 1;
    mantissa >>= 1;
    power2 = mantissa < (std::uint64_t{1} << 52) ? 0 : 1;
    bits = mantissa | (static_cast<std::uint64_t>(power2) << 52);
  } else {
    // Halfway cases round to even; only small powers can be exactly halfway.
    if (p.low <= 1 && q >= -4 && q <= 23 && (mantissa & 3) == 1 && (mantissa << (upper + 9)) == p.high)
      mantissa &= ~std::uint64_t{1};
    mantissa += mantissa & 1;
    mantissa >>= 1;
    if (mantissa >= (std::uint64_t{2} << 52)) {
      mantissa = std::uint64_t{1} << 52;
      ++power2;
    }
    mantissa &= ~(std::uint64_t{1} << 52);
    if (power2 >= 0x7FF) return sign * std::numeric_limits<double>::infinity();
    bits = mantissa | (static_cast<std::uint64_t>(power2) << 52);
  }
  if (negative) bits |= std::uint64_t{1} << 63;
  double d;
  std::memcpy(&d, &bits, sizeof d);
  return d;
}

}  // namespace

bool TextReader::parse_number(Number& n) {
  const char* start = p_;
  const bool positive = *p_ != '-';
  if (!positive) ++p_;
  if (p_ == end_) return fail("EOF while parsing a value");
  const char first = *p_++;
  std::uint64_t significand = 0;
  bool is_float = false;
  if (first == '0') {
    if (is_digit(peek())) return fail_peek("invalid number");
  } else if (first >= '1' && first <= '9') {
    significand = static_cast<std::uint64_t>(first - '0');
    if constexpr (std::endian::native == std::endian::little) {
      // 8 digits at a time while the result cannot overflow.
      while (end_ - p_ >= 8 && significand < 100000000000ULL) {
        const std::uint64_t w = internal::load8(p_);
        if (!eight_digits(w)) break;
        significand = significand * 100000000ULL + eight_digits_value(w);
        p_ += 8;
      }
    }
    while (is_digit(peek())) {
      const std::uint64_t digit = static_cast<std::uint64_t>(*p_ - '0');
      if (significand > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
        // Too large for 64 bits: the literal is read as a float.
        is_float = true;
        p_ = skip_digits(p_, end_);
        break;
      }
      significand = significand * 10 + digit;
      ++p_;
    }
  } else {
    return fail("invalid number");
  }

  // A float's significant digits go on into w as they are read, while there are at
  // most 19 of them (w below 10^19; leading zeros add nothing to it).
  constexpr std::uint64_t k10e18 = 1000000000000000000ULL;
  std::uint64_t w = significand;
  bool short_enough = !is_float && significand < 10 * k10e18;
  std::int64_t fraction_digits = 0;
  if (peek() == '.') {
    is_float = true;
    ++p_;
    const char* digits = p_;
    if (short_enough) {
      p_ = add_digit_runs(p_, end_, w);
      while (p_ < end_ && is_digit(static_cast<unsigned char>(*p_))) {
        if (w >= k10e18) {
          short_enough = false;
          break;
        }
        w = w * 10 + static_cast<std::uint64_t>(*p_ - '0');
        ++p_;
      }
    }
    p_ = skip_digits(p_, end_);
    fraction_digits = p_ - digits;
    if (p_ == digits) {
      if (p_ == end_) return fail_peek("EOF while parsing a value");
      return fail_peek("invalid number");
    }
  }

  std::int64_t exp = 0;
  const char* mantissa_end = p_;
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
        if (positive_exp && nonzero_significand(start, mantissa_end)) return fail("number out of range");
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
      n.f = significand == 0 ? -0.0 : -static_cast<double>(significand);
    } else {
      n.kind = JsonValue::Kind::I64;
      n.i = static_cast<std::int64_t>(0 - significand);
    }
    return true;
  }

  double v = 0;
  if (short_enough) {
    v = decimal_to_double(w, exp - fraction_digits, !positive);
    if (std::isinf(v)) return fail("number out of range");
    n.kind = JsonValue::Kind::F64;
    n.f = v;
    return true;
  }
  auto r = std::from_chars(start, p_, v);
  if (r.ec == std::errc::result_out_of_range) {
    if (nonzero_significand(start, p_) && leading_exponent(start, p_, exp) > 0) return fail("number out of range");
    v = positive ? 0.0 : -0.0;
  } else if (r.ec != std::errc() || r.ptr != p_) {
    return fail("invalid number");
  }
  n.kind = JsonValue::Kind::F64;
  n.f = v;
  return true;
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

void TextReader::drop_values(std::size_t base) {
  for (std::size_t i = base; i < values_.size(); ++i) values_.at(i)->~JsonValue();
  values_.truncate(base);
}

void TextReader::drop_members(std::size_t base) {
  for (std::size_t i = base; i < members_.size(); ++i) members_.at(i)->~JsonMember();
  members_.truncate(base);
}

bool TextReader::read_array(void* raw, ObjectOrder order) {
  if (!begin_container()) return false;
  const bool outermost = remaining_depth_ + 1 == value_depth_;
  const std::size_t base = values_.size();
  bool first = true;
  for (;;) {
    const int r = next_element_impl(first);
    if (r < 0) {
      drop_values(base);
      return false;
    }
    if (r == 0) break;
    if (!read_value(values_.push(), order)) {
      values_.pop();
      drop_values(base);
      return false;
    }
  }
  const std::size_t n = values_.size() - base;
  JsonValue* items = arena_.make_array(raw, n, outermost && intact_);
  values_.move_out(base, n, items);
  values_.truncate(base);
  close_container();
  return true;
}

namespace {

// A member with the first 8 bytes of its key as a big-endian number, zero-padded:
// ordering by that number agrees with byte order wherever two keys differ in it, so
// most comparisons of a sort take one step.
struct Sortable {
  std::uint64_t prefix;
  JsonMember* member;
};

inline Sortable sortable(JsonMember* m) {
  const std::string_view k = m->key.view();
  std::uint64_t w;
  // In bounds: an inline key has 15 bytes of room, a longer one at least 16 bytes.
  std::memcpy(&w, k.data(), 8);
  if constexpr (std::endian::native == std::endian::little) {
    if (k.size() < 8) w &= (std::uint64_t{1} << (8 * k.size())) - 1;
    w = __builtin_bswap64(w);
  } else if (k.size() < 8) {
    w &= ~(~std::uint64_t{0} >> (8 * k.size()));
  }
  return {w, m};
}

inline bool sortable_less(const Sortable& a, const Sortable& b) {
  return a.prefix != b.prefix ? a.prefix < b.prefix : key_less(a.member->key, b.member->key);
}

inline bool sortable_equal(const Sortable& a, const Sortable& b) {
  return a.prefix == b.prefix && a.member->key == b.member->key;
}

}  // namespace

bool TextReader::read_object(void* raw, ObjectOrder order) {
  if (!begin_container()) return false;
  const bool outermost = remaining_depth_ + 1 == value_depth_;
  const std::size_t base = members_.size();
  bool first = true;
  for (;;) {
    std::string_view key;
    const int r = next_key_impl(first, key);
    if (r < 0) {
      drop_members(base);
      return false;
    }
    if (r == 0) break;
    // The member is built where it waits: the key straight from the text (or from
    // the buffer, before the next string reuses it), the value in place.
    void* slot = members_.push();
    arena_.make_key(slot, key, readable_end(key));
    auto* m = static_cast<JsonMember*>(slot);
    if (!parse_colon_impl() || !read_value(&m->value, order)) {
      m->key.~JsonKey();
      members_.pop();
      drop_members(base);
      return false;
    }
  }
  const std::size_t n = members_.size() - base;
  if (order == ObjectOrder::Document || n < 2) {
    JsonMember* items = arena_.make_object(raw, n, order == ObjectOrder::Document, outermost && intact_);
    members_.move_out(base, n, items);
    members_.truncate(base);
    close_container();
    return true;
  }
  // The members by address, sorted stably so that of equal keys the last one in the
  // text stays last.
  Sortable small[64];
  std::vector<Sortable> large;
  Sortable* pm = small;
  if (n > 64) {
    large.resize(n);
    pm = large.data();
  }
  bool sorted = true;
  std::uint64_t hash = n;
  for (std::size_t i = 0; i < n; ++i) {
    pm[i] = sortable(members_.at(base + i));
    hash = (hash ^ pm[i].prefix) * 0x9E3779B97F4A7C15ULL;
    if (i > 0 && sorted) sorted = sortable_less(pm[i - 1], pm[i]);
  }
  ShapeOrder* shape = nullptr;
  if (!sorted && n <= ShapeOrder::kMaxMembers) {
    const std::size_t slot = static_cast<std::size_t>(hash >> (64 - kShapeBits));
    shape = &shapes_[slot];
    if ((shapes_set_ >> slot & 1) != 0 && shape->hash == hash && shape->size == n) {
      // The order this shape had before holds if it gives strictly ascending keys (so
      // none repeats), whatever the hash matched by chance.
      const std::uint8_t* o = shape->order;
      std::size_t k = 1;
      while (k < n && sortable_less(pm[o[k - 1]], pm[o[k]])) ++k;
      if (k == n) {
        JsonMember* items = arena_.make_object(raw, n, false, outermost && intact_);
        for (k = 0; k < n; ++k) std::memcpy(static_cast<void*>(items + k), pm[o[k]].member, sizeof(JsonMember));
        members_.truncate(base);
        close_container();
        return true;
      }
    }
  }
  if (sorted) {
    JsonMember* items = arena_.make_object(raw, n, false, outermost && intact_);
    members_.move_out(base, n, items);
  } else {
    if (shape) {
      // Keep the members' places in the text, to note the sorted order below.
      for (std::size_t i = 0; i < n; ++i) order_scratch_[i] = pm[i].member;
    }
    if (n <= 64) {
      for (std::size_t i = 1; i < n; ++i) {
        const Sortable v = pm[i];
        std::size_t j = i;
        while (j > 0 && sortable_less(v, pm[j - 1])) {
          pm[j] = pm[j - 1];
          --j;
        }
        pm[j] = v;
      }
    } else {
      std::stable_sort(pm, pm + n, sortable_less);
    }
    std::size_t kept = 0;
    for (std::size_t i = 0; i < n; ++i) {
      if (i + 1 < n && sortable_equal(pm[i + 1], pm[i])) {
        // What it held is freed now, so the references counted for the value are off.
        intact_ = false;
        pm[i].member->~JsonMember();
        continue;
      }
      pm[kept++] = pm[i];
    }
    if (shape && kept == n) {
      for (std::size_t k = 0; k < n; ++k) {
        std::uint8_t i = 0;
        while (order_scratch_[i] != pm[k].member) ++i;
        shape->order[k] = i;
      }
      shape->hash = hash;
      shape->size = static_cast<std::uint8_t>(n);
      shapes_set_ |= std::uint64_t{1} << (shape - shapes_);
    }
    JsonMember* items = arena_.make_object(raw, kept, false, outermost && intact_);
    for (std::size_t i = 0; i < kept; ++i)
      std::memcpy(static_cast<void*>(items + i), pm[i].member, sizeof(JsonMember));
  }
  members_.truncate(base);
  close_container();
  return true;
}

bool TextReader::read_value(void* raw, ObjectOrder order) {
  const int c = peek_ws();
  switch (c) {
    case -1: return fail_peek("EOF while parsing a value");
    case 'n':
      eat();
      if (!parse_ident("ull")) return false;
      ::new (raw) JsonValue();
      return true;
    case 't':
      eat();
      if (!parse_ident("rue")) return false;
      ::new (raw) JsonValue(true);
      return true;
    case 'f':
      eat();
      if (!parse_ident("alse")) return false;
      ::new (raw) JsonValue(false);
      return true;
    case '-': case '0': case '1': case '2': case '3': case '4': case '5': case '6': case '7': case '8': case '9': {
      Number n;
      if (!parse_number(n)) return false;
      switch (n.kind) {
        case JsonValue::Kind::U64: ::new (raw) JsonValue(n.u); break;
        case JsonValue::Kind::I64: ::new (raw) JsonValue(n.i); break;
        default: ::new (raw) JsonValue(n.f); break;
      }
      return true;
    }
    case '"': {
      eat();
      std::string_view text;
      if (!parse_key_impl(text)) return false;
      if (may_stay(text)) {
        arena_.string_in_place(raw, block_text_ + (text.data() - begin_), text.size(), block_chunk_);
        block_floor_ = text.data() + text.size();
        return true;
      }
      // A long decoded string keeps the chunk it was decoded into, unless most of the
      // room asked for went unused (escapes much longer than what they stand for).
      if (long_ && text.data() == detail::long_text(long_) && text.size() > PiecedText::kBorrowBytes &&
          text.size() >= decoded_from_.size() / 2) {
        detail::EscapedSource source{text_chunk_, decoded_from_.data(), decoded_from_.size()};
        const bool keep_source = text_chunk_ != nullptr && escapes_written_;
        // Strings left in the block later must not write over these bytes.
        if (keep_source) block_floor_ = std::max(block_floor_, decoded_from_.data() + decoded_from_.size());
        arena_.adopt_text(raw, std::exchange(long_, nullptr), text.size(), keep_source ? &source : nullptr);
        return true;
      }
      arena_.make_string(raw, text, readable_end(text));
      return true;
    }
    case '[': return read_array(raw, order);
    case '{': return read_object(raw, order);
    default: return fail_peek("expected value");
  }
}

bool TextReader::parse_value(JsonValue& out, ObjectOrder order) {
  arena_.begin_value();
  value_depth_ = remaining_depth_;
  intact_ = true;
  alignas(JsonValue) unsigned char raw[sizeof(JsonValue)];
  if (!read_value(raw, order)) return false;
  auto* v = std::launder(reinterpret_cast<JsonValue*>(raw));
  out = std::move(*v);
  v->~JsonValue();
  return true;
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
        const int r = next_element_impl(first);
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
        const int r = next_key_impl(first, key);
        if (r < 0) return false;
        if (r == 0) break;
        if (!parse_colon_impl() || !skip_value()) return false;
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

Result<JsonValue> parse(TextBlock text, int max_depth) {
  TextReader r(text, max_depth);
  JsonValue v;
  if (!r.parse_value(v) || !r.finish()) return r.take_error();
  return v;
}

}  // namespace tarmel::json
