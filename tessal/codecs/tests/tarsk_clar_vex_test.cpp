/*
 * Exercises a wavelet-style image codec on two levels: its band entropy coder is driven directly
 * on sample arrays, then whole images pass through the container format. Helpers in front of the
 * tests copy data into buffers, run one codec object per call and return the bytes and error code,
 * so most tests are a compression followed by expansions of the intact, shortened or altered
 * result. Expected streams are written out bit by bit where the format itself is being pinned
 * down. The size arguments are in-out and their meaning differs by direction: compression returns
 * bytes consumed and produced, while expansion returns bytes still left on both sides.
 */
#include "tessal/codecs/tarsk_clar_vex.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "tessal/codecs/tests/clarvex_test_util.h"

namespace {

using cvtest::Bits;
using cvtest::Buffer;
using cvtest::Bytes;

// ---- band entropy coder ----

class BandCoderTest : public ::testing::Test {
 protected:
  // Returns a finished band stream, trailer included. It also sets info_, which Decode reads for
  // the band geometry, so a test has to call Encode before Decode.
  template <class T>
  Bytes Encode(int rows, int cols, const std::vector<T>& band) {
    info_ = cvtest::MakeImage(rows, cols, 12, true);
    Tarsk_Clar_Vex ce(&info_);
    ce.ResetCompressor();
    Buffer out(band.size() * 8 + 64);
    size_t in = band.size() * sizeof(T);
    // The capacity is rounded down to a multiple of 4. The same rounded value is used again below
    // to work out the room left for the trailer.
    size_t ob = out.size & ~size_t{3};
    bool ok;
    // The branch must be resolved at compile time, because band.data() has the pointer type of
    // just one of the two encoders and the other call would not compile.
    if constexpr (sizeof(T) == 2)
      ok = ce.EncodeBand16(band.data(), &in, out.data(), &ob);
    else
      ok = ce.EncodeBand32(band.data(), &in, out.data(), &ob);
    EXPECT_TRUE(ok);
    EXPECT_EQ(in, band.size() * sizeof(T));
    // ob now holds the bytes produced, so the trailer goes directly behind them. tb enters as the
    // remaining room and comes back as the trailer length.
    size_t tb = (out.size & ~size_t{3}) - ob;
    EXPECT_TRUE(ce.WriteTrailer(out.data() + ob, &tb));
    return out.ToBytes(ob + tb);
  }
  // Decodes `count` samples; returns the decoder's result and error code.
  template <class T>
  bool Decode(const Bytes& stream, size_t count, std::vector<T>* out, int* error,
              size_t* leftIn = nullptr, size_t* leftOut = nullptr) {
    // A new codec object shares no state with the encoder; it takes only the rows and columns that
    // Encode stored in info_.
    Tarsk_Clar_Vex ce(&info_);
    ce.ResetExpander();
    out->assign(count, 0);
    // The decoder moves p and o forward and counts il and ol down, so afterwards both counts are
    // what was left unread and unfilled.
    const uint8_t* p = stream.data();
    T* o = out->data();
    size_t il = stream.size(), ol = count * sizeof(T);
    bool ok;
    if constexpr (sizeof(T) == 2)
      ok = ce.DecodeBand16(&p, &il, &o, &ol);
    else
      ok = ce.DecodeBand32(&p, &il, &o, &ol);
    *error = ce.GetErrorCode();
    if (leftIn != nullptr) *leftIn = il;
    if (leftOut != nullptr) *leftOut = ol;
    return ok;
  }
  ImageInfo info_;
};

TEST_F(BandCoderTest, SmallBandFromItsOwnExample) {
  const std::vector<int16_t> band = {0, 1, -1, 0};
  const Bytes stream = Encode(2, 2, band);
  // The first word is the header, with 0x18 giving 24 samples per block. The last word is the
  // checksum, the sum of the samples: 0 + 1 - 1 + 0 = 0.
  EXPECT_EQ(cvtest::Hex(stream), "01180123 C01403FF FC000000 00000000 00000000");
  std::vector<int16_t> back;
  int error = 0;
  // Starting from 1 makes the later checks for 0 prove that Decode really stored the counts.
  size_t il = 1, ol = 1;
  ASSERT_TRUE(Decode(stream, 4, &back, &error, &il, &ol));
  EXPECT_EQ(back, band);
  // Code 14 accompanies a true result here: it reports that the end of the band was reached and is
  // not a failure.
  EXPECT_EQ(error, 14);
  EXPECT_EQ(il, 0u);
  EXPECT_EQ(ol, 0u);
}

TEST_F(BandCoderTest, ZeroBandUsesTable0AtOneBitPerSample) {
  const std::vector<int16_t> band(16 * 50, 0);
  // An all-zero band gets blocks of 16 samples. Each is a 2-bit selector 00 plus sixteen 0 bits,
  // so the 800 samples take 50 * 18 = 900 bits before the end of the stream.
  const Bytes expected =
      cvtest::ClarvexStream({1, 16, 0x01, 0x23}, Bits().Repeat("00 0000000000000000", 50), 0);
  EXPECT_EQ(Encode(50, 16, band), expected);
  Tarsk_Clar_Vex ce(&info_);
  bool runs = false;
  EXPECT_EQ(ce.EstimateMedian16(band.data(), band.size(), &runs), 0);
  EXPECT_TRUE(runs);
}

TEST_F(BandCoderTest, EscapesOfBothWidths) {
  std::vector<int16_t> b16(64, 0);
  b16[0] = 512;
  // 512 is the first magnitude beyond the regular codes of this table. Ten 1 bits and a 0 announce
  // an escape, and the value follows raw in 16 bits.
  Bits e16 = Bits().Add("00 1111111111 0").Field(512, 16);
  // The other 15 samples of the first block are zeros, and three all-zero blocks complete the 64
  // samples.
  e16.Repeat("0", 15).Repeat("00 0000000000000000", 3);
  EXPECT_EQ(Encode(4, 16, b16), cvtest::ClarvexStream({1, 16, 0x01, 0x23}, e16, 512));

  std::vector<int32_t> b32(64, 0);
  b32[0] = 512;
  // The 32-bit coder uses the same escape prefix but writes 18 raw bits, so an escape from one
  // coder cannot be read by the other.
  Bits e32 = Bits().Add("00 1111111111 0").Field(512, 18);
  e32.Repeat("0", 15).Repeat("00 0000000000000000", 3);
  EXPECT_EQ(Encode(4, 16, b32), cvtest::ClarvexStream({1, 16, 0x01, 0x23}, e32, 512));

  b16[0] = 511;
  // 511 is the largest value coded without an escape: nine 1 bits and a 0, the sign bit 0, then
  // the 8 bits below the implied top bit, 256 + 255 = 511.
  Bits e511 = Bits().Add("00 111111111 0 0 11111111");
  e511.Repeat("0", 15).Repeat("00 0000000000000000", 3);
  EXPECT_EQ(Encode(4, 16, b16), cvtest::ClarvexStream({1, 16, 0x01, 0x23}, e511, 511));

  b32[0] = -131072;
  // -131072 is the lowest 18-bit two's complement value, so its raw field is 0x20000. The checksum
  // keeps the full 32-bit sum, 0xFFFE0000.
  Bits eMin = Bits().Add("00 1111111111 0").Field(0x20000, 18);
  eMin.Repeat("0", 15).Repeat("00 0000000000000000", 3);
  const Bytes stream = Encode(4, 16, b32);
  EXPECT_EQ(stream, cvtest::ClarvexStream({1, 16, 0x01, 0x23}, eMin, 0xFFFE0000u));
  std::vector<int32_t> back;
  int error = 0;
  ASSERT_TRUE(Decode(stream, 64, &back, &error));
  EXPECT_EQ(back, b32);
}

TEST_F(BandCoderTest, EqualCostsOfSelectors1And2TakeSelector1) {
  std::vector<int16_t> band;
  for (int i = 0; i < 64; ++i) band.push_back(i % 2 == 0 ? 2 : -2);
  Bits body;
  // This band is coded in blocks of 24 samples, 12 pairs each. 64 samples make two full blocks and
  // a last one of 16, which is written short with 8 pairs and no filler.
  for (int block = 0; block < 2; ++block) body.Add("01").Repeat("10000 011", 12);
  body.Add("01").Repeat("10000 011", 8);
  EXPECT_EQ(Encode(4, 16, band), cvtest::ClarvexStream({1, 24, 0x01, 0x23}, body, 0));
}

TEST_F(BandCoderTest, RefusedHeadersAndChecksum) {
  const std::vector<int16_t> band = {0, 1, -1, 0};
  const Bytes good = Encode(2, 2, band);
  std::vector<int16_t> back16;
  std::vector<int32_t> back32;
  int error = 0;
  Bytes bad = good;
  // Changing the first header byte has its own code, 15, while a bad block size or table byte
  // gives the general header error 3.
  bad[0] = 2;
  EXPECT_FALSE(Decode(bad, 4, &back16, &error));
  EXPECT_EQ(error, 15);
  bad = good;
  bad[1] = 0;
  EXPECT_FALSE(Decode(bad, 4, &back32, &error));
  EXPECT_EQ(error, 3);
  bad = good;
  bad[1] = 18;  // not a multiple of 4: refused by the 16-bit decoder only
  EXPECT_FALSE(Decode(bad, 4, &back16, &error));
  EXPECT_EQ(error, 3);
  // The band has 4 samples, which fit in one block whether its size is 18 or 24, so the changed
  // size does not disturb decoding.
  EXPECT_TRUE(Decode(bad, 4, &back32, &error));
  bad = good;
  bad[3] = 0x2A;
  EXPECT_FALSE(Decode(bad, 4, &back16, &error));
  EXPECT_EQ(error, 3);
  bad = good;
  // The last byte belongs to the checksum, which is 0 for this band. The samples still decode, and
  // the mismatch is found at the end as error 17.
  bad.back() = 9;
  EXPECT_FALSE(Decode(bad, 4, &back16, &error));
  EXPECT_EQ(error, 17);
}

TEST_F(BandCoderTest, RandomBandsRoundTripAndStopAtTheirEnd) {
  std::mt19937 rng(3);
  std::vector<int32_t> b32(37 * 91);
  std::vector<int16_t> b16(b32.size());
  std::normal_distribution<double> small(0, 30);
  for (size_t i = 0; i < b32.size(); ++i) {
    // Outliers cover -131072 to 131071, the full range of an 18-bit escape, while the normal
    // values stay small enough to use the regular codes as well.
    b32[i] = rng() % 50 == 0 ? static_cast<int32_t>(rng() % 262144) - 131072
                             : static_cast<int32_t>(small(rng));
    // The cast keeps the low 16 bits, so outliers from the 32-bit band wrap into other 16-bit
    // values and still give valid test samples.
    b16[i] = static_cast<int16_t>(rng() % 40 == 0 ? rng() : b32[i]);
  }
  std::vector<int32_t> back32;
  std::vector<int16_t> back16;
  int error = 0;
  size_t il = 0, ol = 0;
  const Bytes s32 = Encode(37, 91, b32);
  ASSERT_TRUE(Decode(s32, b32.size(), &back32, &error, &il, &ol));
  EXPECT_EQ(back32, b32);
  EXPECT_EQ(error, 14);
  const Bytes s16 = Encode(37, 91, b16);
  ASSERT_TRUE(Decode(s16, b16.size(), &back16, &error));
  EXPECT_EQ(back16, b16);
  // Asking for more samples than the band holds stops at its end marker.
  ASSERT_TRUE(Decode(s16, b16.size() + 5, &back16, &error, &il, &ol));
  // Five samples of 2 bytes were asked for in excess, so 10 bytes of output stay unfilled.
  EXPECT_EQ(ol, 10u);
  // A cut stream leaves output unproduced and never reads past its end.
  for (size_t cut = 4; cut < s16.size(); cut += 5) {
    Bytes part(s16.begin(), s16.begin() + cut);
    Decode(part, b16.size(), &back16, &error, &il, &ol);
    EXPECT_TRUE(ol != 0 || error != 14) << cut;
  }
}

// ---- container ----

Bytes ZeroBandStream() {
  // This is a 64x64 zero band: 256 blocks of 16 samples at 18 bits are 576 bytes, and header, end
  // marker and checksum bring it to 592.
  return cvtest::ClarvexStream({1, 16, 0x01, 0x23}, Bits().Repeat("00 0000000000000000", 256), 0);
}

// Compresses a packed image and returns the container in out. info is passed by reference so that
// callers can check that its geometry survives the call.
bool CompressImage(ImageInfo& info, const Bytes& image, Bytes* out, int* error = nullptr) {
  Tarsk_Clar_Vex ce(&info);
  Buffer src(image.size()), dst(image.size() * 2 + 4096);
  std::memcpy(src.data(), image.data(), image.size());
  size_t sb = image.size(), db = dst.size & ~size_t{3};
  const bool ok = ce.Compress(src.data(), &sb, dst.data(), &db);
  if (error != nullptr) *error = ce.GetErrorCode();
  if (ok) {
    EXPECT_EQ(sb, image.size());
    // EndCompress has nothing left to write, since Compress already produced the complete
    // container. fb therefore drops from 16 to 0.
    size_t fb = 16;
    EXPECT_TRUE(ce.EndCompress(dst.data() + db, &fb));
    EXPECT_EQ(fb, 0u);
  }
  *out = dst.ToBytes(db);
  return ok;
}

// Outcome of one expansion. image is trimmed to the bytes actually produced, and srcLeft counts
// the offered input bytes that were not consumed.
struct Expanded {
  bool ok;
  int error;
  Bytes image;
  size_t srcLeft;
};

// Expands to one resolution level, 0 being full size. available may be smaller than the container,
// which simulates a truncated transfer while the buffer still holds all the data.
Expanded ExpandImage(const Bytes& container, size_t available, int level, size_t capacity,
                     int padding = 0) {
  ImageInfo info;
  Tarsk_Clar_Vex ce(&info);
  Buffer src(container.size()), dst(capacity);
  std::memcpy(src.data(), container.data(), container.size());
  // The image geometry is not supplied here; it has to come from the container header. The column
  // count is just a large starting value.
  info.SetColumns(16384);
  if (padding != 0) {
    EXPECT_TRUE(ce.SetRowPadding(padding));
  }
  size_t sb = available, db = capacity;
  Expanded e;
  e.ok = ce.ExpandLevel(src.data(), &sb, dst.data(), &db, level);
  e.error = ce.GetErrorCode();
  // db holds the room left after ExpandLevel, so the produced size is the difference. Compress, in
  // contrast, returns the produced size itself.
  e.image = dst.ToBytes(capacity - db);
  e.srcLeft = sb;
  return e;
}

TEST(TarskClarVexTest, ZeroImageContainerBitForBit) {
  ImageInfo info = cvtest::MakeImage(128, 128, 12, false);
  const Bytes image(128 * 128 * 2, 0);
  Bytes container;
  ASSERT_TRUE(CompressImage(info, image, &container));
  // Header bytes: two zeros, the band kind 0, one level, then rows and columns as 16-bit
  // big-endian 128. The table of four band lengths follows.
  Bytes expected = {0, 0, 0, 1, 0, 0x80, 0, 0x80};
  for (int i = 0; i < 4; ++i) cvtest::AppendBE32(expected, 592);
  const Bytes band = ZeroBandStream();
  ASSERT_EQ(band.size(), 592u);
  for (int i = 0; i < 4; ++i) expected.insert(expected.end(), band.begin(), band.end());
  EXPECT_EQ(cvtest::Hex(container), cvtest::Hex(expected));

  const Expanded full = ExpandImage(expected, expected.size(), 0, image.size());
  ASSERT_TRUE(full.ok) << full.error;
  EXPECT_EQ(full.image, image);
  EXPECT_EQ(full.srcLeft, 0u);
  // The reduced image needs just the 8-byte header, the 16-byte length table and the first band,
  // which is 24 + 592 bytes.
  const Expanded half = ExpandImage(expected, 24 + 592, 1, 64 * 64 * 2);
  ASSERT_TRUE(half.ok);
  EXPECT_EQ(half.image, Bytes(64 * 64 * 2, 0));
}

// Runs the same 512x512 image test for unsigned and signed samples; the parameter is the
// signedness.
class MultiResolutionTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    info_ = cvtest::MakeImage(512, 512, 12, GetParam(), "CT");
    image_ = cvtest::CtLike(512, 512, 17, GetParam());
    ASSERT_TRUE(CompressImage(info_, image_, &container_));
  }
  ImageInfo info_;
  Bytes image_;
  Bytes container_;
};

TEST_P(MultiResolutionTest, ContainerLayoutAndLevels) {
  EXPECT_EQ(container_[0], 0);
  EXPECT_EQ(container_[1], 0);
  EXPECT_EQ(container_[2], GetParam() ? 1 : 0);
  EXPECT_EQ(container_[3], 3);
  EXPECT_EQ(cvtest::Hex(Bytes(container_.begin() + 4, container_.begin() + 8)), "02000200");
  // Three levels give one base band and three detail bands per level, so ten 4-byte lengths.
  // Header, table and bands must add up to the container exactly.
  uint64_t sum = 8 + 40;
  for (int i = 0; i < 10; ++i) {
    const uint8_t* p = container_.data() + 8 + 4 * i;
    sum += (uint32_t{p[0]} << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
  }
  EXPECT_EQ(sum, container_.size());
  EXPECT_EQ(info_.GetRows(), 512);
  EXPECT_EQ(info_.GetColumns(), 512);

  const Expanded full = ExpandImage(container_, container_.size(), 0, image_.size());
  ASSERT_TRUE(full.ok) << full.error;
  EXPECT_EQ(full.image, image_);

  ImageInfo geometry = info_;
  Tarsk_Clar_Vex ce(&geometry);
  Buffer src(container_.size()), dst(image_.size());
  std::memcpy(src.data(), container_.data(), container_.size());
  ASSERT_TRUE(ce.PrepareExpand());
  size_t sb = container_.size(), db = image_.size();
  ASSERT_TRUE(ce.Expand(src.data(), &sb, dst.data(), &db));
  EXPECT_GT(ce.GetExpandRatio(), 0.0f);
  EXPECT_EQ(ce.GetLevelCount(), 3);
  uint64_t total = 0;
  for (int l = 0; l <= 3; ++l) total += ce.GetLevelDataSize(l);
  EXPECT_EQ(total, container_.size());
  // The coarsest level is charged with the 48 bytes of header and table besides its own band, so
  // the level sizes sum to the whole container.
  EXPECT_EQ(ce.GetLevelDataSize(3), 48u + (uint32_t{container_[8]} << 24 | container_[9] << 16 |
                                           container_[10] << 8 | container_[11]));
  EXPECT_EQ(ce.GetLevelDataSize(4), 0u);
  const int sizes[] = {512, 256, 128, 64};
  for (int l = 0; l <= 3; ++l) {
    EXPECT_EQ(ce.GetRows(l), sizes[l]);
    EXPECT_EQ(ce.GetColumns(l), sizes[l]);
  }
  EXPECT_EQ(ce.GetRows(4), 0);
  EXPECT_EQ(ce.FindLevel(512, 512), 0);
  // A 300x300 request selects the 256x256 level, and a request below the smallest level, such as
  // 10x10, ends at level 3.
  EXPECT_EQ(ce.FindLevel(300, 300), 1);
  EXPECT_EQ(ce.FindLevel(64, 100), 3);
  EXPECT_EQ(ce.FindLevel(10, 10), 3);
  EXPECT_TRUE(ce.SetLevel(3));
  EXPECT_FALSE(ce.SetLevel(4));
  // The refused SetLevel(4) must leave the earlier choice of 3 in place.
  EXPECT_EQ(ce.GetRequestedLevel(), 3);

  // Reduced levels from the prefix that holds them, and no further.
  for (int level = 3; level >= 0; --level) {
    size_t prefix = 0;
    // Bands are stored coarsest first, so the data for a level is the sum of its own size and
    // those of the coarser levels.
    for (int l = 3; l >= level; --l) prefix += ce.GetLevelDataSize(l);
    const size_t bytes = static_cast<size_t>(sizes[level]) * sizes[level] * 2;
    const Expanded fromPrefix = ExpandImage(container_, prefix, level, bytes);
    ASSERT_TRUE(fromPrefix.ok) << level << " " << fromPrefix.error;
    EXPECT_EQ(fromPrefix.srcLeft, 0u);
    const Expanded fromWhole = ExpandImage(container_, container_.size(), level, bytes);
    ASSERT_TRUE(fromWhole.ok);
    EXPECT_EQ(fromWhole.image, fromPrefix.image);
    EXPECT_EQ(fromWhole.srcLeft, container_.size() - prefix);
    if (level > 0) {
      // The output capacity is that of the full image, so error 20 can only come from the missing
      // band data.
      const Expanded tooShort = ExpandImage(container_, prefix, level - 1, image_.size());
      EXPECT_FALSE(tooShort.ok);
      EXPECT_EQ(tooShort.error, 20);
    }
  }
  // ExpandLevel clamps a level beyond the last one, unlike SetLevel, which refuses it.
  const Expanded clamped = ExpandImage(container_, container_.size(), 5, 64 * 64 * 2);
  ASSERT_TRUE(clamped.ok);
  EXPECT_EQ(clamped.image, ExpandImage(container_, container_.size(), 3, 64 * 64 * 2).image);
}

INSTANTIATE_TEST_SUITE_P(Signedness, MultiResolutionTest, ::testing::Bool(),
                         [](const auto& i) { return i.param ? "signed" : "unsigned"; });

// Each 8x8 block has one value, so three halvings lose nothing and every reduced level can be
// predicted exactly.
TEST(TarskClarVexTest, ReducedLevelsOfABlockImageAreItsDecimations) {
  ImageInfo info = cvtest::MakeImage(512, 512, 12, false);
  std::mt19937 rng(2);
  std::vector<int32_t> grid(64 * 64);
  for (auto& v : grid) v = static_cast<int32_t>(rng() % 4096);
  std::vector<int32_t> pixels(512 * 512);
  for (int r = 0; r < 512; ++r) {
    for (int c = 0; c < 512; ++c) pixels[r * 512 + c] = grid[(r >> 3) * 64 + (c >> 3)];
  }
  Bytes container;
  ASSERT_TRUE(CompressImage(info, cvtest::Le16(pixels), &container));
  for (int level = 1; level <= 3; ++level) {
    const int side = 512 >> level;
    const Expanded e = ExpandImage(container, container.size(), level, side * side * 2);
    ASSERT_TRUE(e.ok);
    const auto got = cvtest::FromLe16(e.image.data(), side * side, false);
    // A block is 8 >> level pixels wide at this level. At level 1 the shift is 2, so pixel (5, 9)
    // must equal grid cell (1, 2).
    const int shift = 3 - level;
    for (int r = 0; r < side; ++r) {
      for (int c = 0; c < side; ++c) {
        ASSERT_EQ(got[r * side + c], grid[(r >> shift) * 64 + (c >> shift)]) << level;
      }
    }
  }
}

// One image whose corner values decide whether 16-bit bands suffice. kind is the expected third
// header byte: 0 and 1 are unsigned and signed with 16-bit bands, 2 and 3 the same with wide
// bands.
struct Fallback {
  const char* name;
  bool isSigned;
  std::vector<int32_t> block;  // top-left 2x2 block, row by row
  int kind;
};

// GoogleTest finds this by argument-dependent lookup and prints the case name in failure messages
// instead of the raw bytes of the struct.
void PrintTo(const Fallback& f, std::ostream* os) {
  *os << f.name;
}

class FallbackTest : public ::testing::TestWithParam<Fallback> {};

TEST_P(FallbackTest, WideBandsWhenSixteenBitsDoNotHold) {
  const Fallback& f = GetParam();
  const int rows = 130, cols = 131;
  ImageInfo info = cvtest::MakeImage(rows, cols, 16, f.isSigned);
  std::vector<int32_t> pixels(rows * cols);
  std::mt19937 rng(4);
  // The background stays within 2000 values, so the planted extremes alone determine the kind.
  for (auto& p : pixels) p = static_cast<int32_t>(rng() % 2000) - (f.isSigned ? 1000 : 0);
  pixels[0] = f.block[0];
  pixels[1] = f.block[1];
  pixels[cols] = f.block[2];
  pixels[cols + 1] = f.block[3];
  // The last pixel lies in column 130 of an odd width, so it has no right-hand partner and tests
  // the image edge with an extreme value.
  pixels[rows * cols - 1] = f.block[0];
  const Bytes image = cvtest::Le16(pixels);
  Bytes container;
  ASSERT_TRUE(CompressImage(info, image, &container));
  EXPECT_EQ(container[2], f.kind);
  const Expanded e = ExpandImage(container, container.size(), 0, image.size());
  ASSERT_TRUE(e.ok) << e.error;
  EXPECT_EQ(e.image, image);
}

// In signed16 the row differences are 32767 and -32767, and their difference of 65534 overflows 16
// bits. signed_fits uses the same values in equal rows, giving 0, and stays narrow. A single
// sample outside the 15-bit signed or 14-bit unsigned range also forces wide bands.
INSTANTIATE_TEST_SUITE_P(
    Kinds, FallbackTest,
    ::testing::Values(Fallback{"signed16", true, {16383, -16384, -16384, 16383}, 3},
                      Fallback{"signed_beyond14", true, {-16385, 0, 0, 0}, 3},
                      Fallback{"signed_extremes", true, {32767, -32768, -32768, 32767}, 3},
                      Fallback{"signed_fits", true, {16383, -16384, 16383, -16384}, 1},
                      Fallback{"unsigned_beyond14", false, {16384, 0, 0, 0}, 2},
                      Fallback{"unsigned_extremes", false, {65535, 0, 0, 65535}, 2},
                      Fallback{"unsigned_fits", false, {16383, 0, 0, 16383}, 0}),
    [](const auto& i) { return std::string(i.param.name); });

TEST(TarskClarVexTest, GeometryLimits) {
  struct Case {
    int rows, cols;
    bool ok;
    int error, levels;
  };
  // The larger side sets the level count: it is halved as long as at least 64 remains, so 255
  // gives 1, 256 gives 2 and 16384 gives 8. A side of 0 or above 16384 is error 19; a larger side
  // below 128 is 18.
  const Case cases[] = {{127, 127, false, 18, 0},   {128, 1, true, 0, 1},
                        {16384, 16384, true, 0, 8}, {16385, 200, false, 19, 0},
                        {200, 16385, false, 19, 0}, {255, 100, true, 0, 1},
                        {256, 100, true, 0, 2},     {0, 300, false, 19, 0}};
  for (const Case& c : cases) {
    ImageInfo info = cvtest::MakeImage(c.rows, c.cols, 12, false);
    Tarsk_Clar_Vex ce(&info);
    EXPECT_EQ(ce.PrepareCompress(), c.ok) << c.rows << "x" << c.cols;
    EXPECT_EQ(ce.GetErrorCode(), c.error);
    if (c.ok) {
      EXPECT_EQ(ce.GetLevelCount(), c.levels);
    }
  }
  ImageInfo small = cvtest::MakeImage(127, 127, 12, false);
  Tarsk_Clar_Vex ce(&small);
  Buffer src(127 * 127 * 2), dst(64);
  // The marker byte shows that a refused Compress writes nothing to the output.
  dst.data()[0] = 0x5A;
  size_t sb = 127 * 127 * 2, db = 64;
  EXPECT_FALSE(ce.Compress(src.data(), &sb, dst.data(), &db));
  EXPECT_EQ(ce.GetErrorCode(), 18);
  EXPECT_EQ(db, 0u);
  EXPECT_EQ(dst.data()[0], 0x5A);
  Tarsk_Clar_Vex none(nullptr);
  EXPECT_FALSE(none.PrepareCompress());
  EXPECT_EQ(none.GetErrorCode(), 4);
}

// With one column there is nothing to pair horizontally, so two of the four bands have no columns
// of their own. The container still carries a decodable stream for each.
TEST(TarskClarVexTest, ThinImageHasZeroColumnBands) {
  ImageInfo info = cvtest::MakeImage(129, 1, 12, false);
  std::vector<int32_t> pixels(129);
  for (int i = 0; i < 129; ++i) pixels[i] = (i * 37) % 4096;
  const Bytes image = cvtest::Le16(pixels);
  Bytes container;
  ASSERT_TRUE(CompressImage(info, image, &container));
  EXPECT_EQ(container[3], 1);
  auto be32 = [&](size_t at) {
    return (uint32_t{container[at]} << 24) | (container[at + 1] << 16) | (container[at + 2] << 8) |
           container[at + 3];
  };
  const size_t base = be32(8), rd = be32(12), cd = be32(16), dg = be32(20);
  // Skips the 24 bytes of header and table and the first two bands. The order of the bands matches
  // the order of their lengths.
  size_t at = 24 + base + rd;
  for (size_t len : {cd, dg}) {
    ImageInfo band = cvtest::MakeImage(65, 1, 12, false);
    Tarsk_Clar_Vex coder(&band);
    coder.ResetExpander();
    // Filling with 7 proves that the decoder itself writes the 65 zeros.
    std::vector<int16_t> values(65, 7);
    const uint8_t* p = container.data() + at;
    int16_t* o = values.data();
    size_t il = len, ol = 130;
    ASSERT_TRUE(coder.DecodeBand16(&p, &il, &o, &ol));
    EXPECT_EQ(ol, 0u);
    EXPECT_EQ(values, std::vector<int16_t>(65, 0));
    at += len;
  }
  const Expanded e = ExpandImage(container, container.size(), 0, image.size());
  ASSERT_TRUE(e.ok);
  EXPECT_EQ(e.image, image);
  const Expanded reduced = ExpandImage(container, container.size(), 1, 65 * 2);
  ASSERT_TRUE(reduced.ok);
  EXPECT_EQ(reduced.image.size(), 130u);
}

TEST(TarskClarVexTest, RowPadding) {
  ImageInfo info = cvtest::MakeImage(200, 150, 12, false);
  const Bytes image = cvtest::CtLike(200, 150, 5, false);
  Bytes container;
  ASSERT_TRUE(CompressImage(info, image, &container));
  Tarsk_Clar_Vex ce(&info);
  // Odd values, negative values and values above the 150 columns are refused. 150 itself is
  // accepted, and the later 4 replaces it.
  EXPECT_FALSE(ce.SetRowPadding(3));
  EXPECT_FALSE(ce.SetRowPadding(152));
  EXPECT_FALSE(ce.SetRowPadding(-2));
  EXPECT_TRUE(ce.SetRowPadding(150));
  EXPECT_TRUE(ce.SetRowPadding(4));

  // Padding 4 rounds the row length up to a multiple of 4 samples, from 150 to 152.
  const size_t stride = 150 + 2;
  Buffer src(container.size()), dst(200 * stride * 2);
  std::memcpy(src.data(), container.data(), container.size());
  std::memset(dst.data(), 0xAB, dst.size);
  // The padding of the last row counts as well, so one byte less than 200 full strides is refused
  // with 21.
  size_t sb = container.size(), db = dst.size - 1;
  EXPECT_FALSE(ce.ExpandLevel(src.data(), &sb, dst.data(), &db, 0));
  EXPECT_EQ(ce.GetErrorCode(), 21);
  db = dst.size;
  // sb is not reloaded here, so this call also relies on the refused one leaving the input count
  // usable.
  ASSERT_TRUE(ce.ExpandLevel(src.data(), &sb, dst.data(), &db, 0));
  EXPECT_EQ(db, 0u);
  const uint8_t* out = dst.data();
  for (int r = 0; r < 200; ++r) {
    ASSERT_EQ(std::memcmp(out + r * stride * 2, image.data() + r * 300, 300), 0) << r;
    // The two padding samples, 4 bytes per row, are skipped and keep their previous content.
    for (int k = 0; k < 4; ++k) ASSERT_EQ(out[r * stride * 2 + 300 + k], 0xAB);
  }
  sb = container.size();
  db = dst.size;
  // Row padding works with the full-size image only; asking for a reduced level gives error 19.
  EXPECT_FALSE(ce.ExpandLevel(src.data(), &sb, dst.data(), &db, 1));
  EXPECT_EQ(ce.GetErrorCode(), 19);
}

TEST(TarskClarVexTest, CompressArgumentsAndSpace) {
  ImageInfo info = cvtest::MakeImage(160, 160, 12, false);
  const Bytes image = cvtest::RandomSamples(160 * 160, 12, false, 6);
  Tarsk_Clar_Vex ce(&info);
  Buffer src(image.size()), dst(image.size() * 2);
  std::memcpy(src.data(), image.data(), image.size());
  size_t sb = image.size() - 2, db = dst.size;
  EXPECT_FALSE(ce.Compress(src.data(), &sb, dst.data(), &db));
  EXPECT_EQ(ce.GetErrorCode(), 9);
  sb = image.size();
  db = 2000;  // far below what random samples need
  EXPECT_FALSE(ce.Compress(src.data(), &sb, dst.data(), &db));
  EXPECT_EQ(ce.GetErrorCode(), 6);
  EXPECT_EQ(sb, 0u);
  EXPECT_EQ(db, 0u);
  EXPECT_EQ(info.GetRows(), 160);
  EXPECT_EQ(info.GetColumns(), 160);
  sb = image.size();
  // 20 is a multiple of 4 but smaller than the 24 bytes of header and length table for one level,
  // hence 13.
  db = 20;
  EXPECT_FALSE(ce.Compress(src.data(), &sb, dst.data(), &db));
  EXPECT_EQ(ce.GetErrorCode(), 13);
  sb = image.size();
  // 22 is also below 24, yet it reports 10, so the multiple-of-4 check comes before the minimum
  // size.
  db = 22;
  EXPECT_FALSE(ce.Compress(src.data(), &sb, dst.data(), &db));
  EXPECT_EQ(ce.GetErrorCode(), 10);
  sb = image.size();
  db = dst.size & ~size_t{3};
  // An odd source address is refused as misaligned for 16-bit samples.
  EXPECT_FALSE(ce.Compress(src.data() + 1, &sb, dst.data(), &db));
  EXPECT_EQ(ce.GetErrorCode(), 7);
  // Every capacity either fits or fails cleanly with the image description restored.
  sb = image.size();
  db = dst.size & ~size_t{3};
  ASSERT_TRUE(ce.Compress(src.data(), &sb, dst.data(), &db));
  const size_t needed = db;
  // The steps stay on multiples of 4, since other capacities would fail with 10 instead of 6.
  // Exactly the needed size must succeed.
  for (size_t cap = needed - 64; cap < needed + 8; cap += 4) {
    sb = image.size();
    db = cap;
    const bool ok = ce.Compress(src.data(), &sb, dst.data(), &db);
    EXPECT_EQ(ok, cap >= needed) << cap;
    if (!ok) {
      EXPECT_EQ(ce.GetErrorCode(), 6);
    }
    EXPECT_EQ(info.GetRows(), 160);
  }
}

// Supplies a valid two-level container of a 256x192 image, which each test copies before altering
// it.
class DamagedContainerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    info_ = cvtest::MakeImage(256, 192, 12, false, "CT");
    image_ = cvtest::CtLike(256, 192, 9, false);
    ASSERT_TRUE(CompressImage(info_, image_, &container_));
  }
  ImageInfo info_;
  Bytes image_;
  Bytes container_;
};

TEST_F(DamagedContainerTest, HeaderChecks) {
  struct Case {
    size_t at;
    uint8_t value;
    int level;
    int error;
  };
  // Byte 3 allows 1 to 8 levels. Clearing byte 7 turns 192 columns, 0x00C0, into 0. 0xFF in byte 8
  // makes the first band longer than the input, which is error 20 and not a header error.
  const Case cases[] = {{0, 1, 0, 3}, {1, 1, 0, 3},    {2, 5, 0, 3}, {2, 4, 0, 1},    {3, 9, 0, 3},
                        {3, 0, 0, 3}, {4, 0x40, 0, 3}, {7, 0, 0, 3}, {8, 0xFF, 0, 20}};
  for (const Case& c : cases) {
    Bytes bad = container_;
    bad[c.at] = c.value;
    if (c.at == 4) bad[5] = 1;  // 16385 rows
    const Expanded e = ExpandImage(bad, bad.size(), c.level, image_.size());
    EXPECT_FALSE(e.ok) << c.at;
    EXPECT_EQ(e.error, c.error) << c.at;
  }
  EXPECT_EQ(ExpandImage(container_, 7, 0, image_.size()).error, 12);
  // Two levels need a table of seven lengths, so the header and table take 8 + 28 = 36 bytes and
  // 20 cut into the table.
  EXPECT_EQ(ExpandImage(container_, 20, 0, image_.size()).error, 12);
  EXPECT_EQ(ExpandImage(container_, container_.size(), 0, image_.size() - 2).error, 21);
  // Kind 4 still gives the base band, and fails on the first detail level.
  Bytes kind4 = container_;
  kind4[2] = 4;
  EXPECT_TRUE(ExpandImage(kind4, kind4.size(), 2, 64 * 48 * 2).ok);
}

TEST_F(DamagedContainerTest, EveryPrefixAndRandomDamage) {
  for (size_t cut = 0; cut < container_.size(); cut += 97) {
    const Expanded e = ExpandImage(container_, cut, 0, image_.size());
    EXPECT_FALSE(e.ok);
    // Code 12 means that the header or table is incomplete, 20 that band data is missing.
    EXPECT_TRUE(e.error == 12 || e.error == 20) << cut;
  }
  std::mt19937 rng(12);
  for (int i = 0; i < 150; ++i) {
    Bytes bad = container_;
    // Damage starts at byte 8, so the geometry fields stay intact and the length table and bands
    // are hit.
    const size_t pos = 8 + rng() % (bad.size() - 8);
    bad[pos] ^= static_cast<uint8_t>(1u << (rng() % 8));
    const Expanded e = ExpandImage(bad, bad.size(), static_cast<int>(rng() % 3), image_.size());
    // A flipped bit may go unnoticed, for instance in unused filler bits, but a full-size image
    // reported as good must then equal the original. Reduced levels produce fewer bytes and are
    // not compared.
    if (e.ok && e.image.size() == image_.size()) {
      EXPECT_EQ(e.image, image_) << pos;
    }
  }
}

}  // namespace
