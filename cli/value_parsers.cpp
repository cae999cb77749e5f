/*
 * Turns option texts and batch-file bytes into checked values, each parser returning the value or
 * a Failure whose message the user sees. The byte-size and format-list parsers clean their input
 * the same way: they trim Unicode white space, then lower-case ASCII letters, so suffixes and
 * names match in any case. The batch parser first reads a plain JSON value, so that when the typed
 * read fails it can walk the steps again and name the one at fault.
 */
#include "cli/value_parsers.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "json/reader.hpp"
#include "protocol/search.hpp"

namespace tarmel::cli {

namespace {

// Only A to Z change; every other byte, including those of UTF-8 characters, passes through.
void ascii_lower(std::string& s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
}

}  // namespace

protocol::read::ReadFormat wire_format(ReadOutputFormat f) {
  using protocol::read::ReadFormat;
  // Compact has no case here, so it falls to the default and is requested as Json.
  switch (f) {
    case ReadOutputFormat::Text:
      return ReadFormat::Text;
    case ReadOutputFormat::Chunks:
      return ReadFormat::Chunks;
    default:
      return ReadFormat::Json;
  }
}

Outcome<ReadOutputFormat> parse_read_format(std::string_view text) {
  if (text == "text") return ReadOutputFormat::Text;
  if (text == "chunks") return ReadOutputFormat::Chunks;
  if (text == "compact") return ReadOutputFormat::Compact;
  if (text == "json") return ReadOutputFormat::Json;
  return Failure("unsupported format '" + std::string(text) + "', expected text, chunks, compact, or json");
}

Outcome<void> check_text_or_json_format(std::string_view text) {
  if (text == "text" || text == "json") return {};
  return Failure("unsupported format '" + std::string(text) + "', expected text or json");
}

Outcome<std::optional<std::vector<std::string>>> parse_format_list(const std::optional<std::string>& text) {
  if (!text) return std::optional<std::vector<std::string>>();
  std::vector<std::string> formats;
  std::string_view rest = *text;
  for (;;) {
    const std::size_t comma = rest.find(',');
    // Every leading dot is removed, so "..GIF" gives "gif". Pieces left empty are dropped rather
    // than refused, and repeats are kept.
    std::string_view piece = protocol::trim_unicode_space(rest.substr(0, comma));
    while (!piece.empty() && piece.front() == '.') piece.remove_prefix(1);
    if (!piece.empty()) {
      std::string f(piece);
      ascii_lower(f);
      formats.push_back(std::move(f));
    }
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  if (formats.empty()) return Failure("--format must include at least one image format");
  return std::optional<std::vector<std::string>>(std::move(formats));
}

Outcome<std::optional<std::uint64_t>> parse_optional_byte_size(const std::optional<std::string>& text) {
  if (!text) return std::optional<std::uint64_t>();
  const Failure invalid("invalid byte size '" + *text + "'");
  std::string s(protocol::trim_unicode_space(*text));
  ascii_lower(s);
  std::size_t run = 0;
  while (run < s.size() && ((s[run] >= '0' && s[run] <= '9') || s[run] == '.')) ++run;
  if (run == 0) return invalid;
  double number = 0;
  const char* end = s.data() + run;
  const auto [p, ec] = std::from_chars(s.data(), end, number, std::chars_format::fixed);
  // Out of range while consuming the whole run: a whole part with a non-zero digit, as in 400
  // nines, is too large and refused. Otherwise the run is a tiny fraction, read as zero.
  if (ec == std::errc::result_out_of_range && p == end) {
    // Too large is not finite; too small is zero.
    const std::string_view whole = std::string_view(s).substr(0, std::min(run, s.find('.')));
    if (whole.find_first_not_of('0') != std::string_view::npos) return invalid;
    number = 0;
  } else if (ec != std::errc() || p != end) {
    // from_chars stops inside "1.2.3" after "1.2", and reads nothing from a lone ".".
    return Failure("invalid float literal");
  }
  if (!std::isfinite(number)) return invalid;
  // The rest after the run, trimmed, is the unit, so "5 k b" keeps its inner space and is refused.
  const std::string unit(protocol::trim_unicode_space(std::string_view(s).substr(run)));
  double scale;
  if (unit.empty() || unit == "b")
    scale = 1;
  else if (unit == "k" || unit == "kb")
    scale = 1e3;
  else if (unit == "m" || unit == "mb")
    scale = 1e6;
  else if (unit == "g" || unit == "gb")
    scale = 1e9;
  else
    return Failure("unsupported byte size suffix '" + unit + "'");
  // Halves go away from zero: "2.5" gives 3 and "0.5" gives 1.
  const double bytes = std::round(number * scale);
  // 2^64 as a double: every value from there up saturates.
  constexpr double kLimit = 18446744073709551616.0;
  // The negated test also saturates an infinite product. "18446744073709551615" rounds up to 2^64
  // as a double, so it reaches the maximum through this branch.
  if (!(bytes < kLimit)) return std::optional<std::uint64_t>(std::numeric_limits<std::uint64_t>::max());
  return std::optional<std::uint64_t>(static_cast<std::uint64_t>(bytes));
}

Outcome<protocol::LocalBridgeBatchRequest> parse_batch_request(std::string_view bytes) {
  auto value = json::parse(bytes);
  if (!value) return Failure("invalid batch JSON syntax", value.error().display());
  auto request = json::from_value<protocol::LocalBridgeBatchRequest>(*value);
  if (request) return std::move(*request);

  // Where: the first step that is not an object or does not read as a step.
  std::string location;
  // If steps is not an array, or every step reads on its own (as when only timeoutMs is wrong),
  // the message carries no location.
  const json::JsonValue* steps = value->find("steps");
  if (steps && steps->is_array()) {
    const json::JsonArray& list = steps->as_array();
    for (std::size_t i = 0; i < list.size(); ++i) {
      const json::JsonValue& step = list[i];
      if (step.is_object() && json::from_value<protocol::LocalBridgeBatchStep>(step)) continue;
      location = " at steps[" + std::to_string(i) + "]";
      // A non-string id is left out; a missing or non-string type shows as <missing>.
      const json::JsonValue* id = step.find("id");
      if (id && id->is_string()) location += " id=" + std::string(id->as_string());
      const json::JsonValue* type = step.find("type");
      location += type && type->is_string() ? " type=" + std::string(type->as_string()) : " type=<missing>";
      break;
    }
  }
  return Failure("invalid batch request" + location + ": " + request.error().display());
}

void apply_batch_overrides(protocol::LocalBridgeBatchRequest& request, std::optional<std::uint64_t> timeout_ms,
                           bool continue_on_error) {
  // Absent options leave the file's values as they were; stopping can be turned off here, never
  // on.
  if (timeout_ms) request.timeout_ms = timeout_ms;
  if (continue_on_error) request.stop_on_error = false;
}

}  // namespace tarmel::cli
