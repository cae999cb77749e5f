#pragma once

// A small encrypted key-value store for the service "kelm-cli": each value lives in its
// own file, sealed with AES-256-GCM under one master key, and only the master key is
// kept in the system keychain (fetched or created there within 5 seconds).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "kelm-cli/internal/error.hpp"

namespace kelm::keychain {

// "keychain: secret not found": no file exists for the key. Recognised with Is.
const Error& ErrNotFound();

// Far above any real token file (a sealed token of a few hundred bytes).
inline constexpr std::size_t kMaxTokenFileBytes = std::size_t{1} << 20;

// The key's secret, unsealed from its file. What is not a regular file, or one past
// kMaxTokenFileBytes, is refused at once, as a file that does not read or unseal:
// "keychain: read PATH: not a regular file (a named pipe)".
Result<std::string> Get(std::string_view key);
Status Set(std::string_view key, std::string_view value);
Status Delete(std::string_view key);

// ---- the pieces, for tests

using Bytes = std::vector<std::uint8_t>;

inline constexpr std::string_view kService = "kelm-cli";
inline constexpr std::string_view kMasterKeyAccount = "master.key";
inline constexpr auto keychainTimeout = std::chrono::seconds(5);
inline constexpr std::size_t masterKeyBytes = 32;
inline constexpr std::size_t ivBytes = 12;
inline constexpr std::size_t tagBytes = 16;
// Prefixes of the keychain item's value: base64 or hexadecimal text follows.
inline constexpr std::string_view kBase64Marker = "kelm-cli:base64:v1";
inline constexpr std::string_view kHexMarker = "kelm-cli:hex-enc:v1";

// "invalid argument"
const Error& ErrInvalidArgument();

// The keychain tool: KELM_CLI_SECURITY_TOOL when set and not empty, else /usr/bin/security.
std::string securityTool();

// The master key: read from the keychain, or drawn and added there when missing. When
// another process adds one first, that one is read and used. Everything within
// `limit`; a tool that is still running then is killed, and the error is
// "context deadline exceeded".
Result<Bytes> getMasterKey(std::string_view service, std::chrono::milliseconds limit = keychainTimeout);

// Nonce (12 bytes), ciphertext, tag (16 bytes); no associated data.
Result<Bytes> encryptData(std::string_view value, const Bytes& key);
Result<std::string> decryptData(std::string_view data, const Bytes& key);

// ~/Library/Application Support/<service>; an error when there is no home directory.
Result<std::string> storageDir(std::string_view service);
// Every character but ASCII letters, digits, ".", "_" and "-" as "_", then ".enc".
std::string safeFileName(std::string_view key);
// A word for a POSIX shell: '' when empty, bare when made only of safe characters,
// else in single quotes.
std::string shellQuote(std::string_view value);

std::string base64Encode(const std::uint8_t* data, std::size_t size);
Result<Bytes> base64Decode(std::string_view text);

}  // namespace kelm::keychain
