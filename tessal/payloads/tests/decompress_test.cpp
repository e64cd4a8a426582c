/*
 * Exercises CDecompress through requests whose descriptors point at a test's own variables: choice
 * of kind, raw hand-over, gzip, refused requests and JPEG 2000. Call builds such a request, runs
 * it and frees whatever buffers remain, so each test can follow who owns the input and output
 * afterwards. The JPEG 2000 tests make their code-streams with opj_compress and take
 * opj_decompress as the reference where the result is not the original picture. The gzip and opj
 * programs must be available to the shell.
 */
#include "tessal/payloads/decompress.h"

#include <gtest/gtest.h>

#include <cstring>

#include "tessal/codecs/j2k_kit.h"
#include "tessal/payloads/j2k_buffer_expand.h"
#include "payload_test_util.h"

using namespace payloadtest;

namespace {

// The copy comes from new[] because Decompress may free it or hand it on as the output, and Call
// releases buffers with delete[]. Empty input still gets one byte, so the pointer is not null.
std::uint8_t* NewCopy(const Bytes& b) {
  auto* p = new std::uint8_t[b.empty() ? 1 : b.size()];
  if (!b.empty()) std::memcpy(p, b.data(), b.size());
  return p;
}

// The caller's variables behind one request.
struct Call {
  // The descriptors in `r` hold the addresses of these members, so a Call must stay in place: a
  // copy would still refer to the original's variables and free the same buffers.
  std::uint8_t* in_data = nullptr;
  std::uint32_t in_size = 0;
  void* in_file = nullptr;
  void* in_mapping = nullptr;
  std::uint8_t* out_data = nullptr;
  std::uint32_t out_size = 0;
  void* out_file = nullptr;
  void* out_mapping = nullptr;
  SDecompressRequest r;

  explicit Call(const Bytes& payload, const wchar_t* type = nullptr, std::uint32_t kind = 0) {
    in_data = NewCopy(payload);
    in_size = static_cast<std::uint32_t>(payload.size());
    r.InpData = {&in_data, &in_size, &in_file, &in_mapping};
    r.OutData = {&out_data, &out_size, &out_file, &out_mapping};
    r.nBytes = in_size;
    r.pContentType = type;
    r.nDefaultKind = kind;
  }
  ~Call() {
    // With a mapping set, the input is not a new[] block to be released here.
    if (in_mapping == nullptr) delete[] in_data;
    // After a hand-over both pointers could name one block, and this comparison prevents a second
    // delete.
    if (out_data != in_data) delete[] out_data;
  }
  bool Run() { return CDecompress().Decompress(&r); }
  Bytes Out() const { return Bytes(out_data, out_data + out_size); }
};

// The type is matched without regard to case or to parameters after the semicolon. An unknown or
// null type yields the fallback, except that a null type with the failed flag yields 0 instead of
// 8; a known type keeps its kind despite the flag.
TEST(Decompress, ContentTypesSelectTheKind) {
  struct Case {
    const wchar_t* type;
    std::uint32_t fallback;
    bool failed;
    std::uint32_t kind;
  } cases[] = {
      {L"application/raw", 8, false, 0},
      {L"Application/GZ; charset=binary", 0, false, 1},
      {L"application/zip", 0, false, 1},
      {L"application/zl", 0, false, 3},
      {L"APPLICATION/ZP", 0, false, 5},
      {L"text/html", 8, false, 8},
      {nullptr, 8, false, 8},
      {nullptr, 8, true, 0},
      {L"application/gz", 8, true, 1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(CDecompress::KindOfContentType(c.type, c.fallback, c.failed), c.kind)
        << (c.type ? plat::WideToUtf8(c.type) : "null");
}

// No type is given and the default kind is 0, so the block itself changes hands: the output
// pointer equals the old input pointer, which is nulled to leave a single owner, while in_size
// keeps its 4.
TEST(Decompress, RawPayloadMovesToTheOutput) {
  Call call(Bytes{1, 2, 3, 4});
  std::uint8_t* original = call.in_data;
  call.r.nError = 0;
  ASSERT_TRUE(call.Run());
  EXPECT_EQ(call.out_data, original);
  EXPECT_EQ(call.in_data, nullptr);
  EXPECT_EQ(call.out_size, 4u);
  EXPECT_EQ(call.in_size, 4u);
  EXPECT_EQ(call.r.nResultSize, 4u);
  EXPECT_EQ(call.r.nComplete, 4u);
  EXPECT_EQ(call.r.nError, 0u);
}

TEST(Decompress, GzipPayloadInflatesAndFailureKeepsTheInput) {
  TempFolder dir;
  Bytes plain(5000);
  // The 251-byte cycle is out of step with powers of two, so a block that is repeated, lost or
  // shifted in the output shows up in the comparison.
  for (std::size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<std::uint8_t>(i % 251);
  WriteFile(dir.File("p.raw"), plain);
  // -N stores the file name in the gzip header, so the inflater also has to step over that
  // optional field. gzip replaces p.raw with p.raw.gz.
  ASSERT_EQ(Shell("gzip -N " + Q(dir.File("p.raw"))), 0);
  const Bytes gz = ReadFile(dir.File("p.raw.gz"));

  Call ok(gz, L"application/gz");
  ASSERT_TRUE(ok.Run());
  EXPECT_EQ(ok.Out(), plain);
  EXPECT_EQ(ok.r.nResultSize, plain.size());
  EXPECT_EQ(ok.in_data, nullptr) << "a payload without a mapping is freed once consumed";
  EXPECT_EQ(ok.r.nComplete, 4u);

  Bytes damaged = gz;
  // Breaks the first signature byte. Kind 5 is passed as the default with no type, so the same
  // gzip error also shows that this kind takes the gzip path.
  damaged[0] = 0;
  Call bad(damaged, nullptr, 5);
  std::uint8_t* original = bad.in_data;
  EXPECT_FALSE(bad.Run());
  EXPECT_EQ(bad.r.sErrorText, L"Incorrect GZIP format of input buffer");
  EXPECT_EQ(bad.r.nError, 1u);
  EXPECT_EQ(bad.r.nComplete, 4u);
  // A failed request leaves the block with the caller, who can still free it or try again.
  EXPECT_EQ(bad.in_data, original);
  EXPECT_EQ(bad.out_data, nullptr);
}

TEST(Decompress, MissingPointersAndUnknownKinds) {
  {
    Call call(Bytes{1});
    call.r.OutData.hMapping = nullptr;
    EXPECT_FALSE(call.Run());
    EXPECT_EQ(call.r.sErrorText, L"hMapping==NULL");
    EXPECT_EQ(call.r.nComplete, 4u);
    EXPECT_EQ(call.out_data, nullptr);
  }
  {
    Call call(Bytes{1});
    // One pointer is missing on each side, so the text tells which descriptor was looked at first.
    call.r.InpData.nSize = nullptr;
    call.r.OutData.pData = nullptr;
    EXPECT_FALSE(call.Run());
    EXPECT_EQ(call.r.sErrorText, L"nSize==NULL") << "the input descriptor is checked first";
  }
  {
    Call call(Bytes{1});
    // Freed before being nulled, or the copy would leak. The descriptor is now complete but leads
    // to a null buffer, which has its own message.
    delete[] call.in_data;
    call.in_data = nullptr;
    EXPECT_FALSE(call.Run());
    EXPECT_EQ(call.r.sErrorText, L"*InpData.pData==NULL");
  }
  {
    // The type maps to kind 3, as in the table above, yet Decompress has no format for it: a
    // recognised type alone does not make a payload readable.
    Call call(Bytes{1}, L"application/zl");
    EXPECT_FALSE(call.Run());
    EXPECT_EQ(call.r.sErrorText, L"Unknown input data format");
    EXPECT_EQ(call.r.nError, 1u);
    EXPECT_NE(call.in_data, nullptr);
  }
  EXPECT_FALSE(CDecompress().Decompress(nullptr));
}

class J2kPayload : public ::testing::Test {
 protected:
  // A code-stream written by opj_compress from a PGM/PPM, and opj_decompress's picture of it.
  Bytes Compress(const Bytes& image, int w, int h, int comps, int bits, const std::string& opts,
                 const std::string& name) {
    const std::string pnm = dir_.File(name + (comps == 3 ? ".ppm" : ".pgm"));
    WriteFile(pnm, ToPnm(image, w, h, comps, bits));
    // EXPECT is used because ASSERT macros return without a value and so do not compile in a
    // function that returns Bytes.
    EXPECT_EQ(Shell("opj_compress -i " + Q(pnm) + " -o " + Q(dir_.File(name + ".j2k")) +
                               " " + opts),
              0);
    return ReadFile(dir_.File(name + ".j2k"));
  }
  Bytes Peer(const Bytes& j2k, int comps, const std::string& opts, const std::string& name) {
    // The _in and _out suffixes keep these files apart from those Compress wrote under the same
    // name.
    WriteFile(dir_.File(name + "_in.j2k"), j2k);
    const std::string out = dir_.File(name + (comps == 3 ? "_out.ppm" : "_out.pgm"));
    EXPECT_EQ(Shell("opj_decompress -quiet -i " + Q(dir_.File(name + "_in.j2k")) +
                               " -o " + Q(out) + " " + opts),
              0);
    return FromPnm(ReadFile(out));
  }
  TempFolder dir_;
};

TEST_F(J2kPayload, LosslessTwelveBitExpandsToTwoBytesPerSample) {
  // Twelve bits take two bytes per sample, so 512 x 512 gives 524288. The default compression is
  // lossless, which allows comparison with the source itself.
  const Bytes image = MakeImage(512, 512, 1, 12, 7);
  const Bytes j2k = Compress(image, 512, 512, 1, 12, "", "g12");
  Call call(j2k, nullptr, 8);
  ASSERT_TRUE(call.Run()) << plat::WideToUtf8(call.r.sErrorText);
  EXPECT_EQ(call.out_size, 524288u);
  EXPECT_EQ(call.r.nResultSize, 524288u);
  EXPECT_EQ(call.Out(), image);
  EXPECT_EQ(call.r.nComplete, 0u);
  EXPECT_EQ(call.r.nError, 0u);
  EXPECT_NE(call.in_data, nullptr) << "the code-stream stays with the caller";
}

TEST_F(J2kPayload, ColourTransformGivesRgbTripletsLikeThePeer) {
  const Bytes image = MakeImage(200, 120, 3, 8, 3);
  // A ratio of 20 loses detail, so the expected pixels are those of the other decoder and not the
  // source image.
  const Bytes j2k = Compress(image, 200, 120, 3, 8, "-mct 1 -r 20", "rgb");
  Call call(j2k, nullptr, 8);
  ASSERT_TRUE(call.Run()) << plat::WideToUtf8(call.r.sErrorText);
  EXPECT_EQ(call.Out(), Peer(j2k, 3, "", "rgb"));
  EXPECT_EQ(call.out_size, 200u * 120u * 3u);
}

TEST_F(J2kPayload, TruncatedStreamDecodesLikeThePeerWithoutStrictness) {
  const Bytes image = MakeImage(256, 256, 1, 8, 5);
  Bytes j2k = Compress(image, 256, 256, 1, 8, "", "cut");
  // Cutting off the last third leaves the header whole; the peer needs -allow-partial to accept
  // such a stream.
  j2k.resize(j2k.size() * 2 / 3);
  Call call(j2k, nullptr, 8);
  ASSERT_TRUE(call.Run()) << plat::WideToUtf8(call.r.sErrorText);
  EXPECT_EQ(call.Out(), Peer(j2k, 1, "-allow-partial", "cut"));
}

TEST_F(J2kPayload, FailuresAreReportedWithTheKitText) {
  // Two components: refused by the memory image layouts.
  kdu::kdu_codestream_encoder enc;
  // The kit's encoder is used directly because PGM and PPM hold one or three components, not two.
  // The sample values do not matter, as the picture is refused.
  enc.create({{32, 32, 8, false, 1, 1}, {32, 32, 8, false, 1, 1}}, kdu::kdu_coding_params{}, false,
             false, false, false);
  kdu::kdu_line_buf line;
  line.create(32, true, true);
  for (int c = 0; c < 2; ++c)
    for (int r = 0; r < 32; ++r) enc.put_line(c, line);
  Bytes two;
  enc.flush({}, {}, 0, two);
  Call call(two, nullptr, 8);
  EXPECT_FALSE(call.Run());
  // The text is searched for literally, spelling included, so this string and the kit's message
  // must change together.
  EXPECT_NE(call.r.sErrorText.find(L"Number of components in buffer for decompressioin may be 1 or 3 only"),
            std::wstring::npos)
      << plat::WideToUtf8(call.r.sErrorText);
  EXPECT_EQ(call.r.nError, 1u);
  EXPECT_EQ(call.r.nResultSize, 0u);

  const Bytes one = MakeImage(64, 64, 1, 8, 1);
  const Bytes j2k = Compress(one, 64, 64, 1, 8, "", "zero");
  Call zero(j2k, nullptr, 8);
  // The buffer and in_size stay valid; nBytes alone tells the expansion how much data there is.
  zero.r.nBytes = 0;
  EXPECT_FALSE(zero.Run());
  EXPECT_NE(zero.r.sErrorText.find(L"Unable to create kdu_buffer_file_source without data !"),
            std::wstring::npos);

  // A header announcing 70000 x 70000 samples: too large for any buffer, refused before decoding.
  Bytes huge = j2k;
  // Confirms that the SIZ marker directly follows SOC, on which the fixed offsets below depend.
  ASSERT_EQ(huge[2], 0xFF);
  ASSERT_EQ(huge[3], 0x51);
  // Offsets 8 and 12 hold the picture's right and lower bounds, big-endian: 70000 is 00 01 11 70.
  // The 4,900,000,000 bytes announced exceed a 32-bit size.
  for (std::size_t at : {8u, 12u})
    for (int k = 0; k < 4; ++k) huge[at + k] = static_cast<std::uint8_t>(70000u >> (24 - 8 * k));
  Call big(huge, nullptr, 8);
  EXPECT_FALSE(big.Run());
  EXPECT_NE(big.r.sErrorText.find(L"more than a buffer in memory can hold"), std::wstring::npos)
      << plat::WideToUtf8(big.r.sErrorText);

  // Without the leading markers the size check passes the data on, so the error has to come from
  // the decoder.
  Call garbage(Bytes(100, 0x5A), nullptr, 8);
  EXPECT_FALSE(garbage.Run());
  EXPECT_FALSE(garbage.r.sErrorText.empty());
}

}  // namespace
