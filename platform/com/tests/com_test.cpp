/*
 * Pins the text form of IID_IUnknown and checks that GUID_NULL is nil and differs from it.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "platform/com/unknown.h"

namespace {

TEST(Unknown, Identifiers) {
  EXPECT_EQ(IID_IUnknown.ToString(), L"{00000000-0000-0000-C000-000000000046}");
  EXPECT_TRUE(GUID_NULL.IsNil());
  EXPECT_TRUE(IsEqualGUID(IID_IUnknown, IID_IUnknown));
  EXPECT_FALSE(IsEqualIID(IID_IUnknown, GUID_NULL));
}

}  // namespace
