/*
 * Tests the two steps that bring an overlay plane to a byte boundary. OverlayPlaneWindow turns a
 * plane's number and bit count into the stretch of whole bytes or 16-bit words that covers it,
 * with a descriptor of the spare bits at both ends. CVirtualOverlayFile then reads that stretch
 * from the source and shifts the plane so that it starts at bit 0, which is compared with the
 * known pattern.
 */
#include "tessal/server/overlay_window_file.h"

#include <gtest/gtest.h>

#include "tessal/server/tests/overlay_test_util.h"

namespace {

using namespace tsl;
using namespace overlay_test;

// One plane and the window expected for it; `offset` and `size` are in bytes, the last two fields
// in bits.
struct SWindowCase {
  std::uint64_t planeBits;
  std::uint32_t index;
  bool swap;
  std::uint64_t offset, size;
  std::uint8_t bitOffset, trailing;
};

TEST(OverlayPlaneWindow, CoversThePlaneInWholeBytesOrWords) {
  // Plane 1 of 100 bits covers bits 100 to 199. In words it starts in the word at byte 12, 4 bits
  // in, and ends in the word that closes at bit 208: 14 bytes, 8 bits to spare. In bytes it ends
  // exactly at 200, so 13 bytes do.
  const SWindowCase cases[] = {
      {100, 0, false, 0, 13, 0, 4},     {100, 1, false, 12, 13, 4, 0}, {100, 1, true, 12, 14, 4, 8},
      {35, 2, false, 8, 6, 6, 7},       {35, 1, true, 4, 6, 3, 10},    {9, 3, true, 2, 4, 11, 12},
      {65536, 0, false, 0, 8192, 0, 0},
  };
  for (const SWindowCase& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.planeBits << " bits, plane " << c.index << " swap " << c.swap);
    SOverlayPlaneWindow w;
    ASSERT_TRUE(OverlayPlaneWindow(c.planeBits, c.index, 1 << 20, c.swap, 0x6002, w));
    EXPECT_EQ(w.nOffset, c.offset);
    EXPECT_EQ(w.nSize, c.size);
    EXPECT_EQ(w.descriptor.nBitOffset, c.bitOffset);
    EXPECT_EQ(w.descriptor.nTrailingBits, c.trailing);
    EXPECT_EQ(w.descriptor.nGroup, 0x6002u);
    EXPECT_EQ(w.descriptor.bSwap, c.swap ? 1u : 0u);
  }
  SOverlayPlaneWindow w;
  EXPECT_FALSE(OverlayPlaneWindow(0, 0, 100, false, 0x6000, w));
  EXPECT_FALSE(OverlayPlaneWindow(100, 1, 25, true, 0x6000, w));  // needs 26 bytes
  EXPECT_TRUE(OverlayPlaneWindow(100, 1, 25, false, 0x6000, w));
  // The plane would end at bit 2^64 - 4, where rounding up to a whole byte by adding 7 no longer
  // fits in 64 bits.
  EXPECT_FALSE(OverlayPlaneWindow(UINT64_MAX / 4, 3, UINT64_MAX, false, 0x6000, w));
}

// Every plane of every group, from the little- and the big-endian file, whole, in pieces and
// from inside the plane.
TEST_F(OverlayFileTest, WindowFilesDeliverEveryPlaneByteAligned) {
  for (const std::string& path : {little_, big_}) {
    SCOPED_TRACE(path);
    const bool big = path == big_;
    CCollect c;
    IFileZavazuor* source = Open(path, c);
    ASSERT_NE(source, nullptr);
    for (const SGroup& g : Groups()) {
      const SValue value = c.values.at(g.group << 16 | 0x3000);
      for (std::uint32_t frame = 0; frame < g.frames; ++frame) {
        SCOPED_TRACE(testing::Message() << std::hex << g.group << " plane " << frame);
        SOverlayPlaneWindow w;
        ASSERT_TRUE(OverlayPlaneWindow(g.PlaneBits(), frame, value.length, big, g.group, w));
        IFileZavazuor* file =
            new CVirtualOverlayFile(source, value.offset + w.nOffset, w.nSize, &w.descriptor);
        file->AddRef();
        const Bytes expected = ExpectedPlane(g, frame, w.nSize);
        EXPECT_EQ(file->GetSize(), w.nSize);
        // The largest window has 8192 bytes, so this reads each plane in one call.
        EXPECT_EQ(ReadAll(file, 9000), expected);
        EXPECT_EQ(file->GetPosition(), w.nSize);
        // Pieces of 1 and 3 bytes end inside 16-bit words, so the swap and the shift have to come
        // out right across calls.
        for (std::uint32_t piece : {1u, 3u}) {
          file->SetFilePointer(0, FILE_BEGIN);
          EXPECT_EQ(ReadAll(file, piece), expected) << piece;
        }
        Bytes tail(w.nSize);
        // Starting at 1 leaves one byte less than the window, however much is asked for. Even a
        // 9-bit plane has 2 bytes, so there is something to compare.
        EXPECT_EQ(file->ReadAt(tail.data(), 1, 9000), w.nSize - 1);
        EXPECT_TRUE(std::equal(expected.begin() + 1, expected.end(), tail.begin()));
        file->Release();
      }
    }
    source->Release();
  }
}

TEST_F(OverlayFileTest, WindowFileEdges) {
  CCollect c;
  IFileZavazuor* source = Open(little_, c);
  ASSERT_NE(source, nullptr);
  const SValue value = c.values.at(0x60043000u);
  // Without a descriptor the window's bytes are delivered as they are.
  IFileZavazuor* plain = new CVirtualOverlayFile(source, value.offset, 4, nullptr);
  plain->AddRef();
  Bytes raw(4), got(4);
  ASSERT_EQ(source->ReadRaw(raw.data(), value.offset, 4), 4u);
  EXPECT_EQ(plain->Read(got.data(), 4), 4u);
  EXPECT_EQ(got, raw);
  // The first read used up the window, though the source itself goes on.
  EXPECT_EQ(plain->Read(got.data(), 4), 0u);
  plain->Release();

  // A window running past the source's end delivers the bytes whose bits were all read.
  const std::uint64_t end = source->GetSize();
  const SOverlayPartDescriptor d{0, 3, 0x6004, 0};
  IFileZavazuor* cut = new CVirtualOverlayFile(source, end - 2, 4, &d);
  cut->AddRef();
  Bytes buffer(4, 0xEE);
  // Two source bytes are left, 16 bits. Skipping the first 3 leaves 13, enough for one whole byte;
  // the other 5 bits are not delivered.
  EXPECT_EQ(cut->Read(buffer.data(), 4), 1u);
  EXPECT_EQ(cut->GetPosition(), 1u);
  cut->Release();
  source->Release();
}

}  // namespace
