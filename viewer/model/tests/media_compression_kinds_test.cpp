/*
 * Pins the codec identifier and lossy flag of compression kinds 9 to 23 as literal rows, with 0
 * and 24 standing for kinds outside that range, which give codec 7 and are not lossy.
 */
#include <gtest/gtest.h>

#include "viewer/model/media_compression_kinds.h"

TEST(MediaCompressionKinds, CodecIdentifiersAndLossyKinds) {
  // The codec alone does not decide: kinds 18 and 19 share codec 10, and just the second is lossy.
  const struct {
    int kind, codec;
    bool lossy;
  } rows[] = {{9, 6, false},   {10, 5, false},  {11, 1, false},  {12, 13, true},  {13, 15, false},
              {14, 13, true},  {15, 14, true},  {16, 15, false}, {17, 7, true},   {18, 10, false},
              {19, 10, true},  {20, 12, false}, {21, 6, false},  {22, 6, false},  {23, 6, false},
              {0, 7, false},   {24, 7, false}};
  for (const auto& row : rows) {
    EXPECT_EQ(MediaCodecId(row.kind), row.codec) << row.kind;
    EXPECT_EQ(IsLossyCompressionKind(row.kind), row.lossy) << row.kind;
  }
}
