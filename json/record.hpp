#pragma once

// The record engine. A record is declared once, as a struct plus a key table that
// a function found by argument-dependent lookup returns:
//
//   struct Bounds { double x = 0, y = 0, width = 0, height = 0; };
//   constexpr auto json_description(json::tag<Bounds>) {
//     return json::record<Bounds>("Bounds", json::key("x", &Bounds::x), ...);
//   }
//
// One generic reader serves every record from each source (source.hpp), in object and
// array form; one generic writer writes it compact or pretty, or as a JsonValue.
// Enumerations without data (json::enumeration) and internally tagged unions
// (json::flat_union, json::variant_union) are described the same way.
//
// Member kinds follow the C++ type: bool, std::string, the integer types, double,
// std::vector<T>, std::optional<T> (an optional key), JsonValue (any JSON value),
// JsonObject (a JSON object) and described types. A key of a non-optional type is
// required unless marked defaulted; its default is the member's initial value.

#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "json/error.hpp"
#include "json/reader.hpp"
#include "json/source.hpp"
#include "json/value.hpp"
#include "json/writer.hpp"

namespace tarmel::json {

template <class T>
struct tag {};

// ---------------------------------------------------------------- key options

struct KeyOptions {
  unsigned bits = 0;
  constexpr KeyOptions operator|(KeyOptions o) const { return {bits | o.bits}; }
  constexpr bool has(KeyOptions o) const { return (bits & o.bits) != 0; }
};

// Absent: the member keeps its initial value (null is still refused).
inline constexpr KeyOptions defaulted{1u << 0};
// An unset optional key is written as null (the default is to leave it out).
inline constexpr KeyOptions null_when_unset{1u << 1};
// Left out when empty (a list, text or object) / when false.
inline constexpr KeyOptions omit_when_empty{1u << 2};
inline constexpr KeyOptions omit_when_false{1u << 3};
// An optional key that a short array form may leave out (becoming unset).
inline constexpr KeyOptions may_be_left_out{1u << 4};
// In a record whose optional keys may be left out of the array form by default,
// an optional key that must still be there.
inline constexpr KeyOptions not_left_out{1u << 5};
// A described record whose keys stand among the enclosing record's own keys. They are
// read from the members the enclosing record does not know, after its required keys
// were checked, and written inline. A record with such a key is read only from an
// object.
inline constexpr KeyOptions flattened{1u << 6};

template <class R, class M>
struct Key {
  using record_type = R;
  using member_type = M;
  std::string_view name;
  M R::*member;
  KeyOptions options;
};

template <class R, class M>
constexpr Key<R, M> key(std::string_view name, M R::*member, KeyOptions options = {}) {
  return Key<R, M>{name, member, options};
}

// Per-record settings, combined with |:
// - optionals_may_be_left_out: every optional key may be left out of the array form
//   unless marked not_left_out (the default is the reverse: only keys marked
//   may_be_left_out);
// - keys_any_case: reading takes a key that differs from a name only in ASCII case
//   (an exact match is looked for first);
// - last_duplicate_wins: reading takes a repeated key again, replacing what the
//   earlier one gave, instead of failing with the duplicate-field error.
struct RecordOptions {
  bool optionals_may_be_left_out = false;
  bool keys_any_case = false;
  bool last_duplicate_wins = false;
  constexpr RecordOptions operator|(RecordOptions o) const {
    return {optionals_may_be_left_out || o.optionals_may_be_left_out, keys_any_case || o.keys_any_case,
            last_duplicate_wins || o.last_duplicate_wins};
  }
};
inline constexpr RecordOptions optionals_may_be_left_out{.optionals_may_be_left_out = true};
inline constexpr RecordOptions keys_any_case{.keys_any_case = true};
inline constexpr RecordOptions last_duplicate_wins{.last_duplicate_wins = true};

template <class R, class... K>
struct Record {
  using type = R;
  std::string_view name;
  RecordOptions options;
  std::tuple<K...> keys;
};

template <class R, class... K>
constexpr Record<R, K...> record(std::string_view name, K... keys) {
  static_assert((std::is_same_v<typename K::record_type, R> && ...), "every key must belong to the record");
  return Record<R, K...>{name, RecordOptions{}, std::tuple<K...>(keys...)};
}

template <class R, class... K>
constexpr Record<R, K...> record(std::string_view name, RecordOptions options, K... keys) {
  static_assert((std::is_same_v<typename K::record_type, R> && ...), "every key must belong to the record");
  return Record<R, K...>{name, options, std::tuple<K...>(keys...)};
}

template <class E, std::size_t N>
struct Enumeration {
  using type = E;
  std::string_view name;
  std::array<std::string_view, N> names;  // in declaration order: value i is E(i)
};

template <class E, class... S>
constexpr Enumeration<E, sizeof...(S)> enumeration(std::string_view name, S... names) {
  return Enumeration<E, sizeof...(S)>{name, {std::string_view(names)...}};
}

// One variant of an internally tagged union: its tag text, its variant name (used in
// the array length texts) and its member keys over the payload struct P; no keys make
// a unit variant. In a flat union P is the union struct itself.
template <class P, class... K>
struct Alternative {
  using payload_type = P;
  std::string_view tag;
  std::string_view name;
  std::tuple<K...> keys;
};

template <class P, class... K>
constexpr Alternative<P, K...> variant(std::string_view tag_text, std::string_view name, K... keys) {
  return Alternative<P, K...>{tag_text, name, std::tuple<K...>(keys...)};
}

// An internally tagged union held as one struct: the enumeration member `which` says
// which variant it is (variant i is E(i)), and each variant's keys name members of the
// same struct.
template <class U, class E, class... V>
struct FlatUnion {
  using type = U;
  static constexpr bool flat = true;
  std::string_view name;     // the union's type name
  std::string_view tag_key;  // the key that holds the tag
  E U::*which;
  std::tuple<V...> variants;
};

template <class U, class E, class... V>
constexpr FlatUnion<U, E, V...> flat_union(std::string_view name, std::string_view tag_key, E U::*which,
                                           V... variants) {
  static_assert((std::is_same_v<typename V::payload_type, U> && ...), "flat variants describe the union itself");
  return FlatUnion<U, E, V...>{name, tag_key, which, std::tuple<V...>(variants...)};
}

// An internally tagged union held in a std::variant member: variant i is alternative i
// of the std::variant, and its keys name members of that alternative.
template <class U, class SV, class... V>
struct VariantUnion {
  using type = U;
  static constexpr bool flat = false;
  std::string_view name;
  std::string_view tag_key;
  SV U::*which;
  std::tuple<V...> variants;
};

template <class U, class SV, class... V>
constexpr VariantUnion<U, SV, V...> variant_union(std::string_view name, std::string_view tag_key, SV U::*which,
                                                  V... variants) {
  static_assert(std::variant_size_v<SV> == sizeof...(V), "one variant per alternative");
  return VariantUnion<U, SV, V...>{name, tag_key, which, std::tuple<V...>(variants...)};
}

// ---------------------------------------------------------------- type traits

template <class T>
concept Described = requires { json_description(tag<T>{}); };

template <class T>
inline constexpr auto description_of = json_description(tag<T>{});

template <class D>
struct is_record_desc : std::false_type {};
template <class R, class... K>
struct is_record_desc<Record<R, K...>> : std::true_type {};
template <class D>
struct is_enum_desc : std::false_type {};
template <class E, std::size_t N>
struct is_enum_desc<Enumeration<E, N>> : std::true_type {};
template <class D>
struct is_union_desc : std::false_type {};
template <class U, class E, class... V>
struct is_union_desc<FlatUnion<U, E, V...>> : std::true_type {};
template <class U, class SV, class... V>
struct is_union_desc<VariantUnion<U, SV, V...>> : std::true_type {};

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};
template <class T>
struct is_vector : std::false_type {};
template <class T, class A>
struct is_vector<std::vector<T, A>> : std::true_type {};

template <class T>
struct Codec;

// The text that names a record in its length errors: prefix + name + " with N elements".
struct LengthText {
  std::string_view prefix;
  std::string_view name;
  std::string make(std::size_t keys) const {
    std::string s(prefix);
    s += name;
    s += " with ";
    write_u64(s, keys);
    s += keys == 1 ? " element" : " elements";
    return s;
  }
};

// ---------------------------------------------------------------- key tables

// The reading and writing of one list of keys over a struct P: the body of a record,
// or of one variant of a union.
template <class P, class... K>
struct KeyTable {
  static constexpr std::size_t N = sizeof...(K);

  template <class Key>
  static constexpr bool key_optional = is_optional<typename Key::member_type>::value;

  // Whether key i may be missing at the end of a short array.
  template <class Key>
  static constexpr bool left_out_ok(const Key& k, RecordOptions ro) {
    if (k.options.has(defaulted)) return true;
    if (!key_optional<Key>) return false;
    if (k.options.has(may_be_left_out)) return true;
    return ro.optionals_may_be_left_out && !k.options.has(not_left_out);
  }

  template <class Key>
  static constexpr bool required(const Key& k) {
    return !key_optional<Key> && !k.options.has(defaulted) && !k.options.has(flattened);
  }

  struct Info {
    std::array<std::string_view, N> names;
    std::array<bool, N> required;
    std::array<bool, N> left_out_ok;
    std::array<std::uint16_t, N> by_name;  // key positions in byte order of their names
    std::array<bool, N> flat;              // flattened: matched by no member name
    bool has_flat;
    bool any_case = false;
    bool last_wins = false;
  };

  static constexpr Info info(const std::tuple<K...>& keys, RecordOptions ro) {
    Info in{};
    in.any_case = ro.keys_any_case;
    in.last_wins = ro.last_duplicate_wins;
    std::size_t i = 0;
    std::apply(
        [&](const auto&... k) {
          ((in.names[i] = k.name, in.required[i] = required(k), in.left_out_ok[i] = left_out_ok(k, ro),
            in.flat[i] = k.options.has(flattened), in.has_flat = in.has_flat || in.flat[i], ++i),
           ...);
        },
        keys);
    for (std::size_t j = 0; j < N; ++j) in.by_name[j] = static_cast<std::uint16_t>(j);
    // Insertion sort: constant evaluation, small N.
    for (std::size_t a = 1; a < N; ++a)
      for (std::size_t b = a; b > 0 && in.names[in.by_name[b]] < in.names[in.by_name[b - 1]]; --b)
        std::swap(in.by_name[b], in.by_name[b - 1]);
    return in;
  }

  // Keys that arrive in ascending order (a value's members) are matched by walking the
  // names in the same order; any other key by a binary search.
  static int find_ascending(const Info& in, std::string_view key, std::size_t& cursor) {
    while (cursor < N && key_less(in.names[in.by_name[cursor]], key)) ++cursor;
    if (cursor < N && in.names[in.by_name[cursor]] == key && !in.flat[in.by_name[cursor]]) return in.by_name[cursor];
    return -1;
  }
  static int find(const Info& in, std::string_view key) {
    std::size_t lo = 0, hi = N;
    while (lo < hi) {
      const std::size_t mid = (lo + hi) / 2;
      if (key_less(in.names[in.by_name[mid]], key))
        lo = mid + 1;
      else
        hi = mid;
    }
    if (lo < N && in.names[in.by_name[lo]] == key && !in.flat[in.by_name[lo]]) return in.by_name[lo];
    return -1;
  }
  static int find_any_case(const Info& in, std::string_view key) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    for (std::size_t j = 0; j < N; ++j) {
      const std::string_view name = in.names[j];
      if (name.size() != key.size() || in.flat[j]) continue;
      std::size_t k = 0;
      while (k < name.size() && lower(name[k]) == lower(key[k])) ++k;
      if (k == name.size()) return static_cast<int>(j);
    }
    return -1;
  }

  template <std::size_t I, class Src>
  static bool read_key(const std::tuple<K...>& keys, Src& s, P& out) {
    const auto& k = std::get<I>(keys);
    return Codec<typename std::tuple_element_t<I, std::tuple<K...>>::member_type>::read(s, out.*(k.member));
  }

  template <class Src, std::size_t... I>
  static bool read_index(const std::tuple<K...>& keys, std::size_t i, Src& s, P& out, std::index_sequence<I...>) {
    bool ok = false;
    (void)((i == I ? (ok = read_key<I>(keys, s, out), true) : false) || ...);
    return ok;
  }

  template <class Src>
  static bool read_member(const std::tuple<K...>& keys, std::size_t i, Src& s, P& out) {
    return read_index(keys, i, s, out, std::index_sequence_for<K...>{});
  }

  template <class Src>
  static bool read_object(const std::tuple<K...>& keys, const Info& in, Src& s, P& out) {
    typename Src::ObjectFrame f;
    if (!s.begin_object(f)) return false;
    std::array<bool, N == 0 ? 1 : N> seen{};
    std::size_t cursor = 0;
    std::vector<JsonMember> rest;  // the members left to the flattened keys
    for (;;) {
      std::string_view key;
      const int r = s.next_key(f, key);
      if (r < 0) return unwind(s, f);
      if (r == 0) break;
      int i = Src::kKeysAscending ? find_ascending(in, key, cursor) : -1;
      if (i < 0) i = find(in, key);  // any order, and keys the record does not know
      if (i < 0 && in.any_case) i = find_any_case(in, key);
      if (i < 0 && in.has_flat) {
        std::string k(key);
        JsonValue v;
        if (!s.begin_member_value(f) || !s.take_kept(v)) return unwind(s, f);
        rest.push_back(JsonMember{std::move(k), std::move(v)});
        continue;
      }
      if (i < 0) {
        if (!s.skip_member_value(f)) return unwind(s, f);
        continue;
      }
      if (seen[static_cast<std::size_t>(i)] && !in.last_wins) {
        s.fail_struct(errors::duplicate_field(in.names[static_cast<std::size_t>(i)]));
        return unwind(s, f);
      }
      seen[static_cast<std::size_t>(i)] = true;
      if (!s.begin_member_value(f) || !read_member(keys, static_cast<std::size_t>(i), s, out)) return unwind(s, f);
    }
    for (std::size_t i = 0; i < N; ++i) {
      if (!seen[i] && in.required[i]) {
        s.fail_struct(errors::missing_field(in.names[i]));
        return unwind(s, f);
      }
    }
    if (!s.end_object(f)) return false;
    return !in.has_flat || read_flattened(keys, in, s, std::move(rest), out);
  }

  // Each flattened key reads its record from the members the others left.
  template <class Src>
  static bool read_flattened(const std::tuple<K...>& keys, const Info& in, Src& s, std::vector<JsonMember>&& rest,
                             P& out) {
    const JsonValue content(JsonObject::in_document_order(std::move(rest)));
    for (std::size_t i = 0; i < N; ++i) {
      if (!in.flat[i]) continue;
      JsonValue copy = content;
      KeptSource ks(copy);
      if (!read_member(keys, i, ks, out)) return s.fail_struct(ks.take_error().message);
    }
    return true;
  }

  template <class Src>
  static bool read_array(const std::tuple<K...>& keys, const Info& in, const LengthText& length, Src& s, P& out) {
    typename Src::ArrayFrame f;
    if (!s.begin_array(f)) return false;
    bool ended = false;
    for (std::size_t i = 0; i < N; ++i) {
      if (!ended) {
        const int r = s.next_element(f);
        if (r < 0) return unwind(s, f);
        ended = r == 0;
      }
      if (!ended) {
        if (!read_member(keys, i, s, out)) return unwind(s, f);
      } else if (!in.left_out_ok[i]) {
        s.fail_struct(errors::invalid_length(i, length.make(N)));
        return unwind(s, f);
      }
    }
    if (ended) return s.end_array(f);
    return s.end_record_array(f);
  }

  template <class Src, class F>
  static bool unwind(Src& s, F& f) {
    if constexpr (std::is_same_v<F, typename Src::ObjectFrame>)
      s.unwind_object(f);
    else
      s.unwind_array(f);
    return false;
  }

  template <class M>
  static bool is_unset_or_skipped(const M& v, KeyOptions o) {
    if constexpr (is_optional<M>::value) {
      if (!v.has_value()) return !o.has(null_when_unset);
      if (o.has(omit_when_empty)) return is_empty(*v);
      return false;
    } else {
      if (o.has(omit_when_empty)) return is_empty(v);
      if constexpr (std::is_same_v<M, bool>) {
        if (o.has(omit_when_false)) return !v;
      }
      return false;
    }
  }

  template <class M>
  static bool is_empty(const M& v) {
    if constexpr (requires { v.empty(); })
      return v.empty();
    else if constexpr (std::is_same_v<M, JsonValue>)
      return (v.is_array() && v.as_array().empty()) || (v.is_object() && v.as_object().empty());
    else
      return false;
  }

  // Writes the keys as members of an object that is already open.
  template <class W>
  static void write_members(const std::tuple<K...>& keys, W& w, const P& v, bool& first) {
    std::apply(
        [&](const auto&... k) {
          (
              [&] {
                const auto& m = v.*(k.member);
                using M = std::decay_t<decltype(m)>;
                if constexpr (requires { typename Codec<M>::Table; }) {
                  if (k.options.has(flattened)) {
                    Codec<M>::Table::write_members(Codec<M>::desc.keys, w, m, first);
                    return;
                  }
                }
                if (is_unset_or_skipped(m, k.options)) return;
                w.key(k.name, first);
                first = false;
                Codec<M>::write(w, m);
              }(),
              ...);
        },
        keys);
  }

  static void set_members(const std::tuple<K...>& keys, JsonObject& o, const P& v) {
    std::apply(
        [&](const auto&... k) {
          (
              [&] {
                const auto& m = v.*(k.member);
                using M = std::decay_t<decltype(m)>;
                if constexpr (requires { typename Codec<M>::Table; }) {
                  if (k.options.has(flattened)) {
                    Codec<M>::Table::set_members(Codec<M>::desc.keys, o, m);
                    return;
                  }
                }
                if (is_unset_or_skipped(m, k.options)) return;
                o.set(std::string(k.name), Codec<M>::to_value(m));
              }(),
              ...);
        },
        keys);
  }
};

template <class P, class... K>
KeyTable<P, K...> key_table_of(const std::tuple<K...>&);

// ---------------------------------------------------------------- codecs

// Peeks the next value and fails with the invalid-type error unless it has the shape.
template <class Src>
bool expect_shape(Src& s, Shape want, std::string_view expected) {
  Shape sh;
  if (!s.peek(sh)) return false;
  return sh == want || s.fail_type(expected);
}

template <>
struct Codec<bool> {
  template <class Src>
  static bool read(Src& s, bool& out) {
    return expect_shape(s, Shape::Bool, "a boolean") && s.take_bool(out);
  }
  template <class W>
  static void write(W& w, bool v) {
    w.boolean(v);
  }
  static JsonValue to_value(bool v) { return JsonValue(v); }
};

template <>
struct Codec<std::string> {
  template <class Src>
  static bool read(Src& s, std::string& out) {
    return expect_shape(s, Shape::String, "a string") && s.take_string(out);
  }
  template <class W>
  static void write(W& w, const std::string& v) {
    w.string(v);
  }
  static JsonValue to_value(const std::string& v) { return JsonValue(v); }
};

template <class I>
constexpr std::string_view integer_expected() {
  constexpr bool s = std::is_signed_v<I>;
  switch (sizeof(I)) {
    case 1: return s ? "i8" : "u8";
    case 2: return s ? "i16" : "u16";
    case 4: return s ? "i32" : "u32";
    default: return s ? "i64" : "u64";
  }
}

template <class I>
  requires(std::is_integral_v<I> && !std::is_same_v<I, bool>)
struct Codec<I> {
  template <class Src>
  static bool read(Src& s, I& out) {
    constexpr std::string_view expected = integer_expected<I>();
    Number n;
    if (!expect_shape(s, Shape::Number, expected) || !s.take_number(n)) return false;
    switch (n.kind) {
      case JsonValue::Kind::U64:
        if (n.u > static_cast<std::uint64_t>(std::numeric_limits<I>::max()))
          return s.fail_value(errors::invalid_value(errors::found_u64(n.u), expected));
        out = static_cast<I>(n.u);
        return true;
      case JsonValue::Kind::I64:
        if constexpr (std::is_unsigned_v<I>) {
          return s.fail_value(errors::invalid_value(errors::found_i64(n.i), expected));
        } else {
          if (n.i < static_cast<std::int64_t>(std::numeric_limits<I>::min()))
            return s.fail_value(errors::invalid_value(errors::found_i64(n.i), expected));
          out = static_cast<I>(n.i);
          return true;
        }
      default: return s.fail_value(errors::invalid_type(errors::found_f64(n.f), expected));
    }
  }
  template <class W>
  static void write(W& w, I v) {
    if constexpr (std::is_signed_v<I>)
      w.i64(v);
    else
      w.u64(v);
  }
  static JsonValue to_value(I v) { return JsonValue(v); }
};

template <>
struct Codec<double> {
  template <class Src>
  static bool read(Src& s, double& out) {
    Number n;
    if (!expect_shape(s, Shape::Number, "f64") || !s.take_number(n)) return false;
    out = n.kind == JsonValue::Kind::F64   ? n.f
          : n.kind == JsonValue::Kind::I64 ? static_cast<double>(n.i)
                                           : static_cast<double>(n.u);
    return true;
  }
  template <class W>
  static void write(W& w, double v) {
    w.f64(v);
  }
  static JsonValue to_value(double v) { return JsonValue(v); }
};

template <>
struct Codec<JsonValue> {
  template <class Src>
  static bool read(Src& s, JsonValue& out) {
    return s.take_any(out);
  }
  template <class W>
  static void write(W& w, const JsonValue& v) {
    w.value(v);
  }
  static JsonValue to_value(const JsonValue& v) { return v; }
};

template <>
struct Codec<JsonObject> {
  template <class Src>
  static bool read(Src& s, JsonObject& out) {
    return expect_shape(s, Shape::Object, "a map") && s.take_object(out);
  }
  template <class W>
  static void write(W& w, const JsonObject& o) {
    w.begin_object();
    bool first = true;
    for (const auto& m : o) {
      w.key(m.key, first);
      first = false;
      w.value(m.value);
    }
    w.end_object(!first);
  }
  static JsonValue to_value(const JsonObject& o) { return JsonValue(o); }
};

template <class T>
struct Codec<std::optional<T>> {
  template <class Src>
  static bool read(Src& s, std::optional<T>& out) {
    Shape sh;
    if (!s.peek(sh)) return false;
    if (sh == Shape::Null) {
      out.reset();
      return s.take_null();
    }
    return Codec<T>::read(s, out.emplace());
  }
  template <class W>
  static void write(W& w, const std::optional<T>& v) {
    if (v)
      Codec<T>::write(w, *v);
    else
      w.null();
  }
  static JsonValue to_value(const std::optional<T>& v) { return v ? Codec<T>::to_value(*v) : JsonValue(); }
};

template <class T, class A>
struct Codec<std::vector<T, A>> {
  template <class Src>
  static bool read(Src& s, std::vector<T, A>& out) {
    if (!expect_shape(s, Shape::Array, "a sequence")) return false;
    typename Src::ArrayFrame f;
    if (!s.begin_array(f)) return false;
    out.clear();
    out.reserve(s.size_hint(f));
    for (;;) {
      const int r = s.next_element(f);
      if (r < 0) {
        s.unwind_array(f);
        return false;
      }
      if (r == 0) break;
      out.emplace_back();
      if (!Codec<T>::read(s, out.back())) {
        s.unwind_array(f);
        return false;
      }
    }
    return s.end_array(f);
  }
  template <class W>
  static void write(W& w, const std::vector<T, A>& v) {
    w.begin_array();
    bool first = true;
    for (const auto& e : v) {
      w.element(first);
      first = false;
      Codec<T>::write(w, e);
    }
    w.end_array(!v.empty());
  }
  static JsonValue to_value(const std::vector<T, A>& v) {
    JsonArray a;
    a.reserve(v.size());
    for (const auto& e : v) a.push_back(Codec<T>::to_value(e));
    return JsonValue(std::move(a));
  }
};

// Records.
template <Described R>
  requires is_record_desc<std::decay_t<decltype(description_of<R>)>>::value
struct Codec<R> {
  static constexpr const auto& desc = description_of<R>;
  using Table = decltype(key_table_of<R>(desc.keys));
  static constexpr auto info = Table::info(desc.keys, desc.options);

  // "struct R"
  static const std::string& expecting() {
    static const std::string text = std::string("struct ") + std::string(desc.name);
    return text;
  }

  template <class Src>
  static bool read(Src& s, R& out) {
    Shape sh{};
    if (!s.peek(sh)) return false;
    if (sh == Shape::Object) return Table::read_object(desc.keys, info, s, out);
    if (sh == Shape::Array && !info.has_flat)
      return Table::read_array(desc.keys, info, LengthText{"struct ", desc.name}, s, out);
    return s.fail_type(expecting());
  }
  template <class W>
  static void write(W& w, const R& v) {
    w.begin_object();
    bool first = true;
    Table::write_members(desc.keys, w, v, first);
    w.end_object(!first);
  }
  static JsonValue to_value(const R& v) {
    JsonObject o;
    Table::set_members(desc.keys, o, v);
    return JsonValue(std::move(o));
  }
};

// Enumerations without data: a name string; from a value or kept content also an
// object whose one member names the variant and holds null.
template <Described E>
  requires is_enum_desc<std::decay_t<decltype(description_of<E>)>>::value
struct Codec<E> {
  static constexpr const auto& desc = description_of<E>;
  static constexpr std::size_t N = desc.names.size();

  static const std::string& names_text() {
    static const std::string text = errors::variant_list(desc.names.data(), N);
    return text;
  }
  static std::optional<E> from_name(std::string_view name) {
    for (std::size_t i = 0; i < N; ++i)
      if (desc.names[i] == name) return static_cast<E>(i);
    return std::nullopt;
  }
  static std::string_view name_of(E e) { return desc.names[static_cast<std::size_t>(e)]; }

  template <class Src>
  static bool read(Src& s, E& out) {
    Shape sh;
    if (!s.peek(sh)) return false;
    if (sh == Shape::String) {
      std::string name;
      if (!s.take_string(name)) return false;
      auto e = from_name(name);
      if (!e) return s.fail_value(errors::unknown_variant(name, names_text()));
      out = *e;
      return true;
    }
    if (sh == Shape::Object) {
      JsonValue v;
      if (!s.take_kept(v)) return false;
      auto members = v.as_object().members();
      if (members.size() != 1) return s.fail_value(errors::invalid_value("map", "map with a single key"));
      auto e = from_name(members[0].key);
      if (!e) return s.fail_value(errors::unknown_variant(members[0].key, names_text()));
      const JsonValue& unit = members[0].value;
      const bool empty_object = Src::kKept && unit.is_object() && unit.as_object().empty();
      if (!unit.is_null() && !empty_object) return s.fail_value(errors::invalid_type(found_text(unit), "unit"));
      out = *e;
      return true;
    }
    return s.fail_type("string or map");
  }
  template <class W>
  static void write(W& w, E v) {
    w.string(name_of(v));
  }
  static JsonValue to_value(E v) { return JsonValue(name_of(v)); }
};

template <class E>
std::string_view enum_name(E e) {
  return Codec<E>::name_of(e);
}
template <class E>
std::optional<E> enum_from_name(std::string_view name) {
  return Codec<E>::from_name(name);
}

// Internally tagged unions. Reading keeps every member but the tag as it meets them
// (so a bad tag is reported before any bad member), then reads the variant's keys
// from the kept content.
template <Described U>
  requires is_union_desc<std::decay_t<decltype(description_of<U>)>>::value
struct Codec<U> {
  using Desc = std::decay_t<decltype(description_of<U>)>;
  static constexpr const Desc& desc = description_of<U>;
  using Variants = decltype(Desc::variants);
  static constexpr std::size_t N = std::tuple_size_v<Variants>;

  static const std::string& expecting() {
    static const std::string text = std::string("internally tagged enum ") + std::string(desc.name);
    return text;
  }
  static const std::array<std::string_view, N>& tags() {
    static const std::array<std::string_view, N> t = [] {
      std::array<std::string_view, N> a{};
      std::size_t i = 0;
      std::apply([&](const auto&... v) { ((a[i++] = v.tag), ...); }, desc.variants);
      return a;
    }();
    return t;
  }
  static const std::string& tags_text() {
    static const std::string text = errors::variant_list(tags().data(), N);
    return text;
  }
  static std::size_t active(const U& u) {
    if constexpr (Desc::flat)
      return static_cast<std::size_t>(u.*(desc.which));
    else
      return (u.*(desc.which)).index();
  }
  static std::string_view tag_of(const U& u) { return tags()[active(u)]; }

  template <std::size_t I>
  using Payload = typename std::tuple_element_t<I, Variants>::payload_type;

  // Makes variant I the active one and gives its payload.
  template <std::size_t I>
  static Payload<I>& start(U& u) {
    if constexpr (Desc::flat) {
      u.*(desc.which) = static_cast<std::decay_t<decltype(u.*(desc.which))>>(I);
      return u;
    } else {
      return (u.*(desc.which)).template emplace<I>();
    }
  }
  template <std::size_t I>
  static const Payload<I>& payload(const U& u) {
    if constexpr (Desc::flat)
      return u;
    else
      return std::get<I>(u.*(desc.which));
  }

  template <class Src>
  static bool read_tag(Src& s, std::size_t& index) {
    Shape sh;
    if (!s.peek(sh)) return false;
    if (sh != Shape::String) return s.fail_type("variant identifier");
    std::string name;
    if (!s.take_string(name)) return false;
    const auto& t = tags();
    for (std::size_t i = 0; i < N; ++i) {
      if (t[i] == name) {
        index = i;
        return true;
      }
    }
    return s.fail_value(errors::unknown_variant(name, tags_text()));
  }

  // Reads variant I's keys from the kept content.
  template <std::size_t I>
  static bool read_variant(KeptSource& ks, JsonValue& content, U& out) {
    const auto& v = std::get<I>(desc.variants);
    auto& p = start<I>(out);
    using Table = decltype(key_table_of<Payload<I>>(v.keys));
    static constexpr auto info = Table::info(std::get<I>(desc.variants).keys, RecordOptions{});
    if (content.is_object()) {
      if constexpr (Table::N == 0) return true;
      return Table::read_object(v.keys, info, ks, p);
    }
    if constexpr (Table::N == 0) {
      const std::size_t n = content.as_array().size();
      if (n != 0) return ks.fail_struct(errors::invalid_length(n, errors::sequence_length_text(0)));
      return true;
    } else {
      static const std::string prefix = std::string("struct variant ") + std::string(desc.name) + "::";
      return Table::read_array(v.keys, info, LengthText{prefix, v.name}, ks, p);
    }
  }

  template <std::size_t... I>
  static bool read_variant_index(std::size_t i, KeptSource& ks, JsonValue& content, U& out,
                                 std::index_sequence<I...>) {
    bool ok = false;
    (void)((i == I ? (ok = read_variant<I>(ks, content, out), true) : false) || ...);
    return ok;
  }

  template <class Src>
  static bool second_pass(Src& s, std::size_t index, JsonValue& content, U& out) {
    KeptSource ks(content);
    if (read_variant_index(index, ks, content, out, std::make_index_sequence<N>{})) return true;
    return s.fail_struct(ks.take_error().message);
  }

  template <class Src>
  static bool read(Src& s, U& out) {
    Shape sh;
    if (!s.peek(sh)) return false;
    if (sh == Shape::Object) return read_object(s, out);
    if (sh == Shape::Array) return read_array(s, out);
    return s.fail_type(expecting());
  }

  template <class Src>
  static bool read_object(Src& s, U& out) {
    typename Src::ObjectFrame f;
    if (!s.begin_object(f)) return false;
    std::size_t index = 0;
    bool have_tag = false;
    std::vector<JsonMember> kept;
    for (;;) {
      std::string_view key;
      const int r = s.next_key(f, key);
      if (r < 0) return unwind(s, f);
      if (r == 0) break;
      if (key == desc.tag_key) {
        if (have_tag) {
          s.fail_struct(errors::duplicate_field(desc.tag_key));
          return unwind(s, f);
        }
        if (!s.begin_member_value(f) || !read_tag(s, index)) return unwind(s, f);
        have_tag = true;
        continue;
      }
      std::string k(key);
      JsonValue v;
      if (!s.begin_member_value(f) || !s.take_kept(v)) return unwind(s, f);
      kept.push_back(JsonMember{std::move(k), std::move(v)});
    }
    if (!have_tag) {
      s.fail_struct(errors::missing_field(desc.tag_key));
      return unwind(s, f);
    }
    if (!s.end_object(f)) return false;
    JsonValue content(JsonObject::in_document_order(std::move(kept)));
    return second_pass(s, index, content, out);
  }

  template <class Src>
  static bool read_array(Src& s, U& out) {
    typename Src::ArrayFrame f;
    if (!s.begin_array(f)) return false;
    int r = s.next_element(f);
    if (r < 0) return unwind(s, f);
    if (r == 0) {
      s.fail_struct(errors::missing_field(desc.tag_key));
      return unwind(s, f);
    }
    std::size_t index = 0;
    if (!read_tag(s, index)) return unwind(s, f);
    JsonArray rest;
    for (;;) {
      r = s.next_element(f);
      if (r < 0) return unwind(s, f);
      if (r == 0) break;
      rest.emplace_back();
      if (!s.take_kept(rest.back())) return unwind(s, f);
    }
    if (!s.end_array(f)) return false;
    JsonValue content(std::move(rest));
    return second_pass(s, index, content, out);
  }

  template <class Src, class F>
  static bool unwind(Src& s, F& f) {
    if constexpr (std::is_same_v<F, typename Src::ObjectFrame>)
      s.unwind_object(f);
    else
      s.unwind_array(f);
    return false;
  }

  template <std::size_t I, class W>
  static void write_variant(W& w, const U& u, bool& first) {
    const auto& v = std::get<I>(desc.variants);
    using Table = decltype(key_table_of<Payload<I>>(v.keys));
    Table::write_members(v.keys, w, payload<I>(u), first);
  }

  template <class W, std::size_t... I>
  static void write_index(W& w, const U& u, bool& first, std::index_sequence<I...>) {
    const std::size_t i = active(u);
    (void)((i == I ? (write_variant<I>(w, u, first), true) : false) || ...);
  }

  template <class W>
  static void write(W& w, const U& u) {
    w.begin_object();
    bool first = true;
    w.key(desc.tag_key, first);
    first = false;
    w.string(tag_of(u));
    write_index(w, u, first, std::make_index_sequence<N>{});
    w.end_object(true);
  }

  template <std::size_t... I>
  static void set_index(JsonObject& o, const U& u, std::index_sequence<I...>) {
    const std::size_t i = active(u);
    (void)((i == I ? (decltype(key_table_of<Payload<I>>(std::get<I>(desc.variants).keys))::set_members(
                          std::get<I>(desc.variants).keys, o, payload<I>(u)),
                      true)
                   : false) ||
           ...);
  }

  static JsonValue to_value(const U& u) {
    JsonObject o;
    o.set(std::string(desc.tag_key), JsonValue(tag_of(u)));
    set_index(o, u, std::make_index_sequence<N>{});
    return JsonValue(std::move(o));
  }
};

// ---------------------------------------------------------------- entry points

// Reads a T directly from one JSON document (text order, repeated keys refused,
// errors with positions).
template <class T>
Result<T> from_text(std::string_view text, int max_depth = kDefaultMaxDepth) {
  TextReader r(text, max_depth);
  TextSource s(r);
  T out{};
  if (!Codec<T>::read(s, out) || !r.finish()) {
    r.fix_position();
    return r.take_error();
  }
  return out;
}

// Reads a T from a value, consuming it.
template <class T>
Result<T> from_value(JsonValue&& v) {
  ValueSource s(v);
  T out{};
  if (!Codec<T>::read(s, out)) return s.take_error();
  return out;
}
template <class T>
Result<T> from_value(const JsonValue& v) {
  return from_value<T>(JsonValue(v));
}

// Reads a T from kept content (see source.hpp), consuming it.
template <class T>
Result<T> from_kept(JsonValue&& v) {
  KeptSource s(v);
  T out{};
  if (!Codec<T>::read(s, out)) return s.take_error();
  return out;
}

template <class T>
void write_compact(std::string& out, const T& v) {
  CompactWriter w(out);
  Codec<T>::write(w, v);
}
template <class T>
void write_pretty(std::string& out, const T& v, int depth = 0) {
  PrettyWriter w(out, depth);
  Codec<T>::write(w, v);
}
template <class T>
std::string to_compact(const T& v) {
  std::string s;
  write_compact(s, v);
  return s;
}
template <class T>
std::string to_pretty(const T& v) {
  std::string s;
  write_pretty(s, v);
  return s;
}
// The same with other spellings (writer.hpp).
template <class T>
std::string to_compact(const T& v, WriteOptions options) {
  std::string s;
  CompactWriter w(s, 0, options);
  Codec<T>::write(w, v);
  return s;
}
template <class T>
std::string to_pretty(const T& v, WriteOptions options) {
  std::string s;
  PrettyWriter w(s, 0, options);
  Codec<T>::write(w, v);
  return s;
}
// The record as a value: its object keys in ascending byte order.
template <class T>
JsonValue to_value(const T& v) {
  return Codec<T>::to_value(v);
}

}  // namespace tarmel::json
