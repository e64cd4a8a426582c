/*
 * Checks how a slice records flips and quarter turns, how it mirrors rectangles between image and
 * bitmap, and how ReorientPixels rearranges raw samples. The first two tests build a slice from a
 * control section held in memory and change its orientation step by step, so an expectation
 * depends on the calls before it. The last test needs no slice and reuses one buffer and its size
 * across three calls.
 */
#include <gtest/gtest.h>

#include "viewer/foundation/control_file.h"
#include "viewer/model/slice.h"

namespace {

struct Image {
  explicit Image(int rows = 2, int columns = 3) {
    loader.LoadControlStream(L"[IMAGE#1#1]\nRows=" + std::to_wstring(rows) + L"\nColumns=" +
                                 std::to_wstring(columns) + L"\nBits Allocated=8\nBits Stored=8\n",
                             false);
    slice = std::make_unique<CSlice>(SServerZavazuInfo());
    SImageIdentity id;
    id.loader = &loader;
    id.frameOffset = 0;
    slice->InitFromImageSection(id);
  }
  // Declared before the slice, so it is destroyed after it: the slice is given this loader's
  // address.
  CBasicConfigFileLoader loader;
  std::unique_ptr<CSlice> slice;
};

SSliceOrientation Orientation(int h, int v, int r, int flag = 0) {
  SSliceOrientation o;
  o.flipHorizontal = static_cast<std::uint8_t>(h);
  o.flipVertical = static_cast<std::uint8_t>(v);
  // Passed on unchecked, so that a test can hand SetFmrInfo an out-of-range turn.
  o.rotation = r;
  o.flag = static_cast<std::uint8_t>(flag);
  return o;
}

TEST(SliceOrientation, TurnsAndFlipsReachTheRecordState) {
  Image image;
  CSlice& s = *image.slice;
  s.SetFmrInfo(Orientation(0, 0, 2));
  EXPECT_EQ(s.GetPixelOrientation().GetText(), L"0, 0, 2");
  EXPECT_EQ(s.GetWidth(), 3);  // two turns
  s.SetFmrInfo(Orientation(0, 0, 4));  // out of range
  EXPECT_EQ(s.GetPixelOrientation().GetText(), L"0, 0, 2");
  s.SetFmrInfo(Orientation(1, 1, 1, 1));  // a presentation state's record
  EXPECT_EQ(s.GetPixelOrientation().GetText(), L"0, 0, 2");
  // A record replaces the state instead of adding to it: the two turns from before are gone.
  s.SetFmrInfo(Orientation(1, 0, 1));
  EXPECT_EQ(s.GetPixelOrientation().GetText(), L"1, 0, 1");
  EXPECT_TRUE(s.IsTurned());
  EXPECT_EQ(s.GetWidth(), 2);
  EXPECT_EQ(s.GetHeight(), 3);
  EXPECT_EQ(s.GetFormat().columns, 2);
  s.ResetOrientation();
  EXPECT_EQ(s.GetPixelOrientation().GetText(), L"0, 0, 0");
  EXPECT_FALSE(s.IsReoriented());
  s.FlipHorizontally();
  EXPECT_TRUE(s.IsDisplayedFlippedHorizontally());
  EXPECT_FALSE(s.IsDisplayedFlippedVertically());
  s.FlipHorizontally();
  EXPECT_FALSE(s.IsReoriented());
  s.SetOrientationFromDisplay(true, 0);
  EXPECT_EQ(s.GetPixelOrientation().GetText(), L"1, 0, 0");
}

TEST(SliceOrientation, RectanglesBetweenImageAndBitmap) {
  Image image(100, 200);
  CSlice& s = *image.slice;
  plat::ui::Rect r{10, 20, 30, 60};
  s.MirrorRectForBitmap(r);  // rows mirrored unless displayed flipped vertically
  // Without flips the columns stay and the 100 rows are mirrored: top = 100 - 60 = 40, bottom =
  // 100 - 20 = 80.
  EXPECT_EQ(r.left, 10);
  EXPECT_EQ(r.top, 40);
  EXPECT_EQ(r.bottom, 80);
  plat::ui::Rect d{10, 20, 30, 60};
  s.MirrorRectForDisplay(d);  // rows kept unless displayed flipped vertically
  EXPECT_EQ(d.top, 20);
  s.FlipHorizontally();
  s.FlipVertically();
  plat::ui::Rect f{10, 20, 30, 60};
  s.MirrorRectForBitmap(f);
  // Flipped, the 200 columns are mirrored: 200 - 30 = 170 and 200 - 10 = 190. The vertical flip
  // cancels the bitmap's own row mirroring, so top stays 20.
  EXPECT_EQ(f.left, 170);
  EXPECT_EQ(f.right, 190);
  EXPECT_EQ(f.top, 20);
}

TEST(SliceOrientation, ReorientPixelsUndoesAndApplies) {
  // 3 columns, 2 rows: 1 2 3 / 4 5 6.
  std::vector<std::uint8_t> pixels = {1, 2, 3, 4, 5, 6};
  int w = 3, h = 2;
  ReorientPixels(pixels.data(), w, h, Orientation(0, 0, 0), Orientation(1, 0, 0), 1);
  EXPECT_EQ(pixels, (std::vector<std::uint8_t>{3, 2, 1, 6, 5, 4}));
  // The first orientation is the one the buffer is in and is undone before the second is applied.
  ReorientPixels(pixels.data(), w, h, Orientation(1, 0, 0), Orientation(0, 1, 0), 1);
  EXPECT_EQ(pixels, (std::vector<std::uint8_t>{4, 5, 6, 1, 2, 3}));
  ReorientPixels(pixels.data(), w, h, Orientation(0, 1, 1), Orientation(0, 0, 0), 1);
  // Undo the vertical flip, then transpose: 3 rows of 2 columns.
  EXPECT_EQ(w, 2);
  EXPECT_EQ(h, 3);
  EXPECT_EQ(pixels, (std::vector<std::uint8_t>{1, 4, 2, 5, 3, 6}));
  std::vector<std::uint16_t> wide = {1, 2, 3, 4};
  int w2 = 2, h2 = 2;
  // With two bytes per sample the samples move whole; their bytes are not swapped.
  ReorientPixels(reinterpret_cast<std::uint8_t*>(wide.data()), w2, h2, Orientation(0, 0, 0),
                 Orientation(1, 1, 0), 2);
  EXPECT_EQ(wide, (std::vector<std::uint16_t>{4, 3, 2, 1}));
}

}  // namespace
