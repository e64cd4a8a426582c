/*
 * Tests what the coders share: the ImageInfo record, the manager that builds a coder from a type
 * number, the answers of the base class and the guarded memory block. Size and type checks run
 * from tables of cases. The manager is one shared object with a process-wide lock counter, so
 * tests that touch it compare with values read beforehand and put back what they replace.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/sync/waitable.h"
#include "tessal/base/zor_lock.h"
#include "tessal/codecs/arc_ll.h"
#include "tessal/codecs/compressor_expander.h"
#include "tessal/codecs/generic_stl_allocator.h"
#include "tessal/codecs/image_info.h"
#include "tessal/codecs/tarsk_clar_vex.h"
#include "tessal/codecs/tce16ll.h"
#include "tessal/codecs/tce8ll.h"

namespace {

TEST(ImageInfoTest, DefaultsAndBoundedTexts) {
  ImageInfo info;
  EXPECT_STREQ(info.GetTransferSyntax(), "");
  EXPECT_EQ(info.GetNorvalePacsCompressionType(), 0);
  EXPECT_FALSE(info.IsCompressed());
  EXPECT_TRUE(info.IsXferSyntaxLittleEndian());
  EXPECT_TRUE(info.IsValueRepresentationOW());
  EXPECT_EQ(info.GetNumberOfFrames(), 1);
  EXPECT_FLOAT_EQ(info.GetRescaleSlope(), 1.0f);
  EXPECT_FLOAT_EQ(info.GetRescaleIntercept(), 0.0f);

  info.SetNorvalePacsCompressionType(27);
  EXPECT_TRUE(info.IsCompressed());
  // 300 characters exceed each of the three text fields, so the lengths read back are the limits:
  // 65, 98 and 17 characters.
  const std::string longText(300, 'x');
  info.SetTransferSyntax(longText.c_str());
  EXPECT_EQ(std::string(info.GetTransferSyntax()).size(), 65u);
  info.SetPhotoInterpret(longText.c_str());
  EXPECT_EQ(std::string(info.GetPhotoInterpret()).size(), 98u);
  info.SetModality(longText.c_str());
  EXPECT_EQ(std::string(info.GetModality()).size(), 17u);

  // The copy must carry the long text as well, not just the numbers.
  ImageInfo copy = info;
  EXPECT_STREQ(copy.GetPhotoInterpret(), info.GetPhotoInterpret());
}

struct FrameCase {
  const char* photometric;
  int samplesPerPixel;
  int rows, cols, bits;
  // Bytes in one frame.
  uint32_t expected;
};

void PrintTo(const FrameCase& c, std::ostream* os) {
  *os << '"' << c.photometric << "\" " << c.rows << "x" << c.cols << "x" << c.bits;
}

class FrameSizeTest : public ::testing::TestWithParam<FrameCase> {};

TEST_P(FrameSizeTest, FromPhotometricAndBits) {
  const FrameCase& c = GetParam();
  ImageInfo info;
  info.SetPhotoInterpret(c.photometric);
  info.SetSamplesPerPixel(c.samplesPerPixel);
  info.SetRows(c.rows);
  info.SetColumns(c.cols);
  info.SetBitsAllocated(c.bits);
  // Asked twice on purpose: once as a fresh calculation and once through the getter, which must
  // agree.
  EXPECT_EQ(info.CalculateFrameSize(), c.expected);
  EXPECT_EQ(info.GetFrameSize(), c.expected);
}

// Bits round up to whole bytes, so 12 bits in 2 x 2 pixels take 8 bytes, and 0 bits count as one
// byte. Samples per pixel follow the photometric text: CMYK at 16 bits takes 4 x 2 = 8 bytes for
// one pixel. An empty text uses the given count, and an unknown one with count 0 is taken as one
// sample. For YBR_FULL_422 an odd pixel count rounds up: 9 pixels give 19 bytes, not 18.
INSTANTIATE_TEST_SUITE_P(
    Cases, FrameSizeTest,
    ::testing::Values(FrameCase{"MONOCHROME2", 0, 4, 5, 16, 40},
                      FrameCase{"PALETTE COLOR", 0, 4, 5, 8, 20}, FrameCase{"RGB", 0, 2, 3, 8, 18},
                      FrameCase{"YBR_FULL", 0, 3, 3, 8, 27},
                      FrameCase{"YBR_FULL_422", 0, 3, 3, 8, 19},
                      FrameCase{"YBR_FULL_422", 0, 2, 2, 8, 8}, FrameCase{"ARGB", 0, 2, 2, 8, 16},
                      FrameCase{"CMYK", 0, 1, 1, 16, 8}, FrameCase{"", 3, 2, 2, 8, 12},
                      FrameCase{"", 0, 2, 2, 12, 8}, FrameCase{"MONOCHROME1", 0, 3, 3, 0, 9},
                      FrameCase{"XYZ", 0, 3, 3, 9, 18}));

// Each getter call stores nothing that may outlive a setter: 10 x 10 x 2 gives 200, doubling the
// rows gives 400 and three samples per pixel give 1200. A size kept from before would still answer
// 200.
TEST(ImageInfoTest, GeometryChangesClearCachedSize) {
  ImageInfo info;
  info.SetPhotoInterpret("MONOCHROME2");
  info.SetBitsAllocated(16);
  info.SetRows(10);
  info.SetColumns(10);
  EXPECT_EQ(info.GetFrameSize(), 200u);
  EXPECT_EQ(info.GetPixelSize(), 2u);
  info.SetRows(20);
  EXPECT_EQ(info.GetFrameSize(), 400u);
  info.SetPhotoInterpret("RGB");
  EXPECT_EQ(info.GetFrameSize(), 1200u);
  EXPECT_EQ(info.GetPixelSize(), 6u);
}

struct TypeCase {
  int type;
  const char* description;
};

void PrintTo(const TypeCase& c, std::ostream* os) {
  *os << "type " << c.type;
}

class GetCETest : public ::testing::TestWithParam<TypeCase> {};

TEST_P(GetCETest, BuildsTheCoderOfTheType) {
  ImageInfo info;
  info.SetRows(256);
  info.SetColumns(256);
  info.SetBitsAllocated(16);
  CEManager* manager = CEManager::GetCEManager();
  ASSERT_NE(manager, nullptr);
  // The caller owns the coder that GetCE returns.
  std::unique_ptr<MCompressorExpander> ce(manager->GetCE(GetParam().type, &info));
  ASSERT_NE(ce, nullptr);
  EXPECT_EQ(ce->GetType(), GetParam().type);
  EXPECT_STREQ(ce->GetDescription(), GetParam().description);
  EXPECT_EQ(ce->GetErrorCode(), 0);
  EXPECT_STREQ(ce->GetErrorText(), "No error has occurred");
}

// Types 20 and 22, like 21 and 23, share a class and its description, so the type number is what
// tells them apart in this test.
INSTANTIATE_TEST_SUITE_P(
    Types, GetCETest,
    ::testing::Values(TypeCase{20, "16 bit lossless:  Adaptive, tables"},
                      TypeCase{22, "16 bit lossless:  Adaptive, tables"},
                      TypeCase{21, "8 bit lossless:  Adaptive, tables 0, 10, 1, 2, 3"},
                      TypeCase{23, "8 bit lossless:  Adaptive, tables 0, 10, 1, 2, 3"},
                      TypeCase{24, "12 bit lossless: ARC"}, TypeCase{25, "16 bit lossless: ARC"},
                      TypeCase{27, "Multi-Resolution, 16 bit lossless: Adaptive, tables"},
                      TypeCase{29, "RGB Planar 8 bit lossless:  Adaptive, tables 0, 10, 1, 2"}));

TEST(CEManagerTest, ClassesAndUnknownTypes) {
  ImageInfo info;
  info.SetRows(200);
  info.SetColumns(200);
  CEManager* manager = CEManager::GetCEManager();
  EXPECT_EQ(manager, CEManager::GetCEManager());
  const int before = manager->GetErrorCode();
  // The list takes numbers just outside the known range and the gaps inside it. Such a type gives
  // a null pointer and leaves the manager's error code alone.
  for (int type : {0, 19, 26, 28, 30, -1}) {
    EXPECT_EQ(manager->GetCE(type, &info), nullptr) << type;
  }
  EXPECT_EQ(manager->GetErrorCode(), before);

  std::unique_ptr<MCompressorExpander> ce(manager->GetCE(27, &info));
  EXPECT_NE(dynamic_cast<Tarsk_Clar_Vex*>(ce.get()), nullptr);
  ce.reset(manager->GetCE(29, &info));
  // TCePlanarRgb derives from TCe8Ll, so the cast has to name the derived class to prove that type
  // 29 got its own coder.
  EXPECT_NE(dynamic_cast<TCePlanarRgb*>(ce.get()), nullptr);
  ce.reset(manager->GetCE(23, &info));
  EXPECT_NE(dynamic_cast<TCe8Ll*>(ce.get()), nullptr);
  ce.reset(manager->GetCE(24, &info));
  EXPECT_NE(dynamic_cast<ARC12ll*>(ce.get()), nullptr);
  ce.reset(manager->GetCE(25, &info));
  EXPECT_NE(dynamic_cast<ARC16ll*>(ce.get()), nullptr);
  EXPECT_STREQ(manager->GetErrorText(), "No error has occurred");
}

// A creation lock that cannot be had within its 60000 ms is counted and the manager is still
// handed out.
DWORD g_askedWait = 0;
// Stands in for the real wait: it notes the time asked for and reports a time-out at once, so the
// test does not last the full 60000 ms.
DWORD ExpireAtOnce(plat::Waitable&, DWORD milliseconds) {
  g_askedWait = milliseconds;
  return WAIT_TIMEOUT;
}

TEST(CEManagerTest, LockTimeOutIsCountedAndNotFatal) {
  CEManager* manager = CEManager::GetCEManager();
  // The counter is static and other tests may have raised it, so only the increase counts.
  const int32_t before = CZorMutex::s_nTimedOutCount.load();
  const ZorWaitFunction previous = SetZorWaitFunction(&ExpireAtOnce);
  CEManager* again = CEManager::GetCEManager();
  // Restored before the checks, because any lock taken while the replacement is in place would
  // time out as well.
  SetZorWaitFunction(previous);
  EXPECT_EQ(again, manager);
  EXPECT_EQ(g_askedWait, LockTimeOut);
  // (the "Deadlock detected" report's own registry lock runs out too)
  EXPECT_GE(CZorMutex::s_nTimedOutCount.load(), before + 1);
}

TEST(CompressorExpanderTest, ErrorTextsAndNominalRatios) {
  EXPECT_STREQ(MCompressorExpander::ErrorText(5), "Not prepared for comression");
  EXPECT_STREQ(MCompressorExpander::ErrorText(17), "Invalid Checksum");
  EXPECT_STREQ(MCompressorExpander::ErrorText(18),
               "Input image dimension too small for Multi-Resolution compression");
  EXPECT_STREQ(MCompressorExpander::ErrorText(21),
               "Destination buffer too small to complete request");

  ImageInfo plain;
  plain.SetBitsStored(12);
  // Each copy changes one property of the 12-bit image. The CT modality alone, or 14 stored bits
  // alone, lowers the ratio of the 16-bit coder from 2.5 to 1.9.
  ImageInfo ct = plain;
  ct.SetModality("CT");
  ImageInfo deep = plain;
  deep.SetBitsStored(14);
  EXPECT_FLOAT_EQ(TCe16Ll(&plain).GetNominalRatio(), 2.5f);
  EXPECT_FLOAT_EQ(TCe16Ll(&ct).GetNominalRatio(), 1.9f);
  EXPECT_FLOAT_EQ(TCe16Ll(&deep).GetNominalRatio(), 1.9f);
  EXPECT_FLOAT_EQ(TCe8Ll(&plain).GetNominalRatio(), 1.8f);
  EXPECT_FLOAT_EQ(ARC16ll(&plain).GetNominalRatio(), 2.0f);
}

// A coder without levels still answers the level calls: expanding a level fails, sizes for level 3
// are those of the whole image, and SetLevel(2) is accepted and remembered although the level
// count is 0.
TEST(CompressorExpanderTest, BaseAnswersOfTheSingleResolutionCoders) {
  ImageInfo info;
  info.SetRows(7);
  info.SetColumns(9);
  ARC16ll arc(&info);
  size_t s = 4, d = 4;
  uint8_t buf[4] = {};
  EXPECT_FALSE(arc.ExpandLevel(buf, &s, buf, &d, 1));
  EXPECT_EQ(arc.GetLevelCount(), 0);
  EXPECT_EQ(arc.GetLevelDataSize(0), 0u);
  EXPECT_EQ(arc.FindLevel(7, 9), 0);
  EXPECT_EQ(arc.GetRows(3), 7);
  EXPECT_EQ(arc.GetColumns(3), 9);
  EXPECT_TRUE(arc.SetLevel(2));
  EXPECT_EQ(arc.GetRequestedLevel(), 2);
  // x and flag start at values other than the expected ones, so the call has to write them to
  // pass.
  int rows = 0, cols = 0, x = 1, y = 1;
  bool flag = true;
  EXPECT_TRUE(arc.GetExpandedSize(&rows, &cols, &x, &y, &flag));
  EXPECT_EQ(rows, 7);
  EXPECT_EQ(cols, 9);
  EXPECT_EQ(x, 0);
  EXPECT_FALSE(flag);
  EXPECT_FLOAT_EQ(TCe16Ll(&info).GetExpandRatio(), 0.0f);

  // A coder can be built without an image, but preparing it fails with error 4.
  TCe16Ll noImage(nullptr);
  EXPECT_FALSE(noImage.GetExpandedSize(&rows, &cols, &x, &y, &flag));
  EXPECT_FALSE(noImage.PrepareCompress());
  EXPECT_EQ(noImage.GetErrorCode(), 4);
}

TEST(GuardedBlockTest, GuardsAreCheckedOnRelease) {
  CGuardedBlock block;
  ASSERT_TRUE(block.Allocate(10, GetCEAllocator()));
  EXPECT_TRUE(block.Verify());
  EXPECT_EQ(block.Size(), 10u);
  uint8_t* data = block.Data();
  // Shows the layout around the data: one text starts 12 bytes before it and another directly
  // after its 10 bytes. Both are read as C strings, so their terminators belong to the guards.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(data - 12)), "1357924");
  EXPECT_EQ(std::string(reinterpret_cast<char*>(data + 10)), "4297531");

  data[10] = 'X';  // an overrun into the tail guard
  EXPECT_FALSE(block.Verify());
  // Release refuses a block with a broken guard and keeps it allocated. Writing back the '4', the
  // first character of the tail guard, makes the second release succeed.
  EXPECT_FALSE(block.Release());
  EXPECT_TRUE(block.IsAllocated());
  data[10] = '4';
  EXPECT_TRUE(block.Release());
  EXPECT_FALSE(block.IsAllocated());
}

}  // namespace
