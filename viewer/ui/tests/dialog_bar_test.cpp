// CZorDialogBar over the headless window layer and its docking framework: closing and the
// auto-hide changes each freeze and restore the layout once (a counting snapshot double), and
// the scheme-coloured background.
#include <gtest/gtest.h>

#include "platform/ui/framework/frame.h"
#include "viewer/ui/ctl_paint.h"
#include "viewer/ui/dialog_bar.h"
#include "viewer/ui/tests/ctl_fixture.h"

namespace ui = plat::ui;
namespace w = plat::ui::win;
using ui::Point;
using ui::Rect;

namespace {

// Tallies that CountingSnapshot objects add to. Begin raises depth and either way of ending lowers
// it, so depth is back at zero when freezes and releases balance. maxDepth keeps the deepest
// nesting seen, so a freeze inside a freeze still shows after both have ended.
struct Counts {
  int begin = 0, end = 0, restore = 0, depth = 0, maxDepth = 0;
};
// Global because the factory is a plain function that hands out a new snapshot object on each
// call; totals kept in the objects would be lost with them.
Counts g_counts;

class CountingSnapshot : public ILayoutSnapshot {
 public:
  void Begin() override {
    ++g_counts.begin;
    g_counts.maxDepth = std::max(g_counts.maxDepth, ++g_counts.depth);
  }
  void End() override {
    ++g_counts.end;
    --g_counts.depth;
  }
  void EndAndRestore() override {
    ++g_counts.restore;
    --g_counts.depth;
  }
};

// Runs inside the bar's own operations, so a wrong name or kind fails the test at the moment a
// snapshot is requested.
std::unique_ptr<ILayoutSnapshot> MakeCounting(const wchar_t* name, int kind) {
  EXPECT_EQ(std::wstring(name), L"CZorDialogBar");
  EXPECT_EQ(kind, 2);
  return std::make_unique<CountingSnapshot>();
}

TEST(DialogBar, CloseAndAutoHideFreezeAndRestoreOnce) {
  uitest::Headless();
  uitest::SchemeDouble scheme;
  SetLayoutSnapshotFactory(&MakeCounting);
  // Clears totals left from an earlier run in the same process, since the checks below compare
  // absolute numbers.
  g_counts = Counts{};
  auto* frame = new ui::FrameWnd;
  ASSERT_TRUE(frame->Create(nullptr, L"Bars", w::WS_OVERLAPPEDWINDOW, Rect{60, 60, 860, 660}));
  frame->ShowWindow(w::SW_SHOW);
  ASSERT_TRUE(frame->EnableDocking(w::CBRS_ALIGN_ANY));
  frame->EnableAutoHidePanes(w::CBRS_ALIGN_ANY);
  CZorDialogBar bar;
  ASSERT_TRUE(bar.Create(L"Bar", frame, w::TRUE, 707u, w::WS_CHILD | w::WS_VISIBLE | w::CBRS_LEFT, 9100));
  frame->DockPane(&bar);
  struct Step {
    const char* what;
    std::function<void()> run;
  } steps[] = {
      {"auto-hide on", [&] { bar.SetAutoHideMode(w::TRUE, w::CBRS_ALIGN_LEFT); }},
      {"auto-hide off", [&] { bar.UnSetAutoHideMode(nullptr); }},
      {"close", [&] { bar.OnPressCloseButton(); }},
  };
  int n = 0;
  // The counters are not reset between steps, so step n must leave both begin and restore at n:
  // after "auto-hide off" both are 2. With depth back at 0 as well, no freeze can have finished
  // through plain End.
  for (const auto& s : steps) {
    s.run();
    ++n;
    EXPECT_EQ(g_counts.begin, n) << s.what;
    EXPECT_EQ(g_counts.restore, n) << s.what;
    EXPECT_EQ(g_counts.depth, 0) << s.what;
  }
  EXPECT_EQ(g_counts.maxDepth, 1) << "each operation freezes once";
  EXPECT_FALSE(ui::IsWindowVisible(bar.m_hWnd)) << "closed";
  // The background and the control colours of the scheme.
  uitest::Canvas canvas(40, 40, 0);
  EXPECT_TRUE(bar.SendMessage(w::WM_ERASEBKGND, reinterpret_cast<w::WPARAM>(canvas.dc.m_hDC)));
  // One pixel is enough to show that the erase painted into the DC passed as wParam.
  EXPECT_EQ(canvas.At(5, 5), GetSchemeColor(static_cast<int>(0x80000011)));
  const auto brush = bar.SendMessage(w::WM_CTLCOLOREDIT, reinterpret_cast<w::WPARAM>(canvas.dc.m_hDC),
                                     reinterpret_cast<w::LPARAM>(ui::GetDlgItem(bar.m_hWnd, 7071)));
  EXPECT_EQ(reinterpret_cast<w::HBRUSH>(brush), GetSchemeBrush(w::COLOR_WINDOW));
  frame->DestroyWindow();
  // The factory is process-wide, so it is taken out again before other tests create layouts.
  SetLayoutSnapshotFactory(nullptr);
}

}  // namespace
