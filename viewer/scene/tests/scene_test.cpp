// Graphics, layouts and commands: geometry, change records, layouts, command lists, the
// command message toggle and update, snapshots; a view painting while a loader thread
// changes its tree.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/ui/framework/frame.h"
#include "platform/ui/resources.h"
#include "scene_fixture.h"
#include "viewer/scene/command.h"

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

TEST(SceneCommands, RoutedFromAFrameThroughTheViewToTheRegistry) {
  CCommandList list;  // outlives the view that holds its commands
  SViewHost host;
  cfc::ref<CCommandID> viewCommand(new CCommandID(31101, &list));
  cfc::ref<CCommandID> globalCommand(new CCommandID(31102, &list));
  host.view->RegisterCommand(viewCommand.get());
  RegisterGlobalCommand(31102, globalCommand.get());
  // WM_COMMAND to the view routes view, input manager, registry.
  SendMessage(host.view->m_hWnd, WM_COMMAND, 31101, 0);
  EXPECT_TRUE(viewCommand->IsActive());
  SendMessage(host.view->m_hWnd, WM_COMMAND, 31102, 0);
  EXPECT_TRUE(globalCommand->IsActive());
  EXPECT_FALSE(viewCommand->IsActive());  // one list
  EXPECT_TRUE(IsCommandActive(host.view->GetInputManager(), 31102));
  UnregisterGlobalCommand(31102);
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
