/*
 * Checks that GUID text, fields and bytes convert into one another without loss, and that
 * malformed text is refused. Parsing is tried with wide and narrow input, formatting with both
 * output forms, and generated values are sent through text and back. Comparison and hashing are
 * covered because the type serves as a key in ordered and unordered sets.
 */
#include "platform/base/guid.h"

#include <gtest/gtest.h>

#include <set>
#include <unordered_set>

namespace {

TEST(Guid, ParsesRegistryFormAndFormatsUpperCase) {
  plat::Guid g;
  ASSERT_TRUE(plat::Guid::Parse(L"{00112233-4455-6677-8899-aabbccddeeff}", g));
  EXPECT_EQ(g.Data1, 0x00112233u);
  EXPECT_EQ(g.Data2, 0x4455u);
  EXPECT_EQ(g.Data3, 0x6677u);
  const std::uint8_t d4[8] = {0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(g.Data4[i], d4[i]);
  EXPECT_EQ(g.ToString(), L"{00112233-4455-6677-8899-AABBCCDDEEFF}");
  EXPECT_EQ(g.ToNarrowString(), "{00112233-4455-6677-8899-AABBCCDDEEFF}");

  // The braces may be left out, but only as a pair, as the rejected texts below show.
  plat::Guid bare;
  ASSERT_TRUE(plat::Guid::Parse("00112233-4455-6677-8899-AABBCCDDEEFF", bare));
  EXPECT_EQ(bare, g);
}

TEST(Guid, RejectsEverythingElse) {
  const char* bad[] = {
      "",
      "{}",
      "{00112233-4455-6677-8899-AABBCCDDEEFF",  // one brace
      "00112233-4455-6677-8899-AABBCCDDEEFF}",
      "(00112233-4455-6677-8899-AABBCCDDEEFF)",
      " {00112233-4455-6677-8899-AABBCCDDEEFF}",
      "{00112233-4455-6677-8899-AABBCCDDEEFF} ",
      "{0011223-34455-6677-8899-AABBCCDDEEFF}",  // hyphen moved
      "{00112233-4455-6677-8899_AABBCCDDEEFF}",
      "{00112233445566778899AABBCCDDEEFF}",
      "{00112233-4455-6677-8899-AABBCCDDEEFG}",  // not hexadecimal
      "{0x112233-4455-6677-8899-AABBCCDDEEFF}",
      "{00112233-4455-6677-8899-AABBCCDDEEFF0}",
      "{+0112233-4455-6677-8899-AABBCCDDEEFF}",
      "{00112233-4455-6677-8899-AABBCCDDEE}",
  };
  // A value unlike a default Guid shows that a failed parse leaves the output untouched.
  const plat::Guid sentinel{0xCAFEBABE, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
  for (const char* text : bad) {
    plat::Guid g = sentinel;
    EXPECT_FALSE(plat::Guid::Parse(text, g)) << text;
    EXPECT_EQ(g, sentinel) << text;
    // Copying char by char is enough to widen these texts because they are all ASCII.
    const std::string s(text);
    EXPECT_FALSE(plat::Guid::Parse(std::wstring(s.begin(), s.end()), g)) << text;
  }
  // U+0100 has a zero low byte. The last group still has 12 characters, so the length is right and
  // the digit check has to refuse it.
  plat::Guid g;
  EXPECT_FALSE(
      plat::Guid::Parse(std::wstring_view(L"{00112233-4455-6677-8899-AABBCCDDEE\x0100\x0046}"), g));
}

TEST(Guid, BytesUseTheWindowsLayout) {
  plat::Guid g;
  ASSERT_TRUE(plat::Guid::Parse(L"{00112233-4455-6677-8899-AABBCCDDEEFF}", g));
  std::uint8_t b[16];
  g.ToBytes(b);
  // Data1, Data2 and Data3 are stored low byte first, so 00112233 becomes 33 22 11 00; Data4 keeps
  // its order.
  const std::uint8_t expect[16] = {0x33, 0x22, 0x11, 0x00, 0x55, 0x44, 0x77, 0x66,
                                   0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
  for (int i = 0; i < 16; ++i) EXPECT_EQ(b[i], expect[i]) << i;
  EXPECT_EQ(plat::Guid::FromBytes(expect), g);
}

TEST(Guid, RandomVersion4) {
  std::unordered_set<plat::Guid> seen;
  for (int i = 0; i < 100; ++i) {
    plat::Guid g;
    ASSERT_EQ(plat::CreateGuid(g), S_OK);
    // The top four bits hold the version, 4 for random GUIDs.
    EXPECT_EQ(g.Data3 >> 12, 4);
    // The top two bits must be 10, the standard variant.
    EXPECT_EQ(g.Data4[0] & 0xC0, 0x80);
    EXPECT_FALSE(g.IsNil());
    EXPECT_TRUE(seen.insert(g).second);
    plat::Guid back;
    ASSERT_TRUE(plat::Guid::Parse(g.ToString(), back));
    EXPECT_EQ(back, g);
  }
}

TEST(Guid, OrderAndEquality) {
  plat::Guid a, b, c;
  ASSERT_TRUE(plat::Guid::Parse(L"{00000001-0000-0000-0000-000000000000}", a));
  ASSERT_TRUE(plat::Guid::Parse(L"{00000001-0000-0000-0000-000000000001}", b));
  ASSERT_TRUE(plat::Guid::Parse(L"{00000002-0000-0000-0000-000000000000}", c));
  EXPECT_LT(a, b);
  EXPECT_LT(b, c);
  EXPECT_NE(a, b);
  EXPECT_TRUE(plat::Guid().IsNil());
  // Inserted out of order, so the first element proves the sorting.
  std::set<plat::Guid> ordered{c, a, b};
  EXPECT_EQ(*ordered.begin(), a);
  EXPECT_EQ(std::hash<plat::Guid>()(a), plat::GuidHash()(a));
}

}  // namespace
