// kelm-cli's readers of what the service sends: MCP replies (a JSON document or an event
// stream fed in pieces), error bodies, tool payloads, the OAuth replies, and the pending
// login record that holds them.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "json/reader.hpp"
#include "json/record.hpp"
#include "kelm-cli/internal/auth/device_flow.hpp"
#include "kelm-cli/internal/client/client.hpp"
#include "platform/text.hpp"

namespace {

// Messages made from outside bytes go into JSON output: they must stay valid UTF-8.
void check_text(const kelm::Error& e) {
  if (tarmel::platform::lossy_utf8(e.text()) != e.text()) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace client = kelm::client;
  namespace j = tarmel::json;
  if (size == 0) return 0;
  // The first byte picks the piece size of the stream and the HTTP status.
  const unsigned char first = data[0];
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);

  client::SSEReader sse;
  const std::size_t piece = 1 + first % 64;
  for (std::size_t i = 0; i < text.size(); i += piece)
    if (!sse.feed(text.substr(i, piece))) break;
  if (auto reply = sse.finish(); reply.ok()) {
    if (!reply->is_object()) __builtin_trap();
    if (auto result = client::resultOf(std::move(*reply)); result.ok()) {
      if (auto payload = client::extractPayload(*result); payload.ok() && !payload->is_object()) __builtin_trap();
    }
  }
  if (auto doc = j::parse(text); doc.ok() && doc->is_object()) {
    if (auto result = client::resultOf(*doc); result.ok()) (void)client::extractPayload(*result);
    (void)client::GeneralText(*doc);
  }
  check_text(client::classifyHTTPError(400 + first, text));
  check_text(kelm::auth::parseOAuthError(400 + first, text));
  (void)j::from_text<kelm::auth::DeviceAuthResponse>(text);
  (void)j::from_text<kelm::auth::TokenResponse>(text);
  (void)j::from_text<kelm::auth::PendingDeviceAuth>(text);
  return 0;
}
