#pragma once

// Records: a struct and one key table make a type readable and writable as JSON.
//
//   struct Bounds {
//     double x = 0, y = 0, width = 0, height = 0;
//   };
//   constexpr auto json_description(json::tag<Bounds>) {   // found by argument-dependent lookup
//     return json::record<Bounds>("Bounds", json::key("x", &Bounds::x), json::key("y", &Bounds::y),
//                                 json::key("width", &Bounds::width), json::key("height", &Bounds::height));
//   }
//
//   auto b = json::from_text<Bounds>(R"({"x":1,"y":2,"width":3,"height":4})");
//   if (!b) return b.take_error();              // "missing field `height` at line 1 column 23", ...
//   std::string text = json::to_compact(*b);    // {"x":1.0,"y":2.0,"width":3.0,"height":4.0}
//
// A key's kind follows its member's C++ type: bool, std::string, the integer types,
// double, std::vector<T>, std::optional<T> (an optional key: absent or null is unset),
// JsonValue (any JSON value), JsonObject (a JSON object) and other described types. A
// key of a type that is not optional is required unless marked `defaulted`, when its
// default is the member's initial value. Keys are written in the order of the table.
//
// Enumerations without data (json::enumeration) and internally tagged unions
// (json::flat_union over one struct, json::variant_union over a std::variant member)
// are described the same way.
//
// Every record reads from three sources (json/source.hpp): JSON text directly (members
// in text order, repeated keys refused, errors with positions), a parsed JsonValue
// (members in key order, no positions), and kept content (what a tagged union keeps of
// its members before its tag is known). The settings that change a reading or a
// writing are KeyOptions (per key), RecordOptions (per record), ReadOptions and
// WriteOptions (per call); a new rule is a new member of one of them.
//
// A type whose JSON form no table can say gets a specialization of json::Codec (see
// below); the engine itself lives in json/internal/.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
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

// A fixed list of values of different types: a record's keys, a union's variants.
// std::tuple would do, at many times the compile time, which every unit that sees a
// description paid. get<I>(pack) gives value I; pack.apply(f) calls f with them all.
namespace internal {
template <std::size_t I, class T>
struct PackLeaf {
  T value;
};
template <class S, class... T>
struct PackBase;
template <std::size_t... I, class... T>
struct PackBase<std::index_sequence<I...>, T...> : PackLeaf<I, T>... {
  constexpr explicit PackBase(const T&... t) : PackLeaf<I, T>{t}... {}
  template <class F>
  constexpr decltype(auto) apply(F&& f) const {
    return f(static_cast<const PackLeaf<I, T>&>(*this).value...);
  }
};
template <std::size_t I, class T>
constexpr const T& pack_get(const PackLeaf<I, T>& leaf) {
  return leaf.value;
}
}  // namespace internal

template <class... T>
struct Pack : internal::PackBase<std::index_sequence_for<T...>, T...> {
  static constexpr std::size_t size = sizeof...(T);
  using internal::PackBase<std::index_sequence_for<T...>, T...>::PackBase;
};

template <std::size_t I, class... T>
constexpr const auto& get(const Pack<T...>& p) {
  return internal::pack_get<I>(p);
}

// The type of value I of a Pack.
template <std::size_t I, class P>
using pack_element_t = std::remove_cvref_t<decltype(internal::pack_get<I>(std::declval<const P&>()))>;

template <class R, class... K>
struct Record {
  using type = R;
  std::string_view name;
  RecordOptions options;
  Pack<K...> keys;
};

template <class R, class... K>
constexpr Record<R, K...> record(std::string_view name, K... keys) {
  static_assert((std::is_same_v<typename K::record_type, R> && ...), "every key must belong to the record");
  return Record<R, K...>{name, RecordOptions{}, Pack<K...>(keys...)};
}

template <class R, class... K>
constexpr Record<R, K...> record(std::string_view name, RecordOptions options, K... keys) {
  static_assert((std::is_same_v<typename K::record_type, R> && ...), "every key must belong to the record");
  return Record<R, K...>{name, options, Pack<K...>(keys...)};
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
  Pack<K...> keys;
};

template <class P, class... K>
constexpr Alternative<P, K...> variant(std::string_view tag_text, std::string_view name, K... keys) {
  return Alternative<P, K...>{tag_text, name, Pack<K...>(keys...)};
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
  Pack<V...> variants;
};

template <class U, class E, class... V>
constexpr FlatUnion<U, E, V...> flat_union(std::string_view name, std::string_view tag_key, E U::*which,
                                           V... variants) {
  static_assert((std::is_same_v<typename V::payload_type, U> && ...), "flat variants describe the union itself");
  return FlatUnion<U, E, V...>{name, tag_key, which, Pack<V...>(variants...)};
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
  Pack<V...> variants;
};

template <class U, class SV, class... V>
constexpr VariantUnion<U, SV, V...> variant_union(std::string_view name, std::string_view tag_key, SV U::*which,
                                                  V... variants) {
  static_assert(std::variant_size_v<SV> == sizeof...(V), "one variant per alternative");
  return VariantUnion<U, SV, V...>{name, tag_key, which, Pack<V...>(variants...)};
}
template <class T>
concept Described = requires { json_description(tag<T>{}); };

// The description of T, evaluated once.
template <class T>
inline constexpr auto description_of = json_description(tag<T>{});

// How one type is read and written. The engine gives it for every described type and
// every kind above; a type with a form of its own specializes it with
//
//   template <Source Src> static bool read(Src& s, T& out);  // false after s failed
//   template <class W> static void write(W& w, const T& v);  // w: a Writer
//   static JsonValue to_value(const T& v);
//
// reading through the source's calls only, so that all three sources and their
// error positions keep working (protocol/local.hpp has two such codecs).
template <class T>
struct Codec;

// ---------------------------------------------------------------- entry points

// Settings of one read from text.
struct ReadOptions {
  int max_depth = kDefaultMaxDepth;  // nesting levels allowed; the next one fails
};

// Reads a T directly from one JSON document (text order, repeated keys refused,
// errors with positions).
template <class T>
Result<T> from_text(std::string_view text, const ReadOptions& options);
template <class T>
Result<T> from_text(std::string_view text, int max_depth = kDefaultMaxDepth);

// Reads a T from a value, consuming it (or from a copy of it).
template <class T>
Result<T> from_value(JsonValue&& v);
template <class T>
Result<T> from_value(const JsonValue& v);

// Reads a T from kept content (json/source.hpp), consuming it.
template <class T>
Result<T> from_kept(JsonValue&& v);

// Writes a T compact (no whitespace) or pretty (two-space indent, starting at the
// given depth), appending to out.
template <class T>
void write_compact(std::string& out, const T& v, const WriteOptions& options = {});
template <class T>
void write_pretty(std::string& out, const T& v, int depth = 0, const WriteOptions& options = {});
template <class T>
std::string to_compact(const T& v, const WriteOptions& options = {});
template <class T>
std::string to_pretty(const T& v, const WriteOptions& options = {});

// The T as a value: its object keys in ascending byte order.
template <class T>
JsonValue to_value(const T& v);

// The name of an enumeration's value, and the value of a name (exact match).
template <class E>
std::string_view enum_name(E e);
template <class E>
std::optional<E> enum_from_name(std::string_view name);

}  // namespace tarmel::json

// The engine, in the order its parts build on each other.
#include "json/internal/key_table.hpp"
#include "json/internal/codecs.hpp"
#include "json/internal/union_codec.hpp"
#include "json/internal/entry.hpp"

namespace tarmel::json {
// The member names a described record reads from an object, in table order, with the
// keys of a flattened record in its place: for tests that tie a record to a list of
// names kept elsewhere, such as a schema.
template <class T>
inline constexpr auto object_key_names = internal::object_key_names<T>();
}  // namespace tarmel::json

// A described record's or union's codec, built in one unit only. In the header, after
// the description:
//
//   namespace tarmel::json { TARMEL_JSON_CODEC(extern, ns::Type); }
//
// and TARMEL_JSON_CODEC(, ns::Type) in one .cpp of its library. Every other unit then
// calls that copy instead of building the codec, and every codec below it, again.
// Reading from kept content and to_value are left out: few types need them, and those
// build them where they are used.
#define TARMEL_JSON_CODEC(prefix, T)                                                           \
  prefix template bool internal::read_described<T, TextSource>(TextSource&, T&);           \
  prefix template bool internal::read_described<T, ValueSource>(ValueSource&, T&);         \
  prefix template void internal::write_described<T, CompactWriter>(CompactWriter&, const T&); \
  prefix template void internal::write_described<T, PrettyWriter>(PrettyWriter&, const T&)
