// Images keeping their annotations privately or in the shared manager: the private list's
// operations, switching the store, annotations brought into a turned image's orientation.
#include <gtest/gtest.h>

#include "viewer/foundation/control_file.h"
#include "viewer/model/data_factory.h"
#include "viewer/model/dynamic_slice.h"
#include "viewer/model/mammo_slice.h"

namespace {

// A 6 x 4 image of key "1.2.840.7".
struct Image {
  explicit Image(bool shared) : slice(SServerZavazuInfo{}, shared) {
    loader.LoadControlStream(
        L"[IMAGE#1#1]\nImage ID=1.2.840.7\nRows=4\nColumns=6\nBits Allocated=8\nBits Stored=8\n"
        L"Photometric Interpretation=MONOCHROME2\n",
        false);
    SImageIdentity id;
    id.loader = &loader;
    id.frameOffset = 0;
    slice.InitFromImageSection(id);
    slice.SetGraffityManager(&manager);
  }
  CBasicConfigFileLoader loader;
  CGraffityManager manager;
  CDynamicSlice slice;
};

CGraffity Named(const wchar_t* uid, int x = 1, int y = 2) {
  static int next = 100;
  CGraffity g;
  g.uniqueId = uid;
  g.graffityId = ++next;
  g.points[0] = x;
  g.points[1] = y;
  return g;
}

TEST(ModelDynamicSlice, PrivateListOperations) {
  Image image(false);
  CDynamicSlice& s = image.slice;
  ASSERT_EQ(s.GetImageKey(), L"1.2.840.7");
  for (const wchar_t* uid : {L"a", L"Bee", L"c"}) s.AddGraffity(Named(uid), false);
  EXPECT_EQ(s.GetGraffityCount(), 3);
  EXPECT_EQ(image.manager.GetCount(L"1.2.840.7"), 0) << "nothing in the shared store";
  // Past the end: the one empty annotation, every time.
  EXPECT_EQ(s.GetGraffity(5).uniqueId, s.GetGraffity(7).uniqueId);
  EXPECT_NE(s.GetGraffity(5).uniqueId, L"c");
  EXPECT_EQ(s.GetGraffity(2).uniqueId, L"c");
  // Names compare exactly.
  EXPECT_EQ(s.FindGraffityByName(L"Bee"), 1);
  EXPECT_EQ(s.FindGraffityByName(L"bee"), -1);
  const int id = s.GetGraffity(1).graffityId;
  ASSERT_TRUE(s.FindGraffityById(id).has_value());
  EXPECT_EQ(s.FindGraffityById(id)->uniqueId, L"Bee");
  // Remove 0 moves the rest up; -1 empties.
  s.RemoveGraffity(0);
  EXPECT_EQ(s.GetGraffityCount(), 2);
  EXPECT_EQ(s.GetGraffity(0).uniqueId, L"Bee");
  s.RemoveGraffity(-1);
  EXPECT_EQ(s.GetGraffityCount(), 0);
  // A picked colour is the chooser's current one.
  s.AddGraffity(Named(L"d"), true);
  EXPECT_EQ(s.GetGraffity(0).color, GetCurrentGraphicsColor());
  // Flips keep the private list in step: x mirrored within the width.
  s.FlipGraffitiesHorizontally();
  EXPECT_EQ(s.GetGraffity(0).points[0], 6 - 1 - 1);
  s.MarkGraffities();
  EXPECT_TRUE(s.GetGraffity(0).workFlag1);
}

TEST(ModelDynamicSlice, SwitchingTheStoreMovesTheAnnotations) {
  Image image(false);
  CDynamicSlice& s = image.slice;
  s.AddGraffity(Named(L"one"), false);
  s.AddGraffity(Named(L"two"), false);
  s.SetSharedAnnotations(false);  // the same value: nothing changes
  EXPECT_EQ(s.GetGraffityCount(), 2);
  s.SetSharedAnnotations(true);
  EXPECT_TRUE(s.IsSharedAnnotations());
  EXPECT_EQ(image.manager.GetCount(L"1.2.840.7"), 2);
  EXPECT_EQ(s.GetGraffityCount(), 2);  // now read from the manager
  EXPECT_TRUE(image.manager.GetGraffity(L"1.2.840.7", 0).workFlag1) << "refreshed";
  // Back to private: a copy; the shared ones stay.
  s.SetSharedAnnotations(false);
  EXPECT_EQ(s.GetGraffityCount(), 2);
  EXPECT_EQ(image.manager.GetCount(L"1.2.840.7"), 2);
  s.RemoveGraffity(-1);
  EXPECT_EQ(image.manager.GetCount(L"1.2.840.7"), 2);

  // With the default manager only the flag changes.
  CDynamicSlice plain(SServerZavazuInfo{}, false);
  plain.AddGraffity(Named(L"x"), false);
  plain.SetSharedAnnotations(true);
  EXPECT_TRUE(plain.IsSharedAnnotations());
  plain.SetSharedAnnotations(false);
  EXPECT_EQ(plain.GetGraffityCount(), 1);
}

TEST(ModelDynamicSlice, AListStoredUnturnedTurnsOnceIntoATurnedImage) {
  Image image(false);
  CDynamicSlice& s = image.slice;
  s.TurnQuarter();
  ASSERT_EQ(s.GetWidth(), 4);
  ASSERT_EQ(s.GetHeight(), 6);
  // The image's quarter turn is kept as a turn with a mirror ("1, 0, 1").
  ASSERT_EQ(s.GetPixelOrientation().GetText(), L"1, 0, 1");
  s.SetGraffities({Named(L"p", 0, 0)}, true);
  const CGraffity g = s.GetGraffity(0);
  // One quarter turn in the stored 6 x 4 image, (x, y) to (y, 4 - x - 1), then the mirror
  // within the turned width 4.
  EXPECT_EQ(g.points[0], 3);
  EXPECT_EQ(g.points[1], 3);
  EXPECT_EQ(g.orientation.GetText(), L"1, 0, 1");
  // Appended ones too.
  s.AppendGraffities({Named(L"q", 0, 0)}, true);
  EXPECT_EQ(s.GetGraffityCount(), 2);
  EXPECT_EQ(s.GetGraffity(1).orientation.rotation, s.GetPixelOrientation().rotation);
}

TEST(ModelDynamicSlice, FactoryMakesTheChosenStore) {
  auto dynamic = CDataFactory::Instance().CreateDynamicSlice(SServerZavazuInfo{}, nullptr, 0);
  auto* d = dynamic_cast<CDynamicSlice*>(dynamic.get());
  ASSERT_NE(d, nullptr);
  EXPECT_FALSE(d->IsSharedAnnotations());
  EXPECT_EQ(dynamic_cast<CMammoSlice*>(dynamic.get()), nullptr);
  auto shared = CDataFactory::Instance().CreateDynamicSlice(SServerZavazuInfo{}, nullptr, 1);
  EXPECT_TRUE(dynamic_cast<CDynamicSlice*>(shared.get())->IsSharedAnnotations());
}

}  // namespace
