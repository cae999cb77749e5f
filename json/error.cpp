/*
 * Builds the message texts of read errors. JsonError::display adds a position to the message, and
 * the errors functions assemble missing, duplicate, invalid-type, invalid-value, invalid-length
 * and unknown-variant texts from the found and expected texts passed in. Found strings are quoted
 * by append_debug_quoted. It decodes each UTF-8 sequence, writes the short escapes, looks other
 * code points up in a sorted range table, and copies everything else as its original bytes.
 */
#include "json/error.hpp"

#include <algorithm>
#include <cstdint>

#include "base/hex.hpp"
#include "json/writer.hpp"

namespace tarmel::json {

std::string JsonError::display() const {
  if (!has_position) return message;
  std::string s = message;
  s += " at line ";
  write_u64(s, line);
  s += " column ";
  write_u64(s, column);
  return s;
}

namespace errors {

namespace {

std::string field_text(std::string_view what, std::string_view key) {
  std::string s(what);
  s += " field `";
  s += key;
  s += '`';
  return s;
}

// ("invalid type", "boolean `true`", "a string") gives "invalid type: boolean `true`, expected a
// string".
std::string found_expected(std::string_view what, std::string_view found, std::string_view expected) {
  std::string s(what);
  s += ": ";
  s += found;
  s += ", expected ";
  s += expected;
  return s;
}

}  // namespace

std::string missing_field(std::string_view key) { return field_text("missing", key); }
std::string duplicate_field(std::string_view key) { return field_text("duplicate", key); }

std::string invalid_type(std::string_view found, std::string_view expected) {
  return found_expected("invalid type", found, expected);
}

std::string invalid_value(std::string_view found, std::string_view expected) {
  return found_expected("invalid value", found, expected);
}

std::string invalid_length(std::uint64_t n, std::string_view expected) {
  std::string s = "invalid length ";
  write_u64(s, n);
  s += ", expected ";
  s += expected;
  return s;
}

std::string unknown_variant(std::string_view name, std::string_view names) {
  std::string s = "unknown variant `";
  s += name;
  s += "`, expected ";
  s += names;
  return s;
}

// The name list for unknown-variant errors: one name gives "`a`", two give "`a` or `b`", three or
// more give "one of `a`, `b`, `c`", and zero gives "no variants".
std::string variant_list(const std::string_view* names, std::size_t count) {
  std::string s;
  if (count == 0) return "no variants";
  if (count == 1) {
    s += '`';
    s += names[0];
    s += '`';
    return s;
  }
  if (count == 2) {
    s += '`';
    s += names[0];
    s += "` or `";
    s += names[1];
    s += '`';
    return s;
  }
  s = "one of ";
  for (std::size_t i = 0; i < count; ++i) {
    if (i) s += ", ";
    s += '`';
    s += names[i];
    s += '`';
  }
  return s;
}

std::string struct_length_text(std::string_view type_name, std::size_t keys) {
  std::string s = "struct ";
  s += type_name;
  s += " with ";
  write_u64(s, keys);
  // Only exactly one key is singular; 0 and 2 both take " elements".
  s += keys == 1 ? " element" : " elements";
  return s;
}

std::string sequence_length_text(std::size_t n) {
  if (n == 1) return "1 element in sequence";
  std::string s;
  write_u64(s, n);
  s += " elements in sequence";
  return s;
}

std::string found_bool(bool b) { return b ? "boolean `true`" : "boolean `false`"; }

std::string found_u64(std::uint64_t v) {
  std::string s = "integer `";
  write_u64(s, v);
  s += '`';
  return s;
}

std::string found_i64(std::int64_t v) {
  std::string s = "integer `";
  write_i64(s, v);
  s += '`';
  return s;
}

std::string found_f64(double v) {
  std::string s = "floating point `";
  write_f64(s, v);
  s += '`';
  return s;
}

std::string found_string(std::string_view str) {
  std::string s = "string ";
  append_debug_quoted(s, str);
  return s;
}

namespace {

struct Range {
  std::uint32_t first, last;
};

constexpr Range kEscaped[] = {
#include "json/unicode_escape_table.inc"
};

// upper_bound needs kEscaped sorted by first and returns the first range starting above cp. The
// range before it is the last one starting at or below cp, and cp is inside it only if it does not
// pass that range's last. Reaching begin means cp lies below every range.
bool escaped_code_point(std::uint32_t cp) {
  auto it = std::upper_bound(std::begin(kEscaped), std::end(kEscaped), cp,
                             [](std::uint32_t c, const Range& r) { return c < r.first; });
  if (it == std::begin(kEscaped)) return false;
  --it;
  return cp <= it->last;
}

// Decodes one UTF-8 sequence; text handed here is valid UTF-8 (readers refuse the rest),
// but a stray byte is still taken as one code point rather than read past.
std::uint32_t decode_utf8(const unsigned char*& p, const unsigned char* end) {
  unsigned char c = *p++;
  if (c < 0x80) return c;
  // The lead byte sets the number of continuation bytes. A lone continuation byte (0x80 to 0xBF)
  // gets extra 0 and becomes U+FFFD after consuming one byte.
  int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
  std::uint32_t cp = extra == 3 ? (c & 0x07u) : extra == 2 ? (c & 0x0Fu) : (c & 0x1Fu);
  if (extra == 0) return 0xFFFD;
  for (int i = 0; i < extra; ++i) {
    // On a missing or non-continuation byte, p is left on that byte, so the next call starts
    // there.
    if (p == end || (*p & 0xC0) != 0x80) return 0xFFFD;
    cp = (cp << 6) | (*p++ & 0x3Fu);
  }
  return cp;
}

using base::kHexLower;

}  // namespace

void append_debug_quoted(std::string& out, std::string_view s) {
  out.push_back('"');
  auto p = reinterpret_cast<const unsigned char*>(s.data());
  auto end = p + s.size();
  while (p < end) {
    // start marks the sequence so that characters left unescaped are copied as the bytes they came
    // in.
    const unsigned char* start = p;
    std::uint32_t cp = decode_utf8(p, end);
    switch (cp) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\t': out += "\\t"; continue;
      case '\r': out += "\\r"; continue;
      case '\n': out += "\\n"; continue;
      case 0: out += "\\0"; continue;
      default: break;
    }
    if (cp >= 0x20 && cp < 0x7F) {
      out.push_back(static_cast<char>(cp));
    } else if (escaped_code_point(cp)) {
      out += "\\u{";
      char buf[8];
      int n = 0;
      do {
        buf[n++] = kHexLower[cp & 15];
        cp >>= 4;
      } while (cp);
      while (n) out.push_back(buf[--n]);
      out.push_back('}');
    } else {
      out.append(reinterpret_cast<const char*>(start), static_cast<std::size_t>(p - start));
    }
  }
  out.push_back('"');
}

std::string debug_quoted(std::string_view s) {
  std::string out;
  append_debug_quoted(out, s);
  return out;
}

}  // namespace errors
}  // namespace tarmel::json
