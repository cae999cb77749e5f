#pragma once

// The three sources a record can be read from. They present one small interface, the
// concept Source below, to the record engine (record.hpp), which is a template over
// the source:
//
//   TextSource   JSON text read directly: members in document order, repeated keys
//                detected, errors carry positions.
//   ValueSource  a parsed JsonValue: members in key order, no positions; an array
//                longer than a record is "fewer elements in array".
//   KeptSource   kept content: values parsed with their objects in document order and
//                repeats kept (what a tagged union keeps of its members before its tag
//                is known). Repeats are detected; an over-long array is "N elements
//                in sequence"; a unit variant also takes an empty object.

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/error.hpp"
#include "json/reader.hpp"
#include "json/value.hpp"

namespace tarmel::json {

enum class Shape : std::uint8_t { Null, Bool, Number, String, Array, Object };

// What a source offers the record engine and a custom codec. Every call that returns
// bool returns false once the source has failed; the source keeps its first error,
// which take_error hands over at the end. Container calls that return int give 1 for
// one more member or element, 0 at the end, -1 after a failure.
template <class S>
concept Source = requires(S s, Shape& shape, bool& b, Number& n, std::string& str, JsonValue& v, JsonObject& o,
                          std::string_view& key, std::string message, std::string_view expected,
                          typename S::ObjectFrame& of, typename S::ArrayFrame& af) {
  // kept content: a unit variant also takes {}, over-long arrays are "N elements in
  // sequence"; keys ascending: an object's members come in ascending byte order
  { S::kKept } -> std::convertible_to<bool>;
  { S::kKeysAscending } -> std::convertible_to<bool>;

  // The next value's shape; the take_* call of that shape consumes it.
  { s.peek(shape) } -> std::same_as<bool>;
  { s.take_null() } -> std::same_as<bool>;
  { s.take_bool(b) } -> std::same_as<bool>;
  { s.take_number(n) } -> std::same_as<bool>;
  { s.take_string(str) } -> std::same_as<bool>;
  { s.take_any(v) } -> std::same_as<bool>;     // any value, objects sorted
  { s.take_object(o) } -> std::same_as<bool>;  // after peek gave Object
  { s.take_kept(v) } -> std::same_as<bool>;    // any value as kept content
  { s.skip() } -> std::same_as<bool>;

  // Failures: about the value at hand (a text source names it and positions the
  // error where reading stopped), about a value already taken, about a record as
  // a whole (positioned when the record unwinds).
  { s.fail_type(expected) } -> std::same_as<bool>;
  { s.fail_value(message) } -> std::same_as<bool>;
  { s.fail_struct(message) } -> std::same_as<bool>;
  { s.take_error() } -> std::same_as<JsonError>;

  // Objects: begin, then next_key until 0; after a key, begin_member_value and read
  // the value, or skip_member_value; end_object at 0, unwind_object after a failure.
  { s.begin_object(of) } -> std::same_as<bool>;
  { s.next_key(of, key) } -> std::same_as<int>;
  { s.begin_member_value(of) } -> std::same_as<bool>;
  { s.skip_member_value(of) } -> std::same_as<bool>;
  { s.end_object(of) } -> std::same_as<bool>;
  { s.unwind_object(of) };

  // Arrays likewise; end_record_array when a record took all its keys from it.
  { s.begin_array(af) } -> std::same_as<bool>;
  { s.size_hint(af) } -> std::convertible_to<std::size_t>;
  { s.next_element(af) } -> std::same_as<int>;
  { s.end_array(af) } -> std::same_as<bool>;
  { s.end_record_array(af) } -> std::same_as<bool>;
  { s.unwind_array(af) };
};

// The found text of a value, as errors name it.
std::string found_text(const JsonValue& v);

// Kept content turned into a plain value: objects sorted, last of equal keys kept.
JsonValue sorted_value(JsonValue&& kept);

class TextSource {
 public:
  static constexpr bool kKept = false;
  static constexpr bool kKeysAscending = false;

  explicit TextSource(TextReader& r) : r_(r) {}
  TextReader& reader() { return r_; }

  bool peek(Shape& s) {
    switch (r_.peek_ws()) {
      case -1: return r_.fail_peek("EOF while parsing a value");
      case 'n': s = Shape::Null; return true;
      case 't': case 'f': s = Shape::Bool; return true;
      case '"': s = Shape::String; return true;
      case '[': s = Shape::Array; return true;
      case '{': s = Shape::Object; return true;
      case '-': case '0': case '1': case '2': case '3': case '4': case '5': case '6': case '7': case '8': case '9':
        s = Shape::Number;
        return true;
      default: return r_.fail_peek("expected value");
    }
  }
  // The take_* calls follow a peek that gave their shape.
  bool take_null() {
    r_.eat();
    return r_.parse_ident("ull");
  }
  bool take_bool(bool& b) {
    b = r_.peek() == 't';
    r_.eat();
    return r_.parse_ident(b ? "rue" : "alse");
  }
  bool take_number(Number& n) { return r_.parse_number(n); }
  bool take_string(std::string& s) {
    r_.eat();
    s.clear();
    return r_.parse_string(s);
  }
  bool take_any(JsonValue& v) { return r_.parse_value(v); }
  bool take_object(JsonObject& o) {
    JsonValue v;
    if (!r_.parse_value(v)) return false;
    o = std::move(v.as_object());
    return true;
  }
  // A value kept for later: objects in document order, repeats kept.
  bool take_kept(JsonValue& v) { return r_.parse_value(v, ObjectOrder::Document); }
  bool skip() { return r_.skip_value(); }

  // Errors about the value at hand: positioned where reading stopped.
  bool fail_type(std::string_view expected) { return r_.fail_invalid_type(expected); }
  bool fail_value(std::string message) { return r_.fail(std::move(message)); }
  // Errors about a record as a whole: positioned by the record when it unwinds.
  bool fail_struct(std::string message) { return r_.fail_unpositioned(std::move(message)); }
  JsonError take_error() { return r_.take_error(); }

  struct ObjectFrame {
    bool first = true;
  };
  bool begin_object(ObjectFrame&) { return r_.begin_container(); }
  int next_key(ObjectFrame& f, std::string_view& key) { return r_.next_key(f.first, key); }
  bool begin_member_value(ObjectFrame&) { return r_.parse_colon(); }
  bool skip_member_value(ObjectFrame&) { return r_.parse_colon() && r_.skip_value(); }
  bool end_object(ObjectFrame&) {
    r_.close_container();
    return true;
  }
  void unwind_object(ObjectFrame&) { r_.unwind_container('}'); }

  struct ArrayFrame {
    bool first = true;
  };
  bool begin_array(ArrayFrame&) { return r_.begin_container(); }
  std::size_t size_hint(const ArrayFrame&) const { return 0; }
  int next_element(ArrayFrame& f) { return r_.next_element(f.first); }
  bool end_array(ArrayFrame&) {
    r_.close_container();
    return true;
  }
  // After a record took all its keys from the array.
  bool end_record_array(ArrayFrame&) { return r_.end_record_array(); }
  void unwind_array(ArrayFrame&) { r_.unwind_container(']'); }

 private:
  TextReader& r_;
};

template <bool Kept>
class BasicValueSource {
 public:
  static constexpr bool kKept = Kept;
  // A value's members come in ascending key order; kept content in document order.
  static constexpr bool kKeysAscending = !Kept;

  // The value is consumed: strings and containers are moved out of it.
  explicit BasicValueSource(JsonValue& v) : cur_(&v) {}

  bool peek(Shape& s) {
    s = Shape::Null;
    switch (cur_->kind()) {
      case JsonValue::Kind::Null: s = Shape::Null; break;
      case JsonValue::Kind::Bool: s = Shape::Bool; break;
      case JsonValue::Kind::U64:
      case JsonValue::Kind::I64:
      case JsonValue::Kind::F64: s = Shape::Number; break;
      case JsonValue::Kind::String: s = Shape::String; break;
      case JsonValue::Kind::Array: s = Shape::Array; break;
      case JsonValue::Kind::Object: s = Shape::Object; break;
    }
    return true;
  }
  bool take_null() { return true; }
  bool take_bool(bool& b) {
    b = cur_->as_bool();
    return true;
  }
  bool take_number(Number& n) {
    n.kind = cur_->kind();
    if (n.kind == JsonValue::Kind::F64)
      n.f = cur_->as_f64();
    else
      n.u = cur_->as_u64();
    return true;
  }
  bool take_string(std::string& s) {
    s.assign(cur_->as_string());
    return true;
  }
  bool take_any(JsonValue& v) {
    if constexpr (Kept)
      v = sorted_value(std::move(*cur_));
    else
      v = std::move(*cur_);
    return true;
  }
  bool take_object(JsonObject& o) {
    JsonValue v;
    take_any(v);
    o = std::move(v.as_object());
    return true;
  }
  bool take_kept(JsonValue& v) {
    v = std::move(*cur_);
    return true;
  }
  bool skip() { return true; }
  const JsonValue& current() const { return *cur_; }

  bool fail_type(std::string_view expected) { return set(errors::invalid_type(found_text(*cur_), expected)); }
  bool fail_value(std::string message) { return set(std::move(message)); }
  bool fail_struct(std::string message) { return set(std::move(message)); }
  JsonError take_error() { return std::move(error_); }

  struct ObjectFrame {
    JsonObject* object = nullptr;
    std::size_t next = 0;
  };
  bool begin_object(ObjectFrame& f) {
    f.object = &cur_->as_object();
    return true;
  }
  int next_key(ObjectFrame& f, std::string_view& key) {
    auto members = f.object->members();
    if (f.next == members.size()) return 0;
    auto& m = members[f.next++];
    key = m.key;
    cur_ = &m.value;
    return 1;
  }
  bool begin_member_value(ObjectFrame&) { return true; }
  bool skip_member_value(ObjectFrame&) { return true; }
  bool end_object(ObjectFrame&) { return true; }
  void unwind_object(ObjectFrame&) {}

  struct ArrayFrame {
    JsonArray* array = nullptr;
    std::size_t next = 0;
  };
  bool begin_array(ArrayFrame& f) {
    f.array = &cur_->as_array();
    return true;
  }
  std::size_t size_hint(const ArrayFrame& f) const { return f.array->size(); }
  std::size_t length(const ArrayFrame& f) const { return f.array->size(); }
  int next_element(ArrayFrame& f) {
    if (f.next == f.array->size()) return 0;
    cur_ = &(*f.array)[f.next++];
    return 1;
  }
  bool end_array(ArrayFrame&) { return true; }
  bool end_record_array(ArrayFrame& f) {
    const std::size_t n = f.array->size();
    if (f.next == n) return true;
    if constexpr (Kept)
      return set(errors::invalid_length(n, errors::sequence_length_text(f.next)));
    else
      return set(errors::invalid_length(n, "fewer elements in array"));
  }
  void unwind_array(ArrayFrame&) {}

 private:
  bool set(std::string message) {
    error_ = JsonError(std::move(message));
    return false;
  }

  JsonValue* cur_;
  JsonError error_;
};

// Leaves an object or an array after a failure inside it. Always false, so that a
// codec can end with `return unwind(s, f);`.
template <Source Src>
bool unwind(Src& s, typename Src::ObjectFrame& f) {
  s.unwind_object(f);
  return false;
}
template <Source Src>
bool unwind(Src& s, typename Src::ArrayFrame& f) {
  s.unwind_array(f);
  return false;
}

using ValueSource = BasicValueSource<false>;
using KeptSource = BasicValueSource<true>;

static_assert(Source<TextSource>);
static_assert(Source<ValueSource>);
static_assert(Source<KeptSource>);


}  // namespace tarmel::json
