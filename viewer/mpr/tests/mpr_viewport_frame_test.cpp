// The MPR child frame headless: the splitter and its four views over the client area less the
// input tool bar at the bottom; command 37172 hides the bar for the user (the splitter takes
// its room) and shows it again; expanding lays the panes over the given area.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/ui/testkit.h"
#include "platform/ui/tests/presenter_environment.h"
#include "platform/ui/window.h"
#include "viewer/mpr/mpr_viewport_frame.h"

namespace {
namespace ui = plat::ui;

void Headless() {
  static const bool ok = [] {
    const auto dir = std::filesystem::temp_directory_path() / ("zor-mprframe-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    return ui::testkit::StartHeadless(ui::testkit::OneScreen(1280, 1024), dir.string());
  }();
  ASSERT_TRUE(ok);
}

struct SHost : IMprWorkspaceHost {
  void EnableClose(bool) override {}
  int MessageBox(const std::wstring&, unsigned) override { return kMprIdYes; }
  bool PostToWindow(unsigned, void*, const void*) override { return true; }
  bool PublishSeries(std::unique_ptr<SMprDerivedSeries>, bool) override { return true; }
};

ui::Rect ClientOf(ui::Hwnd parent, ui::Hwnd child) {
  ui::Rect r{};
  ui::GetWindowRect(child, &r);
  ui::MapWindowPoints(nullptr, parent, &r);
  return r;
}

}  // namespace

TEST(MprViewportFrame, BarAtTheBottomAndTheSplitterOverTheRest) {
  Headless();
  ui::Window mdi;
  ASSERT_TRUE(mdi.CreateEx(0, ui::RegisterWndClass(0), L"mdi client", ui::win::WS_POPUP | ui::win::WS_VISIBLE, 20, 20,
                           900, 700, nullptr, nullptr));
  SHost host;
  CMprViewportFrame frame(host);
  ASSERT_TRUE(frame.Create(mdi.m_hWnd, ui::Rect{0, 0, 801, 541}, 40));
  ASSERT_TRUE(frame.GetInputToolBar());
  EXPECT_TRUE(ui::IsWindowVisible(frame.GetBarWindow()));
  EXPECT_EQ(ClientOf(frame.m_hWnd, frame.GetBarWindow()), (ui::Rect{0, 501, 801, 541}));
  EXPECT_EQ(ClientOf(frame.m_hWnd, frame.GetSplitterWindow()->m_hWnd), (ui::Rect{0, 0, 801, 501}));
  ui::Rect want[4];
  MprLayout3Plus1(ui::Rect{0, 0, 801, 501}, 1, want);
  for (int i = 0; i < 4; ++i) {
    ASSERT_TRUE(frame.GetView(i));
    EXPECT_EQ(frame.GetView(i)->GetWorkspace(), static_cast<CMprPaletteImpl*>(&frame));
    EXPECT_EQ(ClientOf(frame.GetSplitterWindow()->m_hWnd, frame.GetView(i)->m_hWnd), want[i]) << i;
  }
  // The user hides the bar; a show is refused until the command shows it again.
  frame.SendMessage(ui::win::WM_COMMAND, CMprViewportFrame::kCmdToolBar, 0);
  EXPECT_TRUE(frame.IsBarUserHidden());
  EXPECT_FALSE(ui::IsWindowVisible(frame.GetBarWindow()));
  EXPECT_EQ(ClientOf(frame.m_hWnd, frame.GetSplitterWindow()->m_hWnd), (ui::Rect{0, 0, 801, 541}));
  frame.ShowBar(true);
  EXPECT_FALSE(ui::IsWindowVisible(frame.GetBarWindow()));
  frame.SendMessage(ui::win::WM_COMMAND, CMprViewportFrame::kCmdToolBar, 0);
  EXPECT_FALSE(frame.IsBarUserHidden());
  EXPECT_TRUE(ui::IsWindowVisible(frame.GetBarWindow()));
  EXPECT_EQ(ClientOf(frame.m_hWnd, frame.GetSplitterWindow()->m_hWnd), (ui::Rect{0, 0, 801, 501}));
  // Expanded over the MDI client area: the frame moves the views to the panes computed over it.
  EXPECT_TRUE(frame.ToggleExpanded(ui::Rect{0, 0, 900, 700}));
  MprLayout3Plus1(ui::Rect{0, 0, 900, 700}, 1, want);
  EXPECT_EQ(frame.GetSplitterWindow()->GetPaneRect(3), want[3]);
  EXPECT_EQ(ClientOf(frame.GetSplitterWindow()->m_hWnd, frame.GetView(3)->m_hWnd), want[3]);
  EXPECT_FALSE(frame.ToggleExpanded(ui::Rect{0, 0, 900, 700}));
  frame.DestroyWindow();
  EXPECT_EQ(frame.GetView(0), nullptr);
  mdi.DestroyWindow();
}
