/*
 * Checks CZorToolBar and its helpers on two simulated monitors: paint locks, waiting for
 * background work, button notices, the main button table and gap buttons. Small test classes
 * replace single hooks to count invalidations and notices or to tag the buttons a factory makes.
 * Image preparation, the current manager and the button factory are shared settings, so a test
 * installs them before the toolbar that relies on them and tear-down resets them.
 */
#include <gtest/gtest.h>

#include <map>
#include <thread>

#include "platform/base/clock.h"
#include "platform/ui/dc.h"
#include "platform/ui/gdi.h"
#include "platform/ui/testkit.h"
#include "viewer/frames/multimonitor_support.h"
#include "viewer/frames/multimonitor_toolbars.h"
#include "viewer/frames/tests/frames_fixture.h"
#include "viewer/frames/zor_toolbar.h"

namespace {

namespace ui = plat::ui;

// Counts invalidations in place of carrying them out, so the effect of releasing a paint lock can
// be read as a number.
class CountingToolBar : public CZorToolBar {
 public:
  explicit CountingToolBar(ui::win::BOOL noThread) : CZorToolBar(noThread) {}
  void InvalidateToolBar() override { ++invalidations; }
  int invalidations = 0;
};

class Observer : public IDesignObserver {
 public:
  void OnDesignClientChanged(IDesignClient*, ui::win::BOOL changed) override {
    ++calls;
    EXPECT_TRUE(changed);
  }
  int calls = 0;
};

// A replacement button remembering the kind it was made for.
class KindButton : public ui::ToolBarButton {
  UI_DECLARE_DYNCREATE(KindButton)
 public:
  // Carries the kind along when a button is copied; a source of another class leaves it as it was.
  void CopyFrom(const ui::ToolBarButton& src) override {
    ToolBarButton::CopyFrom(src);
    if (const auto* k = dynamic_cast<const KindButton*>(&src)) kind = k->kind;
  }
  int kind = 0;
};
UI_IMPLEMENT_DYNCREATE(KindButton, ToolBarButton)

class KindFactory : public IToolBarButtonFactory {
 public:
  ui::ToolBarButton* CreateButton(const SToolBarButtonEntry& entry, unsigned int commandId, int,
                                  const std::wstring& text, void*) override {
    auto* b = new KindButton;
    b->kind = entry.kind;
    b->m_nID = entry.kind == 7 ? static_cast<unsigned int>(-1) : commandId;
    b->m_strText = text;
    return b;
  }
};

class ZorToolBarTest : public FramesFixture {
 protected:
  void SetUp() override {
    FramesFixture::SetUp();
    UseDisplays("monitor rect=0,0,1280,1024 primary=1\nmonitor rect=1280,0,2560,1024\n");
    ASSERT_TRUE(CMultimonitorSupport::Instance().EnumerateMonitors());
  }
  // Also runs after a failed assertion, so no shared hook is left pointing at a local object of
  // the finished test.
  void TearDown() override {
    CZorToolBar::SetImagePreparation(nullptr);
    CZorToolBar::SetCurrentToolBarManager(nullptr);
    SetToolBarButtonFactory(nullptr);
    FramesFixture::TearDown();
  }
};

TEST_F(ZorToolBarTest, APaintUnderAPaintLockPaintsNothingAndTheLastLockInvalidatesOnce) {
  CountingToolBar bar(ui::win::TRUE);
  ui::win::HDC hdc = ui::CreateCompatibleDC(nullptr);
  ui::Dc* dc = ui::Dc::FromHandle(hdc);
  {
    CZorToolBarPaintLock outer(&bar);
    {
      CZorToolBarPaintLock inner(&bar);
      bar.DoPaint(dc);
      bar.DoPaint(dc);
      // One flag remembers both refused paints, and releasing the inner lock does nothing while
      // the outer is held; hence a single invalidation at the end.
      EXPECT_TRUE(bar.m_bRepaintPending);
    }
    EXPECT_EQ(bar.invalidations, 0);
  }
  EXPECT_EQ(bar.invalidations, 1);
  EXPECT_FALSE(bar.m_bRepaintPending);
  {
    CZorToolBarPaintLock quiet(&bar);  // no paint meanwhile: nothing to invalidate
  }
  EXPECT_EQ(bar.invalidations, 1);
  ui::DeleteDC(hdc);
}

TEST_F(ZorToolBarTest, PaintWaitsForTheInitialisationThreadAndWarnsAbove20ms) {
  // The hook must be in place before the toolbar is constructed with FALSE, which asks for the
  // initialisation thread. Its 80 ms sleep is far over the 20 ms limit when DoPaint follows at
  // once.
  CZorToolBar::SetImagePreparation([] { plat::Sleep(80); });
  {
    CZorToolBar bar(ui::win::FALSE);
    ui::win::HDC hdc = ui::CreateCompatibleDC(nullptr);
    bar.DoPaint(ui::Dc::FromHandle(hdc));
    ui::DeleteDC(hdc);
  }
  EXPECT_EQ(Traces(L"WARNING: CZorToolBar::DoPaint() waited").size(), 1u);
  // Without a thread there is no wait and no warning.
  traces_.clear();
  // The slow hook is still installed, so what differs here is the TRUE that asks for no thread.
  CZorToolBar quick(ui::win::TRUE);
  ui::win::HDC hdc = ui::CreateCompatibleDC(nullptr);
  quick.DoPaint(ui::Dc::FromHandle(hdc));
  ui::DeleteDC(hdc);
  EXPECT_TRUE(Traces(L"WARNING: CZorToolBar::DoPaint()").empty());
}

TEST_F(ZorToolBarTest, ButtonChangesNotifyTheObserver) {
  CZorToolBar bar(ui::win::TRUE);
  Observer observer;
  bar.SetDesignObserver(&observer);
  bar.RemoveAllButtons();  // empty: no notice
  EXPECT_EQ(observer.calls, 0);
  bar.InsertButton(ui::ToolBarButton(32776, -1), -1);
  bar.InsertSeparator();
  EXPECT_EQ(observer.calls, 2);
  EXPECT_FALSE(bar.RemoveButton(7));  // a failed removal does not notify
  EXPECT_EQ(observer.calls, 2);
  // Removing both buttons at once counts as one change, so the total goes from 2 to 3.
  bar.RemoveAllButtons();
  EXPECT_EQ(observer.calls, 3);
  EXPECT_EQ(bar.GetCount(), 0);
}

TEST_F(ZorToolBarTest, MonitorIndexBelowTheMonitorCountOnly) {
  CZorToolBar bar(ui::win::TRUE);
  bar.SetMonitorIndex(1);
  EXPECT_EQ(bar.GetMonitorIndex(), 1);
  bar.SetMonitorIndex(2);  // two monitors: ignored
  EXPECT_EQ(bar.GetMonitorIndex(), 1);
  bar.SetMonitorIndex(-1);
  EXPECT_EQ(bar.GetMonitorIndex(), -1);
}

TEST_F(ZorToolBarTest, TheMainButtonTableGivesMenuColourAndDynamicButtons) {
  const SToolBarButtonEntry* table = MainToolBarButtonTable();
  std::map<int, int> kinds;
  int n = 0;
  // An entry of kind 0 ends the table; the counted kinds add up to 3 + 12 + 1 + 1 + 1 = 18.
  for (; table[n].kind != 0; ++n) ++kinds[table[n].kind];
  EXPECT_EQ(n, 18);
  EXPECT_EQ(kinds, (std::map<int, int>{{2, 3}, {3, 12}, {4, 1}, {6, 1}, {7, 1}}));
  EXPECT_EQ(table[16].commandId, 52030u);
  EXPECT_EQ(table[16].value3, 0x50010000);
  EXPECT_EQ(std::wstring(reinterpret_cast<const wchar_t*>(table[16].value4)), L"Annotation Color");

  // Manager and factory are declared before the toolbar, so they are destroyed after it.
  CMultiMonitorToolBarManager manager(nullptr);
  KindFactory factory;
  SetToolBarButtonFactory(&factory);
  CZorToolBar::SetCurrentToolBarManager(&manager);
  CZorToolBar bar(ui::win::TRUE);
  struct Case {
    unsigned int command;
    int kind;  // 0: the button itself
  } cases[] = {{33022, 2}, {33104, 3}, {52030, 4}, {65332, 6}, {38510, 7}, {32776, 0}};
  for (const Case& c : cases) bar.InsertButton(ui::ToolBarButton(c.command, -1), -1);
  ASSERT_EQ(bar.GetCount(), 6);
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE(cases[i].command);
    auto* k = dynamic_cast<KindButton*>(bar.GetButton(i));
    // A plain button fails the cast and counts as kind 0, which is what 32776, a command without a
    // replacement, must give.
    EXPECT_EQ(k ? k->kind : 0, cases[i].kind);
  }
  // CreateMenuButton makes kinds 2, 3, 4 and 6, never 7.
  std::unique_ptr<ui::ToolBarButton> menu(bar.CreateMenuButton(33022, nullptr));
  EXPECT_NE(menu, nullptr);
  EXPECT_EQ(bar.CreateMenuButton(38510, nullptr), nullptr);
  EXPECT_EQ(bar.CreateMenuButton(32776, nullptr), nullptr);
}

TEST_F(ZorToolBarTest, TheResourceThreadIsAwaitedWithAWarningAbove15ms) {
  // Once loaded, the resources stay loaded for the whole process, so the wait can be observed only
  // once.
  if (CMultiMonitorToolBarManager::ToolBarResourcesLoaded())
    GTEST_SKIP() << "the resource thread ran already in this process";
  struct Slow : IToolBarResources {
    unsigned int GetToolBarResourceId(int kind, ui::Size) override { return 100 + kind; }
    bool LoadToolBarImages(unsigned int, unsigned int) override {
      plat::Sleep(10);
      ++loads;
      return true;
    }
    // Atomic, as it is raised on the resource thread and read by the test.
    std::atomic<int> loads{0};
  } slow;
  SetToolBarResources(&slow);
  CMultiMonitorToolBarManager manager(nullptr);
  EXPECT_EQ(manager.WaitForToolBarResources(), -1);  // no button-set configuration
  // Seven loads of 10 ms take about 70 ms one after another, well over the 15 ms limit.
  EXPECT_EQ(slow.loads.load(), 7);
  EXPECT_EQ(Traces(L"WARNING: Waited ").size(), 1u);
  SetToolBarResources(nullptr);
}

TEST_F(ZorToolBarTest, GapButtonKeepsItsWidthWhenCopied) {
  CZorToolBar bar(ui::win::TRUE);
  CZorToolBarGapButton gap;
  gap.SetGap(0, 37);
  bar.InsertButton(gap, -1);
  auto* copy = dynamic_cast<CZorToolBarGapButton*>(bar.GetButton(0));
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->m_nGapWidth, 37);
  // The width is the gap's 37 and not the default 23, and no device context is needed for it.
  EXPECT_EQ(copy->OnCalculateSize(nullptr, ui::Size{23, 22}, ui::win::TRUE).cx, 37);
}

}  // namespace
