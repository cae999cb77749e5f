#include "json/value.hpp"

#include <algorithm>

namespace tarmel::json {

namespace {

// Byte order of keys. Keys are short and differ early, so a plain loop beats memcmp.
inline bool key_less(const std::string& a, const std::string& b) {
  const std::size_t n = a.size() < b.size() ? a.size() : b.size();
  const auto* x = reinterpret_cast<const unsigned char*>(a.data());
  const auto* y = reinterpret_cast<const unsigned char*>(b.data());
  for (std::size_t i = 0; i < n; ++i)
    if (x[i] != y[i]) return x[i] < y[i];
  return a.size() < b.size();
}

}  // namespace

JsonObject JsonObject::from_range(JsonMember* first, JsonMember* last) {
  JsonObject o;
  const std::size_t n = static_cast<std::size_t>(last - first);
  o.members_.reserve(n);
  bool sorted = true;
  for (std::size_t i = 1; i < n; ++i) {
    if (!key_less(first[i - 1].key, first[i].key)) {
      sorted = false;
      break;
    }
  }
  if (sorted) {
    for (JsonMember* m = first; m != last; ++m) o.members_.push_back(std::move(*m));
    return o;
  }
  // Sort positions rather than members: a stable insertion sort for the small objects
  // that are the rule, a stable sort beyond.
  std::uint32_t small[64];
  std::vector<std::uint32_t> large;
  std::uint32_t* idx = small;
  if (n > 64) {
    large.resize(n);
    idx = large.data();
  }
  for (std::size_t i = 0; i < n; ++i) idx[i] = static_cast<std::uint32_t>(i);
  auto less = [first](std::uint32_t a, std::uint32_t b) { return key_less(first[a].key, first[b].key); };
  if (n <= 64) {
    for (std::size_t i = 1; i < n; ++i) {
      const std::uint32_t v = idx[i];
      std::size_t j = i;
      while (j > 0 && less(v, idx[j - 1])) {
        idx[j] = idx[j - 1];
        --j;
      }
      idx[j] = v;
    }
  } else {
    std::stable_sort(idx, idx + n, less);
  }
  // Of equal keys the last one in the text stays.
  for (std::size_t i = 0; i < n; ++i) {
    if (i + 1 < n && first[idx[i + 1]].key == first[idx[i]].key) continue;
    o.members_.push_back(std::move(first[idx[i]]));
  }
  return o;
}

JsonObject JsonObject::from_members(std::vector<JsonMember>&& members) {
  return from_range(members.data(), members.data() + members.size());
}

JsonObject JsonObject::from_sorted_unique(std::vector<JsonMember>&& members) {
  JsonObject o;
  o.members_ = std::move(members);
  return o;
}

JsonObject JsonObject::in_document_order(std::vector<JsonMember>&& members) {
  JsonObject o;
  o.members_ = std::move(members);
  return o;
}

const JsonValue* JsonObject::find(std::string_view key) const {
  auto it = std::lower_bound(members_.begin(), members_.end(), key,
                             [](const JsonMember& m, std::string_view k) { return std::string_view(m.key) < k; });
  if (it != members_.end() && it->key == key) return &it->value;
  return nullptr;
}

JsonValue* JsonObject::find(std::string_view key) {
  return const_cast<JsonValue*>(static_cast<const JsonObject*>(this)->find(key));
}

JsonValue& JsonObject::set(std::string key, JsonValue value) {
  auto it = std::lower_bound(members_.begin(), members_.end(), std::string_view(key),
                             [](const JsonMember& m, std::string_view k) { return std::string_view(m.key) < k; });
  if (it != members_.end() && it->key == key) {
    it->value = std::move(value);
    return it->value;
  }
  it = members_.insert(it, JsonMember{std::move(key), std::move(value)});
  return it->value;
}

JsonValue& JsonObject::operator[](std::string_view key) {
  if (JsonValue* v = find(key)) return *v;
  return set(std::string(key), JsonValue());
}

bool JsonObject::erase(std::string_view key) {
  auto it = std::lower_bound(members_.begin(), members_.end(), key,
                             [](const JsonMember& m, std::string_view k) { return std::string_view(m.key) < k; });
  if (it == members_.end() || it->key != key) return false;
  members_.erase(it);
  return true;
}

bool operator==(const JsonObject& a, const JsonObject& b) { return a.members_ == b.members_; }

void JsonValue::copy_from(const JsonValue& o) {
  switch (o.kind_) {
    case Kind::String: new (&s_) std::string(o.s_); break;
    case Kind::Array: new (&a_) JsonArray(o.a_); break;
    case Kind::Object: new (&o_) JsonObject(o.o_); break;
    default: u_ = o.u_; break;
  }
  kind_ = o.kind_;
}

JsonValue& JsonValue::set(std::string key, JsonValue value) {
  if (kind_ != Kind::Object) *this = JsonValue(JsonObject());
  return o_.set(std::move(key), std::move(value));
}

bool operator==(const JsonValue& a, const JsonValue& b) {
  if (a.kind_ != b.kind_) return false;
  switch (a.kind_) {
    case JsonValue::Kind::Null: return true;
    case JsonValue::Kind::Bool: return a.b_ == b.b_;
    case JsonValue::Kind::U64: return a.u_ == b.u_;
    case JsonValue::Kind::I64: return a.i_ == b.i_;
    // Bit equality, so -0.0 and 0.0 differ as their texts do.
    case JsonValue::Kind::F64: return a.u_ == b.u_;
    case JsonValue::Kind::String: return a.s_ == b.s_;
    case JsonValue::Kind::Array: return a.a_ == b.a_;
    case JsonValue::Kind::Object: return a.o_ == b.o_;
  }
  return false;
}

}  // namespace tarmel::json
