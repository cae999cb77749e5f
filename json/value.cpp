#include "json/value.hpp"

#include <algorithm>

namespace tarmel::json {

namespace {

// std::string compares through char_traits<char>, which orders as unsigned bytes.
bool key_less(const JsonMember& a, const JsonMember& b) { return a.key < b.key; }

}  // namespace

JsonObject JsonObject::from_members(std::vector<JsonMember>&& members) {
  JsonObject o;
  o.members_ = std::move(members);
  auto& m = o.members_;
  const std::size_t n = m.size();
  if (n < 2) return o;
  // Objects are small as a rule and often nearly sorted: insertion sort, which is
  // stable, so among equal keys the later one stays behind the earlier one.
  bool sorted = true;
  for (std::size_t i = 1; i < n; ++i) {
    if (m[i].key < m[i - 1].key) {
      sorted = false;
      break;
    }
  }
  if (!sorted) {
    if (n <= 32) {
      for (std::size_t i = 1; i < n; ++i) {
        if (!(m[i].key < m[i - 1].key)) continue;
        JsonMember tmp = std::move(m[i]);
        std::size_t j = i;
        while (j > 0 && tmp.key < m[j - 1].key) {
          m[j] = std::move(m[j - 1]);
          --j;
        }
        m[j] = std::move(tmp);
      }
    } else {
      std::stable_sort(m.begin(), m.end(), key_less);
    }
  }
  // Keep the last of equal keys.
  std::size_t out = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (i + 1 < n && m[i + 1].key == m[i].key) continue;
    if (out != i) m[out] = std::move(m[i]);
    ++out;
  }
  m.erase(m.begin() + static_cast<std::ptrdiff_t>(out), m.end());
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
