/*
 * Checks the modules that describe references to other objects, along with the font and creator
 * modules. The central idea is the frame key: adding a reference with frame numbers stores one
 * item per frame under "uid.frame", CollapseFrames joins them into one item under the plain UID,
 * and reading a file splits them again. SDocument carries one such sequence through a real file,
 * which dcmdump and a second SDocument then read. The remaining tests cover series lookups and
 * conversions in memory.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "viewer/dicom/stored_object_helpers.h"

namespace fs = std::filesystem;

namespace {

// The error stream is merged into the result, so a complaint from dcmdump appears in the message
// of the failing check.
std::string Shell(const std::string& command) {
  std::string out;
  if (FILE* p = ::popen((command + " 2>&1").c_str(), "r")) {
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
  }
  return out;
}

// Makes a reference on the heap, which the tests hand to a sequence and do not delete themselves.
// With no frames given, the frame number attribute stays unset rather than set to an empty list.
SReferencedSOPModule* Reference(const wchar_t* uid, std::vector<std::int64_t> frames = {}) {
  auto* item = new SReferencedSOPModule;
  item->referencedSopClassUid.Set(L"1.2.840.10008.5.1.4.1.1.2");
  item->referencedSopInstanceUid.Set(uid);
  if (!frames.empty()) item->referencedFrameNumber.Set(frames);
  return item;
}

std::vector<std::wstring> Keys(const SReferencedSOPSequence& s) {
  std::vector<std::wstring> keys;
  s.GetKeys(keys);
  return keys;
}

// A document holding one referenced-image sequence, written as a stored object.
struct SDocument : CDicomModule {
  // Passing this ties the attributes to the module, which is how export and import reach them. The
  // class and instance UIDs are needed because the meta header of a DICOM file names both.
  SDocument()
      : CDicomModule(L"SDocument"), sopClass(DcmTag(0x0008, 0x0016), this),
        sopInstance(DcmTag(0x0008, 0x0018), this), images(DcmTag(0x0008, 0x1140), this) {}
  TDicomString sopClass, sopInstance;
  SReferencedSOPSequence images;
};

TEST(ReferencedSOPSequence, FramesSplitAndCollapse) {
  SReferencedSOPSequence s(DcmTag(0x0008, 0x1140), nullptr);
  // Frames 5 and 2 are given out of order on purpose: the keys, and later the collapsed frame
  // list, come back ascending.
  EXPECT_TRUE(s.AddItem(Reference(L"1.2.3", {5, 2})));
  EXPECT_EQ(Keys(s), (std::vector<std::wstring>{L"1.2.3.2", L"1.2.3.5"}));
  EXPECT_TRUE(s.FindItem(L"1.2.3.5")->frameSplit);
  // A split reference is not yet the instance.
  EXPECT_FALSE(s.ContainsKey(L"1.2.3"));
  EXPECT_TRUE(s.CollapseFrames());
  EXPECT_EQ(Keys(s), std::vector<std::wstring>{L"1.2.3"});
  EXPECT_EQ(s.FindItem(L"1.2.3")->referencedFrameNumber.Value(), (std::vector<std::int64_t>{2, 5}));

  // Without frames, then split into three.
  EXPECT_TRUE(s.AddItem(Reference(L"7.8")));
  // A count instead of a list numbers the frames from zero, so 3 gives the keys .0, .1 and .2 in
  // place of the plain one. An empty or unknown UID is refused.
  EXPECT_TRUE(s.AddFrames(L"7.8", 3));
  EXPECT_EQ(Keys(s), (std::vector<std::wstring>{L"1.2.3", L"7.8.0", L"7.8.1", L"7.8.2"}));
  EXPECT_FALSE(s.AddFrames(L"", 3));
  EXPECT_FALSE(s.AddFrames(L"9.9", 3));

  struct Split {
    const wchar_t* uid;
    const wchar_t* base;
    std::int64_t frame;
  } splits[] = {{L"1.2.3.17", L"1.2.3", 17}, {L"12345", L"", -1}};
  for (const auto& c : splits) {
    SReferencedSOPModule m;
    m.referencedSopInstanceUid.Set(c.uid);
    // Starting from 0 shows that the -1 expected for "12345" is really written by the call.
    std::int64_t frame = 0;
    EXPECT_EQ(m.SplitFrameKey(&frame), c.base);
    EXPECT_EQ(frame, c.frame);
  }
}

TEST(ReferencedSOPSequence, CollapsedFramesAndPrivateValuesReachTheFile) {
  const fs::path dir = fs::temp_directory_path() / ("zor-refs-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  ::setenv("XDG_CACHE_HOME", (dir / "cache").c_str(), 1);
  SDocument doc;
  doc.sopClass.Set(L"1.2.840.10008.5.1.4.1.1.88.59");
  doc.sopInstance.Set(L"1.2.9");
  auto* ref = Reference(L"1.2.3", {5, 2});
  ref->privateCreator.Set(L"Tarvix_Yq");
  ref->privateReference.Set(4);
  doc.images.AddItem(ref);
  // Collapsing before the export puts both frames into one item, so the file holds the single
  // value 2\5. The private value set before the split has to survive this joining too.
  doc.images.CollapseFrames();
  EXPECT_EQ(doc.images.FindItem(L"1.2.3")->GetPrivateReferenceValue(), 4);
  const fs::path file = dir / "refs.dcm";
  ASSERT_TRUE(doc.ExportToFile(file.wstring(), 0x84));
  const std::string dump = Shell("dcmdump " + file.string());
  EXPECT_NE(dump.find("(0008,1160) IS [2\\5]"), std::string::npos) << dump;
  EXPECT_NE(dump.find("(0075,0010) LO [Tarvix_Yq]"), std::string::npos) << dump;
  // A private creator at (0075,0010) reserves the elements (0075,1000) to (0075,10ff) for its
  // owner, which is why the private reference is found at 1092.
  EXPECT_NE(dump.find("(0075,1092) IS [4]"), std::string::npos) << dump;

  // Read back, the reference is split per frame again, each keeping the private values.
  SDocument back;
  ASSERT_TRUE(back.ImportFromFile(file.wstring(), 0));
  EXPECT_EQ(Keys(back.images), (std::vector<std::wstring>{L"1.2.3.2", L"1.2.3.5"}));
  ASSERT_NE(back.images.FindItem(L"1.2.3.5"), nullptr);
  EXPECT_EQ(back.images.FindItem(L"1.2.3.5")->GetPrivateReferenceValue(), 4);
  // The creator's name is compared with its case: "tarvix_yq" does not own the value, so 0 comes
  // back although 4 is set.
  SReferencedSOPModule lower;
  lower.privateCreator.Set(L"tarvix_yq");
  lower.privateReference.Set(4);
  EXPECT_EQ(lower.GetPrivateReferenceValue(), 0);
  fs::remove_all(dir);
}

TEST(ReferencedSeries, LookupsAndReferencedImages) {
  SReferencedSeriesSequenceSOP series(DcmTag(0x0008, 0x1115), nullptr);
  SReferencedSeriesModuleSOP* s1 = FindOrAddSeries(&series, L"1.1", true);
  ASSERT_NE(s1, nullptr);
  // A repeated call returns the existing series, so callers can ask for it again without creating
  // a duplicate. With false as the last argument an unknown series is not created.
  EXPECT_EQ(FindOrAddSeries(&series, L"1.1", true), s1);
  EXPECT_EQ(FindOrAddSeries(&series, L"2.2", false), nullptr);
  EXPECT_EQ(FindOrAddSeries(nullptr, L"1.1", true), nullptr);
  // The fourth argument names a presentation state that applies to the image. It becomes a nested
  // reference whose class is Grayscale Softcopy Presentation State Storage; an empty UID, as in
  // the next call, adds no nested item.
  SReferencedSOPModule* image =
      AddReferencedImage(&s1->referencedSopSequence, L"1.2.840.10008.5.1.4.1.1.2", L"1.1.7", L"9.9", 0);
  ASSERT_NE(image, nullptr);
  ASSERT_NE(image->referencedSopSequence.FindItem(L"9.9"), nullptr);
  EXPECT_EQ(image->referencedSopSequence.FindItem(L"9.9")->referencedSopClassUid.Value(),
            L"1.2.840.10008.5.1.4.1.1.11.1");
  SReferencedSOPModule* plain =
      AddReferencedImage(&s1->referencedSopSequence, L"1.2.840.10008.5.1.4.1.1.2", L"1.1.8", L"", 0);
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(plain->referencedSopSequence.GetItemCount(), 0u);
  // 1.1.8 was added just above. Unlike FindOrAddSeries, a second add of the same instance is
  // expected to give null and not the existing item.
  EXPECT_EQ(AddReferencedImage(&s1->referencedSopSequence, L"x", L"1.1.8", nullptr, 0), nullptr);
  EXPECT_TRUE(series.ContainsSeries(L"1.1"));
  EXPECT_TRUE(series.ContainsInstance(L"1.1", L"1.1.7"));
  EXPECT_FALSE(series.ContainsInstance(L"2.2", L"1.1.7"));
  EXPECT_EQ(series.FindSeriesOfInstance(L"1.1.8"), L"1.1");
  EXPECT_EQ(series.FindSeriesOfInstance(L"3.3"), L"");
}

TEST(FontModules, ConversionsAtTheScreenResolution) {
  // The sizes below hold at 96 dpi alone, so another resolution stops the test here instead of
  // failing number by number.
  ASSERT_EQ(ScreenDpiY(), 96);
  AnnotationFontDescription d;
  d.height = -16;
  d.bold = 1;
  d.underline = 1;
  SWinFontModule win;
  ASSERT_TRUE(win.SetFromFontDescription(&d));
  // Bold and underline together give style 5, and the negative height is stored as its magnitude,
  // 16.
  EXPECT_EQ(win.style.Value(), 5);
  EXPECT_EQ(win.height.Value(), 16);
  std::wstring face;
  EXPECT_TRUE(win.GetFaceName(&face));
  EXPECT_EQ(face, L"Arial");
  // At this resolution the size is half the height, so 16 gives 8. Heights 1 and 0, whose
  // whole-number half is 0, give 24 instead.
  struct ToQB {
    int height, size;
  } toQb[] = {{16, 8}, {1, 24}, {0, 24}, {-48, 24}};
  for (const auto& c : toQb) {
    win.height.Set(c.height);
    SQB4400FontModule qb;
    ASSERT_TRUE(win.ConvertToQB4400(&qb));
    EXPECT_EQ(qb.size.Value(), c.size) << c.height;
    EXPECT_EQ(qb.fontName.Value(), L"dialog");
  }
  // The way back doubles: 12 gives 24 and 8 gives 16. Size 0 is treated like 12, so the fallback
  // here is a height of 24, not a size of 24.
  struct FromQB {
    int size, height;
  } fromQb[] = {{12, 24}, {0, 24}, {8, 16}};
  for (const auto& c : fromQb) {
    SQB4400FontModule qb;
    qb.size.Set(c.size);
    SWinFontModule w;
    ASSERT_TRUE(w.SetFromQB4400(&qb));
    EXPECT_EQ(w.height.Value(), c.height) << c.size;
    EXPECT_EQ(w.color.Value(), 0xFFFFFF);
  }
  EXPECT_FALSE(win.SetFromFontDescription(nullptr));
  SQB4400FontModule direct;
  d.height = 16;
  EXPECT_TRUE(direct.SetFromFontDescription(&d));
  EXPECT_EQ(direct.size.Value(), 8);
}

TEST(CreatorModule, FillsTheEquipment) {
  CDicomModule parent(L"SParent");
  // Handing over the parent is enough to make the creator's attributes part of it; no AddProperty
  // call follows, yet the last check finds the manufacturer by tag through the parent.
  SCreatorModule creator(&parent);
  ASSERT_TRUE(FillCreatorModule(&creator, CombineDateAndTime(ParseDateText(L"20261219"),
                                                             ParseTimeText(L"120000"))));
  EXPECT_EQ(creator.manufacturer.Value(), L"Norvale Healthcare IT Radiology");
  EXPECT_EQ(creator.manufacturerModelName.Value(), L"Veltrana PACS Yq");
  EXPECT_FALSE(creator.softwareVersions.Value().empty());
  EXPECT_EQ(creator.instanceCreationDate.ToString(), L"20261219");
  EXPECT_EQ(creator.instanceCreationTime.ToString(), L"120000");
  // Found through the outer module.
  EXPECT_EQ(parent.FindProperty(DcmTag(0x0008, 0x0070)), &creator.manufacturer);
}

}  // namespace
