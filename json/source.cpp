/*
 * Holds source helpers: found_text names a value the way error messages do, and sorted_value
 * rebuilds kept content into a plain value.
 */
#include "json/source.hpp"

namespace tarmel::json {

std::string found_text(const JsonValue& v) {
  switch (v.kind()) {
    case JsonValue::Kind::Null: return "null";
    case JsonValue::Kind::Bool: return errors::found_bool(v.as_bool());
    case JsonValue::Kind::U64: return errors::found_u64(v.as_u64());
    case JsonValue::Kind::I64: return errors::found_i64(v.as_i64());
    case JsonValue::Kind::F64: return errors::found_f64(v.as_f64());
    case JsonValue::Kind::String: return errors::found_string(v.as_string());
    case JsonValue::Kind::Array: return "sequence";
    case JsonValue::Kind::Object: return "map";
  }
  // Reached only if kind() gives a value outside the listed kinds.
  return "null";
}

JsonValue sorted_value(JsonValue&& kept) {
  if (kept.is_array()) {
    // Arrays keep their element order; only the objects inside them are rebuilt.
    for (auto& e : kept.as_array()) e = sorted_value(std::move(e));
    return std::move(kept);
  }
  if (kept.is_object()) {
    auto members = kept.as_object().members();
    for (auto& m : members) m.value = sorted_value(std::move(m.value));
    // Member values are converted depth-first before from_range builds the new object, so nested
    // objects are rebuilt too.
    return JsonValue(JsonObject::from_range(members.data(), members.data() + members.size()));
  }
  return std::move(kept);
}

}  // namespace tarmel::json
