/*
 * Checks how a slice turns stored values, palettes and window commands into the window it shows.
 * SetPalette takes a window in modality units, AddWindowLevelCommand queues changes to it,
 * GetPalette shows the result without using up the queue, and ComputeRequestedWindow applies the
 * queue for good and answers in stored units. Other tests cover the rescale table, the window
 * tune, modality sensitivities and grey inversion.
 */
#include <gtest/gtest.h>

#include "viewer/foundation/control_file.h"
#include "viewer/model/modality.h"
#include "viewer/model/slice.h"

namespace {

// Bits Stored is left to each test, because one of them needs a slice whose bits are not known
// yet.
struct Image {
  explicit Image(const std::wstring& lines, int modality = MODALITY_CT) {
    loader.LoadControlStream(L"[IMAGE#1#1]\nRows=4\nColumns=4\nBits Allocated=16\n" + lines, false);
    slice = std::make_unique<CSlice>(SServerZavazuInfo());
    SImageIdentity id;
    id.loader = &loader;
    id.frameOffset = 0;
    slice->InitFromImageSection(id);
    slice->SetModalityCode(modality);
  }
  CBasicConfigFileLoader loader;
  std::unique_ptr<CSlice> slice;
};

using Command = CSlice::SWindowLevelCommand;

TEST(SliceDisplay, StandardRescaleTable) {
  Image image(L"Bits Stored=12\nPixel Representation=0\nRescale Slope=2\nRescale Intercept=-1024\n");
  const auto entries = image.slice->StandardRescaleEntries();
  ASSERT_EQ(entries.size(), 4096u);
  EXPECT_EQ(entries.front(), -1024);
  // Twelve unsigned bits give 4096 entries, each 2 * i - 1024, so the last is 2 * 4095 - 1024 =
  // 7166.
  EXPECT_EQ(entries.back(), 7166);
  EXPECT_TRUE(image.slice->IsRescaledRangeSigned());
  // Without rescale attributes there is no table at all.
  EXPECT_TRUE(Image(L"Bits Stored=12\n").slice->StandardRescaleEntries().empty());
}

TEST(SliceDisplay, TheTuneWidensAndMovesTheWindow) {
  double low = 0, high = 0;
  // The window is widened about its centre and then moved: centre 200 and width 200 * 2 give 0 to
  // 400, and the shift of 10 makes it 10 to 410. With the flag off, the window passes through
  // unchanged.
  TunedWindow(100, 300, true, 2, 10, low, high);
  EXPECT_EQ(low, 10);
  EXPECT_EQ(high, 410);
  TunedWindow(100, 300, false, 2, 10, low, high);
  EXPECT_EQ(low, 100);
  EXPECT_EQ(high, 300);
}

TEST(SliceDisplay, WindowsAreKeptInStoredUnitsAndShownInModalityUnits) {
  Image ct(L"Bits Stored=12\nPixel Representation=0\nRescale Slope=2\nRescale Intercept=-1024\n");
  SPalette manual(-200, 200);
  manual.SetManual();
  manual.SetWindow(-200, 200);
  ct.slice->SetPalette(manual);
  SPalette out;
  ct.slice->GetPalette(out);
  EXPECT_DOUBLE_EQ(out.GetLow(), -200);
  EXPECT_DOUBLE_EQ(out.GetHigh(), 200);
  // The flag tells a reader that the two edges are in modality units, not stored ones.
  EXPECT_FALSE(out.IsStoredValueWindow());
  double low = 0, high = 0;
  ASSERT_TRUE(ct.slice->ComputeRequestedWindow(low, high));
  EXPECT_DOUBLE_EQ(low, 412);  // (-200 + 1024) / 2
  EXPECT_DOUBLE_EQ(high, 612);

  // A recommended palette takes the preset, converted to stored units.
  Image presets(L"Bits Stored=12\nRescale Slope=1\nRescale Intercept=-1024\n"
                L"Window Center=40\\-600\nWindow Width=400\\1500\n");
  SPalette recommended;
  recommended.SetRecommended();
  // The index counts from 0, so 1 picks centre -600 and width 1500: -1350 to 150, or -326 to 1174
  // in stored units.
  recommended.windowIndex = 1;
  presets.slice->SetPalette(recommended);
  ASSERT_TRUE(presets.slice->ComputeRequestedWindow(low, high));
  EXPECT_DOUBLE_EQ(low, -1350 + 1024);
  EXPECT_DOUBLE_EQ(high, 150 + 1024);
  recommended.windowIndex = 5;  // outside the lists
  presets.slice->SetPalette(recommended);
  ASSERT_TRUE(presets.slice->ComputeRequestedWindow(low, high));
  // An index outside the lists does not fall back to the first preset, which would start at -160 +
  // 1024 = 864. The low edge is modality value 0, stored as 1024.
  EXPECT_DOUBLE_EQ(presets.slice->GetCurrentPalette().GetLow(), 1024);
  SPalette automatic;
  automatic.ResetToAuto();
  presets.slice->SetPalette(automatic);
  // An automatic palette asks for no particular window, so there is none to report.
  EXPECT_FALSE(presets.slice->ComputeRequestedWindow(low, high));
}

TEST(SliceDisplay, WindowLevelCommands) {
  // A command is a kind (0 width, 1 level, 2 low edge, 3 high edge), a flag and an amount. With
  // the flag at 1 just the sign of the amount counts: 5 moves each edge out by one unit. With 0
  // the amount is scaled: 100 on a window of 100 adds 100 * 100 / 500 / 2 = 10 on each side.
  struct Case {
    int modality;
    double low, high;
    Command command;
    double expectLow, expectHigh;
  };
  const Case cases[] = {
      {MODALITY_CT, 100, 500, {0, 1, 5}, 99, 501},        // one unit wider
      {MODALITY_CT, 100, 500, {1, 1, -5}, 99, 499},       // one unit lower
      {MODALITY_PT, 0.5, 10, {1, 1, -5}, 0.49, 9.99},     // PET: hundredths
      {MODALITY_PT, 0, 10, {1, 0, -100}, 0, 10},          // a PET level never goes below 0
      {MODALITY_CT, 0, 1000, {0, 0, 100}, -100, 1100},    // wide windows widen by the amount
      {MODALITY_CT, 0, 100, {0, 0, 100}, -10, 110},       // narrow ones by w/500/2 per unit
      {MODALITY_CT, 0, 1200, {2, 0, 100}, 100, 1200},     // low edge: amount x range / 1200
      {MODALITY_CT, 0, 1200, {3, 0, -2000}, -800, -800},  // the low edge follows the high one
      {MODALITY_CT, 65000, 65500, {1, 1, 1000}, 65001, 65501},
  };
  for (const auto& c : cases) {
    Image image(L"Bits Stored=16\nPixel Representation=1\n", c.modality);
    SPalette palette(c.low, c.high);
    palette.tuneExpand = 1;  // no tune to bake into the window
    palette.tuneShift = 0;
    std::vector<Command> queue = {c.command};
    image.slice->ApplyWindowLevelCommands(palette, queue);
    EXPECT_NEAR(palette.GetLow(), c.expectLow, 1e-9) << c.modality << " " << c.command.kind;
    EXPECT_NEAR(palette.GetHigh(), c.expectHigh, 1e-9) << c.modality << " " << c.command.kind;
    // Applying the commands uses up the queue, and the palette becomes a manual one whatever it
    // was before.
    EXPECT_TRUE(queue.empty());
    EXPECT_EQ(palette.kind, SPalette::MANUAL);
  }
}

TEST(SliceDisplay, ProportionalSensitivityOfTenCountsAsNone) {
  // The sensitivities are global, so the test clears them at its end. It uses EXPECT throughout,
  // so a failed check cannot skip that step.
  SetProportionalSensitivities(L"CT:10;MR:5;");
  EXPECT_EQ(GetProportionalSensitivity(MODALITY_MR), 5);
  Image ct(L"Bits Stored=16\n");
  SPalette palette(100, 500);
  palette.tuneExpand = 1;
  std::vector<Command> queue = {{0, 1, 5}};
  ct.slice->ApplyWindowLevelCommands(palette, queue);
  EXPECT_DOUBLE_EQ(palette.GetLow(), 99);
  Image mr(L"Bits Stored=16\n", MODALITY_MR);
  SPalette proportional(100, 500);
  proportional.tuneExpand = 1;
  queue = {{0, 0, 50}};  // q = 50 / 5 = 10: the width grows by 10/256
  mr.slice->ApplyWindowLevelCommands(proportional, queue);
  // The width goes from 400 to 415.625, spread over both edges; the difference is checked so that
  // the edges themselves do not matter.
  EXPECT_NEAR(proportional.GetHigh() - proportional.GetLow(), 400 + 10.0 * 400 / 256, 1e-9);
  SetProportionalSensitivities(L"");
}

TEST(SliceDisplay, GreyTablesAndInversion) {
  Image m1(L"Bits Stored=12\nPhotometric Interpretation=MONOCHROME1\n");
  EXPECT_EQ(m1.slice->GetGreyTable(), CSlice::GREY_WHITE_TO_BLACK);
  EXPECT_FALSE(m1.slice->IsInverted());
  // Inversion is relative to the image's own photometric interpretation: a MONOCHROME1 image
  // already runs white to black, so inverting it gives black to white.
  m1.slice->SetInverted(true);
  EXPECT_EQ(m1.slice->GetGreyTable(), CSlice::GREY_BLACK_TO_WHITE);
  EXPECT_TRUE(m1.slice->IsInverted());
  Image m2(L"Bits Stored=12\nPhotometric Interpretation=MONOCHROME2\n");
  m2.slice->SetInverted(true);
  EXPECT_EQ(m2.slice->GetGreyTable(), CSlice::GREY_WHITE_TO_BLACK);
  m2.slice->SetInverted(false);
  EXPECT_FALSE(m2.slice->IsInverted());
  // While the bits are unknown the inversion waits.
  Image pending(L"Photometric Interpretation=MONOCHROME2\n");
  pending.slice->SetInverted(true);
  EXPECT_FALSE(pending.slice->IsInverted());
}

TEST(SliceDisplay, CommandsQueueUntilThePaletteIsRecomputed) {
  Image image(L"Bits Stored=16\nPixel Representation=1\n");
  SPalette manual(100, 500);
  manual.SetManual();
  manual.SetWindow(100, 500);
  image.slice->SetPalette(manual);
  image.slice->AddWindowLevelCommand({0, 1, 5});
  image.slice->AddWindowLevelCommand({0, 1, 5});
  SPalette shown;
  image.slice->GetPalette(shown);
  // Two queued steps of one unit each take the low edge from 100 to 98.
  EXPECT_DOUBLE_EQ(shown.GetLow(), 98);
  EXPECT_EQ(image.slice->GetWindowLevelCommandCount(), 2u);  // GetPalette keeps the queue
  double low = 0, high = 0;
  // Here the queue is applied for good and emptied, so a second call would not widen the window
  // again.
  ASSERT_TRUE(image.slice->ComputeRequestedWindow(low, high));
  EXPECT_DOUBLE_EQ(low, 98);
  EXPECT_DOUBLE_EQ(high, 502);
  EXPECT_EQ(image.slice->GetWindowLevelCommandCount(), 0u);
  image.slice->SetPalette(manual);  // a new palette drops queued commands
  EXPECT_EQ(image.slice->GetWindowLevelCommandCount(), 0u);
}

}  // namespace
