/*
 * Reads at explicit offsets from a ten-byte temporary stream, checking the count, the unmoved
 * position and the null-stream results.
 */
#include "platform/base/fileio.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

TEST(FileIo, ReadFileAtLeavesThePositionAlone) {
  std::FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  std::fputs("0123456789", f);
  std::fflush(f);
  std::rewind(f);
  char buf[8] = {};
  std::uint32_t read = 99;
  EXPECT_EQ(plat::ReadFileAt(f, 3, buf, 4, &read), ERROR_SUCCESS);
  EXPECT_EQ(read, 4u);
  EXPECT_EQ(std::memcmp(buf, "3456", 4), 0);
  // Only bytes 8 and 9 are left, so asking for 8 is a success with a count of 2.
  EXPECT_EQ(plat::ReadFileAt(f, 8, buf, 8, &read), ERROR_SUCCESS);
  EXPECT_EQ(read, 2u);
  EXPECT_EQ(plat::ReadFileAt(f, 100, buf, 8, &read), ERROR_SUCCESS);
  EXPECT_EQ(read, 0u);
  EXPECT_EQ(std::ftell(f), 0);
  EXPECT_FALSE(plat::IsTerminal(f));
  std::fclose(f);
  EXPECT_EQ(plat::ReadFileAt(nullptr, 0, buf, 1, &read), ERROR_INVALID_HANDLE);
  EXPECT_FALSE(plat::IsTerminal(nullptr));
}

