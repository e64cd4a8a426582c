/*
 * Checks the lossless coders for 8-bit data, one for single-plane images and one for RGB stored
 * plane by plane. Two hand-built streams fix the exact bits, and random walks then go through
 * compression and expansion, whole or in pieces. The helpers make the image description and the
 * data, and Expand8 prepares a coder and expands a stream in one call. The planar coder also
 * depends on a reference buffer made at construction from the image size, so the last test covers
 * a missing and a too small one.
 */
#include "tessal/codecs/tce8ll.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "tessal/codecs/tests/clarvex_test_util.h"

namespace {

using cvtest::Bits;
using cvtest::Buffer;
using cvtest::Bytes;

ImageInfo Image8(int rows, int cols, const char* photometric = "MONOCHROME2") {
  ImageInfo info;
  info.SetRows(rows);
  info.SetColumns(cols);
  info.SetBitsAllocated(8);
  info.SetBitsStored(8);
  info.SetPhotoInterpret(photometric);
  return info;
}

bool Expand8(MCompressorExpander& ce, const Bytes& stream, size_t outBytes, Bytes* out) {
  Buffer src(stream.size()), dst(outBytes);
  std::memcpy(src.data(), stream.data(), stream.size());
  if (!ce.PrepareExpand()) return false;
  size_t sb = stream.size(), db = outBytes;
  // Returns with the unused sizes in sb and db, hence the subtraction below. Partly decoded data
  // are handed back on failure too.
  const bool ok = ce.Expand(src.data(), &sb, dst.data(), &db);
  *out = dst.ToBytes(outBytes - db);
  return ok;
}

Bytes RandomBytes(size_t n, uint32_t seed, int spread) {
  std::mt19937 rng(seed);
  Bytes b(n);
  int v = 128;
  for (auto& x : b) {
    // A random walk with steps from -spread to +spread: a spread of 3 gives rng() % 7 - 3. The
    // mask wraps at the ends, so 0 - 3 becomes 253.
    v = (v + static_cast<int>(rng() % (2 * spread + 1)) - spread) & 255;
    // About one byte in 16 is an outlier. It does not move v, so the walk continues from its old
    // level and the data hold jumps in both directions.
    x = static_cast<uint8_t>(rng() % 16 == 0 ? rng() : v);
  }
  return b;
}

TEST(TCe8LlTest, RampCodesEveryStepInFamily10) {
  ImageInfo info = Image8(1, 20);
  Bytes image(20);
  for (int i = 0; i < 20; ++i) image[i] = static_cast<uint8_t>(i);
  // The header gives block length 20 and families 0, 10, 1 and 2. Family 10 spends 2 bits on each
  // sample, 40 in all, against 1 + 19 * 3 = 58 in family 0, so selector 1 is written.
  const Bytes expected =
      cvtest::ClarvexStream({1, 20, 0x0A, 0x12}, Bits().Add("01 00").Repeat("01", 19), 0);
  TCe8Ll ce(&info);
  Bytes stream, decoded;
  ASSERT_TRUE(cvtest::CompressAll(ce, image, &stream));
  EXPECT_EQ(cvtest::Hex(stream), cvtest::Hex(expected));
  ASSERT_TRUE(Expand8(ce, expected, image.size(), &decoded));
  EXPECT_EQ(decoded, image);
  EXPECT_EQ(ce.GetErrorCode(), 14);
}

TEST(TCePlanarRgbTest, GreyImageCodesItsColourPlanesAsZeros) {
  ImageInfo info = Image8(1, 20, "RGB");
  Bytes image;
  for (int p = 0; p < 3; ++p) {
    for (int i = 0; i < 20; ++i) image.push_back(static_cast<uint8_t>(i));
  }
  // The second and third planes equal the first and are coded as zeros. The predecessor is carried
  // across the plane boundary: the first plane ends at 19, so the second opens with 0 - 19 = -19,
  // written as five ones, a zero, the sign 1 and 0011 for 16 + 3. The third follows a zero and
  // needs one bit per sample.
  const Bytes expected = cvtest::ClarvexStream({1, 20, 0x0A, 0x12},
                                               Bits()
                                                   .Add("01 00")
                                                   .Repeat("01", 19)
                                                   .Add("00 11111 0 1 0011")
                                                   .Repeat("0", 19)
                                                   .Add("00")
                                                   .Repeat("0", 20),
                                               0);
  TCePlanarRgb ce(&info);
  ASSERT_TRUE(ce.HasReferenceBuffer());
  Bytes stream, decoded;
  ASSERT_TRUE(cvtest::CompressAll(ce, image, &stream)) << ce.GetErrorText();
  EXPECT_EQ(cvtest::Hex(stream), cvtest::Hex(expected));
  ASSERT_TRUE(Expand8(ce, expected, image.size(), &decoded));
  EXPECT_EQ(decoded, image);
}

struct Case8 {
  const char* name;
  // Type 29 is the planar coder and takes three planes of rows * cols bytes; spread is the step
  // limit passed to RandomBytes.
  int type, rows, cols, spread;
};

void PrintTo(const Case8& c, std::ostream* os) {
  *os << c.name;
}

class RoundTrip8Test : public ::testing::TestWithParam<Case8> {};

TEST_P(RoundTrip8Test, IsLossless) {
  const Case8& c = GetParam();
  ImageInfo info = Image8(c.rows, c.cols, c.type == 29 ? "RGB" : "MONOCHROME2");
  const size_t n = static_cast<size_t>(c.rows) * c.cols * (c.type == 29 ? 3 : 1);
  // The seed comes from the image size, so a failing case sees the same data on each run.
  const Bytes image = RandomBytes(n, static_cast<uint32_t>(c.rows * 31 + c.cols), c.spread);
  // GetCE returns a plain pointer, which the unique_ptr takes over and deletes. Going through the
  // manager also checks that each type number leads to a working coder.
  std::unique_ptr<MCompressorExpander> ce(CEManager::GetCEManager()->GetCE(c.type, &info));
  ASSERT_NE(ce, nullptr);
  Bytes stream, decoded;
  ASSERT_TRUE(cvtest::CompressAll(*ce, image, &stream)) << ce->GetErrorText();
  ASSERT_TRUE(Expand8(*ce, stream, image.size(), &decoded)) << ce->GetErrorText();
  EXPECT_EQ(decoded, image);
}

INSTANTIATE_TEST_SUITE_P(
    Images, RoundTrip8Test,
    ::testing::Values(Case8{"unsigned", 21, 37, 300, 3}, Case8{"unsigned_noisy", 21, 20, 1600, 120},
                      Case8{"signed", 23, 41, 129, 5}, Case8{"signed_wide", 23, 9, 1100, 60},
                      Case8{"planar", 29, 23, 77, 4}, Case8{"planar_noisy", 29, 30, 700, 100},
                      Case8{"planar_tiny", 29, 1, 3, 10}),
    [](const auto& i) { return std::string(i.param.name); });

TEST(TCePlanarRgbTest, PlanesInPiecesAcrossTheirBoundaries) {
  ImageInfo info = Image8(13, 17, "RGB");
  // A plane has 13 * 17 = 221 bytes, so the pieces below, up to 90 bytes long, will as a rule
  // straddle the boundaries at 221 and 442.
  const Bytes image = RandomBytes(13 * 17 * 3, 4, 6);
  Bytes whole;
  {
    TCePlanarRgb ce(&info);
    ASSERT_TRUE(cvtest::CompressAll(ce, image, &whole));
  }
  TCePlanarRgb ce(&info);
  ASSERT_TRUE(ce.PrepareCompress());
  Buffer src(image.size()), out(image.size() * 3);
  std::memcpy(src.data(), image.data(), image.size());
  std::mt19937 rng(8);
  size_t consumed = 0, written = 0;
  bool first = true;
  while (consumed < image.size()) {
    // The first piece decides the block length, as in one call.
    size_t sb = first ? 40 : std::min<size_t>(image.size() - consumed, 1 + rng() % 90);
    first = false;
    // The destination must be whole words even for byte samples, so the free space is rounded down
    // to a multiple of 4.
    size_t db = (out.size - written) & ~size_t{3};
    ASSERT_TRUE(ce.Compress(src.data() + consumed, &sb, out.data() + written, &db));
    consumed += sb;
    written += db;
  }
  size_t tb = 64;
  ASSERT_TRUE(ce.EndCompress(out.data() + written, &tb));
  const Bytes pieces = out.ToBytes(written + tb);

  // The two streams are not compared with each other; each must decode to the same image.
  for (const Bytes* stream : std::vector<const Bytes*>{&whole, &pieces}) {
    TCePlanarRgb ex(&info);
    ASSERT_TRUE(ex.PrepareExpand());
    Buffer in(stream->size()), dst(image.size());
    std::memcpy(in.data(), stream->data(), stream->size());
    size_t pos = 0, produced = 0;
    while (produced < image.size()) {
      size_t sb = stream->size() - pos;
      // Output is taken 1 to 50 bytes at a time while all remaining input is offered, so the
      // decoder must stop and resume inside blocks and planes.
      size_t db = std::min<size_t>(image.size() - produced, 1 + rng() % 50);
      const size_t asked = db;
      ASSERT_TRUE(ex.Expand(in.data() + pos, &sb, dst.data() + produced, &db)) << ex.GetErrorText();
      pos = stream->size() - sb;
      produced += asked - db;
    }
    EXPECT_EQ(dst.ToBytes(image.size()), image);
  }
}

TEST(TCe8LlTest, StreamsInARowExpandInOneCall) {
  ImageInfo info = Image8(10, 30);
  const Bytes a = RandomBytes(300, 1, 4), b = RandomBytes(300, 2, 4);
  TCe8Ll ce(&info);
  ce.SetType(23);
  Bytes sa, sb, decoded;
  ASSERT_TRUE(cvtest::CompressAll(ce, a, &sa));
  ASSERT_TRUE(cvtest::CompressAll(ce, b, &sb));
  // The last word of the stream, where the 16-bit coder puts its checksum, must be zero.
  EXPECT_EQ(sa[sa.size() - 1] | sa[sa.size() - 2] | sa[sa.size() - 3] | sa[sa.size() - 4], 0);
  Bytes both = sa;
  both.insert(both.end(), sb.begin(), sb.end());
  // The image describes one frame of 300 bytes, yet a single call goes on into the second stream
  // because the destination has room for 600.
  ASSERT_TRUE(Expand8(ce, both, 600, &decoded));
  EXPECT_EQ(ce.GetErrorCode(), 14);
  Bytes ab = a;
  ab.insert(ab.end(), b.begin(), b.end());
  EXPECT_EQ(decoded, ab);

  // The 8-bit coders write no checksum: anything else there is damage.
  sa[sa.size() - 1] = 1;
  EXPECT_FALSE(Expand8(ce, sa, 300, &decoded));
  EXPECT_EQ(ce.GetErrorCode(), 17);
}

TEST(TCe8LlTest, ArgumentChecksAndFamilies) {
  ImageInfo info = Image8(4, 4);
  Buffer src(32), dst(64);
  TCe8Ll ce(&info);
  size_t sb = 16, db = 64;
  EXPECT_FALSE(ce.Compress(src.data(), &sb, dst.data() + 1, &db));
  EXPECT_EQ(ce.GetErrorCode(), 8);
  sb = 0;
  db = 64;
  EXPECT_FALSE(ce.Compress(src.data(), &sb, dst.data(), &db));
  EXPECT_EQ(ce.GetErrorCode(), 9);
  sb = 16;
  db = 3;
  EXPECT_FALSE(ce.Compress(src.data(), &sb, dst.data(), &db));
  EXPECT_EQ(ce.GetErrorCode(), 6);
  sb = 16;
  db = 10;
  EXPECT_FALSE(ce.Compress(src.data(), &sb, dst.data(), &db));
  EXPECT_EQ(ce.GetErrorCode(), 10);
  // Type 20 belongs to the 16-bit coder and is refused with 1; 21 is set again below before
  // expanding.
  ce.SetType(20);
  sb = 16;
  db = 64;
  EXPECT_FALSE(ce.Compress(src.data(), &sb, dst.data(), &db));
  EXPECT_EQ(ce.GetErrorCode(), 1);
  ce.SetType(21);

  // An odd destination is fine for bytes, an empty one is not.
  const Bytes stream = cvtest::ClarvexStream({1, 20, 0x0A, 0x12}, Bits().Add("11 00000"), 0);
  Buffer in(stream.size());
  std::memcpy(in.data(), stream.data(), stream.size());
  ASSERT_TRUE(ce.PrepareExpand());
  sb = stream.size();
  db = 0;
  EXPECT_FALSE(ce.Expand(in.data(), &sb, dst.data() + 1, &db));
  EXPECT_EQ(ce.GetErrorCode(), 10);
  // The refused call took no input, so the stream is offered again from its start without a new
  // PrepareExpand. The sizes are set again because a call may change them.
  sb = stream.size();
  db = 1;
  EXPECT_TRUE(ce.Expand(in.data(), &sb, dst.data() + 1, &db));
  EXPECT_EQ(dst.data()[1], 0);

  // Family 5 is not an 8-bit family.
  const Bytes bad = cvtest::ClarvexStream({1, 20, 0x0A, 0x15}, Bits().Add("11 0000000"), 0);
  Bytes decoded;
  EXPECT_FALSE(Expand8(ce, bad, 1, &decoded));
  EXPECT_EQ(ce.GetErrorCode(), 3);
}

TEST(TCePlanarRgbTest, NoReferenceBufferMeansNoMemory) {
  // Without an image there is no size for the reference buffer, so both prepare calls report 2.
  TCePlanarRgb none(nullptr);
  EXPECT_FALSE(none.HasReferenceBuffer());
  EXPECT_FALSE(none.PrepareCompress());
  EXPECT_EQ(none.GetErrorCode(), 2);
  EXPECT_FALSE(none.PrepareExpand());
  EXPECT_EQ(none.GetErrorCode(), 2);

  // A plane larger than the buffer made at construction is refused, not overrun.
  ImageInfo info = Image8(2, 2, "RGB");
  TCePlanarRgb ce(&info);
  // The coder looks at the image again when it prepares and finds a plane of 50 * 2 = 100 bytes,
  // while its buffer was made for 2 * 2 = 4.
  info.SetRows(50);
  EXPECT_FALSE(ce.PrepareCompress());
  EXPECT_EQ(ce.GetErrorCode(), 2);
}

}  // namespace
