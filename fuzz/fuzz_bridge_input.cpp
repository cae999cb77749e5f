// Arbitrary bytes into the bridge host's readers of outside input: a local client's
// whole request text, and an extension message (text read into a value first). Besides
// not crashing: every failure carries a position when found in text, what reads writes
// back to text that reads to the same envelope, and a message read through a value
// writes back to a value that reads again.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "json/reader.hpp"
#include "json/record.hpp"
#include "protocol/extension.hpp"
#include "protocol/local_reader.hpp"

using namespace tarmel;

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  auto envelope = protocol::read_local_envelope(text);
  if (envelope.ok()) {
    const std::string once = json::to_compact(*envelope);
    auto again = protocol::read_local_envelope(once);
    check(again.ok());
    check(json::to_compact(*again) == once);
  } else {
    check(envelope.error().has_position);
  }

  auto value = json::parse(text);
  if (value.ok()) {
    auto message = json::from_value<protocol::ExtensionMessage>(std::move(*value));
    if (message.ok()) {
      auto back = json::from_value<protocol::ExtensionMessage>(json::to_value(*message));
      check(back.ok());
      check(json::to_compact(*back) == json::to_compact(*message));
    } else {
      check(!message.error().has_position);
    }
  }
  return 0;
}
