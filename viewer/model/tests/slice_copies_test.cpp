/*
 * Checks what one slice takes over from another, the text for a freehand outline, and the two-way
 * link between slices and their notifiers. Each Image parses a small control text and sets up a
 * CSlice from it, so a test states just the attributes it needs. The notifier tests destroy either
 * side first and expect the other to forget it.
 */
#include <gtest/gtest.h>

#include "viewer/foundation/control_file.h"
#include "viewer/model/slice.h"

namespace {

// The slice is set up with a pointer to the loader; the loader is declared first and is therefore
// destroyed after the slice.
struct Image {
  explicit Image(const std::wstring& lines) {
    loader.LoadControlStream(L"[IMAGE#1#1]\nRows=4\nColumns=4\nBits Allocated=8\nBits Stored=8\n" +
                                 lines,
                             false);
    slice = std::make_unique<CSlice>(SServerZavazuInfo());
    SImageIdentity id;
    id.loader = &loader;
    id.frameOffset = 0;
    slice->InitFromImageSection(id);
  }
  CBasicConfigFileLoader loader;
  std::unique_ptr<CSlice> slice;
};

struct NotASlice : CImageModel {};

TEST(SliceCopies, DisplayStateSpacingAndCrossReferences) {
  Image source(L"Image ID=src\nPixel Spacing=0.5\\0.25\nRescale Slope=2\nRescale Type=OD\n"
               L"Image Type=DERIVED\\SECONDARY\\MV KEY IMAGES\n");
  source.slice->ParseSpacing();
  source.slice->FlipVertically();
  Image target(L"Image ID=dst\n");
  target.slice->CopyDisplayStateFrom(*source.slice);
  // The first spacing value is the distance between rows, so 0.5 becomes Y and 0.25 becomes X.
  EXPECT_EQ(target.slice->GetSpacingX(), 0.25);
  EXPECT_EQ(target.slice->GetSpacingY(), 0.5);
  EXPECT_EQ(target.slice->GetRescaleSlope(), 2.0);
  EXPECT_EQ(target.slice->GetRescaleType(), L"OD");
  EXPECT_EQ(target.slice->GetImageId(), L"src");
  EXPECT_EQ(target.slice->GetPixelOrientation().GetText(), L"0, 1, 0");
  EXPECT_TRUE(target.slice->GetInfo().IsKeyImage());
  // Both getters give the same section: the target refers to the source's attributes instead of
  // keeping its own.
  EXPECT_EQ(target.slice->GetAttributeSection(), source.slice->GetAttributeSection());

  // Spacing is copied only into a slice without one.
  Image spaced(L"Pixel Spacing=1\\1\n");
  spaced.slice->ParseSpacing();
  spaced.slice->CopyDisplayStateFrom(*source.slice);
  EXPECT_EQ(spaced.slice->GetSpacingX(), 1.0);

  // Another kind of image changes nothing.
  Image untouched(L"Image ID=mine\n");
  NotASlice other;
  untouched.slice->CopyDisplayStateFrom(other);
  EXPECT_EQ(untouched.slice->GetImageId(), L"mine");
  EXPECT_FALSE(untouched.slice->CopyCrossReferenceFrom(other).set);
}

TEST(SliceCopies, FreehandAreaAndPerimeter) {
  Image image(L"");
  const std::vector<S2dPoint> square = {{0, 0}, {10, 0}, {10, 10}, {0, 10}};
  // For the area, 10 pixels at 0.5 make sides of 5 mm, so 25 square mm or 0.25 square cm.
  EXPECT_EQ(image.slice->GetFreehandAreaText(square, 0.5), L"A:0.25 cm\u00b2, P:0.20 cm");
  EXPECT_EQ(image.slice->GetFreehandAreaText({}, 0.5), L"A:0.00 cm\u00b2, P:0.00 cm");
}

}  // namespace

namespace {

TEST(SliceNotifiers, AttachDetachAndGoneNotifiers) {
  Image image(L"");
  CSlice& s = *image.slice;
  auto notifier = std::make_unique<CSliceNotifier>();
  EXPECT_TRUE(s.RegisterNotifier(notifier.get()));
  EXPECT_TRUE(s.RegisterNotifier(notifier.get()));  // once in each set
  EXPECT_EQ(s.GetNotifierCount(), 1u);
  EXPECT_EQ(notifier->ListenerCount(), 1u);
  s.UnregisterNotifier(notifier.get());
  EXPECT_EQ(notifier->ListenerCount(), 0u);
  // Registered again so that the notifier is destroyed while the slice still lists it.
  EXPECT_TRUE(s.RegisterNotifier(notifier.get()));
  // The address is kept as a plain value; after the reset, registering it must be refused.
  CSliceNotifier* gone = notifier.get();
  notifier.reset();  // tells the slice
  EXPECT_EQ(s.GetNotifierCount(), 0u);
  EXPECT_FALSE(s.RegisterNotifier(gone));
}

TEST(SliceNotifiers, SlicesGoingLeaveTheirNotifiers) {
  CSliceNotifier notifier;
  {
    Image a(L""), b(L"");
    a.slice->RegisterNotifier(&notifier);
    b.slice->RegisterNotifier(&notifier);
    // Both slices end with this block while the notifier lives on. Each must take itself out, or
    // the notifier would keep dead listeners.
    EXPECT_EQ(notifier.ListenerCount(), 2u);
  }
  EXPECT_EQ(notifier.ListenerCount(), 0u);
}

}  // namespace
