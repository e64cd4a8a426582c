// The buffer expansion and compression routines on their own.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>

#include "tessal/base/trace.h"
#include "tessal/codecs/j2k_compress.h"
#include "tessal/codecs/j2k_expand.h"
#include "tessal/codecs/tests/j2k_test_util.h"

namespace {

using j2ktest::Bytes;
using j2ktest::Catch;
using j2ktest::Compress;
using j2ktest::Expand;
using j2ktest::MakeImage;
using j2ktest::ModuleCompressArgs;

// An empty name after "-i" or "-o" stands for the memory buffer handed to the routine;
// ArgumentListsAreChecked shows a real file name being refused.
const std::vector<std::string> kExpandArgs = {"-i", "", "-o", ""};

// Quality 1.0 makes ModuleCompressArgs choose the reversible path, so callers may compare the
// expanded bytes with the image exactly. The check is an EXPECT because gtest's ASSERT macros need
// a function that returns void.
Bytes Lossless(int w, int h, int bits, int samples, bool sgn, const Bytes& image) {
  Bytes jp2;
  EXPECT_EQ(Compress(ModuleCompressArgs(w, h, bits, samples, sgn, 1.0, image.size()), image, jp2),
            0);
  return jp2;
}

// The code-stream inside a JP2 file written by the compression routine.
Bytes CodestreamOf(const Bytes& jp2) {
  // A JP2 file is a chain of boxes, each a 4-byte big-endian length, a 4-byte type and the
  // content. The length counts those 8 bytes too, so the content runs from pos + 8 to pos + len
  // and the next box starts at pos + len: a 12-byte box at 0 leads to 12.
  std::size_t pos = 0;
  while (pos + 8 <= jp2.size()) {
    const std::uint32_t len =
        (jp2[pos] << 24) | (jp2[pos + 1] << 16) | (jp2[pos + 2] << 8) | jp2[pos + 3];
    if (std::memcmp(&jp2[pos + 4], "jp2c", 4) == 0)
      return Bytes(jp2.begin() + static_cast<std::ptrdiff_t>(pos + 8),
                   jp2.begin() + static_cast<std::ptrdiff_t>(pos + len));
    pos += len;
  }
  // With no code-stream box the result is empty, which callers check before they index into it.
  return {};
}

struct Format {
  int width, height, bits, samples;
  bool is_signed;
};

// The sizes are mostly odd, so that rows and columns don't divide evenly. The precisions cover one
// byte per sample, 12 bits in two bytes and full 16 bits, with signed and three-sample cases. In
// the 1 x 1 image the only sample is 0, the low end of the range.
const Format kFormats[] = {{31, 17, 8, 1, false}, {40, 23, 12, 1, false}, {33, 20, 16, 1, false},
                           {24, 24, 12, 1, true}, {16, 9, 16, 1, true},   {29, 21, 8, 3, false},
                           {3, 2, 8, 1, false},   {1, 1, 16, 1, false}};

TEST(J2kKitRoutines, LosslessRoundTripGivesTheImageBack) {
  for (const Format& f : kFormats) {
    const Bytes image = MakeImage(f.width, f.height, f.samples, f.bits, f.is_signed, 11);
    const Bytes jp2 = Lossless(f.width, f.height, f.bits, f.samples, f.is_signed, image);
    ASSERT_FALSE(jp2.empty());
    // The first four bytes are the length of the signature box, so its type starts at offset 4.
    EXPECT_EQ(std::memcmp(jp2.data() + 4, "jP  ", 4), 0);
    Bytes out;
    zorkdu::image_extent extent;
    ASSERT_EQ(Expand(kExpandArgs, jp2, out, &extent), 0);
    EXPECT_EQ(out, image) << f.width << "x" << f.height << " " << f.bits;
    EXPECT_EQ(extent.width, f.width);
    EXPECT_EQ(extent.height, f.height);
  }
}

TEST(J2kKitRoutines, ARawCodestreamExpandsLikeItsJp2File) {
  // The hook must be a plain function pointer, so its lambda can't capture anything; what it
  // shares with the test has to be static. The mutex lets the hook be called from any thread.
  static std::mutex mutex;
  static std::wstring traced;
  const Bytes image = MakeImage(20, 10, 1, 12, false, 2);
  const Bytes jp2 = Lossless(20, 10, 12, 1, false, image);
  const Bytes cs = CodestreamOf(jp2);
  ASSERT_FALSE(cs.empty());
  // FF 4F is the start-of-codestream marker, which shows that the box header was cut off at the
  // right byte.
  EXPECT_EQ(cs[0], 0xFF);
  EXPECT_EQ(cs[1], 0x4F);
  auto hook = +[](const wchar_t* text, int level) {
    std::lock_guard<std::mutex> lock(mutex);
    if (level == 1) traced += text;
  };
  // The hook is global to the process, so the old one is kept and put back straight after the
  // call. The check in between is an EXPECT: an ASSERT would return early and leave the test's
  // hook installed.
  LogOutputHookFn old = LogOutputHook.exchange(hook);
  Bytes out;
  EXPECT_EQ(Expand(kExpandArgs, cs, out), 0);
  LogOutputHook.exchange(old);
  EXPECT_EQ(out, image);
  std::lock_guard<std::mutex> lock(mutex);
  EXPECT_NE(traced.find(L"kdu 3h"), std::wstring::npos);
}

// Expand turns an empty vector into a null pointer, which the expansion routine reports by
// throwing. The compression routine answers bad input with -1 instead, so both kinds of failure
// are covered here.
TEST(J2kKitRoutines, EmptyOrMissingInput) {
  Bytes out;
  auto r = Catch([&] { Expand(kExpandArgs, {}, out); });
  EXPECT_TRUE(r.thrown);
  EXPECT_EQ(r.exception, "kdu_error");
  EXPECT_NE(r.err.find("Unable to create zor_buffer_file_source without data !"),
            std::string::npos);

  // These calls bypass the Compress helper, which always passes a null pointer together with size
  // 0. Here each half is tried alone: a null pointer with size 100, then a valid pointer with size
  // 0.
  kdu::kdu_byte* buffer = reinterpret_cast<kdu::kdu_byte*>(&out);
  kdu::kdu_uint32 size = 7;
  const char* argv[] = {"", "-i", "", "-o", ""};
  EXPECT_EQ(zorkdu::buffer_compress(5, argv, nullptr, 100, &buffer, &size, nullptr, nullptr, true,
                                    nullptr),
            -1);
  const kdu::kdu_byte one = 1;
  EXPECT_EQ(
      zorkdu::buffer_compress(5, argv, &one, 0, &buffer, &size, nullptr, nullptr, true, nullptr),
      -1);
}

TEST(J2kKitRoutines, ArgumentListsAreChecked) {
  const Bytes image = MakeImage(8, 8, 1, 8, false, 1);
  const Bytes jp2 = Lossless(8, 8, 8, 1, false, image);
  // `text` is a part of the message expected on standard error, and an empty text means the call
  // must succeed. The image holds 8 x 8 = 64 bytes, so Sdims={9,8}, which needs 72, runs out of
  // input. Two rates without Clayers are accepted, but an explicit Clayers has to match their
  // number.
  struct Case {
    bool compress;
    std::vector<std::string> args;
    const char* text;
  } cases[] = {
      {false, {"-o", ""}, "Must provide an input file name!"},
      {false, {"-i", "", "-o", "", "Clayers=3"}, "There were unrecognized command line arguments!"},
      {false, {"-i", "", "-o", "", "-bogus"}, "There were unrecognized command line arguments!"},
      {false, {"-i", "", "-o", "", "-reduce", "x"}, "\"-reduce\" argument requires"},
      {false, {"-i", "", "-o", "", "-rotate", "45"}, "\"-rotate\" argument requires"},
      {false, {"-i", "", "-o", "out.raw"}, "Image file, \"out.raw\""},
      {false, {"-i", "", "-o", ","}, "Only one image in memory can be written."},
      {false, {"-i", "", "-o", "", "-reduce", "9"}, "The number of resolutions to remove (9)"},
      {true, {"-i", ""}, "Must provide an output file name!"},
      {true,
       {"-i", "", "-o", "", "Sdims={8,8}", "Sprecision=8", "Cfoo=1"},
       "There were unrecognized command line arguments!"},
      {true,
       {"-i", "", "-o", "", "Sdims={8,8}", "Sprecision=8", "-icrop", "{0,0,4,4}"},
       "Cropping requested for image component 0 is not supported"},
      {true, {"-i", "in.raw", "-o", "", "Sdims={8,8}", "Sprecision=8"}, "Image file, \"in.raw\""},
      {true,
       {"-i", "", "-o", "", "Sdims={9,8}", "Sprecision=8"},
       "Image file for component 0 terminated prematurely!"},
      {true,
       {"-i", "", "-o", "", "Sdims={8,8}", "Sprecision=8", "Creversible=yes", "Ckernels=W9X7"},
       "cannot be used with"},
      {true,
       {"-i", "", "-o", "", "Sdims={8,8}", "Sprecision=8", "-rate", "1,2,3", "Clayers=2"},
       "the number of bit-rates must equal the number of quality layers"},
      {true,
       {"-i", "", "-o", "", "Sdims={8,8}", "Sprecision=8", "-rate", "1,2"},
       ""},  // two rates make two layers
      {true,
       {"-i", "", "-o", "", "Sdims={8,8}", "Sprecision=8", "-rate", "1,2", "Clayers=1"},
       "the number of bit-rates must equal the number of quality layers"},
  };
  for (const Case& c : cases) {
    Bytes out;
    auto r = Catch([&] {
      if (c.compress)
        Compress(c.args, image, out);
      else
        Expand(c.args, jp2, out);
    });
    // One comparison serves both outcomes: a case with a message must throw, the one with an empty
    // text must not. Searching for an empty text succeeds at once, so the next check holds for
    // that case too.
    EXPECT_EQ(r.thrown, *c.text != '\0') << c.args.back();
    EXPECT_NE(r.err.find(c.text), std::string::npos) << c.args.back() << "\n" << r.err;
    // When the routine throws, Expand never reaches its resize, so `out` still has its full
    // capacity. Every byte being 0xCD means nothing was written before the refusal.
    if (r.thrown && !c.compress) {
      EXPECT_EQ(out, Bytes(out.size(), 0xCD));
    }
    // Compress assigns its output only after the routine returns, so a throw leaves the vector as
    // it was declared, empty.
    if (r.thrown && c.compress) {
      EXPECT_TRUE(out.empty());
    }
  }
}

// This failure is a return value of 1, not an exception. The output comes back empty because the
// decoded size stays 0.
TEST(J2kKitRoutines, AJp2FileWhoseReaderCannotOpenGivesOne) {
  // A signature box followed by no file-type box.
  const Bytes bad = {0,    0,    0, 12, 'j', 'P', ' ', ' ', 0x0D, 0x0A,
                     0x87, 0x0A, 0, 0,  0,   8,   'x', 'x', 'x',  'x'};
  Bytes out;
  // The extent starts at 5 x 5 so that the 0 checked below can only come from the routine
  // resetting it.
  zorkdu::image_extent extent{5, 5};
  EXPECT_EQ(Expand(kExpandArgs, bad, out, &extent), 1);
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(extent.width, 0);
}

TEST(J2kKitRoutines, ComponentCountsOtherThanOneOrThreeAreRefused) {
  const Bytes image = MakeImage(6, 5, 1, 8, false, 4);
  // Each comma separates two empty input names, so "," gives two components and ",,," gives four.
  // Compression takes both; only expansion refuses them.
  for (const char* inputs : {",", ",,,"}) {
    Bytes jp2;
    ASSERT_EQ(Compress({"-i", inputs, "-o", "", "Sdims={5,6}", "Sprecision=8", "Creversible=yes"},
                       image, jp2),
              0);
    Bytes out;
    zorkdu::image_extent extent;
    auto r = Catch([&] { Expand(kExpandArgs, jp2, out, &extent); });
    EXPECT_TRUE(r.thrown);
    EXPECT_NE(r.err.find("Number of components in buffer for decompressioin may be 1 or 3 only"),
              std::string::npos);
    // The dimensions are known before the component count is refused, so the caller gets them in
    // spite of the exception. Sdims is given as height, width: {5,6} is 6 wide and 5 high.
    EXPECT_EQ(extent.width, 6);
    EXPECT_EQ(extent.height, 5);
  }
}

TEST(J2kKitRoutines, ComponentsOfDifferentSizesGiveNoDimensions) {
  Bytes image = MakeImage(8, 8, 1, 8, false, 5);
  Bytes jp2;
  // Component 1 is 4 x 4 with a sampling factor of 2, between two components of 8 x 8, so no
  // single size fits all three.
  ASSERT_EQ(Compress({"-i", ",,", "-o", "", "Sdims={8,8}", "Sdims:C1={4,4}", "Ssampling:C1={2,2}",
                      "Sprecision=8", "Creversible=yes"},
                     image, jp2),
            0);
  Bytes out;
  // Starting from 1 x 1 makes the zeros below proof that the routine wrote the extent before it
  // threw.
  zorkdu::image_extent extent{1, 1};
  auto r = Catch([&] { Expand(kExpandArgs, jp2, out, &extent); });
  EXPECT_TRUE(r.thrown);
  EXPECT_EQ(extent.width, 0);
  EXPECT_EQ(extent.height, 0);
}

TEST(J2kKitRoutines, TheDecodedImageNeverOverrunsTheOutput) {
  const Bytes image = MakeImage(16, 16, 1, 16, false, 6);
  const Bytes jp2 = Lossless(16, 16, 16, 1, false, image);
  Bytes out;
  // 16 x 16 samples of two bytes need 512 bytes. A capacity of 511 is one byte short and must be
  // refused as a whole, while exactly 512 must succeed.
  auto r = Catch([&] { Expand(kExpandArgs, jp2, out, nullptr, 511); });
  EXPECT_TRUE(r.thrown);
  EXPECT_NE(r.err.find("The decoded image needs 512 bytes"), std::string::npos);
  EXPECT_EQ(out, Bytes(511, 0xCD));  // nothing was copied
  EXPECT_EQ(Expand(kExpandArgs, jp2, out, nullptr, 512), 0);
  EXPECT_EQ(out, image);
}

// A rotation before compression is undone by the opposite rotation after expansion, and an
// expansion's rotation turns the image as it says.
TEST(J2kKitRoutines, Rotations) {
  const int w = 7, h = 4;
  const Bytes image = MakeImage(w, h, 1, 8, false, 7);
  // The sizes in the arguments are those of the unrotated image. 360 - deg is the opposite turn,
  // so 90 is undone by 270, and both the bytes and the width must come back.
  for (int deg : {90, 180, 270}) {
    Bytes jp2;
    std::vector<std::string> args = ModuleCompressArgs(w, h, 8, 1, false, 1.0, image.size());
    args.push_back("-rotate");
    args.push_back(std::to_string(deg));
    ASSERT_EQ(Compress(args, image, jp2), 0);
    Bytes out;
    zorkdu::image_extent extent;
    ASSERT_EQ(Expand({"-i", "", "-o", "", "-rotate", std::to_string(360 - deg)}, jp2, out, &extent),
              0);
    EXPECT_EQ(out, image) << deg;
    EXPECT_EQ(extent.width, w);
  }
  const Bytes jp2 = Lossless(w, h, 8, 1, false, image);
  Bytes out;
  zorkdu::image_extent extent;
  // A quarter turn swaps the sides: 7 x 4 becomes 4 wide and 7 high, so the loop below steps
  // through `out` in rows of h. For example out(0, 0) is in(3, 0), byte 21 of the input.
  ASSERT_EQ(Expand({"-i", "", "-o", "", "-rotate", "90"}, jp2, out, &extent), 0);
  ASSERT_EQ(extent.width, h);
  ASSERT_EQ(extent.height, w);
  for (int r = 0; r < w; ++r)
    for (int c = 0; c < h; ++c)  // clockwise: out(r, c) = in(h - 1 - c, r)
      EXPECT_EQ(out[static_cast<std::size_t>(r * h + c)],
                image[static_cast<std::size_t>((h - 1 - c) * w + r)]);
}

TEST(J2kKitRoutines, RegionSkipAndForcedPrecision) {
  const int w = 40, h = 20;
  const Bytes image = MakeImage(w, h, 1, 12, false, 8);
  const Bytes jp2 = Lossless(w, h, 12, 1, false, image);
  // Reads one 12-bit sample from its two little-endian bytes, so that the checks below compare
  // values by row and column.
  auto at = [&](int r, int c) {
    return image[static_cast<std::size_t>(2 * (r * w + c))] |
           (image[static_cast<std::size_t>(2 * (r * w + c) + 1)] << 8);
  };
  Bytes out;
  zorkdu::image_extent extent;
  // The region is given as fractions, {top,left},{height,width}. On 40 x 20 that is top 0.25 * 20
  // = 5, left 0.5 * 40 = 20, height 10 and width 10, hence at(r + 5, c + 20).
  ASSERT_EQ(Expand({"-i", "", "-o", "", "-region", "{0.25,0.5},{0.5,0.25}"}, jp2, out, &extent), 0);
  ASSERT_EQ(extent.width, 10);
  ASSERT_EQ(extent.height, 10);
  for (int r = 0; r < 10; ++r)
    for (int c = 0; c < 10; ++c)
      EXPECT_EQ(out[static_cast<std::size_t>(2 * (r * 10 + c))] |
                    (out[static_cast<std::size_t>(2 * (r * 10 + c) + 1)] << 8),
                at(r + 5, c + 20));
  // "8M" scales 12-bit samples to 8 bits by dropping the low four, so 0xABC becomes 0xAB and each
  // sample takes one byte. Plain "16" below leaves the values alone, and the output equals the
  // input.
  ASSERT_EQ(Expand({"-i", "", "-o", "", "-fprec", "8M"}, jp2, out), 0);
  ASSERT_EQ(out.size(), static_cast<std::size_t>(w * h));
  for (int i = 0; i < w * h; ++i)
    EXPECT_EQ(out[static_cast<std::size_t>(i)], at(i / w, i % w) >> 4);
  ASSERT_EQ(Expand({"-i", "", "-o", "", "-fprec", "16"}, jp2, out), 0);
  EXPECT_EQ(out, image);
  // The stream has a single component, so skipping one would leave nothing to write.
  auto r = Catch([&] { Expand({"-i", "", "-o", "", "-skip_components", "1"}, jp2, out); });
  EXPECT_NE(r.err.find("Cannot skip 1 components"), std::string::npos);
}

TEST(J2kKitRoutines, ColourTransformAndLayerAttributes) {
  const Bytes image = MakeImage(32, 24, 3, 8, false, 9);
  for (const char* ycc : {"Cycc=yes", "Cycc=no"}) {
    Bytes jp2, out;
    // Sprecision is the total over the samples of a pixel, 3 x 8 = 24, as in ModuleCompressArgs.
    // With Creversible=yes the image must come back exactly whether or not the colour transform is
    // used.
    ASSERT_EQ(Compress({"-i", "", "-o", "", "Sdims={24,32}", "Sprecision=24", "Creversible=yes",
                        "Clayers=4", "Clevels=3", "Corder=RPCL", ycc, "-com", "made here"},
                       image, jp2),
              0);
    ASSERT_EQ(Expand(kExpandArgs, jp2, out), 0);
    EXPECT_EQ(out, image) << ycc;
    const std::string text(jp2.begin(), jp2.end());
    EXPECT_NE(text.find("made here"), std::string::npos);
  }
}

TEST(J2kKitRoutines, Jp2HeaderOptionsAndRecord) {
  j2ktest::TempDir dir;
  const std::string box = dir.File("box"), record = dir.File("record");
  // The box file holds the four-character type, a line break and then the content. The break isn't
  // copied into the JP2 file.
  j2ktest::WriteFile(box, {'x', 'm', 'l', ' ', '\n', '<', 'a', '/', '>'});
  const Bytes image = MakeImage(16, 8, 3, 8, false, 14);
  Bytes jp2, out;
  ASSERT_EQ(Compress({"-i", "", "-o", "", "Sdims={8,16}", "Sprecision=24", "Creversible=yes",
                      "-jp2_space", "sYCC", "-jp2_box", box, "-record", record},
                     image, jp2),
            0);
  // The patterns contain zero bytes, so their lengths, 11 and 12, are passed explicitly; without
  // them std::string would stop at the first zero. The extra box has length 0x0c: 4 for the
  // length, 4 for the type and 4 for "<a/>".
  const std::string text(jp2.begin(), jp2.end());
  // colr: enumerated method, colour space 18; the extra box after the header.
  EXPECT_NE(text.find(std::string("colr\x01\x00\x00\x00\x00\x00\x12", 11)), std::string::npos);
  EXPECT_NE(text.find(std::string("\x00\x00\x00\x0cxml <a/>", 12)), std::string::npos);
  const Bytes rec = j2ktest::ReadFile(record);
  const std::string rec_text(rec.begin(), rec.end());
  EXPECT_NE(rec_text.find("Sdims={8,16}"), std::string::npos);
  EXPECT_NE(rec_text.find("Cycc=no"), std::string::npos);  // an opponent space
  ASSERT_EQ(Expand(kExpandArgs, jp2, out), 0);
  EXPECT_EQ(out, image);
}

// The image has 128 * 96 * 2 = 24576 bytes. At 0.5 the code-stream may take 12288 + 150 bytes, and
// the lower bound of 0.7 times the size checks that the budget is really used.
TEST(J2kKitRoutines, ALossyStreamStaysWithinItsSize) {
  const int w = 128, h = 96;
  const Bytes image = MakeImage(w, h, 1, 12, false, 10);
  for (double q : {0.5, 0.2, 0.05}) {
    Bytes jp2, out;
    ASSERT_EQ(Compress(ModuleCompressArgs(w, h, 12, 1, false, q, image.size()), image, jp2), 0);
    const Bytes cs = CodestreamOf(jp2);
    // The packet data keeps to the size; the headers come on top.
    EXPECT_LE(cs.size(), static_cast<std::size_t>(image.size() * q) + 150) << q;
    EXPECT_GT(cs.size(), static_cast<std::size_t>(image.size() * q * 0.7)) << q;
    ASSERT_EQ(Expand(kExpandArgs, jp2, out), 0);
    EXPECT_GT(j2ktest::Psnr(out, image, 12), 25.0) << q;
  }
}

TEST(J2kKitRoutines, RateLimitsTheBytesParsed) {
  const int w = 64, h = 64;
  const Bytes image = MakeImage(w, h, 1, 8, false, 12);
  std::vector<std::string> args = ModuleCompressArgs(w, h, 8, 1, false, 1.0, image.size());
  // The bare code-stream is used so that the limit counts from its first byte, with no JP2 boxes
  // before it.
  const Bytes cs = CodestreamOf(Lossless(w, h, 8, 1, false, image));
  // 1 bit per pixel of a 64 x 64 image is 512 bytes.
  Bytes limited, prefix;
  ASSERT_EQ(Expand({"-i", "", "-o", "", "-rate", "1"}, cs, limited), 0);
  // Cutting the stream to 512 bytes must give the same picture as limiting the rate. The
  // comparison with the original makes sure the limit took effect at all.
  ASSERT_EQ(Expand(kExpandArgs, Bytes(cs.begin(), cs.begin() + 512), prefix), 0);
  EXPECT_EQ(limited, prefix);
  EXPECT_NE(limited, image);
  EXPECT_GT(j2ktest::Psnr(limited, image, 8), 15.0);
}

TEST(J2kKitRoutines, ThreadEnvironmentsGiveTheSameResult) {
  const Bytes image = MakeImage(200, 150, 1, 16, false, 13);
  kdu::kdu_thread_env env;
  // The environment must be created before threads are added. The count includes the calling
  // thread, so three added threads make four.
  env.create();
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(env.add_thread());
  EXPECT_EQ(env.get_num_threads(), 4);
  Bytes jp2, out;
  ASSERT_EQ(
      Compress(ModuleCompressArgs(200, 150, 16, 1, false, 1.0, image.size()), image, jp2, &env), 0);
  ASSERT_EQ(Expand(kExpandArgs, jp2, out, nullptr, 64u << 20, &env), 0);
  EXPECT_EQ(out, image);
  EXPECT_EQ(env.get_num_threads(), 4);  // lent, not destroyed
  // The caller owns the environment: one environment serves both calls, and it is destroyed only
  // after its thread count has been checked again.
  env.destroy();
  EXPECT_FALSE(env.exists());
}

TEST(J2kKitRoutines, CompressionThreadCounts) {
  kdu::kdu_thread_env four;
  four.create();
  for (int i = 0; i < 3; ++i) four.add_thread();
  // Without an environment a request for 8 is cut to 3, and -1 goes by the processors: 8 give 3, 2
  // give 2, 1 gives 0. With the environment of four, a request for 2 yields its 4 threads, but a
  // request for 0 still yields 0.
  struct Case {
    int requested, processors;
    kdu::kdu_thread_env* env;
    int threads;
  } cases[] = {{8, 8, nullptr, 3}, {-1, 8, nullptr, 3}, {-1, 2, nullptr, 2}, {-1, 1, nullptr, 0},
               {-1, 1, &four, 0},  {0, 8, &four, 0},    {2, 8, &four, 4},    {1, 8, nullptr, 1}};
  for (const Case& c : cases)
    EXPECT_EQ(zorkdu::compress_thread_count(c.requested, c.processors, c.env), c.threads)
        << c.requested << " " << c.processors;
}

// Each thread has its own width and seed, so data leaking from one call into another would change
// a result. The images are complete before the first thread starts and are only read afterwards.
TEST(J2kKitRoutines, ConcurrentCallsStayApart) {
  std::vector<Bytes> images;
  for (int i = 0; i < 4; ++i) images.push_back(MakeImage(64 + i, 48, 1, 12, false, 20 + i));
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  // `i` is captured by value because the loop goes on changing it while the threads run.
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([&, i] {
      for (int k = 0; k < 3; ++k) {
        Bytes jp2, out;
        if (Compress(ModuleCompressArgs(64 + i, 48, 12, 1, false, 1.0, images[i].size()), images[i],
                     jp2) == 0 &&
            Expand(kExpandArgs, jp2, out) == 0 && out == images[i])
          ++good;
      }
    });
  for (auto& t : threads) t.join();
  // Four threads with three round trips each make 12. The count is read after all joins, so every
  // round trip is included.
  EXPECT_EQ(good.load(), 12);
}

}  // namespace
