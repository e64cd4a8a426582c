// The print-page frame headless: the proportional sizing numbers, placement, media formats,
// true size and scale, and a burst of image-arrived messages through the frame's queue.
#include "viewer/printeditor/pp_wnd.h"

#include <gtest/gtest.h>

#include "platform/ui/win.h"
#include "viewer/model/tests/headless.h"
#include "viewer/print/media_sizes.h"
#include "viewer/print/pp_layout.h"
#include "viewer/printeditor/pp_doc.h"
#include "viewer/printeditor/pp_print.h"
#include "viewer/printeditor/tests/pp_test_images.h"

using namespace pptest;
namespace ui = plat::ui;
namespace win = plat::ui::win;

namespace {

// Checks the print-page frame from its sizing arithmetic up to a live window. The sizing tests
// feed drag rectangles to a sizer with known numbers. The next test calls the frame's command
// handlers without creating its window and reads the outcome from the page layout. The last one
// creates the frame inside an MDI main window and drives it with messages. Facts, print services
// and frame host are registered globally by raw pointer to locals, so each test clears them before
// it ends.
SPPFrameSizer Sizer() {
  SPPFrameSizer s;
  // Height over width, applied to the client area only; the extra width and height are added
  // outside the proportion.
  s.ratio = 10.0 / 8.0;  // a printable area of 8 × 10 inches
  s.extraWidth = 30;
  s.extraHeight = 40;
  s.minSystemWidth = 120;
  s.minSystemHeight = 100;
  return s;
}

TEST(PPFrameSizing, RightEdgeDragKeepsTheProportionsAndTheCentre) {
  const SPPFrameSizer s = Sizer();
  const ui::Rect client{0, 0, 2000, 2000};
  const ui::Rect previous{100, 300, 100 + 330, 300 + 440};  // client 300 × 400
  // Dragged to a client width of 400: the client height becomes 500.
  const ui::Rect r = s.Sizing(win::WMSZ_RIGHT, ui::Rect{100, 300, 100 + 430, 300 + 440}, previous, client);
  // 430 - 30 = 400 wide, 400 × 1.25 = 500 high, and 500 + 40 = 540 for the whole window.
  EXPECT_EQ(r.Width() - s.extraWidth, 400);
  EXPECT_EQ(r.Height() - s.extraHeight, 500);
  // The previous centre is y = 520, so the window of height 540 runs from 250 to 790.
  EXPECT_EQ((r.top + r.bottom) / 2, (previous.top + previous.bottom) / 2);
  EXPECT_EQ(r.left, 100);
  // The bottom edge: the width follows, centred horizontally.
  const ui::Rect b = s.Sizing(win::WMSZ_BOTTOM, ui::Rect{100, 300, 430, 300 + 540}, previous, client);
  // Here the height leads: 540 - 40 = 500, and 500 / 1.25 = 400. Around the old centre x = 265 the
  // window of width 430 runs from 50 to 480.
  EXPECT_EQ(b.Width() - s.extraWidth, 400);
  EXPECT_EQ((b.left + b.right) / 2, (previous.left + previous.right) / 2);
  // A corner keeps the opposite corner.
  const ui::Rect c = s.Sizing(win::WMSZ_TOPLEFT, ui::Rect{0, 100, 430, 740}, previous, client);
  EXPECT_EQ(c.right, 430);
  EXPECT_EQ(c.bottom, 740);
  // Width and height both changed in this drag, to 430 and 640. The check fixes the proportion and
  // the kept corner, not which of the two decides.
  EXPECT_EQ(c.Height(), s.HeightFromWidth(c.Width()));
  // Below the minimum width.
  const ui::Rect m = s.Sizing(win::WMSZ_RIGHT, ui::Rect{100, 300, 110, 740}, previous, client);
  // The request is only 10 wide, less than the frame's extra width alone.
  EXPECT_EQ(m.Width(), s.MinWidth());
}

TEST(PPFrameSizing, LargerThanTheClientAreaIsCutKeepingTheProportions) {
  const SPPFrameSizer s = Sizer();
  const ui::Rect client{0, 0, 800, 600};
  const ui::Rect r = s.Sizing(win::WMSZ_RIGHT, ui::Rect{-50, 0, 1200, 100}, ui::Rect{0, 0, 300, 400}, client);
  // The request is 1250 wide and starts left of the client area. Its proportional height would be
  // (1250 - 30) × 1.25 + 40 = 1565, far over the 600 available, so both sides have to shrink.
  EXPECT_GE(r.left, 0);
  EXPECT_LE(r.Height(), 600);
  EXPECT_LE(r.Width(), 800);
  // Window sizes are whole pixels, so the proportion is compared with a tolerance.
  EXPECT_NEAR(double(r.Height() - s.extraHeight) / (r.Width() - s.extraWidth), 1.25, 0.01);
  // Placement: the largest proportional rectangle inside the request, centred.
  const ui::Rect p = s.Place(ui::Rect{0, 0, 1000, 500}, ui::Rect{0, 0, 2000, 2000});
  // The height is the limit here: (500 - 40) / 1.25 + 30 = 398 wide, which leaves 301 on the left.
  EXPECT_EQ(p.Height(), 500);
  EXPECT_EQ(p.Width(), s.WidthFromHeight(500));
  EXPECT_EQ(p.left, (1000 - p.Width()) / 2);
}

// Offers no printers and no transport, and keeps each notice so that a test can read its text.
struct Quiet : IPPPrintServices {
  std::vector<std::wstring> texts;
  std::vector<CDicomPrinterInfo> DicomPrinters() override { return {}; }
  IDicomPrintTransport* DicomTransport() override { return nullptr; }
  void Notify(const std::wstring& text) override { texts.push_back(text); }
};

TEST(PPFrame, TrueSizeScaleAndMediaFormats) {
  model_test::Headless();
  FactsScope facts;
  Quiet quiet;
  SetPPPrintServices(&quiet);
  auto page = MakePage({2});
  CPPWnd frame(page.get());
  frame.GetDocument()->SetCellImage(0, std::make_unique<TestImage>(L"a", L"s", 0, 0));  // not calibrated
  EXPECT_FALSE(frame.IsTrueSize());
  frame.OnShowScale();
  EXPECT_TRUE(frame.IsScaleShown());
  // With an uncalibrated image the scale is still switched on, but the user gets one notice.
  ASSERT_EQ(quiet.texts.size(), 1u);
  EXPECT_NE(quiet.texts[0].find(L"The scale won't appear"), std::wstring::npos);
  frame.OnTrueSize();
  EXPECT_TRUE(frame.IsTrueSize());
  EXPECT_FALSE(frame.IsScaleShown()) << "true size clears the scale";
  EXPECT_TRUE(page->Layout().IsTrueSizePrinting());
  frame.OnShowScale();
  EXPECT_FALSE(frame.IsScaleShown()) << "no scale while true size is on";
  // Leaving true size does not bring back the scale that it cleared.
  frame.OnTrueSize();
  EXPECT_FALSE(frame.IsScaleShown());

  // A media format turns true-size printing on for the page, not the button.
  ASSERT_FALSE(frame.IsTrueSize());
  // With printer type 1 the media commands index the paper formats; with type 2, further down,
  // they index the film list.
  page->Layout().printerType = 1;
  page->Layout().paperOrientation = 1;
  const SMediaSize* a4 = nullptr;
  int a4Index = -1;
  // The format is looked up by name, so the test does not depend on the table's order. The index
  // is kept because the command number is built from it.
  for (int i = 0; i < GetPaperFormatCount(); ++i)
    if (GetPaperFormat(i)->name == L"A4") a4 = GetPaperFormat(a4Index = i);
  ASSERT_NE(a4, nullptr);
  frame.OnMediaFormat(CPPWnd::kFirstMediaCommand + a4Index);
  EXPECT_TRUE(page->Layout().IsTrueSizePrinting());
  EXPECT_FALSE(frame.IsTrueSize());
  // The layout is in inches: 297 mm is about 11.69 and 210 mm about 8.27.
  EXPECT_NEAR(page->Layout().paperWidth, 297 / 25.4, 1e-6) << "landscape: width and height exchanged";
  EXPECT_NEAR(page->Layout().paperHeight, 210 / 25.4, 1e-6);

  // A film format for a landscape layout: exchanged size, margins from the entry's numbers.
  CFilmSizeList& films = CFilmSizeList::Get();
  // The list is shared through Get(), so it is emptied before and after to keep entries from
  // crossing between tests.
  films.Clear();
  films.Build({SPrinterFilms{L"p", {SPrinterFilmSize{8, 10, 7.6, 9.5}}}});
  page->Layout().printerType = 2;
  frame.OnMediaFormat(CPPWnd::kFirstMediaCommand);
  EXPECT_DOUBLE_EQ(page->Layout().paperWidth, 10);
  EXPECT_DOUBLE_EQ(page->Layout().paperHeight, 8);
  // The margins are not exchanged along with the size: left is (8 - 7.6) / 2 = 0.2 and top is (10
  // - 9.5) / 2 = 0.25, although the paper is now 10 wide.
  EXPECT_NEAR(page->Layout().marginLeft, 0.2, 1e-9);
  EXPECT_NEAR(page->Layout().marginTop, 0.25, 1e-9);
  films.Clear();
  SetPPPrintServices(nullptr);
}

}  // namespace

#include "platform/ui/controls/controls.h"
#include "platform/ui/framework/frame.h"
#include "platform/ui/testkit.h"
#include "platform/ui/window.h"
#include "viewer/printeditor/pp_cross_ref_command.h"
#include "viewer/printeditor/pp_view.h"
#include "viewer/views/page_pane.h"

namespace {

// Images found by identifier once they "arrive"; counts the finds.
class ArrivingFacts : public TestFacts {
 public:
  // Answers with a new envelope that has the requested identifier. Calls made before the arrival
  // return null and are not counted, so finds holds successes only.
  std::unique_ptr<CImageEnvelope> FindImage(const std::wstring&, const std::wstring&, const std::wstring& id,
                                            std::wstring* found) override {
    if (!arrived) return nullptr;
    ++finds;
    if (found) *found = L"s";
    return std::make_unique<TestImage>(id, L"s");
  }
  bool arrived = true;
  int finds = 0;
};

TEST(PPFrame, BurstOfImageArrivedMessagesRetriesLimitedThenInFull) {
  model_test::Headless();
  ui::InitCommonControls();
  ArrivingFacts facts;
  SetPPImageFacts(&facts);
  auto page = MakePage({2});
  {
    // A separate document stores the 12 images into the page and is gone before the frame's
    // document loads them.
    CPPDoc doc(page.get());
    for (int i = 0; i < 12; ++i) doc.SetCellImage(i, std::make_unique<TestImage>(L"x", L"s"));
    ASSERT_TRUE(doc.StoreToPrintPage());
  }
  // Switched off before the load, so that the stored cells come back as placeholders.
  facts.arrived = false;
  auto* main = new ui::MdiFrameWnd;
  ASSERT_TRUE(main->Create(nullptr, L"Vardex", win::WS_OVERLAPPEDWINDOW | win::WS_VISIBLE, ui::Rect{0, 0, 1200, 900}));
  auto* frame = new CPPWnd(page.get());
  CPPDoc* doc = frame->GetDocument();
  doc->LoadPrintPage(page.get());
  ASSERT_TRUE(doc->IsPlaceholder(0));
  // Spends that unlimited pass while nothing can be found, so that the burst below meets the limit
  // of 5.
  doc->ReloadPlaceholders(L"", false);  // the first retry takes every placeholder: none yet
  ui::CreateContext context;
  context.m_pCurrentDoc = doc;
  context.m_pNewViewClass = UI_RUNTIME_CLASS(CPPView);
  // Set before Create, because the window is placed by these proportions: 10 / 8 = 1.25.
  page->Layout().printableWidth = 8;
  page->Layout().printableHeight = 10;
  ASSERT_TRUE(frame->Create(nullptr, L"Key Images", win::WS_CHILD | win::WS_OVERLAPPEDWINDOW,
                            ui::Rect{0, 0, 1200, 800}, main, &context));
  {
    // Placed at the largest page-proportioned rectangle in the request, centred across it.
    ui::Rect window{}, client{};
    ui::GetWindowRect(frame->m_hWnd, &window);
    ui::GetClientRect(frame->m_hWnd, &client);
    EXPECT_EQ(window.Height(), 800);
    EXPECT_NEAR(double(client.Height()) / client.Width(), 1.25, 0.02) << window.Width() << "x" << window.Height() << " client " << client.Width() << "x" << client.Height();
    ui::Point corner{window.left, window.top};
    // The frame was requested in MDI client coordinates, while GetWindowRect answers in screen
    // coordinates.
    ui::ScreenToClient(main->m_hWndMDIClient, &corner);
    EXPECT_NEAR(corner.x, (1200 - window.Width()) / 2, 1);
    const auto ex = static_cast<DWORD>(ui::GetWindowLong(frame->m_hWnd, win::GWL_EXSTYLE));
    EXPECT_EQ(ex & win::WS_EX_CLIENTEDGE, 0u);
  }
  ui::testkit::PumpPending();
  facts.arrived = true;
  // Two messages waiting: the first retries at most 5 cells, the last all that are left.
  for (int i = 0; i < 2; ++i)
    ui::PostMessage(frame->m_hWnd, CPPWnd::kImageArrived, 0, reinterpret_cast<win::LPARAM>(new std::wstring(L"x")));
  win::MSG msg;
  // Takes out one message instead of pumping, so that the second is still queued while the first
  // is handled and the state between them can be checked.
  ASSERT_TRUE(ui::PeekMessage(&msg, frame->m_hWnd, CPPWnd::kImageArrived, CPPWnd::kImageArrived, win::PM_REMOVE));
  ui::DispatchMessage(&msg);
  EXPECT_EQ(facts.finds, 5);
  EXPECT_FALSE(doc->IsPlaceholder(4));
  EXPECT_TRUE(doc->IsPlaceholder(5));
  ui::testkit::PumpPending();
  // The last message finds the remaining 7 cells: 5 + 7 = 12.
  EXPECT_EQ(facts.finds, 12);
  EXPECT_FALSE(doc->IsPlaceholder(11));
  // Closing hides the frame through the main frame; the commands of the main frame go there.
  struct Host : IPPFrameHost {
    int hides = 0;
    std::vector<unsigned> commands;
    void ShowOrHidePrintPage() override { ++hides; }
    // Both kinds of command share one list, which shows their order but not which handler took
    // them.
    void OnTemplateCommand(unsigned id) override { commands.push_back(id); }
    void OnKeyImageListCommand(unsigned id) override { commands.push_back(id); }
  } host;
  SetPPFrameHost(&host);
  ui::SendMessage(frame->m_hWnd, win::WM_CLOSE, 0, 0);
  EXPECT_TRUE(ui::IsWindow(frame->m_hWnd)) << "closing only hides";
  EXPECT_EQ(host.hides, 1);
  for (unsigned id : {35000u, 35310u, 35600u})
    ui::SendMessage(frame->m_hWnd, win::WM_COMMAND, id, 0);
  EXPECT_EQ(host.commands, (std::vector<unsigned>{35000u, 35600u})) << "paper formats 35300-35317 are ignored";
  SetPPFrameHost(nullptr);
  // Deactivating the frame ends the cross-reference tool.
  CCommandList tools;
  CPpCrossRefCommand crossRef(&tools);
  frame->SetCrossRefCommand(&crossRef);
  crossRef.ThreadProc();
  ASSERT_TRUE(crossRef.IsActive());
  ui::SendMessage(frame->m_hWnd, win::WM_ACTIVATE, win::WA_INACTIVE, 0);
  EXPECT_FALSE(crossRef.IsActive());
  // Detached before the windows go, since the command is a local of this test.
  frame->SetCrossRefCommand(nullptr);
  main->DestroyWindow();
  ui::testkit::PumpPending();
  SetPagePaneFactory(nullptr);
  // Cleared after the windows are destroyed; a pointer left registered would outlive the local
  // facts.
  SetPPImageFacts(nullptr);
}

}  // namespace
