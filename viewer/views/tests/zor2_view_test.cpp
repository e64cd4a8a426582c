// The image view in study windows of a headless MDI main window: the page of tiles painted
// from the images' bitmaps, its layout, the draft timer, activation, the view's operations and
// the palette path on an 8-bit screen.
#include "viewer/views/zor2_view.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <vector>

#include "platform/ui/gdi.h"
#include "platform/ui/monitors.h"
#include "viewer/scene/command.h"
#include "viewer/views/app_shell.h"
#include "viewer/views/page_pane.h"
#include "viewer/views/tests/frame_fixture.h"
#include "viewer/views/tests/view_pixels.h"
#include "viewer/views/zor2_doc.h"

namespace ui = plat::ui;
namespace win = plat::ui::win;
using namespace viewstest;

namespace {

// A view that records what the activation runs.
class RecordingView : public CZor2View {
  UI_DECLARE_DYNCREATE(RecordingView)
 public:
  void ResetToolCursor() override {
    ++cursorResets;
    if (nested) nested->OnActivateView(win::TRUE, nested, this);
  }
  int cursorResets = 0;
  CZor2View* nested = nullptr;
};
UI_IMPLEMENT_DYNCREATE(RecordingView, CZor2View)

class Zor2ViewTest : public FrameFixture {
 protected:
  void SetUp() override {
    FrameFixture::SetUp();
    SetImagePaneGraphicsHook(&AddPixelGraphic);
  }
  void TearDown() override {
    CloseMain();
    SetImagePaneGraphicsHook(nullptr);
    SetViewPaletteServices(nullptr);
    ui::UseDisplayConfig(nullptr);
  }

  // A shown study window over the series with its view's initial update run; the document
  // takes the format after the view's default 1 × 1.
  CZor2View* OpenView(IViewSeries* series, int columns = 1, int rows = 1,
                      const ui::RuntimeClass* viewClass = UI_RUNTIME_CLASS(CZor2View),
                      ui::Rect rect = {0, 0, 700, 560}) {
    auto* doc = new TestSeriesDoc;
    if (series) doc->PrepareSequence(series);
    ui::CreateContext context;
    context.m_pCurrentDoc = doc;
    context.m_pNewViewClass = viewClass;
    auto* frame = new TestChildFrame;
    frame->SetOwnerFrame(main_);
    if (!frame->Create(nullptr, L"", win::WS_CHILD | win::WS_OVERLAPPEDWINDOW, rect, main_,
                       &context)) {
      return nullptr;
    }
    if (series) doc->AttachSequence(series);
    frame->InitialUpdateFrame(doc, win::TRUE);
    frame->MoveWindow(rect, win::TRUE);
    auto* view = dynamic_cast<CZor2View*>(frame->GetActiveView());
    if (view && (columns != 1 || rows != 1)) {
      doc->SetTiling(columns, rows);
      view->RefreshImages();
    }
    Settle(view);
    return view;
  }

  // A series that outlives the windows (they go in TearDown).
  PixelSeries& MakeSeries(int count, int width, int height = -1) {
    series_.push_back(std::make_unique<PixelSeries>(&study_, count, width, height));
    return *series_.back();
  }
  std::vector<std::unique_ptr<PixelSeries>> series_;

  // Lays out and paints what is pending.
  static void Settle(CZor2View* view) {
    ui::testkit::PumpPending();
    if (view && view->m_hWnd) {
      ui::RedrawWindow(view->m_hWnd, nullptr, nullptr,
                       win::RDW_INVALIDATE | win::RDW_UPDATENOW | win::RDW_ALLCHILDREN);
    }
    ui::testkit::PumpPending();
  }
};

ui::Rect ClientRect(CZor2View* view) {
  ui::Rect r{};
  view->GetClientRect(&r);
  return r;
}

}  // namespace

// Every tile of a page shows its image's pixels at zoom 1, in the grid of the document's
// format, and the next page shows the next images.
TEST_F(Zor2ViewTest, TilesShowTheirImagesPixelsInTheGridOfTheFormat) {
  struct Case {
    int columns, rows, imageSize;
  };
  for (const Case c : {Case{1, 1, 96}, Case{2, 2, 64}, Case{4, 4, 24}}) {
    SCOPED_TRACE(testing::Message() << c.columns << "x" << c.rows);
    PixelSeries& series = MakeSeries(3 * c.columns * c.rows, c.imageSize);
    CZor2View* view = OpenView(&series, c.columns, c.rows);
    ASSERT_NE(view, nullptr);
    CViewPagePane* pane = view->GetPagePane();
    ASSERT_NE(pane, nullptr);
    ASSERT_EQ(pane->GetViewportCount(), c.columns * c.rows);

    const ui::Rect client = ClientRect(view);
    const int cellW = client.Width() / c.columns, cellH = client.Height() / c.rows;
    for (int page : {0, 1}) {
      if (page == 1) {
        ASSERT_TRUE(view->StepPages(1));
        Settle(view);
      }
      for (int tile = 0; tile < c.columns * c.rows; ++tile) {
        SCOPED_TRACE(testing::Message() << "page " << page << " tile " << tile);
        const ui::Rect cell{(tile % c.columns) * cellW, (tile / c.columns) * cellH,
                            (tile % c.columns + 1) * cellW, (tile / c.columns + 1) * cellH};
        EXPECT_EQ(view->GetViewportRect(tile), cell);
        const int index = page * c.columns * c.rows + tile;
        EXPECT_EQ(pane->GetViewport(tile)->GetImage(), series.GetImage(index));
        const ui::Point origin{cell.left + (cellW - c.imageSize) / 2,
                               cell.top + (cellH - c.imageSize) / 2};
        EXPECT_EQ(CountPixelMismatches(view->m_hWnd, origin, *series.Pixel(index)), 0);
      }
    }
    // Outside the images the view's background shows.
    EXPECT_EQ(ui::testkit::WindowPixel(view->m_hWnd, {1, 1}) & 0xFFFFFF,
              ColorToPixel(ui::GetSysColor(win::COLOR_APPWORKSPACE)));
    CloseMain();
    SetUp();
  }
}

// In draft quality an image zoomed by 2 shows every pixel as a 2 × 2 block.
TEST_F(Zor2ViewTest, ZoomedImagePaintsInDraftAsPixelBlocks) {
  PixelSeries& series = MakeSeries(2, 48);
  for (int i = 0; i < 2; ++i) series.Pixel(i)->zoom = 2.0;
  CZor2View* view = OpenView(&series);
  ASSERT_NE(view, nullptr);
  // The draft timer armed by the opening's layout would end draft mode while a slow machine
  // settles.
  ui::KillTimer(view->m_hWnd, CZor2View::kDraftTimer);
  view->EnterDraftMode();
  view->Invalidate(win::FALSE);
  Settle(view);
  ASSERT_TRUE(view->IsDraft());
  const ui::Rect client = ClientRect(view);
  EXPECT_EQ(view->GetTileImageSize(0), (ui::Size{96, 96}));
  const ui::Point origin{(client.Width() - 96) / 2, (client.Height() - 96) / 2};
  EXPECT_EQ(CountPixelMismatches(view->m_hWnd, origin, *series.Pixel(0), 2), 0);
}

// The last page of a series leaves the tiles past its end without an image, and a format
// change keeps the first viewports with their images.
TEST_F(Zor2ViewTest, PageEndsAndFormatChangesKeepTheViewportsInStep) {
  PixelSeries& series = MakeSeries(10, 32);
  CZor2View* view = OpenView(&series, 2, 2);
  ASSERT_NE(view, nullptr);
  CZor2Doc* doc = view->GetZor2Doc();
  ASSERT_TRUE(view->StepPages(2));
  CViewPagePane* pane = view->GetPagePane();
  EXPECT_EQ(pane->GetViewport(0)->GetImage(), series.GetImage(8));
  EXPECT_EQ(pane->GetViewport(1)->GetImage(), series.GetImage(9));
  EXPECT_EQ(pane->GetViewport(2)->GetImage(), nullptr);
  EXPECT_EQ(pane->GetViewport(3)->GetImage(), nullptr);
  view->ScrollImages(1);  // already at the end
  EXPECT_EQ(doc->GetPage(), 2);

  doc->SetTiling(1, 2);
  view->RefreshImages();
  EXPECT_EQ(pane->GetViewportCount(), 2);
  EXPECT_EQ(pane->GetViewport(2), nullptr);
  EXPECT_EQ(pane->GetViewport(-1), nullptr);
  Settle(view);
  const ui::Rect client = ClientRect(view);
  EXPECT_EQ(view->GetViewportRect(1),
            (ui::Rect{0, client.Height() / 2, client.Width(), client.Height() / 2 * 2}));
  EXPECT_EQ(view->GetFirstTileSize(), (ui::Size{client.Width(), client.Height() / 2}));
  EXPECT_EQ(view->GetTileImageSize(5), (ui::Size{0, 0}));
  EXPECT_EQ(view->GetTileImageSize(0), (ui::Size{32, 32}));
}

// A resize sets the draft flag until 200 ms after the last resize.
TEST_F(Zor2ViewTest, DraftModeLastsUntil200MsAfterTheLastResize) {
  PixelSeries& series = MakeSeries(4, 32);
  CZor2View* view = OpenView(&series);
  ASSERT_NE(view, nullptr);
  ui::testkit::FakeClock clock;
  ui::Window* frame = view->GetParentFrame();
  frame->MoveWindow(ui::Rect{0, 0, 600, 500}, win::TRUE);
  ui::testkit::PumpPending();
  EXPECT_TRUE(view->IsDraft());
  clock.Advance(150);
  ui::testkit::PumpPending();
  EXPECT_TRUE(view->IsDraft());
  frame->MoveWindow(ui::Rect{0, 0, 640, 520}, win::TRUE);
  ui::testkit::PumpPending();
  clock.Advance(150);
  ui::testkit::PumpPending();
  EXPECT_TRUE(view->IsDraft()) << "the second resize restarts the timer";
  const ui::Rect client = ClientRect(view);
  EXPECT_EQ(series.viewSize, (ui::Size{client.Width(), client.Height()}));
  clock.Advance(60);
  ui::testkit::PumpPending();
  EXPECT_FALSE(view->IsDraft());

  // The draft timer posts a deferred command once.
  const ui::Hwnd target = MakeWindow(false);
  view->SetDeferredCommand(target, 33001);
  frame->MoveWindow(ui::Rect{0, 0, 600, 500}, win::TRUE);
  ui::testkit::PumpPending();
  clock.Advance(210);
  win::MSG msg{};
  int commands = 0;
  ui::testkit::PumpUntil(
      [&] {
        while (ui::PeekMessage(&msg, target, win::WM_COMMAND, win::WM_COMMAND, win::PM_REMOVE))
          commands += msg.wParam == 33001;
        return false;
      },
      100);
  EXPECT_EQ(commands, 1);
  ui::DestroyWindow(target);
}

// View timers take ids from 2048 up, tick with their interval and stop when removed.
TEST_F(Zor2ViewTest, ViewTimersTickUntilRemoved) {
  PixelSeries& series = MakeSeries(1, 16);
  CZor2View* view = OpenView(&series);
  ASSERT_NE(view, nullptr);
  ui::testkit::FakeClock clock;
  int a = 0, b = 0;
  const unsigned first = view->AddViewTimer(50, &a, [&] { ++a; });
  const unsigned second = view->AddViewTimer(100, &b, [&] { ++b; });
  EXPECT_GE(first, CZor2View::kFirstViewTimer);
  EXPECT_EQ(second, first + 1);
  for (int i = 0; i < 4; ++i) {
    clock.Advance(50);
    ui::testkit::PumpPending();
  }
  EXPECT_EQ(a, 4);
  EXPECT_EQ(b, 2);
  view->RemoveViewTimer(&a);
  clock.Advance(100);
  ui::testkit::PumpPending();
  EXPECT_EQ(a, 4);
  EXPECT_EQ(b, 3);
}

// Activation makes the view the focused one; an activation inside another does nothing;
// destroying another view keeps the focus, destroying the focused one clears it.
TEST_F(Zor2ViewTest, ActivationFocusAndReentry) {
  PixelSeries& one = MakeSeries(2, 16);
  PixelSeries& two = MakeSeries(2, 16);
  auto* first = dynamic_cast<RecordingView*>(OpenView(&one, 1, 1, UI_RUNTIME_CLASS(RecordingView)));
  auto* second = dynamic_cast<RecordingView*>(
      OpenView(&two, 1, 1, UI_RUNTIME_CLASS(RecordingView), {40, 40, 500, 400}));
  ASSERT_TRUE(first && second);
  EXPECT_TRUE(CZor2View::IsLiveView(first));
  EXPECT_EQ(CZor2View::GetViews().size(), 2u);

  first->OnActivateView(win::TRUE, first, second);
  EXPECT_EQ(CZor2View::GetFocusedView(), first);
  // While the first activation runs, the second view's activation is ignored.
  first->nested = second;
  const int secondResets = second->cursorResets;
  first->OnActivateView(win::TRUE, first, second);
  EXPECT_EQ(second->cursorResets, secondResets);
  EXPECT_EQ(CZor2View::GetFocusedView(), first);
  first->nested = nullptr;

  second->GetParentFrame()->DestroyWindow();
  ui::testkit::PumpPending();
  EXPECT_EQ(CZor2View::GetFocusedView(), first);
  EXPECT_EQ(CZor2View::GetViews().size(), 1u);
  first->GetParentFrame()->DestroyWindow();
  ui::testkit::PumpPending();
  EXPECT_EQ(CZor2View::GetFocusedView(), nullptr);
  EXPECT_TRUE(CZor2View::GetViews().empty());
}

// The active tile runs modulo the page; the active image index counts the pages before.
TEST_F(Zor2ViewTest, ActiveTileAndImageIndex) {
  PixelSeries& series = MakeSeries(12, 16);
  CZor2View* view = OpenView(&series, 2, 2);
  ASSERT_NE(view, nullptr);
  view->SetActiveTile(6);
  EXPECT_EQ(view->GetActiveTile(), 2);
  EXPECT_EQ(series.current, 2);
  ASSERT_TRUE(view->StepPages(1));
  EXPECT_EQ(view->GetActiveImageIndex(), 6);
  EXPECT_EQ(view->GetActiveImage(), series.GetImage(6));
  view->SetActiveTile(-1);
  EXPECT_EQ(view->GetActiveTile(), 3);
  EXPECT_EQ(view->GetActiveSeries(), &series);
  EXPECT_EQ(view->GetDocumentStudy(), &study_);

  // The tile of an image on the page; none for an image of another page.
  CViewPagePane* pane = view->GetPagePane();
  EXPECT_EQ(view->FindViewportByImage(series.GetImage(5)), pane->GetViewport(1));
  EXPECT_EQ(view->FindViewportByImage(series.GetImage(0)), nullptr);

  // The parent frame's rectangle, moved through the view.
  view->MoveParentWindow(ui::Rect{10, 20, 510, 420});
  ui::Rect moved = view->GetParentWindowRect();
  ui::MapWindowPoints(nullptr, main_->m_hWndMDIClient, &moved);
  EXPECT_EQ(moved, (ui::Rect{10, 20, 510, 420}));

  // Fonts follow the size in the view's scale (1 here), recreated only when it changes.
  ui::Font font;
  win::LOGFONT lf{};
  lf.lfHeight = -24;
  font.CreateFontIndirect(&lf);
  EXPECT_FALSE(view->ScaleFont(font, 24));
  EXPECT_TRUE(view->ScaleFont(font, 30));
  font.GetLogFont(&lf);
  EXPECT_EQ(lf.lfHeight, -30);

  // Without calibrated monitors, the millimetres of one pixel of the window's context.
  double width = 0, height = 0;
  view->GetMonitorPixelSize(width, height);
  ui::WindowDc dc(view);
  EXPECT_DOUBLE_EQ(width, double(dc.GetDeviceCaps(win::HORZSIZE)) / dc.GetDeviceCaps(win::HORZRES));
  EXPECT_DOUBLE_EQ(height,
                   double(dc.GetDeviceCaps(win::VERTSIZE)) / dc.GetDeviceCaps(win::VERTRES));
  EXPECT_GT(width, 0);
}

// The window styles, the orientation captions and the logical size of a maximised stack.
TEST_F(Zor2ViewTest, WindowStylesCaptionsAndTheMaximisedStackExtent) {
  PixelSeries& series = MakeSeries(4, 100, 50);
  for (int i = 0; i < 4; ++i) series.Pixel(i)->stack = true;
  CZor2View* view = OpenView(&series, 2, 1);
  ASSERT_NE(view, nullptr);
  const auto style = ui::GetWindowLong(view->m_hWnd, win::GWL_STYLE);
  EXPECT_NE(style & win::WS_CLIPCHILDREN, 0u);
  EXPECT_EQ(style & win::WS_BORDER, 0u);
  EXPECT_EQ(ui::GetWindowLong(view->m_hWnd, win::GWL_EXSTYLE) & win::WS_EX_CLIENTEDGE, 0u);
  EXPECT_EQ(CZor2View::GetOrientationCaption(0), L"COR");
  EXPECT_EQ(CZor2View::GetOrientationCaption(2), L"AXL");
  EXPECT_EQ(CZor2View::GetOrientationCaption(3), L"");

  // Not maximised: the extent asked for (inside the client, so no scroll bars appear).
  view->SetContentSize(600, 400, false);
  EXPECT_EQ(view->GetLogicalContentSize(), (ui::Size{600, 400}));
  // Maximised: the grid of 2 × 1 images of 100 × 50 has the aspect 4:1.
  auto* frame = dynamic_cast<CZorMdiChildWnd*>(view->GetParentFrame());
  ASSERT_NE(frame, nullptr);
  frame->SetMaximisedOwn(true);
  view->SetContentSize(600, 400, false);
  EXPECT_EQ(view->GetLogicalContentSize(), (ui::Size{600, 150}));
  view->SetContentSize(100, 400, false);
  EXPECT_EQ(view->GetLogicalContentSize(), (ui::Size{100, 25}));
  frame->SetMaximisedOwn(false);
}

// A view without a document paints only its background and ignores updates; a document
// without a series shows an empty tile.
TEST_F(Zor2ViewTest, WithoutADocumentOnlyTheBackgroundIsPainted) {
  ui::CreateContext context;
  context.m_pNewViewClass = UI_RUNTIME_CLASS(CZor2View);
  auto* frame = new TestChildFrame;
  frame->SetOwnerFrame(main_);
  ASSERT_TRUE(frame->Create(nullptr, L"", win::WS_CHILD | win::WS_OVERLAPPEDWINDOW,
                            ui::Rect{0, 0, 400, 300}, main_, &context));
  frame->InitialUpdateFrame(nullptr, win::TRUE);
  auto* view = dynamic_cast<CZor2View*>(frame->GetActiveView());
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view->GetZor2Doc(), nullptr);
  view->OnUpdate(nullptr, 0, nullptr);
  Settle(view);
  ASSERT_NE(view->GetPagePane(), nullptr);
  EXPECT_EQ(view->GetPagePane()->GetViewportCount(), 0);
  EXPECT_EQ(view->GetActiveImage(), nullptr);
  EXPECT_EQ(view->GetActiveImageIndex(), 0);
  EXPECT_EQ(ui::testkit::WindowPixel(view->m_hWnd, {50, 50}) & 0xFFFFFF,
            ColorToPixel(ui::GetSysColor(win::COLOR_APPWORKSPACE)));

  CZor2View* empty = OpenView(nullptr);
  ASSERT_NE(empty, nullptr);
  ASSERT_NE(empty->GetPagePane(), nullptr);
  EXPECT_EQ(empty->GetPagePane()->GetViewportCount(), 1);
  EXPECT_EQ(empty->GetPagePane()->GetViewport(0)->GetImage(), nullptr);
}

// On an 8-bit screen (or in the application's 8-bit mode) the view paints through its palette:
// a system-palette kind becomes the painting palette, a grey palette also gets an 8-bit image
// buffer; the pixels stay those of the bitmaps. On a true-colour screen the default palette
// stays.
TEST_F(Zor2ViewTest, PalettePathOnAnEightBitScreen) {
  struct Case {
    int depth;
    int kind;
    bool lowColour;  // the application's 8-bit mode
  };
  for (const Case c :
       {Case{8, 2, false}, Case{8, 1, false}, Case{32, 0, false}, Case{32, 2, true}}) {
    SCOPED_TRACE(testing::Message() << c.depth << " bits, kind " << c.kind);
    ui::DisplaySnapshot screens = ui::CurrentDisplays();
    for (auto& m : screens.monitors) m.bitsPerPixel = c.depth;
    ui::UseDisplayConfig(&screens);
    GreyPaletteServices services(c.kind, c.lowColour);
    SetViewPaletteServices(&services);

    PixelSeries& series = MakeSeries(4, 64);
    CZor2View* view = OpenView(&series, 2, 1);
    ASSERT_NE(view, nullptr);
    ASSERT_NE(view->GetImagePalette(), nullptr);
    EXPECT_EQ(view->GetImagePalette()->GetKind(), c.kind);
    if (c.depth == 8 || c.lowColour) {
      EXPECT_EQ(view->GetPalette(), view->GetImagePalette()->GetHandle());
    } else {
      EXPECT_EQ(view->GetPalette(), CGraphicView::GetDefaultPalette());
    }
    {
      ui::ClientDc probe(view);
      XImage* buffer = view->GetBackBuffer(64, 64, &probe);
      ASSERT_NE(buffer, nullptr);
      EXPECT_EQ(buffer->GetBitsPerPixel(), c.kind == 2 ? 8 : 32);
      view->ReleaseBackBuffer();
    }

    Settle(view);
    const ui::Rect client = ClientRect(view);
    const int cellW = client.Width() / 2;
    for (int tile = 0; tile < 2; ++tile) {
      const ui::Point origin{tile * cellW + (cellW - 64) / 2, (client.Height() - 64) / 2};
      EXPECT_EQ(CountPixelMismatches(view->m_hWnd, origin, *series.Pixel(tile)), 0);
    }
    EXPECT_TRUE(view->ApplyPalette());
    CloseMain();
    SetViewPaletteServices(nullptr);
    ui::UseDisplayConfig(nullptr);
    SetUp();
  }
}

namespace {

// A command of the view that records its state; a cine command also plays and resynchronises.
class TestCineCommand final : public CCommandID, public IViewCineControl {
 public:
  explicit TestCineCommand(std::uint32_t id) : CCommandID(id) {}
  bool IsRunning() override { return running; }
  void Stop() override {
    running = false;
    ++stops;
  }
  void Resynchronise() override { ++resyncs; }
  bool running = false;
  int stops = 0;
  int resyncs = 0;
};

struct SRegistered {
  std::map<std::uint32_t, CCommand*> commands;
};
SRegistered* g_registered = nullptr;

void RegisterTestCommands(CZor2View* view, CZor2Doc*) {
  for (std::uint32_t id : {32800u, 33000u, 32790u, 33013u, 33012u}) {
    auto* command = new CCommandID(id);
    view->RegisterCommand(command);
    if (g_registered) g_registered->commands[id] = command;
  }
  for (std::uint32_t id :
       {std::uint32_t{CZor2View::kCmdCine}, std::uint32_t{CZor2View::kCmdCardioCine}}) {
    auto* command = new TestCineCommand(id);
    view->RegisterCommand(command);
    if (g_registered) g_registered->commands[id] = command;
  }
}

class TestShell final : public IViewsAppShell {
 public:
  bool IsOpeningStudies() override { return openingStudies; }
  void BroadcastViewActivated(const void* study) override { broadcasts.push_back(study); }
  void ClearImageSelectionOfView(const void* view) override { selectionClears.push_back(view); }
  std::vector<const void*> broadcasts, selectionClears;
  ui::Hwnd GetPatientFolderWindow() override { return folder; }
  bool openingStudies = false;
  ui::Hwnd folder = nullptr;
};

}  // namespace

// The initial update starts the registered default commands (the page format instead of the
// document's own 1 × 1, the fit zoom, the pan tool, or the page tool for a stack); a
// deactivation stops the momentary tool; activation while studies open activates the frame and
// tells the patient folder, and every activation announces the study; a playing cardio cine
// suspends painting; destruction stops cine and clears the image selection of the view.
TEST_F(Zor2ViewTest, DefaultCommandsActivationAndCine) {
  TestShell shell;
  IViewsAppShell* former = SetViewsAppShell(&shell);
  SetViewCommandRegistrar(&RegisterTestCommands);
  SRegistered plain, stack;
  g_registered = &plain;
  PixelSeries& series = MakeSeries(4, 32);
  CZor2View* view = OpenView(&series);
  g_registered = &stack;
  PixelSeries& stackSeries = MakeSeries(4, 32);
  for (int i = 0; i < 4; ++i) stackSeries.Pixel(i)->stack = true;
  CZor2View* stackView =
      OpenView(&stackSeries, 1, 1, UI_RUNTIME_CLASS(CZor2View), {60, 60, 600, 500});
  g_registered = nullptr;
  ASSERT_TRUE(view && stackView);

  EXPECT_TRUE(plain.commands[32800]->IsActive());
  EXPECT_TRUE(plain.commands[33000]->IsActive());
  EXPECT_TRUE(plain.commands[33013]->IsActive());
  EXPECT_FALSE(plain.commands[32790]->IsActive());
  EXPECT_TRUE(stack.commands[32790]->IsActive());
  EXPECT_FALSE(stack.commands[33013]->IsActive());
  int columns = 0, rows = 0;
  view->GetZor2Doc()->GetTiling(columns, rows);
  EXPECT_EQ(columns * 10 + rows, 21) << "the registered page-format command sets the format";
  view->GetZor2Doc()->SetTiling(1, 1);
  view->RefreshImages();

  // Deactivation stops the momentary tool.
  view->ActivateCommand(33012);
  view->OnActivateView(win::FALSE, stackView, view);
  EXPECT_FALSE(plain.commands[33012]->IsActive());

  // While studies open, an activated view activates its frame and tells the patient folder.
  const ui::Hwnd folder = MakeWindow(false);
  shell.folder = folder;
  shell.openingStudies = true;
  view->OnActivateView(win::TRUE, view, stackView);
  EXPECT_EQ(main_->MDIGetActive(), view->GetParentFrame());
  win::MSG msg{};
  ASSERT_TRUE(ui::PeekMessage(&msg, folder, CZor2View::WM_VIEW_ACTIVATED,
                              CZor2View::WM_VIEW_ACTIVATED, win::PM_REMOVE));
  EXPECT_EQ(msg.wParam, reinterpret_cast<win::WPARAM>(static_cast<ui::View*>(view)));
  shell.openingStudies = false;
  ASSERT_FALSE(shell.broadcasts.empty());
  EXPECT_EQ(shell.broadcasts.back(), static_cast<const void*>(&study_));

  // Cine: playing while its command runs; a resize of a 1 × 1 page resynchronises it.
  auto* cine = static_cast<TestCineCommand*>(plain.commands[CZor2View::kCmdCine]);
  view->ActivateCommand(CZor2View::kCmdCine);
  cine->running = true;
  EXPECT_TRUE(view->IsCinePlaying());
  EXPECT_TRUE(view->IsCineRunning());
  const int resyncs = cine->resyncs;
  view->GetParentFrame()->MoveWindow(ui::Rect{0, 0, 660, 520}, win::TRUE);
  ui::testkit::PumpPending();
  EXPECT_GT(cine->resyncs, resyncs);

  // A playing cardio cine suspends the view's own painting.
  auto* cardio = static_cast<TestCineCommand*>(plain.commands[CZor2View::kCmdCardioCine]);
  view->ActivateCommand(CZor2View::kCmdCardioCine);
  cardio->running = true;
  const ui::Rect client = ClientRect(view);
  const ui::Point origin{(client.Width() - 32) / 2, (client.Height() - 32) / 2};
  ASSERT_TRUE(view->StepPages(1));
  Settle(view);
  EXPECT_GT(CountPixelMismatches(view->m_hWnd, origin, *series.Pixel(1)), 32 * 32 / 2);
  cardio->running = false;
  view->Invalidate(win::FALSE);
  Settle(view);
  EXPECT_EQ(CountPixelMismatches(view->m_hWnd, origin, *series.Pixel(1)), 0);

  // Destruction stops cine and cardio cine.
  cardio->running = true;
  cine->AddRef();
  cardio->AddRef();
  view->GetParentFrame()->DestroyWindow();
  ui::testkit::PumpPending();
  EXPECT_EQ(cine->stops, 1);
  EXPECT_EQ(cardio->stops, 1);
  ASSERT_EQ(shell.selectionClears.size(), 1u);
  EXPECT_EQ(shell.selectionClears[0], static_cast<const void*>(view));
  cine->Release();
  cardio->Release();

  ui::DestroyWindow(folder);
  SetViewCommandRegistrar(nullptr);
  SetViewsAppShell(former);
}

namespace {

// The page pane of a module above: takes format 7 and counts its layouts.
class FormatPagePane final : public CViewPagePane {
 public:
  using CViewPagePane::CViewPagePane;
  bool AcceptFormat(int format) override { return format == 7; }
  void Relayout() override {
    ++relayouts;
    CViewPagePane::Relayout();
  }
  int relayouts = 0;
};

CViewPagePane* MakeFormatPagePane(CZor2Doc* document, CZor2View* view) {
  return new FormatPagePane(document, view);
}

}  // namespace

// A registered page pane is the view's; a format it takes lays it out again; draft mode sets
// its mode 0.
TEST_F(Zor2ViewTest, RegisteredPagePaneFormatsAndDraftMode) {
  SetPagePaneFactory(&MakeFormatPagePane);
  PixelSeries& series = MakeSeries(4, 32);
  CZor2View* view = OpenView(&series, 2, 1);
  SetPagePaneFactory(nullptr);
  ASSERT_NE(view, nullptr);
  auto* pane = dynamic_cast<FormatPagePane*>(view->GetPagePane());
  ASSERT_NE(pane, nullptr);
  EXPECT_EQ(pane->GetViewportCount(), 2);
  const int before = pane->relayouts;
  view->ApplyPaneFormat(3);
  EXPECT_EQ(pane->relayouts, before);
  view->ApplyPaneFormat(7);
  EXPECT_EQ(pane->relayouts, before + 1);

  view->EnterDraftMode();
  EXPECT_TRUE(view->IsDraft());
  EXPECT_EQ(pane->GetMode(), 0);
  view->LeaveDraftMode();
  EXPECT_FALSE(view->IsDraft());
  view->SetPagePaneMode(2);
  EXPECT_EQ(pane->GetMode(), 2);
}
