#include <gtest/gtest.h>

#include "shell/ipc_seal.hpp"

namespace velmor::shell {
namespace {

TEST(IpcSeal, VerifiesItsOwnSealAndNothingElse) {
  auto key = IpcSealKey::generate();
  ASSERT_TRUE(key);
  const std::string text = IpcSealKey::sealed_text("n1", "get_web_page_state", "{}");
  const std::string seal = key->seal(text);
  EXPECT_TRUE(key->verify(text, seal));

  EXPECT_FALSE(key->verify(IpcSealKey::sealed_text("n1", "plugin:event|emit", "{}"), seal));
  EXPECT_FALSE(key->verify(IpcSealKey::sealed_text("n2", "get_web_page_state", "{}"), seal));
  EXPECT_FALSE(key->verify(text, ""));
  EXPECT_FALSE(key->verify(text, "not base64 at all, but exactly 44 chars long"));
  EXPECT_FALSE(key->verify(text, seal.substr(0, 43) + "A"));
  // Another start's key refuses this start's seals.
  auto other = IpcSealKey::generate();
  ASSERT_TRUE(other);
  EXPECT_FALSE(other->verify(text, seal));
}

TEST(IpcSeal, MatchesHmacSha256) {
  // Computed independently: printf 'Hi There' | openssl dgst -sha256 -mac HMAC -macopt hexkey:<32 x 0b> -binary
  // | base64
  std::array<std::uint8_t, 32> bytes;
  bytes.fill(0x0b);
  const auto key = IpcSealKey::from_bytes(bytes);
  EXPECT_EQ(key.seal("Hi There"), "GYpgfrRL+8aZA6Dxzyu9xboKo/PZrjwcejsWlqC2jPc=");
  EXPECT_EQ(key.base64(), "CwsLCwsLCwsLCwsLCwsLCwsLCwsLCwsLCwsLCwsLCws=");
  EXPECT_EQ(IpcSealKey::sealed_text("a", "b", "c"), "a\nb\nc");
}

}  // namespace
}  // namespace velmor::shell
