/*
 * Checks the 16-bit lossless coder and the variable-length codes below it, from single codes up to
 * damaged streams. The code tests compare encoder, decoder and cost tables with one another;
 * golden streams then fix exact bytes, and the rest runs TCe16Ll on whole images, split buffers,
 * frames and bad arguments. A full pass prepares the coder, feeds Compress and closes with
 * EndCompress, or prepares again and calls Expand. Sizes travel both ways through the same
 * pointers: Compress returns bytes used and written, Expand returns bytes left over. The outcome
 * is read from GetErrorCode, where 14 marks a finished expansion.
 */
#include "tessal/codecs/tce16ll.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>

#include "tessal/codecs/clarvex_coder.h"
#include "tessal/codecs/tests/clarvex_test_util.h"

namespace {

using cvtest::Bits;
using cvtest::Buffer;
using cvtest::Bytes;

// Expands a whole stream in one call.
bool ExpandAll(MCompressorExpander& ce, const Bytes& stream, size_t outBytes, Bytes* out) {
  Buffer dst(outBytes);
  Buffer src(stream.size());
  std::memcpy(src.data(), stream.data(), stream.size());
  if (!ce.PrepareExpand()) return false;
  size_t sb = stream.size();
  size_t db = outBytes;
  // Expand leaves in sb and db what it did not use, so the decoded length is outBytes - db: 100
  // bytes offered with 40 left means 60 decoded. They are handed back after a failure too, whereas
  // a failed PrepareExpand leaves *out untouched.
  const bool ok = ce.Expand(src.data(), &sb, dst.data(), &db);
  *out = dst.ToBytes(outBytes - db);
  return ok;
}

// ---- code families and cost tables ----

TEST(ClarvexCodeTest, EveryFamilyDecodesWhatItEncodes) {
  for (int family = 0; family <= 10; ++family) {
    for (int escapeBits : {16, 18}) {
      // The range crosses the escape limits, for example 512 in family 0 and 1016 in family 3, so
      // plain codes and escapes are both met.
      for (int32_t d = -1500; d <= 1500; ++d) {
        // The factor 7 makes the carried sample differ from d, so a decoder that returned the
        // difference for an escape would fail. Negative products wrap and fill bits above the
        // field, which the check below masks off.
        const uint32_t escapeValue = static_cast<uint32_t>(d * 7);
        const clarvex::Code c = clarvex::EncodeValue(family, d, escapeValue, escapeBits);
        ASSERT_LE(c.length, 29);
        // DecodeValue reads from the top bit down, so the code moves to the left edge: a 3-bit
        // code shifts by 61. A length of 0 would shift by 64, which C++ leaves undefined.
        const uint64_t window = c.bits << (64 - c.length);
        int32_t value = 0;
        bool escape = false;
        ASSERT_EQ(clarvex::DecodeValue(family, window, c.length, escapeBits, &value, &escape),
                  c.length)
            << family << " " << d;
        if (escape) {
          EXPECT_EQ(static_cast<uint32_t>(value), escapeValue & ((1u << escapeBits) - 1));
          // An escape is a run of ones, a zero and the raw field. In family 0 that is 10 + 1 + 16
          // = 27 bits, or 29 with an 18-bit field, the longest length allowed above.
          EXPECT_EQ(c.length, clarvex::EscapeOnes(family) + 1 + escapeBits);
        } else {
          EXPECT_EQ(value, d) << family;
        }
        // One bit fewer is never enough.
        EXPECT_EQ(clarvex::DecodeValue(family, window, c.length - 1, escapeBits, &value, &escape),
                  clarvex::kNeedBits);
      }
    }
  }
}

TEST(ClarvexCodeTest, CostDescriptorsAgreeWithTheCodesExceptFourPoints) {
  int mismatches = 0;
  for (int family = 0; family <= 10; ++family) {
    for (int d = -1024; d <= 1023; ++d) {
      const int coded = clarvex::EncodeValue(family, d, 0, 16).length;
      const int cost = clarvex::DescriptorLength(family, d);
      if (coded != cost) {
        ++mismatches;
        // Costs choose a family while codes write the bits, so the two can differ without harming
        // decoding. Only these points may: -512 in family 9 costs 18 but is coded in 11 bits. A
        // new difference fails here, and the count below fails if one of the four disappears.
        const bool known = (family == 6 && (d == -449 || d == -961 || d == -962) && cost == 0) ||
                           (family == 9 && d == -512 && cost == 18 && coded == 11);
        EXPECT_TRUE(known) << "family " << family << " d " << d << " code " << coded << " cost "
                           << cost;
      }
    }
  }
  EXPECT_EQ(mismatches, 4);
}

TEST(ClarvexCodeTest, PackedCostTables) {
  // The position is the table index: 0 to 8 pair neighbouring families, 9 to 15 pair family 0 with
  // 2 to 7 and 10.
  const int pairs[16][2] = {{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 5}, {5, 6}, {6, 7}, {7, 8},
                            {8, 9}, {0, 2}, {0, 3}, {0, 4}, {0, 5}, {0, 6}, {0, 7}, {0, 10}};
  for (int t = 0; t < 16; ++t) {
    const int32_t* table = clarvex::CostTable(t);
    ASSERT_NE(table, nullptr);
    for (int d = -1024; d <= 1023; ++d) {
      // Each entry packs two costs, the first family in the upper half. For table 0 and d = -1
      // both families need 3 bits, so index 1023 holds 3 * 65536 + 3 = 196611. One addition per
      // sample can total both families while the lower sum stays below 65536.
      EXPECT_EQ(table[d + 1024], clarvex::DescriptorLength(pairs[t][0], d) * 65536 +
                                     clarvex::DescriptorLength(pairs[t][1], d));
    }
  }
  EXPECT_EQ(clarvex::CostTable(16), nullptr);
}

TEST(ClarvexCodeTest, SampleCodesFromTheTables) {
  auto text = [](clarvex::Code c) {
    std::string s;
    // The code sits in the low c.length bits with its first bit highest, so counting down prints
    // it in stream order.
    for (int i = c.length - 1; i >= 0; --i) s += ((c.bits >> i) & 1) ? '1' : '0';
    return s;
  };
  EXPECT_EQ(text(clarvex::EncodeValue(1, -1, 0, 16)), "010");
  EXPECT_EQ(text(clarvex::EncodeValue(1, -2, 0, 16)), "011");
  EXPECT_EQ(text(clarvex::EncodeValue(0, -1, 0, 16)), "101");
  EXPECT_EQ(text(clarvex::EncodeValue(10, 1, 0, 16)), "01");
  EXPECT_EQ(text(clarvex::EncodeValue(10, -1, 0, 16)), "10");
  EXPECT_EQ(text(clarvex::EncodeValue(10, 2, 0, 16)), "11000");
  // 511 is the last positive difference with its own code in family 0: nine ones, a zero, the sign
  // and eight bits make 19. From 512 on the escape is used, whose length follows the field width.
  EXPECT_EQ(clarvex::EncodeValue(0, 511, 0, 16).length, 19);
  EXPECT_EQ(clarvex::EncodeValue(0, 512, 0, 16).length, 27);
  EXPECT_EQ(clarvex::EncodeValue(0, 512, 0, 18).length, 29);
  // Family 9 is not symmetric: -512 still has an 11-bit code, while +512 takes 18 bits.
  EXPECT_EQ(clarvex::EncodeValue(9, -512, 0, 16).length, 11);
  EXPECT_EQ(clarvex::EncodeValue(9, 512, 0, 16).length, 18);
}

// ---- golden streams ----

struct Golden {
  const char* name;
  int rows, cols;
  bool isSigned;
  const char* modality;
  std::vector<int32_t> samples;  // empty: all zero
  // Version, block length, then four 4-bit family numbers, one per selector: {1, 16, 0x03, 0x45}
  // gives selectors 0 to 3 the families 0, 3, 4 and 5.
  Bytes header;
  // Each block starts with a 2-bit selector, followed by one code per sample for its difference
  // from the sample before. The first sample of the image is coded against 0.
  Bits body;
  // Sum of the samples modulo 2^32, taken with their sign: {0, -1} gives 0xFFFFFFFF, while the
  // same bits read unsigned give 65535.
  uint32_t checksum;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the name instead of the
// raw bytes of the struct.
void PrintTo(const Golden& g, std::ostream* os) {
  *os << g.name;
}

std::vector<int32_t> Repeat(int32_t value, size_t n) {
  return std::vector<int32_t>(n, value);
}

// SignedAndUnsignedStepsExpandToTheSamePatterns picks entries 2 and 3 by index, so new streams
// belong at the end or that test must follow.
std::vector<Golden> Goldens() {
  // In the first body 100 is written as seven ones, a zero, the sign 0 and 100100, that is 64 +
  // 36. The other 63 samples repeat it and cost one bit each, plus a selector for each further
  // block of 16.
  std::vector<Golden> g;
  // Flat image: family 0, one escape-free jump then zeros.
  g.push_back({"flat",
               4,
               16,
               false,
               "",
               Repeat(100, 64),
               {1, 16, 0x01, 0x23},
               Bits().Add("00 1111111 0 0 100100").Repeat("0", 15).Repeat("00 0000000000000000", 3),
               6400});
  // 511 takes the 19-bit code, 512 the 27-bit escape carrying the sample.
  {
    std::vector<int32_t> s = {0, 511, 0, 512, 0};
    // Zeros fill the block to its 16 samples; a shorter one would stay in family 3 and never reach
    // the limit tested here.
    s.resize(16, 0);
    // The step from 512 back to 0 is a difference of -512, so it escapes as well and its field
    // holds the sample 0, not the difference.
    g.push_back({"escape limit family 0",
                 1,
                 16,
                 false,
                 "",
                 s,
                 {1, 16, 0x01, 0x23},
                 Bits()
                     .Add("00 0")
                     .Add("111111111 0 0 11111111")
                     .Add("111111111 0 1 11111111")
                     .Add("1111111111 0")
                     .Field(512, 16)
                     .Add("1111111111 0")
                     .Field(0, 16)
                     .Repeat("0", 11),
                 1023});
  }
  // A short block keeps family 3 (selector 3); 0 -> -1 is a difference of -1.
  g.push_back({"signed step",
               1,
               2,
               true,
               "",
               {0, -1},
               {1, 16, 0x01, 0x23},
               Bits().Add("11 00000 01000"),
               0xFFFFFFFFu});
  // The same bits unsigned: 0 -> 65535 escapes with the sample.
  g.push_back({"unsigned step",
               1,
               2,
               false,
               "",
               {0, 65535},
               {1, 16, 0x01, 0x23},
               Bits().Add("11 00000 1111111 0").Field(0xFFFF, 16),
               65535});
  // CT data of few rows: families 0, 3, 4, 5, where family 3 is selector 1.
  g.push_back({"few rows of CT",
               1,
               2,
               true,
               "CT",
               {0, -1},
               {1, 16, 0x03, 0x45},
               Bits().Add("01 00000 01000"),
               0xFFFFFFFFu});
  // Family 3: 1015 is its last class, 1016 escapes.
  g.push_back({"escape limit family 3",
               1,
               2,
               false,
               "CT",
               {1015, 2031},
               {1, 16, 0x03, 0x45},
               Bits().Add("01 111111 0 0 111111111 1111111 0").Field(2031, 16),
               3046});
  // Negative values reach one further in family 3, since they are coded as -1 - d: -1016 gives
  // 1015, the last class. The next step is -1017 and escapes with the low 16 bits of -2033, which
  // are 0xF80F.
  g.push_back({"escape limit family 3 negative",
               1,
               2,
               true,
               "CT",
               {-1016, -2033},
               {1, 16, 0x03, 0x45},
               Bits().Add("01 111111 0 1 111111111 1111111 0").Field(0xF80F, 16),
               static_cast<uint32_t>(-3049)});
  // Costs are taken at previous - current: the descending ramp picks family 2.
  {
    std::vector<int32_t> s;
    for (int i = 0; i < 16; ++i) s.push_back(30 - 2 * i);
    // Each step is -2 but is costed as +2, which takes 5 bits in family 1 and 4 in family 2, so
    // selector 2 wins. Costing -2 itself would favour family 1 with 3 bits, so turning the
    // subtraction round changes the stream.
    g.push_back({"descending ramp",
                 1,
                 16,
                 false,
                 "",
                 s,
                 {1, 16, 0x01, 0x23},
                 Bits().Add("10 111 0 0 00010").Repeat("0101", 15),
                 240});
  }
  // Equal lowest costs of selectors 1 and 2: selector 1 wins.
  {
    std::vector<int32_t> s;
    for (int i = 0; i < 16; ++i) s.push_back(i % 2 == 0 ? 2 : 0);
    // Family 1 spends 5 bits on +2 and 3 on -2, eight times each: 64 bits. Family 2 spends 4 bits
    // on all 16 samples, also 64.
    g.push_back({"cost tie",
                 1,
                 16,
                 false,
                 "",
                 s,
                 {1, 16, 0x01, 0x23},
                 Bits().Add("01").Repeat("10000 011", 8),
                 16});
  }
  // A larger flat image goes through the analysis: zero runs, median 0, block length 16.
  g.push_back({"analysed flat unsigned",
               64,
               64,
               false,
               "",
               Repeat(0, 4096),
               {1, 16, 0x01, 0x23},
               Bits().Repeat("00 0000000000000000", 256),
               0});
  // Signed flat data keep the median 400 of an empty histogram: families 0, 7, 8, 9.
  g.push_back({"analysed flat signed",
               64,
               64,
               true,
               "",
               Repeat(0, 4096),
               {1, 16, 0x07, 0x89},
               Bits().Repeat("00 0000000000000000", 256),
               0});
  return g;
}

class GoldenStreamTest : public ::testing::TestWithParam<Golden> {};

TEST_P(GoldenStreamTest, CompressesExpandsAndReencodesBitForBit) {
  const Golden& g = GetParam();
  ImageInfo info = cvtest::MakeImage(g.rows, g.cols, 12, g.isSigned, g.modality);
  const Bytes expected = cvtest::ClarvexStream(g.header, g.body, g.checksum);
  const Bytes image = cvtest::Le16(g.samples);

  // One coder object serves all three passes, so state left over from one pass would show up in
  // the next.
  TCe16Ll ce(&info);
  ce.SetType(g.isSigned ? 22 : 20);
  Bytes stream;
  ASSERT_TRUE(cvtest::CompressAll(ce, image, &stream)) << ce.GetErrorText();
  EXPECT_EQ(cvtest::Hex(stream), cvtest::Hex(expected));

  Bytes decoded;
  // Decodes the hand-built bytes rather than the coder's own output, so a matching mistake in
  // encoder and decoder cannot hide.
  ASSERT_TRUE(ExpandAll(ce, expected, image.size(), &decoded)) << ce.GetErrorText();
  EXPECT_EQ(ce.GetErrorCode(), 14);
  EXPECT_EQ(decoded, image);

  Bytes again;
  ASSERT_TRUE(cvtest::CompressAll(ce, decoded, &again));
  EXPECT_EQ(again, expected);
}

INSTANTIATE_TEST_SUITE_P(Streams, GoldenStreamTest, ::testing::ValuesIn(Goldens()),
                         [](const auto& info) {
                           std::string n = info.param.name;
                           // GoogleTest accepts only letters, digits and underscores in the names
                           // of parameterized tests.
                           std::replace(n.begin(), n.end(), ' ', '_');
                           return n;
                         });

TEST(TCe16LlTest, SignedAndUnsignedStepsExpandToTheSamePatterns) {
  const auto goldens = Goldens();
  // The image is unsigned for both calls; the type set before each one decides how the checksum is
  // summed. Type 22 counts the pattern FFFF as -1, type 20 as 65535, and each stream carries the
  // sum that fits its type.
  ImageInfo info = cvtest::MakeImage(1, 2, 12, false);
  Bytes a, b;
  TCe16Ll ce(&info);
  ce.SetType(22);
  ASSERT_TRUE(ExpandAll(
      ce, cvtest::ClarvexStream(goldens[2].header, goldens[2].body, goldens[2].checksum), 4, &a));
  ce.SetType(20);
  ASSERT_TRUE(ExpandAll(
      ce, cvtest::ClarvexStream(goldens[3].header, goldens[3].body, goldens[3].checksum), 4, &b));
  EXPECT_EQ(a, b);
  EXPECT_EQ(cvtest::Hex(a), "0000FFFF");
}

// ---- round trips ----

struct RoundTrip {
  const char* name;
  int rows, cols, bits;
  bool isSigned;
  // Selects the smooth image and the CT modality, and turns on the size check at the end of the
  // test.
  bool ctLike;
};

void PrintTo(const RoundTrip& r, std::ostream* os) {
  *os << r.name;
}

class RoundTripTest : public ::testing::TestWithParam<RoundTrip> {};

TEST_P(RoundTripTest, IsLossless) {
  const RoundTrip& p = GetParam();
  ImageInfo info = cvtest::MakeImage(p.rows, p.cols, p.bits, p.isSigned, p.ctLike ? "CT" : "");
  const size_t n = static_cast<size_t>(p.rows) * p.cols;
  const Bytes image = p.ctLike ? cvtest::CtLike(p.rows, p.cols, 7, p.isSigned)
                               : cvtest::RandomSamples(n, p.bits, p.isSigned, 11);
  TCe16Ll ce(&info);
  ce.SetType(p.isSigned ? 22 : 20);
  Bytes stream, decoded;
  ASSERT_TRUE(cvtest::CompressAll(ce, image, &stream)) << ce.GetErrorText();
  EXPECT_GT(ce.GetCompressionRatio(), 0.0f);
  ASSERT_TRUE(ExpandAll(ce, stream, image.size(), &decoded)) << ce.GetErrorText();
  EXPECT_EQ(decoded, image);
  EXPECT_EQ(ce.GetErrorCode(), 14);
  // The expand ratio is decoded size over stream size, so it is above 1 when the data shrank.
  EXPECT_NEAR(ce.GetExpandRatio(), double(image.size()) / stream.size(), 1e-3);
  if (p.ctLike) {
    EXPECT_LT(stream.size() * 2, image.size());  // smooth data compresses
  }
}

INSTANTIATE_TEST_SUITE_P(Images, RoundTripTest,
                         ::testing::Values(RoundTrip{"u12", 64, 80, 12, false, false},
                                           RoundTrip{"s12", 50, 61, 12, true, false},
                                           RoundTrip{"u16", 40, 130, 16, false, false},
                                           RoundTrip{"s16", 33, 257, 16, true, false},
                                           RoundTrip{"u16_wide", 12, 1600, 16, false, false},
                                           RoundTrip{"ct_unsigned", 128, 128, 12, false, true},
                                           RoundTrip{"ct_signed", 96, 700, 12, true, true},
                                           RoundTrip{"one_sample", 1, 1, 16, false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- pieces ----

class PiecesTest : public ::testing::Test {
 protected:
  // The stream made here in a single pass is the reference for the tests below. A failed ASSERT in
  // SetUp keeps the test body from running.
  void SetUp() override {
    info_ = cvtest::MakeImage(90, 150, 12, false, "MR");
    image_ = cvtest::CtLike(90, 150, 3, false);
    TCe16Ll ce(&info_);
    ASSERT_TRUE(cvtest::CompressAll(ce, image_, &stream_));
  }
  ImageInfo info_;
  Bytes image_;
  Bytes stream_;
};

TEST_F(PiecesTest, DestinationInWordsGivesTheSameStream) {
  TCe16Ll ce(&info_);
  ASSERT_TRUE(ce.PrepareCompress());
  Buffer src(image_.size());
  std::memcpy(src.data(), image_.data(), image_.size());
  Buffer out(stream_.size() + 64);
  size_t consumed = 0;
  size_t written = 0;
  int calls = 0;
  while (consumed < image_.size()) {
    size_t sb = image_.size() - consumed;
    // Offers 4, 8 and 12 bytes in turn, since a destination size must be a multiple of 4.
    size_t db = 4 * (1 + calls % 3);
    const bool ok = ce.Compress(src.data() + consumed, &sb, out.data() + written, &db);
    if (!ok) {
      // Code 6 means the destination is full. It is no loss here: sb and db still report what was
      // used and written, and the next call goes on from there.
      ASSERT_EQ(ce.GetErrorCode(), 6);
    }
    consumed += sb;
    written += db;
    ASSERT_LT(++calls, 100000);
  }
  // A call that fails with 6 can be repeated at the same address with more room; on success tb is
  // cut to the bytes really written.
  size_t tb = 12;
  while (!ce.EndCompress(out.data() + written, &tb)) {
    ASSERT_EQ(ce.GetErrorCode(), 6);
    tb += 4;
  }
  written += tb;
  EXPECT_EQ(out.ToBytes(written), stream_);
}

TEST_F(PiecesTest, SourceInPiecesRoundTrips) {
  TCe16Ll ce(&info_);
  ASSERT_TRUE(ce.PrepareCompress());
  Buffer src(image_.size());
  std::memcpy(src.data(), image_.data(), image_.size());
  // This leaves 32 bits per sample, enough for the longest code of 29 bits and a 2-bit selector.
  Buffer out(image_.size() * 2);
  std::mt19937 rng(5);
  size_t consumed = 0, written = 0;
  while (consumed < image_.size()) {
    // Pieces are 2 to 600 bytes and always even, because a source of half a sample is refused with
    // 9.
    size_t sb = std::min<size_t>(image_.size() - consumed, 2 * (1 + rng() % 300));
    // Rounds the free space down to whole words, for example 4095 to 4092; other sizes are refused
    // with 10.
    size_t db = (out.size - written) & ~size_t{3};
    ASSERT_TRUE(ce.Compress(src.data() + consumed, &sb, out.data() + written, &db));
    consumed += sb;
    written += db;
  }
  size_t tb = (out.size - written) & ~size_t{3};
  ASSERT_TRUE(ce.EndCompress(out.data() + written, &tb));
  Bytes decoded;
  ASSERT_TRUE(ExpandAll(ce, out.ToBytes(written + tb), image_.size(), &decoded));
  EXPECT_EQ(decoded, image_);
}

TEST_F(PiecesTest, ExpandInPiecesOfAnySize) {
  for (uint32_t seed : {1u, 2u, 3u}) {
    TCe16Ll ce(&info_);
    ASSERT_TRUE(ce.PrepareExpand());
    std::mt19937 rng(seed);
    Buffer src(stream_.size());
    std::memcpy(src.data(), stream_.data(), stream_.size());
    Buffer dst(image_.size());
    // The first offer is 8 bytes, since 7 are refused with 9.
    size_t pos = 0, end = 8, out = 0;
    bool finished = false;
    while (!finished) {
      size_t sb = end - pos;
      // Once the image is complete this offers 0 bytes while the rest of the trailer is still
      // arriving.
      size_t db = std::min<size_t>(image_.size() - out, 2 * (1 + rng() % 40));
      const size_t offered = db;
      const bool ok = ce.Expand(src.data() + pos, &sb, dst.data() + out, &db);
      if (!ok) {
        ASSERT_EQ(ce.GetErrorCode(), 12) << ce.GetErrorText();
      }
      // Unread bytes stay in the window and are offered again together with the 1 to 7 new ones,
      // so pos must step back by sb. Code 12 above just asks for that further input.
      pos = end - sb;
      out += offered - db;
      finished = ce.GetErrorCode() == 14;
      end = std::min(stream_.size(), end + 1 + rng() % 7);
      // Without this check a decoder that never reported 14 would loop forever after using up
      // input and output.
      ASSERT_TRUE(finished || pos < stream_.size() || out < image_.size());
    }
    EXPECT_EQ(pos, stream_.size());
    EXPECT_EQ(dst.ToBytes(out), image_);
  }
}

// ---- frames ----

TEST(TCe16LlTest, FramesBecomeStreamsOfTheirOwn) {
  ImageInfo info = cvtest::MakeImage(16, 16, 12, false);
  info.SetNumberOfFrames(2);
  const Bytes frames = cvtest::RandomSamples(512, 12, false, 9);
  const Bytes first(frames.begin(), frames.begin() + 512);
  const Bytes second(frames.begin() + 512, frames.end());
  ImageInfo single = cvtest::MakeImage(16, 16, 12, false);
  Bytes s1, s2;
  TCe16Ll one(&single);
  ASSERT_TRUE(cvtest::CompressAll(one, first, &s1));
  ASSERT_TRUE(cvtest::CompressAll(one, second, &s2));

  TCe16Ll ce(&info);
  ASSERT_TRUE(ce.PrepareCompress());
  Buffer src(frames.size());
  std::memcpy(src.data(), frames.data(), frames.size());
  Buffer out(4096);
  size_t sb = frames.size(), db = 4096, written = 0;
  // Both frames are offered, but a call stops at the end of a frame: 16 * 16 samples of 2 bytes
  // are 512.
  ASSERT_TRUE(ce.Compress(src.data(), &sb, out.data(), &db));
  EXPECT_EQ(sb, 512u);
  written += db;
  size_t rest = frames.size() - 512;
  db = 4096 - written;
  // At the change of frame the call returns false with 16 and takes no input. Its db still counts,
  // and the same source must be offered again to start the second stream.
  EXPECT_FALSE(ce.Compress(src.data() + 512, &rest, out.data() + written, &db));
  EXPECT_EQ(ce.GetErrorCode(), 16);
  EXPECT_EQ(rest, 0u);
  written += db;
  rest = frames.size() - 512;
  db = 4096 - written;
  ASSERT_TRUE(ce.Compress(src.data() + 512, &rest, out.data() + written, &db));
  written += db;
  db = 4096 - written;
  ASSERT_TRUE(ce.EndCompress(out.data() + written, &db));
  written += db;
  Bytes expected = s1;
  expected.insert(expected.end(), s2.begin(), s2.end());
  EXPECT_EQ(out.ToBytes(written), expected);

  Bytes decoded;
  TCe16Ll ex(&info);
  ASSERT_TRUE(ExpandAll(ex, expected, frames.size(), &decoded));
  EXPECT_EQ(ex.GetErrorCode(), 14);
  EXPECT_EQ(decoded, frames);
}

// ---- trailer ----

TEST(TCe16LlTest, EndCompressSizesAndRepeats) {
  ImageInfo info = cvtest::MakeImage(1, 16, 12, false);
  TCe16Ll ce(&info);
  ASSERT_TRUE(ce.PrepareCompress());
  // A short block in family 3: 2 + 3 x 5 = 17 bits stay open.
  const Bytes image = cvtest::Le16(std::vector<int32_t>(3, 0));
  Buffer src(image.size()), out(64);
  std::memcpy(src.data(), image.data(), image.size());
  size_t sb = image.size(), db = 64;
  ASSERT_TRUE(ce.Compress(src.data(), &sb, out.data(), &db));
  EXPECT_EQ(db, 4u);  // only the header word is complete
  // The trailer needs at least three words: the open bits, a zero word and the checksum. Too
  // little room gives 6 and puts the needed size in tb.
  size_t tb = 8;
  EXPECT_FALSE(ce.EndCompress(out.data() + 4, &tb));
  EXPECT_EQ(ce.GetErrorCode(), 6);
  EXPECT_EQ(tb, 12u);
  tb = 12;
  EXPECT_FALSE(ce.EndCompress(out.data() + 2, &tb));
  EXPECT_EQ(ce.GetErrorCode(), 8);
  tb = 14;
  EXPECT_FALSE(ce.EndCompress(out.data() + 4, &tb));
  EXPECT_EQ(ce.GetErrorCode(), 10);
  tb = 12;  // 17 + 17 bits do not fit in the open word
  EXPECT_FALSE(ce.EndCompress(out.data() + 4, &tb));
  EXPECT_EQ(tb, 16u);
  // Passes the size just reported, 16 bytes, at the same address. The refused calls before it must
  // have left the open bits unchanged.
  ASSERT_TRUE(ce.EndCompress(out.data() + 4, &tb));
  EXPECT_EQ(tb, 16u);
  // Once the trailer is out, a further call succeeds and writes nothing.
  tb = 64;
  EXPECT_TRUE(ce.EndCompress(out.data() + 20, &tb));
  EXPECT_EQ(tb, 0u);
}

// ---- argument checks ----

TEST(TCe16LlTest, CompressArgumentChecks) {
  ImageInfo info = cvtest::MakeImage(4, 4, 12, false);
  Buffer src(64), dst(64);
  struct Case {
    bool image;
    int srcOffset;
    size_t srcBytes;
    int dstOffset;
    size_t dstBytes;
    bool nullSrc, nullDst;
    int error;
  };
  // Each row breaks one rule: no image 4, null or odd source 7, empty or odd length 9, null or
  // unaligned destination 8, under one word 6, not whole words 10. Three bytes give 6 and not 10,
  // so the minimum is tested before the multiple.
  const Case cases[] = {
      {false, 0, 32, 0, 64, false, false, 4}, {true, 0, 32, 0, 64, true, false, 7},
      {true, 1, 32, 0, 64, false, false, 7},  {true, 0, 0, 0, 64, false, false, 9},
      {true, 0, 31, 0, 64, false, false, 9},  {true, 0, 32, 0, 64, false, true, 8},
      {true, 0, 32, 2, 64, false, false, 8},  {true, 0, 32, 0, 3, false, false, 6},
      {true, 0, 32, 0, 6, false, false, 10},
  };
  for (const Case& c : cases) {
    TCe16Ll ce(c.image ? &info : nullptr);
    size_t sb = c.srcBytes, db = c.dstBytes;
    EXPECT_FALSE(ce.Compress(c.nullSrc ? nullptr : src.data() + c.srcOffset, &sb,
                             c.nullDst ? nullptr : dst.data() + c.dstOffset, &db));
    EXPECT_EQ(ce.GetErrorCode(), c.error);
    // A refused call zeroes both sizes, so a caller that adds them up does not advance.
    EXPECT_EQ(sb, 0u);
    EXPECT_EQ(db, 0u);
  }
  TCe16Ll other(&info);
  other.SetType(25);
  size_t sb = 32, db = 64;
  EXPECT_FALSE(other.Compress(src.data(), &sb, dst.data(), &db));
  EXPECT_EQ(other.GetErrorCode(), 1);
}

TEST(TCe16LlTest, ExpandArgumentChecks) {
  ImageInfo info = cvtest::MakeImage(4, 4, 12, false);
  Buffer src(64), dst(64);
  TCe16Ll ce(&info);
  size_t sb = 16, db = 32;
  EXPECT_FALSE(ce.Expand(nullptr, &sb, dst.data(), &db));
  EXPECT_EQ(ce.GetErrorCode(), 7);
  sb = 7;
  EXPECT_FALSE(ce.Expand(src.data(), &sb, dst.data(), &db));
  EXPECT_EQ(ce.GetErrorCode(), 9);
  sb = 16;
  EXPECT_FALSE(ce.Expand(src.data(), &sb, dst.data() + 1, &db));
  EXPECT_EQ(ce.GetErrorCode(), 8);
  // 31 bytes would end in the middle of a 16-bit sample.
  db = 31;
  EXPECT_FALSE(ce.Expand(src.data(), &sb, dst.data(), &db));
  EXPECT_EQ(ce.GetErrorCode(), 10);
}

// ---- damaged streams ----

class DamagedStreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    info_ = cvtest::MakeImage(40, 50, 16, true);
    image_ = cvtest::RandomSamples(2000, 16, true, 21);
    TCe16Ll ce(&info_);
    ce.SetType(22);
    ASSERT_TRUE(cvtest::CompressAll(ce, image_, &stream_));
  }
  // Uses a new coder for each stream, so an earlier failure cannot affect the next result.
  bool Expand(const Bytes& s, int* error, Bytes* out = nullptr) {
    TCe16Ll ce(&info_);
    ce.SetType(22);
    Bytes decoded;
    const bool ok = ExpandAll(ce, s, image_.size(), &decoded);
    *error = ce.GetErrorCode();
    if (out != nullptr) *out = decoded;
    return ok;
  }
  ImageInfo info_;
  Bytes image_;
  Bytes stream_;
};

TEST_F(DamagedStreamTest, ChecksumIsVerified) {
  int error = 0;
  ASSERT_TRUE(Expand(stream_, &error));
  Bytes bad = stream_;
  bad.back() ^= 1;
  EXPECT_FALSE(Expand(bad, &error));
  EXPECT_EQ(error, 17);
  // Version 0 streams carry no checksum.
  bad[0] = 0;
  EXPECT_TRUE(Expand(bad, &error));
  EXPECT_EQ(error, 14);
}

TEST_F(DamagedStreamTest, HeaderAndTrailerFaults) {
  int error = 0;
  Bytes bad = stream_;
  bad[0] = 2;
  EXPECT_FALSE(Expand(bad, &error));
  EXPECT_EQ(error, 15);
  bad = stream_;
  bad[1] = 0;
  EXPECT_FALSE(Expand(bad, &error));
  EXPECT_EQ(error, 3);
  bad = stream_;
  bad[2] = 0xBB;  // families 11 in every selector
  bad[3] = 0xBB;
  EXPECT_FALSE(Expand(bad, &error));
  EXPECT_EQ(error, 3);
  bad = stream_;
  // The last four bytes are the checksum, so size - 5 is the last byte of the word before it.
  bad[bad.size() - 5] = 1;  // the zero word
  EXPECT_FALSE(Expand(bad, &error));
  EXPECT_EQ(error, 3);
}

TEST_F(DamagedStreamTest, TruncationNeverPassesAsAFrame) {
  // Starts at 8 because shorter sources are already refused as an argument error. Expand may
  // return true on a cut stream, but it must not report 14.
  for (size_t cut = 8; cut < stream_.size(); ++cut) {
    int error = 0;
    const bool ok = Expand(Bytes(stream_.begin(), stream_.begin() + cut), &error);
    EXPECT_NE(error, 14) << cut;
    if (!ok) {
      EXPECT_TRUE(error == 12 || error == 3) << cut << " " << error;
    }
  }
}

TEST_F(DamagedStreamTest, FlippedBitsNeverReadPastTheStream) {
  std::mt19937 rng(77);
  for (int i = 0; i < 400; ++i) {
    Bytes bad = stream_;
    // Starts after the four header bytes, so the damage falls on the codes or the trailer. Every
    // third stream is also cut, to as few as 4 bytes.
    const size_t pos = 4 + rng() % (bad.size() - 4);
    bad[pos] ^= static_cast<uint8_t>(1u << (rng() % 8));
    if (i % 3 == 0) bad.resize(4 + rng() % (bad.size() - 4));
    int error = 0;
    Bytes out;
    // True alone is not enough, since a call can succeed without reaching the end of the frame; 14
    // says that the trailer was checked.
    if (Expand(bad, &error, &out) && error == 14) {
      EXPECT_EQ(out, image_);  // a frame that passes its checksum is the image
    }
  }
}

}  // namespace
