/*
 * Defines the Codec specializations for bool, std::string, integers, double, any JsonValue,
 * JsonObject, optionals, vectors, described records and described enumerations. Each has three
 * static members. read takes one value from a Source, usually peeking its shape first, and on a
 * mismatch returns whatever the source's fail_type or fail_value returns. write drives a writer W,
 * and to_value builds a JsonValue. Optionals and vectors call the codec of their element, so
 * nested types compose. Records forward to read_described and write_described and keep their key
 * table in internal::RecordCodec.
 */
#pragma once

// Part of json/record.hpp, which includes it; include that header instead.
//
// The codecs of the value kinds a key can hold: scalars, lists, optionals, any JSON
// value, JSON objects, and described records and enumerations. Unions are in
// union_codec.hpp.

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "json/error.hpp"
#include "json/source.hpp"
#include "json/value.hpp"
#include "json/writer.hpp"

namespace tarmel::json {


template <>
struct Codec<bool> {
  template <Source Src>
  static bool read(Src& s, bool& out) {
    return internal::expect_shape(s, Shape::Bool, "a boolean") && s.take_bool(out);
  }
  template <class W>
  static void write(W& w, bool v) {
    w.boolean(v);
  }
  static JsonValue to_value(bool v) { return JsonValue(v); }
};

template <>
struct Codec<std::string> {
  template <Source Src>
  static bool read(Src& s, std::string& out) {
    return internal::expect_shape(s, Shape::String, "a string") && s.take_string(out);
  }
  template <class W>
  static void write(W& w, const std::string& v) {
    w.string(v);
  }
  static JsonValue to_value(const std::string& v) { return JsonValue(v); }
};


template <class I>
  requires(std::is_integral_v<I> && !std::is_same_v<I, bool>)
struct Codec<I> {
  template <Source Src>
  static bool read(Src& s, I& out) {
    // The expected text names the target width, for example "u8" for an unsigned 8-bit I, and
    // appears in every error below.
    constexpr std::string_view expected = internal::integer_expected<I>();
    Number n;
    if (!internal::expect_shape(s, Shape::Number, expected) || !s.take_number(n)) return false;
    switch (n.kind) {
      case JsonValue::Kind::U64:
        // The bound is checked before the cast, so 300 read into a uint8_t fails with "invalid
        // value: integer `300`, expected u8" instead of wrapping.
        if (n.u > static_cast<std::uint64_t>(std::numeric_limits<I>::max()))
          return s.fail_value(errors::invalid_value(errors::found_u64(n.u), expected));
        out = static_cast<I>(n.u);
        return true;
      case JsonValue::Kind::I64:
        // An unsigned target refuses every I64 number; a signed one compares it with the minimum
        // of I.
        if constexpr (std::is_unsigned_v<I>) {
          return s.fail_value(errors::invalid_value(errors::found_i64(n.i), expected));
        } else {
          if (n.i < static_cast<std::int64_t>(std::numeric_limits<I>::min()))
            return s.fail_value(errors::invalid_value(errors::found_i64(n.i), expected));
          out = static_cast<I>(n.i);
          return true;
        }
      // A floating number is an invalid type, not an invalid value, for any integer, for example
      // "invalid type: floating point `1.5`, expected i32".
      default: return s.fail_value(errors::invalid_type(errors::found_f64(n.f), expected));
    }
  }
  template <class W>
  static void write(W& w, I v) {
    // Signed types are written through i64 and unsigned ones through u64, the value widened by the
    // call.
    if constexpr (std::is_signed_v<I>)
      w.i64(v);
    else
      w.u64(v);
  }
  static JsonValue to_value(I v) { return JsonValue(v); }
};

template <>
struct Codec<double> {
  template <Source Src>
  static bool read(Src& s, double& out) {
    Number n;
    if (!internal::expect_shape(s, Shape::Number, "f64") || !s.take_number(n)) return false;
    // Every number kind is accepted and integers are converted; integers beyond 2^53 in magnitude
    // round to the nearest double.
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
  template <Source Src>
  static bool read(Src& s, JsonValue& out) {
    // take_any accepts whatever value comes next, so no shape is checked.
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
  template <Source Src>
  static bool read(Src& s, JsonObject& out) {
    return internal::expect_shape(s, Shape::Object, "a map") && s.take_object(out);
  }
  template <class W>
  static void write(W& w, const JsonObject& o) {
    w.begin_object();
    // first tells key whether a separator is needed; end_object is told whether any member was
    // written.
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
  template <Source Src>
  static bool read(Src& s, std::optional<T>& out) {
    Shape sh{};
    // Only null gives an empty optional. Any other shape is read as T into a freshly emplaced
    // value, so a failed read leaves out holding a partly read T.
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
  template <Source Src>
  static bool read(Src& s, std::vector<T, A>& out) {
    if (!internal::expect_shape(s, Shape::Array, "a sequence")) return false;
    typename Src::ArrayFrame f;
    if (!s.begin_array(f)) return false;
    out.clear();
    // out is cleared so that a reused vector holds only the elements read, and size_hint lets it
    // reserve ahead.
    out.reserve(s.size_hint(f));
    for (;;) {
      // next_element is negative on error, zero at the end and positive before each element; every
      // failure goes through unwind with the frame still open.
      const int r = s.next_element(f);
      if (r < 0) return unwind(s, f);
      if (r == 0) break;
      // Each element is default-constructed in place and then read into, so T must be
      // default-constructible.
      out.emplace_back();
      if (!Codec<T>::read(s, out.back())) return unwind(s, f);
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

// Records. The codec lives in internal::RecordCodec, a plain class template: GCC 12
// gives the members of a constrained partial specialization internal linkage when
// Codec has others, so every unit would keep a copy of its own. Its read and write go
// through read_described and write_described, functions of their own that
// TARMEL_JSON_CODEC (json/record.hpp) names: naming them builds no codec class, so a
// unit that only includes a record's header pays nothing for its codec.
namespace internal {
template <class T, Source Src>
bool read_described(Src& s, T& out);  // defined in union_codec.hpp
template <class T, class W>
void write_described(W& w, const T& v);

template <class R>
struct RecordCodec {
  static constexpr const auto& desc = description_of<R>;
  using Table = decltype(internal::key_table_of<R>(desc.keys));
  // info is worked out at compile time from the keys and the record options: names, required and
  // left-out flags, the by-name order and the flattened flags.
  static constexpr auto info = Table::info(desc.keys, desc.options);

  // "struct R"
  static const std::string& expecting() {
    // Built once on first use and never freed, so the returned reference stays valid.
    static const std::string text = std::string("struct ") + std::string(desc.name);
    return text;
  }

  template <Source Src>
  static bool read(Src& s, R& out) {
    return read_described<R>(s, out);
  }
  template <class W>
  static void write(W& w, const R& v) {
    write_described(w, v);
  }
  static JsonValue to_value(const R& v) {
    JsonObject o;
    Table::set_members(desc.keys, o, v);
    return JsonValue(std::move(o));
  }

  template <Source Src>
  static bool read_body(Src& s, R& out) {
    Shape sh{};
    if (!s.peek(sh)) return false;
    // An object is matched by member names. An array is read by position only when no key is
    // flattened. Any other shape fails as an invalid type naming "struct R".
    if (sh == Shape::Object) return Table::template read_object<info.has_flat>(desc.keys, info, s, out);
    if (sh == Shape::Array && !info.has_flat)
      return Table::read_array(desc.keys, info, internal::LengthText{"struct ", desc.name}, s, out);
    return s.fail_type(expecting());
  }
  template <class W>
  static void write_body(W& w, const R& v) {
    w.begin_object();
    bool first = true;
    // write_members clears first once a member is written, so end_object(!first) knows whether the
    // object is empty; skipped keys write nothing.
    Table::write_members(desc.keys, w, v, first);
    w.end_object(!first);
  }
};
}  // namespace internal

template <class T>
concept DescribedRecord = Described<T> && internal::is_record_desc<std::decay_t<decltype(description_of<T>)>>::value;

template <DescribedRecord R>
struct Codec<R> : internal::RecordCodec<R> {};

// Enumerations without data: a name string; from a value or kept content also an
// object whose one member names the variant and holds null.
template <Described E>
  requires internal::is_enum_desc<std::decay_t<decltype(description_of<E>)>>::value
struct Codec<E> {
  static constexpr const auto& desc = description_of<E>;
  // Value i is named desc.names[i]. from_name returns the index cast to E and name_of indexes by
  // the value, so the enumerators must run from 0 to N-1 in name order.
  static constexpr std::size_t N = desc.names.size();

  static const std::string& names_text() {
    // Built once, for example "`Red` or `Blue`", and reused by every unknown-variant error of E.
    static const std::string text = errors::variant_list(desc.names.data(), N);
    return text;
  }
  static std::optional<E> from_name(std::string_view name) {
    for (std::size_t i = 0; i < N; ++i)
      if (desc.names[i] == name) return static_cast<E>(i);
    return std::nullopt;
  }
  static std::string_view name_of(E e) { return desc.names[static_cast<std::size_t>(e)]; }

  template <Source Src>
  static bool read(Src& s, E& out) {
    Shape sh{};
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
      // Exactly one member is allowed, and its key must name a variant. {"Red":null} reads Red,
      // while {} or two members fail with "invalid value: map, expected map with a single key".
      if (members.size() != 1) return s.fail_value(errors::invalid_value("map", "map with a single key"));
      auto e = from_name(members[0].key);
      if (!e) return s.fail_value(errors::unknown_variant(members[0].key, names_text()));
      const JsonValue& unit = members[0].value;
      // An empty object in place of null is accepted only from kept content (Src::kKept); any
      // other value fails as an invalid type, expected "unit".
      const bool empty_object = Src::kKept && unit.is_object() && unit.as_object().empty();
      if (!unit.is_null() && !empty_object) return s.fail_value(errors::invalid_type(found_text(unit), "unit"));
      out = *e;
      return true;
    }
    return s.fail_type("string or map");
  }
  template <class W>
  static void write(W& w, E v) {
    // Writing always gives the name string, never the object form.
    w.string(name_of(v));
  }
  static JsonValue to_value(E v) { return JsonValue(name_of(v)); }
};


}  // namespace tarmel::json
