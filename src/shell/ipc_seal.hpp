// The seal on calls between the isolation frame and the native side: HMAC-SHA256 under a key made at every
// start. The isolation frame seals each call that its hook lets through; the native side runs only calls whose
// seal verifies, so a script of the page that posts to the message handler directly gets nothing done.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace velmor::shell {

class IpcSealKey {
 public:
  // 32 bytes from the system's secure random source; fails when there is none.
  static std::expected<IpcSealKey, std::string> generate();
  static IpcSealKey from_bytes(const std::array<std::uint8_t, 32>& bytes);

  // The key as standard Base64, as handed to the isolation frame.
  std::string base64() const;

  // The text that is sealed for one call: nonce, command and argument text, each ended by a line feed except
  // the last.
  static std::string sealed_text(std::string_view nonce, std::string_view command, std::string_view arguments);

  // The Base64 HMAC-SHA256 of `text`.
  std::string seal(std::string_view text) const;
  // Compares in constant time; a seal that is not Base64 of 32 bytes fails.
  bool verify(std::string_view text, std::string_view seal_base64) const;

 private:
  std::array<std::uint8_t, 32> key_{};
};

}  // namespace velmor::shell
