// The image view's input through the window layer's input path (mouse, wheel, keys) in study
// windows of a headless MDI main window: wheel steps, paging and its wrap rules, the drag
// rectangle and the dragged block, the Shift modifier, the tool cursors, the middle button,
// double clicks, mouse tracking and the cardio brightness, tiles and the placement beside the
// frame.
#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <memory>
#include <vector>

#include "platform/ui/clipboard.h"
#include "platform/ui/controls/dragdrop.h"
#include "platform/ui/resources.h"
#include "viewer/frames/zor_mdi_child_wnd.h"
#include "viewer/scene/command.h"
#include "viewer/scene/interactor.h"
#include "viewer/views/page_pane.h"
#include "viewer/views/tests/frame_fixture.h"
#include "viewer/views/tests/view_pixels.h"
#include "viewer/views/view_input.h"
#include "viewer/views/zor2_doc.h"
#include "viewer/views/zor2_view.h"

namespace ui = plat::ui;
namespace win = plat::ui::win;
using namespace viewstest;

namespace {

// A view that records its series steps; a series-style view when asked.
class InputView : public CZor2View {
  UI_DECLARE_DYNCREATE(InputView)
 public:
  void StepSeries(int direction) override { steps.push_back(direction); }
  bool IsSeriesStyleView() override { return seriesStyle; }
  std::vector<int> steps;
  bool seriesStyle = true;
};
UI_IMPLEMENT_DYNCREATE(InputView, CZor2View)

// The template zoom tool: records its cancels and template moves.
class TemplateZoomCommand : public CCommandID, public IViewTemplateZoomControl {
 public:
  TemplateZoomCommand(CCommandList* list) : CCommandID(CZor2View::kCmdTemplateZoomTool, list) {}
  void ThreadProc() override {
    CCommandID::ThreadProc();
    m_active = 1;
  }
  void Cancel() override { ++cancels; }
  void MoveTemplate(IViewImage* image, double step) override {
    moved.push_back(step);
    lastImage = image;
  }
  int cancels = 0;
  std::vector<double> moved;
  IViewImage* lastImage = nullptr;
};

// A command that becomes active when started.
class ToolCommand : public CCommandID {
 public:
  ToolCommand(std::uint32_t id, CCommandList* list) : CCommandID(id, list) {}
  void ThreadProc() override {
    CCommandID::ThreadProc();
    m_active = 1;
  }
};

constexpr std::uint32_t kTools[] = {CZor2View::kCmdPageScrollTool,
                                    CZor2View::kCmdWindowLevelTool,
                                    CZor2View::kCmdZoomTool,
                                    CZor2View::kCmdPanTool,
                                    CZor2View::kCmdTriangulationTool,
                                    CZor2View::kCmdSelectTool,
                                    CZor2View::kCmdScissorsTool,
                                    CZor2View::kCmdPointToPointTool,
                                    CZor2View::kCmdFreehandTool,
                                    CZor2View::kCmdRectangleTool,
                                    CZor2View::kCmdEllipseTool,
                                    CZor2View::kCmdCentralEllipseTool,
                                    CZor2View::kCmdObTool,
                                    CZor2View::kCmdPointTool,
                                    CZor2View::kCmdAngleTool,
                                    CZor2View::kCmdSpineLabelTool,
                                    CZor2View::kCmdSuvTool,
                                    CZor2View::kCmdAddToKeyImages,
                                    CZor2View::kCmdFreeTextLabel};

// The lists outlive the views' commands.
std::deque<CCommandList>& Lists() {
  static std::deque<CCommandList> lists;
  return lists;
}
// One cursor per tool id, shared by the tests.
std::map<std::uint32_t, win::HCURSOR>& Cursors() {
  static std::map<std::uint32_t, win::HCURSOR> cursors;
  return cursors;
}
// After the views are gone.
void DestroyCursors() {
  SetViewCursor(GetArrowCursor());
  ui::SetCursor(GetArrowCursor());
  for (auto& entry : Cursors()) ui::DestroyCursor(entry.second);
  Cursors().clear();
}
TemplateZoomCommand* g_lastTemplateZoom = nullptr;

// The tools of one list, the Shift modifier, the lens and cardio cine each in their own.
void RegisterTools(CZor2View* view, CZor2Doc*) {
  CCommandList& tools = Lists().emplace_back();
  for (std::uint32_t id : kTools) {
    auto* command = new ToolCommand(id, &tools);
    win::HCURSOR& cursor = Cursors()[id];
    if (!cursor) cursor = ui::CopyIcon(ui::LoadCursor(nullptr, win::IDC_ARROW));
    command->SetCursor(cursor);
    view->RegisterCommand(command);
  }
  auto* templateZoom = new TemplateZoomCommand(&tools);
  view->RegisterCommand(templateZoom);
  g_lastTemplateZoom = templateZoom;
  for (std::uint32_t id :
       {std::uint32_t{CZor2View::kCmdShiftMomentaryTool}, std::uint32_t{CZor2View::kCmdLensTool},
        std::uint32_t{CZor2View::kCmdCardioCine}})
    view->RegisterCommand(new ToolCommand(id, &Lists().emplace_back()));
}

// The input services as a test sets them, recording what reaches them.
struct RecordingServices : IViewInputServices {
  bool ExecuteKey(CZor2View*, win::UINT message, win::WPARAM key, win::LPARAM) override {
    keys.push_back({message, key});
    return false;
  }
  bool ImageSelectionHandleMouse(win::UINT message, CZor2View*, int, int, win::UINT) override {
    if (message == win::WM_LBUTTONDOWN) ++selectionClicks;
    return false;
  }
  bool IsWheelDirectionReversed() override { return reversed; }
  bool ImageSelectionContains(CZor2View*, int) override { return selected; }
  void PanSelected(double x, double) override { selectedPans.push_back(x); }
  bool IsPanSyncOn() override { return panSync; }
  bool IsSizeSyncOn() override { return sizeSync; }
  void BroadcastSyncPan(CZor2View*, IViewImage* image, double x, double) override {
    syncPans.push_back({image, x});
  }
  bool IsDoubleClickMaximise() override { return doubleClick; }
  void RunPriorsTabCommand(win::UINT command) override { priorsCommands.push_back(command); }

  bool reversed = false;
  bool doubleClick = true;
  bool selected = false, panSync = false, sizeSync = false;
  std::vector<double> selectedPans;
  std::vector<std::pair<IViewImage*, double>> syncPans;
  std::vector<std::pair<win::UINT, win::WPARAM>> keys;
  int selectionClicks = 0;
  std::vector<win::UINT> priorsCommands;
};

// A drop target that takes the dragged tiles it is offered, recording the view and tile each
// block names.
class TileDropTarget : public ui::DropTarget {
 public:
  win::DROPEFFECT OnDragEnter(ui::Window*, ui::DataObject* data, DWORD, ui::Point) override {
    return data->IsDataAvailable(CZor2View::GetImageDragFormat()) ? win::DROPEFFECT_COPY
                                                                  : win::DROPEFFECT_NONE;
  }
  win::DROPEFFECT OnDragOver(ui::Window* w, ui::DataObject* data, DWORD keys,
                             ui::Point p) override {
    return OnDragEnter(w, data, keys, p);
  }
  win::BOOL OnDrop(ui::Window*, ui::DataObject* data, win::DROPEFFECT, ui::Point) override {
    int tile = -1;
    CZor2View* view = CZor2View::FromImageDragData(data, &tile);
    drops.push_back({view, tile});
    return view ? win::TRUE : win::FALSE;
  }
  std::vector<SImageDragBlock> drops;
};

// Images that pan by the drag's fraction of the client; the series records the document's pans.
class PanImage final : public IViewImage {
 public:
  explicit PanImage(int index) : slice(index) {}
  IViewSlice* GetSlice() override { return &slice; }
  ui::Size GetImageSize() override { return {16, 16}; }
  bool ComputePan(int dx, int dy, int w, int h, double& x, double& y) override {
    x = panX + double(dx) / w;
    y = panY + double(dy) / h;
    return true;
  }
  FakeSlice slice;
  double panX = 0, panY = 0;
};

class PanSeries final : public IViewSeries {
 public:
  PanSeries(IViewStudy* study, int count) : study_(study) {
    for (int i = 0; i < count; ++i) images.push_back(std::make_unique<PanImage>(i));
  }
  int GetImageCount() override { return static_cast<int>(images.size()); }
  IViewImage* GetImage(int i) override {
    return i >= 0 && i < GetImageCount() ? images[i].get() : nullptr;
  }
  IViewStudy* GetStudy() override { return study_; }
  void SetDocument(CZor2Doc*) override {}
  SViewLayoutData GetLayoutData() override { return {}; }
  void SetLayoutData(const SViewLayoutData&) override {}
  std::wstring GetTitle(int) override { return L"Pan"; }
  bool HasCacheEntry() override { return false; }
  int GetCacheState() override { return 0; }
  void SetCacheState(int, bool) override {}
  void ClearCacheState() override {}
  void SetVisibleImages(int, int, int) override {}
  void PanImages(double x, double y, int active) override {
    for (auto& image : images) image->panX = x, image->panY = y;
    lastActive = active;
    ++pans;
  }
  std::vector<std::unique_ptr<PanImage>> images;
  int pans = 0;
  int lastActive = -2;

 private:
  IViewStudy* study_;
};

// The pan tool's gesture: a left drag while the pan command is active pans the view.
class PanTool : public CInteractor {
 public:
  bool IsEnabled(CInputManager* manager) override {
    return IsCommandActive(manager, CZor2View::kCmdPanTool);
  }
  bool IsStartEvent(CInputEvent& e) override {
    return e.m_kind == CInputEvent::kButtonDown && e.m_button == CInputEvent::kLeft;
  }
  bool IsFinishEvent(CInputEvent& e) override { return e.m_kind == CInputEvent::kButtonUp; }
  ui::Object* GetStartTarget(CInputEvent& e) override { return e.m_view; }
  void Start(ui::Object* target, CInputEvent& e) override {
    last_ = e.m_client;
    CInteractor::Start(target, e);
  }
  void Move(ui::Object* target, CInputEvent& e) override {
    if (auto* view = dynamic_cast<CZor2View*>(e.m_view))
      view->PanBy(e.m_client.x - last_.x, e.m_client.y - last_.y);
    last_ = e.m_client;
    CInteractor::Move(target, e);
  }

 private:
  ui::Point last_{};
};

class Zor2ViewInputTest : public FrameFixture {
 protected:
  void SetUp() override {
    FrameFixture::SetUp();
    SetImagePaneGraphicsHook(&AddPixelGraphic);
    SetViewCommandRegistrar(&RegisterTools);
    SetViewInputServices(&services_);
  }
  void TearDown() override {
    ReleaseKeys();
    CloseMain();
    DestroyCursors();
    SetViewInputServices(nullptr);
    SetViewCommandRegistrar(nullptr);
    SetImagePaneGraphicsHook(nullptr);
  }

  InputView* OpenView(IViewSeries* series, int columns = 1, int rows = 1,
                      ui::Rect rect = {0, 0, 700, 560}) {
    auto* doc = new TestSeriesDoc;
    doc->PrepareSequence(series);
    ui::CreateContext context;
    context.m_pCurrentDoc = doc;
    context.m_pNewViewClass = UI_RUNTIME_CLASS(InputView);
    auto* frame = new TestChildFrame;
    frame->SetOwnerFrame(main_);
    if (!frame->Create(nullptr, L"", win::WS_CHILD | win::WS_OVERLAPPEDWINDOW, rect, main_,
                       &context)) {
      return nullptr;
    }
    doc->AttachSequence(series);
    frame->InitialUpdateFrame(doc, win::TRUE);
    frame->MoveWindow(rect, win::TRUE);
    auto* view = dynamic_cast<InputView*>(frame->GetActiveView());
    if (view && (columns != 1 || rows != 1)) {
      doc->SetTiling(columns, rows);
      view->RefreshImages();
    }
    // The default tool of the initial update is not what these tests want.
    if (view) view->DeactivateCommand(CZor2View::kCmdPanTool);
    Settle(view);
    return view;
  }

  PixelSeries& MakeSeries(int count, int width) {
    series_.push_back(std::make_unique<PixelSeries>(&study_, count, width));
    return *series_.back();
  }

  static void Settle(CZor2View* view) {
    ui::testkit::PumpPending();
    if (view && view->m_hWnd)
      ui::RedrawWindow(view->m_hWnd, nullptr, nullptr,
                       win::RDW_INVALIDATE | win::RDW_UPDATENOW | win::RDW_ALLCHILDREN);
    ui::testkit::PumpPending();
  }

  // The screen point of a client point of the view, the mouse moved there (the view tracks).
  static ui::Point Enter(CZor2View* view, ui::Point client) {
    const ui::Point p = ui::testkit::ScreenPoint(view->m_hWnd, client);
    ui::testkit::MouseMove(p);
    ui::testkit::PumpPending();
    return p;
  }
  static ui::Point Centre(CZor2View* view) {
    ui::Rect r{};
    view->GetClientRect(&r);
    return {r.Width() / 2, r.Height() / 2};
  }
  static void Focus(CZor2View* view) {
    ui::SetFocus(view->m_hWnd);
    ui::testkit::PumpPending();
  }
  void ReleaseKeys() {
    for (win::UINT vk : {win::UINT(win::VK_SHIFT), win::UINT(win::VK_CONTROL), win::UINT('A')})
      if (ui::GetKeyState(static_cast<int>(vk)) & 0x8000) ui::testkit::Key(vk, false);
    ui::testkit::PumpPending();
  }

  RecordingServices services_;
  std::vector<std::unique_ptr<PixelSeries>> series_;
  std::vector<std::unique_ptr<IViewSeries>> others_;
};

}  // namespace

// A wheel turn pages by ceil(|delta| / 120) steps, towards the user forward; Shift pages by 10;
// the direction preference reverses it.
TEST_F(Zor2ViewInputTest, WheelDeltaTurnsIntoSteps) {
  struct Case {
    int delta;
    bool shift, reversed;
    int pages;
  };
  const Case cases[] = {{-240, false, false, 2}, {-100, false, false, 1}, {-120, false, false, 1},
                        {120, false, false, -1}, {360, false, false, -3}, {-120, true, false, 10},
                        {120, true, false, -10}, {-120, false, true, -1}, {240, false, true, 2},
                        {1, false, false, -1}};
  PixelSeries& series = MakeSeries(40, 16);
  InputView* view = OpenView(&series);
  ASSERT_NE(view, nullptr);
  CZor2Doc* doc = view->GetZor2Doc();
  const ui::Point p = Enter(view, Centre(view));
  Focus(view);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "delta " << c.delta << " shift " << c.shift << " reversed " << c.reversed);
    services_.reversed = c.reversed;
    view->GoToPage(20);
    ASSERT_EQ(doc->GetPage(), 20);
    ui::testkit::Wheel(p, c.delta, c.shift ? win::MK_SHIFT : 0);
    ui::testkit::PumpPending();
    EXPECT_EQ(doc->GetPage(), 20 + c.pages);
  }
  // A zero delta pages nothing.
  ui::testkit::Wheel(p, 0);
  ui::testkit::PumpPending();
  EXPECT_EQ(doc->GetPage(), 20 - 1);
}

// 59 wheel notches page a 60-image series from the first to the last image, which is painted.
TEST_F(Zor2ViewInputTest, FiftyNineWheelStepsReachTheLastImage) {
  PixelSeries& series = MakeSeries(60, 64);
  InputView* view = OpenView(&series);
  ASSERT_NE(view, nullptr);
  const ui::Point p = Enter(view, Centre(view));
  Focus(view);
  for (int i = 0; i < 59; ++i) ui::testkit::Wheel(p, -120);
  Settle(view);
  EXPECT_EQ(view->GetZor2Doc()->GetPage(), 59);
  ui::Rect client{};
  view->GetClientRect(&client);
  const ui::Point origin{(client.Width() - 64) / 2, (client.Height() - 64) / 2};
  EXPECT_EQ(CountPixelMismatches(view->m_hWnd, origin, *series.Pixel(59)), 0);
  // One more notch stays on the last page.
  ui::testkit::Wheel(p, -120);
  ui::testkit::PumpPending();
  EXPECT_EQ(view->GetZor2Doc()->GetPage(), 59);
}

// Ten images in four tiles (pages 0 .. 2): the page steps wrap to the other end only from the
// end pages; the cross-series wrap steps the window to the next or previous series instead; a
// stack pages without wrapping.
TEST_F(Zor2ViewInputTest, PageStepsWrapOnlyFromTheEndPages) {
  PixelSeries& series = MakeSeries(10, 16);
  InputView* view = OpenView(&series, 2, 2);
  ASSERT_NE(view, nullptr);
  CZor2Doc* doc = view->GetZor2Doc();
  ASSERT_EQ(view->GetLastPage(), 2);
  struct Case {
    int from, step, toEnds, wrapPage, seriesStep;  // seriesStep -1: none
  };
  const Case cases[] = {{0, 1, 1, 1, -1}, {1, 1, 2, 2, -1},  {2, 1, 0, 2, 0},
                        {0, -1, 2, 0, 1}, {1, -1, 0, 0, -1}, {2, -1, 1, 1, -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "page " << c.from << " step " << c.step);
    view->GoToFirstPage();
    view->ScrollImages(c.from);
    ASSERT_EQ(doc->GetPage(), c.from);
    EXPECT_TRUE(view->StepPages(c.step));
    EXPECT_EQ(doc->GetPage(), c.toEnds);

    view->GoToFirstPage();
    view->ScrollImages(c.from);
    view->steps.clear();
    view->PageStepWrap(c.step);
    EXPECT_EQ(doc->GetPage(), c.wrapPage);
    EXPECT_EQ(view->steps, c.seriesStep < 0 ? std::vector<int>{} : std::vector<int>{c.seriesStep});
  }
  view->GoToLastPage();
  EXPECT_EQ(doc->GetPage(), 2);
  view->GoToPage(1);
  EXPECT_EQ(doc->GetPage(), 1);

  // A stack pages image by image and stops at its ends.
  for (int i = 0; i < 10; ++i) series.Pixel(i)->stack = true;
  doc->SetTiling(1, 1);
  view->RefreshImages();
  view->GoToLastPage();
  EXPECT_EQ(doc->GetPage(), 9);
  EXPECT_FALSE(view->StepPages(1));
  EXPECT_EQ(doc->GetPage(), 9);

  // A sixth of the pages, rounded, at least one.
  view->GoToFirstPage();
  view->ScrollForwardSixth();
  EXPECT_EQ(doc->GetPage(), 2);  // 10 / 6 rounds to 2
  view->ScrollBackwardSixth();
  EXPECT_EQ(doc->GetPage(), 0);
}

// With the left button held, moves of up to one pixel right or down, or two left or up, stay
// inside the drag rectangle; beyond them the layer's drag of the active tile starts, once per
// press, and the block it drops names the view and tile.
TEST_F(Zor2ViewInputTest, DragRectangleIsAsymmetric) {
  struct Case {
    int dx, dy;
    bool drags;
  };
  const Case cases[] = {{1, 0, false}, {0, 1, false},  {1, 1, false},  {2, 0, true},
                        {0, 2, true},  {-2, 0, false}, {0, -2, false}, {-2, -2, false},
                        {-3, 0, true}, {0, -3, true}};
  PixelSeries& series = MakeSeries(8, 16);
  InputView* view = OpenView(&series, 2, 2);
  ASSERT_NE(view, nullptr);
  TileDropTarget target;
  ASSERT_TRUE(target.Register(view->m_hWnd));
  view->SetActiveTile(3);
  const ui::Point start = Enter(view, {200, 200});
  services_.doubleClick = false;  // the presses follow each other quickly
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.dx << ", " << c.dy);
    target.drops.clear();
    ui::testkit::Drag(start, {start.x + c.dx, start.y + c.dy}, 1);
    ui::testkit::PumpPending();
    EXPECT_EQ(view->GetDragStartPoint(), (ui::Point{200, 200}));
    ASSERT_EQ(target.drops.size(), c.drags ? 1u : 0u);
    if (!c.drags) continue;
    EXPECT_EQ(target.drops[0].view, view);
    EXPECT_EQ(target.drops[0].tile, 3);
  }
  // Further moves of the same press start no second drag.
  target.drops.clear();
  ui::testkit::Drag(start, {start.x + 40, start.y}, 8);
  ui::testkit::PumpPending();
  EXPECT_EQ(target.drops.size(), 1u);
  // The presses reached the image selection.
  EXPECT_GT(services_.selectionClicks, 0);
  target.Revoke();
}

// A dropped block names its view only while the view lives, and only in its own size.
TEST_F(Zor2ViewInputTest, DroppedBlockIsAcceptedOnlyForALiveView) {
  PixelSeries& series = MakeSeries(4, 16);
  InputView* view = OpenView(&series);
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(CZor2View::GetImageDragFormat(),
            ui::RegisterClipboardFormat(L"Qem/ZOR Images Drag&Drop Clipboard Format"));
  const SImageDragBlock block{view, 2};
  int tile = -1;
  EXPECT_EQ(CZor2View::FromImageDragBlock(&block, sizeof(block), &tile), view);
  EXPECT_EQ(tile, 2);
  EXPECT_EQ(CZor2View::FromImageDragBlock(&block, sizeof(block) - 1, &tile), nullptr);
  EXPECT_EQ(CZor2View::FromImageDragBlock(nullptr, sizeof(block), &tile), nullptr);
  const SImageDragBlock stranger{reinterpret_cast<CZor2View*>(&tile), 0};
  ui::DataSource data;
  data.CacheData(CZor2View::GetImageDragFormat(), &stranger, sizeof(stranger));
  EXPECT_EQ(CZor2View::FromImageDragData(&data, &tile), nullptr);
  ui::DataSource other;
  other.CacheData(CZor2View::GetImageDragFormat() + 1, &block, sizeof(block));
  EXPECT_EQ(CZor2View::FromImageDragData(&other, &tile), nullptr);
  view->GetParentFrame()->DestroyWindow();
  ui::testkit::PumpPending();
  EXPECT_EQ(CZor2View::FromImageDragBlock(&block, sizeof(block), &tile), nullptr);
}

// Shift held (its key repeating) starts the momentary modifier and its release stops it; a tap,
// or Shift with another key down, does not start it.
TEST_F(Zor2ViewInputTest, ShiftHeldStartsTheModifierButATapDoesNot) {
  PixelSeries& series = MakeSeries(4, 16);
  InputView* view = OpenView(&series);
  ASSERT_NE(view, nullptr);
  Enter(view, Centre(view));
  Focus(view);
  auto active = [&] { return view->IsCommandActive(CZor2View::kCmdShiftMomentaryTool); };

  ui::testkit::Press(win::VK_SHIFT);
  ui::testkit::PumpPending();
  EXPECT_FALSE(active()) << "tapped once";

  ui::testkit::Key(win::VK_SHIFT, true);
  ui::testkit::PumpPending();
  EXPECT_FALSE(active()) << "first key-down";
  ui::testkit::Key(win::VK_SHIFT, true);
  ui::testkit::PumpPending();
  EXPECT_TRUE(active()) << "auto-repeat";
  ui::testkit::Key(win::VK_SHIFT, false);
  ui::testkit::PumpPending();
  EXPECT_FALSE(active()) << "released";

  ui::testkit::Key('A', true);
  ui::testkit::Key(win::VK_SHIFT, true);
  ui::testkit::Key(win::VK_SHIFT, true);
  ui::testkit::PumpPending();
  EXPECT_FALSE(active()) << "another key down";
  ReleaseKeys();
}

// The 17 tool pairs: the active tool's cursor shows, its Ctrl tool's while Ctrl is down, and
// the default cursor without an active tool.
TEST_F(Zor2ViewInputTest, ToolCursorFollowsTheActiveToolAndCtrl) {
  const std::pair<std::uint32_t, std::uint32_t> pairs[] = {
      {32790, 32776}, {32776, 32790}, {32794, 32790}, {33013, 32790}, {33054, 32790},
      {32899, 32899}, {33381, 32790}, {32773, 32790}, {33322, 32790}, {32778, 32790},
      {32780, 32790}, {33379, 32790}, {33321, 32790}, {32958, 32790}, {32988, 32790},
      {33148, 32790}, {577, 32790}};
  PixelSeries& series = MakeSeries(4, 16);
  InputView* view = OpenView(&series);
  ASSERT_NE(view, nullptr);
  Enter(view, Centre(view));
  Focus(view);
  for (const auto& [tool, ctrlTool] : pairs) {
    SCOPED_TRACE(testing::Message() << "tool " << tool);
    ASSERT_TRUE(view->ActivateCommand(tool));
    view->UpdateToolCursor();
    EXPECT_EQ(GetViewCursor(), Cursors()[tool]);
    ui::testkit::Key(win::VK_CONTROL, true);
    ui::testkit::PumpPending();
    EXPECT_EQ(GetViewCursor(), Cursors()[ctrlTool]) << "Ctrl down";
    ui::testkit::Key(win::VK_CONTROL, true);  // auto-repeat keeps it
    ui::testkit::PumpPending();
    EXPECT_EQ(GetViewCursor(), Cursors()[ctrlTool]) << "Ctrl repeating";
    ui::testkit::Key(win::VK_CONTROL, false);
    ui::testkit::PumpPending();
    EXPECT_EQ(GetViewCursor(), Cursors()[tool]) << "Ctrl up";
  }
  // The last pair that is active decides: SUV over page/scroll.
  view->DeactivateCommand(577);
  view->UpdateToolCursor();
  EXPECT_EQ(GetViewCursor(), GetArrowCursor()) << "no tool";
  // The spine-label tool keeps its own cursor on a reset; others reset to the arrow.
  view->ActivateCommand(CZor2View::kCmdSpineLabelTool);
  view->ResetToolCursor();
  EXPECT_EQ(GetViewCursor(), Cursors()[CZor2View::kCmdSpineLabelTool]);
  view->ActivateCommand(CZor2View::kCmdZoomTool);
  view->ResetToolCursor();
  EXPECT_EQ(GetViewCursor(), GetArrowCursor());
  // The measurement tools count as such, the page/scroll tool does not.
  EXPECT_FALSE(view->IsMeasurementToolActive());
  view->ActivateCommand(CZor2View::kCmdAngleTool);
  EXPECT_TRUE(view->IsMeasurementToolActive());
}

// Keys go to the key executor; the template zoom tool takes Enter, Space, Esc and the arrows
// for the right-clicked image.
TEST_F(Zor2ViewInputTest, KeysReachTheExecutorAndTheTemplateZoomTool) {
  PixelSeries& series = MakeSeries(8, 16);
  InputView* view = OpenView(&series, 2, 2);
  ASSERT_NE(view, nullptr);
  TemplateZoomCommand* templateZoom = g_lastTemplateZoom;
  const ui::Point inTile3 = Enter(view, {500, 400});
  Focus(view);
  ui::testkit::Press('A', U'a');
  ui::testkit::PumpPending();
  ASSERT_GE(services_.keys.size(), 2u);
  EXPECT_EQ(services_.keys[0], (std::pair<win::UINT, win::WPARAM>{win::WM_KEYDOWN, 'A'}));
  EXPECT_EQ(services_.keys[1], (std::pair<win::UINT, win::WPARAM>{win::WM_KEYUP, 'A'}));

  view->ScrollImages(1);
  ui::testkit::Click(inTile3, 1);
  ui::testkit::PumpPending();
  ASSERT_EQ(view->GetRightClickedImage(), series.GetImage(7));
  view->ActivateCommand(CZor2View::kCmdTemplateZoomTool);
  services_.keys.clear();
  for (win::UINT vk : {win::UINT(win::VK_LEFT), win::UINT(win::VK_RIGHT), win::UINT(win::VK_UP),
                       win::UINT(win::VK_DOWN)})
    ui::testkit::Press(vk);
  ui::testkit::Press(win::VK_ESCAPE);
  ui::testkit::PumpPending();
  EXPECT_EQ(templateZoom->moved, (std::vector<double>{-1.0, 1.0, 10.0, -10.0}));
  EXPECT_EQ(templateZoom->lastImage, series.GetImage(7));
  EXPECT_EQ(templateZoom->cancels, 1);
  ui::testkit::Press(win::VK_RETURN);
  ui::testkit::PumpPending();
  EXPECT_FALSE(view->IsCommandActive(CZor2View::kCmdTemplateZoomTool));
  // The tool's keys went no further; the key-ups did.
  for (const auto& key : services_.keys) EXPECT_EQ(key.first, win::WM_KEYUP);
}

// Ctrl with the middle button starts the lens under the page/scroll tool; its release ends it.
TEST_F(Zor2ViewInputTest, CtrlMiddleButtonRunsTheLens) {
  PixelSeries& series = MakeSeries(4, 16);
  InputView* view = OpenView(&series);
  ASSERT_NE(view, nullptr);
  view->ActivateCommand(CZor2View::kCmdPageScrollTool);
  const win::LPARAM at = win::MAKELPARAM(100, 100);
  ui::SendMessage(view->m_hWnd, win::WM_MBUTTONDOWN, win::MK_MBUTTON, at);
  EXPECT_FALSE(view->IsCommandActive(CZor2View::kCmdLensTool)) << "without Ctrl";
  ui::SendMessage(view->m_hWnd, win::WM_MBUTTONDOWN, win::MK_MBUTTON | win::MK_CONTROL, at);
  EXPECT_TRUE(view->IsCommandActive(CZor2View::kCmdLensTool));
  ui::SendMessage(view->m_hWnd, win::WM_MBUTTONUP, 0, at);
  EXPECT_FALSE(view->IsCommandActive(CZor2View::kCmdLensTool));
}

// A double click toggles the study window between maximised and restored when the preference
// is on and no select, key-image or free-text tool runs.
TEST_F(Zor2ViewInputTest, DoubleClickTogglesTheFrame) {
  PixelSeries& series = MakeSeries(4, 16);
  InputView* view = OpenView(&series);
  ASSERT_NE(view, nullptr);
  auto* frame = view->GetOwnerFrame();
  ASSERT_NE(frame, nullptr);
  auto Maximised = [](CZorMdiChildWnd* w) {
    return w->IsMaximisedOwn() || ui::IsZoomed(w->m_hWnd);
  };
  const ui::Point p = Enter(view, Centre(view));
  ui::testkit::DoubleClick(p);
  ui::testkit::PumpPending();
  EXPECT_TRUE(Maximised(frame));
  const ui::Point again = Enter(view, Centre(view));
  ui::testkit::DoubleClick(again);
  ui::testkit::PumpPending();
  EXPECT_FALSE(Maximised(frame));

  view->ActivateCommand(CZor2View::kCmdFreeTextLabel);
  ui::testkit::DoubleClick(Enter(view, Centre(view)));
  ui::testkit::PumpPending();
  EXPECT_FALSE(Maximised(frame)) << "free text";
  view->DeactivateCommand(CZor2View::kCmdFreeTextLabel);
  services_.doubleClick = false;
  ui::testkit::DoubleClick(Enter(view, Centre(view)));
  ui::testkit::PumpPending();
  EXPECT_FALSE(Maximised(frame)) << "preference off";
}

// The mouse entering a view arms the leave tracking; under cardio cine the view under the
// mouse is at full brightness and the others dimmed, and a view the mouse left is dimmed.
// A wheel turn over another study window activates that window instead of paging.
TEST_F(Zor2ViewInputTest, TrackingBrightnessAndTheWheelOverAnotherWindow) {
  PixelSeries& first = MakeSeries(6, 16);
  PixelSeries& second = MakeSeries(6, 16);
  InputView* a = OpenView(&first, 1, 1, {0, 0, 500, 400});
  InputView* b = OpenView(&second, 1, 1, {600, 0, 1100, 400});
  ASSERT_TRUE(a && b);
  a->ActivateCommand(CZor2View::kCmdCardioCine);
  b->ActivateCommand(CZor2View::kCmdCardioCine);
  Enter(a, Centre(a));
  EXPECT_TRUE(a->IsMouseTracked());
  EXPECT_FLOAT_EQ(a->GetBrightness(), 1.0f);
  EXPECT_FLOAT_EQ(b->GetBrightness(), 0.4f);
  const ui::Point overB = Enter(b, Centre(b));
  EXPECT_FALSE(a->IsMouseTracked());
  EXPECT_TRUE(b->IsMouseTracked());
  EXPECT_FLOAT_EQ(a->GetBrightness(), 0.4f);
  EXPECT_FLOAT_EQ(b->GetBrightness(), 1.0f);

  // The wheel reaches the focused view a; the mouse is over b.
  a->DeactivateCommand(CZor2View::kCmdCardioCine);
  b->DeactivateCommand(CZor2View::kCmdCardioCine);
  a->ActivateParentFrame();
  Focus(a);
  ASSERT_EQ(main_->MDIGetActive(), a->GetParentFrame());
  ui::testkit::Wheel(overB, -120);
  ui::testkit::PumpPending();
  EXPECT_EQ(a->GetZor2Doc()->GetPage(), 0);
  EXPECT_EQ(main_->MDIGetActive(), b->GetParentFrame());
}

// Tiles are hit by screen points; a tile past the images of the last page selects the last
// image of the page.
TEST_F(Zor2ViewInputTest, TilesAreHitAndSelectedByScreenPoints) {
  PixelSeries& series = MakeSeries(10, 16);
  InputView* view = OpenView(&series, 2, 2);
  ASSERT_NE(view, nullptr);
  for (int tile = 0; tile < 4; ++tile) {
    const ui::Rect r = view->GetViewportRect(tile);
    const ui::Point inside = ui::testkit::ScreenPoint(view->m_hWnd, {r.left + 5, r.top + 5});
    EXPECT_EQ(view->HitTestTile(inside.x, inside.y), tile);
  }
  EXPECT_EQ(view->HitTestTile(-5000, -5000), -1);
  view->GoToLastPage();
  const ui::Rect last = view->GetViewportRect(3);
  const ui::Point p = ui::testkit::ScreenPoint(view->m_hWnd, {last.left + 5, last.top + 5});
  ASSERT_TRUE(view->SelectTileAt(p.x, p.y));
  EXPECT_EQ(view->GetActiveTile(), 1);
  EXPECT_EQ(view->GetActiveImageIndex(), 9);
  EXPECT_FALSE(view->SelectTileAt(-5000, -5000));
}

// A window goes left of the frame when it fits there, else right of it, else at the monitor's
// left edge below (or above) the frame.
TEST_F(Zor2ViewInputTest, PlacesAWindowBesideTheFrame) {
  PixelSeries& series = MakeSeries(4, 16);
  InputView* view = OpenView(&series, 1, 1, {300, 500, 900, 800});
  ASSERT_NE(view, nullptr);
  ui::Rect f{};
  ui::GetWindowRect(view->GetOwnerFrame()->m_hWnd, &f);
  ASSERT_GT(f.left, 250);
  ASSERT_GT(f.top, 450);
  ASSERT_LT(f.bottom, 900);
  const ui::Hwnd popup = MakeWindow(false);
  ui::Window window;
  window.Attach(popup);
  struct Case {
    int w, h;
    ui::Point at;
  };
  const Case cases[] = {
      {100, 100, {f.left - 100, f.top}},     // left of the frame, at its top
      {f.left + 10, 100, {f.right, f.top}},  // right of it
      {1500, 100, {0, f.bottom}},            // at the monitor's left edge, below the frame
      {1500, 400, {0, f.top - 400}},         // above it
      {1500, 700, {0, 0}},                   // fits neither: the monitor's top
      {100, 700, {f.left - 100, 0}},         // left, too high to start at the frame's top
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << " x " << c.h);
    ui::MoveWindow(popup, 0, 0, c.w, c.h, win::FALSE);
    const ui::Rect r = view->PlaceBesideFrame(&window);
    EXPECT_EQ(r, (ui::Rect{c.at.x, c.at.y, c.at.x + c.w, c.at.y + c.h}));
  }
  EXPECT_EQ(view->PlaceBesideFrame(nullptr), ui::Rect{});
  window.Detach();
  ui::DestroyWindow(popup);
}

// A left drag with the pan tool pans the document's images through the view, broadcasting the
// synchronised pan when that switch is on; with the active image selected only the selection
// pans.
TEST_F(Zor2ViewInputTest, PanDragGoesThroughTheToolToTheDocument) {
  others_.push_back(std::make_unique<PanSeries>(&study_, 3));
  PanSeries& series = static_cast<PanSeries&>(*others_.back());
  InputView* view = OpenView(&series);
  ASSERT_NE(view, nullptr);
  view->AddInteractor(new PanTool);
  view->ActivateCommand(CZor2View::kCmdPanTool);
  ui::Rect client{};
  view->GetClientRect(&client);
  services_.panSync = true;
  const ui::Point from = Enter(view, {100, 100});
  ui::testkit::Drag(from, {from.x + client.Width() / 2, from.y}, 4);
  ui::testkit::PumpPending();
  // Queued moves coalesce: at least one pan, the whole drag's distance in all.
  EXPECT_GE(series.pans, 1);
  EXPECT_NEAR(series.images[0]->panX, 0.5, 0.02);
  EXPECT_DOUBLE_EQ(series.images[0]->panY, 0);
  EXPECT_EQ(series.lastActive, -1);
  ASSERT_EQ(services_.syncPans.size(), static_cast<std::size_t>(series.pans));
  EXPECT_EQ(services_.syncPans.back().first, series.GetImage(0));

  // Each drag starts elsewhere: two presses at one point make a double click.
  services_.sizeSync = true;
  const ui::Point second{from.x + 40, from.y + 60};
  ui::testkit::Drag(second, {second.x, second.y + 10}, 1);
  ui::testkit::PumpPending();
  EXPECT_EQ(series.lastActive, 0) << "size-synchronised: with the active image";

  services_.selected = true;
  const int pans = series.pans;
  const ui::Point third{from.x + 80, from.y + 120};
  ui::testkit::Drag(third, {third.x + 10, third.y}, 1);
  ui::testkit::PumpPending();
  EXPECT_EQ(series.pans, pans);
  EXPECT_EQ(services_.selectedPans.size(), 1u);
}
