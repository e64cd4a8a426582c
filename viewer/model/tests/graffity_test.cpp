/*
 * Checks a single CGraffity and the relations that keep lists of them under image, cell, page-cell
 * and PET/CT keys. A shared sample relation is saved to a control file, loaded again and compared,
 * both as objects and as text. Further tests feed in hand-written sections, merge relations, and
 * follow coordinates through turns, flips and circle building with worked numbers. The last one
 * covers the recalculation flags and the conversion between spine labels and their indexes.
 */
#include "viewer/model/graffity.h"

#include <gtest/gtest.h>

#include <clocale>

#include "viewer/model/config_file_loader.h"
#include "viewer/model/tests/headless.h"

namespace {

// The locale belongs to the whole process and one test changes it. Resetting it in TearDown also
// covers the case where a failed assertion leaves that test early.
class ModelGraffity : public ::testing::Test {
 protected:
  void SetUp() override { model_test::Headless(); }
  void TearDown() override { std::setlocale(LC_ALL, "C"); }
};

// The first precise pair lies half a unit off the whole-number point, so a mix-up of the two
// arrays shows. The remaining precise values stay at the unset mark.
CGraffity Line(int x1, int y1, int x2, int y2) {
  CGraffity g;
  g.type[0] = 1;
  g.type[1] = 2;
  g.points[0] = x1;
  g.points[1] = y1;
  g.points[2] = x2;
  g.points[3] = y2;
  g.precise[0] = x1 + 0.5;  // one decimal is stored
  g.precise[1] = y1 + 0.5;
  g.precise[2] = x2;
  g.precise[3] = y2;
  return g;
}

// Builds five graphics under four keys, since the first two share an image key. Saving therefore
// has to produce five numbered sections.
CGraffityImageRelation Sample() {
  CGraffityImageRelation r;
  CGraffity a = Line(1, 2, 30, 40);
  // The line break is stored as an escaped \n on one line of the file and comes back as \r\n.
  a.value = L"12.5 mm\r\nsecond";
  a.graffityId = 1;
  a.suvCalcType = 2;
  a.suvVoiType = 2;
  a.voiSliceIndexes = {3, 4, 5};
  a.fromAnchor = 2;
  a.auxLength1 = L"aux";
  r.GetList(SGraffityKey::Image(L"1.2.3", L"1.2.3.4")).push_back(a);
  CGraffity b = Line(5, 6, 7, 8);
  b.graffityId = 2;
  b.spline.InsertPoint(0, {1.5, 2.5});
  // Splines are stored with one decimal, so 20.25 is written as 20.2. The relations are still
  // expected to compare equal after reloading.
  b.spline.InsertPoint(1, {10, 20.25});
  b.spline.InsertPoint(2, {-3, 4});
  r.GetList(SGraffityKey::Image(L"1.2.3", L"1.2.3.4")).push_back(b);
  r.GetCellList(3).push_back(Line(0, 0, 1, 1));
  r.GetList(SGraffityKey::PageCell(L"1.2.3", L"1.2.3.5", 7)).push_back(Line(9, 9, 9, 9));
  SPetCtPlaceholder p;
  p.SetFromView(8, {1, 0, 0}, {0, 1, 0}, {-100.5, 20, 30.25}, 2.5, 256, 128, 1.5, 0.75);
  p.sourceSequence1 = L"ct";
  p.sourceSequence2 = L"pt";
  SGraffityKey petCt = SGraffityKey::PetCt(p);
  // The sequence id is needed here: without one, a PET/CT key is written as a cell key and the
  // placeholder data is not stored.
  petCt.sequenceId = L"fusion";
  r.GetList(petCt).push_back(Line(4, 4, 8, 8));
  return r;
}

TEST_F(ModelGraffity, IdentityAndDefaults) {
  CGraffity a, b;
  // 36 characters of a GUID plus the two braces.
  EXPECT_EQ(a.uniqueId.size(), 38u);
  EXPECT_EQ(a.uniqueId.front(), L'{');
  EXPECT_NE(a.uniqueId, b.uniqueId);
  CGraffity copy(a);
  // Copying and assigning keep the identity; only a newly built CGraffity gets a new one. The
  // plain CGraffityData carries the fixed text "0".
  EXPECT_EQ(copy.uniqueId, a.uniqueId);
  b = a;
  EXPECT_EQ(b.uniqueId, a.uniqueId);
  EXPECT_EQ(CGraffityData().uniqueId, L"0");
  EXPECT_EQ(a.precise[5], 2147483647.0);
  EXPECT_EQ(a.color, 255u);
  EXPECT_STREQ(a.font.lfFaceName, L"Arial");
}

TEST_F(ModelGraffity, RelationRoundTripsAlsoUnderADecimalComma) {
  const CGraffityImageRelation relation = Sample();
  CConfigFileLoader reference;
  ASSERT_TRUE(relation.Save(reference));
  // This text is the yardstick for both locales. A number written with a decimal comma, or a gap
  // in the section numbers, would make a later save differ from it.
  const std::wstring text = reference.SaveToText();
  for (const char* locale : {"C", "de_DE.UTF-8"}) {
    // setlocale returns null when the locale is not installed. It is then skipped, and on such a
    // machine only "C" is checked.
    if (!std::setlocale(LC_ALL, locale)) continue;
    CConfigFileLoader file;
    ASSERT_TRUE(relation.Save(file));
    EXPECT_EQ(file.SaveToText(), text) << locale;
    // Sections 1 to 5 without gaps.
    for (int i = 1; i <= 5; ++i) EXPECT_TRUE(file.HasSection(L"Graphic#" + std::to_wstring(i)));
    EXPECT_FALSE(file.HasSection(L"Graphic#6"));
    CGraffityImageRelation back;
    ASSERT_TRUE(back.Load(file));
    EXPECT_TRUE(back == relation);
    ASSERT_EQ(back.Map().size(), relation.Map().size());
    // Walks both maps in step, which works because their sizes were asserted equal just before.
    for (auto a = back.Map().begin(), b = relation.Map().begin(); a != back.Map().end(); ++a, ++b)
      for (std::size_t i = 0; i < a->second.size(); ++i)
        EXPECT_EQ(a->second[i].uniqueId, b->second[i].uniqueId);
    // Rounding may happen only on the first save: 20.2 read back must be written as 20.2 again.
    CConfigFileLoader again;
    ASSERT_TRUE(back.Save(again));
    EXPECT_EQ(again.SaveToText(), text) << locale;
  }
  std::setlocale(LC_ALL, "C");
  CConfigFileLoader file;
  relation.Save(file);
  EXPECT_NE(text.find(L"Value=12.5 mm\\nsecond"), std::wstring::npos);
  // The count comes first, then x and y of each point, with a space after every number including
  // the last.
  EXPECT_NE(text.find(L"SplinePoints=3 1.5 2.5 10.0 20.2 -3.0 4.0 "), std::wstring::npos);
  EXPECT_NE(text.find(L"PetCt_Placeholder=Fused Axial"), std::wstring::npos);
  EXPECT_NE(text.find(L"PetCt_Origin=-100.500000/20.000000/30.250000"), std::wstring::npos);
  EXPECT_NE(text.find(L"CellID=3"), std::wstring::npos);
  EXPECT_NE(text.find(L"PpCellID=7"), std::wstring::npos);
  EXPECT_NE(text.find(L"SUV VOI Type=voiSymetric"), std::wstring::npos);
  // Eight whole-number coordinates come first, then the precise ones with one decimal. Unset
  // precise values are written out as 2147483647.0 instead of being left out.
  EXPECT_NE(text.find(L"Points=1 2 30 40 0 0 0 0 1.5 2.5 30.0 40.0 2147483647.0"),
            std::wstring::npos);
  CGraffityImageRelation back;
  back.Load(file);
  const GraffityList& image = back.FindList(SGraffityKey::Image(L"1.2.3", L"1.2.3.4"));
  ASSERT_EQ(image.size(), 2u);
  EXPECT_EQ(image[0].value, L"12.5 mm\r\nsecond");
  // Loading also keeps the text in loadedValue, which ApplyRecalcState can later put back into
  // value.
  EXPECT_EQ(image[0].loadedValue, image[0].value);
  EXPECT_EQ(image[0].auxLength1, L"aux");
  EXPECT_EQ(image[0].voiSliceIndexes, (std::vector<int>{3, 4, 5}));
  EXPECT_EQ(image[1].auxLength1, L"text");
  EXPECT_EQ(image[1].spline.PointCount(), 3);
  EXPECT_EQ(back.FindList(SGraffityKey::Cell(L"3")).size(), 1u);
  EXPECT_TRUE(back.FindList(SGraffityKey::Cell(L"4")).empty());
}

TEST_F(ModelGraffity, StoredFormDetails) {
  CConfigFileLoader file;
  ASSERT_TRUE(file.LoadControlMessage(
      L"[Graphic#1]\nType=1 2 0\nAux Length1 Value=\nSequenceID=s\nImageID=i\n"
      L"SplinePoints=3 1.0 2.0 3.0 4.0\nNeedRecalc=yes\n3DAnchorDiameter=\n"
      L"Points=0 0 0 0 0 0 0 0 7.5 1 2 3 4 5 6 7\n[Graphic#3]\nType=9 9 9\n",
      false));
  CGraffityImageRelation r;
  ASSERT_TRUE(r.Load(file));
  ASSERT_EQ(r.Map().size(), 1u);  // reading stops at the first missing number
  const CGraffity& g = r.FindList(SGraffityKey::Image(L"s", L"i")).at(0);
  // An empty stored value turns into four spaces and does not stay empty.
  EXPECT_EQ(g.auxLength1, L"    ");
  EXPECT_EQ(g.spline.PointCount(), 0);  // two points for a count of three
  EXPECT_TRUE(g.needRecalc);
  EXPECT_TRUE(g.textStale);
  EXPECT_EQ(g.anchorDiameter, 7.5);  // absent: the first precise x
  // A missing unique id is read as empty; loading does not leave a generated one in place.
  EXPECT_EQ(g.uniqueId, L"");

  // A PET/CT key without a sequence id is written as a cell key.
  CGraffityImageRelation petCt;
  SPetCtPlaceholder p;
  p.set = true;
  p.kind = 2;
  SGraffityKey key = SGraffityKey::PetCt(p);
  key.imageId = L"cell-9";
  petCt.GetList(key).push_back(CGraffity());
  CConfigFileLoader out;
  petCt.Save(out);
  // The image id of the key is what ends up as CellID.
  EXPECT_EQ(out.GetValue(L"Graphic#1", L"CellID"), L"cell-9");
  EXPECT_FALSE(out.GetValue(L"Graphic#1", L"PetCt_Placeholder").has_value());

  CGraffityPageRelation page;
  page.GetCellList(1).push_back(CGraffity());
  CConfigFileLoader pageFile;
  page.Save(pageFile);
  EXPECT_TRUE(pageFile.HasSection(L"PageGraphic#1"));
}

TEST_F(ModelGraffity, MergeIterationAndSearch) {
  CGraffityImageRelation r = Sample();
  const CGraffityImageRelation before = r;
  // Merging a relation into itself, or merging an equal copy, must add nothing: graphics that are
  // already there are recognised.
  r.MergeFrom(r);
  EXPECT_TRUE(r == before);
  r.MergeFrom(before);
  EXPECT_TRUE(r == before);

  CGraffityImageRelation other;
  CGraffity extra = Line(100, 100, 200, 200);
  // Id 1 is already taken in the target list, which holds ids 1 and 2, so the merged graphic must
  // be renumbered to 3.
  extra.graffityId = 1;
  other.GetList(SGraffityKey::Image(L"1.2.3", L"1.2.3.4")).push_back(extra);
  other.GetList(SGraffityKey::Image(L"9", L"9")).push_back(extra);
  r.MergeFrom(other);
  const GraffityList& list = r.FindList(SGraffityKey::Image(L"1.2.3", L"1.2.3.4"));
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[2].graffityId, 3);
  EXPECT_EQ(r.FindList(SGraffityKey::Image(L"9", L"9")).size(), 1u);

  CGraffityImageRelation keys;
  keys.AddKeys(other);
  keys.AddKeys(before);
  // The two keys of other and the four of before have one image key in common: 2 + 4 - 1 = 5.
  EXPECT_EQ(keys.Map().size(), 5u);

  std::vector<std::pair<SGraffityKey, GraffityList*>> found;
  EXPECT_EQ(r.FindByImage(L"1.2.3", L"1.2.3.4", found), 1);
  // Only one key belongs to this image. The result is 2 because found still holds the match from
  // the call before and the total is returned.
  EXPECT_EQ(r.FindByImage(L"1.2.3", L"1.2.3.5", found), 2);  // the page-cell key too
  int count = 0;
  // First and Next keep their position inside the relation and step from key to key, so the count
  // is 5 although there are more graphics.
  for (bool more = r.First(); more; more = r.Next()) ++count;
  EXPECT_EQ(count, 5);
  r.Clear();
  EXPECT_FALSE(r.First());
}

TEST_F(ModelGraffity, TransformsAndCircles) {
  CGraffity g = Line(10, 20, 30, 5);
  g.textLocation[0] = 3;
  g.textLocation[1] = 4;
  g.spline.InsertPoint(0, {1, 2});
  const CGraffity start = g;
  int w = 100, h = 60;
  // A quarter turn exchanges width and height, so they are swapped before the next one. After four
  // turns each point is back where it began and the rotation count has wrapped to 0.
  for (int i = 0; i < 4; ++i) {
    g.Rotate90(w, h, true);
    std::swap(w, h);
  }
  EXPECT_TRUE(g.IsSameAs(start));
  EXPECT_EQ(g.orientation.rotation, 0);
  EXPECT_EQ(g.spline.GetPoint(0), S2dPoint(1, 2));
  EXPECT_EQ(g.textLocation[2], -1);  // (-1, -1) is a point like any other

  g.FlipHorizontal(100);
  // x becomes width - x - 1, here 100 - 10 - 1 = 89.
  EXPECT_EQ(g.points[0], 89);
  EXPECT_EQ(g.precise[4], 2147483647.0);  // unset points stay
  EXPECT_EQ(g.orientation.flipHorizontal, 1);
  g.FlipHorizontal(100);
  EXPECT_TRUE(g.IsSameAs(start));

  SSliceOrientation target;
  target.rotation = 1;
  target.flipVertical = 1;
  CGraffity t = start;
  t.TransformTo(100, 60, target);
  EXPECT_EQ(t.orientation.GetText(), L"0, 1, 1");
  // (10, 20) turned once: (20, 60 - 10 - 1) = (20, 49); flipped in the height of 100.
  EXPECT_EQ(t.points[0], 20);
  EXPECT_EQ(t.points[1], 100 - 49 - 1);
  CGraffity a = start;
  a.ApplyOrientation(100, 60, target);  // index 5: three quarter turns
  // ApplyOrientation leaves the recorded orientation at zero, whereas TransformTo above records
  // the target.
  EXPECT_EQ(a.orientation.GetText(), L"0, 0, 0");

  CGraffity c;
  c.points[0] = 10;
  c.points[1] = 10;
  c.points[2] = 30;
  c.points[3] = 10;
  c.precise[0] = 0;
  c.precise[1] = 0;
  c.precise[2] = 4;
  c.precise[3] = 0;
  // The two given points are the ends of a diameter. (10, 10) and (30, 10) give centre (20, 10)
  // and radius 10, hence the box from (10, 0) to (30, 20). The precise pair gives centre (2, 0)
  // and radius 2, and its top and bottom go into the values from index 4 on.
  c.MakeCircle();
  EXPECT_EQ(c.points[0], 10);
  EXPECT_EQ(c.points[1], 0);
  EXPECT_EQ(c.points[2], 30);
  EXPECT_EQ(c.points[3], 20);
  EXPECT_EQ(c.precise[4], 2);
  EXPECT_EQ(c.precise[5], -2);
  EXPECT_EQ(c.precise[7], 2);
  EXPECT_EQ(c.textLocation[0], 30);
  EXPECT_EQ(c.textLocation[1], 50);
}

TEST_F(ModelGraffity, RecalculationAndSpineLabels) {
  CGraffity g = Line(0, 0, 1, 1);
  EXPECT_TRUE(g.IsRecalculable());
  g.loadedValue = L"loaded";
  g.value = L"now";
  g.SetRecalcRequest(true, true);
  // Applying a pending request puts the loaded text back, sets needRecalc and uses the request up.
  // With no request and textStale cleared, the second call below clears needRecalc.
  g.ApplyRecalcState();
  EXPECT_EQ(g.value, L"loaded");
  EXPECT_TRUE(g.needRecalc);
  EXPECT_FALSE(g.recalcRequest);
  g.textStale = false;
  g.ApplyRecalcState();
  EXPECT_FALSE(g.needRecalc);
  CGraffity other;
  other.type[0] = 6;
  other.type[2] = 4;
  EXPECT_TRUE(other.IsRecalculable());
  other.type[2] = 3;
  other.needRecalc = true;
  // For type 6 the third type value decides: 4 can be recalculated, 3 cannot. The request is then
  // refused, and ApplyRecalcState clears the needRecalc left over from before.
  other.SetRecalcRequest(true, true);
  EXPECT_FALSE(other.recalcRequest);
  other.ApplyRecalcState();
  EXPECT_FALSE(other.needRecalc);

  // The indexes run C1 to C7 (0 to 6), T1 to T12 (7 to 18), L1 to L5 (19 to 23) and S1 to S3 (24
  // to 26); 27 stands for no label. With the second argument true the text names the vertebra and
  // the next one down, so 18 gives T12-L1 and 26, which has no successor, gives S3-.
  EXPECT_EQ(SpineLabelText(0, false, true), L"C1");
  EXPECT_EQ(SpineLabelText(7, false, false), L"1");
  EXPECT_EQ(SpineLabelText(18, true, true), L"T12-L1");
  EXPECT_EQ(SpineLabelText(26, true, true), L"S3-");
  EXPECT_EQ(SpineLabelText(27, false, true), L"");
  // The reverse lookup needs the letter: without it C1, T1, L1 and S1 would all read "1".
  for (int i = 0; i < 27; ++i) EXPECT_EQ(SpineLabelIndex(SpineLabelText(i, false, true)), i);
  EXPECT_EQ(SpineLabelIndex(L"l5"), 23);
  EXPECT_EQ(SpineLabelIndex(L""), 27);
  EXPECT_EQ(SpineLabelIndex(L"X9"), 27);
}

}  // namespace
