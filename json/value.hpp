#pragma once

#include <cstdint>
#include <initializer_list>
#include <new>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace tarmel::json {

class JsonValue;
struct JsonMember;
using JsonArray = std::vector<JsonValue>;

// An object's members, kept in ascending byte order of their keys, one per key.
// (The bridge's kept request content uses the same type in document order with
// repeats; only the readers that build it know, see reader.hpp.)
class JsonObject {
 public:
  JsonObject() = default;

  // Takes members in any order; sorts them by key bytes and keeps the last of
  // equal keys.
  static JsonObject from_members(std::vector<JsonMember>&& members);
  // The same, moving the members out of a range.
  static JsonObject from_range(JsonMember* first, JsonMember* last);
  // Takes members that are already sorted by key bytes with no key twice.
  static JsonObject from_sorted_unique(std::vector<JsonMember>&& members);
  // Takes members as they are (document order, repeats kept).
  static JsonObject in_document_order(std::vector<JsonMember>&& members);

  std::size_t size() const;
  bool empty() const;
  const std::vector<JsonMember>& members() const { return members_; }
  std::vector<JsonMember>& members() { return members_; }
  std::vector<JsonMember>::const_iterator begin() const;
  std::vector<JsonMember>::const_iterator end() const;
  std::vector<JsonMember>::iterator begin();
  std::vector<JsonMember>::iterator end();

  // Lookup and insertion keep the sorted order.
  const JsonValue* find(std::string_view key) const;
  JsonValue* find(std::string_view key);
  JsonValue& set(std::string key, JsonValue value);  // inserts or replaces
  JsonValue& operator[](std::string_view key);      // inserts null when absent
  bool erase(std::string_view key);

  friend bool operator==(const JsonObject& a, const JsonObject& b);

 private:
  std::vector<JsonMember> members_;
};

class JsonValue {
 public:
  enum class Kind : std::uint8_t { Null, Bool, U64, I64, F64, String, Array, Object };

  JsonValue() noexcept : kind_(Kind::Null), u_(0) {}
  JsonValue(std::nullptr_t) noexcept : JsonValue() {}
  JsonValue(bool b) noexcept : kind_(Kind::Bool), b_(b) {}
  // Integers: negative ones are signed, all others unsigned, as text reading gives.
  template <class I, std::enable_if_t<std::is_integral_v<I> && !std::is_same_v<I, bool>, int> = 0>
  JsonValue(I i) noexcept {
    if constexpr (std::is_signed_v<I>) {
      kind_ = i < 0 ? Kind::I64 : Kind::U64;
      i_ = static_cast<std::int64_t>(i);
    } else {
      kind_ = Kind::U64;
      u_ = static_cast<std::uint64_t>(i);
    }
  }
  JsonValue(double f) noexcept : kind_(Kind::F64), f_(f) {}
  JsonValue(std::string s) : kind_(Kind::String) { new (&s_) std::string(std::move(s)); }
  JsonValue(std::string_view s) : JsonValue(std::string(s)) {}
  JsonValue(const char* s) : JsonValue(std::string(s)) {}
  JsonValue(JsonArray a) : kind_(Kind::Array) { new (&a_) JsonArray(std::move(a)); }
  JsonValue(JsonObject o);

  static JsonValue object();
  static JsonValue array() { return JsonValue(JsonArray()); }

  JsonValue(const JsonValue& o) : kind_(Kind::Null), u_(0) { copy_from(o); }
  JsonValue(JsonValue&& o) noexcept;
  JsonValue& operator=(const JsonValue& o);
  JsonValue& operator=(JsonValue&& o) noexcept;
  ~JsonValue();

  Kind kind() const { return kind_; }
  bool is_null() const { return kind_ == Kind::Null; }
  bool is_bool() const { return kind_ == Kind::Bool; }
  bool is_number() const { return kind_ == Kind::U64 || kind_ == Kind::I64 || kind_ == Kind::F64; }
  bool is_string() const { return kind_ == Kind::String; }
  bool is_array() const { return kind_ == Kind::Array; }
  bool is_object() const { return kind_ == Kind::Object; }

  bool as_bool() const { return b_; }
  std::uint64_t as_u64() const { return u_; }
  std::int64_t as_i64() const { return i_; }
  double as_f64() const { return f_; }
  // Any number as a float (integers converted to the nearest float).
  double to_f64() const {
    return kind_ == Kind::F64 ? f_ : kind_ == Kind::I64 ? static_cast<double>(i_) : static_cast<double>(u_);
  }
  const std::string& as_string() const { return s_; }
  std::string& as_string() { return s_; }
  const JsonArray& as_array() const { return a_; }
  JsonArray& as_array() { return a_; }
  const JsonObject& as_object() const { return o_; }
  JsonObject& as_object() { return o_; }

  // Object access; a null value becomes an empty object on the first set.
  const JsonValue* find(std::string_view key) const {
    return kind_ == Kind::Object ? o_.find(key) : nullptr;
  }
  JsonValue& set(std::string key, JsonValue value);

  friend bool operator==(const JsonValue& a, const JsonValue& b);

 private:
  void destroy() noexcept;
  void copy_from(const JsonValue& o);
  void move_from(JsonValue&& o) noexcept;

  Kind kind_;
  union {
    bool b_;
    std::uint64_t u_;
    std::int64_t i_;
    double f_;
    std::string s_;
    JsonArray a_;
    JsonObject o_;
  };
};

struct JsonMember {
  std::string key;
  JsonValue value;
  friend bool operator==(const JsonMember&, const JsonMember&) = default;
};

// Defined here, where JsonMember is complete.
inline std::size_t JsonObject::size() const { return members_.size(); }
inline bool JsonObject::empty() const { return members_.empty(); }
inline std::vector<JsonMember>::const_iterator JsonObject::begin() const { return members_.begin(); }
inline std::vector<JsonMember>::const_iterator JsonObject::end() const { return members_.end(); }
inline std::vector<JsonMember>::iterator JsonObject::begin() { return members_.begin(); }
inline std::vector<JsonMember>::iterator JsonObject::end() { return members_.end(); }

inline JsonValue::JsonValue(JsonObject o) : kind_(Kind::Object) { new (&o_) JsonObject(std::move(o)); }
inline JsonValue::JsonValue(JsonValue&& o) noexcept : kind_(Kind::Null), u_(0) { move_from(std::move(o)); }
inline JsonValue& JsonValue::operator=(const JsonValue& o) {
  if (this != &o) {
    JsonValue tmp(o);
    destroy();
    move_from(std::move(tmp));
  }
  return *this;
}
inline JsonValue& JsonValue::operator=(JsonValue&& o) noexcept {
  if (this != &o) {
    destroy();
    move_from(std::move(o));
  }
  return *this;
}
inline JsonValue::~JsonValue() { destroy(); }
inline JsonValue JsonValue::object() { return JsonValue(JsonObject()); }

inline void JsonValue::destroy() noexcept {
  switch (kind_) {
    case Kind::String: s_.~basic_string(); break;
    case Kind::Array: a_.~JsonArray(); break;
    case Kind::Object: o_.~JsonObject(); break;
    default: break;
  }
  kind_ = Kind::Null;
}

inline void JsonValue::move_from(JsonValue&& o) noexcept {
  switch (o.kind_) {
    case Kind::String: new (&s_) std::string(std::move(o.s_)); break;
    case Kind::Array: new (&a_) JsonArray(std::move(o.a_)); break;
    case Kind::Object: new (&o_) JsonObject(std::move(o.o_)); break;
    default: u_ = o.u_; break;
  }
  kind_ = o.kind_;
  o.destroy();
}

}  // namespace tarmel::json
