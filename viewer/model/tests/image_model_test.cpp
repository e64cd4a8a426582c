/*
 * Checks the small value types of the image model: the image type text with its setters and tests,
 * object kinds found by name, and archive states decoded from text or number. An SInfo splits its
 * text into a list of values, and the tests on it read those values; writing joins them again. It
 * may be assigned while another thread sets the source, and one test exercises that. The lookups
 * fall back to an unknown value for input they do not recognise.
 */
#include "viewer/model/image_model.h"

#include <gtest/gtest.h>

#include <functional>
#include <thread>

namespace {

using Info = CImageModel::SInfo;

TEST(ImageInfo, ReadsImageTypeTexts) {
  struct Case {
    const wchar_t* text;
    std::vector<std::wstring> values;
    bool localizer;
  };
  // Backslash and slash both separate values, and empty fields vanish, so A and C end up next to
  // each other. The list is padded to four values but not cut, as the case with five shows. Case
  // is kept in the values and ignored by the localizer test.
  const Case cases[] = {
      {L"ORIGINAL\\PRIMARY\\LOCALIZER", {L"ORIGINAL", L"PRIMARY", L"LOCALIZER", L""}, true},
      {L"original\\primary\\localizer", {L"original", L"primary", L"localizer", L""}, true},
      {L"A\\\\C", {L"A", L"C", L"", L""}, false},
      {L"DERIVED/SECONDARY\\AXIAL\\X\\EXTRA", {L"DERIVED", L"SECONDARY", L"AXIAL", L"X", L"EXTRA"},
       false},
      {L"", {L"", L"", L"", L""}, false},
      {L"\\\\", {L"", L"", L"", L""}, false},
  };
  for (const auto& c : cases) {
    Info info;
    info.SetFromText(c.text);
    EXPECT_EQ(info.GetValues(), c.values) << c.text;
    EXPECT_EQ(info.IsLocalizer(), c.localizer) << c.text;
  }
}

TEST(ImageInfo, WritesTextWithoutTrailingSeparators) {
  Info info;
  info.SetKeyImage();
  // Only three of the four values are filled, and the empty last one must not leave a separator at
  // the end.
  EXPECT_EQ(info.GetText(), L"DERIVED\\SECONDARY\\MV KEY IMAGES");
  info.Clear();
  EXPECT_EQ(info.GetText(), L"");
  info.SetFromText(L"A\\B");
  // The setter replaces the earlier A and B instead of adding to them.
  info.SetScannedDocument(nullptr);
  EXPECT_EQ(info.GetText(), L"ORIGINAL\\SECONDARY\\MV SCAN DOC");
}

TEST(ImageInfo, SettersAndTestsAgree) {
  struct Case {
    std::function<void(Info&)> set;
    std::function<bool(const Info&)> test;
  };
  const Case cases[] = {
      {&Info::SetReconstructionLocalizer, &Info::IsReconstructionLocalizer},
      {&Info::SetReconstruction, &Info::IsReconstruction},
      {&Info::SetMprLocalizer, &Info::IsMprLocalizer},
      {&Info::SetKeyImage, &Info::IsKeyImage},  // 3: read by the key-image kinds too
      {&Info::SetKeyImageCapture, &Info::IsKeyImageCapture},
      {&Info::SetFusionKeyImage, &Info::IsFusionKeyImage},
      {&Info::SetMissingKeyImage, &Info::IsMissingKeyImage},
      {&Info::SetDerivedSecondary, &Info::IsSecondary},  // 7: every setter writes SECONDARY
  };
  const std::size_t n = sizeof(cases) / sizeof(cases[0]);
  for (std::size_t i = 0; i < n; ++i) {
    Info info;
    cases[i].set(info);
    for (std::size_t j = 0; j < n; ++j) {
      // Row i is the setter and column j the test. Besides the diagonal, test 3 accepts setters 3
      // to 6 and test 7 accepts all of them. For setter 4, for example, tests 3, 4 and 7 are true
      // and the other five are false.
      const bool expected = i == j || (j == 3 && i >= 3 && i <= 6) || j == 7;
      EXPECT_EQ(cases[j].test(info), expected) << i << " " << j;
    }
  }
  Info mpr;
  mpr.SetFromText(L"DERIVED\\SECONDARY\\LOCALIZER\\MPR");
  EXPECT_TRUE(mpr.IsLocalizer());
  EXPECT_TRUE(mpr.IsMprLocalizer());
  Info reconstruction;
  reconstruction.SetReconstructionLocalizer();
  // A reconstruction localizer does not count as a plain localizer, whereas an MPR localizer does;
  // code asking IsLocalizer has to allow for this difference.
  EXPECT_FALSE(reconstruction.IsLocalizer());
  Info mprSet;
  mprSet.SetMprLocalizer();
  EXPECT_TRUE(mprSet.IsLocalizer());
}

TEST(ImageInfo, ScannedDocumentsComparisonScreenshotsAndBiplanes) {
  for (const wchar_t* text : {L"ORIGINAL\\SECONDARY\\MV SCAN DOC\\page",
                              L"ORIGINAL\\PRIMARY\\mv scanned document"}) {
    Info info;
    info.SetFromText(text);
    EXPECT_TRUE(info.IsScannedDocument()) << text;
  }
  Info info;
  info.SetFromText(L"X\\Y\\MV KEY IMAGES\\MV COMPARISON SCREENSHOT");
  EXPECT_TRUE(info.IsComparisonScreenshot());
  // The third value alone does not make a key-image capture; the fourth one tells the kinds apart.
  EXPECT_FALSE(info.IsKeyImageCapture());
  info.SetFromText(L"ORIGINAL\\PRIMARY\\BIPLANE B");
  EXPECT_TRUE(info.IsOriginalPrimary());
  EXPECT_TRUE(info.IsBiplaneB());
  EXPECT_FALSE(info.IsBiplaneA());
  info.SetFusion(L"Sagittal");
  // The plane name is written in upper case whatever the caller passes.
  EXPECT_EQ(info.GetText(), L"DERIVED\\SECONDARY\\SAGITTAL\\FUSION");
}

// The writer switches between two texts, only one of which is a localizer. If assignment took the
// values of one and the flag of the other, the comparison below would fail, so setting and copying
// must exclude each other.
TEST(ImageInfo, AssignmentCopiesValuesAndFlagAcrossThreads) {
  Info source;
  source.SetFromText(L"A\\B\\LOCALIZER\\D");
  Info target;
  std::thread writer([&] {
    for (int i = 0; i < 1000; ++i) source.SetFromText(i % 2 ? L"A\\B\\LOCALIZER\\D" : L"E\\F\\G\\H");
  });
  for (int i = 0; i < 1000; ++i) {
    target = source;
    const auto v = target.GetValues();
    // These checks do not return on failure, so join is still reached; destroying a thread that
    // can still be joined would end the program.
    EXPECT_TRUE(v[0] == L"A" || v[0] == L"E");
    EXPECT_EQ(target.IsLocalizer(), v[0] == L"A");
  }
  writer.join();
}

TEST(ObjectKinds, FromNames) {
  const std::pair<const wchar_t*, ObjectKind> cases[] = {
      {L"image", OBJECT_IMAGE},        {L"PST", OBJECT_PST},
      {L"sr", OBJECT_BASIC_TEXT_SR},   {L"basic text sr", OBJECT_BASIC_TEXT_SR},
      {L"Comprehensive SR", OBJECT_COMPREHENSIVE_SR}, {L"enhanced sr", OBJECT_ENHANCED_SR},
      {L"raw", OBJECT_RAW},            {L"Curve", OBJECT_CURVE},
      {L"pdf", OBJECT_PDF},            {L"Presentation", OBJECT_PRESENTATION},
      {L"NIO", OBJECT_NIO},            {L"", OBJECT_UNKNOWN},
      {nullptr, OBJECT_UNKNOWN},       {L"sr ", OBJECT_UNKNOWN},
  };
  // Names match as a whole and without regard to case, so the trailing space in the last entry
  // makes it unknown. The null name is replaced before it is streamed into the message.
  for (const auto& [name, kind] : cases) EXPECT_EQ(ObjectKindFromName(name), kind) << (name ? name : L"null");
}

TEST(ArchiveStates, DecodeNamesAndSettling) {
  EXPECT_EQ(ArchiveStateFromText(L"COLD2HOT"), ARCHIVE_COLD_TO_HOT);
  EXPECT_EQ(ArchiveStateFromText(L"hot"), ARCHIVE_HOT);
  EXPECT_EQ(ArchiveStateFromText(L"cold2hoterror"), ARCHIVE_COLD_TO_HOT_ERROR);
  EXPECT_EQ(ArchiveStateFromText(L"warm"), ARCHIVE_UNKNOWN);
  EXPECT_EQ(ArchiveStateFromText(nullptr), ARCHIVE_UNKNOWN);
  // The range runs past both ends of the valid codes 1 to 10. Valid codes decode to themselves,
  // and 5 is the only one of them that is not settled.
  for (int code = -1; code <= 12; ++code) {
    const bool valid = code >= 1 && code <= 10;
    EXPECT_EQ(DecodeArchiveState(code), valid ? code : ARCHIVE_UNKNOWN) << code;
    EXPECT_EQ(IsArchiveStateSettled(code), valid && code != 5) << code;
  }
}

}  // namespace
