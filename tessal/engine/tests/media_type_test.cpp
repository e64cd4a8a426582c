/*
 * Checks the fixed 35-byte image of a media type record and the answers derived from it. Write and
 * Read are tested against a spelled-out byte table and against each other, so a field that moves,
 * changes width or changes byte order is noticed. The remaining tests cover the all-zero record,
 * the resume data, the frame size and plain copying.
 */
#include "tessal/engine/media_type.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>

namespace {

using tsl::SMediaType;
using Bytes = std::array<std::uint8_t, SMediaType::kSize>;

Bytes Image(const SMediaType& t) {
  Bytes b;
  // Filled with a value other than zero, so a byte that Write leaves out shows up even when the
  // field is zero.
  b.fill(0xCC);
  t.Write(b.data());
  return b;
}

TEST(MediaType, ByteImageIsLittleEndianFieldByField) {
  SMediaType t;
  t.kind = 0x04030201;
  t.subtype = 27;
  t.width = 512;
  t.height = -2;
  t.colorSpace = 17;
  t.bits = 12;
  t.isSigned = 1;
  t.samples = 3;
  t.extra[0] = 0xA0;
  t.extra[1] = 0xA1;
  t.extra[2] = 0xA2;
  // Stored lowest byte first: 0x11 lands at offset 23 and 0x12 at 24, the two bytes that
  // PipelineNumber and ResumeClass return below.
  t.resume = 0x1817161514131211ull;
  t.resumeExtra = 0x22232425;
  const Bytes expected = {0x01, 0x02, 0x03, 0x04,                          // kind
                          27,                                              // subtype
                          0x00, 0x02, 0x00, 0x00,                          // width 512
                          0xFE, 0xFF, 0xFF, 0xFF,                          // height -2
                          17,   0,    0,    0,                             // colour space
                          12,   1,    3,                                   // bits, signed, samples
                          0xA0, 0xA1, 0xA2,                                // further bytes
                          0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18,  // resume at 23
                          0x25, 0x24, 0x23, 0x22};                         // word at 31
  EXPECT_EQ(Image(t), expected);
  EXPECT_EQ(SMediaType::Read(expected.data()), t);
  EXPECT_EQ(t.PipelineNumber(), 0x11);
  EXPECT_EQ(t.ResumeClass(), 0x12);
}

TEST(MediaType, EveryByteSurvivesARoundTrip) {
  Bytes in;
  // i * 7 stays below 256 up to the last index (34 * 7 = 238), so all 35 bytes differ and two
  // swapped ones cannot go unnoticed.
  for (std::size_t i = 0; i < in.size(); ++i) in[i] = static_cast<std::uint8_t>(0xF0 ^ (i * 7));
  EXPECT_EQ(Image(SMediaType::Read(in.data())), in);
}

TEST(MediaType, ZeroRecordIsAnUnconnectedPin) {
  SMediaType t;
  EXPECT_TRUE(t.IsZero());
  EXPECT_FALSE(t.HasResumeRecord());
  Bytes zero{};
  EXPECT_EQ(Image(t), zero);
  EXPECT_EQ(t.FrameSize(), 0u);
}

TEST(MediaType, ResumeRecordNeedsAClassAndAValue) {
  struct Case {
    std::size_t offset;  // byte set besides byte 24, or 0 for none
    std::uint8_t klass;
    bool carried;
  };
  const Case cases[] = {
      {0, 5, false},   // class only
      {23, 5, false},  // pipeline number does not count
      {26, 5, false},  // nor does byte 26
      {25, 5, true},  {27, 5, true}, {30, 5, true},
      {31, 5, true},  {34, 5, true}, {25, 0, false},  // values without a class
  };
  for (const Case& c : cases) {
    Bytes b{};
    b[24] = c.klass;
    // Offset 0 means that the class byte stands alone.
    if (c.offset) b[c.offset] = 1;
    EXPECT_EQ(SMediaType::Read(b.data()).HasResumeRecord(), c.carried) << c.offset;
  }
}

TEST(MediaType, FrameSizeIsTheImageByteSize) {
  SMediaType t;
  t.width = 3;
  t.height = 5;
  t.bits = 12;
  t.samples = 1;
  // 12 bits take two whole bytes, so a row is 3 * 2 = 6 bytes and the image 30.
  EXPECT_EQ(t.FrameSize(), 5u * 3u * 2u);  // rows are not aligned
  t.bits = 8;
  t.samples = 3;
  EXPECT_EQ(t.FrameSize(), 5u * 9u);
  t.width = 65536;
  t.height = 65536;
  t.bits = 16;
  // 25769803776 bytes, far more than 32 bits hold, so the product has to be formed in 64 bits.
  EXPECT_EQ(t.FrameSize(), 65536ull * 65536ull * 6ull);
}

TEST(MediaType, CopiedWhole) {
  SMediaType a;
  a.kind = 7;
  a.resumeExtra = 9;
  SMediaType b = a;
  EXPECT_EQ(b, a);
  b.extra[2] = 1;
  EXPECT_NE(b, a);
}

}  // namespace
