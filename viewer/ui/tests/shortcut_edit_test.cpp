// The shortcut edit under the test kit's keys, through the real input path.
#include "viewer/ui/shortcut_edit.h"

#include <gtest/gtest.h>

#include "platform/ui/controls/controls.h"
#include "platform/ui/testkit.h"
#include "viewer/ui/tests/ctl_fixture.h"
#include "viewer/ui/tests/ui_fixture.h"

namespace ui = plat::ui;
namespace w = plat::ui::win;

namespace {

// Keys go to the focused window, so the parent is made active and the edit focused before a test
// starts. The parent's host collects the notifications that the tests count.
class ShortcutEditTest : public ::testing::Test {
 protected:
  void SetUp() override {
    uitest::Headless();
    ui::InitCommonControls();
    parent = ctltest::MakeHost(&host, w::WS_POPUP | w::WS_VISIBLE, 60, 200, 300, 80);
    ASSERT_TRUE(edit.Create(w::WS_CHILD | w::WS_VISIBLE, ui::Rect{10, 10, 200, 34},
                            ui::Window::FromHandle(parent), 300));
    ui::SetActiveWindow(parent);
    ui::SetFocus(edit.m_hWnd);
    ui::testkit::PumpPending();
  }
  // Destroying the parent takes the edit, its child, along.
  void TearDown() override { ui::DestroyWindow(parent); }
  // Press and release are separate so a test can hold a key down. Pumping after each lets the edit
  // handle it before the next check.
  static void Key(w::UINT vk, bool down) {
    ui::testkit::Key(vk, down);
    ui::testkit::PumpPending();
  }
  std::size_t Notes() const { return host.Of(ShortcutChangedMessage()).size(); }

  ctltest::Host host;
  ui::Hwnd parent = nullptr;
  CShortcutEdit edit;
};

TEST_F(ShortcutEditTest, CtrlAShowsOnceWithoutRepeatsAndStaysAfterRelease) {
  // Asking for all keys stops a dialog from taking Tab, Enter, Escape or the arrows before the
  // edit sees them.
  EXPECT_EQ(ui::SendMessage(edit.m_hWnd, w::WM_GETDLGCODE, 0, 0), w::DLGC_WANTALLKEYS);
  Key(w::VK_CONTROL, true);
  EXPECT_EQ(edit.GetWindowText(), L"Ctrl+");
  const std::size_t afterCtrl = Notes();
  // The unfinished "Ctrl+" already counts as a change, so the parent hears once here and a second
  // time when A completes it.
  EXPECT_EQ(afterCtrl, 1u);
  Key('A', true);
  EXPECT_EQ(edit.GetWindowText(), L"Ctrl+A");
  EXPECT_EQ(Notes(), afterCtrl + 1);
  for (int i = 0; i < 3; ++i) Key('A', true);  // auto-repeat while held
  // The held key leaves the text as it is, so its repeats send nothing.
  EXPECT_EQ(Notes(), afterCtrl + 1);
  Key('A', false);
  Key(w::VK_CONTROL, false);
  EXPECT_EQ(edit.GetWindowText(), L"Ctrl+A");
  EXPECT_TRUE(edit.IsEdited());
  // The notification carries the edit's window handle, which lets a parent with several such edits
  // tell them apart.
  for (const auto& seen : host.Of(ShortcutChangedMessage()))
    EXPECT_EQ(seen.wParam, reinterpret_cast<w::WPARAM>(edit.m_hWnd));
  edit.Reset();
  EXPECT_EQ(edit.GetWindowText(), L"");
  EXPECT_FALSE(edit.IsEdited());
}

// A modifier released before another key joins it leaves no shortcut behind. The text is cleared
// silently, so the parent's last notification is still the one for "Ctrl+" and it must read the
// text itself to learn of the clearing.
TEST_F(ShortcutEditTest, ALoneCtrlReleaseClearsTheTextWithoutANotification) {
  Key(w::VK_CONTROL, true);
  EXPECT_EQ(edit.GetWindowText(), L"Ctrl+");
  const std::size_t notes = Notes();
  Key(w::VK_CONTROL, false);
  EXPECT_EQ(edit.GetWindowText(), L"");
  EXPECT_EQ(Notes(), notes);
  Key(w::VK_SHIFT, true);
  Key(w::VK_F5, true);
  EXPECT_EQ(edit.GetWindowText(), L"Shift+F5");
  // Both keys are let go so that no held state carries over into a later test.
  Key(w::VK_F5, false);
  Key(w::VK_SHIFT, false);
}

}  // namespace
