/*
 * Checks 3D anchors on two levels. The first two tests work on single C3dAnchor objects: one is
 * saved to a control section and loaded into another, then its text cache, its copy constructor
 * and its print record are checked. The other tests go through a CStudy, which hands out ids, owns
 * the links and the current anchor, and lends out the drop-menu list that moves that current
 * anchor. Steps within a test build on each other, since ids, current anchor, links and colour
 * index carry over from one expectation to the next.
 */
#include <gtest/gtest.h>

#include "headless.h"
#include "viewer/model/anchor_3d.h"
#include "viewer/model/config_file_loader.h"
#include "viewer/model/study.h"

namespace {

TEST(ModelAnchor, StoredFormReadsBack) {
  model_test::Headless();
  C3dAnchor a(7);
  EXPECT_EQ(a.font.lfHeight, -24);
  EXPECT_EQ(std::wstring(a.font.lfFaceName), L"Arial");
  a.label = L"top\r\nbottom";
  a.colour = 0x0080FF;
  a.textOffsetX = -3;
  a.textOffsetY = 12;
  a.SetLocation(S3dPoint(1.5, -2.25, 300));
  a.attachMeasurement = true;
  a.SetMeasurementDiameter(12.5);
  CControlSection section(L"Anchor3d#0");
  a.Save(&section, true);
  EXPECT_EQ(section.GetData(L"Label Text"), L"top\\nbottom");
  // The colour is stored as decimal red, green, blue, while the number holds red in its low byte:
  // 0x0080FF gives 255, 128, 0.
  EXPECT_EQ(section.GetData(L"Anchor Color"), L"255,128,0");
  EXPECT_EQ(section.GetData(L"Text Offset"), L"-3 12");
  EXPECT_EQ(section.GetData(L"Location"), L"1.500000 -2.250000 300.000000");
  EXPECT_EQ(section.GetData(L"Active Anchor"), L"1");

  C3dAnchor b;
  // Text cached under the section's address before the load must be gone after it, because it was
  // made from the old label and measurement.
  b.SetCachedText(&section, L"stale");
  bool active = false;
  ASSERT_TRUE(b.Load(&section, &active));
  EXPECT_TRUE(active);
  EXPECT_EQ(b.id, 7);
  EXPECT_EQ(b.label, a.label);
  EXPECT_EQ(b.colour, a.colour);
  EXPECT_EQ(b.location, a.location);
  EXPECT_EQ(b.textOffsetX, -3);
  EXPECT_TRUE(b.attachMeasurement);
  EXPECT_EQ(b.measurementDiameter, 12.5);
  EXPECT_TRUE(b.showMeasurement);
  EXPECT_EQ(std::wstring(b.font.lfFaceName), L"Arial");
  EXPECT_EQ(b.GetCachedText(&section), L"");

  // Missing keys: the location stays, the diameter is 0, the measurement text off.
  CControlSection sparse;
  sparse.AddEntry(L"AnchorID", std::wstring(L"3"));
  C3dAnchor c;
  c.SetLocation(S3dPoint(4, 5, 6));
  c.Load(&sparse);
  EXPECT_EQ(c.location, S3dPoint(4, 5, 6));
  // Load writes 0 over the diameter when the key is missing, unlike the location, which keeps what
  // was set before.
  EXPECT_EQ(c.measurementDiameter, 0.0);
  EXPECT_FALSE(c.showMeasurement);
  EXPECT_EQ(c.label, L"");

  S3dAnchorLink link{1, 3, 5, -6};
  CControlSection ls;
  link.Save(&ls);
  S3dAnchorLink back;
  back.Load(&ls);
  EXPECT_EQ(back.from, 1);
  EXPECT_EQ(back.to, 3);
  EXPECT_EQ(back.textOffsetY, -6);
}

TEST(ModelAnchor, CachesTemplatesAndPrintRecords) {
  C3dAnchor a(1);
  int key1 = 0, key2 = 0;
  a.SetCachedText(&key1, L"x");
  a.SetCachedText(&key2, L"y");
  // 50 is the diameter a new anchor starts with, so this call changes nothing. The later call with
  // 20 does, and drops the texts of both keys at once.
  a.SetMeasurementDiameter(50.0);  // unchanged: the cache stays
  EXPECT_EQ(a.GetCachedText(&key1), L"x");
  a.EraseCachedText(&key1);
  EXPECT_EQ(a.GetCachedText(&key1), L"");
  EXPECT_EQ(a.GetCachedText(&key2), L"y");
  a.SetMeasurementDiameter(20.0);
  EXPECT_EQ(a.GetCachedText(&key2), L"");
  a.SetCachedText(&key2, L"y");
  // Unlike the diameter, setting the location empties the cache even when the point is the same.
  a.SetLocation(a.location);
  EXPECT_TRUE(a.textCache.empty());
  EXPECT_EQ(a.GetTextOffsetFor(&key1), (plat::ui::Point{0, 0}));
  a.SetTextOffsetFor(&key1, 3, 4);
  EXPECT_EQ(a.GetTextOffsetFor(&key1), (plat::ui::Point{3, 4}));

  a.label = L"L";
  a.SetCachedText(&key2, L"y");
  // The copy takes the new id and the source's label and diameter, but neither the cached texts
  // nor the text offsets, which belong to keys of the source.
  C3dAnchor copy(9, &a);
  EXPECT_EQ(copy.id, 9);
  EXPECT_EQ(copy.label, L"L");
  EXPECT_EQ(copy.measurementDiameter, 20.0);
  EXPECT_TRUE(copy.textCache.empty());
  EXPECT_TRUE(copy.textOffsets.empty());

  CPPDoc::SGraphic record;
  // A marker value: it must survive the first fill, since sizeX is written only when a measurement
  // is attached.
  record.sizeX = -1;
  copy.FillPrintGraphic(2.5, -2.5, record);
  EXPECT_EQ(record.kind, 6);
  EXPECT_EQ(record.flags, 0u);
  // Halves round away from zero: 2.5 becomes 3 and -2.5 becomes -3. An undefined coordinate
  // becomes the largest int below.
  EXPECT_EQ(record.x, 3);
  EXPECT_EQ(record.y, -3);
  EXPECT_EQ(record.sizeX, -1);
  copy.attachMeasurement = true;
  copy.FillPrintGraphic(kUndefinedCoordinate3, kUndefinedCoordinate3, record);
  EXPECT_EQ(record.flags, 4u);
  EXPECT_EQ(record.x, 2147483647);
  EXPECT_EQ(record.sizeX, 20.0);
  EXPECT_EQ(record.size, 20.0);
}

TEST(ModelStudyAnchors, IdsLabelsDistancesAndLinks) {
  // The braces matter: with parentheses this line would declare a function.
  CStudy study{SServerZavazuInfo()};
  for (int i = 0; i < 3; ++i) EXPECT_EQ(study.CreateAnchorAt(S3dPoint(0, 0, 0), 5, nullptr), i);
  EXPECT_EQ(study.GetAnchorAt(2)->label, L"3");
  study.RemoveAnchor(2);
  EXPECT_EQ(study.CreateAnchorAt(S3dPoint(0, 0, 0), 5, nullptr), 2);
  study.RemoveAnchor(0);
  // Id 0 is free again but is not reused: with 1 and 2 left the next id is 3.
  EXPECT_EQ(study.CreateAnchorAt(S3dPoint(0, 0, 0), 5, nullptr), 3);
  study.ClearAnchors();

  study.CreateAnchorAt(S3dPoint(0, 0, 0), 1, nullptr);
  study.CreateAnchorAt(S3dPoint(150, 0, 0), 1, nullptr);
  study.CreateAnchorAt(S3dPoint(0, 45.5, 0), 1, nullptr);
  study.CreateAnchorAt(S3dPoint(0, 0, 100), 1, nullptr);
  std::vector<std::wstring> texts;
  std::vector<int> ids;
  // The result counts the anchors, not the texts, so it is 4 even when no text is made.
  EXPECT_EQ(study.GetAnchorDistanceTexts(texts, ids), 4);
  EXPECT_TRUE(texts.empty());  // no current anchor
  study.SetCurrentAnchorId(0);
  EXPECT_EQ(study.GetAnchorDistanceTexts(texts, ids), 4);
  // Texts number the anchors from 1, so id 0 shows as 1. 150 mm is written in centimetres, while
  // 100 mm stays in millimetres.
  EXPECT_EQ(texts,
            (std::vector<std::wstring>{L"1 - 2: 15.0 cm", L"1 - 3: 45.5 mm", L"1 - 4: 100.0 mm"}));
  EXPECT_EQ(ids, (std::vector<int>{1, 2, 3}));

  study.AddAnchorLink(1, 3, 0, 0);
  study.AddAnchorLink(0, 1, 0, 0);
  study.AddAnchorLink(3, 1, 7, 7);
  EXPECT_TRUE(study.HasAnchorLink(3, 1));
  EXPECT_FALSE(study.HasAnchorLink(0, 3));
  // Links are found in either direction: asking for 3 and 1 gives the one stored from 1 to 3. A
  // failed selection leaves the current link alone.
  ASSERT_NE(study.SelectAnchorLink(3, 1), nullptr);
  EXPECT_EQ(study.GetCurrentAnchorLink()->from, 1);
  EXPECT_EQ(study.SelectAnchorLink(0, 2), nullptr);
  EXPECT_EQ(study.GetCurrentAnchorLink()->from, 1);
  study.RemoveAnchorLinks(1, 3);
  ASSERT_EQ(study.GetAnchorLinkCount(), 1);
  EXPECT_EQ(study.GetAnchorLinkAt(0)->to, 1);
  EXPECT_EQ(study.GetAnchorLinkAt(1), nullptr);

  EXPECT_EQ(study.RemoveAnchor(0)->id, 1);  // the current one: cleared, its links go
  EXPECT_EQ(study.GetCurrentAnchorId(), -1);
  EXPECT_EQ(study.GetAnchorLinkCount(), 0);
  study.SetAnchorColourIndex(20);
  EXPECT_EQ(study.GetAnchorColourIndex(), 2);
  EXPECT_EQ(study.GetAnchorColour(), 0xFF0000u);  // blue
  study.RemoveAnchor(1);
  study.RemoveAnchor(2);
  EXPECT_EQ(study.RemoveAnchor(3), nullptr);
  // Removing the last anchor also sets the colour index back to 0; adding one moves it on to 1.
  EXPECT_EQ(study.GetAnchorColourIndex(), 0);

  C3dAnchor added(40);
  EXPECT_EQ(study.AddAnchor(added), 40);
  EXPECT_EQ(study.GetAnchorColourIndex(), 1);
}

TEST(ModelStudyAnchors, DropMenuCursor) {
  CStudy study{SServerZavazuInfo()};
  CStudyModel::IAnchorsList* menu = study.GetAnchorsList();
  EXPECT_EQ(menu->First(), nullptr);
  EXPECT_EQ(menu->Next(), nullptr);
  EXPECT_EQ(menu->SelectPrevious(), nullptr);
  for (int i = 0; i < 3; ++i) study.CreateAnchorAt(S3dPoint(i, 0, 0), 0, nullptr);
  EXPECT_EQ(menu->SelectPrevious()->id, 2);  // no current: the last
  // The Select calls move the study's current anchor and stop at both ends without wrapping. First
  // and Next move only the list's own cursor, which is why the two can differ below.
  EXPECT_EQ(menu->SelectNext(), nullptr);
  EXPECT_EQ(study.GetCurrentAnchorId(), 2);
  EXPECT_EQ(menu->SelectPrevious()->id, 1);
  EXPECT_EQ(menu->SelectPrevious()->id, 0);
  EXPECT_EQ(menu->SelectPrevious(), nullptr);
  EXPECT_EQ(study.GetCurrentAnchorId(), 0);
  EXPECT_EQ(menu->First()->id, 0);
  EXPECT_TRUE(menu->IsCursorOnCurrent());
  EXPECT_EQ(menu->Next()->id, 1);
  EXPECT_FALSE(menu->IsCursorOnCurrent());
  EXPECT_EQ(menu->Next()->id, 2);
  EXPECT_EQ(menu->Next(), nullptr);
  EXPECT_EQ(menu->Next(), nullptr);
  EXPECT_EQ(menu->SelectAt(1)->id, 1);
  EXPECT_TRUE(menu->IsCurrentAt(1));
  EXPECT_EQ(menu->SelectAt(5), nullptr);
  EXPECT_EQ(study.GetCurrentAnchorId(), 1);
  // An index of -1 clears the current anchor, whereas 5, past the end, left it unchanged.
  EXPECT_EQ(menu->SelectAt(-1), nullptr);
  EXPECT_EQ(study.GetCurrentAnchorId(), -1);
  EXPECT_EQ(menu->SelectNext()->id, 0);
}

}  // namespace
