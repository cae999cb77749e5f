// Arbitrary bytes into the value reader and the direct record readers. Besides not
// crashing: text that reads as a value writes compact, and that output reads back to
// an equal value and writes the same bytes.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "json/reader.hpp"
#include "json/record.hpp"
#include "json/writer.hpp"
#include "protocol/error.hpp"
#include "protocol/segmentation.hpp"

using namespace tarmel;

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

template <class T>
void read_record(std::string_view text, const json::Result<json::JsonValue>& value) {
  auto direct = json::from_text<T>(text);
  if (direct.ok()) {
    // What reads directly also reads through a value, to the same record.
    check(value.ok());
    auto through = json::from_value<T>(json::JsonValue(*value));
    check(through.ok());
    check(json::to_compact(*through) == json::to_compact(*direct));
    // And what it writes reads back to the same bytes.
    const std::string once = json::to_pretty(*direct);
    auto again = json::from_text<T>(once);
    check(again.ok());
    check(json::to_pretty(*again) == once);
  } else {
    check(direct.error().has_position);
  }
  if (value.ok()) {
    auto r = json::from_value<T>(json::JsonValue(*value));
    if (!r.ok()) check(!r.error().has_position);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto value = json::parse(text);
  if (value.ok()) {
    const std::string compact = json::to_compact(*value);
    auto back = json::parse(compact);
    check(back.ok());
    check(*back == *value);
    check(json::to_compact(*back) == compact);
    auto pretty = json::parse(json::to_pretty(*value));
    check(pretty.ok() && *pretty == *value);
  } else {
    check(value.error().has_position);
  }

  // Document order with repeats reads the same texts.
  json::TextReader kept_reader(text);
  json::JsonValue kept;
  const bool kept_ok = kept_reader.parse_value(kept, json::ObjectOrder::Document) && kept_reader.finish();
  check(kept_ok == value.ok());
  if (kept_ok) check(json::to_compact(json::sorted_value(std::move(kept))) == json::to_compact(*value));

  read_record<protocol::Bounds>(text, value);
  read_record<protocol::BridgeError>(text, value);
  return 0;
}
