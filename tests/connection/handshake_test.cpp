// The opening handshake's key and accept values.
#include "gateway/connection/handshake.hpp"

#include <gtest/gtest.h>

namespace ulmaro {
namespace {

TEST(Handshake, AcceptIsTheProtocolsDigestOfTheKey) {
  // RFC 6455 1.3's worked example, and a key of another length.
  EXPECT_EQ(websocket_accept("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
  EXPECT_EQ(websocket_accept("x3JJHMbDL1EzLkh9GBhXDw=="), "HSmrc0sMlYUkAGmm5OPpG2HaGWk=");
}

TEST(Handshake, KeysAreSixteenFreshBytesInBase64) {
  auto a = websocket_key(), b = websocket_key();
  ASSERT_TRUE(a.ok()) << a.error();
  ASSERT_TRUE(b.ok()) << b.error();
  EXPECT_EQ(a->size(), 24u);
  EXPECT_TRUE(a->ends_with("==")) << *a;
  EXPECT_NE(*a, *b);
}

}  // namespace
}  // namespace ulmaro
