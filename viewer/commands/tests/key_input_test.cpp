// Keys through the window layer's input path into a window that hands its key messages to the
// executor, with the thread's own key state.
#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "platform/base/folders.h"
#include "platform/base/sysinfo.h"
#include "platform/ui/testkit.h"
#include "platform/ui/tests/presenter_environment.h"
#include "platform/ui/window.h"
#include "platform/ui/wnd.h"
#include "viewer/commands/key_executor.h"
#include "viewer/ui/command_pool_face.h"

namespace ui = plat::ui;
namespace win = plat::ui::win;

namespace {

// Ids of the actions that ran, in order. It sits at file scope because the actions are plain
// functions that receive only a view pointer.
std::vector<int> g_ran;
void Flip(CZor2View*) { g_ran.push_back(32788); }
void Triangulate(CZor2View*) { g_ran.push_back(33054); }
void Navigate(CZor2View*) { g_ran.push_back(33037); }
void Other(CZor2View*) { g_ran.push_back(0); }

class Shell : public IKeyExecutorShell {
 public:
  bool shuttingDown = false;
  int triangulationEnds = 0, ctrlRedraws = 0;
  bool IsShuttingDown() override { return shuttingDown; }
  bool IsNativeMammoMode() override { return false; }
  // Asks the window layer instead of a stub, so Ctrl and Alt count as held only when the test's
  // own key presses have reached the thread's key state.
  std::int16_t GetKeyState(int vk) override { return ui::GetKeyState(vk); }
  void EndTriangulation() override { ++triangulationEnds; }
  void RedrawOnCtrlRelease() override { ++ctrlRedraws; }
};

// A top-level window that routes its key messages as the viewer's windows do.
class KeyWindow : public ui::Window {
 public:
  CKeyExecutor* executor = nullptr;
  std::vector<win::UINT> unhandled;
  // Offers key messages to the executor first. A true result ends the message here with 0; a false
  // one is noted in `unhandled` and goes on to the base class, as do all other messages.
  win::LRESULT WindowProc(win::UINT message, win::WPARAM wParam, win::LPARAM lParam) override {
    if (message == win::WM_KEYDOWN || message == win::WM_KEYUP || message == win::WM_SYSKEYDOWN ||
        message == win::WM_SYSKEYUP) {
      if (executor && executor->ExecuteKey(nullptr, message, wParam, lParam, false)) return 0;
      unhandled.push_back(message);
    }
    return ui::Window::WindowProc(message, wParam, lParam);
  }
};

void Headless() {
  // The static local starts the headless screen once per process, and the process id in the path
  // gives concurrent runs separate folders.
  static const bool ok = [] {
    const auto dir = plat::TempDir() / ("zor-key-input-" + std::to_string(plat::ProcessId()));
    std::filesystem::create_directories(dir);
    return ui::testkit::StartHeadless(ui::testkit::OneScreen(1280, 1024), dir.string());
  }();
  (void)ok;
}

TEST(KeyInput, KeysThroughTheInputPathRunTheirBindings) {
  Headless();
  // The table is handed over as a bare pointer, so it gets a full kKeyActionRows entries, and this
  // vector must live until the pointer is cleared at the end.
  std::vector<SKeyActionRow> rows(kKeyActionRows, SKeyActionRow{0, &Other});
  for (int i = 0; i < kKeyActionRows; ++i) rows[static_cast<std::size_t>(i)].commandId = 1000 + i;
  rows[0] = {32788, &Flip};
  rows[1] = {33054, &Triangulate};
  rows[2] = {33037, &Navigate};
  // Distinct actions are not needed here beyond the three bound ones.
  SetKeyActionTable(rows.data());
  Shell shell;
  SetKeyExecutorShell(&shell);
  CKeyExecutor executor;
  SKeyAssignment record;
  record.ctrl = 1;
  record.key = 'F';
  record.commandId = 32788;
  ASSERT_TRUE(executor.AddAssignment(record));
  // Starts from a blank record so that the Ctrl flag of the first assignment does not carry over
  // into Alt+N.
  record = SKeyAssignment();
  record.alt = 1;
  record.key = 'N';
  record.commandId = 33037;
  ASSERT_TRUE(executor.AddAssignment(record));

  KeyWindow window;
  window.executor = &executor;
  ASSERT_TRUE(window.CreateEx(0, ui::RegisterWndClass(0), L"keys", win::WS_POPUP | win::WS_VISIBLE,
                              10, 10, 200, 100, nullptr, nullptr));
  ui::SetFocus(window.m_hWnd);
  ui::testkit::PumpPending();
  // Pumps after each press or release so that its message is handled before the next key changes
  // the state.
  auto key = [](win::UINT vk, bool down) {
    ui::testkit::Key(vk, down);
    ui::testkit::PumpPending();
  };

  key(win::VK_CONTROL, true);
  key('F', true);
  key('F', false);
  key(win::VK_CONTROL, false);
  EXPECT_EQ(g_ran, std::vector<int>{32788}) << "Ctrl+F";
  EXPECT_EQ(shell.ctrlRedraws, 1) << "Ctrl released";

  g_ran.clear();
  key('F', true);
  key('F', false);
  EXPECT_TRUE(g_ran.empty()) << "F alone is not bound";

  key(win::VK_MENU, true);
  key('N', true);
  key('N', false);
  key(win::VK_MENU, false);
  EXPECT_EQ(g_ran, std::vector<int>{33037}) << "Alt+N through WM_SYSKEYDOWN";

  g_ran.clear();
  // No AddAssignment call covers F2, so the binding to 33054 comes from the executor itself, which
  // also ends triangulation.
  key(win::VK_F2, true);
  key(win::VK_F2, false);
  EXPECT_EQ(g_ran, std::vector<int>{33054});
  EXPECT_EQ(shell.triangulationEnds, 1);

  g_ran.clear();
  shell.shuttingDown = true;
  key(win::VK_F2, true);
  key(win::VK_F2, false);
  EXPECT_TRUE(g_ran.empty());
  EXPECT_EQ(shell.triangulationEnds, 1) << "nothing while shutting down";
  bool sysKeyUpUnhandled = false;
  for (win::UINT m : window.unhandled) sysKeyUpUnhandled |= m == win::WM_SYSKEYUP;
  EXPECT_TRUE(sysKeyUpUnhandled) << "WM_SYSKEYUP is left to the window";

  window.DestroyWindow();
  // Both setters hold addresses of locals, so they are reset before `shell` and `rows` go out of
  // scope.
  SetKeyExecutorShell(nullptr);
  SetKeyActionTable(nullptr);
}

}  // namespace
