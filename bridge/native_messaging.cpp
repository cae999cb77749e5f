/*
 * Encodes and decodes native-messaging frames: a 4-byte length in the machine's byte order, then
 * the body. encode_command writes the command's compact JSON right behind a zeroed prefix, checks
 * the body against the outbound cap, and only then fills in the prefix. frame_of builds a frame
 * the same way but with no cap. check_inbound_length tests a received length against the inbound
 * cap. parse_body turns a body into a JSON value and carries the JSON reader's display text into a
 * platform error.
 */
#include "bridge/native_messaging.hpp"

#include <cstring>

#include "json/reader.hpp"
#include "json/record.hpp"

namespace tarmel::bridge::native_messaging {

std::string WriteMessageError::display() const {
  switch (kind) {
    case Kind::TooLarge:
      return "payload too large: " + std::to_string(actual) + " bytes exceeds " + std::to_string(cap) +
             " byte cap";
    case Kind::Serialize: return "serialize: " + detail;
    case Kind::Io: return "io: " + detail;
    case Kind::LengthOverflow: return "length overflow: " + detail;
  }
  // Reached only for a Kind value outside the four named ones, which then shows just the detail.
  return detail;
}

// Native byte order: the bytes of the integer as the machine holds it.
void put_length(unsigned char out[kPrefixBytes], std::uint32_t length) { std::memcpy(out, &length, kPrefixBytes); }

std::uint32_t get_length(const unsigned char prefix[kPrefixBytes]) {
  std::uint32_t length;
  std::memcpy(&length, prefix, kPrefixBytes);
  return length;
}

std::string frame_of(std::string_view body) {
  std::string frame(kPrefixBytes, '\0');
  put_length(reinterpret_cast<unsigned char*>(frame.data()), static_cast<std::uint32_t>(body.size()));
  frame.append(body);
  return frame;
}

json::Result<std::string, WriteMessageError> encode_command(const protocol::BridgeCommand& command) {
  // The body is written after room for the length, so the frame is built in place.
  std::string frame(kPrefixBytes, '\0');
  json::write_compact(frame, command);
  // The body length is the frame's size less the prefix: a 1048577-byte JSON text goes over the 1
  // MiB cap and is refused before the 32-bit cast below.
  const std::uint64_t body = frame.size() - kPrefixBytes;
  if (body > kMaxOutboundBytes) return WriteMessageError::too_large(body, kMaxOutboundBytes);
  put_length(reinterpret_cast<unsigned char*>(frame.data()), static_cast<std::uint32_t>(body));
  return frame;
}

std::optional<std::string> check_inbound_length(std::uint64_t length) {
  if (length <= kMaxInboundBytes) return std::nullopt;
  return "native message too large: " + std::to_string(length) + " bytes";
}

platform::Result<json::JsonValue> parse_body(std::string_view body) {
  auto value = json::parse(body);
  if (!value) return platform::Error::other(value.error().display());
  return std::move(*value);
}

platform::Result<json::JsonValue> parse_body(json::TextBlock body) {
  auto value = json::parse(std::move(body));
  if (!value) return platform::Error::other(value.error().display());
  return std::move(*value);
}

}  // namespace tarmel::bridge::native_messaging
