/*
 * Checks the baseline, extended and lossless JPEG modules against DCMTK's dcmcjpeg and dcmdjpeg,
 * against each other and on damaged input. Make and FormatOf turn a Module value into a codec
 * object and the format code its record carries, so one test body can run over several codecs.
 * Typically a Call holds the buffers and the record, its media description is filled in, Compress
 * or Decompress runs, and only then are status, message, sizes and pixels read back. The peer
 * tests start external programs, so the DCMTK tools must be installed.
 */
#include "tessal/codecs/jpeg_modules.h"

#include <gtest/gtest.h>

#include <memory>

#include "tessal/codecs/jpeg_codec.h"
#include "tessal/codecs/tests/codec_test_util.h"

namespace {

using codectest::Bytes;
using codectest::Call;
using codectest::Geometry;

enum class Module { kBaseline, kExtended, kLossless };

// Any value other than the first two falls to the lossless module, and FormatOf ends the same way.
// A new enumerator needs a branch in both, or it is silently tested as lossless.
std::unique_ptr<CCompressDecompressBase> Make(Module m) {
  switch (m) {
    case Module::kBaseline:
      return std::make_unique<CJPEGBaselineModule>();
    case Module::kExtended:
      return std::make_unique<CJPEGBaselineExModule>();
    default:
      return std::make_unique<CJPEGLosslessModule>();
  }
}

int FormatOf(Module m) {
  return m == Module::kBaseline   ? tsl::CODEC_FORMAT_JPEG_BASELINE
         : m == Module::kExtended ? tsl::CODEC_FORMAT_JPEG_EXTENDED
                                  : tsl::CODEC_FORMAT_JPEG_LOSSLESS;
}

// Cuts each wide character down to a char so that gtest can print it with narrow text. ASCII
// messages survive this; anything beyond would be garbled.
std::string Narrow(const std::wstring& w) {
  return std::string(w.begin(), w.end());
}

// The allocated bits pick the generator. CtImage takes no sample count, so colour geometries have
// to stay at 8 bits.
Bytes Source(const Geometry& g, uint32_t seed) {
  return g.bitsAllocated > 8 ? codectest::CtImage(g.rows, g.columns, g.bitsStored, g.isSigned, seed)
                             : codectest::Image8(g.rows, g.columns, g.samples, seed);
}

// ---- against DCMTK ----

struct PeerCase {
  const char* name;
  const char* option;  // dcmcjpeg process
  // Initialised as rows, columns, bits allocated, bits stored, samples, signed: {200, 256, 16, 12,
  // 1, false} is 200 rows of 256 unsigned 12-bit samples held in 16 bits.
  Geometry geometry;
  std::vector<Module> modules;
  int tolerance;  // largest difference to dcmdjpeg's pixels
};

class JpegPeerTest : public ::testing::TestWithParam<PeerCase> {};

// One dcmcjpeg stream is decoded by dcmdjpeg for the reference and by each listed module. The
// modules are held to the peer's pixels rather than the source's, because a lossy stream no longer
// contains the source.
TEST_P(JpegPeerTest, DecodesWhatDcmcjpegWritesLikeDcmdjpeg) {
  const PeerCase& c = GetParam();
  const Geometry& g = c.geometry;
  codectest::TempDir dir;
  const Bytes pixels = Source(g, 11);
  ASSERT_TRUE(codectest::WriteDicom(dir / "raw.dcm", g, pixels));
  ASSERT_EQ(codectest::Run(std::string("dcmcjpeg ") + c.option + " " + (dir / "raw.dcm") + " " +
                           (dir / "jpeg.dcm")),
            0);
  ASSERT_EQ(codectest::Run("dcmdjpeg " + (dir / "jpeg.dcm") + " " + (dir / "back.dcm")), 0);
  const Bytes stream = codectest::ReadEncapsulated(dir / "jpeg.dcm");
  const Bytes reference = codectest::ReadPixels(dir / "back.dcm");
  ASSERT_FALSE(stream.empty());
  ASSERT_EQ(reference.size(), g.FrameBytes());
  // +e1 is dcmcjpeg's lossless process, so here the reference must also equal the source. That
  // proves the DICOM round trip itself before a module is judged by it.
  if (std::string(c.option) == "+e1") {
    ASSERT_EQ(reference, pixels);
  }

  for (Module m : c.modules) {
    // The output buffer is exactly one frame, so a module that needs spare room would fail here.
    Call call(stream, g.FrameBytes(), FormatOf(m));
    call.media = codectest::Media(g);
    auto module = Make(m);
    EXPECT_EQ(module->Decompress(&call.record), S_OK);
    // Asserted rather than expected, because sizes and pixels mean nothing after a failed decode.
    // The printed number tells which module of the list failed.
    ASSERT_EQ(call.record.hrStatus, 0) << static_cast<int>(m) << " " << Narrow(call.Message());
    EXPECT_EQ(call.record.nFormat, tsl::CODEC_FORMAT_RAW);
    EXPECT_EQ(call.record.nDecompressedSize, g.FrameBytes());
    EXPECT_EQ(call.outSize, g.FrameBytes());
    EXPECT_LE(codectest::MaxDifference(call.Result(), reference, g.bitsAllocated > 8), c.tolerance)
        << static_cast<int>(m);
  }
}

// Lossless and 12-bit cases demand equality, grey 8-bit lossy ones allow 1 and colour allows 2,
// since decoders may round the inverse transform and the colour conversion differently. Some sizes
// are no multiple of 8, such as 321 = 40 * 8 + 1 columns, so partly filled blocks at the edge are
// covered too.
INSTANTIATE_TEST_SUITE_P(
    Processes, JpegPeerTest,
    ::testing::Values(
        PeerCase{"Baseline8",
                 "+eb",
                 {240, 321, 8, 8, 1, false},
                 {Module::kBaseline, Module::kExtended},
                 1},
        PeerCase{"BaselineRgb",
                 "+eb",
                 {96, 130, 8, 8, 3, false},
                 {Module::kBaseline, Module::kExtended},
                 2},
        PeerCase{"Extended12", "+ee", {200, 256, 16, 12, 1, false}, {Module::kExtended}, 0},
        PeerCase{"Extended8", "+ee", {100, 100, 8, 8, 1, false}, {Module::kExtended}, 1},
        PeerCase{"Lossless8", "+e1", {150, 203, 8, 8, 1, false}, {Module::kLossless}, 0},
        PeerCase{"LosslessRgb", "+e1", {64, 80, 8, 8, 3, false}, {Module::kLossless}, 0},
        PeerCase{"Lossless12", "+e1", {256, 256, 16, 12, 1, false}, {Module::kLossless}, 0},
        PeerCase{"Lossless16", "+e1", {512, 512, 16, 16, 1, false}, {Module::kLossless}, 0},
        PeerCase{"LosslessSigned16", "+e1", {128, 100, 16, 16, 1, true}, {Module::kLossless}, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// A lossy frame decoded by dcmdjpeg: the extended module (the same IJG build) gives exactly
// its pixels.
TEST(JpegPeer, ExtendedDecodeIsTheIjgResult) {
  codectest::TempDir dir;
  const Geometry g{128, 160, 8, 8, 1, false};
  ASSERT_TRUE(codectest::WriteDicom(dir / "raw.dcm", g, Source(g, 3)));
  ASSERT_EQ(codectest::Run("dcmcjpeg +eb " + (dir / "raw.dcm") + " " + (dir / "jpeg.dcm")), 0);
  ASSERT_EQ(codectest::Run("dcmdjpeg " + (dir / "jpeg.dcm") + " " + (dir / "back.dcm")), 0);
  // The stream was made with +eb but goes in under the extended code: the format code follows the
  // module that decodes, not the process that encoded.
  Call call(codectest::ReadEncapsulated(dir / "jpeg.dcm"), g.FrameBytes(),
            tsl::CODEC_FORMAT_JPEG_EXTENDED);
  call.media = codectest::Media(g);
  CJPEGBaselineExModule module;
  module.Decompress(&call.record);
  ASSERT_EQ(call.record.hrStatus, 0);
  // Byte equality, where the parameterised test above lets 8-bit grey differ by 1.
  EXPECT_EQ(call.Result(), codectest::ReadPixels(dir / "back.dcm"));
}

// Streams the modules write decode in DCMTK to the same pixels.
struct WriteCase {
  const char* name;
  Module module;
  Geometry geometry;
  // Labels the wrapped stream. dcmdjpeg picks its decoder from the transfer syntax, so it has to
  // agree with the module's process.
  E_TransferSyntax xfer;
};

class JpegWriteTest : public ::testing::TestWithParam<WriteCase> {};

// The module's output is judged by two decoders: its own, then dcmdjpeg after the stream is
// wrapped in a DICOM file. Lossless results must equal the source. For lossy ones the two decoders
// must agree closely and the picture must stay near the source on average.
TEST_P(JpegWriteTest, DcmdjpegReadsWhatTheModuleWrites) {
  const WriteCase& c = GetParam();
  const Geometry& g = c.geometry;
  const Bytes pixels = Source(g, 5);
  // Twice the frame plus 1024 bytes leaves room for headers and for noise that compresses badly:
  // the 90 x 120 8-bit case gets 2 * 10800 + 1024 = 22624 bytes.
  Call call(pixels, g.FrameBytes() * 2 + 1024, tsl::CODEC_FORMAT_RAW);
  call.media = codectest::Media(g);
  auto module = Make(c.module);
  EXPECT_EQ(module->Compress(&call.record), S_OK);
  ASSERT_EQ(call.record.hrStatus, 0) << Narrow(call.Message());
  EXPECT_EQ(call.record.nFormat, FormatOf(c.module));
  EXPECT_EQ(call.record.nCompressedSize, call.outSize);
  const Bytes stream = call.Result();

  // Its own decoder takes it back.
  Call back(stream, g.FrameBytes(), FormatOf(c.module));
  back.media = codectest::Media(g);
  // The object that just encoded also decodes, so nothing left over from Compress may disturb the
  // next call.
  module->Decompress(&back.record);
  ASSERT_EQ(back.record.hrStatus, 0) << Narrow(back.Message());
  const Bytes decoded = back.Result();

  codectest::TempDir dir;
  // The wrapper names the colour space of the stream, as the peer's colour conversion depends on
  // it: RGB for lossless colour, YBR_FULL_422 for lossy colour.
  ASSERT_TRUE(codectest::WriteEncapsulated(
      dir / "ours.dcm", g, stream, c.xfer,
      g.samples == 3 ? (c.module == Module::kLossless ? "RGB" : "YBR_FULL_422") : "MONOCHROME2"));
  ASSERT_EQ(codectest::Run("dcmdjpeg " + (dir / "ours.dcm") + " " + (dir / "back.dcm")), 0);
  const Bytes peer = codectest::ReadPixels(dir / "back.dcm");
  if (c.module == Module::kLossless) {
    EXPECT_EQ(decoded, pixels);
    EXPECT_EQ(peer, pixels);
  } else {
    // Two decoders of one lossy stream may round differently, hence a limit of 2 instead of
    // equality.
    EXPECT_LE(codectest::MaxDifference(decoded, peer, g.bitsAllocated > 8), 2);
    // (chroma is subsampled: the synthetic colour edges cost more)
    EXPECT_LE(codectest::MeanDifference(decoded, pixels, g.bitsAllocated > 8),
              g.bitsAllocated > 8 ? 40.0
              : g.samples == 3    ? 16.0
                                  : 8.0);
  }
}

// Each module is paired with the transfer syntax of its process. The lossy sizes include 90 rows =
// 11 * 8 + 2, which leaves the coder an incomplete last row of blocks.
INSTANTIATE_TEST_SUITE_P(
    Streams, JpegWriteTest,
    ::testing::Values(
        WriteCase{"Baseline8", Module::kBaseline, {90, 120, 8, 8, 1, false}, EXS_JPEGProcess1},
        WriteCase{"BaselineRgb", Module::kBaseline, {64, 64, 8, 8, 3, false}, EXS_JPEGProcess1},
        WriteCase{"Extended8", Module::kExtended, {90, 120, 8, 8, 1, false}, EXS_JPEGProcess2_4},
        WriteCase{"Extended12", Module::kExtended, {90, 120, 16, 12, 1, false}, EXS_JPEGProcess2_4},
        WriteCase{"Lossless8", Module::kLossless, {77, 91, 8, 8, 1, false}, EXS_JPEGProcess14SV1},
        WriteCase{
            "Lossless12", Module::kLossless, {77, 91, 16, 12, 1, false}, EXS_JPEGProcess14SV1},
        WriteCase{
            "Lossless16", Module::kLossless, {128, 128, 16, 16, 1, false}, EXS_JPEGProcess14SV1},
        WriteCase{
            "LosslessRgb", Module::kLossless, {40, 50, 8, 8, 3, false}, EXS_JPEGProcess14SV1}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- stream handling ----

class JpegStreamTest : public ::testing::Test {
 protected:
  // Each test of the fixture starts from one baseline stream of a 64 x 72 grey frame, which is
  // 4608 bytes when decoded.
  void SetUp() override {
    geometry_ = {64, 72, 8, 8, 1, false};
    pixels_ = Source(geometry_, 9);
    Call call(pixels_, 65536, tsl::CODEC_FORMAT_RAW);
    call.media = codectest::Media(geometry_);
    CJPEGBaselineModule module;
    module.Compress(&call.record);
    // A fatal failure in SetUp keeps gtest from running the test body, so no test goes on with an
    // empty stream_.
    ASSERT_EQ(call.record.hrStatus, 0);
    stream_ = call.Result();
  }
  // Labels the stream with the code of the chosen module, which lets the one baseline stream be
  // given to all three.
  Call Decode(Module m, const Bytes& stream, size_t capacity) {
    Call call(stream, capacity, FormatOf(m));
    call.media = codectest::Media(geometry_);
    // The module is a temporary and already destroyed when callers read the message, so the
    // message text has to outlive the module that set it.
    Make(m)->Decompress(&call.record);
    return call;
  }
  Geometry geometry_;
  Bytes pixels_;
  Bytes stream_;
};

TEST_F(JpegStreamTest, StrayBytesBeforeTheStreamOnlyTheExtendedModuleSkips) {
  const Call plain = Decode(Module::kExtended, stream_, geometry_.FrameBytes());
  ASSERT_EQ(plain.record.hrStatus, 0);
  // The prefix holds near misses: FF 00 is no start marker, and FF FF runs straight into the
  // stream's own FF D8. A search has to move on one byte at a time through the FFs to find the
  // true start at offset 6.
  Bytes prefixed = {0x00, 0x13, 0xFF, 0x00, 0xFF, 0xFF};
  prefixed.insert(prefixed.end(), stream_.begin(), stream_.end());
  const Call extended = Decode(Module::kExtended, prefixed, geometry_.FrameBytes());
  EXPECT_EQ(extended.record.hrStatus, 0);
  EXPECT_EQ(extended.Result(), plain.Result());

  const Call baseline = Decode(Module::kBaseline, prefixed, geometry_.FrameBytes());
  // The baseline module reports decoding errors as E_FAIL while the other two put -1 in the
  // record, so only a comparison with 0 covers them all.
  EXPECT_EQ(baseline.record.hrStatus, E_FAIL);
  EXPECT_EQ(baseline.Message(), L"IPP: can not read header");

  // 100 bytes of 0x11 contain no FF, so the search has to give up at the end of the input.
  const Call none = Decode(Module::kExtended, Bytes(100, 0x11), geometry_.FrameBytes());
  EXPECT_EQ(none.record.hrStatus, -1);
  EXPECT_EQ(none.Message(), L"Error in decompression");
}

TEST_F(JpegStreamTest, FramesAreCopiedOnlyUpToTheCapacity) {
  const size_t frame = geometry_.FrameBytes();
  const Call whole = Decode(Module::kBaseline, stream_, frame);
  ASSERT_EQ(whole.record.hrStatus, 0);
  const Bytes all = whole.Result();
  // The extended and lossless modules decode the baseline stream too, and their bytes must match
  // the baseline module's exactly.
  for (Module m : {Module::kBaseline, Module::kExtended, Module::kLossless}) {
    // With 4608 bytes a frame the capacities are 4607, 2307 and 5: one byte short, three bytes
    // into row 32 (32 * 72 + 3) and inside the first row. Each call succeeds and reports the
    // capacity as its size, so a caller learns of the cut only by comparing with the frame size.
    for (size_t capacity : {frame - 1, frame / 2 + 3, size_t{5}}) {
      const Call part = Decode(m, stream_, capacity);
      ASSERT_EQ(part.record.hrStatus, 0) << static_cast<int>(m) << " " << capacity;
      EXPECT_EQ(part.outSize, capacity);
      EXPECT_EQ(part.record.nDecompressedSize, capacity);
      EXPECT_EQ(part.Result(), Bytes(all.begin(), all.begin() + capacity));
    }
  }
}

TEST_F(JpegStreamTest, TruncatedAndDamagedStreamsFail) {
  // Half the stream still has a readable header, so the baseline module gets as far as the data
  // error. The 8192 bytes of output exceed the 4608 needed, which rules out the capacity as the
  // cause.
  const Bytes truncated(stream_.begin(), stream_.begin() + stream_.size() / 2);
  EXPECT_EQ(Decode(Module::kBaseline, truncated, 8192).record.hrStatus, E_FAIL);
  EXPECT_EQ(Decode(Module::kBaseline, truncated, 8192).Message(), L"IPP: can not read data");
  EXPECT_EQ(Decode(Module::kExtended, truncated, 8192).record.hrStatus, -1);
  EXPECT_EQ(Decode(Module::kLossless, truncated, 8192).Message(), L"Error in decompression");
  // One 8-bit quantization table alone takes 69 bytes with its marker, so 40 bytes end before any
  // pixel data.
  const Bytes header(stream_.begin(), stream_.begin() + 40);
  EXPECT_EQ(Decode(Module::kBaseline, header, 8192).record.hrStatus, E_FAIL);
  EXPECT_EQ(Decode(Module::kLossless, header, 8192).record.hrStatus, -1);
  const Bytes noise(3000, 0xA5);
  EXPECT_EQ(Decode(Module::kBaseline, noise, 8192).Message(), L"IPP: can not read header");
  EXPECT_EQ(Decode(Module::kLossless, noise, 8192).Message(), L"Error in decompression");
}

// Each block spoils one part of a small 8 x 8 call, so the message shows which check answered. The
// input bytes are no JPEG stream, so these checks have to come before decoding.
TEST(JpegModuleTest, EntryChecks) {
  const Geometry g{8, 8, 8, 8, 1, false};
  for (Module m : {Module::kBaseline, Module::kExtended, Module::kLossless}) {
    auto module = Make(m);
    EXPECT_EQ(module->Decompress(nullptr), E_POINTER);
    EXPECT_EQ(module->Compress(nullptr), E_POINTER);

    // A wrong format leaves the buffers untouched.
    Call wrong(Bytes(64, 1), 64, tsl::CODEC_FORMAT_RLE);
    wrong.media = codectest::Media(g);
    EXPECT_EQ(module->Decompress(&wrong.record), E_FAIL);
    EXPECT_EQ(wrong.record.hrStatus, -1);
    EXPECT_EQ(wrong.Message(), L"Wrong format");
    EXPECT_EQ(wrong.output, Bytes(64, 0xCD));
    EXPECT_EQ(module->Compress(&wrong.record), E_FAIL);
    EXPECT_EQ(wrong.Message(), L"Wrong format");

    Call noInput(Bytes(64, 1), 64, FormatOf(m));
    noInput.media = codectest::Media(g);
    noInput.inPtr = nullptr;
    module->Decompress(&noInput.record);
    EXPECT_EQ(noInput.Message(), L"Invalid Input Data");

    Call noOutput(Bytes(64, 1), 0, FormatOf(m));
    noOutput.media = codectest::Media(g);
    module->Decompress(&noOutput.record);
    EXPECT_EQ(noOutput.Message(), L"Invalid Input Data");

    Call noMedia(Bytes(64, 1), 64, FormatOf(m));
    noMedia.record.pMediaType = nullptr;
    module->Decompress(&noMedia.record);
    EXPECT_EQ(noMedia.Message(), L"Invalid Media Type");

    // The encoders accept colour spaces 1, 16 and 17 only; the extended one answers 0.
    Call colour(Bytes(64, 1), 4096, tsl::CODEC_FORMAT_RAW);
    colour.media = codectest::Media(g);
    colour.media.colorSpace = 2;
    // The extended encoder returns S_OK although the record says -1, so the return value alone
    // does not tell whether encoding worked.
    EXPECT_EQ(module->Compress(&colour.record), m == Module::kExtended ? S_OK : E_FAIL);
    EXPECT_EQ(colour.record.hrStatus, -1);
    EXPECT_EQ(colour.Message(), L"Invalid Media Type");

    // An input shorter than its frame is refused.
    Call shortInput(Bytes(63, 1), 4096, tsl::CODEC_FORMAT_RAW);
    // The frame needs 8 * 8 = 64 bytes and gets 63, the nearest size that is too small.
    shortInput.media = codectest::Media(g);
    EXPECT_EQ(module->Compress(&shortInput.record), E_FAIL);
    EXPECT_EQ(shortInput.Message(), L"Invalid Input Data");
  }
}

TEST(JpegModuleTest, EncodersFailWhenTheOutputIsFull) {
  const Geometry g{64, 64, 8, 8, 1, false};
  const Bytes pixels = Source(g, 4);
  struct Case {
    Module module;
    const wchar_t* message;
  };
  for (const Case& c : {Case{Module::kBaseline, L"IPP: can not write data"},
                        Case{Module::kExtended, L"JPEG Baseline Compression Failed"},
                        Case{Module::kLossless, L"JPEG Lossless Compression Failed"}}) {
    // 200 bytes cannot hold the coded 64 x 64 image, so each encoder runs out of room while
    // writing.
    Call call(pixels, 200, tsl::CODEC_FORMAT_RAW);
    call.media = codectest::Media(g);
    // Preset to 99 so that the 0 expected below shows the size being reset on failure. The format
    // stays raw, as no stream was produced.
    call.record.nCompressedSize = 99;
    EXPECT_EQ(Make(c.module)->Compress(&call.record), E_FAIL);
    EXPECT_EQ(call.record.hrStatus, -1);
    EXPECT_EQ(call.Message(), c.message);
    EXPECT_EQ(call.record.nCompressedSize, 0u);
    EXPECT_EQ(call.record.nFormat, tsl::CODEC_FORMAT_RAW);
  }
  // Depths a coder does not have.
  Call deep(Bytes(64 * 64 * 2, 0), 65536, tsl::CODEC_FORMAT_RAW);
  // The 8192 input bytes match 64 * 64 * 2, so only the 16-bit depth is left to refuse. One record
  // serves both modules, and the second message replaces the first.
  deep.media = codectest::Media(Geometry{64, 64, 16, 16, 1, false});
  CJPEGBaselineModule baseline;
  baseline.Compress(&deep.record);
  EXPECT_EQ(deep.Message(), L"IPP: unsupported image format");
  CJPEGBaselineExModule extended;
  extended.Compress(&deep.record);
  EXPECT_EQ(deep.Message(), L"JPEG Baseline Compression Failed");
}

TEST(JpegModuleTest, LosslessStreamsComeBackUnderTheirOwnCode) {
  const Geometry g{33, 47, 16, 16, 1, false};
  const Bytes pixels = Source(g, 21);
  Call call(pixels, 8192, tsl::CODEC_FORMAT_RAW);
  call.media = codectest::Media(g);
  CJPEGLosslessModule module;
  module.Compress(&call.record);
  ASSERT_EQ(call.record.nFormat, tsl::CODEC_FORMAT_JPEG_LOSSLESS);
  // The code comes from the encoder's record instead of a constant, so what the encoder announces
  // is what its decoder has to accept.
  Call back(call.Result(), g.FrameBytes(), call.record.nFormat);
  back.media = codectest::Media(g);
  module.Decompress(&back.record);
  ASSERT_EQ(back.record.hrStatus, 0);
  EXPECT_EQ(back.Result(), pixels);
}

TEST(JpegModuleTest, ErrorTexts) {
  // Code 0 yields the bare prefix. -18 lies just past -17 and 5 is positive, so both get the
  // UNKNOWN text, whereas -255 has a text of its own.
  EXPECT_STREQ(tsl::jpeg::JpegErrorText(0), L"IPP: ");
  EXPECT_STREQ(tsl::jpeg::JpegErrorText(-1), L"IPP: can not read header");
  EXPECT_STREQ(tsl::jpeg::JpegErrorText(-7), L"IPP: can not attach stream");
  EXPECT_STREQ(tsl::jpeg::JpegErrorText(-17), L"IPP: image process error");
  EXPECT_STREQ(tsl::jpeg::JpegErrorText(-255), L"IPP: unknown error");
  EXPECT_STREQ(tsl::jpeg::JpegErrorText(-18), L"IPP: UNKNOWN");
  EXPECT_STREQ(tsl::jpeg::JpegErrorText(5), L"IPP: UNKNOWN");
}

TEST(JpegModuleTest, TestCompressWritesTheStream) {
  codectest::TempDir dir;
  const Geometry g{32, 48, 8, 8, 1, false};
  codectest::WriteFile(dir / "in.raw", Source(g, 2));
  const std::string in = dir / "in.raw", out = dir / "out.jpg", missing = dir / "none.raw";
  // Widening the paths char by char is right for ASCII names only.
  const std::wstring win(in.begin(), in.end()), wout(out.begin(), out.end()),
      wmissing(missing.begin(), missing.end());
  tsl::SMediaType media = codectest::Media(g);
  EXPECT_TRUE(CJPEGBaselineExModule::TestCompress(win.c_str(), wout.c_str(), &media));
  tsl::jpeg::Frame frame;
  const Bytes written = codectest::ReadFile(out);
  ASSERT_TRUE(tsl::jpeg::ReadFrame(written.data(), written.size(), &frame));
  // 0xC0 and 0xC1 mark baseline and extended sequential frames, and either suits an 8-bit image.
  // The width must be 48, the second number of the geometry, so swapped dimensions would show.
  EXPECT_TRUE(frame.marker == 0xC0 || frame.marker == 0xC1) << frame.marker;
  EXPECT_EQ(frame.width, 48);
  EXPECT_FALSE(CJPEGBaselineExModule::TestCompress(wmissing.c_str(), wout.c_str(), &media));
  // 31 rows of 48 are 1488 bytes while the file has 1536, so a file larger than its frame is
  // refused too.
  media.height = 31;
  EXPECT_FALSE(CJPEGBaselineExModule::TestCompress(win.c_str(), wout.c_str(), &media));
}

}  // namespace
