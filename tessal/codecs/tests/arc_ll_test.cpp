/*
 * Pins the ARC12 and ARC16 coders to exact bit strings, then checks round trips, damaged input and
 * argument errors. Expected streams are written as bits and turned into bytes by Units or
 * Arc16Layout, while the Compress and Expand templates run a fresh coder over a whole buffer. The
 * round-trip test also feeds one coder in small pieces and requires the same stream as a single
 * pass. Sizes are in-out values, and their meaning on return differs between compressing and
 * expanding.
 */
#include "tessal/codecs/arc_ll.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "tessal/codecs/tests/clarvex_test_util.h"

namespace {

using cvtest::Bits;
using cvtest::Buffer;
using cvtest::Bytes;

// The bit string stored as 16-bit little-endian units (zero-padded to a unit).
Bytes Units(const Bits& bits) {
  // Words() gives the first bit as the top bit of a byte, so the two bytes of a unit are swapped:
  // the bits 01010000 become the bytes 00 50.
  const Bytes words = bits.Words();
  const size_t units = (bits.Size() + 15) / 16;
  Bytes out;
  for (size_t u = 0; u < units; ++u) {
    out.push_back(words[2 * u + 1]);
    out.push_back(words[2 * u]);
  }
  return out;
}

// The ARC16 layout: the first 32 bits as one little-endian word, then 16-bit units.
Bytes Arc16Layout(const Bits& bits) {
  Bytes units = Units(bits);
  units.resize(std::max<size_t>(units.size(), 4), 0);
  // Swapping the two units turns them into one little-endian 32-bit word. For the bits F1 23 40
  // 00, Units gives 23 F1 00 40 and the swap gives 00 40 23 F1.
  std::swap(units[0], units[2]);
  std::swap(units[1], units[3]);
  return units;
}

template <class Coder>
Bytes Compress(const std::vector<int32_t>& samples) {
  Coder ce(nullptr);
  Bytes out;
  EXPECT_TRUE(cvtest::CompressAll(ce, cvtest::Le16(samples), &out)) << ce.GetErrorText();
  return out;
}

// Expand leaves in db the bytes it did not fill, so samples * 2 - db is the length of the output,
// also after a failure. left receives the source bytes not consumed.
template <class Coder>
bool Expand(const Bytes& stream, size_t samples, Bytes* out, int* error, size_t* left = nullptr) {
  Coder ce(nullptr);
  Buffer src(stream.size()), dst(samples * 2);
  std::memcpy(src.data(), stream.data(), stream.size());
  EXPECT_TRUE(ce.PrepareExpand());
  size_t sb = stream.size(), db = samples * 2;
  const bool ok = ce.Expand(src.data(), &sb, dst.data(), &db);
  *error = ce.GetErrorCode();
  *out = dst.ToBytes(samples * 2 - db);
  if (left != nullptr) *left = sb;
  return ok;
}

// Codes hold the difference from the previous sample, starting from 0. A difference of +5 is
// prefix 01 and 5 - 1 = 4 in four bits; 4101 is again 5 in 12 bits, so the second code is 00.
TEST(Arc12llTest, GoldenCodes) {
  // 4096 and 0 are the same 12-bit sample.
  EXPECT_EQ(cvtest::Hex(Compress<ARC12ll>({5, 4101})),
            cvtest::Hex(Units(Bits().Add("01 0100 00"))));
  EXPECT_EQ(cvtest::Hex(Compress<ARC12ll>({4096, 0})), "0000");
  // The samples visit the edges of the code ranges: magnitudes 1 to 16 take 4 bits, 17 to 48 take
  // 5 and 49 to 112 take 6, each stored less the start of its range. So -48 stores 48 - 17 = 31.
  // From 113 on, a prefix gives the sign and 14 bits give the magnitude.
  const Bits escapes = Bits()
                           .Add("111101")
                           .Field(113, 14)
                           .Add("111100")
                           .Field(113, 14)
                           .Add("11100 111111")
                           .Add("1101 11111")   // 112 -> 64: -48
                           .Add("10 1111")      // -> 48: -16
                           .Add("1100 00000");  // -> 65: +17
  const std::vector<int32_t> samples = {113, 0, 112, 64, 48, 65};
  const Bytes stream = Compress<ARC12ll>(samples);
  EXPECT_EQ(cvtest::Hex(stream), cvtest::Hex(Units(escapes)));
  Bytes decoded;
  int error = 0;
  ASSERT_TRUE(Expand<ARC12ll>(stream, samples.size(), &decoded, &error));
  EXPECT_EQ(error, 0);
  EXPECT_EQ(decoded, cvtest::Le16(samples));
}

TEST(Arc16llTest, GoldenCodes) {
  EXPECT_EQ(cvtest::Hex(Compress<ARC16ll>({0x1234})), "004023F1");
  // The first sample is written in full even when it is 0: 1111 and 16 zero bits, then 1111 and
  // 9C40. These 40 bits fill one 32-bit word and one padded 16-bit unit.
  EXPECT_EQ(cvtest::Hex(Compress<ARC16ll>({0, 40000})), "9C0F00F0 0040");
  const std::vector<int32_t> samples = {1000, 1000, 1016, 984, 1100, 1211, 2000, 0};
  const Bytes stream = Compress<ARC16ll>(samples);
  Bytes decoded;
  int error = 0;
  ASSERT_TRUE(Expand<ARC16ll>(stream, samples.size(), &decoded, &error));
  EXPECT_EQ(decoded, cvtest::Le16(samples));
  // Unlike ARC12, an escape here carries the sample itself and not the difference, so the final
  // drop from 2000 to 0 stores 0.
  const Bits expected = Bits()
                            .Add("1111")
                            .Field(1000, 16)
                            .Add("00")
                            .Add("01 1111")     // +16
                            .Add("1101 01111")  // -32
                            .Add("1111")        // +116 escapes with the sample
                            .Field(1100, 16)
                            .Add("11100 111110")  // +111
                            .Add("1111")
                            .Field(2000, 16)
                            .Add("1111")
                            .Field(0, 16);
  EXPECT_EQ(cvtest::Hex(stream), cvtest::Hex(Arc16Layout(expected)));
}

struct ArcCase {
  const char* name;
  bool wide;
  // Largest step between neighbouring samples, also used as the random seed.
  int spread;
};

void PrintTo(const ArcCase& c, std::ostream* os) {
  *os << c.name;
}

class ArcRoundTripTest : public ::testing::TestWithParam<ArcCase> {};

TEST_P(ArcRoundTripTest, WholeAndInPieces) {
  const ArcCase& c = GetParam();
  std::mt19937 rng(c.spread);
  std::vector<int32_t> samples(5000);
  int32_t v = 2000;
  for (auto& s : samples) {
    // With a spread of 6 the remainder runs from 0 to 12, so the step runs from -6 to +6.
    v += static_cast<int32_t>(rng() % (2 * c.spread + 1)) - c.spread;
    v = c.wide ? (v & 0xFFFF) : (v & 0xFFF);
    // About one sample in 97 is replaced by a random one while v keeps the walk, so the coder
    // meets a jump out and a jump back.
    s = rng() % 97 == 0 ? static_cast<int32_t>(rng() % (c.wide ? 65536 : 4096)) : v;
  }
  const Bytes image = cvtest::Le16(samples);
  std::unique_ptr<MCompressorExpander> whole(
      c.wide ? static_cast<MCompressorExpander*>(new ARC16ll(nullptr)) : new ARC12ll(nullptr));
  Bytes stream;
  ASSERT_TRUE(cvtest::CompressAll(*whole, image, &stream));
  EXPECT_NEAR(whole->GetCompressionRatio(), double(image.size()) / stream.size(), 1e-3);

  // Destination four bytes at a time, source in pieces.
  std::unique_ptr<MCompressorExpander> ce(
      c.wide ? static_cast<MCompressorExpander*>(new ARC16ll(nullptr)) : new ARC12ll(nullptr));
  ASSERT_TRUE(ce->PrepareCompress());
  Buffer src(image.size()), out(stream.size() + 16);
  std::memcpy(src.data(), image.data(), image.size());
  size_t consumed = 0, written = 0;
  while (consumed < image.size()) {
    size_t sb = std::min<size_t>(image.size() - consumed, 2 * (1 + rng() % 20));
    size_t db = 4 + 4 * (rng() % 2);
    // Error 6 is expected here, when the small destination fills first. Compress leaves in sb and
    // db the bytes it consumed and wrote, so the loop adds them after a failure too.
    if (!ce->Compress(src.data() + consumed, &sb, out.data() + written, &db)) {
      ASSERT_EQ(ce->GetErrorCode(), 6);
    }
    consumed += sb;
    written += db;
  }
  // One byte is too little for the end of the stream. The refused call puts the size it needs in
  // fb and must keep the pending bits, because the second call passes that size and has to
  // complete the same stream.
  size_t fb = 1;
  EXPECT_FALSE(ce->EndCompress(out.data() + written, &fb));
  EXPECT_EQ(ce->GetErrorCode(), 6);
  ASSERT_GT(fb, 1u);
  ASSERT_TRUE(ce->EndCompress(out.data() + written, &fb));
  EXPECT_EQ(out.ToBytes(written + fb), stream);

  // Expand in several calls, each continuing the stream.
  ASSERT_TRUE(ce->PrepareExpand());
  Buffer in(stream.size()), dst(image.size());
  std::memcpy(in.data(), stream.data(), stream.size());
  size_t pos = 0, produced = 0;
  while (produced < image.size()) {
    size_t sb = stream.size() - pos;
    size_t db = std::min<size_t>(image.size() - produced, 2 * (1 + rng() % 300));
    const size_t asked = db;
    ASSERT_TRUE(ce->Expand(in.data() + pos, &sb, dst.data() + produced, &db));
    // Expand reports what is left, the reverse of Compress, so the position is found by
    // subtraction.
    pos = stream.size() - sb;
    produced += asked - db;
  }
  EXPECT_EQ(dst.ToBytes(image.size()), image);
  EXPECT_EQ(pos, stream.size());
  EXPECT_EQ(ce->GetErrorCode(), 0);
}

INSTANTIATE_TEST_SUITE_P(Coders, ArcRoundTripTest,
                         ::testing::Values(ArcCase{"arc12_smooth", false, 6},
                                           ArcCase{"arc12_rough", false, 150},
                                           ArcCase{"arc16_smooth", true, 9},
                                           ArcCase{"arc16_rough", true, 300}),
                         [](const auto& i) { return std::string(i.param.name); });

TEST(ArcTest, LeftOverTruncatedAndDamagedInput) {
  const std::vector<int32_t> samples = {10, 20, 400, 30, 31, 31, 5};
  for (bool wide : {false, true}) {
    const Bytes stream = wide ? Compress<ARC16ll>(samples) : Compress<ARC12ll>(samples);
    // Surplus input is no failure: the call succeeds, sets error 6 and leaves the 4 extra bytes
    // uncounted as consumed.
    Bytes longer = stream;
    longer.insert(longer.end(), {1, 2, 3, 4});
    Bytes decoded;
    int error = 0;
    size_t left = 0;
    auto expand = [&](const Bytes& s, size_t n) {
      return wide ? Expand<ARC16ll>(s, n, &decoded, &error, &left)
                  : Expand<ARC12ll>(s, n, &decoded, &error, &left);
    };
    EXPECT_TRUE(expand(longer, samples.size()));
    EXPECT_EQ(error, 6);
    EXPECT_EQ(left, 4u);
    EXPECT_EQ(decoded, cvtest::Le16(samples));
    // Each proper prefix of the stream must fail with error 12 when the full number of samples is
    // asked for.
    for (size_t cut = 1; cut < stream.size(); ++cut) {
      EXPECT_FALSE(expand(Bytes(stream.begin(), stream.begin() + cut), samples.size())) << cut;
      EXPECT_EQ(error, 12);
    }
  }
  // 111110 is no ARC12 prefix.
  Bytes decoded;
  int error = 0;
  // The leading 00 decodes to one sample before the bad prefix is met, and that sample's 2 bytes
  // are still reported.
  EXPECT_FALSE(Expand<ARC12ll>(Units(Bits().Add("00 111110 0000000000")), 3, &decoded, &error));
  EXPECT_EQ(error, 3);
  EXPECT_EQ(decoded.size(), 2u);
}

// One coder goes through the refusals in turn; a bad value is put right before the next check, so
// that a single argument is wrong at a time.
TEST(ArcTest, PreparationAndArgumentChecks) {
  ARC12ll ce(nullptr);
  Buffer src(16), dst(16);
  size_t sb = 4, db = 16;
  EXPECT_FALSE(ce.Compress(src.data(), &sb, dst.data(), &db));
  EXPECT_EQ(ce.GetErrorCode(), 5);
  EXPECT_FALSE(ce.Expand(src.data(), &sb, dst.data(), &db));
  EXPECT_EQ(ce.GetErrorCode(), 5);
  ASSERT_TRUE(ce.PrepareCompress());
  EXPECT_FALSE(ce.Compress(src.data() + 1, &sb, dst.data(), &db));
  EXPECT_EQ(ce.GetErrorCode(), 7);
  sb = 3;
  EXPECT_FALSE(ce.Compress(src.data(), &sb, dst.data(), &db));
  EXPECT_EQ(ce.GetErrorCode(), 9);
  sb = 4;
  EXPECT_FALSE(ce.Compress(src.data(), &sb, nullptr, &db));
  EXPECT_EQ(ce.GetErrorCode(), 8);
  db = 3;
  EXPECT_FALSE(ce.Compress(src.data(), &sb, dst.data(), &db));
  EXPECT_EQ(ce.GetErrorCode(), 10);
  db = 16;
  // A refused EndCompress also sets the size to 0, so a caller that ignores the result adds
  // nothing.
  EXPECT_FALSE(ce.EndCompress(nullptr, &db));
  EXPECT_EQ(ce.GetErrorCode(), 8);
  EXPECT_EQ(db, 0u);
  ASSERT_TRUE(ce.PrepareExpand());
  sb = 4;
  db = 16;
  EXPECT_FALSE(ce.Expand(src.data(), &sb, dst.data() + 1, &db));
  EXPECT_EQ(ce.GetErrorCode(), 8);
  db = 15;
  EXPECT_FALSE(ce.Expand(src.data(), &sb, dst.data(), &db));
  EXPECT_EQ(ce.GetErrorCode(), 10);
  // With nothing expanded yet the ratio is 1.
  EXPECT_FLOAT_EQ(ce.GetExpandRatio(), 1.0f);
}

}  // namespace
