/*
 * Feeds control text to a CConfigFileLoader, splits its multi-frame images and overlays, and reads
 * the resulting sections back by name. The split works on the loader itself, so later checks in a
 * test build on the sections that earlier calls added or changed. Section names count from 1,
 * while the parsers give indices from 0.
 */
#include "viewer/model/multi_frame_sections.h"

#include <gtest/gtest.h>

#include "viewer/model/config_file_loader.h"

namespace {

std::wstring Value(CConfigFileLoader& file, const wchar_t* section, const wchar_t* key) {
  return file.GetValue(section, key).value_or(L"<missing>");
}

TEST(ModelMultiFrameSections, NamesAreRecognisedWithoutRegardToCase) {
  int s = -1, i = -1, o = -1;
  // Both indices are one less than in the name: image#3#2 gives 2 and 1.
  EXPECT_TRUE(ParseImageSectionName(L"image#3#2", s, i));
  EXPECT_EQ(s, 2);
  EXPECT_EQ(i, 1);
  EXPECT_TRUE(ParseOverlaySectionName(L"OVERLAY#1#5#3", s, i, o));
  EXPECT_EQ(o, 2);
  // Refused are a missing or empty second number, letters in or after a number, another prefix,
  // and the number 0, which would give index -1.
  for (const wchar_t* bad : {L"IMAGE#3", L"IMAGE#3#", L"IMAGE#a#1", L"IMAGE#1#1x", L"IMAGES#1#1",
                             L"IMAGE#0#1", L"SERIES#1"})
    EXPECT_FALSE(ParseImageSectionName(bad, s, i)) << bad;
}

TEST(ModelMultiFrameSections, AnImageSplitsIntoFramesOnceAndAgainWithoutSuffixes) {
  CConfigFileLoader file;
  file.LoadControlMessage(
      L"[IMAGE#2#1]\nNUMBER_OF_FRAMES=3\nImage ID=X\nImage File=f.dcm\nImage ID Number=1\n", false);
  // The given section itself becomes frame 1, so three frames add two sections, and its own id
  // changes from X to X.1.
  SplitMultiFrameImage(&file, file.GetSection(L"IMAGE#2#1"));
  EXPECT_EQ(Value(file, L"IMAGE#2#2", L"Image ID"), L"X.2");
  EXPECT_EQ(Value(file, L"IMAGE#2#3", L"Image ID"), L"X.3");
  EXPECT_EQ(Value(file, L"IMAGE#2#3", L"Frame Number"), L"3");
  EXPECT_EQ(Value(file, L"IMAGE#2#3", L"Image File"), L"f.dcm");
  EXPECT_EQ(Value(file, L"IMAGE#2#1", L"Image ID"), L"X.1");
  EXPECT_EQ(Value(file, L"IMAGE#2#1", L"Frame Number"), L"1");
  for (const wchar_t* s : {L"IMAGE#2#1", L"IMAGE#2#2", L"IMAGE#2#3"})
    EXPECT_EQ(Value(file, s, L"MF_ORIGINAL_SOP_UID"), L"X") << s;

  // Again: the frames exist, the first keeps its id, its numbers are set again.
  file.SetValue(L"IMAGE#2#1", L"Frame Number", L"9");
  // A second suffix would make the id X.1.1. The 9 set above must turn back into 1.
  SplitMultiFrameImage(&file, file.GetSection(L"IMAGE#2#1"));
  EXPECT_EQ(Value(file, L"IMAGE#2#1", L"Image ID"), L"X.1");
  EXPECT_EQ(Value(file, L"IMAGE#2#1", L"Frame Number"), L"1");
  EXPECT_EQ(file.FindSections(L"IMAGE#").size(), 3u);

  // The exploder's frame record.
  std::unique_ptr<CBasicControlSection> frame =
      BuildFrameSection(*file.GetSection(L"IMAGE#2#2"), 1, 0, 4);
  ASSERT_NE(frame, nullptr);
  // The last argument counts from 0, so 4 gives image and frame number 5. The original number 2 is
  // that of the source, IMAGE#2#2.
  EXPECT_EQ(frame->GetName(), L"IMAGE#2#5");
  EXPECT_EQ(frame->GetData(L"Image ID Number", L""), L"5");
  EXPECT_EQ(frame->GetData(L"Original Image ID Number", L""), L"2");
  EXPECT_EQ(frame->GetData(L"Frame Number", L""), L"5");
}

TEST(ModelMultiFrameSections, OverlaysGoToTheirFrameImages) {
  CConfigFileLoader first, second;
  first.LoadControlMessage(
      L"[OVERLAY#1#1#1]\nNumber Of Frames=2\nImage Frame Origin=5\n"
      L"[OVERLAY#1#1#2]\nNumber Of Frames=1\nImage Frame Origin=7\n"
      L"[OVERLAY#1#1#4]\nNumber Of Frames=1\nImage Frame Origin=8\n",
      false);
  // A frame goes to the image at origin plus frame offset: overlay 1 starts at image 5 and has two
  // frames, so it reaches images 5 and 6.
  SplitMultiFrameOverlays(first, &second, 0);
  EXPECT_TRUE(first.HasSection(L"OVERLAY#1#5#1"));
  EXPECT_TRUE(first.HasSection(L"OVERLAY#1#6#1"));
  EXPECT_TRUE(second.HasSection(L"OVERLAY#1#6#1"));
  EXPECT_EQ(Value(second, L"OVERLAY#1#6#1", L"Original Overlay Number"), L"1");
  // Overlay 2 of image 7: image 7 carries no overlay 1, so it becomes its overlay 1.
  EXPECT_TRUE(first.HasSection(L"OVERLAY#1#7#1"));
  EXPECT_FALSE(first.HasSection(L"OVERLAY#1#8#1"));  // stops at the missing overlay 3

  // A 2-frame overlay 3 whose frame images carry overlays 1 and 2 becomes their overlay 3.
  CConfigFileLoader files;
  files.LoadControlMessage(L"[OVERLAY#2#4#1]\n[OVERLAY#2#4#2]\n[OVERLAY#2#5#1]\n[OVERLAY#2#5#2]\n",
                           false);
  CConfigFileLoader arriving;
  arriving.LoadControlMessage(L"[OVERLAY#2#1#3]\nNumber Of Frames=2\nImage Frame Origin=4\n",
                              false);
  // The second target may be null, as here.
  AddOverlaySectionToFiles(*arriving.GetSection(L"OVERLAY#2#1#3"), files, nullptr);
  EXPECT_TRUE(files.HasSection(L"OVERLAY#2#4#3"));
  EXPECT_TRUE(files.HasSection(L"OVERLAY#2#5#3"));
}

}  // namespace
