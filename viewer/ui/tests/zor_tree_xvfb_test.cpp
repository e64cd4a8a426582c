// The tree's copy read back from the desktop clipboard: the presenter on Xvfb (Qt's xcb
// platform) and a python3 tkinter client as the other program. Runs in a process of its own
// (ctest starts each test alone); skipped where Xvfb or tkinter is missing.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/base/env.h"
#include "platform/base/sysinfo.h"
#include "platform/base/text.h"
#include "platform/ipc/process.h"
#include "platform/ui/presenter.h"
#include "platform/ui/testkit.h"
#include "platform/ui/tests/xvfb.h"
#include "platform/ui/window.h"
#include "viewer/ui/tests/ctl_fixture.h"
#include "viewer/ui/zor_tree.h"

namespace ui = plat::ui;
namespace w = plat::ui::win;

namespace {

TEST(UiTreeXvfb, CopyReachesTheDesktopClipboard) {
  static uitest::XvfbServer* server = new uitest::XvfbServer({"-screen", "0", "800x600x24"});
  if (server->Display() < 0) GTEST_SKIP() << "Xvfb did not start (Debian package xvfb)";
  plat::SetEnv("DISPLAY", ":" + std::to_string(server->Display()));
  plat::SetEnv("QT_QPA_PLATFORM", "xcb");
  ui::StartPresenter();
  if (ui::PresenterPlatform() != "xcb")
    GTEST_SKIP() << "another presenter runs in this process: the test runs alone under ctest";
  ui::InitCommonControls();
  ui::Window parent;
  ASSERT_TRUE(parent.CreateEx(0, ctltest::HostClass(), L"", w::WS_POPUP | w::WS_VISIBLE, 10, 10,
                              300, 200, nullptr, nullptr));
  CZorTreeCtrl tree;
  ASSERT_TRUE(tree.Create(w::WS_CHILD | w::WS_VISIBLE | w::TVS_HASLINES, ui::Rect{0, 0, 300, 200},
                          &parent, 81));
  w::HTREEITEM study = tree.InsertItem(L"Study");
  w::HTREEITEM series = tree.InsertItem(L"Series 1", study);
  tree.InsertItem(L"(0010,0010) Patient's Name", series);
  tree.Expand(study, w::TVE_EXPAND);
  tree.Expand(series, w::TVE_EXPAND);
  ui::SetFocus(tree.m_hWnd);
  ui::SendMessage(tree.m_hWnd, w::WM_KEYDOWN, 'A', 0);  // without Ctrl: nothing selected
  std::vector<w::HTREEITEM> all;
  for (w::HTREEITEM i = tree.GetRootItem(); i; i = tree.GetNextItem(i, w::TVGN_NEXTVISIBLE)) all.push_back(i);
  tree.SelectRange(all.front(), all.back());
  ui::SendMessage(tree.m_hWnd, w::WM_COMMAND, CZorTreeCtrl::kCopyCommand, 0);
  ui::testkit::PumpPending();

  const auto out = std::filesystem::temp_directory_path() /
                   ("zor-tree-clip-" + std::to_string(plat::ProcessId()) + ".txt");
  plat::ProcessStart start;
  start.program = "python3";
  start.args = {plat::Utf8ToWide(std::string(ZOR_TEST_DATA) + "/clipboard_get.py"), out.wstring()};
  plat::Process python;
  ASSERT_EQ(python.Start(start), 0u);
  // The presenter's thread answers the client's selection request meanwhile.
  ASSERT_EQ(python.Wait(20000), WAIT_OBJECT_0);
  DWORD code = 1;
  python.GetExitCode(&code);
  if (code == 1 && !std::filesystem::exists(out)) GTEST_SKIP() << "tkinter could not read the clipboard";
  ASSERT_EQ(code, 0u);
  std::ifstream f(out, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(f)), {});
  std::filesystem::remove(out);
  EXPECT_EQ(text, "Study\r\nSeries 1\r\n\t(0010,0010) Patient's Name\r\n");
  tree.DestroyWindow();
  parent.DestroyWindow();
}

}  // namespace
