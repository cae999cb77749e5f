/*
 * Parses the text of one local connection into a LocalBridgeEnvelope, in either object form with
 * the two keys named by the envelope's description, or array form with two elements in that key
 * order. read_envelope peeks at the first value's shape and hands the shared TextSource to the
 * object walk or the array walk. Both walks read the token as a string and the request through
 * read_request, which stamps a position on errors raised once the request has ended.
 * read_local_envelope then requires the reader to finish, and turns any failure into the reader's
 * error with its position.
 */
#include "protocol/local_reader.hpp"

#include <string>

namespace tarmel::protocol {

namespace {

using json::TextSource;
using json::unwind;
namespace errors = json::errors;

// The envelope's key table is the one of local.hpp; only the walk is ours, for the
// request's positions.
constexpr auto& kEnvelope = json::description_of<LocalBridgeEnvelope>;
// Index 0 is the token and index 1 the request; the array walk reads its elements in this order.
constexpr std::string_view kTokenKey = json::get<0>(kEnvelope.keys).name;
constexpr std::string_view kRequestKey = json::get<1>(kEnvelope.keys).name;
constexpr std::size_t kEnvelopeKeys = kEnvelope.keys.size;

bool read_request(TextSource& s, LocalBridgeRequest& out) {
  if (json::Codec<LocalBridgeRequest>::read(s, out)) return true;
  // Only what the kind refused in the kept members is still without a position, and
  // the reader stands just past the request then.
  s.reader().fix_position();
  return false;
}

bool read_envelope_object(TextSource& s, LocalBridgeEnvelope& out) {
  TextSource::ObjectFrame f;
  if (!s.begin_object(f)) return false;
  bool have_token = false;
  bool have_request = false;
  for (;;) {
    std::string_view key;
    const int r = s.next_key(f, key);
    if (r < 0) return unwind(s, f);
    if (r == 0) break;
    if (key == kTokenKey || key == kRequestKey) {
      const bool token = key == kTokenKey;
      // One reference to the matching flag lets both keys share the same duplicate check.
      bool& have = token ? have_token : have_request;
      if (have) {
        s.fail_struct(errors::duplicate_field(token ? kTokenKey : kRequestKey));
        return unwind(s, f);
      }
      have = true;
      if (!s.begin_member_value(f)) return unwind(s, f);
      const bool ok = token ? json::Codec<std::string>::read(s, out.auth_token) : read_request(s, out.request);
      if (!ok) return unwind(s, f);
      continue;
    }
    if (!s.skip_member_value(f)) return unwind(s, f);
  }
  if (!have_token || !have_request) {
    // With both keys absent the token is the one named, so "{}" reports missing `authToken`.
    s.fail_struct(errors::missing_field(have_token ? kRequestKey : kTokenKey));
    return unwind(s, f);
  }
  return s.end_object(f);
}

bool read_envelope_array(TextSource& s, LocalBridgeEnvelope& out) {
  static const std::string length_text = errors::struct_length_text("LocalBridgeEnvelope", kEnvelopeKeys);
  TextSource::ArrayFrame f;
  if (!s.begin_array(f)) return false;
  for (std::size_t i = 0; i < kEnvelopeKeys; ++i) {
    const int r = s.next_element(f);
    if (r < 0) return unwind(s, f);
    if (r == 0) {
      // i counts the elements already read, so ["t"] reports length 1.
      s.fail_struct(errors::invalid_length(i, length_text));
      return unwind(s, f);
    }
    const bool ok = i == 0 ? json::Codec<std::string>::read(s, out.auth_token) : read_request(s, out.request);
    if (!ok) return unwind(s, f);
  }
  // A third element is "trailing characters", a comma before the bracket "trailing comma".
  return s.end_record_array(f);
}

bool read_envelope(TextSource& s, LocalBridgeEnvelope& out) {
  json::Shape sh;
  if (!s.peek(sh)) return false;
  if (sh == json::Shape::Object) return read_envelope_object(s, out);
  if (sh == json::Shape::Array) return read_envelope_array(s, out);
  return s.fail_type(json::Codec<LocalBridgeEnvelope>::expecting());
}

}  // namespace

json::Result<LocalBridgeEnvelope> read_local_envelope(std::string_view text) {
  json::TextReader r(text, kLocalRequestMaxDepth);
  TextSource s(r);
  LocalBridgeEnvelope out;
  // finish refuses anything but whitespace after the envelope; the position is fixed before the
  // error is taken, so the message carries it.
  if (!read_envelope(s, out) || !r.finish()) {
    r.fix_position();
    return r.take_error();
  }
  return out;
}

}  // namespace tarmel::protocol
