/*
 * Checks the 128-bit priority keys first, then the items that carry them. A root item owns its
 * key, while a node adds an offset to the key of its parent and has no key without one. The object
 * tests run as a sequence on the same items, so each expected key follows from the adjustments
 * before it.
 */
#include "tessal/engine/work_item.h"

#include <gtest/gtest.h>

#include <limits>

#include "tessal/engine/tests/work_test_items.h"

using worktest::Item;
using worktest::Node;

namespace {

// Sets the two most significant and the two least significant words and leaves the middle ones 0,
// which is enough to test order at both ends.
PriorityKey Words(std::uint16_t w0, std::uint16_t w1, std::uint16_t w6, std::uint16_t w7) {
  const std::uint16_t w[8] = {w0, w1, 0, 0, 0, 0, w6, w7};
  return PriorityKey::FromWords(w);
}

TEST(PriorityKey, OrdersAsSigned128BitNumbers) {
  // Ascending: every key is smaller than all that follow it.
  const PriorityKey ascending[] = {
      Words(0x8000, 0, 0, 0),  // the most negative key
      Words(0x8000, 0, 0, 1),
      Words(0xFFFF, 0, 0, 0),  // top bit set, larger words after it
      PriorityKey(-1000000),
      PriorityKey(-1),
      PriorityKey(0),
      PriorityKey(1),
      PriorityKey(3),
      PriorityKey(5),
      Words(0, 0, 0, 0xFFFF),  // word 7 compared unsigned
      Words(0, 0, 1, 0),
      PriorityKey(1000000),
      PriorityKey(std::numeric_limits<std::int64_t>::max()),
      Words(0, 1, 0, 0),
      Words(0x7FFF, 0xFFFF, 0xFFFF, 0xFFFF),  // the largest key in the table
  };
  const std::size_t n = sizeof(ascending) / sizeof(ascending[0]);
  for (std::size_t i = 0; i < n; ++i) {
    EXPECT_FALSE(ascending[i] < ascending[i]) << i;
    EXPECT_TRUE(ascending[i] == ascending[i]) << i;
    // Compares each key with all later ones in both directions, 105 pairs for the 15 keys, so an
    // error between distant entries is found too.
    for (std::size_t j = i + 1; j < n; ++j) {
      EXPECT_TRUE(ascending[i] < ascending[j]) << i << " < " << j;
      EXPECT_FALSE(ascending[j] < ascending[i]) << j << " !< " << i;
      EXPECT_TRUE(ascending[i] != ascending[j]);
    }
  }
}

TEST(PriorityKey, FromInt64AddAndText) {
  EXPECT_EQ(PriorityKey(-1).ToString(), L"-1");
  EXPECT_EQ(PriorityKey(1000000).ToString(), L"1000000");
  // This value has no positive counterpart in 64 bits, so a conversion that negated it as an int64
  // would fail here.
  EXPECT_EQ(PriorityKey(std::numeric_limits<std::int64_t>::min()).ToString(),
            L"-9223372036854775808");
  const PriorityKey minus = PriorityKey(-5);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(minus.words[i], 0xFFFF);  // sign-extended
  EXPECT_EQ(PriorityKey(1000000) + PriorityKey(-3), PriorityKey(999997));
  // Every bit of -1 is set, so the carry has to run through all eight words and drop off the top.
  EXPECT_EQ(PriorityKey(-1) + PriorityKey(1), PriorityKey(0));
  // Past 64 bits.
  const PriorityKey big = PriorityKey(std::numeric_limits<std::int64_t>::max()) + PriorityKey(1);
  // The sum is 2 to the power of 63. It sets the top bit of word 4, but the sign is in word 0, so
  // the key stays positive.
  EXPECT_EQ(big.ToString(), L"9223372036854775808");
  EXPECT_TRUE(PriorityKey(std::numeric_limits<std::int64_t>::max()) < big);
}

TEST(WorkType, Names) {
  EXPECT_STREQ(TypeName(ETYP_NONE), L"ETYP_NONE");
  EXPECT_STREQ(TypeName(ETYP_ENCODED_PXL_PARSE), L"ETYP_ENCODED_PXL_PARSE");
  EXPECT_STREQ(TypeName(ETYP_SERVER_TRANSCODE_EX), L"ETYP_SERVER_TRANSCODE_EX");
  EXPECT_STREQ(TypeName(ETYP_CLOSE), L"ETYP_CLOSE");
  // Values without a name, negative ones included, get a text rather than a null pointer.
  EXPECT_STREQ(TypeName(13), L"UNKNOWN");
  EXPECT_STREQ(TypeName(-1), L"UNKNOWN");
}

TEST(PrioritizedObject, RootKeyAdjustAndReset) {
  Item root(7, ETYP_SOURCE);
  PriorityKey key;
  EXPECT_EQ(root.GetPriority(nullptr), E_POINTER);
  ASSERT_EQ(root.GetPriority(&key), S_OK);
  EXPECT_EQ(key, PriorityKey(1000000));

  EXPECT_EQ(root.AdjustPriority(0), S_FALSE);
  // Both ends of the int64 range are refused as adjustments and leave the key as it was.
  EXPECT_EQ(root.AdjustPriority(std::numeric_limits<std::int64_t>::min()), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(root.AdjustPriority(std::numeric_limits<std::int64_t>::max()), ERROR_INVALID_PARAMETER);
  // 1000000 - 1000001 = -1: a key may pass below zero.
  EXPECT_EQ(root.AdjustPriority(-1000001), S_OK);
  root.GetPriority(&key);
  EXPECT_EQ(key, PriorityKey(-1));
  EXPECT_EQ(root.SetPriority(PriorityKey(42)), S_OK);
  root.GetPriority(&key);
  EXPECT_EQ(key, PriorityKey(42));

  // Busy handling: one acquirer wins; a reset item is never acquired.
  EXPECT_EQ(root.TryAcquire(), S_OK);
  EXPECT_TRUE(root.IsBusy());
  EXPECT_EQ(root.TryAcquire(), S_FALSE);
  root.MarkBusy(false);
  EXPECT_FALSE(root.IsBusy());

  // The base class on its own is ready for the type asked about, but has no work type. Its Execute
  // answers S_FALSE and is still counted.
  tsl::CPrioritizedObject plain(3, 4);
  EXPECT_TRUE(plain.IsReadyFor(ETYP_RENDER));
  EXPECT_EQ(plain.Execute(ETYP_RENDER), S_FALSE);
  EXPECT_EQ(plain.GetExecuteCount(), 1);
  EWorkType type;
  EXPECT_EQ(plain.GetWorkType(&type), E_FAIL);

  // Reset clears the key to 0 and both idents to -1, and blocks TryAcquire until ReleaseReset is
  // called.
  ASSERT_EQ(root.Reset(), S_OK);
  EXPECT_FALSE(root.IsActive());
  EXPECT_EQ(root.TryAcquire(), S_FALSE);
  root.GetPriority(&key);
  EXPECT_EQ(key, PriorityKey(0));
  std::int32_t ident = 0, identEx = 0;
  root.GetIdentEx(&ident, &identEx);
  EXPECT_EQ(ident, -1);
  EXPECT_EQ(identEx, -1);
  root.ReleaseReset();
  EXPECT_EQ(root.TryAcquire(), S_OK);
  root.MarkBusy(false);
}

TEST(PrioritizedObject, NodeFollowsItsParent) {
  Item root(1, ETYP_SOURCE);
  Node node(2, ETYP_SOURCE);
  PriorityKey key;
  // Without a parent all three calls fail with the same state error. With one, SetPriority still
  // fails, now as not implemented, because a node's key is derived.
  EXPECT_EQ(node.GetPriority(&key), ERROR_INVALID_STATE);
  EXPECT_EQ(node.AdjustPriority(5), ERROR_INVALID_STATE);
  EXPECT_EQ(node.SetPriority(PriorityKey(1)), ERROR_INVALID_STATE);

  ASSERT_EQ(node.SetParent(root.P()), S_OK);
  tsl::IPrioritizedObject* parent = nullptr;
  EXPECT_EQ(node.GetParent(&parent), S_OK);
  EXPECT_EQ(parent, root.P());
  parent->Release();
  EXPECT_EQ(node.SetPriority(PriorityKey(1)), ERROR_CALL_NOT_IMPLEMENTED);
  EXPECT_EQ(node.AdjustPriority(0), S_FALSE);
  EXPECT_EQ(node.AdjustPriority(std::numeric_limits<std::int64_t>::min()), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(node.AdjustPriority(-7), S_OK);
  ASSERT_EQ(node.GetPriority(&key), S_OK);
  EXPECT_EQ(key, PriorityKey(1000000 - 7));
  root.SetPriority(PriorityKey(10));
  node.GetPriority(&key);
  // The offset of -7 outlasts the change at the root: 10 - 7 = 3.
  EXPECT_EQ(key, PriorityKey(3));

  // The node hears only its parent.
  Item other(3, ETYP_SOURCE);
  EXPECT_EQ(node.OnPriorityChanged(other.P()), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(node.OnPriorityChanged(root.P()), S_OK);

  // Reset: offset 0, no parent.
  ASSERT_EQ(node.Reset(), S_OK);
  EXPECT_EQ(node.GetOffset(), 0);
  EXPECT_EQ(node.GetParent(&parent), S_FALSE);
  // The variable still held the root's address from the earlier call, so this shows that GetParent
  // clears it when there is no parent.
  EXPECT_EQ(parent, nullptr);
}

}  // namespace
