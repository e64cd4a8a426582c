/*
 * Checks overlay display settings as text, as a control file section and as entries of the
 * process-wide registry, together with the overlay sections that the registry lists. Settings
 * reach the registry through ApplyToRegistry, and SelectOverlays then uses the stored mode to pick
 * the overlays of one image. A section enters the registry when it is constructed and leaves it
 * with its last Release. The tests therefore hold raw pointers and must balance every reference,
 * or the final HasSections checks fail.
 */
#include "viewer/model/overlay_settings.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <thread>

#include "viewer/model/config_file_loader.h"

namespace {

// Keys of their own per test: the registry is process-wide.
std::wstring Key(const char* name) {
  // Widens the name character by character, which is enough for the plain ASCII names used here.
  return L"overlay-test-" + std::wstring(name, name + std::strlen(name));
}

TEST(ModelOverlaySettings, TextForms) {
  // The text is a mode and an active overlay, split at semicolons, with empty parts skipped. An
  // unknown mode or an empty text gives OMM_ALL. The second part counts as an index in position
  // mode and as a label in label mode, so "bogus;7" leaves the index at -1.
  const struct {
    const wchar_t* text;
    int mode, index;
    const wchar_t *label, *back;
  } cases[] = {
      {L"OMM_NONE;", OMM_NONE, -1, L"", L"OMM_NONE;"},
      {L"OMM_POSITION;3", OMM_POSITION, 3, L"", L"OMM_POSITION;3"},
      {L"OMM_LABEL;Mask A", OMM_LABEL, -1, L"Mask A", L"OMM_LABEL;Mask A"},
      {L"OMM_ALL;", OMM_ALL, -1, L"", L"OMM_ALL;"},
      {L"bogus;7", OMM_ALL, -1, L"", L"OMM_ALL;"},
      {L";;OMM_POSITION;;2", OMM_POSITION, 2, L"", L"OMM_POSITION;2"},
      {L"", OMM_ALL, -1, L"", L"OMM_ALL;"},
  };
  for (const auto& c : cases) {
    SOverlayDisplaySettings s;
    s.key = L"kept?";
    s.FromText(c.text);
    EXPECT_EQ(s.mode, c.mode) << c.text;
    EXPECT_EQ(s.activeIndex, c.index) << c.text;
    EXPECT_EQ(s.activeLabel, c.label) << c.text;
    // The text carries no key and reading it clears the old one, so a caller has to set the key
    // after FromText.
    EXPECT_EQ(s.key, L"") << c.text;
    EXPECT_EQ(s.ToText(), c.back) << c.text;
  }
  // A mode number out of range is named OMM_POSITION, whereas an unknown mode name reads as
  // OMM_ALL.
  EXPECT_STREQ(OverlayModeName(9), L"OMM_POSITION");
}

TEST(ModelOverlaySettings, ControlFileSection) {
  for (const char* locale : {"C", "de_DE.UTF-8"}) {
    // A locale that is not installed makes setlocale return null and is skipped, so a machine
    // without the German one checks "C" alone.
    if (!std::setlocale(LC_ALL, locale)) continue;
    SOverlayDisplaySettings s;
    s.key = L"k";
    s.mode = OMM_POSITION;
    s.activeIndex = 4;
    CConfigFileLoader file;
    ASSERT_TRUE(s.SaveToSection(&file));
    EXPECT_EQ(file.GetValue(L"DICOM Overlay", L"Overlay Mode"), L"OMM_POSITION");
    EXPECT_EQ(file.GetValue(L"DICOM Overlay", L"Active Overlay"), L"4");
    SOverlayDisplaySettings back;
    // The key comes from the argument, not from the file.
    back.LoadFromSection(L"k", &file);
    EXPECT_EQ(back.mode, OMM_POSITION);
    EXPECT_EQ(back.activeIndex, 4);
    EXPECT_EQ(back.key, L"k");
  }
  // The locale belongs to the whole process and would carry over into later tests.
  std::setlocale(LC_ALL, "C");
  // A stored label mode loads as position mode with index 0. An unknown mode name gives OMM_ALL
  // but still takes the key, while an empty or absent mode leaves the key empty as well. With
  // OMM_NONE the active overlay 2 is ignored and the index stays -1.
  const struct {
    const wchar_t* section;
    int mode, index;
    const wchar_t* key;
  } loads[] = {
      {L"[DICOM Overlay]\nOverlay Mode=OMM_LABEL\nActive Overlay=Mask\n", OMM_POSITION, 0, L"k"},
      {L"[DICOM Overlay]\nOverlay Mode=Nonsense\n", OMM_ALL, -1, L"k"},
      {L"[DICOM Overlay]\nOverlay Mode=\n", OMM_ALL, -1, L""},
      {L"[Other]\nx=1\n", OMM_ALL, -1, L""},
      {L"[DICOM Overlay]\nOverlay Mode=OMM_NONE\nActive Overlay=2\n", OMM_NONE, -1, L"k"},
  };
  for (const auto& l : loads) {
    CConfigFileLoader file;
    ASSERT_TRUE(file.LoadControlMessage(l.section, false));
    SOverlayDisplaySettings s;
    s.LoadFromSection(L"k", &file);
    EXPECT_EQ(s.mode, l.mode) << l.section;
    EXPECT_EQ(s.activeIndex, l.index) << l.section;
    EXPECT_EQ(s.key, l.key) << l.section;
  }
  SOverlayDisplaySettings s;
  // A null file is allowed and leaves the default mode.
  s.LoadFromSection(L"", nullptr);
  EXPECT_EQ(s.mode, OMM_ALL);
  s.mode = OMM_LABEL;
  s.activeLabel = L"L";
  CConfigFileLoader file;
  s.SaveToSection(&file);
  // The same entry holds the label in label mode and the index in position mode.
  EXPECT_EQ(file.GetValue(L"DICOM Overlay", L"Active Overlay"), L"L");
}

TEST(ModelOverlayRegistry, SectionsModesAndSelection) {
  const std::wstring key = Key("selection");
  EXPECT_FALSE(OverlayRegistry::HasSections(key));
  EXPECT_EQ(OverlayRegistry::GetOverlayName(key, 0), L"");
  auto* a = new SImageOverlaySection(key, 1, 0, 0, 0, false, 0x6000, L"Mask");
  auto* b = new SImageOverlaySection(key, 1, 0, 1, 0, false, 0x6002, L"Curve");
  auto* c = new SImageOverlaySection(key, 1, 0, 2, 3, true, 0x6004, L"Overlay 4");
  // Belongs to another image: it must not be selected below, but it counts for the labels and the
  // highest index of the key.
  auto* other = new SImageOverlaySection(key, 2, 0, 0, 1, false, 0x6000, L"Mask");
  EXPECT_TRUE(OverlayRegistry::HasSections(key));
  // Never set: position mode with index 0, the first overlay.
  EXPECT_EQ(OverlayRegistry::GetMode(key), OMM_POSITION);
  EXPECT_EQ(OverlayRegistry::GetIndex(key), 0);
  SOverlayDisplaySettings fromRegistry;
  fromRegistry.FromRegistry(key);
  EXPECT_EQ(fromRegistry.mode, OMM_POSITION);
  EXPECT_EQ(fromRegistry.activeIndex, 0);
  std::vector<int> ordinals, indices;
  // Sections a and b both have index 0, so position 0 selects two overlays, and the index is
  // listed once for each.
  EXPECT_EQ(OverlayRegistry::SelectOverlays(key, 1, 0, ordinals, indices), 2);
  EXPECT_EQ(ordinals, (std::vector<int>{0, 1}));
  EXPECT_EQ(indices, (std::vector<int>{0, 0}));

  SOverlayDisplaySettings all;
  all.key = key;
  all.mode = OMM_ALL;
  all.ApplyToRegistry();
  EXPECT_EQ(OverlayRegistry::SelectOverlays(key, 1, 0, ordinals, indices), 3);
  EXPECT_EQ(ordinals, (std::vector<int>{0, 1, 2}));
  // In this mode the index 0 shared by a and b is listed once, followed by the 3 of c.
  EXPECT_EQ(indices, (std::vector<int>{0, 3}));
  EXPECT_EQ(OverlayRegistry::GetIndex(key), -1);

  SOverlayDisplaySettings byLabel;
  byLabel.key = key;
  byLabel.mode = OMM_LABEL;
  byLabel.activeLabel = L"Curve";
  byLabel.ApplyToRegistry();
  EXPECT_EQ(OverlayRegistry::GetLabel(key), L"Curve");
  EXPECT_EQ(OverlayRegistry::SelectOverlays(key, 1, 0, ordinals, indices), 1);
  EXPECT_EQ(ordinals, (std::vector<int>{1}));
  // The vectors still held the previous selection, so SelectOverlays must clear them before it
  // fills them.
  EXPECT_TRUE(indices.empty());

  OverlayRegistry::SetMode(key, OMM_NONE);
  EXPECT_EQ(OverlayRegistry::SelectOverlays(key, 1, 0, ordinals, indices), 0);

  EXPECT_EQ(OverlayRegistry::GetMaxIndex(key), 3);
  std::vector<std::wstring> labels;
  EXPECT_EQ(OverlayRegistry::GetLabels(key, labels), 3);
  // Two sections are labelled Mask, but the label appears once, and the list is sorted.
  EXPECT_EQ(labels, (std::vector<std::wstring>{L"Curve", L"Mask", L"Overlay 4"}));
  EXPECT_EQ(OverlayRegistry::GetLabels(L"", labels), 0);
  EXPECT_EQ(OverlayRegistry::GetOverlayName(key, 0), L"Mask");
  EXPECT_EQ(OverlayRegistry::GetOverlayName(key, 7), L"");

  // An overlay read twice keeps one section.
  SImageOverlaySection* again = OverlayRegistry::FindSection(key, 1, 0, 2, 0x6004);
  EXPECT_EQ(again, c);
  // FindSection hands out a reference of its own. Without this Release the one on c below would
  // not be the last, and c would stay registered.
  again->Release();
  // The group is part of the match: ordinal 2 exists, but with 0x6004.
  EXPECT_EQ(OverlayRegistry::FindSection(key, 1, 0, 2, 0x6000), nullptr);

  // The last reference takes the section out of the registry.
  c->Release();
  EXPECT_EQ(OverlayRegistry::FindSection(key, 1, 0, 2, 0x6004), nullptr);
  // Index 3 still gets a name, though the section that had it is gone.
  EXPECT_EQ(OverlayRegistry::GetOverlayName(key, 3), L"Overlay 3");
  // The highest index left is the 1 of the other image's section.
  EXPECT_EQ(OverlayRegistry::GetMaxIndex(key), 1);
  a->Release();
  b->Release();
  other->Release();
  EXPECT_FALSE(OverlayRegistry::HasSections(key));
  EXPECT_EQ(OverlayRegistry::GetMaxIndex(key), -1);
}

TEST(ModelOverlayRegistry, SectionFieldsAndConcurrentUse) {
  const std::wstring key = Key("threads");
  auto* s = new SImageOverlaySection(key, 5, 6, 0, 0, false, 0x6000, L"L");
  EXPECT_EQ(s->originRow, 1);
  s->SetOriginFromText(L"3,4");
  EXPECT_EQ(s->originColumn, 4);
  EXPECT_FALSE(s->HasRoiStatistics());
  s->roiMean.Set(2.5);
  // One value that has been set is enough.
  EXPECT_TRUE(s->HasRoiStatistics());
  s->bitsAllocated = 1;
  // With one bit allocated the bit position decides: it is false until the position is set to 3.
  EXPECT_FALSE(s->BitsInPixelData());
  s->bitPosition = 3;
  EXPECT_TRUE(s->BitsInPixelData());
  std::vector<std::thread> threads;
  // The threads look up a shared section while they add and remove their own. They use the same
  // numbers 7 and i, so sections with equal identity may be registered at the same time.
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        if (SImageOverlaySection* found = OverlayRegistry::FindSection(key, 5, 6, 0, 0x6000))
          found->Release();
        auto* mine = new SImageOverlaySection(key, 7, i, 1, 2, false, 0, L"x");
        mine->Release();
      }
    });
  // Needed before the vector goes, since destroying a joinable thread ends the process. The check
  // below also needs all threads to have dropped their references.
  for (auto& th : threads) th.join();
  s->Release();
  EXPECT_FALSE(OverlayRegistry::HasSections(key));
}

}  // namespace
