// Field texts of a slice made from an image section of a study file, with its image envelope's
// display state: the provider over the data model's own objects.
#include "viewer/annotations/slice_image.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "viewer/annotations/data_provider.h"
#include "viewer/annotations/tests/test_support.h"
#include "viewer/foundation/control_file.h"
#include "viewer/foundation/control_section.h"
#include "viewer/model/image_envelope.h"
#include "viewer/model/slice.h"

namespace {

TEST(SliceAnnotationImage, TextsOfASliceAndItsEnvelope) {
  annotation_test::SetDateFormats(L"");
  CBasicConfigFileLoader loader;
  ASSERT_TRUE(loader.LoadControlStream(
      L"[IMAGE#1#1]\nImage ID=1.2.3.4\nImage ID Number=7\nRows=512\nColumns=256\n"
      L"Bits Allocated=16\nBits Stored=12\nHigh Bit=11\nPixel Representation=1\n"
      L"Photometric Interpretation=MONOCHROME2\nRescale Intercept=-1024\nRescale Slope=1\n"
      L"Window Center=40\nWindow Width=400\nImage Type=DERIVED\\SECONDARY\\AXIAL\n"
      L"Image File=images/one.raw\nRepetition Time=500\nEcho Time=12.5\nKVP=120\n"
      L"Pixel Spacing=0.5\\0.25\nSlice Thickness=3\nImage Time=10:11:12\n"
      L"Institution Name=Sample Hospital\n",
      false));
  SServerZavazuInfo location;
  location.transportKind = TRANSPORT_HTTPS;
  auto owned = std::make_unique<CSlice>(location);
  CSlice* slice = owned.get();
  SImageIdentity identity;
  // The identity borrows the loader, which is declared before the slice and so outlives it.
  identity.loader = &loader;
  identity.frameOffset = 0;
  // The section is read while the slice is still held here; from the next statement on the
  // envelope owns it.
  ASSERT_TRUE(slice->InitFromImageSection(identity));
  CImageEnvelope envelope(std::move(owned));
  envelope.SetZoom(2.5);
  CImageEnvelope::SSeriesTexts texts;
  texts.description = L"Axial soft";
  texts.fieldOfView = L"128,64";
  texts.modalityCode = 2;
  envelope.SetSeriesTexts(texts);
  envelope.SetKeyImage(true);

  // No slice is passed: the image has to reach it through the envelope. The threaded test below
  // passes the slice and no envelope.
  CSliceAnnotationImage image(nullptr, &envelope, nullptr);
  ASSERT_TRUE(image.HasSlice());
  CAnnotationDataProvider provider(&image);
  // Field number, format and expected text. The format applies to each number in a text, as in
  // 500.0 and 12.5; the size is columns by rows, 256x512; and of the three image type parts the
  // first two are shown.
  struct Row {
    int field;
    const wchar_t* format;
    const wchar_t* text;
  } rows[] = {{3, L"%.1f", L"*TR:\t500.0\nTE:\t12.5"},
              {4, L"%.1f", L"Zoom:2.5"},  // no true-size factor: the zoom
              {12, L"", L"Axial soft"},
              {20, L"%.0f", L"ST: 3"},
              {25, L"", L"Sample Hospital"},
              {26, L"%.0f", L"KV: 120"},
              {31, L"%.0f", L"FOV: 128,64"},
              {32, L"", L"256x512"},
              {33, L"%H-%M-%S", L"10-11-12"},
              {64, L"", L"Key Image"},
              {83, L"", L"Derived/Secondary"}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.field);
    // A field without an answer shows up as (none), so it cannot pass for an empty text.
    EXPECT_EQ(provider.GetText(r.field, r.format, L"", false, 0, nullptr).value_or(L"(none)"),
              r.text);
  }
  EXPECT_EQ(image.GetModalityCode(), 2);  // the series', as the slice gives none
  // Index 1 is the second value of the Pixel Spacing entry.
  EXPECT_DOUBLE_EQ(image.GetPixelSpacing(1), 0.25);
  EXPECT_EQ(provider.GetZoom(), 2.5);
}

}  // namespace

namespace {

// A loading thread rewrites the slice's header section while the interface thread asks for
// texts: every answer is one whole value, and once the header is complete the text stays.
TEST(SliceAnnotationImage, HeaderRewrittenWhileTextsAreAsked) {
  CBasicConfigFileLoader loader;
  ASSERT_TRUE(loader.LoadControlStream(
      L"[IMAGE#1#1]\nImage ID=1.2.3.5\nRows=8\nColumns=8\nBits Allocated=16\nBits Stored=12\n"
      L"High Bit=11\nPixel Representation=0\nPhotometric Interpretation=MONOCHROME2\n"
      L"Image File=images/two.raw\n",
      false));
  SServerZavazuInfo location;
  location.transportKind = TRANSPORT_HTTPS;
  CSlice slice(location);
  SImageIdentity identity;
  identity.loader = &loader;
  identity.frameOffset = 0;
  ASSERT_TRUE(slice.InitFromImageSection(identity));
  CControlSectionModel* section = slice.GetAttributeSection();
  ASSERT_NE(section, nullptr);
  // Two values of equal length but different letters: a mixture of both matches neither, and 300
  // characters give a half-written text more chance to show.
  const std::wstring a(300, L'a'), b(300, L'b');
  // The entry exists before the writer starts, so an empty answer counts as bad as well.
  section->AddEntry(L"Institution Name", a);
  // While the header is marked incomplete, the provider must not settle on one text.
  slice.SetMetadataAvailable(false);
  CSliceAnnotationImage image(&slice, nullptr, nullptr);
  CAnnotationDataProvider provider(&image);
  std::atomic<bool> stop{false};
  // Nothing between here and the join may leave the test early, as destroying a std::thread that
  // is still joinable ends the process. Bad answers are therefore counted and checked afterwards.
  std::thread loaderThread([&] {
    for (int i = 0; !stop; ++i) section->AddEntry(L"Institution Name", i % 2 ? a : b);
  });
  int bad = 0;
  for (int i = 0; i < 5000; ++i) {
    const std::wstring text = provider.GetText(25, L"", L"", false, 0, nullptr).value_or(L"");
    if (text != a && text != b) ++bad;
  }
  stop = true;
  loaderThread.join();
  EXPECT_EQ(bad, 0);
  // The writer may have stopped on either value, so a is written again after the join.
  section->AddEntry(L"Institution Name", a);
  slice.SetMetadataAvailable(true);
  EXPECT_EQ(provider.GetText(25, L"", L"", false, 0, nullptr).value_or(L""), a);
  section->AddEntry(L"Institution Name", b);
  EXPECT_EQ(provider.GetText(25, L"", L"", false, 0, nullptr).value_or(L""), a);  // final
}

}  // namespace
