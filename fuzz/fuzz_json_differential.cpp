// Our text reader against RapidJSON (UTF-8 validated) on the same bytes. Where the two
// libraries' rules are the same, they must agree on accept or refuse, and on the value
// when both accept. Left out are the inputs where the rules differ: integer literals
// beyond 64 bits and -0 (read as floats here), repeated keys (the last one is kept
// here), nesting over 128 levels, a lone trailing surrogate escape (RapidJSON encodes
// it as invalid UTF-8), and exponents RapidJSON calls too big whatever the value
// (0e400). A NUL byte after the document ends RapidJSON's stream; here it is a
// trailing character, and the check below applies that rule to RapidJSON's result.
//
// RapidJSON scans the numbers (kParseNumbersAsStringsFlag) and the C library converts
// them, correctly rounded: RapidJSON's own full-precision conversion misreads some
// long literals (1234567.7976931348623157e308 as -3.8e-303).
//
// Besides the value reader, the same bytes go through the other ways text is met:
// kept content (document order), skipping (as a record skips members it does not
// know), and a string read directly into a record's string key.
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "json/reader.hpp"
#include "json/record.hpp"

using namespace tarmel;

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

// A record without keys: every member is skipped.
struct NoKeys {};
constexpr auto json_description(json::tag<NoKeys>) { return json::record<NoKeys>("NoKeys"); }

bool is_ws(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
int hex(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// What the text holds outside and inside its strings that our rules settle apart.
struct Scan {
  bool comparable = true;
  int max_depth = 0;
};

Scan scan(std::string_view t) {
  Scan s;
  int depth = 0;
  bool in_string = false;
  bool after_leading = false;  // the escape before was a leading surrogate
  for (std::size_t i = 0; i < t.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(t[i]);
    if (in_string) {
      if (c == '"') {
        in_string = false;
        after_leading = false;
      } else if (c == '\\' && i + 1 < t.size()) {
        if (t[i + 1] == 'u' && i + 5 < t.size()) {
          int v = 0;
          bool ok = true;
          for (std::size_t k = i + 2; k < i + 6; ++k) {
            const int h = hex(static_cast<unsigned char>(t[k]));
            ok = ok && h >= 0;
            v = v * 16 + (h < 0 ? 0 : h);
          }
          if (ok && v >= 0xDC00 && v <= 0xDFFF && !after_leading) s.comparable = false;
          after_leading = ok && v >= 0xD800 && v <= 0xDBFF;
          i += 5;
          continue;
        }
        ++i;
        after_leading = false;
      } else {
        after_leading = false;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      s.max_depth = std::max(s.max_depth, ++depth);
    } else if (c == ']' || c == '}') {
      --depth;
    } else if (c == '-' || (c >= '0' && c <= '9')) {
      // A number token: an integer literal beyond 64 bits, or -0, is a float here.
      std::size_t j = i;
      const bool negative = t[j] == '-';
      if (negative) ++j;
      const std::size_t digits_from = j;
      while (j < t.size() && t[j] >= '0' && t[j] <= '9') ++j;
      const std::string_view digits = t.substr(digits_from, j - digits_from);
      const bool integer = j >= t.size() || (t[j] != '.' && t[j] != 'e' && t[j] != 'E');
      if (integer && !digits.empty()) {
        if (negative && digits == "0") s.comparable = false;
        const std::string_view limit = negative ? "9223372036854775808" : "18446744073709551615";
        if (digits.size() > limit.size() || (digits.size() == limit.size() && digits > limit)) s.comparable = false;
      }
      while (j < t.size() && (t[j] == '.' || t[j] == 'e' || t[j] == 'E' || t[j] == '+' || t[j] == '-' ||
                              (t[j] >= '0' && t[j] <= '9')))
        ++j;
      i = j - 1;
    }
  }
  if (s.max_depth > json::kDefaultMaxDepth) s.comparable = false;
  return s;
}

// Builds our value from RapidJSON's events, numbers converted by the C library.
struct Builder : rapidjson::BaseReaderHandler<rapidjson::UTF8<>, Builder> {
  struct Frame {
    bool object = false;
    json::JsonArray elements;
    std::vector<json::JsonMember> members;
    std::string key;
  };
  std::vector<Frame> frames;
  json::JsonValue root;
  bool repeated_key = false;
  bool out_of_range = false;

  bool add(json::JsonValue v) {
    if (frames.empty()) {
      root = std::move(v);
    } else if (frames.back().object) {
      frames.back().members.push_back(json::JsonMember{json::JsonKey(frames.back().key), std::move(v)});
    } else {
      frames.back().elements.push_back(std::move(v));
    }
    return true;
  }
  bool Null() { return add(json::JsonValue()); }
  bool Bool(bool b) { return add(json::JsonValue(b)); }
  bool RawNumber(const char* str, rapidjson::SizeType length, bool) {
    const std::string t(str, length);
    if (t.find_first_of(".eE") == std::string::npos) {
      if (t[0] == '-') {
        std::int64_t i = 0;
        std::from_chars(t.data(), t.data() + t.size(), i);
        return add(json::JsonValue(i));
      }
      std::uint64_t u = 0;
      std::from_chars(t.data(), t.data() + t.size(), u);
      return add(json::JsonValue(u));
    }
    errno = 0;
    const double d = std::strtod(t.c_str(), nullptr);
    if (std::isinf(d)) out_of_range = true;
    return add(json::JsonValue(d));
  }
  bool String(const char* str, rapidjson::SizeType length, bool) {
    return add(json::JsonValue(std::string_view(str, length)));
  }
  bool StartObject() {
    frames.emplace_back().object = true;
    return true;
  }
  bool Key(const char* str, rapidjson::SizeType length, bool) {
    frames.back().key.assign(str, length);
    return true;
  }
  bool EndObject(rapidjson::SizeType) {
    std::vector<json::JsonMember> members = std::move(frames.back().members);
    frames.pop_back();
    std::vector<std::string_view> keys;
    for (const auto& m : members) keys.push_back(m.key.view());
    std::sort(keys.begin(), keys.end(), [](auto a, auto b) { return json::key_less(a, b); });
    if (std::adjacent_find(keys.begin(), keys.end()) != keys.end()) repeated_key = true;
    return add(json::JsonValue(json::JsonObject::from_members(std::move(members))));
  }
  bool StartArray() {
    frames.emplace_back();
    return true;
  }
  bool EndArray(rapidjson::SizeType) {
    json::JsonArray elements = std::move(frames.back().elements);
    frames.pop_back();
    return add(json::JsonValue(std::move(elements)));
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const Scan s = scan(text);
  if (!s.comparable) return 0;

  // RapidJSON over exactly these bytes (no byte-order mark skipped), then the same
  // rule for what follows the document as ours: only whitespace.
  rapidjson::Reader reader;
  rapidjson::MemoryStream ms(text.data(), text.size());
  Builder built;
  const auto result =
      reader.Parse<rapidjson::kParseValidateEncodingFlag | rapidjson::kParseNumbersAsStringsFlag |
                   rapidjson::kParseStopWhenDoneFlag | rapidjson::kParseIterativeFlag>(ms, built);
  if (result.Code() == rapidjson::kParseErrorNumberTooBig) return 0;
  bool theirs = !result.IsError() && !built.out_of_range;
  if (theirs) {
    for (std::size_t i = ms.Tell(); i < text.size(); ++i)
      if (!is_ws(static_cast<unsigned char>(text[i]))) theirs = false;
  }

  auto value = json::parse(text);
  check(value.ok() == theirs);
  if (theirs && !built.repeated_key) check(*value == built.root);

  // Kept content refuses and accepts the same texts.
  json::TextReader kept_reader(text);
  json::JsonValue kept;
  check((kept_reader.parse_value(kept, json::ObjectOrder::Document) && kept_reader.finish()) == theirs);

  // Skipped, as the members a record does not know are.
  json::TextReader skipper(text);
  check((skipper.skip_value() && skipper.finish()) == theirs);
  if (theirs && s.max_depth < json::kDefaultMaxDepth) {
    const std::string wrapped = "{\"z\":" + std::string(text) + "}";
    check(json::from_text<NoKeys>(wrapped).ok());
  }

  // A string read straight into a string key.
  const std::size_t first = text.find_first_not_of(" \t\n\r");
  if (first != std::string_view::npos && text[first] == '"') {
    auto str = json::from_text<std::string>(text);
    check(str.ok() == theirs);
    if (theirs) check(*str == built.root.as_string());
  }
  return 0;
}
