// The automatic page of the window/level preset editor, driven headless: the Beta and Alfa
// fields, Pixel range and its enabling, Collective, the region of interest and Learn image by
// image and from the whole series, through a view of sample windows.
#include <gtest/gtest.h>

#include "platform/ui/controls/controls.h"
#include "platform/ui/framework/frame.h"
#include "viewer/editors/gl_auto_page.h"
#include "viewer/editors/tests/editors_fixture.h"
#include "viewer/model/palette.h"

using namespace editortest;
namespace ui = plat::ui;
namespace win = plat::ui::win;
namespace ids = gl_auto_page;

namespace {

// Hands the page fixed answers and records what it is asked and told. The default sample has equal
// hand-set and automatic windows, which the learning turns into alpha 0 and beta 1.5.
struct View : IGLLearningView {
  bool selected = false;
  int images = 10;
  std::vector<SLearnSample> samples{{40, 440, 40, 440}};
  double seriesLow = 0, seriesHigh = 400;
  int askedScope = -1;
  bool rectGiven = false;
  SPixelRect rect;
  bool HasSelectedImages() const override { return selected; }
  int GetSeriesImageCount() const override { return images; }
  std::vector<SLearnSample> GetSamples(int scope, double, double, double, double) override {
    // The scope is only recorded; the same samples come back for each scope, so a test checks the
    // request and the arithmetic separately.
    askedScope = scope;
    return samples;
  }
  bool GetFirstImageSize(int& width, int& height) override {
    // The sides differ on purpose for the checks: with a square image, a region computed with
    // width and height swapped would go unnoticed.
    width = 512;
    height = 256;
    return true;
  }
  bool GetSeriesAutoWindow(const SPixelRect* roi, double& low, double& high) override {
    rectGiven = roi != nullptr;
    // A null region is possible, so it is tested before the copy; the copy lets the test look at
    // the rectangle after the call.
    if (roi) rect = *roi;
    low = seriesLow;
    high = seriesHigh;
    return true;
  }
  std::vector<SPalette> GetDisplayPalettes() override {
    std::vector<SPalette> out;
    // Each palette gets its own window, i to 100 + i, so a restored list can be checked for order:
    // entry 9 must have a high of 109.
    for (int i = 0; i < images; ++i) out.emplace_back(i, 100 + i);
    return out;
  }
  void ApplyPaletteToDocument(const SPalette& palette) override {
    applied.push_back(palette);
  }
  void RestorePalettes(const std::vector<SPalette>& palettes) override { restored = palettes; }
  void RefreshDocument() override { ++refreshes; }
  std::vector<CImageEnvelope*> GetTargetImages(int scope) override {
    targetScope = scope;
    // No images are returned, only the scope is noted, so what the page broadcasts does not depend
    // on having real envelopes.
    return {};
  }
  int targetScope = -1;
  std::vector<SPalette> applied, restored;
  int refreshes = 0;
};

// The page with its broadcasts recorded; a mode-2 broadcast comes straight back as the region
// the rectangle graphic reports.
class RecordingPage : public CGLEditAuto {
 public:
  using CGLEditAuto::CGLEditAuto;
  std::vector<CGLRoiEvent> events;

 protected:
  void BroadcastRoi(CGLRoiEvent& event) override {
    // Recorded before the region is sent back, because SetRoi runs inside the page's own broadcast
    // and the event has to be listed first. Events of mode 0 come back as well as those of mode 2,
    // which lets a test see whether the page ignores its own display.
    events.push_back(event);
    if (event.mode == 2 || event.mode == 0) SetRoi(event.top, event.bottom, event.left, event.right);
  }
};

class GlAutoPage : public Fixture {
 protected:
  void SetUp() override {
    Fixture::SetUp();
    frame = new ui::FrameWnd;
    ASSERT_TRUE(frame->Create(nullptr, L"Editor", win::WS_OVERLAPPEDWINDOW, ui::Rect{0, 0, 600, 400}));
    // The reset comes first and the fields set after it are the starting point of each test: beta
    // 1.5, alpha 0 and the image-by-image kind 1.
    preset.ResetToAuto();
    preset.SetName(L"AUTO");
    preset.tuneExpand = 1.5;
    preset.tuneShift = 0;
    preset.automaticKind = 1;
  }
  void TearDown() override {
    // The page is a child of the frame, so it goes before the frame's window does.
    page.reset();
    frame->DestroyWindow();
  }
  void Open(IGLLearningView* v) {
    page = std::make_unique<RecordingPage>(v);
    ASSERT_TRUE(page->Create(CGLEditAuto::GetTemplateId(), frame));
    // The preset is handed over after the window exists, so the page can fill its controls from
    // it. The page keeps working on this very object, which is why tests read results straight
    // from preset.
    page->SetPreset(&preset);
  }
  bool Enabled(int id) { return ui::IsWindowEnabled(Item(page->m_hWnd, id)); }
  void Type(int id, const std::wstring& text) { SetText(page->m_hWnd, id, text); }

  ui::App app;
  ui::FrameWnd* frame = nullptr;
  SPalette preset;
  View view;
  // Last in the list so that it would be destroyed before the preset and the view it points to.
  std::unique_ptr<RecordingPage> page;
};

TEST_F(GlAutoPage, OpensWithThePresetsValues) {
  Open(&view);
  EXPECT_EQ(Text(page->m_hWnd, ids::kName), L"AUTO");
  // The Alfa field shows tuneShift and the Beta field tuneExpand, both with two decimals.
  EXPECT_EQ(Text(page->m_hWnd, ids::kAlfa), L"0.00");
  EXPECT_EQ(Text(page->m_hWnd, ids::kBeta), L"1.50");
  EXPECT_TRUE(ui::IsDlgButtonChecked(page->m_hWnd, ids::kVisible));
  EXPECT_TRUE(page->IsSaved()) << "filling the fields stores nothing";
  EXPECT_FALSE(Enabled(ids::kSelected)) << "no selected images";
  EXPECT_TRUE(Enabled(ids::kCollective));
  view.images = 1;
  view.selected = true;
  // The view's answers changed without notice; LoadControls asks again and sets the enabling anew.
  page->LoadControls();
  EXPECT_FALSE(Enabled(ids::kCollective)) << "a single image";
  EXPECT_TRUE(Enabled(ids::kSelected));
}

TEST_F(GlAutoPage, BetaAndAlfaFields) {
  struct Case {
    const wchar_t* beta;
    double stored;
  };
  Open(&view);
  // Each text is stored as soon as it is typed. A 1 is kept as 1.00001, which keeps it apart from
  // the 1.0 stored for 0 and for text that is no number. "abc" follows 2.25 and still gives 1.0,
  // so the previous value is not kept.
  for (const Case& c : {Case{L"1", 1.00001}, Case{L"0", 1.0}, Case{L"2.25", 2.25},
                        Case{L"abc", 1.0}}) {
    Type(ids::kBeta, c.beta);
    EXPECT_DOUBLE_EQ(preset.tuneExpand, c.stored) << c.beta;
  }
  Type(ids::kAlfa, L"-12.5");
  // Alfa takes a negative number as it stands; the special values apply to Beta only.
  EXPECT_DOUBLE_EQ(preset.tuneShift, -12.5);
  EXPECT_FALSE(page->IsSaved());
}

TEST_F(GlAutoPage, PixelRangeDisablesTheNormalisationAndStoresMinusOne) {
  Open(&view);
  Press(page->m_hWnd, ids::kPixelRange);
  // Pixel range has no field of its own in the preset: a tuneExpand of -1 stands for it, so code
  // that reads tuneExpand has to test for that before using it as a factor.
  EXPECT_DOUBLE_EQ(preset.tuneExpand, -1.0);
  for (int id : {ids::kLearn, ids::kAlfa, ids::kBeta, ids::kCollective})
    EXPECT_FALSE(Enabled(id)) << id;
  Press(page->m_hWnd, ids::kPixelRange);
  // Switching off brings back the earlier factor, so the -1 must not be the only place where the
  // state is kept.
  EXPECT_DOUBLE_EQ(preset.tuneExpand, 1.5);
  EXPECT_TRUE(Enabled(ids::kLearn));
}

TEST_F(GlAutoPage, CollectiveAndTheRegionOfInterest) {
  Open(&view);
  Press(page->m_hWnd, ids::kCollective);
  EXPECT_EQ(preset.automaticKind, 2);
  // The order of arguments is top, bottom, left, right, not the left, top, right, bottom of a
  // rectangle.
  page->SetRoi(0.1, 0.9, 0.2, 0.8);
  EXPECT_DOUBLE_EQ(preset.roiTop, 0.1);
  EXPECT_DOUBLE_EQ(preset.roiRight, 0.8);
  Press(page->m_hWnd, ids::kResetRoi);
  // The reset region is the middle half in each direction, 0.25 to 0.75, as fractions of the image
  // and not pixels.
  EXPECT_DOUBLE_EQ(preset.roiLeft, 0.25);
  EXPECT_DOUBLE_EQ(preset.roiBottom, 0.75);
  Press(page->m_hWnd, ids::kCollective);
  EXPECT_EQ(preset.automaticKind, 1);
}

TEST_F(GlAutoPage, LearnImageByImageAndFromTheSeries) {
  Open(&view);
  // The hand-set window equal to the automatic one: alpha 0.00, beta 1.50.
  preset.tuneExpand = 3;
  // Moves beta away from 1.5 first; otherwise the 1.50 expected below would be there even if Learn
  // did nothing.
  Type(ids::kBeta, L"3");
  Press(page->m_hWnd, ids::kAllInSeries);
  Press(page->m_hWnd, ids::kLearn);
  EXPECT_EQ(view.askedScope, 0);
  EXPECT_EQ(Text(page->m_hWnd, ids::kAlfa), L"0.00");
  EXPECT_EQ(Text(page->m_hWnd, ids::kBeta), L"1.50");
  EXPECT_DOUBLE_EQ(preset.tuneExpand, 1.5);

  // Two images: sums as the learning rule has them, the fields written with two decimals.
  view.samples = {{100, 300, 90, 290}, {0, 500, 10, 210}};
  Press(page->m_hWnd, ids::kLearn);
  // Both automatic windows are 200 wide and the hand-set ones 200 and 500, so beta is (40000 +
  // 100000) / 80000 * 1.5 = 2.625. That lies exactly between two decimals, so the field is
  // compared through FormatDecimal2 and not with a written text.
  const double beta = (200.0 * 200 + 200.0 * 500) / (200.0 * 200 + 200.0 * 200) * 1.5;
  // The hand-set centres are 200 and 250, the automatic ones 190 and 110; the differences 10 and
  // 140 average to 75.
  const double alpha = ((200 - 190) + (250 - 110)) / 2.0;
  EXPECT_EQ(Text(page->m_hWnd, ids::kBeta), FormatDecimal2(beta));
  EXPECT_EQ(Text(page->m_hWnd, ids::kAlfa), FormatDecimal2(alpha));
  EXPECT_DOUBLE_EQ(preset.tuneShift, 75.0);

  // From the whole series, over the region of interest in pixels of the first image.
  Press(page->m_hWnd, ids::kCollective);
  Press(page->m_hWnd, ids::kLearn);
  ASSERT_TRUE(view.rectGiven);
  // Fractions become pixels by the matching side: left is 0.25 * 512 = 128, bottom is 0.75 * 256 =
  // 192.
  EXPECT_EQ(view.rect.left, 128);
  EXPECT_EQ(view.rect.bottom, 192);
  // The hand-set centres average 225 and the centre of the series window 0 to 400 is 200, so alpha
  // is 25. The mean width of 350 over 400, times 1.5, gives a beta of 1.3125.
  EXPECT_EQ(Text(page->m_hWnd, ids::kAlfa), FormatDecimal2((200 + 250) / 2.0 - 200));
  EXPECT_EQ(Text(page->m_hWnd, ids::kBeta), FormatDecimal2((200 + 500) / 2.0 / 400 * 1.5));

  // Zero-width automatic windows change nothing.
  Press(page->m_hWnd, ids::kCollective);
  // The only sample has an automatic window from 50 to 50. The sum of squared widths would be 0
  // and beta a division by it, so Learn has to leave the fields alone.
  view.samples = {{0, 100, 50, 50}};
  const std::wstring before = Text(page->m_hWnd, ids::kBeta);
  Press(page->m_hWnd, ids::kLearn);
  EXPECT_EQ(Text(page->m_hWnd, ids::kBeta), before);
}

TEST_F(GlAutoPage, TheRegionOfInterestRectangles) {
  Open(&view);
  // Opening the page may already have broadcast, so the list is emptied to count only what the
  // button causes.
  page->events.clear();
  Press(page->m_hWnd, ids::kAllInSeries);
  ASSERT_EQ(page->events.size(), 2u);
  // Removal comes before display; in the other order the new rectangles would be taken away again.
  EXPECT_EQ(page->events[0].mode, 1);
  EXPECT_EQ(page->events[1].mode, 0);
  EXPECT_EQ(page->events[1].show, 1);
  EXPECT_EQ(view.targetScope, 0);
  // "Set to full image" changes the region only through the event that comes back.
  page->events.clear();
  Press(page->m_hWnd, ids::kFullImage);
  ASSERT_EQ(page->events.size(), 1u);
  EXPECT_EQ(page->events[0].mode, 2);
  // The values 0 and 1 arrive through SetRoi, called from BroadcastRoi above. Without that answer
  // the preset would keep its old region.
  EXPECT_DOUBLE_EQ(preset.roiLeft, 0);
  EXPECT_DOUBLE_EQ(preset.roiBottom, 1);
  // While the page shows its own rectangles it ignores what comes back.
  Press(page->m_hWnd, ids::kResetRoi);
  EXPECT_DOUBLE_EQ(preset.roiLeft, 0.25);
  page->ShowWindow(win::SW_SHOW);
  // Written into the preset past the page, so that an old region coming back during the broadcasts
  // below would show up as a changed value.
  preset.roiLeft = 0.4;
  page->events.clear();
  page->ShowWindow(win::SW_HIDE);
  page->ShowWindow(win::SW_SHOW);
  ASSERT_GE(page->events.size(), 2u);
  EXPECT_EQ(page->events.front().mode, 1) << "hidden: every rectangle removed";
  EXPECT_EQ(page->events.back().mode, 0) << "shown: the region on the images";
  EXPECT_DOUBLE_EQ(preset.roiLeft, 0.4) << "nothing stored while sending";
  page->events.clear();
  page->DestroyWindow();
  // Destroying the window also has to take the rectangles off the images, so the last event is a
  // removal.
  ASSERT_FALSE(page->events.empty());
  EXPECT_EQ(page->events.back().mode, 1);
}

TEST_F(GlAutoPage, TestShowsTheAutomaticWindowAndGivesEveryPaletteBack) {
  Open(&view);
  Press(page->m_hWnd, ids::kSelected);  // whatever the learning scope: every image
  Type(ids::kBeta, L"2");
  Press(page->m_hWnd, ids::kTest);
  EXPECT_TRUE(page->IsTesting());
  EXPECT_EQ(Text(page->m_hWnd, ids::kTest), L"Restore");
  EXPECT_FALSE(Enabled(ids::kAlfa));
  EXPECT_FALSE(Enabled(ids::kAllInSeries));
  ASSERT_EQ(view.applied.size(), 1u);
  // The images get a copy turned into a manual palette, yet it still carries the beta of 2 just
  // typed.
  EXPECT_EQ(view.applied[0].kind, SPalette::MANUAL);
  EXPECT_DOUBLE_EQ(view.applied[0].tuneExpand, 2.0);
  EXPECT_DOUBLE_EQ(view.applied[0].trim.values[3], 0.05);
  Press(page->m_hWnd, ids::kTest);
  EXPECT_FALSE(page->IsTesting());
  EXPECT_EQ(Text(page->m_hWnd, ids::kTest), L"Test");
  ASSERT_EQ(view.restored.size(), 10u) << "all ten images";
  EXPECT_DOUBLE_EQ(view.restored[9].GetHigh(), 109);
  // Starting and ending the test together refresh the document twice.
  EXPECT_EQ(view.refreshes, 2);
  // Showing another preset ends a running test.
  Press(page->m_hWnd, ids::kTest);
  // Emptied so that the ten palettes counted below can only come from the change of preset.
  view.restored.clear();
  page->SetPreset(&preset);
  EXPECT_FALSE(page->IsTesting());
  EXPECT_EQ(view.restored.size(), 10u);
  // So does closing the page.
  Press(page->m_hWnd, ids::kTest);
  view.restored.clear();
  // The palettes must be given back while the window closes; afterwards no control is left to end
  // the test with.
  page->DestroyWindow();
  EXPECT_FALSE(page->IsTesting());
  EXPECT_EQ(view.restored.size(), 10u);
}

}  // namespace
