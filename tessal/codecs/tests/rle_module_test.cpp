/*
 * Exercises the RLE decoder on frames that DCMTK's dcmcrle encodes, on small streams assembled by
 * hand, and on damaged streams and unusable calls. Header and Join build a stream from segment
 * offsets and bytes, RleCall puts it in a record with its media description, and the tests then
 * run Decompress and read back status, message and buffer. Failures show in the record's hrStatus,
 * and for some of them the returned value is still S_OK. Compress is expected to refuse.
 */
#include "tessal/codecs/rle_module.h"

#include <gtest/gtest.h>

#include "tessal/codecs/tests/codec_test_util.h"

namespace {

using codectest::Bytes;
using codectest::Call;
using codectest::Geometry;

// A header with the given offsets (count first), padded to 64 bytes.
Bytes Header(const std::vector<uint32_t>& offsets, size_t size = 64) {
  // 64 bytes hold the count and up to 15 offsets. 16 offsets need 4 + 16 * 4 = 68, so whoever
  // passes them must pass the larger size too, or put would write past the vector.
  Bytes out(size, 0);
  // DICOM RLE headers store numbers with the least significant byte first: 64 becomes 40 00 00 00
  // in hex.
  auto put = [&out](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) out[at + i] = static_cast<uint8_t>(v >> (8 * i));
  };
  put(0, static_cast<uint32_t>(offsets.size()));
  for (size_t i = 0; i < offsets.size(); ++i) put(4 + 4 * i, offsets[i]);
  return out;
}

// Takes the first part by value and grows it, so calls can be nested to append segment after
// segment. The offsets given to Header must match the positions that result.
Bytes Join(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The geometry is what the module is told about the frame. It need not fit the stream, and the
// damage cases make use of that.
Call RleCall(const Bytes& stream, const Geometry& g, size_t capacity) {
  Call call(stream, capacity, tsl::CODEC_FORMAT_RLE);
  call.media = codectest::Media(g);
  return call;
}

// ---- against DCMTK ----

struct PeerCase {
  const char* name;
  Geometry geometry;
};

class RlePeerTest : public ::testing::TestWithParam<PeerCase> {};

// dcmdrle's pixels serve as the reference and must equal the source first, since RLE is lossless.
// Only then is the module measured against them.
TEST_P(RlePeerTest, DecodesWhatDcmcrleWritesToTheDcmdrlePixels) {
  codectest::TempDir dir;
  const Geometry& g = GetParam().geometry;
  const Bytes pixels = g.bitsAllocated > 8
                           ? codectest::CtImage(g.rows, g.columns, g.bitsStored, g.isSigned, 7)
                           : codectest::Image8(g.rows, g.columns, g.samples, 7);
  ASSERT_TRUE(codectest::WriteDicom(dir / "raw.dcm", g, pixels));
  ASSERT_EQ(codectest::Run("dcmcrle " + (dir / "raw.dcm") + " " + (dir / "rle.dcm")), 0);
  ASSERT_EQ(codectest::Run("dcmdrle " + (dir / "rle.dcm") + " " + (dir / "back.dcm")), 0);
  const Bytes stream = codectest::ReadEncapsulated(dir / "rle.dcm");
  const Bytes reference = codectest::ReadPixels(dir / "back.dcm");
  ASSERT_FALSE(stream.empty());
  ASSERT_EQ(reference, pixels);

  Call call = RleCall(stream, g, g.FrameBytes());
  CRLEModule module;
  EXPECT_EQ(module.Decompress(&call.record), S_OK);
  ASSERT_EQ(call.record.hrStatus, 0) << std::string(call.Message().begin(), call.Message().end());
  EXPECT_EQ(call.record.nFormat, tsl::CODEC_FORMAT_RAW);
  EXPECT_EQ(call.record.fQuality, 1.0f);
  EXPECT_EQ(call.record.nDecompressedSize, g.FrameBytes());
  Bytes decoded = call.Result();
  if (g.samples == 3) {  // the module gives three planes; the peer colour by pixel
    const size_t plane = static_cast<size_t>(g.rows) * g.columns;
    Bytes byPixel(decoded.size());
    // Byte i of plane c goes to 3 * i + c. In the 120 x 161 frame a plane has 19320 bytes, so the
    // second pixel's green comes from 19321 and lands at 4.
    for (size_t i = 0; i < plane; ++i)
      for (size_t c = 0; c < 3; ++c) byPixel[3 * i + c] = decoded[c * plane + i];
    decoded = byPixel;
  }
  EXPECT_EQ(decoded, reference);
}

INSTANTIATE_TEST_SUITE_P(Frames, RlePeerTest,
                         ::testing::Values(PeerCase{"Grey8", {257, 300, 8, 8, 1, false}},
                                           PeerCase{"Rgb8", {120, 161, 8, 8, 3, false}},
                                           PeerCase{"Ct16", {256, 256, 16, 16, 1, false}},
                                           PeerCase{"Ct12", {199, 211, 16, 12, 1, false}},
                                           PeerCase{"Signed16", {64, 90, 16, 16, 1, true}}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- hand-built streams ----

TEST(RleModuleTest, ControlBytesCopyRepeatAndSkip) {
  // 2 literal bytes, a no-op, a run of 4, one literal: 7 bytes.
  const Bytes segment = {0x01, 10, 11, 0x80, 0xFD, 20, 0x00, 30};
  // A control byte of 0 to 127 copies control + 1 bytes, 129 to 255 repeats the next byte 257 -
  // control times, and 128 does nothing. So 0x01 copies 2, 0xFD (253) repeats 20 four times and
  // 0x00 copies 1.
  const Geometry g{1, 7, 8, 8, 1, false};
  Call call = RleCall(Join(Header({64}), segment), g, 7);
  CRLEModule module;
  EXPECT_EQ(module.Decompress(&call.record), S_OK);
  ASSERT_EQ(call.record.hrStatus, 0);
  EXPECT_EQ(call.Result(), (Bytes{10, 11, 20, 20, 20, 20, 30}));
}

TEST(RleModuleTest, RunsPastTheSegmentEndAreCut) {
  const Geometry g{2, 3, 8, 8, 1, false};
  // 0xF0 is 240, hence 257 - 240 = 17 repeats. The buffer has room for 16 bytes, so it is the
  // frame size that cuts the run, and byte 6 must still hold the 0xCD filler.
  Call call = RleCall(Join(Header({64}), {0xF0, 9}), g, 16);  // a run of 17 for 6 bytes
  CRLEModule module;
  EXPECT_EQ(module.Decompress(&call.record), S_OK);
  ASSERT_EQ(call.record.hrStatus, 0);
  EXPECT_EQ(call.record.nDecompressedSize, 6u);
  EXPECT_EQ(call.Result(), Bytes(6, 9));
  EXPECT_EQ(call.output[6], 0xCD);
}

TEST(RleModuleTest, RgbFrameGivesThreePlanes) {
  const Geometry g{2, 2, 8, 8, 3, false};
  // The first two segments are two bytes long, hence the offsets 64, 66 and 68. 0xFD spreads one
  // value over all four pixels, while 0x03 copies four literals.
  const Bytes stream =
      Join(Join(Join(Header({64, 66, 68}), {0xFD, 1}), {0xFD, 2}), {0x03, 3, 4, 5, 6});
  Call call = RleCall(stream, g, 12);
  CRLEModule module;
  module.Decompress(&call.record);
  ASSERT_EQ(call.record.hrStatus, 0);
  EXPECT_EQ(call.Result(), (Bytes{1, 1, 1, 1, 2, 2, 2, 2, 3, 4, 5, 6}));
}

TEST(RleModuleTest, BytePlanesBecomeLittleEndianSamples) {
  struct Case {
    int bits;
    Bytes stream;
    Bytes samples;
  };
  // Segments run from the most significant byte down, samples come out the other way: 0x12 from
  // the first segment and 0xAB from the second make AB 12. The two zeros after 0x56 fill the first
  // segment up to offset 70; its three bytes are complete by then, so they must add nothing. With
  // 32 bits the four segments give 04 03 02 01 for the first sample.
  const std::vector<Case> cases = {
      {16,
       Join(Join(Header({64, 70}), {0x02, 0x12, 0x34, 0x56, 0, 0}), {0x02, 0xAB, 0xCD, 0xEF}),
       {0xAB, 0x12, 0xCD, 0x34, 0xEF, 0x56}},
      {32,
       Join(Join(Join(Join(Header({64, 66, 68, 70}), {0xFE, 0x01}), {0xFE, 0x02}), {0xFE, 0x03}),
            {0x02, 0x04, 0x05, 0x06}),
       {0x04, 0x03, 0x02, 0x01, 0x05, 0x03, 0x02, 0x01, 0x06, 0x03, 0x02, 0x01}},
      // A frame of more than 8 bits in one segment is taken as it stands.
      {16, Join(Header({64}), {0x05, 1, 2, 3, 4, 5, 6}), {1, 2, 3, 4, 5, 6}},
  };
  for (const Case& c : cases) {
    const Geometry g{1, 3, c.bits, c.bits, 1, false};
    Call call = RleCall(c.stream, g, c.samples.size());
    CRLEModule module;
    module.Decompress(&call.record);
    ASSERT_EQ(call.record.hrStatus, 0) << c.bits;
    EXPECT_EQ(call.Result(), c.samples) << c.bits;
  }
}

struct DamageCase {
  const char* name;
  Bytes stream;
  // Differs from the status for header faults, where S_OK comes back although the record holds
  // E_FAIL. Faults met while decoding appear in both.
  HRESULT result;  // returned value
  HRESULT status;
  const wchar_t* message;
  bool bufferKept;  // refusals before decoding leave the output alone
  // The default is exactly the 2 x 4 frame. A case asks for more when the buffer size must not be
  // the reason for its failure.
  size_t capacity = 8;
};

class RleDamageTest : public ::testing::TestWithParam<DamageCase> {};

TEST_P(RleDamageTest, IsAnErrorInTheRecord) {
  const DamageCase& c = GetParam();
  const Geometry g{2, 4, 8, 8, 1, false};
  Call call = RleCall(c.stream, g, c.capacity);
  CRLEModule module;
  EXPECT_EQ(module.Decompress(&call.record), c.result);
  EXPECT_EQ(call.record.hrStatus, c.status);
  EXPECT_EQ(call.Message(), c.message);
  // Once decoding has begun, a failure clears the caller's output pointer and size. Whoever owns
  // the buffer has to keep a pointer of their own to it.
  if (c.bufferKept) {
    EXPECT_EQ(call.outPtr, call.output.data());
    EXPECT_EQ(call.outSize, c.capacity);
  } else {
    EXPECT_EQ(call.outPtr, nullptr);
    EXPECT_EQ(call.outSize, 0u);
    EXPECT_EQ(call.record.nCompressedSize, 0u);
  }
}

// 0xF9 is 249, so 5 is repeated 257 - 249 = 8 times, just the 2 x 4 frame.
const Bytes kEightBytes = {0xF9, 5};

// The first six fail on the header: DICOM RLE allows at most 15 segments, and offsets must lie
// past the header, inside the input and in order. Then 0xFD yields only 4 of 8 bytes, 0x07 wants 8
// literals where 3 remain, and 0xFE ends without its value. In the crossing case one literal
// precedes offset 66, and the rest may not come from the next segment. Last, two segments make 16
// bytes for a buffer of 8.
INSTANTIATE_TEST_SUITE_P(
    Streams, RleDamageTest,
    ::testing::Values(
        DamageCase{"NoSegments", Join(Header({}), kEightBytes), S_OK, E_FAIL,
                   L"Invalid Input Data: invalid header", true},
        DamageCase{"SixteenSegments", Join(Header(std::vector<uint32_t>(16, 68), 68), kEightBytes),
                   S_OK, E_FAIL, L"Invalid Input Data: invalid header", true},
        DamageCase{"ShortHeader", Bytes{2, 0, 0, 0, 64, 0}, S_OK, E_FAIL,
                   L"Invalid Input Data: invalid header", true},
        DamageCase{"OffsetPastTheInput", Join(Header({200}), kEightBytes), S_OK, E_FAIL,
                   L"Invalid Input Data: invalid header", true},
        DamageCase{"OffsetInsideTheHeader", Join(Header({2}), kEightBytes), S_OK, E_FAIL,
                   L"Invalid Input Data: invalid header", true},
        DamageCase{"OffsetsOutOfOrder", Join(Header({66, 64}), Bytes{0xF9, 5, 0xF9, 6}), S_OK,
                   E_FAIL, L"Invalid Input Data: invalid header", true},
        DamageCase{"SegmentEndsEarly", Join(Header({64}), Bytes{0xFD, 5}), E_FAIL, E_FAIL,
                   L"Invalid Input Data", false},
        DamageCase{"LiteralPastTheSegment", Join(Header({64}), Bytes{0x07, 1, 2, 3}), E_FAIL,
                   E_FAIL, L"Invalid Input Data", false},
        DamageCase{"RunWithoutItsValue", Join(Header({64}), Bytes{0xFD, 5, 0xFE}), E_FAIL, E_FAIL,
                   L"Invalid Input Data", false},
        DamageCase{"LiteralCrossesIntoTheNextSegment",
                   Join(Header({64, 66}), Bytes{0x07, 1, 0xF9, 2}), E_FAIL, E_FAIL,
                   L"Invalid Input Data", false, 16},
        DamageCase{"MoreThanTheFrame", Join(Header({64, 66}), Bytes{0xF9, 5, 0xF9, 6}),
                   DISP_E_BUFFERTOOSMALL, DISP_E_BUFFERTOOSMALL, L"Output buffer too small",
                   false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RleModuleTest, EntryChecks) {
  // One object serves all the checks, so a refused call must leave nothing behind that affects the
  // next.
  CRLEModule module;
  EXPECT_EQ(module.Decompress(nullptr), E_POINTER);
  const Geometry g{2, 4, 8, 8, 1, false};
  const Bytes stream = Join(Header({64}), kEightBytes);

  Call wrong = RleCall(stream, g, 8);
  wrong.record.nFormat = tsl::CODEC_FORMAT_JPEG_BASELINE;
  EXPECT_EQ(module.Decompress(&wrong.record), S_OK);
  EXPECT_EQ(wrong.record.hrStatus, E_FAIL);
  EXPECT_EQ(wrong.Message(), L"Wrong format");
  EXPECT_EQ(wrong.output, Bytes(8, 0xCD));
  // A refusal leaves the format as it was given, whereas a successful decode sets it to raw.
  EXPECT_EQ(wrong.record.nFormat, tsl::CODEC_FORMAT_JPEG_BASELINE);

  Call noMedia = RleCall(stream, g, 8);
  noMedia.record.pMediaType = nullptr;
  module.Decompress(&noMedia.record);
  EXPECT_EQ(noMedia.Message(), L"Missing Client Data");

  Call badMedia = RleCall(stream, g, 8);
  badMedia.media.bits = 0;
  module.Decompress(&badMedia.record);
  EXPECT_EQ(badMedia.Message(), L"Invalid Media Type");

  // A layout the module cannot lay out (16-bit colour) is refused, not answered with nothing.
  Call rgb16 = RleCall(stream, Geometry{2, 4, 16, 16, 3, false}, 48);
  // The capacity of 48 is exactly 2 * 4 * 3 * 2, so lack of room cannot be what is refused.
  module.Decompress(&rgb16.record);
  EXPECT_EQ(rgb16.record.hrStatus, E_FAIL);
  EXPECT_EQ(rgb16.Message(), L"Invalid Media Type");

  Call noInput = RleCall(stream, g, 8);
  noInput.inSize = 0;
  module.Decompress(&noInput.record);
  EXPECT_EQ(noInput.Message(), L"Invalid Input Data");

  Call noOutput = RleCall(stream, g, 8);
  noOutput.outPtr = nullptr;
  module.Decompress(&noOutput.record);
  EXPECT_EQ(noOutput.Message(), L"Invalid Input Data");

  // The record's old status and message are cleared on entry.
  Call stale = RleCall(stream, g, 8);
  // Both fields start with leftovers, so a decoder that wrote them only on errors would fail the
  // checks below.
  stale.record.hrStatus = -1;
  stale.record.pszMessage = L"old";
  module.Decompress(&stale.record);
  EXPECT_EQ(stale.record.hrStatus, 0);
  EXPECT_EQ(stale.record.pszMessage, nullptr);
}

TEST(RleModuleTest, HasNoEncoder) {
  CRLEModule module;
  Call call = RleCall(Bytes(16, 1), Geometry{2, 2, 8, 8, 1, false}, 64);
  call.record.nFormat = tsl::CODEC_FORMAT_RAW;
  // An arbitrary mark: finding 7 again shows that Compress did not touch the status. Its refusal
  // can be seen in the return value only.
  call.record.hrStatus = 7;
  EXPECT_EQ(module.Compress(&call.record), E_FAIL);
  EXPECT_EQ(call.record.hrStatus, 7);
  EXPECT_EQ(call.record.nFormat, tsl::CODEC_FORMAT_RAW);
  EXPECT_EQ(call.output, Bytes(64, 0xCD));

  codectest::TempDir dir;
  // The input exists and has 476 * 640 * 3 = 913920 bytes, so an absent file is not what makes
  // Test answer false.
  codectest::WriteFile(dir / "frame.raw", Bytes(476 * 640 * 3, 40));
  const std::string path = dir / "frame.raw";
  EXPECT_FALSE(CRLEModule::Test(std::wstring(path.begin(), path.end()).c_str(), L""));
}

}  // namespace
