#pragma once

// Part of json/record.hpp, which includes it; include that header instead.
//
// The engine's inside: what it knows of a description, and the reading and writing of
// one list of keys (a record's body, or one variant's). Record authors do not use
// these; see json/record.hpp.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "json/error.hpp"
#include "json/source.hpp"
#include "json/value.hpp"
#include "json/writer.hpp"

namespace tarmel::json::internal {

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

// Peeks the next value and fails with the invalid-type error unless it has the shape.
template <Source Src>
bool expect_shape(Src& s, Shape want, std::string_view expected) {
  Shape sh{};
  if (!s.peek(sh)) return false;
  return sh == want || s.fail_type(expected);
}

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

  // What reading needs of the table, worked out at compile time.
  struct Info {
    RecordOptions options;  // the record's settings, for the rules that depend on them
    std::array<std::string_view, N> names;
    std::array<bool, N> required;
    std::array<bool, N> left_out_ok;
    std::array<std::uint16_t, N> by_name;  // key positions in byte order of their names
    std::array<bool, N> flat;              // flattened: matched by no member name
    bool has_flat = false;
  };

  static constexpr Info info(const Pack<K...>& keys, RecordOptions ro) {
    Info in{};
    in.options = ro;
    std::size_t i = 0;
    keys.apply([&](const auto&... k) {
      ((in.names[i] = k.name, in.required[i] = required(k), in.left_out_ok[i] = left_out_ok(k, ro),
        in.flat[i] = k.options.has(flattened), in.has_flat = in.has_flat || in.flat[i], ++i),
       ...);
    });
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

  template <std::size_t I, Source Src>
  static bool read_key(const Pack<K...>& keys, Src& s, P& out) {
    const auto& k = pack_get<I>(keys);
    return Codec<typename pack_element_t<I, Pack<K...>>::member_type>::read(s, out.*(k.member));
  }

  template <Source Src, std::size_t... I>
  static bool read_index(const Pack<K...>& keys, std::size_t i, Src& s, P& out, std::index_sequence<I...>) {
    bool ok = false;
    (void)((i == I ? (ok = read_key<I>(keys, s, out), true) : false) || ...);
    return ok;
  }

  template <Source Src>
  static bool read_member(const Pack<K...>& keys, std::size_t i, Src& s, P& out) {
    return read_index(keys, i, s, out, std::index_sequence_for<K...>{});
  }

  // HasFlat is in.has_flat: a table without flattened keys does not build the
  // kept-content reading of its keys.
  template <bool HasFlat, Source Src>
  static bool read_object(const Pack<K...>& keys, const Info& in, Src& s, P& out) {
    typename Src::ObjectFrame f;
    if (!s.begin_object(f)) return false;
    std::array<bool, N == 0 ? 1 : N> seen{};
    std::size_t cursor = 0;
    [[maybe_unused]] std::vector<JsonMember> rest;  // the members left to the flattened keys
    for (;;) {
      std::string_view key;
      const int r = s.next_key(f, key);
      if (r < 0) return unwind(s, f);
      if (r == 0) break;
      int i = Src::kKeysAscending ? find_ascending(in, key, cursor) : -1;
      if (i < 0) i = find(in, key);  // any order, and keys the record does not know
      if (i < 0 && in.options.keys_any_case) i = find_any_case(in, key);
      if constexpr (HasFlat) {
        if (i < 0) {
          std::string k(key);
          JsonValue v;
          if (!s.begin_member_value(f) || !s.take_kept(v)) return unwind(s, f);
          rest.push_back(JsonMember{std::move(k), std::move(v)});
          continue;
        }
      }
      if (i < 0) {
        if (!s.skip_member_value(f)) return unwind(s, f);
        continue;
      }
      if (seen[static_cast<std::size_t>(i)] && !in.options.last_duplicate_wins) {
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
    if constexpr (HasFlat)
      return read_flattened(keys, in, s, std::move(rest), out);
    else
      return true;
  }

  // Each flattened key reads its record from the members the others left.
  template <Source Src>
  static bool read_flattened(const Pack<K...>& keys, const Info& in, Src& s, std::vector<JsonMember>&& rest,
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

  // A union's variant (VariantArray) says "N elements in sequence" for an over-long
  // array on every path; a record as its source says (Source::end_record_array).
  template <bool VariantArray = false, Source Src>
  static bool read_array(const Pack<K...>& keys, const Info& in, const LengthText& length, Src& s, P& out) {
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
    if constexpr (VariantArray) {
      const std::size_t n = s.length(f);
      if (n > N) {
        s.fail_struct(errors::invalid_length(n, errors::sequence_length_text(N)));
        return unwind(s, f);
      }
      return s.end_array(f);
    } else {
      return s.end_record_array(f);
    }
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

  // Calls f(name, member) for each member that is written, in key order, with the
  // members of flattened keys in their place: one walk for a writer and for a value.
  template <class F>
  static void each_written_member(const Pack<K...>& keys, const P& v, F&& f) {
    keys.apply([&](const auto&... k) {
      (
          [&] {
            const auto& m = v.*(k.member);
            using M = std::decay_t<decltype(m)>;
            if constexpr (requires { typename Codec<M>::Table; }) {
              if (k.options.has(flattened)) {
                Codec<M>::Table::each_written_member(Codec<M>::desc.keys, m, f);
                return;
              }
            }
            if (is_unset_or_skipped(m, k.options)) return;
            f(std::string_view(k.name), m);
          }(),
          ...);
    });
  }

  // Writes the keys as members of an object that is already open.
  template <class W>
  static void write_members(const Pack<K...>& keys, W& w, const P& v, bool& first) {
    each_written_member(keys, v, [&](std::string_view name, const auto& m) {
      w.key(name, first);
      first = false;
      Codec<std::decay_t<decltype(m)>>::write(w, m);
    });
  }

  static void set_members(const Pack<K...>& keys, JsonObject& o, const P& v) {
    each_written_member(keys, v, [&](std::string_view name, const auto& m) {
      o.set(std::string(name), Codec<std::decay_t<decltype(m)>>::to_value(m));
    });
  }
};

template <class P, class... K>
KeyTable<P, K...> key_table_of(const Pack<K...>&);

// What json::object_key_names (json/record.hpp) lists: a record's keys in table order,
// a flattened key replaced by the keys of its record.
template <class M>
constexpr bool is_described_record() {
  if constexpr (Described<M>)
    return is_record_desc<std::remove_cvref_t<decltype(description_of<M>)>>::value;
  else
    return false;
}

template <class T>
constexpr std::size_t object_key_count();

template <class Key>
constexpr std::size_t object_key_count_of(const Key& k) {
  if constexpr (is_described_record<typename Key::member_type>()) {
    if (k.options.has(flattened)) return object_key_count<typename Key::member_type>();
  }
  return 1;
}

template <class T>
constexpr std::size_t object_key_count() {
  static_assert(is_described_record<T>(), "only a record has keys to list");
  return description_of<T>.keys.apply([](const auto&... k) { return (std::size_t{0} + ... + object_key_count_of(k)); });
}

template <class T>
constexpr std::array<std::string_view, object_key_count<T>()> object_key_names() {
  std::array<std::string_view, object_key_count<T>()> out{};
  std::size_t i = 0;
  description_of<T>.keys.apply([&](const auto&... k) {
    (
        [&] {
          using M = typename std::remove_cvref_t<decltype(k)>::member_type;
          if constexpr (is_described_record<M>()) {
            if (k.options.has(flattened)) {
              for (std::string_view name : object_key_names<M>()) out[i++] = name;
              return;
            }
          }
          out[i++] = k.name;
        }(),
        ...);
  });
  return out;
}

}  // namespace tarmel::json::internal
