// The codec family: creation by encoding code, interfaces, and each codec's encode and decode.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <string>

#include "tessal/base/trace.h"
#include "tessal/codecs/codec_family.h"
#include "tessal/codecs/tests/j2k_test_util.h"
#include "tessal/engine/class_factory.h"
#include "tessal/engine/media_type.h"

namespace {

using j2ktest::Bytes;
using tsl::ICodec;
using tsl::SImageDescription;

// Lets a unique_ptr give back its COM reference through Release, where the default deleter would
// call delete on the object.
struct Released {
  void operator()(IUnknown* p) const {
    if (p) p->Release();
  }
};
using CodecPtr = std::unique_ptr<ICodec, Released>;

// Builds a codec without the class factory. The creator is held by one reference just for the
// call, and the returned pointer adopts the codec's reference. The check is an EXPECT because an
// ASSERT cannot be used in a function that returns a value, so on failure the caller may receive
// an empty pointer.
CodecPtr Make(int code) {
  auto* creator = new tsl::CCodecCreator();
  creator->NonDelegatingAddRef();
  ICodec* codec = nullptr;
  EXPECT_EQ(creator->CreateCodec(code, &codec), S_OK) << code;
  creator->NonDelegatingRelease();
  return CodecPtr(codec);
}

// Fills only the words these tests vary: 0 and 1 for the size, 5 and 6 for bits allocated and
// stored. Tests pass colour for images of three samples per pixel.
SImageDescription Record(std::uint32_t rows, std::uint32_t columns, std::uint32_t allocated,
                         std::uint32_t stored, bool colour = false) {
  SImageDescription r;
  r.words[0] = rows;
  r.words[1] = columns;
  r.words[5] = allocated;
  r.words[6] = stored;
  if (colour) r.words[17] = 0x0100;  // the second colour byte
  return r;
}

// Widens byte by byte, which is right only for ASCII paths.
std::wstring Wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

// The log hook is a plain function pointer and cannot carry state, so the collected text lives
// here. A test must clear it before installing Collect.
std::wstring g_trace;
void Collect(const wchar_t* text, int) { g_trace += text; }

TEST(CodecFamilyTest, CreatorMakesOneCodecPerCodeThroughTheFactory) {
  TslRegisterCodecClasses();
  // Counted after registration, so whatever registration itself keeps alive does not disturb the
  // comparison at the end. A reference not released inside the block would leave the final count
  // higher.
  const std::int32_t start = CZorBaseObject::ObjectsActive();
  {
    tsl::ICodecCreator* creator = nullptr;
    ASSERT_EQ(TessalCreateInstance(CLSID_CodecCreator, nullptr, 0, tsl::IID_ICodecCreator,
                                   reinterpret_cast<void**>(&creator)),
              S_OK);
    const std::pair<int, const wchar_t*> rows[] = {
        {1, L"CRLECodec"}, {6, L"CBigEndianCodec"}, {7, L"CJP2KCodec"}, {12, L"CCVXCodec"},
        {13, L"CJBLCodec"}, {14, L"CJBECodec"}, {15, L"CJLLCodec"}};
    for (auto [code, name] : rows) {
      ICodec* codec = nullptr;
      ASSERT_EQ(creator->CreateCodec(code, &codec), S_OK);
      // A cross-cast from the codec interface to the object's other base, which knows its class
      // name.
      auto* object = dynamic_cast<CZorBaseObject*>(codec);
      ASSERT_NE(object, nullptr);
      EXPECT_STREQ(object->GetClassNameW(), name);
      // The test face and the codec face lead to the same object.
      tsl::ITest* test = nullptr;
      // Every successful QueryInterface adds a reference, so test and again each need their own
      // Release besides the codec's.
      ASSERT_EQ(codec->QueryInterface(tsl::IID_ITest, reinterpret_cast<void**>(&test)), S_OK);
      ICodec* again = nullptr;
      ASSERT_EQ(test->QueryInterface(tsl::IID_ICodec, reinterpret_cast<void**>(&again)), S_OK);
      EXPECT_EQ(again, codec);
      again->Release();
      test->Release();
      codec->Release();
    }
    // A recognisable non-null value that is never dereferenced. It shows that a refused code
    // leaves the caller's pointer unwritten instead of setting it to null.
    ICodec* untouched = reinterpret_cast<ICodec*>(0x1);
    EXPECT_EQ(creator->CreateCodec(2, &untouched), E_FAIL);
    // Code 5 is refused here although EncodingForTransferSyntax can return it, so a mapped code
    // does not imply that a codec can be created.
    EXPECT_EQ(creator->CreateCodec(5, &untouched), E_FAIL);
    EXPECT_EQ(untouched, reinterpret_cast<ICodec*>(0x1));
    creator->Release();
  }
  EXPECT_EQ(CZorBaseObject::ObjectsActive(), start);
}

TEST(CodecFamilyTest, TransferSyntaxesMapToEncodingCodes) {
  // Several transfer syntaxes share one code, and 0 is the answer for a UID that has no mapping,
  // such as the one ending in 4.80.
  const std::pair<const char*, int> rows[] = {
      {"1.2.840.10008.1.2.5", 1},      {"1.2.840.10008.1.2", 6},       {"1.2.840.10008.1.2.1", 6},
      {"1.2.840.10008.1.2.1.99", 6},   {"1.2.840.10008.1.2.2", 6},     {"1.2.840.10008.1.2.4.90", 7},
      {"1.2.840.10008.1.2.4.91", 7},   {"1.2.276.0.723342523.1.2.27", 12},
      {"1.2.840.10008.1.2.4.50", 13},  {"1.2.840.10008.1.2.4.51", 14}, {"1.2.840.10008.1.2.4.70", 15},
      {"1.2.840.10008.1.2.4.57", 15},  {"1.2.840.10008.NIO", 5},       {"1.2.840.10008.1.2.4.80", 0},
      {"", 0}};
  for (auto [uid, code] : rows) EXPECT_EQ(tsl::EncodingForTransferSyntax(uid), code) << uid;
}

TEST(CodecFamilyTest, ByteOrderCodecSwapsSamplePairs) {
  CodecPtr codec = Make(6);
  Bytes in = {1, 2, 3, 4};
  std::uint8_t* input = in.data();
  // Decode allocates its result and stores it here, while Encode writes into a buffer the caller
  // supplies. The decoded array belongs to the caller and is freed with delete[].
  std::uint8_t* output = nullptr;
  std::uint64_t count = 0;
  ASSERT_EQ(codec->Decode(&input, 4, Record(1, 2, 16, 16), &output, &count), S_OK);
  std::unique_ptr<std::uint8_t[]> owned(output);
  EXPECT_EQ(count, 4u);
  EXPECT_EQ(Bytes(output, output + 4), (Bytes{2, 1, 4, 3}));

  SImageDescription needs16 = Record(1, 2, 8, 8);
  // With word 19 set to 1, a description of 8 allocated bits is refused, although the same input
  // decodes when described with 16.
  needs16.words[19] = 1;
  std::uint8_t* none = nullptr;
  EXPECT_EQ(codec->Decode(&input, 4, needs16, &none, &count), E_FAIL);
  // This codec works in one direction only: the description that Decode accepted above still fails
  // in Encode.
  EXPECT_EQ(codec->Encode(&input, 4, Record(1, 2, 16, 16), &none, &count), E_FAIL);
  tsl::ITest* test = nullptr;
  ASSERT_EQ(codec->QueryInterface(tsl::IID_ITest, reinterpret_cast<void**>(&test)), S_OK);
  EXPECT_EQ(test->TestCodec(L"a.raw", L"b.jpg", nullptr), E_NOTIMPL);
  EXPECT_EQ(test->TestFile(L"a.raw", nullptr), E_FAIL);
  test->Release();
}

TEST(CodecFamilyTest, RleDecodeOfSixteenBitsReportsSuccessWithoutOutput) {
  CodecPtr codec = Make(1);
  Bytes in(64, 0);
  std::uint8_t* input = in.data();
  // Marker values for the pointer and the count, so that any write by Decode would show. For this
  // codec S_OK alone does not mean there is output: a caller must not read or free the pointer on
  // the strength of the result code.
  std::uint8_t* output = reinterpret_cast<std::uint8_t*>(0x10);
  std::uint64_t count = 77;
  EXPECT_EQ(codec->Decode(&input, in.size(), Record(4, 4, 16, 12), &output, &count), S_OK);
  EXPECT_EQ(output, reinterpret_cast<std::uint8_t*>(0x10));
  EXPECT_EQ(count, 77u);
  // Zero rows are rejected, unlike the 16-bit case above, which succeeds without doing anything.
  EXPECT_EQ(codec->Decode(&input, in.size(), Record(0, 4, 8, 8), &output, &count), E_FAIL);
}

TEST(CodecFamilyTest, Jpeg2000EncodeThenDecodeIsLossless) {
  struct Case {
    int bits, samples;
  };
  for (Case c : {Case{8, 1}, Case{12, 1}, Case{16, 1}}) {
    SCOPED_TRACE(c.bits);
    const int w = 64, h = 40;
    Bytes raw = j2ktest::MakeImage(w, h, c.samples, c.bits, false, 4);
    // Samples above 8 bits occupy two bytes, so the 12-bit image has 64 * 40 * 2 = 5120 raw bytes
    // and gets 11264 bytes of output room.
    const SImageDescription r = Record(h, w, c.bits > 8 ? 16 : 8, c.bits, c.samples == 3);
    CodecPtr codec = Make(7);
    Bytes coded(raw.size() * 2 + 1024);
    std::uint8_t* input = raw.data();
    std::uint8_t* out = coded.data();
    // Carries the capacity into Encode and the number of bytes written out of it.
    std::uint64_t count = coded.size();
    ASSERT_EQ(codec->Encode(&input, raw.size(), r, &out, &count), S_OK);
    ASSERT_GT(count, 0u);
    // Trims the buffer so that Decode is given exactly the code-stream. Shrinking a vector does
    // not reallocate, so out still points into it for the calls at the end of the loop.
    coded.resize(count);

    std::uint8_t* decoded = nullptr;
    std::uint64_t decodedCount = 0;
    std::uint8_t* codedPtr = coded.data();
    ASSERT_EQ(codec->Decode(&codedPtr, coded.size(), r, &decoded, &decodedCount), S_OK);
    std::unique_ptr<std::uint8_t[]> owned(decoded);
    ASSERT_EQ(decodedCount, raw.size());
    EXPECT_EQ(0, std::memcmp(decoded, raw.data(), raw.size()));

    // A capacity too small for the code-stream is a failure, nothing copied.
    std::uint64_t tiny = 16;
    EXPECT_EQ(codec->Encode(&input, raw.size(), r, &out, &tiny), E_FAIL);
    // No capacity at all ends in the same E_FAIL as too little.
    std::uint64_t zero = 0;
    EXPECT_EQ(codec->Encode(&input, raw.size(), r, &out, &zero), E_FAIL);
  }
}

TEST(CodecFamilyTest, Jpeg2000DecodeOfColourIsSizedForThreeSamples) {
  const int w = 48, h = 32;
  const Bytes raw = j2ktest::MakeImage(w, h, 3, 8, false, 6);
  j2ktest::TempDir dir;
  j2ktest::WriteFile(dir.File("in.ppm"), j2ktest::ToPnm(raw, w, h, 3, 8));
  // The code-stream comes from the external opj_compress program, so the decoder is checked
  // against input our own encoder did not make. The program must be available to run, or the test
  // stops here.
  ASSERT_EQ(j2ktest::Run("opj_compress", {"-i", dir.File("in.ppm"), "-o", dir.File("c.j2k")}), 0);
  Bytes coded = j2ktest::ReadFile(dir.File("c.j2k"));
  CodecPtr codec = Make(7);
  std::uint8_t* in = coded.data();
  std::uint8_t* out = nullptr;
  std::uint64_t count = 0;
  ASSERT_EQ(codec->Decode(&in, coded.size(), Record(h, w, 8, 8, true), &out, &count), S_OK);
  std::unique_ptr<std::uint8_t[]> owned(out);
  // The colour image has 48 * 32 * 3 = 4608 bytes. The grey description further down accounts for
  // only 1536, which is why the same code-stream fails there.
  ASSERT_EQ(count, raw.size());
  EXPECT_EQ(0, std::memcmp(out, raw.data(), raw.size()));
  // Described as grey, the buffer is too small: a failure, never an overrun.
  std::uint8_t* grey = nullptr;
  EXPECT_EQ(codec->Decode(&in, coded.size(), Record(h, w, 8, 8, false), &grey, &count), E_FAIL);
  // Covers both outcomes of a failed Decode: a buffer left behind is freed, and deleting null does
  // nothing.
  delete[] grey;
}

TEST(CodecFamilyTest, JpegCodecsRoundTrip) {
  const int w = 64, h = 48;
  Bytes grey = j2ktest::MakeImage(w, h, 1, 8, false, 8);
  {
    // Code 15 must return the grey image bit for bit, unlike code 13 below, which is held only to
    // a quality limit.
    CodecPtr lossless = Make(15);
    Bytes coded(grey.size() * 2);
    std::uint8_t* in = grey.data();
    std::uint8_t* out = coded.data();
    std::uint64_t count = coded.size();
    ASSERT_EQ(lossless->Encode(&in, grey.size(), Record(h, w, 8, 8), &out, &count), S_OK);
    std::uint8_t* codedPtr = coded.data();
    std::uint8_t* decoded = nullptr;
    std::uint64_t decodedCount = 0;
    // The result is kept and checked only after the buffer has an owner. A failing ASSERT returns
    // from the test at once and would otherwise leak whatever Decode had allocated.
    const HRESULT rc = lossless->Decode(&codedPtr, count, Record(h, w, 8, 8), &decoded, &decodedCount);
    std::unique_ptr<std::uint8_t[]> owned(decoded);
    ASSERT_EQ(rc, S_OK);
    ASSERT_EQ(decodedCount, grey.size());
    EXPECT_EQ(0, std::memcmp(decoded, grey.data(), grey.size()));
  }
  {
    // The baseline coder is given sRGB images: three samples.
    Bytes rgb(static_cast<std::size_t>(w) * h * 3);
    // Red rises with the column, green with the row, and blue stays at 128; at x = 63 red is 63 *
    // 255 / 64 = 251. Such smooth ramps lose little in lossy coding, which the 30 dB limit relies
    // on.
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        for (int c = 0; c < 3; ++c)
          rgb[(static_cast<std::size_t>(y) * w + x) * 3 + c] =
              static_cast<std::uint8_t>(c == 0 ? x * 255 / w : c == 1 ? y * 255 / h : 128);
    const SImageDescription r = Record(h, w, 8, 8, true);
    CodecPtr baseline = Make(13);
    std::uint8_t* none = nullptr;
    std::uint64_t count = 100;
    std::uint8_t* out = nullptr;
    // The address passed is valid, but the frame pointer stored there is null. That is reported as
    // E_POINTER, while missing capacity is reported as E_FAIL.
    EXPECT_EQ(baseline->Encode(&none, rgb.size(), r, &out, &count), E_POINTER);
    std::uint8_t* in = rgb.data();
    std::uint64_t zero = 0;
    EXPECT_EQ(baseline->Encode(&in, rgb.size(), r, &out, &zero), E_FAIL);
    Bytes coded(rgb.size() * 2);
    // Encode needs a real buffer and its true capacity now, since out was null and count was 100
    // for the refused calls.
    out = coded.data();
    count = coded.size();
    ASSERT_EQ(baseline->Encode(&in, rgb.size(), r, &out, &count), S_OK);
    std::uint8_t* codedPtr = coded.data();
    std::uint8_t* decoded = nullptr;
    std::uint64_t decodedCount = 0;
    const HRESULT rc = baseline->Decode(&codedPtr, count, r, &decoded, &decodedCount);
    std::unique_ptr<std::uint8_t[]> owned(decoded);
    ASSERT_EQ(rc, S_OK);
    EXPECT_EQ(decodedCount, rgb.size());
    // Baseline JPEG is lossy, so the result is judged by its signal-to-noise ratio and not
    // compared byte for byte.
    EXPECT_GT(j2ktest::Psnr(Bytes(decoded, decoded + rgb.size()), rgb, 8), 30.0);
  }
  // Codes 14 and 12 can be created like the others, but their Encode must report failure.
  for (int code : {14, 12}) {
    CodecPtr decodeOnly = Make(code);
    std::uint8_t* in = grey.data();
    std::uint8_t* out = nullptr;
    std::uint64_t count = 0;
    EXPECT_EQ(decodeOnly->Encode(&in, grey.size(), Record(h, w, 8, 8), &out, &count), E_FAIL);
  }
}

TEST(CodecFamilyTest, FileTestNamesItsOutputAndChecksTheFrameSize) {
  j2ktest::TempDir dir;
  const int w = 30, h = 20;  // rows of 90 bytes are padded to 92
  // That makes 20 * 92 = 1840 bytes, the size TestFile expects for this media type.
  const Bytes frame(static_cast<std::size_t>(h) * 92, 0x40);
  j2ktest::WriteFile(dir.File("img.raw"), frame);
  tsl::SMediaType media;
  media.width = w;
  media.height = h;
  media.bits = 8;
  media.samples = 3;
  CodecPtr codec = Make(15);
  tsl::ITest* test = nullptr;
  ASSERT_EQ(codec->QueryInterface(tsl::IID_ITest, reinterpret_cast<void**>(&test)), S_OK);
  EXPECT_EQ(test->TestFile(Wide(dir.File("img.raw")).c_str(), &media), S_OK);
  // The output goes beside the input: the extension is dropped and _Compressed.jpg is added to the
  // name.
  EXPECT_FALSE(j2ktest::ReadFile(dir.File("img_Compressed.jpg")).empty());

  Bytes longer = frame;
  // 1841 bytes against the expected 1840: a single surplus byte is enough for TestFile to refuse
  // the file.
  longer.push_back(0);
  j2ktest::WriteFile(dir.File("long.raw"), longer);
  g_trace.clear();
  LogOutputHook.store(&Collect);
  EXPECT_EQ(test->TestFile(Wide(dir.File("long.raw")).c_str(), &media), E_FAIL);
  EXPECT_EQ(test->TestFile(Wide(dir.File("missing.raw")).c_str(), &media), E_FAIL);
  // The hook is global and must be removed before the test ends, or later tests would keep writing
  // into g_trace. The two checks before this are EXPECTs, so this line is reached even when they
  // fail.
  LogOutputHook.store(nullptr);
  // Both calls return the same E_FAIL, so only the logged text tells a wrong size from a file that
  // could not be opened.
  EXPECT_NE(g_trace.find(L"Parameters does not match input File.\n"), std::wstring::npos);
  EXPECT_NE(g_trace.find(L"Input file open failed.\n"), std::wstring::npos);
  test->Release();
}

}  // namespace

namespace {

// The media export's use of the family: a codec from the creator in the class factory, the
// image's pixel description with words 5 and 6 set, one Encode per frame, each result a
// fragment padded to an even length.
std::vector<Bytes> CompressFramesForExport(int code, const SImageDescription& pixels,
                                           std::uint32_t allocated, std::uint32_t stored,
                                           std::vector<Bytes> frames) {
  TslRegisterCodecClasses();
  tsl::ICodecCreator* creator = nullptr;
  if (TessalCreateInstance(CLSID_CodecCreator, nullptr, 0, tsl::IID_ICodecCreator,
                           reinterpret_cast<void**>(&creator)) != S_OK)
    return {};
  ICodec* codec = nullptr;
  const HRESULT made = creator->CreateCodec(code, &codec);
  // Released before the result is looked at, so neither path leaks the creator. The codec holds
  // its own reference and outlives it.
  creator->Release();
  if (made != S_OK) return {};
  // Works on a copy; words 5 and 6 of the caller's description are ignored and replaced, which is
  // why the test below can pass zeros for them.
  SImageDescription record = pixels;
  record.words[5] = allocated;
  record.words[6] = stored;
  std::vector<Bytes> fragments;
  for (Bytes& frame : frames) {
    Bytes out(frame.size() * 2 + 1024);
    std::uint8_t* in = frame.data();
    std::uint8_t* o = out.data();
    std::uint64_t count = out.size();
    if (codec->Encode(&in, frame.size(), record, &o, &count) != S_OK) {
      // The result is all or nothing: one failed frame discards the fragments already made.
      // Leaving by break and not by return still passes the codec's Release.
      fragments.clear();
      break;
    }
    // An odd count grows by one, so 1001 becomes 1002, and an even count stays. The extra byte is
    // whatever the output buffer holds just past the coded data.
    out.resize(count + (count & 1));
    fragments.push_back(std::move(out));
  }
  codec->Release();
  return fragments;
}

TEST(CodecFamilyTest, MediaExportCompressesEveryFrameIntoEvenFragments) {
  const int w = 32, h = 24;
  std::vector<Bytes> frames;
  for (std::uint32_t seed = 1; seed <= 3; ++seed)
    frames.push_back(j2ktest::MakeImage(w, h, 1, 12, false, seed));
  const std::vector<Bytes> fragments = CompressFramesForExport(7, Record(h, w, 0, 0), 16, 12, frames);
  ASSERT_EQ(fragments.size(), frames.size());
  CodecPtr codec = Make(7);
  for (std::size_t i = 0; i < frames.size(); ++i) {
    EXPECT_EQ(fragments[i].size() % 2, 0u);
    Bytes fragment = fragments[i];
    // Decode is given the padded size, so it has to cope with a possible extra byte after the
    // code-stream.
    std::uint8_t* in = fragment.data();
    std::uint8_t* out = nullptr;
    std::uint64_t count = 0;
    const HRESULT rc = codec->Decode(&in, fragment.size(), Record(h, w, 16, 12), &out, &count);
    std::unique_ptr<std::uint8_t[]> owned(out);
    ASSERT_EQ(rc, S_OK);
    // Compares length and content together, and each fragment with the frame of the same index, so
    // the order of the frames is checked too.
    EXPECT_EQ(Bytes(out, out + count), frames[i]);
  }
  // Byte order and Clarvex codecs do not encode: the export of the object ends.
  EXPECT_TRUE(CompressFramesForExport(6, Record(h, w, 0, 0), 16, 12, frames).empty());
}

}  // namespace
