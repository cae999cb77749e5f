/*
 * Seals and unseals values with AES-256-GCM through OpenSSL's EVP interface, and converts bytes to
 * and from standard base64. A sealed value is a self-contained layout of a random 12-byte nonce,
 * the ciphertext, then the 16-byte tag, so decryptData needs only the bytes and the same 32-byte
 * key. ErrInvalidArgument is a single static error that callers can match with Is.
 */
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <memory>

#include "kelm-cli/internal/keychain/keychain.hpp"
#include "platform/base64.hpp"

namespace kelm::keychain {

namespace {

// Lets unique_ptr free the cipher context on every return path, including the early failures.
struct CtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using Ctx = std::unique_ptr<EVP_CIPHER_CTX, CtxFree>;

// The 64 symbols of standard base64, in order of their 6-bit values.
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

}  // namespace

const Error& ErrInvalidArgument() {
  // Built once, so every return shares one node and Is recognises it.
  static const Error e = Error::New("invalid argument");
  return e;
}

Result<Bytes> encryptData(std::string_view value, const Bytes& key) {
  if (key.size() != masterKeyBytes) return ErrInvalidArgument();
  // Sized up front because GCM adds no padding. A 5-byte value gives 12 + 5 + 16 = 33 bytes.
  Bytes out(ivBytes + value.size() + tagBytes);
  // The nonce is drawn fresh for each call into the first 12 bytes, so sealing the same value
  // twice gives different bytes.
  if (RAND_bytes(out.data(), static_cast<int>(ivBytes)) != 1) return Error::New("random source failed");
  Ctx ctx(EVP_CIPHER_CTX_new());
  int n = 0;
  // The cipher is set first with no key, then the nonce length, then the key and nonce. Ciphertext
  // goes after the nonce, Final adds no bytes in GCM, and the tag is read out into the last 16
  // bytes. Any failing step gives the same error.
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(ivBytes), nullptr) != 1 ||
      EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), out.data()) != 1 ||
      EVP_EncryptUpdate(ctx.get(), out.data() + ivBytes, &n, reinterpret_cast<const unsigned char*>(value.data()),
                        static_cast<int>(value.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), out.data() + ivBytes + n, &n) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(tagBytes),
                          out.data() + ivBytes + value.size()) != 1)
    return Error::New("cipher: encryption failed");
  return out;
}

Result<std::string> decryptData(std::string_view data, const Bytes& key) {
  // Anything shorter than 28 bytes cannot hold both the nonce and the tag. A 27-byte input is
  // refused here before any decryption.
  if (data.size() < ivBytes + tagBytes || key.size() != masterKeyBytes) return ErrInvalidArgument();
  const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
  const std::size_t length = data.size() - ivBytes - tagBytes;
  std::string plain(length, '\0');
  // The tag is copied out because the context is given it only after the ciphertext has been
  // processed.
  Bytes tag(bytes + ivBytes + length, bytes + data.size());
  Ctx ctx(EVP_CIPHER_CTX_new());
  int n = 0;
  // EVP_DecryptFinal_ex is the step that checks the tag. A changed byte anywhere, or the wrong
  // key, fails there, and every failure reports authentication.
  if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(ivBytes), nullptr) != 1 ||
      EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), bytes) != 1 ||
      EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()), &n, bytes + ivBytes,
                        static_cast<int>(length)) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(tagBytes), tag.data()) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()) + n, &n) != 1)
    return Error::New("cipher: message authentication failed");
  return plain;
}

std::string base64Encode(const std::uint8_t* data, std::size_t size) {
  std::string out;
  // Four output characters for each started group of three bytes. For example, 10 bytes reserve
  // (10 + 2) / 3 * 4 = 16.
  out.reserve((size + 2) / 3 * 4);
  for (std::size_t i = 0; i < size; i += 3) {
    const std::uint32_t b0 = data[i];
    const std::uint32_t b1 = i + 1 < size ? data[i + 1] : 0;
    const std::uint32_t b2 = i + 2 < size ? data[i + 2] : 0;
    // Packs up to three bytes into 24 bits, with missing bytes as zero, then takes four 6-bit
    // indexes from the top down.
    const std::uint32_t v = (b0 << 16) | (b1 << 8) | b2;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    // Positions beyond the data become '='. One trailing byte gives two of them, and two trailing
    // bytes give one.
    out += i + 1 < size ? kAlphabet[(v >> 6) & 63] : '=';
    out += i + 2 < size ? kAlphabet[v & 63] : '=';
  }
  return out;
}

// Standard base64 with padding, nothing else accepted; bits past the data in the last
// symbol are not looked at.
Result<Bytes> base64Decode(std::string_view text) {
  auto bytes = tarmel::platform::base64::decode(text, false);
  if (bytes) return std::move(*bytes);
  const auto& e = bytes.error();
  // A length error is placed at the start of the last group of four, so an 11-byte text reports
  // byte 8. Other errors keep the decoder's own offset.
  const std::size_t at = e.kind == tarmel::platform::base64::DecodeError::Kind::Length ? text.size() / 4 * 4 : e.offset;
  return Error::New("illegal base64 data at input byte " + Itoa(static_cast<long long>(at)));
}

}  // namespace kelm::keychain
