/*
 * Checks the JPEG 2000 module against OpenJPEG's command-line tools in both directions. Synthetic
 * pixels are either compressed by the tool and decoded by the module, or compressed by the module
 * and decoded by both, and the two decoders must agree to the byte. The tools use raw planar files
 * while the module works pixel by pixel, so data is rearranged on each crossing. A last test
 * covers refused input, damaged streams and output limits. The tools have to be found on the
 * search path.
 */
#include "tessal/codecs/ipp_j2k_module.h"

#include <gtest/gtest.h>

#include <memory>

#include "tessal/codecs/tests/codec_test_util.h"

namespace {

using codectest::Bytes;
using codectest::Call;
using codectest::Geometry;

// Picks the sample width from the allocated bits, so 12-bit samples in 16-bit words move as two
// bytes.
Bytes ToPlanar(const Bytes& pixels, const Geometry& g) {
  return codectest::ToPlanar(pixels, g.samples, g.bitsAllocated > 8 ? 2 : 1);
}
Bytes FromPlanar(const Bytes& planar, const Geometry& g) {
  return codectest::FromPlanar(planar, g.samples, g.bitsAllocated > 8 ? 2 : 1);
}

// The wide generator makes one sample per pixel whatever the geometry says, so cases above 8 bits
// must have samples set to 1; otherwise the source is smaller than FrameBytes.
Bytes Source(const Geometry& g, uint32_t seed) {
  return g.bitsAllocated > 8 ? codectest::CtImage(g.rows, g.columns, g.bitsStored, g.isSigned, seed)
                             : codectest::Image8(g.rows, g.columns, g.samples, seed);
}

// Builds the value of the tool's -F option, which takes the width first: 256 rows by 200 columns
// of unsigned 16-bit grey give "200,256,1,16,u".
std::string RawFormat(const Geometry& g) {
  return std::to_string(g.columns) + "," + std::to_string(g.rows) + "," +
         std::to_string(g.samples) + "," + std::to_string(g.bitsStored) + "," +
         (g.isSigned ? "s" : "u");
}

tsl::SMediaType MediaOf(const Geometry& g) {
  tsl::SMediaType m = codectest::Media(g);
  m.bits = static_cast<uint8_t>(g.bitsStored);
  return m;
}

struct PeerCase {
  const char* name;
  Geometry geometry;
  const char* options;  // opj_compress
  // The tool chooses between a bare codestream and the JP2 file format by this extension, so the
  // name is part of the case.
  const char* file;     // output name: .j2k or .jp2
  bool lossless;
};

class J2kPeerTest : public ::testing::TestWithParam<PeerCase> {};

TEST_P(J2kPeerTest, DecodesWhatOpjCompressWritesLikeOpjDecompress) {
  const PeerCase& c = GetParam();
  const Geometry& g = c.geometry;
  codectest::TempDir dir;
  const Bytes pixels = Source(g, 13);
  codectest::WriteFile(dir / "in.rawl", ToPlanar(pixels, g));
  ASSERT_EQ(codectest::Run("opj_compress -i " + (dir / "in.rawl") + " -o " + (dir / c.file) +
                           " -F " + RawFormat(g) + " " + c.options),
            0);
  ASSERT_EQ(codectest::Run("opj_decompress -i " + (dir / c.file) + " -o " + (dir / "out.rawl")), 0);
  const Bytes byPixel = FromPlanar(codectest::ReadFile(dir / "out.rawl"), g);
  // Tests the set-up before the module: if the tool's own round trip loses the pixels, the raw
  // format or the planar conversion is wrong and a comparison with the module would mean nothing.
  if (c.lossless) {
    ASSERT_EQ(byPixel, pixels);
  }

  Call call(codectest::ReadFile(dir / c.file), g.FrameBytes(), tsl::CODEC_FORMAT_J2K);
  call.media = MediaOf(g);
  CJ2KIPPModule module;
  EXPECT_EQ(module.Decompress(&call.record), S_OK);
  // S_OK alone doesn't prove success, since a refused call can return it too; the record's status
  // decides.
  ASSERT_EQ(call.record.hrStatus, 0) << std::string(call.Message().begin(), call.Message().end());
  EXPECT_EQ(call.record.nFormat, tsl::CODEC_FORMAT_RAW);
  EXPECT_EQ(call.record.nDecompressedSize, g.FrameBytes());
  // Compared with the tool's output rather than the source, so the lossy case also demands exactly
  // the same reconstruction from both decoders.
  EXPECT_EQ(call.Result(), byPixel);
}

INSTANTIATE_TEST_SUITE_P(
    Streams, J2kPeerTest,
    ::testing::Values(PeerCase{"Lossless16", {256, 200, 16, 16, 1, false}, "", "a.j2k", true},
                      PeerCase{"Lossless12Jp2", {128, 128, 16, 12, 1, false}, "", "a.jp2", true},
                      PeerCase{"LosslessSigned", {90, 64, 16, 16, 1, true}, "", "a.j2k", true},
                      PeerCase{"Lossy8", {128, 160, 8, 8, 1, false}, "-r 10 -I", "a.j2k", false},
                      PeerCase{
                          "RgbColourTransform", {64, 96, 8, 8, 3, false}, "-mct 1", "a.j2k", true},
                      PeerCase{"RgbPlain", {64, 96, 8, 8, 3, false}, "-mct 0", "a.j2k", true}),
    [](const auto& info) { return std::string(info.param.name); });

struct WriteCase {
  const char* name;
  Geometry geometry;
  // 1.0 asks for lossless coding; a smaller value is the wanted stream size as a fraction of the
  // raw frame.
  float quality;
};

class J2kWriteTest : public ::testing::TestWithParam<WriteCase> {};

TEST_P(J2kWriteTest, OpjDecompressReadsWhatTheModuleWrites) {
  const WriteCase& c = GetParam();
  const Geometry& g = c.geometry;
  const Bytes pixels = Source(g, 17);
  Call call(pixels, 0, tsl::CODEC_FORMAT_RAW);
  call.outPtr = nullptr;  // the module allocates
  call.outSize = 0;
  call.media = MediaOf(g);
  call.record.fQuality = c.quality;
  CJ2KIPPModule module;
  EXPECT_EQ(module.Compress(&call.record), S_OK);
  ASSERT_EQ(call.record.hrStatus, 0) << std::string(call.Message().begin(), call.Message().end());
  // The buffer now belongs to the test and is freed with delete[]. Taking it over before the next
  // assertion means that an early return doesn't leak it.
  std::unique_ptr<uint8_t[]> owned(call.outPtr);
  ASSERT_NE(call.outPtr, nullptr);
  EXPECT_EQ(call.record.nFormat, tsl::CODEC_FORMAT_J2K);
  EXPECT_EQ(call.record.nCompressedSize, call.outSize);
  const Bytes stream(call.outPtr, call.outPtr + call.outSize);

  codectest::TempDir dir;
  codectest::WriteFile(dir / "ours.j2k", stream);
  ASSERT_EQ(codectest::Run("opj_decompress -i " + (dir / "ours.j2k") + " -o " + (dir / "out.rawl")),
            0);
  const Bytes peer = FromPlanar(codectest::ReadFile(dir / "out.rawl"), g);
  ASSERT_EQ(codectest::Run("opj_dump -i " + (dir / "ours.j2k") + " -o " + (dir / "dump.txt")), 0);
  const Bytes dumpBytes = codectest::ReadFile(dir / "dump.txt");
  const std::string dump(dumpBytes.begin(), dumpBytes.end());
  // Six resolutions are the full image plus five halvings by the wavelet transform.
  EXPECT_NE(dump.find("numresolutions=6"), std::string::npos) << dump;

  // The module's decoder takes the stream back as well.
  Call back(stream, g.FrameBytes(), tsl::CODEC_FORMAT_J2K);
  back.media = MediaOf(g);
  module.Decompress(&back.record);
  ASSERT_EQ(back.record.hrStatus, 0);
  // Both decoders must agree on the module's stream even when it is lossy and differs from the
  // source.
  EXPECT_EQ(back.Result(), peer);

  // Exact comparison works here because the lossless cases pass this very literal.
  if (c.quality == 1.0f) {
    EXPECT_EQ(peer, pixels);
    EXPECT_NE(dump.find("qmfbid=1"), std::string::npos);  // reversible 5-3
  } else {
    EXPECT_NE(dump.find("qmfbid=0"), std::string::npos);  // irreversible 9-7
    // The size may exceed the target by 5 percent and must reach at least half of it, so that
    // quality isn't given away. A 256 x 256 frame of 16 bits has 131072 bytes; at 0.1 the stream
    // must lie between 6554 and 13762 bytes.
    const double target = c.quality * double(g.FrameBytes());
    EXPECT_LE(double(stream.size()), target * 1.05);
    EXPECT_GE(double(stream.size()), target * 0.5);
    EXPECT_LE(codectest::MeanDifference(peer, pixels, g.bitsAllocated > 8),
              g.bitsAllocated > 8 ? 40.0 : 8.0);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Qualities, J2kWriteTest,
    ::testing::Values(WriteCase{"Lossless16", {256, 256, 16, 16, 1, false}, 1.0f},
                      WriteCase{"Lossless12", {100, 140, 16, 12, 1, false}, 1.0f},
                      WriteCase{"LosslessRgb", {64, 80, 8, 8, 3, false}, 1.0f},
                      WriteCase{"TenthOf16", {256, 256, 16, 16, 1, false}, 0.1f},
                      WriteCase{"TenthOf8", {256, 256, 8, 8, 1, false}, 0.1f}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(J2kModuleTest, FailuresAndCapacity) {
  const Geometry g{64, 64, 16, 16, 1, false};
  const Bytes pixels = Source(g, 2);
  // Offers twice the raw size, so that noisy pixels fit even if they grow, and supplies the buffer
  // itself so that Result can return the stream.
  Call call(pixels, pixels.size() * 2, tsl::CODEC_FORMAT_RAW);
  call.media = MediaOf(g);
  call.record.fQuality = 1.0f;
  // One module serves all the calls below, so the test also shows that a failed call doesn't spoil
  // the next one.
  CJ2KIPPModule module;
  module.Compress(&call.record);
  ASSERT_EQ(call.record.hrStatus, 0);
  const Bytes stream = call.Result();

  // A caller's output that is too small.
  Call small(pixels, 100, tsl::CODEC_FORMAT_RAW);
  small.media = MediaOf(g);
  small.record.fQuality = 1.0f;
  // A buffer that is too small fails the whole call, with no partial stream reported; decoding
  // into a short buffer, tested next, succeeds instead.
  EXPECT_EQ(module.Compress(&small.record), E_FAIL);
  EXPECT_EQ(small.record.hrStatus, -1);
  EXPECT_EQ(small.Message(), L"JPEG 2000 Compression Failed");
  EXPECT_EQ(small.record.nCompressedSize, 0u);

  // Decoding copies up to the capacity.
  Call part(stream, 1001, tsl::CODEC_FORMAT_J2K);
  part.media = MediaOf(g);
  module.Decompress(&part.record);
  ASSERT_EQ(part.record.hrStatus, 0);
  // The odd capacity ends in the middle of a 16-bit sample, which shows that the limit is applied
  // in bytes.
  EXPECT_EQ(part.outSize, 1001u);
  EXPECT_EQ(part.Result(), Bytes(pixels.begin(), pixels.begin() + 1001));

  Call wrong(stream, pixels.size(), tsl::CODEC_FORMAT_JPEG_LOSSLESS);
  wrong.media = MediaOf(g);
  // The format is refused although the stream itself is good. The return value is still S_OK, so
  // the failure shows only in the record, and the output keeps its fill value.
  EXPECT_EQ(module.Decompress(&wrong.record), S_OK);
  EXPECT_EQ(wrong.record.hrStatus, -1);
  EXPECT_EQ(wrong.Message(), L"Wrong format");
  EXPECT_EQ(wrong.output, Bytes(pixels.size(), 0xCD));

  Call empty(stream, pixels.size(), tsl::CODEC_FORMAT_J2K);
  empty.media = MediaOf(g);
  // The data pointer stays valid, so the size of zero alone brings the refusal.
  empty.inSize = 0;
  EXPECT_EQ(module.Decompress(&empty.record), S_OK);
  EXPECT_EQ(empty.Message(), L"Invalid Input Data");

  // One stream is cut to a third of its length and the other has no JPEG 2000 structure at all.
  // Both fail while decoding and return -1, unlike the two refusals above, which return S_OK.
  for (const Bytes& bad :
       {Bytes(stream.begin(), stream.begin() + stream.size() / 3), Bytes(500, 0x42)}) {
    Call broken(bad, pixels.size(), tsl::CODEC_FORMAT_J2K);
    broken.media = MediaOf(g);
    EXPECT_EQ(module.Decompress(&broken.record), -1);
    EXPECT_EQ(broken.record.hrStatus, -1);
    EXPECT_EQ(broken.Message(), L"Error in decompression");
  }

  Call colour(pixels, pixels.size(), tsl::CODEC_FORMAT_RAW);
  colour.media = MediaOf(g);
  // The sizes and depth still match the pixels, so the refusal comes from the colour space.
  // Compress reports it in its return value as well, where Decompress returned S_OK for a wrong
  // format.
  colour.media.colorSpace = 4;
  EXPECT_EQ(module.Compress(&colour.record), E_FAIL);
  EXPECT_EQ(colour.Message(), L"Invalid Media Type");
}

}  // namespace
