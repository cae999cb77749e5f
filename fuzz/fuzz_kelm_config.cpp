// kelm-cli's readers of its own files: config.json, and the token files (decrypted with a
// fixed key, then read as a stored token).

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "kelm-cli/internal/auth/token.hpp"
#include "kelm-cli/internal/core/config.hpp"
#include "kelm-cli/internal/keychain/keychain.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto c = kelm::core::DecodeConfig("config.json", text); c.ok()) {
    // What reads must write back and read again to the same record.
    auto again = kelm::core::DecodeConfig("config.json", kelm::core::EncodeConfig(*c));
    if (!again.ok() || kelm::core::EncodeConfig(*again) != kelm::core::EncodeConfig(*c)) __builtin_trap();
  }
  static const kelm::keychain::Bytes key(32, 0x5a);
  if (auto plain = kelm::keychain::decryptData(text, key); plain.ok()) (void)kelm::auth::DecodeToken(*plain, "42");
  (void)kelm::auth::DecodeToken(text, "42");
  return 0;
}
