/*
 * Tests how stored pixel data is cut into frames, how a compression type is chosen for an image,
 * and how an object is compressed and finished. The choice is driven by a table of image facts;
 * its outcome decides the transfer syntax, the ratio and what FinishObject does to the photometric
 * interpretation. Compression works on small grey images made here, and the results are read from
 * in-memory CTN objects, which each test closes itself.
 */
#include "viewer/dicom/media_compression.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "viewer/dicom/dicom_module.h"
#include "viewer/dicom/element_functions.h"
#include "viewer/dicom/pixel_parser.h"

namespace {

// Stands in for the codec lookup that CMediaCompression takes as a function pointer. Types 12 and
// 13 map to 13 and 15; the 99 for everything else is a number for which no codec can be created.
int CodecOf(int type) { return type == 12 ? 13 : type == 13 ? 15 : 99; }

struct FrameCase {
  const char* name;
  std::int32_t blockOffset;
  std::uint64_t total;
  int count;
  std::uint32_t frameSize;
  // Frames asked in order; offset and size expected, or refused.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> frames;
  // The frame index for which GetFrame must fail, in these cases the first one past the frames
  // listed.
  int refusedAt;
};

TEST(PixelParserTest, FramesOfABlockByTable) {
  // Frames are the block divided by the count, shifted by the block offset: 3000 / 3 at offset 100
  // gives frames at 100, 1100 and 2100. In the second case 2500 / 2 gives 1250, whatever size was
  // set. A zero count or an empty block yields no frame.
  const FrameCase cases[] = {
      {"three equal frames", 100, 3000, 3, 1000, {{100, 1000}, {1100, 1000}, {2100, 1000}}, 3},
      // The check uses the frame size held; each call recomputes it.
      {"size set smaller than the frames", 0, 2500, 2, 1000, {{0, 1250}, {1250, 1250}}, 2},
      {"one frame spans the block", 7, 999, 1, 0, {{7, 999}}, 1},
      {"no frames", 0, 3000, 0, 1000, {}, 0},
      {"empty block", 0, 0, 3, 0, {}, 0},
  };
  for (const FrameCase& c : cases) {
    SCOPED_TRACE(c.name);
    CPixelParser parser;
    EXPECT_EQ(parser.GetKind(), 21);
    parser.SetBlock(c.blockOffset, c.total);
    parser.SetFrameSize(c.frameSize);
    parser.SetFrameCount(c.count);
    // The offset starts at 1 so that the zero expected after a refusal must have been written by
    // the call, even in the cases where no frame succeeds first.
    std::uint64_t offset = 1, size = 0;
    for (std::size_t i = 0; i < c.frames.size(); ++i) {
      ASSERT_TRUE(parser.GetFrame(static_cast<int>(i), &offset, &size)) << i;
      EXPECT_EQ(offset, c.frames[i].first);
      EXPECT_EQ(size, c.frames[i].second);
    }
    EXPECT_FALSE(parser.GetFrame(c.refusedAt, &offset, &size));
    EXPECT_EQ(offset, 0u);
  }
}

TEST(PixelParserTest, AFrameBeyondTheBlockIsRefusedWhateverTheSizeHeld) {
  // A small frame size set passes the first check for a far frame; the frame itself would lie
  // beyond the block.
  CPixelParser parser;
  parser.SetBlock(0, 3000);
  parser.SetFrameSize(100);
  parser.SetFrameCount(3);
  std::uint64_t offset = 0, size = 0;
  // 5 * 100 = 500 lies inside the 3000 bytes, but the real frames are 3000 / 3 = 1000 long, so
  // frame 5 would start at 5000.
  EXPECT_FALSE(parser.GetFrame(5, &offset, &size));
  // A 32-bit product would wrap: (0x10000 + 1) * 0x10000.
  parser.SetBlock(0, 1ull << 20);
  // The product is 0x100010000; cut to 32 bits it would be 0x10000, which lies inside the block of
  // 0x100000 bytes, and the frame would wrongly be accepted.
  parser.SetFrameSize(0x10000);
  parser.SetFrameCount(16);
  EXPECT_FALSE(parser.GetFrame(0x10000, &offset, &size));
  EXPECT_FALSE(parser.GetFrame(-1, &offset, &size));
}

// Image facts first, expected outcome last. A case that is not chosen expects type 0 and a null
// syntax.
struct ChoiceCase {
  const char* name;
  int layout;
  bool ybr, overlays, palette;
  std::optional<std::wstring> photometric, lossyInfo;
  int bits;
  bool chosen;
  int type;
  bool lossy;
  const char* syntax;
};

TEST(MediaCompressionTest, ChoiceByImageTable) {
  // Type 12 takes three things at once: YBR_FULL_422, a lossy note and 8 bits. The cases change
  // one of them at a time, and each change falls back to lossless type 13. Letter case matters in
  // neither text. A YBR image without an interpretation, or an unknown interpretation, gets no
  // type.
  const ChoiceCase cases[] = {
      {"MONOCHROME2 16-bit", 4, false, false, false, L"MONOCHROME2", {}, 16, true, 13, false,
       "1.2.840.10008.1.2.4.70"},
      {"MONOCHROME1", 3, false, false, false, {}, {}, 16, true, 13, false, "1.2.840.10008.1.2.4.70"},
      {"RGB", 1, false, false, false, {}, {}, 8, true, 13, false, "1.2.840.10008.1.2.4.70"},
      {"overlays in the pixels", 0, false, true, false, {}, {}, 16, true, 13, false,
       "1.2.840.10008.1.2.4.70"},
      {"palette colour", 0, false, false, true, {}, {}, 8, true, 13, false, "1.2.840.10008.1.2.4.70"},
      {"YBR_FULL_422 lossy, capitals", 1, true, false, false, L"YBR_FULL_422",
       L"LOSSY 15:1", 8, true, 12, true, "1.2.840.10008.1.2.4.50"},
      {"ybr_full_422 lossy, small letters", 1, true, false, false, L"ybr_full_422",
       L"was lossy compressed", 8, true, 12, true, "1.2.840.10008.1.2.4.50"},
      {"YBR_FULL_422 lossy, 16 bits", 1, true, false, false, L"YBR_FULL_422", L"lossy", 16, true,
       13, false, "1.2.840.10008.1.2.4.70"},
      {"YBR_FULL_422 without LossyInfo", 1, true, false, false, L"YBR_FULL_422", {}, 8, true, 13,
       false, "1.2.840.10008.1.2.4.70"},
      {"YBR_FULL", 1, true, false, false, L"YBR_FULL", L"lossy", 8, true, 13, false,
       "1.2.840.10008.1.2.4.70"},
      {"YBR without Photometric Interpretation", 1, true, false, false, {}, {}, 8, false, 0, false,
       nullptr},
      {"unknown interpretation", 0, false, false, false, L"HSV", {}, 8, false, 0, false, nullptr},
  };
  for (const ChoiceCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A new object for each case, so that a refused image cannot show the type chosen for the one
    // before.
    CMediaCompression compression(&CodecOf);
    SMediaImageFacts facts;
    facts.hasSlice = true;
    facts.description.colourLayout = c.layout;
    facts.description.ybr = c.ybr;
    facts.description.overlaysInPixelData = c.overlays;
    facts.description.paletteColour = c.palette;
    facts.photometric = c.photometric;
    facts.lossyInfo = c.lossyInfo;
    facts.headerBitsAllocated = c.bits;
    // True even for the images that ChooseForImage then refuses, so this answer alone does not
    // promise a type.
    EXPECT_TRUE(compression.CanCompress(&facts));
    EXPECT_EQ(compression.ChooseForImage(&facts), c.chosen);
    EXPECT_EQ(compression.GetType(), c.type);
    EXPECT_EQ(compression.IsLossy(), c.lossy);
    // When no type was chosen, the call must return false and leave the caller's string as it was.
    std::string uid = "untouched";
    EXPECT_EQ(compression.GetTransferSyntax(&uid), c.syntax != nullptr);
    EXPECT_EQ(uid, c.syntax ? c.syntax : "untouched");
    // The ratio is compressed size over original size: 1/15 for type 12, one half for type 13, and
    // 1 when nothing is compressed.
    EXPECT_DOUBLE_EQ(compression.GetCompressionRatio(),
                     c.type == 12 ? 1.0 / 15.0 : c.type == 13 ? 0.5 : 1.0);
  }
  CMediaCompression compression(&CodecOf);
  EXPECT_FALSE(compression.ChooseForImage(nullptr));
  // hasSlice keeps its default here, and the image is refused although it has the colour layout of
  // the first case in the table.
  SMediaImageFacts noSlice;
  noSlice.description.colourLayout = 4;
  EXPECT_FALSE(compression.ChooseForImage(&noSlice));
}

// The caller owns the object and has to close it with DicomCloseObject.
CtnObject NewObject() {
  CtnObject object = CreateDcmObject(0);
  DicomSetText(&object, 0x00080016, L"1.2.840.10008.5.1.4.1.1.7", L"", VR_UI);
  return object;
}

// The input only points at the caller's pixels, so the vector must outlive the compression. The
// frame count must not be zero, and rows * 8 * frames has to equal the vector's size for the
// description to fit.
SCompressionInput GreyInput(const std::vector<std::uint8_t>& pixels, int frames, int rows) {
  SCompressionInput input;
  input.pixels = pixels.data();
  input.size = pixels.size();
  input.frameCount = frames;
  input.description.rows = rows;
  input.description.columns = 8;
  input.description.bitsAllocated = 8;
  input.description.bitsStored = 8;
  input.description.frameSize = static_cast<std::uint32_t>(pixels.size() / frames);
  input.description.colourLayout = 4;
  return input;
}

TEST(MediaCompressionTest, OneEvenFragmentPerFrame) {
  std::vector<std::uint8_t> pixels(8 * 8 * 3);
  for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>(i * 7);
  // The 192 bytes are read as one frame of 24 rows or as three of 8 rows, at 8 columns each: 8 *
  // 24 = 192 and 8 * 8 * 3 = 192.
  for (int frames : {1, 3}) {
    SCOPED_TRACE(frames);
    CMediaCompression compression(&CodecOf);
    compression.SetType(13);
    CtnObject object = NewObject();
    ASSERT_TRUE(compression.Compress(GreyInput(pixels, frames, 24 / frames), &object));
    EXPECT_EQ(DicomCountFragments(&object), frames);
    DicomCloseObject(&object);
  }
  // An unsupported type creates no codec.
  CMediaCompression compression(&CodecOf);
  compression.SetType(3);
  CtnObject object = NewObject();
  EXPECT_FALSE(compression.Compress(GreyInput(pixels, 1, 24), &object));
  DicomCloseObject(&object);
}

TEST(MediaCompressionTest, IconPixelsAreCompressedAndLossyKeepsYbr) {
  CtnObject object = NewObject();
  DicomSetText(&object, 0x00280004, L"RGB", L"", VR_CS);
  // 64 bytes fit the 8 x 8 item at 8 bits described below, while the six bytes of the other buffer
  // do not fit a description with 8 rows.
  std::vector<std::uint8_t> icon(8 * 8, 0x40);
  std::vector<std::uint8_t> odd(6, 1);
  ASSERT_TRUE(DicomAddSequence(
      &object, 0x00880200,
      {[&](CtnObject* item) {
         DicomSetInteger(item, 0x00280002, 1, VR_US);
         DicomSetText(item, 0x00280004, L"MONOCHROME2", L"", VR_CS);
         DicomSetInteger(item, 0x00280010, 8, VR_US);
         DicomSetInteger(item, 0x00280011, 8, VR_US);
         DicomSetInteger(item, 0x00280100, 8, VR_US);
         DicomSetInteger(item, 0x00280101, 8, VR_US);
         return DicomSetPixelDataBuffer(item, icon.data(), icon.size(), VR_OB);
       }},
      0));
  // A second sequence whose item pixels do not match their description loses the item.
  ASSERT_TRUE(DicomAddSequence(&object, 0x00089215,
                               {[&](CtnObject* item) {
                                  DicomSetInteger(item, 0x00280010, 8, VR_US);
                                  return DicomSetPixelDataBuffer(item, odd.data(), odd.size(), VR_OB);
                                }},
                               0));
  // Shows that the item exists beforehand, so its absence later is the work of FinishObject.
  ASSERT_EQ(SequenceItems(&object, 0x00089215).size(), 1u);
  CMediaCompression lossless(&CodecOf);
  lossless.SetType(IMediaCompression::kJpegLossless);
  ASSERT_TRUE(lossless.FinishObject(&object));
  // Lossless finishing leaves the photometric interpretation of the object alone.
  EXPECT_EQ(DicomGetText(&object, 0x00280004), L"RGB");
  std::vector<CtnObject*> items = SequenceItems(&object, 0x00880200);
  ASSERT_EQ(items.size(), 1u);
  // A fragment in the icon item shows that its pixels were compressed in place, though the object
  // itself has no pixel data.
  EXPECT_EQ(DicomCountFragments(items[0]), 1);
  EXPECT_TRUE(SequenceItems(&object, 0x00089215).empty());
  DicomCloseObject(&object);

  CMediaCompression compression(&CodecOf);
  SMediaImageFacts facts;
  facts.hasSlice = true;
  facts.description.colourLayout = 1;
  facts.description.ybr = true;
  facts.photometric = L"YBR_FULL_422";
  facts.lossyInfo = L"Lossy";
  facts.headerBitsAllocated = 8;
  // YBR_FULL_422, a lossy note and 8 bits select type 12, as in the table above. FinishObject
  // depends on this choice, so it has to come first.
  ASSERT_TRUE(compression.ChooseForImage(&facts));
  CtnObject lossy = NewObject();
  DicomSetText(&lossy, 0x00280004, L"RGB", L"", VR_CS);
  ASSERT_TRUE(compression.FinishObject(&lossy));
  // Lossy data stays in YBR, so the RGB set above must be replaced by what the compressed pixels
  // really hold.
  EXPECT_EQ(DicomGetText(&lossy, 0x00280004), L"YBR_FULL_422");
  DicomCloseObject(&lossy);

  // Without the attribute none is added.
  CtnObject bare = NewObject();
  ASSERT_TRUE(compression.FinishObject(&bare));
  // Starts as true, so that false can only come from the lookup.
  bool found = true;
  DicomGetText(&bare, 0x00280004, &found);
  EXPECT_FALSE(found);
  DicomCloseObject(&bare);
}

}  // namespace
