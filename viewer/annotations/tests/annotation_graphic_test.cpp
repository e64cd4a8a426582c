// The item graphic painting into memory device contexts: measurement by extent and by the
// rectangle calculation, table texts, the two background attributes, the selection frame, the
// font scale and the default tooltip.
#include "viewer/annotations/annotation_graphic.h"

#include <gtest/gtest.h>

#include "platform/ui/gdi.h"
#include "platform/ui/tests/presenter_environment.h"
#include "viewer/annotations/annotation_pane.h"
#include "viewer/annotations/data_provider.h"
#include "viewer/annotations/pen_helpers.h"
#include "viewer/annotations/tests/test_support.h"

namespace {

namespace ui = plat::ui;
namespace w = plat::ui::win;
using w::RGB;

constexpr w::COLORREF kGround = RGB(30, 30, 30);
constexpr w::COLORREF kText = RGB(255, 255, 255);
constexpr w::COLORREF kBack = RGB(0, 0, 160);

// A provider that answers one text for every field.
class CTextProvider : public CAnnotationDataProvider {
 public:
  CTextProvider() : CAnnotationDataProvider(nullptr) {}
  // Ignores the field, format and other arguments. An empty optional, the state before a test sets
  // the text, means that the provider has nothing to say.
  std::optional<std::wstring> GetText(int, const std::wstring&, const std::wstring&, bool, int,
                                      bool*) override {
    return text;
  }
  std::optional<std::wstring> text;
};

// A memory device context filled with the ground colour, so that tests can judge painting by
// counting pixels. The ground differs from the text and background colours, which keeps the counts
// apart.
class Canvas {
 public:
  Canvas(int wd, int ht) : w_(wd), h_(ht) {
    dc.CreateCompatibleDC(nullptr);
    bitmap = ui::CreateCompatibleBitmap(nullptr, wd, ht);
    old = dc.SelectObject(bitmap);
    const w::HBRUSH b = ui::CreateSolidBrush(kGround);
    const ui::Rect all{0, 0, wd, ht};
    ui::FillRect(dc.m_hDC, &all, b);
    ui::DeleteObject(b);
  }
  ~Canvas() {
    // GDI does not delete a bitmap that is still selected into a device context, so the old one
    // goes back first.
    dc.SelectObject(old);
    ui::DeleteObject(bitmap);
  }
  // The right and bottom edges are excluded, as in GDI rectangles, so a full region counts (r - l)
  // * (b - t) pixels.
  int Count(int l, int t, int r, int b, w::COLORREF c) const {
    int n = 0;
    for (int y = t; y < b; ++y)
      for (int x = l; x < r; ++x) n += ui::GetPixel(dc.m_hDC, x, y) == c ? 1 : 0;
    return n;
  }
  // Counts whatever differs from the ground, including the blended edge pixels of smoothed glyphs
  // that an exact count of the text colour would miss.
  int Drawn(int l, int t, int r, int b) const {
    return (r - l) * (b - t) - Count(l, t, r, b, kGround);
  }
  ui::Dc dc;
  w::HBITMAP bitmap;
  w::HGDIOBJ old;
  int w_, h_;
};

CAnnotationRef Item(int fieldId, int alignment = 0) {
  return CAnnotationRef(
      new CAnnotation(fieldId, alignment, L"Arial", 16, kText, kBack, 0, false, false));
}

// Paints the graphic at (0, 0) in a canvas of its size, with the item's font prepared.
void Paint(CAnnotationGraphic& g, Canvas& c) {
  // The caller owns the font. Restoring the saved state takes it out of the device context again,
  // which has to happen before it is deleted.
  const w::HFONT font = g.MakeFont();
  const int saved = c.dc.SaveDC();
  g.PrepareDC(&c.dc, font);
  g.MeasureOrPaint(&c.dc, false);
  c.dc.RestoreDC(saved);
  ui::DeleteObject(font);
}

// Same steps as Paint, but the true flag asks for the size only.
ui::Size Measure(CAnnotationGraphic& g, Canvas& c) {
  const w::HFONT font = g.MakeFont();
  const int saved = c.dc.SaveDC();
  g.PrepareDC(&c.dc, font);
  const ui::Size s = g.MeasureOrPaint(&c.dc, true);
  c.dc.RestoreDC(saved);
  ui::DeleteObject(font);
  return s;
}

TEST(AnnGraphic, SingleLinesMeasureByExtentAndLineBreaksByTheRectangleCalculation) {
  CTextProvider provider;
  CAnnotationRef item = Item(2);
  cfc::ref<CAnnotationGraphic> g(new CAnnotationGraphic(item.get(), &provider, 5));
  Canvas c(300, 200);
  const w::HFONT font = g->MakeFont();
  ui::SelectObject(c.dc.m_hDC, font);
  provider.text = L"Series 4";
  ui::Size extent{};
  // Reference size for the single line, taken with the graphic's own font; the text has 8
  // characters.
  ui::GetTextExtentPoint32(c.dc.m_hDC, L"Series 4", 8, &extent);
  provider.text = L"Series 4";
  EXPECT_EQ(Measure(*g, c), extent);
  EXPECT_EQ(g->GetLastMeasuredText(), L"Series 4");
  provider.text = L"Series 4\nImage 12 of 300";
  ui::Rect calc{0, 0, 0, 0};
  std::wstring two = *provider.text;
  // DT_CALCRECT draws nothing: it widens the rectangle to the longest line and returns the height
  // of the text, hence the two separate comparisons below.
  const int height = ui::DrawText(c.dc.m_hDC, two, &calc, w::DT_CALCRECT | w::DT_NOPREFIX);
  const ui::Size measured = Measure(*g, c);
  EXPECT_EQ(measured.cx, calc.right - calc.left);
  EXPECT_EQ(measured.cy, height);
  // Guards against both lines being measured as one: two lines must be clearly higher than one and
  // a half.
  EXPECT_GT(measured.cy, extent.cy * 3 / 2);
  ui::DeleteObject(font);
  // No provider text: the size stays as it was; no provider: zero.
  provider.text.reset();
  // An odd size that no text measurement would give by chance, so getting it back shows that the
  // bounds were used.
  g->SetBounds(ui::Rect{0, 0, 7, 9});
  EXPECT_EQ(Measure(*g, c), (ui::Size{7, 9}));
  cfc::ref<CAnnotationGraphic> none(new CAnnotationGraphic(item.get(), nullptr, 0));
  EXPECT_EQ(none->ComputeSize(), (ui::Size{0, 0}));
}

TEST(AnnGraphic, TableTextsPutLabelsLeftAndValuesRight) {
  CTextProvider provider;
  // A tab parts label from value and a line break parts the rows.
  provider.text = L"*W:\t400\nL:\t40";
  CAnnotationRef item = Item(3);
  cfc::ref<CAnnotationGraphic> g(new CAnnotationGraphic(item.get(), &provider, 5));
  g->SetBounds(ui::Rect{0, 0, 200, 60});
  Canvas c(200, 60);
  Paint(*g, c);
  // Two lines; the values end at the right edge, the labels start at the left.
  EXPECT_GT(c.Drawn(0, 0, 40, 20), 10);
  EXPECT_GT(c.Drawn(150, 0, 200, 20), 10);
  EXPECT_GT(c.Drawn(0, 20, 40, 40), 5);
  EXPECT_GT(c.Drawn(150, 20, 200, 40), 5);
  // The columns between labels and values stay untouched, which shows that the values are not
  // simply written after their labels.
  EXPECT_EQ(c.Drawn(60, 0, 140, 60), 0);
  EXPECT_EQ(c.Count(0, 0, 200, 60, kBack), 0) << "no background attribute, no fill";
  item->SetOpaqueTextBackground(true);
  Canvas filled(200, 60);
  Paint(*g, filled);
  EXPECT_EQ(filled.Count(60, 0, 140, 60, kBack), 80 * 60) << "a table fills the whole rectangle";
}

TEST(AnnGraphic, OpaqueTextBackgroundFillsBehindGlyphsOpaqueBackgroundTheWholeRectangle) {
  CTextProvider provider;
  // Short enough that the columns from 120 on lie beyond the glyphs. Background colour there can
  // only come from a fill of the whole rectangle, 80 * 40 pixels in the checked part.
  provider.text = L"Zor";
  CAnnotationRef item = Item(2);
  cfc::ref<CAnnotationGraphic> g(new CAnnotationGraphic(item.get(), &provider, 5));
  g->SetBounds(ui::Rect{0, 0, 200, 40});
  item->SetOpaqueTextBackground(true);
  Canvas glyphs(200, 40);
  Paint(*g, glyphs);
  EXPECT_GT(glyphs.Count(0, 0, 60, 40, kBack), 10);
  EXPECT_EQ(glyphs.Count(120, 0, 200, 40, kBack), 0);
  // The two attributes are switched one at a time so that each fill is seen alone.
  item->SetOpaqueTextBackground(false);
  item->SetOpaqueBackground(true);
  Canvas whole(200, 40);
  Paint(*g, whole);
  EXPECT_EQ(whole.Count(120, 0, 200, 40, kBack), 80 * 40);
  // The fusion control's texts get black behind them without the attribute.
  item->SetOpaqueBackground(false);
  // The item still carries the blue background colour, yet the expected fill is black, so the
  // field id overrides the item's colour here.
  CAnnotationRef fusion = Item(55);
  cfc::ref<CAnnotationGraphic> f(new CAnnotationGraphic(fusion.get(), &provider, 5));
  f->SetBounds(ui::Rect{0, 0, 200, 40});
  Canvas black(200, 40);
  Paint(*f, black);
  EXPECT_EQ(black.Count(120, 0, 200, 40, RGB(0, 0, 0)), 80 * 40);
}

TEST(AnnGraphic, SelectedGraphicsGetAGreenFrameOnePixelInside) {
  CTextProvider provider;
  provider.text = L"x";
  CAnnotationRef item = Item(2);
  cfc::ref<CAnnotationGraphic> g(new CAnnotationGraphic(item.get(), &provider, 5));
  g->SetBounds(ui::Rect{0, 0, 50, 20});
  g->SetHighlighted(true);
  Canvas c(50, 20);
  // Goes through OnDraw, since the Paint helper calls MeasureOrPaint directly and would not
  // exercise the frame.
  g->OnDraw(&c.dc);
  const w::COLORREF green = RGB(0, 255, 0);
  EXPECT_EQ(c.Count(0, 0, 50, 1, green), 0);
  // In a 50 x 20 graphic the frame runs through columns 1 to 48 and rows 1 to 18: 48 pixels across
  // and 18 down.
  EXPECT_EQ(c.Count(1, 1, 49, 2, green), 48);
  EXPECT_EQ(c.Count(1, 18, 49, 19, green), 48);
  EXPECT_EQ(c.Count(1, 1, 2, 19, green), 18);
}

TEST(AnnGraphic, FontsScaleWithTheViewsCalibrationFactor) {
  EXPECT_EQ(CAnnotationGraphic::ScaledFontSize(16, 1, 1.5), 24);
  // 16 * 1.1 is 17.6, cut to 17. A calibration factor of 0 leaves the size unscaled instead of
  // making it vanish.
  EXPECT_EQ(CAnnotationGraphic::ScaledFontSize(16, 1.1, 0), 17);
  EXPECT_EQ(CAnnotationGraphic::ScaledFontSize(15, 1.5, 1.5), 33);  // (int)((int)22.5 * 1.5)
  CTextProvider provider;
  cfc::ref<CAnnotationPane> pane(new CAnnotationPane(1));
  SAnnotationViewKind kind;
  kind.calibrationFactor = 1.5;
  pane->SetViewKind(kind);
  CAnnotationRef item = Item(2);
  cfc::ref<CAnnotationGraphic> g(new CAnnotationGraphic(item.get(), &provider, 5));
  // The graphic finds the calibration factor through its pane, so it must be a child before the
  // font is made.
  pane->AddChild(g.get());
  const w::HFONT font = g->MakeFont();
  w::LOGFONT lf;
  ASSERT_NE(ui::GetObject(font, sizeof lf, &lf), 0);
  // The sign of lfHeight only tells cell height from character height, so the size is compared
  // without it.
  EXPECT_EQ(std::abs(lf.lfHeight), 24);
  ui::DeleteObject(font);
  pane->RemoveChild(g.get());
}

TEST(AnnGraphic, TimeFieldsInA24HourFormatGetTheClockTooltip) {
  struct Case {
    int fieldId;
    const wchar_t* format;
    const wchar_t* shown;
    bool clock;
  };
  const Case cases[] = {
      {33, L"%H:%M:%S", L"14:05:09", true},  {18, L"%H:%M", L"9:05", true},
      {30, L"%H:%M", L"09:05 PM", true},     {75, L"%H%M", L"0905", false},
      {33, L"%I:%M %p", L"02:05 PM", false}, {2, L"%H:%M", L"14:05", false},
      {33, L"%H:%M", L"25:00", false},
  };
  for (const Case& c : cases) {
    CTextProvider provider;
    provider.text = c.shown;
    CAnnotationRef item = Item(c.fieldId);
    item->SetFormat(c.format);
    cfc::ref<CAnnotationGraphic> g(new CAnnotationGraphic(item.get(), &provider, 5));
    EXPECT_EQ(g->GetTooltipText(), c.clock ? L"24-hour clock" : L"") << c.shown;
    // A text that was set wins over the computed one, also for the time fields.
    EXPECT_TRUE(g->SetTooltipText(std::wstring(L"given")));
    EXPECT_EQ(g->GetTooltipText(), L"given");
  }
}

}  // namespace

#include "viewer/annotations/tip_interactor.h"

namespace {

TEST(AnnGraphicTip, HoverRemembersTheGraphicAndTheTipShowsItsWrappedText) {
  CTextProvider provider;
  provider.text = L"14:05:09";
  CAnnotationRef time = Item(33);
  time->SetFormat(L"%H:%M:%S");
  cfc::ref<CAnnotationGraphic> clock(new CAnnotationGraphic(time.get(), &provider, 5));
  CAnnotationRef other = Item(2);
  cfc::ref<CAnnotationGraphic> plain(new CAnnotationGraphic(other.get(), &provider, 5));
  std::wstring longText;
  // Makes 130 characters with a space at every index ending in 9, so the places where the text can
  // wrap are known.
  for (int i = 0; i < 13; ++i) longText += L"abcdefghi ";
  plain->SetTooltipText(longText);
  cfc::ref<CGroupGraphic> notAnnotation(new CGroupGraphic);

  CAnnotationGraphicTipInteractor tip;
  std::wstring shown = L"before";
  EXPECT_EQ(tip.HoverTest(clock.get()), CAnnotationGraphicTipInteractor::kNew);
  tip.UpdateTipText(shown);
  EXPECT_EQ(shown, L"24-hour clock");
  EXPECT_EQ(tip.HoverTest(clock.get()), CAnnotationGraphicTipInteractor::kSame);
  EXPECT_EQ(tip.HoverTest(plain.get()), CAnnotationGraphicTipInteractor::kNew);
  tip.UpdateTipText(shown);
  // The breaks take the place of the spaces at 59 and 119, so the text keeps its length and each
  // full line holds 59 characters.
  EXPECT_EQ(shown.find(L'\n'), 59u);
  EXPECT_EQ(shown.find(L'\n', 60), 119u);
  // Moving onto a graphic of another kind also clears the remembered one, so an old tip cannot be
  // shown for it.
  EXPECT_EQ(tip.HoverTest(notAnnotation.get()), CAnnotationGraphicTipInteractor::kNothing);
  EXPECT_EQ(tip.GetRemembered(), nullptr);
  // A graphic without a tooltip leaves the tip's text as it was.
  cfc::ref<CAnnotationGraphic> silent(new CAnnotationGraphic(other.get(), &provider, 5));
  // This graphic has field 2 and no text of its own, so its tooltip is empty.
  tip.HoverTest(silent.get());
  shown = L"kept";
  tip.UpdateTipText(shown);
  EXPECT_EQ(shown, L"kept");
}

}  // namespace
