// Raw and RGB image readers and writers in memory.
#include "tessal/codecs/j2k_image_io.h"

#include <gtest/gtest.h>

#include <array>

#include "tessal/codecs/j2k_memory.h"
#include "tessal/codecs/tests/j2k_test_util.h"

namespace {

using j2ktest::Bytes;
using j2ktest::Catch;
using kdu::kdu_byte;
using kdu::kdu_line_buf;
using kdu::kdu_uint32;

// Runs the readers and writers on small images held in memory and compares pixels, sizes and
// message texts. Siz turns attribute words into the kdu_params object that a reader takes, while a
// kdu_image_dims describes the image to a writer. Rows pass through a kdu_line_buf: get fills it
// from the image and put stores it, both addressed by component and tile column. The next counter
// is shared with the reader or writer, which moves it past the components it takes over. Where a
// message is expected, handlers are installed first and the call runs inside Catch. Buffers filled
// by writers belong to the test, which frees them with delete[].
kdu::kdu_params Siz(const std::vector<std::string>& words) {
  kdu::kdu_params siz("SM");
  for (const std::string& w : words) siz.parse_string(w.c_str());
  return siz;
}

// The four sample representations of the kit.
struct Rep {
  const char* name;
  // Passed as the second argument of kdu_line_buf::create: true for integer samples, false for
  // fixed-point or float ones.
  bool absolute;
  // Third argument of create: true for 16-bit storage, false for 32-bit.
  bool shorts;
};
const Rep kReps[] = {
    {"int16", true, true}, {"int32", true, false}, {"fix16", false, true}, {"float", false, false}};

class J2kKitImageIoRep : public ::testing::TestWithParam<Rep> {};

// Every precision that fits the representation reads and writes back the same bytes.
TEST_P(J2kKitImageIoRep, RawSamplesRoundTrip) {
  const Rep rep = GetParam();
  zorkdu::install_expand_handlers();
  for (int bits : {1, 7, 8, 9, 12, 13, 16}) {
    // A 16-bit fixed-point sample has KDU_FIX_POINT fraction bits, so deeper samples would lose
    // their low bits and could not come back unchanged. Float is not skipped, because its mantissa
    // holds 16 bits exactly.
    if (!rep.absolute && rep.shorts && bits > kdu::KDU_FIX_POINT) continue;
    for (bool is_signed : {false, true}) {
      const int w = 9, h = 4;
      const Bytes image = j2ktest::MakeImage(w, h, 1, bits, is_signed, static_cast<uint32_t>(bits));
      // Sdims gives the height before the width, so this is 4 rows of 9 samples. Swapping the two
      // would still use the same number of bytes but break the rows.
      kdu::kdu_params siz = Siz({"Sdims={4,9}", "Sprecision=" + std::to_string(bits),
                                 std::string("Ssigned=") + (is_signed ? "yes" : "no")});
      int next = 0;
      zorkdu::raw_in in(siz, next, image.data(), static_cast<kdu_uint32>(image.size()));
      EXPECT_EQ(next, 1);
      kdu::kdu_image_dims dims;
      dims.add_component(h, w, bits, is_signed);
      kdu_byte* buffer = nullptr;
      kdu_uint32 size = 0;
      int out_next = 0;
      {
        // The inner scope destroys the writer before the buffer is compared, so the check sees its
        // final result.
        zorkdu::raw_out out(dims, out_next, &buffer, &size);
        kdu_line_buf line;
        // One line serves both sides. The reader converts stored bytes to this representation and
        // the writer converts them back, so an error in either direction shows up unless the other
        // cancels it.
        line.create(w, rep.absolute, rep.shorts);
        for (int r = 0; r < h; ++r) {
          ASSERT_TRUE(in.get(0, line, 0));
          out.put(0, line, 0);
        }
        // Four rows have been taken, so a fifth get must return false instead of raising an error.
        EXPECT_FALSE(in.get(0, line, 0));
      }
      // Samples of up to 8 bits take one byte and deeper ones two: 9 x 4 samples give 36 bytes at
      // 7 bits and 72 bytes at 9 bits.
      ASSERT_EQ(size, image.size());
      EXPECT_EQ(Bytes(buffer, buffer + size), image) << rep.name << " " << bits << " " << is_signed;
      // The writer allocated this buffer because the pointer started out null, and it outlives the
      // writer.
      delete[] buffer;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(All, J2kKitImageIoRep, ::testing::ValuesIn(kReps),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(J2kKitImageIo, CentresAndSignExtendsStoredSamples) {
  struct Case {
    int bits;
    bool is_signed;
    // Two-byte samples are stored low byte first: {0x34, 0xF2} is 0xF234, and keeping 12 bits
    // leaves 0x234, or 564.
    Bytes stored;
    // Unsigned samples are shifted down by half their range, so 8-bit 200 becomes 200 - 128 = 72
    // and 12-bit 564 becomes 564 - 2048 = -1484. Signed samples are not shifted, only
    // sign-extended: 0x80 reads as -128.
    int centred;
  } cases[] = {
      {12, false, {0x00, 0x00}, -2048},
      {12, false, {0xFF, 0x0F}, 2047},
      {12, false, {0x34, 0xF2}, 0x234 - 2048},  // bits above 12 are masked off
      {16, true, {0xFF, 0xFF}, -1},
      {16, true, {0x00, 0x80}, -32768},
      {8, false, {200}, 72},
      {8, true, {0x80}, -128},
  };
  for (const Case& c : cases) {
    kdu::kdu_params siz = Siz({"Sdims={1,1}", "Sprecision=" + std::to_string(c.bits),
                               std::string("Ssigned=") + (c.is_signed ? "yes" : "no")});
    int next = 0;
    zorkdu::raw_in in(siz, next, c.stored.data(), static_cast<kdu_uint32>(c.stored.size()));
    kdu_line_buf line;
    // An absolute 32-bit line exposes the centred integer directly in ival, with no scaling to
    // undo.
    line.create(1, true, false);
    ASSERT_TRUE(in.get(0, line, 0));
    EXPECT_EQ(line.get_buf32()[0].ival, c.centred) << c.bits;
  }
}

TEST(J2kKitImageIo, TileColumnsTakeSuccessivePartsOfARow) {
  const Bytes image = {1, 2, 3, 4, 5, 6, 7, 8};  // 2 rows of 4
  kdu::kdu_params siz = Siz({"Sdims={2,4}", "Sprecision=8", "Ssigned=no"});
  int next = 0;
  zorkdu::raw_in in(siz, next, image.data(), 8);
  kdu_line_buf a, b;
  // The two widths must add up to the image width: 3 samples in tile column 0 and 1 in tile column
  // 1 make a row of 4.
  a.create(3, true, true);
  b.create(1, true, true);
  // Tile column 0 starts a row and column 1 carries on where it stopped, so the calls for a row
  // must run from left to right.
  ASSERT_TRUE(in.get(0, a, 0));
  ASSERT_TRUE(in.get(0, b, 1));
  // Still the first row: a holds samples 1, 2, 3 and b holds 4, each less 128.
  EXPECT_EQ(a.get_buf16()[2].ival, 3 - 128);
  EXPECT_EQ(b.get_buf16()[0].ival, 4 - 128);
  // Going back to tile column 0 moves on to the second row, whose first sample is 5.
  ASSERT_TRUE(in.get(0, a, 0));
  EXPECT_EQ(a.get_buf16()[0].ival, 5 - 128);
  ASSERT_TRUE(in.get(0, b, 1));
  EXPECT_EQ(b.get_buf16()[0].ival, 8 - 128);
}

TEST(J2kKitImageIo, RawReaderStopsWithoutErrorAtTheEndOfItsData) {
  // The 25 bytes hold two rows of 10 and 5 bytes of a third, although Sdims promises three full
  // rows.
  const Bytes image(2 * 10 + 5, 7);  // two whole 16-bit rows of 5, then half a row
  kdu::kdu_params siz = Siz({"Sdims={3,5}", "Sprecision=16", "Ssigned=no"});
  int next = 0;
  zorkdu::install_expand_handlers();
  auto r = Catch([&] {
    // The reader lives inside the lambda, so messages it gives up to and including its destruction
    // are caught in r.
    zorkdu::raw_in in(siz, next, image.data(), static_cast<kdu_uint32>(image.size()));
    kdu_line_buf line;
    line.create(5, true, true);
    EXPECT_TRUE(in.get(0, line, 0));
    EXPECT_TRUE(in.get(0, line, 0));
    // The partial row is refused as a whole, with false as the only signal to the caller.
    EXPECT_FALSE(in.get(0, line, 0));
  });
  EXPECT_FALSE(r.thrown);
  // The shortage turns up in r.out, the ordinary message text, and nothing is thrown.
  EXPECT_NE(r.out.find("Not all rows of image component 0 were consumed!"), std::string::npos);
}

TEST(J2kKitImageIo, RawReaderNeedsItsAttributes) {
  zorkdu::install_compress_handlers();
  // These are more bytes than a 2 x 2 image needs, so a failure must come from the attributes and
  // not from short data.
  const Bytes data(64, 0);
  struct Case {
    // A zero height is treated like a missing Sdims. The last case leaves out Ssigned as well, yet
    // is expected to fail on its precision of 33 bits.
    std::vector<std::string> words;
    const char* text;
  } cases[] = {
      {{"Sprecision=8"}, "\"Sdims\", \"Sprecision\" and \"Ssigned\""},
      {{"Sdims={2,2}"}, "\"Sdims\", \"Sprecision\" and \"Ssigned\""},
      {{"Sdims={0,2}", "Sprecision=8"}, "\"Sdims\", \"Sprecision\" and \"Ssigned\""},
      {{"Sdims={2,2}", "Sprecision=33"}, "in excess of 32 bits!"},
  };
  for (const Case& c : cases) {
    kdu::kdu_params siz = Siz(c.words);
    int next = 0;
    // The error comes from the constructor, before a row is asked for.
    auto r = Catch([&] { zorkdu::raw_in in(siz, next, data.data(), 64); });
    EXPECT_TRUE(r.thrown);
    EXPECT_NE(r.err.find(c.text), std::string::npos) << r.err;
  }
}

TEST(J2kKitImageIo, Precision24GivesAnRgbReaderOfThreeComponents) {
  const Bytes image = j2ktest::MakeImage(5, 4, 3, 8, false, 3);
  // 5 x 4 pixels of three bytes each.
  ASSERT_EQ(image.size(), 60u);
  kdu::kdu_params siz = Siz({"Sdims={4,5}", "Sprecision=24", "Ssigned=no"});
  int next = 0;
  // Starts as true so that the later EXPECT_FALSE proves the reader wrote to it.
  bool vflip = true;
  // A precision of 24 selects the RGB reader: one description of 24 bits becomes three components,
  // which moves next from 0 to 3.
  zorkdu::image_in in("", siz, next, vflip, true, image.data(), 60);
  zorkdu::image_in_destroyer guard(&in);
  EXPECT_EQ(next, 3);
  EXPECT_FALSE(vflip);
  for (int c = 0; c < 3; ++c) {
    int v = 0;
    // The reader has changed siz itself: the 24 it was given now reads as 8 for each of the three
    // components.
    EXPECT_TRUE(siz.get("Sprecision", c, 0, 0, v));
    EXPECT_EQ(v, 8);
    // Field 1 of Sdims is the width, which stays 5 pixels per component.
    EXPECT_TRUE(siz.get("Sdims", c, 0, 1, v));
    EXPECT_EQ(v, 5);
  }
  kdu_line_buf line;
  line.create(5, false, false);
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 3; ++c) {
      // The three components of a row are fetched before the next row, since the stored pixels are
      // interleaved.
      ASSERT_TRUE(in.get(c, line, 0));
      // A row is 5 x 3 = 15 bytes and pixel 1 starts at byte 3, so component 2 of row 1 is byte
      // 20. Float samples run from -0.5 up to just below 0.5: a byte of 192 becomes 192 / 256 -
      // 0.5 = 0.25.
      EXPECT_FLOAT_EQ(line.get_buf32()[1].fval, image[15 * r + 3 + c] / 256.0f - 0.5f);
    }
  EXPECT_FALSE(in.get(0, line, 0));
}

TEST(J2kKitImageIo, RgbReaderReportsATruncatedImage) {
  zorkdu::install_compress_handlers();
  // One byte short of the 4 x 5 x 3 = 60 the attributes call for.
  const Bytes image(59, 1);
  kdu::kdu_params siz = Siz({"Sdims={4,5}", "Sprecision=24"});
  auto r = Catch([&] {
    int next = 0;
    zorkdu::ppm_in in("", siz, next, image.data(), 59);
    kdu_line_buf line;
    line.create(5, true, true);
    // Twelve calls ask for four rows of three components. Three rows use 45 bytes and leave 14 for
    // a last row that needs 15. Unlike the raw reader, this one raises an error.
    for (int i = 0; i < 12; ++i) in.get(i % 3, line, 0);
  });
  EXPECT_TRUE(r.thrown);
  EXPECT_NE(r.err.find("Image file for components 0 through 2 terminated prematurely!"),
            std::string::npos);
}

TEST(J2kKitImageIo, NamesWithADotAreRefused) {
  zorkdu::install_expand_handlers();
  kdu::kdu_params siz = Siz({"Sdims={1,1}", "Sprecision=8"});
  kdu::kdu_image_dims dims;
  dims.add_component(1, 1, 8, false);
  // Valid one-pixel data, so that the name is the only thing to object to.
  const Bytes data(1, 0);
  int next = 0;
  bool vflip = false;
  auto r = Catch([&] { zorkdu::image_in in("img.raw", siz, next, vflip, true, data.data(), 1); });
  EXPECT_NE(r.err.find("Image file, \"img.raw\""), std::string::npos);
  kdu_byte* buffer = nullptr;
  kdu_uint32 size = 0;
  r = Catch([&] { zorkdu::image_out out("img.raw", dims, next, vflip, &buffer, &size); });
  EXPECT_NE(r.err.find("Image file, \"img.raw\""), std::string::npos);
  // The refusal comes before an allocation, so there is nothing to free here.
  EXPECT_EQ(buffer, nullptr);
}

TEST(J2kKitImageIo, WritersSizeTheCallersBuffer) {
  zorkdu::install_expand_handlers();
  struct Case {
    std::vector<std::array<int, 2>> comps;  // bits, signed
    int height, width;
    // The image has 7 x 5 = 35 samples per component: one byte each at 8 bits, two at 12 or 16.
    // Three components always give 35 x 3 = 105, since RGB output has 8-bit samples whatever the
    // input depth.
    kdu_uint32 size;
    bool ok;
  } cases[] = {
      {{{8, 0}}, 7, 5, 35, true},
      {{{12, 0}}, 7, 5, 70, true},
      {{{16, 1}}, 7, 5, 70, true},
      {{{8, 0}, {8, 0}, {8, 0}}, 7, 5, 105, true},
      {{{12, 0}, {12, 0}, {12, 0}}, 7, 5, 105, true},  // 8-bit samples are written
      {{{8, 0}, {8, 0}}, 7, 5, 0, false},
      {{{8, 0}, {8, 0}, {8, 0}, {8, 0}}, 7, 5, 0, false},
  };
  for (const Case& c : cases) {
    kdu::kdu_image_dims dims;
    for (auto [bits, sgn] : c.comps) dims.add_component(c.height, c.width, bits, sgn != 0);
    kdu_byte* buffer = nullptr;
    kdu_uint32 size = 0;
    int next = 0;
    bool vflip = true;
    // The component count picks the writer, one for raw and three for RGB; two and four are
    // refused. No rows are put, as the size is set on construction.
    auto r = Catch([&] { zorkdu::image_out out("", dims, next, vflip, &buffer, &size); });
    EXPECT_EQ(!r.thrown, c.ok);
    // After a refusal the size must still be 0.
    EXPECT_EQ(size, c.size);
    if (!c.ok) {
      EXPECT_NE(r.err.find("Number of components in buffer for decompressioin may be 1 or 3 only"),
                std::string::npos);
    }
    // Deleting a null pointer does nothing, so refused cases can share this line.
    delete[] buffer;
  }
}

TEST(J2kKitImageIo, WritersReuseABufferOfTheRightSizeOnly) {
  kdu::kdu_image_dims dims;
  dims.add_component(4, 4, 16, false);
  // 4 x 4 samples of 16 bits need exactly these 32 bytes. The array comes from new[] to match the
  // delete[] at the end.
  kdu_byte* buffer = new kdu_byte[32];
  kdu_byte* first = buffer;
  kdu_uint32 size = 32;
  {
    zorkdu::install_expand_handlers();
    int next = 0;
    // No rows follow, so Catch also collects what the writer says about the unfinished image.
    auto r = Catch([&] { zorkdu::raw_out out(dims, next, &buffer, &size); });
    EXPECT_EQ(buffer, first);
  }
  kdu::kdu_image_dims small;
  small.add_component(2, 2, 8, false);
  int next = 0;
  auto r = Catch([&] { zorkdu::raw_out out(small, next, &buffer, &size); });
  // 2 x 2 samples of one byte need 4 bytes. A larger buffer does not count as a match, and the
  // size must drop from 32 to 4.
  EXPECT_EQ(size, 4u);
  delete[] buffer;
}

TEST(J2kKitImageIo, WritersRefuseExtraRowsAndReportMissingOnes) {
  zorkdu::install_expand_handlers();
  kdu::kdu_image_dims dims;
  dims.add_component(1, 2, 8, false);
  kdu_byte* buffer = nullptr;
  kdu_uint32 size = 0;
  auto r = Catch([&] {
    int next = 0;
    zorkdu::raw_out out(dims, next, &buffer, &size);
    kdu_line_buf line;
    line.create(2, true, true);
    out.put(0, line, 0);
    // The image has a single row, already filled by the put before, so this one must fail.
    out.put(0, line, 0);
  });
  EXPECT_NE(r.err.find("Attempting to write too many lines to image file for component 0."),
            std::string::npos);
  kdu::kdu_image_dims rgb;
  for (int c = 0; c < 3; ++c) rgb.add_component(2, 2, 8, true);
  r = Catch([&] {
    int next = 0;
    // The writer is built and destroyed without a put. That yields both messages checked below:
    // one on signed samples, one on missing rows.
    zorkdu::ppm_out out(rgb, next, &buffer, &size);
  });
  EXPECT_NE(r.out.find("Signed sample values will be written to the PPM file as unsigned 8-bit "
                       "quantities, centered about 128."),
            std::string::npos);
  EXPECT_NE(r.out.find("Not all rows of image components 0 through 2 were completed!"),
            std::string::npos);
  // Three components are not enough for RGB output: they must also share one precision. Three of
  // 12 bits pass in the sizing test, but 8, 12, 8 is refused.
  kdu::kdu_image_dims mixed;
  mixed.add_component(2, 2, 8, false);
  mixed.add_component(2, 2, 12, false);
  mixed.add_component(2, 2, 8, false);
  r = Catch([&] {
    int next = 0;
    zorkdu::ppm_out out(mixed, next, &buffer, &size);
  });
  EXPECT_NE(r.err.find("Can only write a PPM file with 3 image components"), std::string::npos);
  delete[] buffer;
}

TEST(J2kKitImageIo, RgbWriterScalesOtherPrecisionsToEightBits) {
  struct Case {
    int bits;
    // The writer adds back half the range, scales by a power of two and clamps. At 12 bits 23
    // becomes (23 + 2048) / 16 = 129.4, stored as 129. At 4 bits the top value 7 becomes 15 x 16 =
    // 240, not 255. At 8 bits 300 becomes 428 and is clamped to 255.
    int centred;
    int byte;
  } cases[] = {{8, -128, 0},  {8, 127, 255}, {12, 2047, 255}, {12, 0, 128},
               {12, 23, 129}, {4, 7, 240},   {4, -8, 0},      {8, 300, 255}};
  for (const Case& c : cases) {
    kdu::kdu_image_dims dims;
    for (int i = 0; i < 3; ++i) dims.add_component(1, 1, c.bits, false);
    kdu_byte* buffer = nullptr;
    kdu_uint32 size = 0;
    {
      int next = 0;
      zorkdu::ppm_out out(dims, next, &buffer, &size);
      kdu_line_buf line;
      line.create(1, true, false);
      line.get_buf32()[0].ival = c.centred;
      // The same line feeds all three components, giving a grey pixel; checking its first byte is
      // enough for the scaling.
      for (int i = 0; i < 3; ++i) out.put(i, line, 0);
    }
    ASSERT_EQ(size, 3u);
    EXPECT_EQ(buffer[0], c.byte) << c.bits << " " << c.centred;
    delete[] buffer;
  }
}

}  // namespace
