/*
 * Exercises the two sample helpers behind local slices, one widening raw bytes to signed 16-bit
 * values and one subtracting a mask from a source in place. Input that cannot be used is reported
 * through the result: an empty vector from the first, false and an unchanged source from the
 * second.
 */
#include <gtest/gtest.h>

#include <vector>

#include "viewer/model/local_slice_pixels.h"

namespace {

TEST(LocalSlicePixels, EightBitSourcesAreWidenedNotReadPastTheirEnd) {
  const std::vector<std::uint8_t> bytes = {0, 1, 200, 255};
  const std::vector<std::int16_t> unsignedSamples = WidenToSigned16(bytes.data(), 4, 1, false);
  EXPECT_EQ(unsignedSamples, (std::vector<std::int16_t>{0, 1, 200, 255}));
  const std::vector<std::int16_t> signedSamples = WidenToSigned16(bytes.data(), 4, 1, true);
  // The same bytes read as signed: 200 becomes 200 - 256 = -56, and 255 becomes -1.
  EXPECT_EQ(signedSamples, (std::vector<std::int16_t>{0, 1, -56, -1}));
  const std::vector<std::uint8_t> wide = {0x34, 0x12, 0xFF, 0xFF};
  EXPECT_EQ(WidenToSigned16(wide.data(), 4, 2, true), (std::vector<std::int16_t>{0x1234, -1}));
  // The second argument is a byte length, so 3 bytes cannot hold whole 2-byte samples.
  EXPECT_TRUE(WidenToSigned16(wide.data(), 3, 2, true).empty());
  EXPECT_TRUE(WidenToSigned16(wide.data(), 4, 3, true).empty());
  EXPECT_TRUE(WidenToSigned16(nullptr, 4, 1, true).empty());
}

TEST(LocalSlicePixels, DifferencesSaturate) {
  // 32767 - (-1) is 32768, one past the 16-bit range, and so stays at 32767.
  const struct {
    std::int16_t source, mask, difference;
  } cases[] = {{100, 30, 70},         {30, 100, -70},         {32767, -1, 32767},
               {-32768, 1, -32768},   {32000, -32000, 32767}, {-32000, 32000, -32768},
               {0, 0, 0}};
  std::vector<std::int16_t> source, mask;
  for (const auto& c : cases) source.push_back(c.source), mask.push_back(c.mask);
  ASSERT_TRUE(SubtractSaturating(source, mask));
  for (std::size_t i = 0; i < source.size(); ++i) EXPECT_EQ(source[i], cases[i].difference) << i;
  // A mask of another size leaves the source as it is.
  std::vector<std::int16_t> kept = {5, 6};
  EXPECT_FALSE(SubtractSaturating(kept, {1}));
  EXPECT_EQ(kept, (std::vector<std::int16_t>{5, 6}));
}

}  // namespace
