/*
 * Drives the Clarvex module through its compress and decompress records, and its static header and
 * zoom helpers directly. CompressImage makes the multi-resolution streams, and ExpandCall builds
 * the record to expand them, with the coder type as media subtype. The tests then cover lossless
 * round trips, header parsing, expansion of a cut stream at a lower level, the single-resolution
 * coders and the failure reports. Cut and damaged streams come from a stream the module itself
 * wrote, so the expected sizes are read from its header and not fixed.
 */
#include "tessal/codecs/clarvex_module.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "platform/imaging/resize.h"
#include "tessal/codecs/compressor_expander.h"
#include "tessal/codecs/image_info.h"
#include "tessal/codecs/tarsk_clar_vex.h"
#include "tessal/codecs/tests/clarvex_test_util.h"
#include "tessal/codecs/tests/codec_test_util.h"

namespace {

using codectest::Bytes;
using codectest::Call;

struct Compressed {
  Bytes stream;
  float ratio = 0;
};

// Compresses through the module with no output buffer, so the module allocates it.
Compressed CompressImage(const Bytes& pixels, int rows, int cols, bool isSigned) {
  ImageInfo info = cvtest::MakeImage(rows, cols, 16, isSigned);
  // The record takes a pointer to writable input, so the pixels are copied first.
  Bytes input = pixels;
  uint8_t* in = input.data();
  tsl::CodecSize inSize = input.size();
  uint8_t* out = nullptr;
  tsl::CodecSize outSize = 0;
  tsl::SCompDecompData record{};
  record.ppInput = &in;
  record.pInputSize = &inSize;
  record.ppOutput = &out;
  record.pOutputSize = &outSize;
  record.nFormat = 0;  // any input code
  record.pMediaType = &info;
  CClarvexModule module;
  EXPECT_EQ(module.Compress(&record), S_OK);
  EXPECT_EQ(record.hrStatus, 0);
  EXPECT_EQ(record.nFormat, tsl::CODEC_FORMAT_CLARVEX);
  EXPECT_NE(out, nullptr);
  EXPECT_EQ(record.nCompressedSize, outSize);
  // The buffer made by the module passes to the caller, who frees it with delete[]. The bytes are
  // copied into the result before owned goes out of scope.
  std::unique_ptr<uint8_t[]> owned(out);
  Compressed result;
  if (out != nullptr) result.stream.assign(out, out + outSize);
  return result;
}

// Fills in the media description that goes with the stream. Width comes from cols and height from
// rows, while capacity sets the size of the output buffer.
Call ExpandCall(const Bytes& stream, size_t capacity, int subtype, int rows, int cols,
                bool isSigned, int bits = 16, int samples = 1) {
  Call call(stream, capacity, tsl::CODEC_FORMAT_CLARVEX);
  call.media.subtype = static_cast<uint8_t>(subtype);
  call.media.width = cols;
  call.media.height = rows;
  call.media.bits = static_cast<uint8_t>(bits);
  call.media.samples = static_cast<uint8_t>(samples);
  call.media.isSigned = isSigned ? 1 : 0;
  return call;
}

// ---- round trips ----

struct ImageCase {
  const char* name;
  int rows;
  int cols;
  bool isSigned;
  // Random images hold noise, which does not compress well, so the size limit in the test is
  // applied to the smooth ones alone.
  bool random;
};

class ClarvexModuleRoundTrip : public ::testing::TestWithParam<ImageCase> {};

TEST_P(ClarvexModuleRoundTrip, CompressesAndExpandsLosslessly) {
  const ImageCase& c = GetParam();
  const Bytes pixels = c.random ? cvtest::RandomSamples(size_t(c.rows) * c.cols, 16, c.isSigned, 5)
                                : cvtest::CtLike(c.rows, c.cols, 3, c.isSigned);
  const Compressed compressed = CompressImage(pixels, c.rows, c.cols, c.isSigned);
  ASSERT_FALSE(compressed.stream.empty());
  if (!c.random) {
    EXPECT_LT(compressed.stream.size(), pixels.size() / 2);
  }

  // The media type claims 1 x 1 pixel. Type 27 must ignore this and take the geometry from the
  // stream header, or the output would not match.
  Call call = ExpandCall(compressed.stream, pixels.size(), 27, 1, 1, c.isSigned);
  CClarvexModule module;
  EXPECT_EQ(module.Decompress(&call.record), S_OK);
  ASSERT_EQ(call.record.hrStatus, 0);
  // A null message goes with success; the failure tests below read their texts from the same
  // field.
  EXPECT_EQ(call.record.pszMessage, nullptr);
  EXPECT_EQ(call.record.nFormat, tsl::CODEC_FORMAT_RAW);
  EXPECT_EQ(call.record.nDecompressedSize, pixels.size());
  EXPECT_EQ(call.outSize, pixels.size());
  EXPECT_GT(call.record.fQuality, 0.0f);
  EXPECT_EQ(call.Result(), pixels);
}

// The odd sizes 301 x 257 and 256 x 129 make halves that have to round up at the lower levels.
INSTANTIATE_TEST_SUITE_P(Images, ClarvexModuleRoundTrip,
                         ::testing::Values(ImageCase{"Ct512", 512, 512, false, false},
                                           ImageCase{"SignedCt", 301, 257, true, false},
                                           ImageCase{"Random", 130, 200, false, true},
                                           ImageCase{"RandomSigned", 256, 129, true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- the header helpers ----

class ClarvexHeaderTest : public ::testing::Test {
 protected:
  static constexpr int kRows = 512, kCols = 480;
  void SetUp() override {
    pixels_ = cvtest::CtLike(kRows, kCols, 9, false);
    stream_ = CompressImage(pixels_, kRows, kCols, false).stream;
    // A fatal failure here keeps the test body from running, so the tests can read the first 8
    // bytes without checking again.
    ASSERT_GE(stream_.size(), 8u);
  }
  Bytes pixels_;
  Bytes stream_;
};

// The two header parts follow each other: 8 fixed bytes, then 4 bytes and 12 for each level. With
// 4 levels this makes 8 + 52 = 60 bytes before the first coded data.
TEST_F(ClarvexHeaderTest, PartsAndLayerSizes) {
  int levels = 0, rows = 0, cols = 0;
  size_t part1 = 0;
  ASSERT_TRUE(CClarvexModule::ReadHdrPart1(stream_.data(), levels, rows, cols, part1));
  EXPECT_EQ(part1, 8u);
  EXPECT_EQ(CClarvexModule::GetHdrPart1Size(), 8u);
  EXPECT_EQ(rows, kRows);
  EXPECT_EQ(cols, kCols);
  ASSERT_GE(levels, 2);
  EXPECT_EQ(CClarvexModule::GetHdrPart2Size(stream_.data()), size_t(12 * levels + 4));

  std::vector<sSubbandInfo> info;
  size_t read = 0;
  ASSERT_TRUE(CClarvexModule::ReadHdrPart2(stream_.data(), info, read));
  EXPECT_EQ(read, size_t(4 + 12 * levels));
  ASSERT_EQ(info.size(), size_t(levels));
  EXPECT_EQ(info[0].rows, kRows);
  EXPECT_EQ(info[0].columns, kCols);
  for (int i = 0; i + 1 < levels; ++i) {
    // Each level halves the one before and rounds up, so 301 rows would become 151.
    EXPECT_EQ(info[i + 1].rows, (info[i].rows + 1) / 2);
    EXPECT_EQ(info[i + 1].columns, info[i].halfColumns);
  }
  EXPECT_GT(info[levels - 1].lowPassSize, 0u);

  std::vector<size_t> sizes;
  ASSERT_EQ(CClarvexModule::GetLayerSize(stream_.data(), sizes), size_t(levels));
  EXPECT_EQ(sizes[0], stream_.size());  // the whole stream expands level 0
  for (int i = 0; i + 1 < levels; ++i) {
    // Level i needs its three bands on top of what level i + 1 needs, so the sizes fall as the
    // level number rises.
    EXPECT_EQ(sizes[i] - sizes[i + 1],
              size_t(info[i].bandSize[0]) + info[i].bandSize[1] + info[i].bandSize[2]);
  }
  // The smallest level has nothing below it. It needs both header parts, the low-pass data and its
  // own three bands.
  EXPECT_EQ(sizes[levels - 1], 8 + read + info[levels - 1].lowPassSize +
                                   info[levels - 1].bandSize[0] + info[levels - 1].bandSize[1] +
                                   info[levels - 1].bandSize[2]);
}

TEST_F(ClarvexHeaderTest, HeaderRulesAreEnforced) {
  struct Case {
    size_t at;
    uint8_t value;
  };
  // Each case breaks one header rule: bytes 0 and 1 must be 0, 5 is refused in byte 2, and 9 is
  // one level too many. Rows and columns are big-endian, so 0x40 and 1 give 16385, one above the
  // limit.
  for (const Case& c :
       {Case{0, 1}, Case{1, 1}, Case{2, 5}, Case{3, 9}, Case{4, 0x40}, Case{6, 0x41}}) {
    Bytes bad = stream_;
    bad[c.at] = c.value;
    if (c.at == 4 || c.at == 6) bad[c.at + 1] = 1;  // 16385
    int levels = 0, rows = 0, cols = 0;
    size_t part1 = 0;
    EXPECT_FALSE(CClarvexModule::ReadHdrPart1(bad.data(), levels, rows, cols, part1)) << c.at;
    EXPECT_EQ(CClarvexModule::GetHdrPart2Size(bad.data()), 0u);
    // Filled beforehand, so that the test sees the vector emptied on failure.
    std::vector<size_t> sizes{1, 2};
    EXPECT_EQ(CClarvexModule::GetLayerSize(bad.data(), sizes), 0u);
    EXPECT_TRUE(sizes.empty());
    int level = 0, lc = 0, lr = 0;
    size_t out = 0;
    // Each of the helpers must refuse the header by itself, since a caller may start with any one
    // of them.
    EXPECT_FALSE(CClarvexModule::CalculateExpandLevel(bad.data(), bad.size(), level, out, lc, lr));
  }
  // The limits themselves are accepted.
  const Bytes edge = {0, 0, 4, 8, 0x40, 0x00, 0x40, 0x00};
  int levels = 0, rows = 0, cols = 0;
  size_t part1 = 0;
  EXPECT_TRUE(CClarvexModule::ReadHdrPart1(edge.data(), levels, rows, cols, part1));
  EXPECT_EQ(rows, 16384);
  EXPECT_EQ(levels, 8);
}

TEST_F(ClarvexHeaderTest, ExpandLevelFollowsTheBytesPresent) {
  std::vector<size_t> sizes;
  const size_t levels = CClarvexModule::GetLayerSize(stream_.data(), sizes);
  std::vector<sSubbandInfo> info;
  size_t read = 0;
  CClarvexModule::ReadHdrPart2(stream_.data(), info, read);
  for (size_t i = 0; i < levels; ++i) {
    // Tries the exact size of a level and one byte less, which must fall back to the next smaller
    // level. The last level has none below it, so its exact size is tried twice and the shorter
    // case is checked after the loop.
    for (size_t available : {sizes[i], i + 1 < levels ? sizes[i] - 1 : sizes[i]}) {
      int level = -1, lc = 0, lr = 0;
      size_t out = 0;
      ASSERT_TRUE(
          CClarvexModule::CalculateExpandLevel(stream_.data(), available, level, out, lc, lr));
      const size_t want = available == sizes[i] ? i : i + 1;
      EXPECT_EQ(level, int(want)) << available;
      EXPECT_EQ(lc, info[want].columns);
      EXPECT_EQ(lr, info[want].rows);
      // Two bytes for each 16-bit sample.
      EXPECT_EQ(out, size_t(lc) * lr * 2);
    }
  }
  int level = 0, lc = 0, lr = 0;
  size_t out = 0;
  EXPECT_FALSE(CClarvexModule::CalculateExpandLevel(stream_.data(), sizes[levels - 1] - 1, level,
                                                    out, lc, lr));
  // The first header part takes 8 bytes, so 7 are refused before a level is looked at; the next
  // call ends one byte short of the second part.
  EXPECT_FALSE(CClarvexModule::CalculateExpandLevel(stream_.data(), 7, level, out, lc, lr));
  EXPECT_FALSE(
      CClarvexModule::CalculateExpandLevel(stream_.data(), 8 + read - 1, level, out, lc, lr));
}

TEST_F(ClarvexHeaderTest, APrefixDecodesAtItsLevelEnlargedToFullSize) {
  std::vector<size_t> sizes;
  const size_t levels = CClarvexModule::GetLayerSize(stream_.data(), sizes);
  ASSERT_GE(levels, 3u);
  for (size_t i = 1; i < 3; ++i) {
    // Five bytes more than level i needs do not complete the finer level, so the stream must still
    // expand at level i.
    const Bytes prefix(stream_.begin(), stream_.begin() + sizes[i] + 5);
    Call call = ExpandCall(prefix, pixels_.size(), 27, 0, 0, false);
    CClarvexModule module;
    EXPECT_EQ(module.Decompress(&call.record), S_OK);
    ASSERT_EQ(call.record.hrStatus, 0) << i;
    // The output has the full image size although fewer samples were decoded.
    EXPECT_EQ(call.outSize, pixels_.size());

    // The same level expanded on its own and enlarged.
    ImageInfo info = cvtest::MakeImage(kRows, kCols, 16, false);
    Tarsk_Clar_Vex ce(&info);
    ASSERT_TRUE(ce.PrepareExpand());
    std::vector<uint16_t> level(size_t(ce.GetRows(int(i))) * ce.GetColumns(int(i)));
    size_t in = prefix.size(), out = level.size() * 2;
    ASSERT_TRUE(ce.ExpandLevel(prefix.data(), &in, level.data(), &out, int(i)));
    std::vector<uint16_t> want(size_t(kRows) * kCols);
    // The expected picture is built from the same two steps, level expansion and cubic resizing,
    // so the bytes can be compared exactly. Both factors come from the columns. Here rows and
    // columns shrink alike, 512 x 480 to 256 x 240 and 128 x 120, which gives factors of 2 and 4.
    ASSERT_EQ(plat::ResizeCubic16u(level.data(), ce.GetColumns(int(i)), ce.GetRows(int(i)),
                                   ce.GetColumns(int(i)) * 2, want.data(), kCols, kRows, kCols * 2,
                                   double(kCols) / ce.GetColumns(int(i)),
                                   double(kCols) / ce.GetColumns(int(i))),
              plat::ResizeStatus::kOk);
    const Bytes got = call.Result();
    ASSERT_EQ(got.size(), want.size() * 2);
    EXPECT_EQ(std::memcmp(got.data(), want.data(), got.size()), 0);

    // A smooth image stays close to the original.
    double sum = 0;
    for (size_t k = 0; k < want.size(); ++k) {
      // The source pixels are stored low byte first.
      sum += std::abs(int(want[k]) - int(pixels_[2 * k] | (pixels_[2 * k + 1] << 8)));
    }
    // The permitted mean error grows with the level: 30 at level 1 and 60 at level 2.
    EXPECT_LT(sum / want.size(), 30.0 * i);
  }
}

TEST(ClarvexZoomTest, SignedSamplesAndEdgeCases) {
  const int lc = 5, lr = 4, c = 10, r = 8;
  std::vector<uint16_t> level(lc * lr);
  // The values run from -40 to 55 in steps of 5, so the interpolation has to cross zero.
  for (int k = 0; k < lc * lr; ++k) level[k] = static_cast<uint16_t>(int16_t(-40 + 5 * k));
  const auto original = level;
  std::vector<uint16_t> out(c * r, 7);
  ASSERT_TRUE(CClarvexModule::Zoom(level.data(), level.size() * 2, out.data(), out.size() * 2, lc,
                                   lr, c, r, true, 16));
  EXPECT_EQ(level, original);  // given back unchanged
  // Signed resizing is the unsigned resizing of the sign-flipped samples.
  std::vector<uint16_t> flipped = original, want(c * r);
  // Flipping the top bit keeps signed order in unsigned numbers: -5 becomes 0x7FFB and 0 becomes
  // 0x8000. Without it, -5 would be 0xFFFB and far from its neighbour 0.
  for (auto& v : flipped) v ^= 0x8000;
  ASSERT_EQ(
      plat::ResizeCubic16u(flipped.data(), lc, lr, lc * 2, want.data(), c, r, c * 2, 2.0, 2.0),
      plat::ResizeStatus::kOk);
  for (auto& v : want) v ^= 0x8000;
  EXPECT_EQ(out, want);
  // Negative values stay negative: no wrap through the unsigned range.
  EXPECT_LT(int16_t(out[0]), 0);

  // An output at an odd address gets the same samples.
  std::vector<uint8_t> odd(c * r * 2 + 1, 0);
  ASSERT_TRUE(CClarvexModule::Zoom(level.data(), level.size() * 2, odd.data() + 1, c * r * 2, lc,
                                   lr, c, r, true, 16));
  EXPECT_EQ(std::memcmp(odd.data() + 1, want.data(), c * r * 2), 0);

  std::vector<uint16_t> untouched(c * r, 3);
  // With equal sizes there is nothing to enlarge. The call succeeds without touching the output,
  // even with a null input and sizes of 0.
  EXPECT_TRUE(CClarvexModule::Zoom(nullptr, 0, untouched.data(), 0, c, r, c, r, false, 16));
  EXPECT_EQ(untouched, std::vector<uint16_t>(c * r, 3));
  EXPECT_FALSE(
      CClarvexModule::Zoom(nullptr, 0, out.data(), out.size() * 2, lc, lr, c, r, false, 16));
  // An output one byte short is refused, and so is an input one sample short in the call that
  // follows.
  EXPECT_FALSE(CClarvexModule::Zoom(level.data(), level.size() * 2, out.data(), out.size() * 2 - 1,
                                    lc, lr, c, r, false, 16));
  EXPECT_FALSE(CClarvexModule::Zoom(level.data(), level.size() * 2 - 2, out.data(), out.size() * 2,
                                    lc, lr, c, r, false, 16));
}

// ---- the single-resolution coders through the module ----

struct CoderCase {
  const char* name;
  int type;
  int bits;
  int samples;
  bool isSigned;
};

// Runs the coders without levels. Their streams come straight from a coder built by the manager,
// so the module is tested here for expansion alone.
class ClarvexCoderThroughModule : public ::testing::TestWithParam<CoderCase> {};

TEST_P(ClarvexCoderThroughModule, ExpandsTheStreamOfItsSubtype) {
  const CoderCase& c = GetParam();
  const int rows = 61, cols = 77;
  const size_t samples = size_t(rows) * cols * c.samples;
  Bytes pixels;
  if (c.bits == 16) {
    pixels = cvtest::RandomSamples(samples, 12, c.isSigned, 4);
  } else {
    pixels = codectest::Image8(rows, cols, 1, 4);
    if (c.samples == 3) {  // three planes
      const Bytes g = codectest::Image8(rows, cols, 1, 5), b = codectest::Image8(rows, cols, 1, 6);
      // The planes are joined one after the other and not interleaved, because the planar coder
      // forms differences against the first 61 x 77 = 4697 samples.
      pixels.insert(pixels.end(), g.begin(), g.end());
      pixels.insert(pixels.end(), b.begin(), b.end());
    }
  }
  ImageInfo info =
      cvtest::MakeImage(rows, cols, c.bits == 16 ? 12 : 8, c.isSigned, "", c.bits == 16 ? 16 : 8);
  if (c.samples == 3) {
    info.SetSamplesPerPixel(3);
    info.SetPhotoInterpret("RGB");
    // The image has to be described as planar to match that layout.
    info.SetPlanarConfiguration(1);
  }
  std::unique_ptr<MCompressorExpander> ce(CEManager::GetCEManager()->GetCE(c.type, &info));
  ASSERT_NE(ce, nullptr);
  Bytes stream;
  ASSERT_TRUE(cvtest::CompressAll(*ce, pixels, &stream));

  // Unlike type 27, these types get their true rows and columns through the media type.
  Call call = ExpandCall(stream, pixels.size(), c.type, rows, cols, c.isSigned, c.bits, c.samples);
  CClarvexModule module;
  EXPECT_EQ(module.Decompress(&call.record), S_OK);
  ASSERT_EQ(call.record.hrStatus, 0) << std::string(call.Message().begin(), call.Message().end());
  EXPECT_EQ(call.Result(), pixels);
  EXPECT_EQ(call.record.nFormat, tsl::CODEC_FORMAT_RAW);
}

INSTANTIATE_TEST_SUITE_P(Types, ClarvexCoderThroughModule,
                         ::testing::Values(CoderCase{"U16", 20, 16, 1, false},
                                           CoderCase{"S16", 22, 16, 1, true},
                                           CoderCase{"U8", 21, 8, 1, false},
                                           CoderCase{"S8", 23, 8, 1, true},
                                           CoderCase{"PlanarRgb", 29, 8, 3, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- failures ----

class ClarvexModuleFailures : public ::testing::Test {
 protected:
  void SetUp() override {
    pixels_ = cvtest::CtLike(256, 256, 1, false);
    stream_ = CompressImage(pixels_, 256, 256, false).stream;
  }
  // Keeps the return value in result_, so a test can check it next to the status and message in
  // the returned call.
  Call Expand(const Bytes& stream, size_t capacity, int subtype = 27) {
    Call call = ExpandCall(stream, capacity, subtype, 256, 256, false);
    result_ = module_.Decompress(&call.record);
    return call;
  }
  CClarvexModule module_;
  HRESULT result_ = 0;
  Bytes pixels_;
  Bytes stream_;
};

TEST_F(ClarvexModuleFailures, DecompressChecks) {
  EXPECT_EQ(module_.Decompress(nullptr), E_POINTER);
  Call noMedia = ExpandCall(stream_, pixels_.size(), 27, 256, 256, false);
  noMedia.record.pMediaType = nullptr;
  // The value 5 is a marker: a missing media type is reported through the return value and
  // hrStatus stays as it was.
  noMedia.record.hrStatus = 5;
  EXPECT_EQ(module_.Decompress(&noMedia.record), HRESULT(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(noMedia.record.hrStatus, 5);

  struct Case {
    const char* name;
    Bytes stream;
    size_t capacity;
    int subtype;
    const wchar_t* message;
    // True for the failures that occur while expanding, which clear the size, format and quality.
    // Failures found earlier leave the caller's values in place.
    bool clearsResults;
  };
  Bytes badHeader = stream_;
  badHeader[0] = 1;
  Bytes noRows = stream_;
  // Zero rows pass the header reader and are refused by a later check, which is why the message
  // differs from that of BadHeader.
  noRows[4] = noRows[5] = 0;
  Bytes damaged = stream_;
  // Damage starts at byte 200. Both header parts take at most 8 + 4 + 12 x 8 = 108 bytes, so the
  // header stays readable and the failure comes from the coded bands.
  for (size_t k = 200; k < damaged.size(); k += 3) damaged[k] ^= 0x5A;
  const std::vector<Case> cases = {
      {"BadHeader", badHeader, pixels_.size(), 27, L"Error reading Squeezeline header", false},
      {"NoRows", noRows, pixels_.size(), 27, L"Invalid Image info in Squeezeline header", false},
      {"UnknownSubtype", stream_, pixels_.size(), 26, L"Fail to create the Decompressor", false},
      {"OutputTooSmall", stream_, pixels_.size() - 2, 27, L"Clarvex Expand Failed", true},
      {"DamagedBands", damaged, pixels_.size(), 27, L"Clarvex Expand Failed", true},
      {"HeaderOnly", Bytes(stream_.begin(), stream_.begin() + 40), pixels_.size(), 27,
       L"Clarvex Expand Failed", true},
  };
  for (const Case& c : cases) {
    Call call = Expand(c.stream, c.capacity, c.subtype);
    EXPECT_EQ(result_, E_FAIL) << c.name;
    EXPECT_EQ(call.record.hrStatus, -1) << c.name;
    EXPECT_EQ(call.Message(), c.message) << c.name;
    if (c.clearsResults) {
      EXPECT_EQ(call.outSize, 0u) << c.name;
      EXPECT_EQ(call.record.nFormat, 0) << c.name;
      EXPECT_EQ(call.record.fQuality, 0.0f) << c.name;
      EXPECT_EQ(call.record.nDecompressedSize, 0u) << c.name;
    } else {
      // The output size still equals the capacity that was passed in.
      EXPECT_EQ(call.outSize, c.capacity) << c.name;
      EXPECT_EQ(call.record.nFormat, tsl::CODEC_FORMAT_CLARVEX) << c.name;
    }
  }

  Call wrong = ExpandCall(stream_, pixels_.size(), 27, 256, 256, false);
  wrong.record.nFormat = tsl::CODEC_FORMAT_RLE;
  EXPECT_EQ(module_.Decompress(&wrong.record), E_FAIL);
  EXPECT_EQ(wrong.Message(), L"Wrong format");
  // The output still holds its 0xCD fill, so a wrong format is refused before a byte is written.
  EXPECT_EQ(wrong.output, Bytes(pixels_.size(), 0xCD));

  Call noOutput = ExpandCall(stream_, 0, 27, 256, 256, false);
  module_.Decompress(&noOutput.record);
  EXPECT_EQ(noOutput.Message(), L"Invalid Output Data Prepare");

  Call noInput = ExpandCall(stream_, pixels_.size(), 27, 256, 256, false);
  noInput.inPtr = nullptr;
  module_.Decompress(&noInput.record);
  EXPECT_EQ(noInput.Message(), L"Invalid Input Data");

  // Fewer than 8 bytes: a failure without a message.
  Call tiny = Expand(Bytes(stream_.begin(), stream_.begin() + 7), pixels_.size());
  EXPECT_EQ(result_, E_FAIL);
  EXPECT_EQ(tiny.record.hrStatus, -1);
  EXPECT_EQ(tiny.record.pszMessage, nullptr);

  // Other subtypes take their geometry from the media type.
  Call noWidth = ExpandCall(stream_, pixels_.size(), 20, 256, 0, false);
  module_.Decompress(&noWidth.record);
  EXPECT_EQ(noWidth.Message(), L"Invalid Image info in Squeezeline header");
}

// Except for a null record, the failures shown here return S_OK from Compress and are told by
// hrStatus and the message, whereas Decompress returns E_FAIL. One record is reused throughout, so
// each step changes only the fields it needs.
TEST_F(ClarvexModuleFailures, CompressChecks) {
  EXPECT_EQ(module_.Compress(nullptr), E_POINTER);
  Bytes input = pixels_;
  uint8_t* in = input.data();
  tsl::CodecSize inSize = input.size();
  uint8_t* out = nullptr;
  tsl::CodecSize outSize = 0;
  tsl::SCompDecompData record{};
  record.ppInput = &in;
  record.pInputSize = &inSize;
  record.ppOutput = &out;
  record.pOutputSize = &outSize;

  // The record was zeroed, so its media type is still null here.
  EXPECT_EQ(module_.Compress(&record), S_OK);
  EXPECT_EQ(record.hrStatus, -1);
  EXPECT_STREQ(record.pszMessage, L"Invalid ImageInfo");
  // An ImageInfo without geometry gets the same answer as a missing one.
  ImageInfo empty;
  record.pMediaType = &empty;
  module_.Compress(&record);
  EXPECT_STREQ(record.pszMessage, L"Invalid ImageInfo");

  // Too small for the multi-resolution coder: the buffer the module made is taken back.
  ImageInfo tiny = cvtest::MakeImage(40, 40, 16, false);
  record.pMediaType = &tiny;
  // Kept in step with the image, 3200 bytes, so the failure comes from the small dimensions and
  // not from the input size.
  inSize = 40 * 40 * 2;
  EXPECT_EQ(module_.Compress(&record), S_OK);
  EXPECT_EQ(record.hrStatus, -1);
  EXPECT_STREQ(record.pszMessage, L"Clarvex Compression Failed");
  // The pointer goes back to null, so the caller has nothing to free.
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(outSize, 0u);
  EXPECT_EQ(record.nCompressedSize, 0u);

  // A caller's buffer that is too small stays the caller's.
  ImageInfo info = cvtest::MakeImage(256, 256, 16, false);
  record.pMediaType = &info;
  inSize = input.size();
  // A vector of 32-bit words gives an aligned buffer of 256 bytes, so the size is what makes
  // compression fail.
  std::vector<uint32_t> small(64);
  out = reinterpret_cast<uint8_t*>(small.data());
  outSize = small.size() * 4;
  module_.Compress(&record);
  EXPECT_STREQ(record.pszMessage, L"Clarvex Compression Failed");
  // The module must not free or replace memory it did not allocate.
  EXPECT_EQ(out, reinterpret_cast<uint8_t*>(small.data()));

  inSize = 0;
  module_.Compress(&record);
  EXPECT_STREQ(record.pszMessage, L"Invalid Input Data");
}

// The self test accepts a raw file of 512 x 512 samples of 16 bits and writes the compressed
// stream to the second path. A file of 1000 bytes and a missing file are both refused.
TEST(ClarvexModuleTest, SelfTest) {
  codectest::TempDir dir;
  const std::string raw = dir / "in.raw", cvx = dir / "out.cvx", bad = dir / "bad.raw";
  codectest::WriteFile(raw, cvtest::CtLike(512, 512, 8, false));
  codectest::WriteFile(bad, Bytes(1000, 1));
  // Widening character by character is enough for plain ASCII paths.
  const std::wstring wraw(raw.begin(), raw.end()), wcvx(cvx.begin(), cvx.end()),
      wbad(bad.begin(), bad.end());
  EXPECT_TRUE(CClarvexModule::Test(wraw.c_str(), wcvx.c_str()));
  // Read before the failing calls, which are given the same output path.
  const Bytes written = codectest::ReadFile(cvx);
  int levels = 0, rows = 0, cols = 0;
  size_t part1 = 0;
  ASSERT_GE(written.size(), 8u);
  EXPECT_TRUE(CClarvexModule::ReadHdrPart1(written.data(), levels, rows, cols, part1));
  EXPECT_EQ(rows, 512);
  EXPECT_FALSE(CClarvexModule::Test(wbad.c_str(), wcvx.c_str()));
  EXPECT_FALSE(CClarvexModule::Test((wraw + L".none").c_str(), wcvx.c_str()));
}

}  // namespace
