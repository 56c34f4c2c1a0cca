/*
 * Checks how a peer's address becomes the key it is counted under. Texts go through PeerShareKeyOf
 * in pairs to see which addresses share a key, then texts and raw 16-byte addresses are held
 * against the same expected bytes.
 */
#include "platform/ovNetwork.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using ov::platform::PeerShareKey;
using ov::platform::PeerShareKeyOf;

TEST(ovNetwork, PeersCountByAddressAndIPv6ByItsSlash64) {
  const struct {
    const char* A;
    const char* B;
    bool Same;
  } cases[] = {
      {"192.0.2.1", "192.0.2.1", true},
      {"192.0.2.1", "::ffff:192.0.2.1", true},  // one machine on both listeners
      {"192.0.2.1", "192.0.2.2", false},
      {"2001:db8:1:2::1", "2001:db8:1:2:ffff:ffff:ffff:ffff", true},  // one /64
      {"2001:db8:1:2::1", "2001:db8:1:3::1", false},
      {"2001:db8::1", "2001:0DB8:0:0::0:1", true},
      {"::1", "::2", true},
      {"::ffff:192.0.2.1", "::ffff:192.0.2.2", false},  // IPv4-mapped keeps its whole address
      {"::192.0.2.1", "::192.0.2.2", true},             // IPv4-compatible is plain IPv6
  };
  for (const auto& c : cases) {
    const auto a = PeerShareKeyOf(std::string(c.A));
    const auto b = PeerShareKeyOf(std::string(c.B));
    // Both keys must exist before they are dereferenced below; a text that fails to parse ends the
    // test here.
    ASSERT_TRUE(a && b) << c.A << " " << c.B;
    EXPECT_EQ(*a == *b, c.Same) << c.A << " " << c.B;
  }
}

TEST(ovNetwork, ShareKeysOfTextsAndOfBytesAgree) {
  std::array<unsigned char, 16> v6{0x20, 0x01, 0x0d, 0xb8, 0, 1, 0, 2, 9, 9, 9, 9, 9, 9, 9, 9};
  // Only the first eight bytes, the /64, are given; the other eight are zero, so the 9s of v6 must
  // be gone from its key.
  PeerShareKey cut{0x20, 0x01, 0x0d, 0xb8, 0, 1, 0, 2};
  EXPECT_EQ(PeerShareKeyOf(v6), cut);
  EXPECT_EQ(PeerShareKeyOf(std::string("2001:db8:1:2:909:909:909:909")), cut);
  std::array<unsigned char, 16> mapped{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 10, 1, 2, 3};
  EXPECT_EQ(PeerShareKeyOf(mapped), mapped);
  EXPECT_EQ(PeerShareKeyOf(std::string("10.1.2.3")), mapped);
  // The explicit length 4 keeps the NUL after "::1" in the string, so a parser that stopped at the
  // NUL would wrongly accept it.
  const std::string bad[] = {"", "localhost", "10.1.2", " 10.1.2.3", "10.1.2.3/8", "::1%lo", std::string("::1\0", 4)};
  for (const std::string& text : bad) EXPECT_FALSE(PeerShareKeyOf(text).has_value()) << text;
}

}  // namespace
