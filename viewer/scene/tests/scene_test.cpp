// Graphics, layouts and commands: geometry, change records, layouts, command lists, the
// command message toggle and update, snapshots; a view painting while a loader thread
// changes its tree.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/ui/framework/bars.h"
#include "platform/ui/framework/frame.h"
#include "platform/ui/resources.h"
#include "scene_fixture.h"
#include "viewer/scene/command.h"
#include "viewer/scene/radio_command.h"

using namespace plat::ui;
using namespace plat::ui::win;
using namespace scenetest;

namespace {
// Counts the change records that reach it from its children.
class CCountingGroup : public CGroupGraphic {
 public:
  using CGroupGraphic::CGroupGraphic;
  void OnChildChanged(SGraphicChange& change) override {
    ++changes;
    CGroupGraphic::OnChildChanged(change);
  }
  int changes = 0;
};
}  // namespace

TEST(SceneGraphics, GeometryAndChangeRecords) {
  auto parent = Make<CCountingGroup>();
  auto child = Make<CFillGraphic>(0);
  parent->AddChild(child.get());
  child->SetRect(Rect{5, 5, 25, 15});
  const int after = parent->changes;
  child->SetRect(Rect{5, 5, 25, 15});  // the same rectangle: nothing
  EXPECT_EQ(parent->changes, after);
  child->SetFlags(0x100, true);  // neither visibility nor background
  EXPECT_EQ(parent->changes, after);
  child->SetFlags(CGraphic::kVisible, false);
  EXPECT_EQ(parent->changes, after + 1);

  // Detached trees: PointsToView and view bounds.
  auto lone = Make<CFillGraphic>(0, Size{10, 10});
  Point p{3, 4};
  EXPECT_TRUE(lone->PointsToView(&p, nullptr));
  EXPECT_EQ(p, (Point{3, 4}));
  EXPECT_EQ(lone->GetViewBounds(), (Rect{0, 0, 10, 10}));
  Point q{1, 1};
  EXPECT_FALSE(child->PointsToView(&q, nullptr));
  EXPECT_EQ(child->GetViewBounds(), Rect{});
  EXPECT_EQ(child->GetLock(), nullptr);

  // A root without a view: 37 x 13, one to one; a zero content size is ignored.
  auto root = Make<CRootGraphic>();
  EXPECT_EQ(root->GetSize(), (Size{37, 13}));
  root->SetContentSize(0, 5, false);
  EXPECT_EQ(root->GetSize(), (Size{37, 13}));
  root->AddChild(parent.get());
  parent->SetBounds(Rect{10, 20, 110, 70});
  EXPECT_EQ(child->LocalToView(1, 2), (Point{16, 27}));
  EXPECT_EQ(child->ViewToLocal(16, 27), (Point{1, 2}));
  EXPECT_EQ(child->GetLock(), root->GetLock());

  // Removing a child clears its parent.
  EXPECT_TRUE(parent->RemoveChild(child.get()));
  EXPECT_EQ(child->GetParent(), nullptr);
  EXPECT_FALSE(parent->RemoveChild(child.get()));
  EXPECT_EQ(parent->GetChild(0), nullptr);
  EXPECT_EQ(parent->IndexOfChild(child.get()), -1);
}

TEST(SceneGraphics, LayeredLayouts) {
  auto group = Make<CGroupGraphic>(new CLayeredLayout(2, 3, false));
  group->SetBounds(Rect{0, 0, 100, 50});
  auto a = Make<CFillGraphic>(0), b = Make<CFillGraphic>(0), hidden = Make<CFillGraphic>(0);
  hidden->SetBounds(Rect{1, 1, 2, 2});
  hidden->Show(false);
  for (auto* g : {a.get(), b.get(), hidden.get()}) group->AddChild(g);
  group->UpdateLayout();
  EXPECT_EQ(a->GetRect(), (Rect{2, 3, 98, 47}));
  EXPECT_EQ(b->GetRect(), (Rect{2, 3, 98, 47}));
  EXPECT_EQ(hidden->GetRect(), (Rect{1, 1, 2, 2}));

  auto sized = Make<CGroupGraphic>(new CLayeredLayout(2, 3, true));
  sized->SetBounds(Rect{7, 8, 20, 20});
  auto c = Make<CFillGraphic>(0);
  sized->AddChild(c.get());
  c->SetRect(Rect{10, 10, 60, 40});
  EXPECT_EQ(sized->GetRect(), (Rect{7, 8, 61, 44}));

  // A hidden group keeps its layout dirty until shown.
  group->Show(false);
  group->SetBounds(Rect{0, 0, 60, 40});
  group->UpdateLayout();
  EXPECT_TRUE(group->GetGroupFlags() & CGroupGraphic::kLayoutDirty);
  group->Show(true);
  group->UpdateLayout();
  EXPECT_FALSE(group->GetGroupFlags() & CGroupGraphic::kLayoutDirty);
  EXPECT_EQ(a->GetRect(), (Rect{2, 3, 58, 37}));
}

TEST(SceneCommands, ListsToggleUpdateAndSnapshots) {
  CCommandList list;
  HCURSOR cross = LoadCursor(nullptr, MAKEINTRESOURCE(IDC_CROSS));
  cfc::ref<CCommandID> first(new CCommandID(31001, &list));
  cfc::ref<CCommandID> second(new CCommandID(31002, &list));
  second->SetCursor(cross);
  first->ThreadProc();
  second->ThreadProc();
  EXPECT_FALSE(first->IsActive());
  EXPECT_TRUE(second->IsActive());
  EXPECT_EQ(GetViewCursor(), cross);
  second->RestoreCursor();
  EXPECT_EQ(GetViewCursor(), GetArrowCursor());

  // The command message toggles on every arrival; a handler query does not.
  CmdHandlerInfo info;
  EXPECT_TRUE(first->OnCmdMsg(31001, CN_COMMAND, nullptr, &info));
  EXPECT_FALSE(first->IsActive());
  EXPECT_TRUE(first->OnCmdMsg(31001, CN_COMMAND, nullptr, nullptr));
  EXPECT_TRUE(first->IsActive());
  EXPECT_TRUE(first->OnCmdMsg(31001, CN_COMMAND, nullptr, nullptr));
  EXPECT_FALSE(first->IsActive());

  // Update: a disabled active command is checked and greyed.
  struct SUi : CmdUI {
    void Enable(BOOL on) override { enabled = on; }
    void SetCheck(int c) override { check = c; }
    BOOL enabled = TRUE;
    int check = -1;
  } ui;
  first->ThreadProc();
  first->SetDisabled(true);
  EXPECT_TRUE(first->OnCmdMsg(31001, static_cast<int>(CN_UPDATE_COMMAND_UI), &ui, nullptr));
  EXPECT_EQ(ui.check, 1);
  EXPECT_FALSE(ui.enabled);

  // Snapshots number from 16 and skip commands that went.
  RegisterGlobalCommand(31001, first.get());
  RegisterGlobalCommand(31002, second.get());
  const std::uint32_t snap = SaveCommandStates();
  EXPECT_EQ(snap, 16u);
  first->RestoreCursor();
  first->SetDisabled(false);
  second->ThreadProc();
  UnregisterGlobalCommand(31002);
  RestoreCommandStates(snap);
  EXPECT_TRUE(first->IsActive());
  EXPECT_TRUE(first->IsDisabled());
  EXPECT_TRUE(second->IsActive());
  RestoreCommandStates(snap);  // gone: nothing
  EXPECT_EQ(SaveCommandStates(), 17u);
  UnregisterGlobalCommand(31001);
  UnregisterAll(list);
  EXPECT_TRUE(list.empty());
  EXPECT_EQ(first->GetList(), nullptr);
}

namespace {
// The tool of command 31201: runs on a left press while its command is active.
class CToolProbe : public CProbe {
 public:
  CToolProbe() : CProbe("tool") { m_anywhere = true; }
  bool IsEnabled(CInputManager* manager) override { return IsCommandActive(manager, 31201); }
};
}  // namespace

// Toolbar buttons of a frame whose view is a graphic view: a click goes frame, view, input
// manager, registry; the idle update checks and greys the buttons; a command's tool starts only
// while the command is active and is aborted with a beep when it is switched off mid-gesture.
TEST(SceneCommands, ToolbarButtonsRouteThroughTheViewToTheCommands) {
  Headless();
  App app(L"SceneApp");
  auto* frame = new FrameWnd;
  CreateContext context;
  context.m_pNewViewClass = UI_RUNTIME_CLASS(CGraphicView);
  ASSERT_TRUE(frame->Create(nullptr, L"Scene", WS_OVERLAPPEDWINDOW, Rect{100, 100, 600, 460},
                            nullptr, nullptr, 0, &context));
  app.m_pMainWnd = frame;
  auto* tb = new ToolBar;
  tb->m_bAutoDestroy = TRUE;
  ASSERT_TRUE(tb->CreateEx(frame));
  const UINT ids[] = {31201, 31202, 31203, 31204};
  tb->SetButtons(ids, 4);
  frame->InitialUpdateFrame(nullptr, TRUE);
  frame->ShowWindow(SW_SHOW);
  frame->RecalcLayout();
  auto* view = dynamic_cast<CGraphicView*>(frame->GetActiveView());
  ASSERT_TRUE(view);
  ASSERT_TRUE(view->GetRoot());
  testkit::PumpPending();

  CCommandList list;  // outlives the view that holds its commands
  cfc::ref<CCommandID> viewCommand(new CRadioCommandID(31201, &list, 0));
  cfc::ref<CCommandID> globalCommand(new CCommandID(31202, &list));
  cfc::ref<CCommandID> greyed(new CCommandID(31203));
  view->RegisterCommand(viewCommand.get());
  RegisterGlobalCommand(31202, globalCommand.get());
  RegisterGlobalCommand(31203, greyed.get());
  greyed->SetDisabled(true);
  auto tool = Make<CToolProbe>();
  view->AddInteractor(tool.get());

  // Clicks alternate between two spots of a button, so that two on one button are not a
  // double click.
  int clicks = 0;
  auto click = [&](UINT id) {
    Rect r;
    tb->GetItemRect(tb->CommandToIndex(id), &r);
    const int dx = (clicks++ % 2) ? -6 : 6;
    testkit::Click(testkit::ScreenPoint(
        tb->m_hWnd, Point{(r.left + r.right) / 2 + dx, (r.top + r.bottom) / 2}));
    testkit::PumpPending();
  };
  auto style = [&](UINT id) {
    app.OnIdle(0);
    return tb->GetButtonStyle(tb->CommandToIndex(id));
  };
  auto press = [&] {
    SendMessage(view->m_hWnd, WM_LBUTTONDOWN, MK_LBUTTON, (20 << 16) | 20);
    return tool->IsRunning();
  };

  // Nothing active: no checks; the greyed command greyed; a button without a command too.
  EXPECT_FALSE(style(31201) & TBBS_CHECKED);
  EXPECT_FALSE(style(31201) & TBBS_DISABLED);
  EXPECT_TRUE(style(31203) & TBBS_DISABLED);
  EXPECT_TRUE(style(31204) & TBBS_DISABLED);
  EXPECT_FALSE(press());

  // The view's command: its button is checked (the update itself toggles nothing), its tool
  // starts.
  click(31201);
  EXPECT_TRUE(viewCommand->IsActive());
  EXPECT_TRUE(style(31201) & TBBS_CHECKED);
  EXPECT_TRUE(viewCommand->IsActive());
  EXPECT_TRUE(press());
  SendMessage(view->m_hWnd, WM_LBUTTONUP, 0, (20 << 16) | 20);
  EXPECT_FALSE(tool->IsRunning());

  // A snapshot of the registry around a temporary change (numbered from 16 in a fresh
  // process).
  const std::uint32_t snap = SaveCommandStates();
  EXPECT_EQ(snap, 16u);

  // The registry's command of the same list ends the view's one.
  click(31202);
  EXPECT_TRUE(globalCommand->IsActive());
  EXPECT_FALSE(viewCommand->IsActive());
  EXPECT_TRUE(style(31202) & TBBS_CHECKED);
  EXPECT_FALSE(style(31201) & TBBS_CHECKED);
  EXPECT_FALSE(press());
  SendMessage(view->m_hWnd, WM_LBUTTONUP, 0, (20 << 16) | 20);
  // The snapshot writes the registry's states back.
  RestoreCommandStates(snap);
  EXPECT_FALSE(globalCommand->IsActive());
  EXPECT_FALSE(style(31202) & TBBS_CHECKED);
  // Every click toggles.
  click(31202);
  EXPECT_TRUE(globalCommand->IsActive());
  click(31202);
  EXPECT_FALSE(globalCommand->IsActive());
  // A greyed button sends nothing.
  click(31203);
  EXPECT_FALSE(greyed->IsActive());

  // Switched off while its tool runs: the tool is aborted with the warning beep.
  click(31201);
  ASSERT_TRUE(viewCommand->IsActive());
  ASSERT_TRUE(press());
  testkit::TakeBeeps();
  view->DeactivateCommand(31201);
  SendMessage(view->m_hWnd, WM_MOUSEMOVE, MK_LBUTTON, (30 << 16) | 30);
  EXPECT_FALSE(tool->IsRunning());
  EXPECT_EQ(testkit::TakeBeeps(), (std::vector<UINT>{MB_ICONWARNING}));
  EXPECT_EQ(view->GetInputManager()->GetCaptureCount(), 0);
  SendMessage(view->m_hWnd, WM_LBUTTONUP, 0, (30 << 16) | 30);

  UnregisterGlobalCommand(31202);
  UnregisterGlobalCommand(31203);
  frame->DestroyWindow();
  testkit::PumpPending();
}

TEST(SceneLoad, LoaderChangesTheTreeWhileTheViewPaintsAndDispatches) {
  SViewHost host;
  CRootGraphic* root = host.view->GetRoot();
  root->SetContentSize(300, 200, false);
  auto group = Make<CGroupGraphic>();
  group->SetBounds(Rect{0, 0, 300, 200});
  root->AddChild(group.get());
  std::atomic<bool> done{false};
  std::thread loader([&] {
    for (int i = 0; i < 10000; ++i) {
      cfc::ref<CFillGraphic> g(new CFillGraphic(RGB(i % 256, 0, 0), Size{20, 20}));
      g->SetInteractor(new CProbe("child"));
      group->AddChild(g.get());
      if (i % 3 == 0) group->RemoveChildren(0, 1);
      if (i % 50 == 0) group->RemoveChildren(0, -1);
    }
    done = true;
  });
  // Presses start the children's interactors, which the loader then aborts by removing them.
  int round = 0;
  while (!done) {
    const LPARAM at = static_cast<LPARAM>((round % 20) << 16 | 10);
    SendMessage(host.view->m_hWnd, round % 2 ? WM_LBUTTONUP : WM_LBUTTONDOWN,
                round % 2 ? 0 : MK_LBUTTON, at);
    SendMessage(host.view->m_hWnd, WM_MOUSEMOVE, 0, at);
    host.view->RedrawWindow();
    testkit::PumpPending();
    ++round;
  }
  loader.join();
  testkit::PumpPending();
  SendMessage(host.view->m_hWnd, WM_LBUTTONUP, 0, 0);
  group->RemoveChildren(0, -1);
  testkit::PumpPending();
  SendMessage(host.view->m_hWnd, WM_MOUSEMOVE, 0, 0);
  CInputManager* im = host.view->GetInputManager();
  EXPECT_EQ(group->GetChildCount(), 0);
  EXPECT_GT(round, 0);
  EXPECT_EQ(im->GetPendingDeactivations(), 0);
  EXPECT_EQ(im->GetActiveCount(), 0);
  EXPECT_EQ(im->GetCaptureCount(), 0);
  EXPECT_EQ(GetCapture(), nullptr);
}

// A loader thread that removes a graphic whose interactor runs aborts the interactor; the input
// manager's part (active list, capture) is carried out on the view's thread.
TEST(SceneLoad, AnInteractorAbortedOnALoaderThreadIsDeactivatedOnTheViewThread) {
  SViewHost host;
  CRootGraphic* root = host.view->GetRoot();
  root->SetContentSize(300, 200, false);
  auto child = Make<CFillGraphic>(RGB(0, 128, 0), Size{100, 100});
  root->AddChild(child.get());
  auto probe = Make<CProbe>("P");
  child->SetInteractor(probe.get());
  SendMessage(host.view->m_hWnd, WM_LBUTTONDOWN, MK_LBUTTON, (10 << 16) | 10);
  ASSERT_TRUE(probe->IsRunning());
  CInputManager* im = host.view->GetInputManager();
  ASSERT_EQ(im->GetCaptureCount(), 1);
  ASSERT_EQ(GetCapture(), host.view->m_hWnd);

  std::thread loader([&] { EXPECT_TRUE(root->RemoveChild(child.get())); });
  loader.join();
  EXPECT_EQ(probe->GetState(), CInteractor::kAborted);
  // Nothing of the view's thread was touched yet.
  EXPECT_EQ(im->GetPendingDeactivations(), 1);
  EXPECT_EQ(im->GetActiveCount(), 1);
  EXPECT_EQ(im->GetCaptureCount(), 1);
  testkit::PumpPending();
  EXPECT_EQ(im->GetPendingDeactivations(), 0);
  EXPECT_EQ(im->GetActiveCount(), 0);
  EXPECT_EQ(im->GetCaptureCount(), 0);
  EXPECT_EQ(GetCapture(), nullptr);
}

TEST(SceneView, MappingAndZoomEdges) {
  SViewHost host(400, 400);
  CGraphicView* view = host.view;
  view->SetMapping(MM_TEXT, 0, 0, Size{0, 0}, Size{0, 0});
  EXPECT_EQ(view->GetLogicalContentSize(), (Size{1, 1}));
  view->SetMapping(MM_TEXT, 0, 50, Size{0, 0}, Size{0, 0});
  EXPECT_EQ(view->GetLogicalContentSize(), (Size{0, 50}));
  // The root follows the view's content size; a zero or negative one is ignored.
  CRootGraphic* root = view->GetRoot();
  root->SetContentSize(512, 512, false);
  EXPECT_EQ(root->GetSize(), (Size{512, 512}));
  root->SetContentSize(-5, 20, false);
  EXPECT_EQ(view->GetLogicalContentSize(), (Size{512, 512}));

  // Zoom 2.0 on 512 x 512: 1024 x 1024, the logical point at the window centre stays there.
  view->SetZoomMode(CGraphicZoomView::kFreeZoom);
  view->CenterOnLogicalPoint(Point{300, 260});
  const Point before = view->GetClientCenter();
  view->SetZoom(2.0f);
  EXPECT_EQ(view->GetDeviceTotalSize(), (Size{1024, 1024}));
  const Point after = view->GetClientCenter();
  EXPECT_NEAR(after.x, before.x, 1);
  EXPECT_NEAR(after.y, before.y, 1);
  // ZoomToRect of {0, 0, 100, 50} in a 400 x 400 client: min(401 / 50, 401 / 100).
  view->ResetZoom(Point{0, 0});
  EXPECT_FLOAT_EQ(view->GetZoom(), 1.0f);
  EXPECT_EQ(view->GetDeviceTotalSize(), (Size{512, 512}));
  root->SetContentSize(300, 300, false);
  Rect client;
  view->GetClientRect(&client);
  ASSERT_EQ(client, (Rect{0, 0, 400, 400}));  // no scroll bars at zoom 1
  view->ZoomToRect(Rect{100, 50, 0, 0});      // normalised first
  EXPECT_FLOAT_EQ(view->GetZoom(), 401.0f / 100.0f);
  view->SetZoomPercent(50, Point{0, 0});
  EXPECT_FLOAT_EQ(view->GetZoom(), 0.5f);
  EXPECT_EQ(view->GetDeviceTotalSize(), (Size{150, 150}));
}
