/*
 * Makes and checks HMAC-SHA256 seals over a text, with key and seal written as Base64. The key
 * comes from the random source or from given bytes. sealed_text joins the parts of a call, and
 * seal and verify pass such a text through the same hmac helper, so sealer and verifier must build
 * it byte for byte alike.
 */
#include "shell/ipc_seal.hpp"

#include <vector>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

namespace velmor::shell {

namespace {

std::string encode_base64(const unsigned char* data, std::size_t size) {
  // Four characters for each started group of 3 bytes: 32 bytes give 4 * 11 = 44. EVP_EncodeBlock
  // also writes a closing NUL, which lands on the string's own terminator.
  std::string out(4 * ((size + 2) / 3), '\0');
  const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, static_cast<int>(size));
  out.resize(static_cast<std::size_t>(written));
  return out;
}

std::array<unsigned char, 32> hmac(const std::array<std::uint8_t, 32>& key, std::string_view text) {
  std::array<unsigned char, 32> digest{};
  unsigned int length = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(text.data()),
       text.size(), digest.data(), &length);
  return digest;
}

}  // namespace

std::expected<IpcSealKey, std::string> IpcSealKey::generate() {
  IpcSealKey key;
  if (RAND_priv_bytes(key.key_.data(), static_cast<int>(key.key_.size())) != 1)
    return std::unexpected(std::string("no secure random source to make the IPC key"));
  return key;
}

IpcSealKey IpcSealKey::from_bytes(const std::array<std::uint8_t, 32>& bytes) {
  IpcSealKey key;
  key.key_ = bytes;
  return key;
}

std::string IpcSealKey::base64() const { return encode_base64(key_.data(), key_.size()); }

std::string IpcSealKey::sealed_text(std::string_view nonce, std::string_view command, std::string_view arguments) {
  std::string text;
  text.reserve(nonce.size() + command.size() + arguments.size() + 2);
  text.append(nonce).append("\n").append(command).append("\n").append(arguments);
  return text;
}

std::string IpcSealKey::seal(std::string_view text) const {
  const auto digest = hmac(key_, text);
  return encode_base64(digest.data(), digest.size());
}

bool IpcSealKey::verify(std::string_view text, std::string_view seal_base64) const {
  // Base64 of 32 bytes: 44 characters ending in one '='.
  if (seal_base64.size() != 44) return false;
  // EVP_DecodeBlock counts padding as a zero byte, so 44 characters give 33 bytes, one more than a
  // digest.
  std::array<unsigned char, 33> decoded{};
  const int n = EVP_DecodeBlock(decoded.data(), reinterpret_cast<const unsigned char*>(seal_base64.data()), 44);
  // Exactly one closing '=' means 32 real bytes; two would mean 31.
  if (n != 33 || seal_base64[43] != '=' || seal_base64[42] == '=') return false;
  const auto expected = hmac(key_, text);
  return CRYPTO_memcmp(expected.data(), decoded.data(), expected.size()) == 0;
}

}  // namespace velmor::shell
