/*
 * Reads and writes unions whose variant is named by a tag string under desc.tag_key. Reading
 * accepts an object or an array: a first pass takes the tag and keeps every other member or
 * element as a JsonValue, then second_pass reads the chosen variant's keys from that kept content.
 * Writing gives an object with the tag first, then the active variant's members; to_value builds
 * the same shape as a JsonObject. The active variant comes from desc.which: for flat descriptions
 * it is an index-like member and the union itself is the payload, otherwise it is a member with
 * index(), emplace and std::get.
 */
#pragma once

// Part of json/record.hpp, which includes it; include that header instead.
//
// Internally tagged unions: the tag under one key beside the variant's members, or
// first in the array form.
// Reading keeps every member but the tag as it meets them (so a bad tag is reported
// before any bad member), then reads the variant's keys from what it kept.

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "json/error.hpp"
#include "json/source.hpp"
#include "json/value.hpp"

namespace tarmel::json {

namespace internal {
// A plain class template, for the reasons RecordCodec is one (codecs.hpp).
template <class U>
struct UnionCodec {
  using Desc = std::decay_t<decltype(description_of<U>)>;
  static constexpr const Desc& desc = description_of<U>;
  using Variants = decltype(Desc::variants);
  static constexpr std::size_t N = Variants::size;

  // Built once, on first call, and shared by every later type error for this union.
  static const std::string& expecting() {
    static const std::string text = std::string("internally tagged enum ") + std::string(desc.name);
    return text;
  }
  // Tags in the order of desc.variants, so a tag's position is the index that active, start and
  // payload use.
  static const std::array<std::string_view, N>& tags() {
    static const std::array<std::string_view, N> t = [] {
      std::array<std::string_view, N> a{};
      std::size_t i = 0;
      desc.variants.apply([&](const auto&... v) { ((a[i++] = v.tag), ...); });
      return a;
    }();
    return t;
  }
  static const std::string& tags_text() {
    static const std::string text = errors::variant_list(tags().data(), N);
    return text;
  }
  // Flat: the which member converted to an index. Otherwise the variant's own index(). Either way
  // it indexes tags().
  static std::size_t active(const U& u) {
    if constexpr (Desc::flat)
      return static_cast<std::size_t>(u.*(desc.which));
    else
      return (u.*(desc.which)).index();
  }
  static std::string_view tag_of(const U& u) { return tags()[active(u)]; }

  template <std::size_t I>
  using Payload = typename pack_element_t<I, Variants>::payload_type;

  // Makes variant I the active one and gives its payload.
  template <std::size_t I>
  static Payload<I>& start(U& u) {
    // Flat: only the discriminant is set to I, and the union is returned as the payload.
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

  // Linear search over the N tags. With tags {"a","b"}, the name "b" gives index 1. An unknown
  // name fails, and the message lists every tag.
  template <Source Src>
  static bool read_tag(Src& s, std::size_t& index) {
    Shape sh{};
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

  // Reads variant I's keys from the kept content, with the rules of the path it came
  // by: from a value, a value's; from text or kept content, kept content's.
  template <std::size_t I, class Content>
  static bool read_variant(Content& cs, JsonValue& content, U& out) {
    const auto& v = pack_get<I>(desc.variants);
    auto& p = start<I>(out);
    using Table = decltype(internal::key_table_of<Payload<I>>(v.keys));
    // Computed at compile time, with default RecordOptions.
    static constexpr auto info = Table::info(pack_get<I>(desc.variants).keys, RecordOptions{});
    // Object content comes from the object form, array content from the array form. A variant with
    // no keys accepts any object but only an empty array: ["unit", 1] leaves n = 1 and fails with
    // an expected length of 0.
    if (content.is_object()) {
      if constexpr (Table::N == 0) return true;
      return Table::template read_object<info.has_flat>(v.keys, info, cs, p);
    }
    if constexpr (Table::N == 0) {
      const std::size_t n = content.as_array().size();
      if (n != 0) return cs.fail_struct(errors::invalid_length(n, errors::sequence_length_text(0)));
      return true;
    } else {
      static const std::string prefix = std::string("struct variant ") + std::string(desc.name) + "::";
      return Table::template read_array<true>(v.keys, info, internal::LengthText{prefix, v.name}, cs, p);
    }
  }

  template <class Content, std::size_t... I>
  static bool read_variant_index(std::size_t i, Content& cs, JsonValue& content, U& out,
                                 std::index_sequence<I...>) {
    bool ok = false;
    (void)((i == I ? (ok = read_variant<I>(cs, content, out), true) : false) || ...);
    return ok;
  }

  template <Source Src>
  static bool second_pass(Src& s, std::size_t index, JsonValue& content, U& out) {
    using Content = std::conditional_t<std::is_same_v<Src, ValueSource>, ValueSource, KeptSource>;
    Content cs(content);
    if (read_variant_index(index, cs, content, out, std::make_index_sequence<N>{})) return true;
    // The inner source's error is reported again on s with its message only, so its position is
    // the outer source's.
    return s.fail_struct(cs.take_error().message);
  }

  template <Source Src>
  static bool read(Src& s, U& out) {
    return read_described<U>(s, out);
  }
  template <Source Src>
  static bool read_body(Src& s, U& out) {
    Shape sh{};
    if (!s.peek(sh)) return false;
    if (sh == Shape::Object) return read_object(s, out);
    if (sh == Shape::Array) return read_array(s, out);
    return s.fail_type(expecting());
  }

  template <Source Src>
  static bool read_object(Src& s, U& out) {
    typename Src::ObjectFrame f;
    if (!s.begin_object(f)) return false;
    std::size_t index = 0;
    bool have_tag = false;
    std::vector<JsonMember> kept;
    // The tag is read as soon as its key is met. Every other member is kept in document order,
    // with its key copied because the view may not outlive next_key.
    for (;;) {
      std::string_view key;
      const int r = s.next_key(f, key);
      if (r < 0) return unwind(s, f);
      if (r == 0) break;
      if (key == desc.tag_key) {
        // A second tag key is an error, not an override.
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
    // Checked once the object is closed, because the tag may come after any member.
    if (!have_tag) {
      s.fail_struct(errors::missing_field(desc.tag_key));
      return unwind(s, f);
    }
    // The outer object is finished before the second pass, so s stands past it while the variant's
    // keys are read.
    if (!s.end_object(f)) return false;
    JsonValue content(JsonObject::in_document_order(std::move(kept)));
    return second_pass(s, index, content, out);
  }

  template <Source Src>
  static bool read_array(Src& s, U& out) {
    typename Src::ArrayFrame f;
    if (!s.begin_array(f)) return false;
    // The array form needs the tag as its first element: an empty array reports the tag as
    // missing.
    int r = s.next_element(f);
    if (r < 0) return unwind(s, f);
    if (r == 0) {
      s.fail_struct(errors::missing_field(desc.tag_key));
      return unwind(s, f);
    }
    std::size_t index = 0;
    if (!read_tag(s, index)) return unwind(s, f);
    // The remaining elements are kept as one array, for read_array<true> to match against the
    // variant's keys by position.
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


  template <std::size_t I, class W>
  static void write_variant(W& w, const U& u, bool& first) {
    const auto& v = pack_get<I>(desc.variants);
    using Table = decltype(internal::key_table_of<Payload<I>>(v.keys));
    Table::write_members(v.keys, w, payload<I>(u), first);
  }

  template <class W, std::size_t... I>
  static void write_index(W& w, const U& u, bool& first, std::index_sequence<I...>) {
    const std::size_t i = active(u);
    (void)((i == I ? (write_variant<I>(w, u, first), true) : false) || ...);
  }

  template <class W>
  static void write(W& w, const U& u) {
    write_described(w, u);
  }
  template <class W>
  static void write_body(W& w, const U& u) {
    // Always the object form, never the array form. The tag key uses first = true, then first is
    // cleared so each variant member is written after a separator.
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
    (void)((i == I ? (decltype(internal::key_table_of<Payload<I>>(pack_get<I>(desc.variants).keys))::set_members(
                          pack_get<I>(desc.variants).keys, o, payload<I>(u)),
                      true)
                   : false) ||
           ...);
  }

  static JsonValue to_value(const U& u) {
    JsonObject o;
    // The tag is set before the active variant's members.
    o.set(std::string(desc.tag_key), JsonValue(tag_of(u)));
    set_index(o, u, std::make_index_sequence<N>{});
    return JsonValue(std::move(o));
  }
};

// The class that holds a described record's or union's codec.
template <class T>
using DescribedCodec =
    std::conditional_t<is_union_desc<std::decay_t<decltype(description_of<T>)>>::value, UnionCodec<T>, RecordCodec<T>>;

// UnionCodec::read comes here and is sent back to read_body through DescribedCodec, which chooses
// between the union codec and RecordCodec by is_union_desc.
template <class T, Source Src>
bool read_described(Src& s, T& out) {
  return DescribedCodec<T>::read_body(s, out);
}
template <class T, class W>
void write_described(W& w, const T& v) {
  DescribedCodec<T>::write_body(w, v);
}
}  // namespace internal

template <class T>
concept DescribedUnion = Described<T> && internal::is_union_desc<std::decay_t<decltype(description_of<T>)>>::value;

// Every described union gets this codec through inheritance, with all members static.
template <DescribedUnion U>
struct Codec<U> : internal::UnionCodec<U> {};

}  // namespace tarmel::json
