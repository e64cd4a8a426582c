// Frame and caption painting, with screenshots under artefacts/: child-frame captions in the
// own styles, a main frame over three monitors with its per-monitor title bars, caption
// buttons through press, drag-out and release, and the caption painters' layouts.
#include <gtest/gtest.h>

#include "platform/ui/resources.h"
#include "platform/ui/testkit.h"
#include "viewer/ui/app_shell.h"
#include "viewer/ui/caption_painter.h"
#include "viewer/ui/tests/test_frames.h"
#include "viewer/ui/tests/ui_fixture.h"
#include "viewer/ui/title_bar.h"
#include "viewer/ui/visual_manager.h"

using namespace plat::ui;
using namespace plat::ui::win;
using uitest::TestFrame;

namespace {

// 0x00RRGGBB as WindowPixel gives it.
std::uint32_t Rgb(COLORREF c) {
  return (static_cast<std::uint32_t>(GetRValue(c)) << 16) |
         (static_cast<std::uint32_t>(GetGValue(c)) << 8) | GetBValue(c);
}

class UiNcPaint : public ::testing::Test {
 protected:
  void SetUp() override {
    uitest::Headless();
    VisualManager::SetDefaultManager(UI_RUNTIME_CLASS(CZorVisualManager));
    VisualManager::DestroyInstance();
    VisualManagerOffice2007::CleanStyle();
  }
  void TearDown() override {
    VisualManager::DestroyInstance();
    VisualManagerOffice2007::CleanStyle();
  }
  CZorVisualManager* Load(int style) {
    CZorVisualManager::SetStyleIndex(style);
    CZorVisualManager* vm = CZorVisualManager::Get();  // the first load on this thread
    EXPECT_NE(vm, nullptr);
    EXPECT_EQ(CZorVisualManager::GetStyleIndex(), style);
    return vm;
  }
  uitest::SchemeDouble scheme;
};

}  // namespace

TEST_F(UiNcPaint, ChildFrameCaptionsActiveInactiveAndMarkedInBothOwnStyles) {
  for (const int style : {6, 7}) {
    scheme.alternate = style == 7;
    Load(style);
    struct Case {
      const char* name;
      bool active, marked;
      unsigned top;
    };
    const Case cases[] = {{"active", true, false, 0x80000172},
                          {"inactive", false, false, 0x80000176},
                          {"marked", false, true, 0x80000192}};
    for (const Case& c : cases) {
      TestFrame* f = TestFrame::Make(NcKind::ZorMdiChild, Rect{30, 30, 430, 230}, L"CT 1/3");
      ASSERT_NE(f, nullptr);
      f->childActive = c.active;
      f->marked = c.marked;
      if (c.active) f->SetActiveWindow();
      f->PaintNc();
      testkit::PumpPending();
      f->PaintNc();
      const NcLayout l = GetNcLayout(f->m_hWnd);
      const int captionHeight = l.client.top;
      // Below the highlight line and right of the text, where no text lies: the gradient's top
      // colour (both ends are the same for the active and marked captions).
      const Point at{l.client.left + 250 - l.client.left, 5 - l.client.top};
      const std::uint32_t px = testkit::WindowPixel(f->m_hWnd, at);
      const COLORREF top = uitest::SchemeDouble::ColorOf(style == 7, c.top);
      if (c.active || c.marked) {
        EXPECT_EQ(px, Rgb(top)) << style << " " << c.name;
      } else {
        EXPECT_NE(px, Rgb(uitest::SchemeDouble::ColorOf(style == 7, 0x80000172))) << c.name;
      }
      // The 2-pixel border colour at the caption's left edge.
      const unsigned borderId = c.marked ? 0x80000192 : c.active ? 0x80000171 : 0x80000175;
      EXPECT_EQ(testkit::WindowPixel(f->m_hWnd, Point{1 - l.client.left, captionHeight / 2 - l.client.top}),
                Rgb(uitest::SchemeDouble::ColorOf(style == 7, borderId)))
          << style << " " << c.name;
      testkit::CaptureWindow(f->m_hWnd, uitest::Artefact("child_caption_" + std::to_string(style) +
                                                        "_" + c.name + ".png"));
      f->DestroyWindow();
    }
  }
}

TEST_F(UiNcPaint, CaptionButtonThroughPressDragOutAndRelease) {
  Load(7);
  TestFrame* f = TestFrame::Make(NcKind::Other, Rect{30, 30, 430, 230}, L"Dialog");
  ASSERT_NE(f, nullptr);
  f->SetActiveWindow();
  CaptionButton* close = f->buttons[0];
  const NcLayout l = GetNcLayout(f->m_hWnd);
  // A pixel of the button face left of its glyph.
  const Point at{close->m_rect.left + 3 - l.client.left, close->m_rect.top + 3 - l.client.top};
  struct Step {
    const char* name;
    BOOL pushed, focused;
  };
  const Step steps[] = {{"regular", FALSE, FALSE}, {"hot", FALSE, TRUE}, {"pressed", TRUE, TRUE},
                        {"dragged_out", TRUE, FALSE}, {"released", FALSE, TRUE}};
  std::vector<std::uint32_t> seen;
  for (const Step& s : steps) {
    close->m_bPushed = s.pushed;
    close->m_bFocused = s.focused;
    f->PaintNc();
    seen.push_back(testkit::WindowPixel(f->m_hWnd, at));
    testkit::CaptureWindow(f->m_hWnd, uitest::Artefact(std::string("caption_button_") + s.name + ".png"));
  }
  EXPECT_NE(seen[1], seen[0]);  // highlighted background
  EXPECT_NE(seen[2], seen[1]);  // pressed background
  EXPECT_EQ(seen[3], seen[0]);  // pushed without the mouse: regular
  EXPECT_EQ(seen[4], seen[1]);  // back over it after release: highlighted
  f->DestroyWindow();
}

TEST_F(UiNcPaint, MainFrameOverThreeMonitorsWithATitleBarOnEach) {
  Load(7);
  TestFrame* main = TestFrame::Make(NcKind::MainFrame, Rect{0, 0, 1920, 400}, L"Vardex - CT Chest");
  ASSERT_NE(main, nullptr);
  uitest::MainFrameDouble frame(main);
  frame.showLoading = true;
  frame.status = L"Loading 3/12";
  main->PaintNc();
  // One fitted font per monitor, the last one copied into the holder.
  EXPECT_EQ(frame.fonts.size(), 3u);
  EXPECT_NE(frame.holder.Font().m_hObject, nullptr);

  const int h = GetSystemMetrics(SM_CYCAPTION);
  // Frames delete themselves when their window goes.
  std::vector<CCustomTitleBar*> bars;
  for (int i = 0; i < 3; ++i) {
    auto* bar = new CCustomTitleBar(i == 2, i);
    ASSERT_TRUE(bar->Create(main, L"Vardex", Rect{640 * i, 0, 640 * (i + 1), h}));
    frame.bars.push_back(bar);
    bars.push_back(bar);
  }
  CCustomTitleBar* last = bars.back();
  last->SetShowLoading(true);
  last->SetLoadingFractions(0.5, 0.25);
  last->SetStatusText(L"Loading 3/12");
  for (CCustomTitleBar* b : bars) b->SendMessage(WM_NCPAINT, 1, 0);
  testkit::PumpPending();
  for (CCustomTitleBar* b : bars) b->SendMessage(WM_NCPAINT, 1, 0);
  main->PaintNc();
  testkit::PresentWhole(main->m_hWnd);
  testkit::CaptureWindow(main->m_hWnd, uitest::Artefact("main_frame_three_monitors.png"));
  for (int i = 0; i < 3; ++i)
    testkit::CaptureMonitor(i, uitest::Artefact("monitor_" + std::to_string(i) + ".png"));

  // Only the last bar carries buttons, laid out from its right edge.
  EXPECT_TRUE(bars[0]->Buttons().empty());
  ASSERT_EQ(last->Buttons().size(), 3u);
  const Size btn = CZorVisualManager::Get()->GetNcBtnSize(FALSE);
  EXPECT_EQ(last->GetCloseRect().right, 640);
  EXPECT_EQ(last->GetCloseRect().Width(), btn.cx);
  EXPECT_EQ(last->GetMaxRect().right, 640 - btn.cx);
  EXPECT_EQ(last->GetMinRect().right, 640 - 2 * btn.cx);
  EXPECT_FALSE(last->GetIndicatorRect().IsEmpty());
  EXPECT_EQ(last->GetProgressWidth(h), static_cast<int>(h * 0.4 * 8));

  // Hit testing: buttons answer their codes, the rest of the bar cannot be dragged.
  Rect wr;
  last->GetWindowRect(&wr);
  auto hit = [&](Point p) {
    return static_cast<int>(last->SendMessage(
        WM_NCHITTEST, 0, static_cast<LPARAM>((p.x + wr.left) & 0xFFFF) | ((p.y + wr.top) << 16)));
  };
  const Rect c = last->GetCloseRect();
  EXPECT_EQ(hit(Point{c.left + 2, c.top + 2}), HTCLOSE);
  EXPECT_EQ(hit(Point{last->GetMaxRect().left + 2, c.top + 2}), HTMAXBUTTON);
  EXPECT_EQ(hit(Point{last->GetMinRect().left + 2, c.top + 2}), HTMINBUTTON);
  EXPECT_EQ(hit(Point{20, 5}), HTNOWHERE);
  const Rect ind = last->GetIndicatorRect();
  EXPECT_EQ(hit(Point{ind.left + 1, ind.top + 1}), HTCAPTION);

  // System commands and close go to the main frame.
  last->SendMessage(WM_SYSCOMMAND, SC_MAXIMIZE | 2, 0);
  ASSERT_EQ(frame.commands.size(), 1u);
  EXPECT_EQ(frame.commands[0], SC_MAXIMIZE);
  last->SendMessage(WM_NCLBUTTONDOWN, HTCAPTION,
                    static_cast<LPARAM>((ind.left + 1 + wr.left) & 0xFFFF) | ((ind.top + 1 + wr.top) << 16));
  ASSERT_EQ(frame.viewCommands.size(), 1u);
  EXPECT_EQ(frame.viewCommands[0], 3140u);

  // The move and size requests of the bar are dropped.
  Rect before;
  last->GetWindowRect(&before);
  last->SetWindowPos(nullptr, 5, 5, 100, 10, SWP_NOZORDER);
  Rect after;
  last->GetWindowRect(&after);
  EXPECT_EQ(before, after);

  frame.bars.clear();
  for (CCustomTitleBar* b : bars) b->DestroyWindow();
  bars.clear();
  main->DestroyWindow();
}

TEST_F(UiNcPaint, FitCaptionFontStopsAfter21Steps) {
  Load(7);
  uitest::Canvas canvas(200, 40);
  Font base;
  LOGFONT lf;
  lf.lfHeight = -30;
  std::wcscpy(lf.lfFaceName, L"Arial");
  base.CreateFontIndirect(&lf);
  Font result;
  CZorVisualManager::FitCaptionFont(&canvas.dc, Rect{0, 0, 20, 10},
                                    L"A caption that never fits", static_cast<HFONT>(base.m_hObject),
                                    result);
  LOGFONT out;
  result.GetLogFont(&out);
  EXPECT_EQ(out.lfHeight, -30 + 21);
  Font fits;
  CZorVisualManager::FitCaptionFont(&canvas.dc, Rect{0, 0, 200, 40}, L"Ok",
                                    static_cast<HFONT>(base.m_hObject), fits);
  fits.GetLogFont(&out);
  EXPECT_EQ(out.lfHeight, -30);
  canvas.dc.SelectStockObject(SYSTEM_FONT);
}

TEST_F(UiNcPaint, CaptionPainterLayoutsAndActivation) {
  Load(7);
  TestFrame* f = TestFrame::Make(NcKind::Other, Rect{30, 30, 430, 230}, L"Priors",
                                 WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU);
  ASSERT_NE(f, nullptr);
  struct Painter : CCaptionPainterStd {
    explicit Painter(Window* w) { m_pPaintedWnd = w; }
  } painter(f);
  CaptionLayout l;
  CaptionPaintContext pc{nullptr, 300, 24, true};
  ASSERT_TRUE(painter.LayoutClassic(pc, l));
  const int cx = GetSystemMetrics(SM_CXSIZE);
  EXPECT_EQ(l.closeButton, (Rect{300 - cx, (24 - GetSystemMetrics(SM_CYSIZE) + 4) / 2, 298,
                                 (24 - GetSystemMetrics(SM_CYSIZE) + 4) / 2 + GetSystemMetrics(SM_CYSIZE) - 4}));
  // No minimise box: the extras sit left of the maximise button's place.
  EXPECT_EQ(l.buttonBackSquare.right, l.maxButton.left - 2);
  EXPECT_EQ(l.indicatorSquare.right, l.maxButton.left - cx);
  l.marker = 0;
  EXPECT_EQ(l.GetIndicatorRect(), l.indicatorSquare);  // no minimise box
  // The themed branch through a double of the theme library.
  static int opened = 0;
  CUxThemeDll::Functions fn;
  fn.OpenThemeData = [](Hwnd, const wchar_t*) -> HTHEME {
    ++opened;
    return reinterpret_cast<HTHEME>(1);
  };
  fn.CloseThemeData = [](HTHEME) -> long { return 0; };
  CUxThemeDll::Instance().Bind(&fn);
  {
    CCaptionPainter themed(f, 0);
    EXPECT_EQ(themed.GetThemeMode(), 4);
  }
  CUxThemeDll::Instance().Bind(nullptr);
  {
    CCaptionPainter classic(f, 0);
    EXPECT_EQ(classic.GetThemeMode(), 2);
    EXPECT_EQ(classic.GetFlags() & 0x20, 0x20);
    // A second activation with the same state does nothing; a disabled window is inactive.
    EXPECT_TRUE(classic.OnNcActivate(true));
    EXPECT_EQ(classic.GetLastActive(), 1);
    f->EnableWindow(FALSE);
    EXPECT_TRUE(classic.OnNcActivate(true));
    EXPECT_EQ(classic.GetLastActive(), 0);
    f->EnableWindow(TRUE);
    classic.SetStayActive(true);
    EXPECT_TRUE(classic.OnNcActivate(false));
    EXPECT_EQ(classic.GetLastActive(), 1);
    classic.OnSetText(L"New title");
    EXPECT_EQ(f->GetWindowText(), L"New title");
    EXPECT_TRUE(f->IsWindowVisible());
  }
  EXPECT_EQ(opened, 1);
  f->DestroyWindow();
}

TEST_F(UiNcPaint, DetoursDrawTheSchemedControlsAndRestoreTheTable) {
  const Theme before = CurrentTheme();
  {
    CZorDetours detours;
    EXPECT_NE(CurrentTheme().DrawFrameControl, before.DrawFrameControl);
    uitest::Canvas canvas(20, 20);
    Rect r{0, 0, 20, 20};
    EXPECT_TRUE(DrawFrameControl(canvas.dc.m_hDC, &r, DFC_SCROLL, DFCS_SCROLLUP));
    const COLORREF arrow = uitest::SchemeDouble::ColorOf(false, 0x80000015);
    bool found = false;
    for (int y = 0; y < 20; ++y)
      for (int x = 0; x < 20; ++x) found = found || canvas.At(x, y) == arrow;
    EXPECT_TRUE(found);
    // A push button goes on to the previous entry.
    EXPECT_TRUE(DrawFrameControl(canvas.dc.m_hDC, &r, DFC_BUTTON, DFCS_BUTTONPUSH));
    EXPECT_EQ(GetSystemMetrics(SM_CXSIZE), before.GetSystemMetrics(SM_CXSIZE));
  }
  EXPECT_EQ(CurrentTheme().DrawFrameControl, before.DrawFrameControl);
  EXPECT_EQ(CurrentTheme().GetSystemMetrics, before.GetSystemMetrics);
}
