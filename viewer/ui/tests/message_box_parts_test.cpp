// The message-box button, the progress bar on the window colour and CloseActivePopupMenu,
// over the headless window layer and the viewer core's translated message box.
#include <gtest/gtest.h>

#include "platform/ui/controls/controls.h"
#include "platform/ui/menu.h"
#include "viewer/core/trans_box.h"
#include "viewer/ui/control_hooks.h"
#include "viewer/ui/ctl_paint.h"
#include "viewer/ui/message_box_parts.h"
#include "viewer/ui/tests/ctl_fixture.h"

namespace ui = plat::ui;
namespace w = plat::ui::win;
using ui::Hwnd;
using ui::Point;
using ui::Rect;

namespace {

// Opens real message boxes and a popup menu in the headless layer and inspects them from a
// callback while their modal loops run. The first test registers the box and button classes and a
// dialog hook, then counts buttons, painters and hook handlers for each button set. The second
// checks a progress bar's background colour and closes an open popup menu from code.
class MessageBoxParts : public ::testing::Test {
 protected:
  void SetUp() override {
    uitest::Headless();
    ui::InitCommonControls();
  }
  uitest::SchemeDouble scheme;
};

TEST_F(MessageBoxParts, EveryButtonSetUsesSelfPaintedButtonsWithoutHookHandlers) {
  CControlHooks::Instance().InstallHook(static_cast<DWORD>(-1), CControlHooks::kDialogMode);
  SetMessageBoxButtonClass(UI_RUNTIME_CLASS(CZorMsgboxButton));
  SetMessageBoxClass(UI_RUNTIME_CLASS(CZorMessageBox));
  // Button counts of the standard message-box styles: OK has 1, OK/Cancel 2, Abort/Retry/Ignore 3,
  // Yes/No/Cancel 3, Yes/No 2 and Retry/Cancel 2.
  const struct {
    unsigned style;
    int buttons;
  } sets[] = {{0, 1}, {1, 2}, {2, 3}, {3, 3}, {4, 2}, {5, 2}};
  for (const auto& set : sets) {
    int seen = 0, hooked = 0, painters = 0;
    bool dialogHooked = false, ownBox = false, closeButton = false;
    // Registered before the box opens and run while it is up. The captured locals stay valid
    // because TransMessageBoxEx returns only after the box has closed.
    ui::testkit::AnswerNextModal([&](Hwnd box) {
      dialogHooked = CControlHooks::Instance().HandlerName(box) == "CCMDialog";
      if (auto* zor = dynamic_cast<CZorMessageBox*>(ui::GetWindowWrapper(box))) {
        ownBox = true;
        closeButton = zor->Impl().FindCaptionButton(w::HTCLOSE) != nullptr;
      }
      Hwnd first = nullptr;
      for (Hwnd c = ui::GetWindow(box, w::GW_CHILD); c; c = ui::GetWindow(c, w::GW_HWNDNEXT)) {
        auto* b = dynamic_cast<CZorMsgboxButton*>(ui::GetWindowWrapper(c));
        // Children of other classes fail the cast and are skipped, so only the program's own
        // buttons are counted.
        if (!b) continue;
        ++seen;
        painters += b->Painter().IsAttached();
        hooked += !CControlHooks::Instance().HandlerName(c).empty();
        if (!first) first = c;
      }
      if (set.style == 2) {
        ui::UpdateWindow(box);
        ui::testkit::CaptureWindow(box, uitest::Artefact("message_box_abort_retry_ignore.png"));
      }
      // Posted rather than sent, so the click is handled after this callback has returned and the
      // box can close normally.
      if (first) ui::PostMessage(first, w::BM_CLICK, 0, 0);
    });
    TransMessageBoxEx(nullptr, L"A message for every button set", L"", set.style, 1);
    EXPECT_EQ(seen, set.buttons) << set.style;
    EXPECT_EQ(painters, set.buttons) << set.style;
    EXPECT_EQ(hooked, 0) << "the buttons keep no control-hook handler";
    EXPECT_TRUE(dialogHooked);
    EXPECT_TRUE(ownBox) << "the box is the program's own class";
    EXPECT_TRUE(closeButton) << "with its own caption buttons";
  }
  // The classes and the hook are set outside the fixture and would carry over into later tests.
  // The loop uses only EXPECT checks, which do not leave the function, so this cleanup is reached
  // even after a mismatch.
  SetMessageBoxButtonClass(nullptr);
  SetMessageBoxClass(nullptr);
  CControlHooks::Instance().RemoveHook(static_cast<DWORD>(-1));
  ui::testkit::PumpPending();
}

TEST_F(MessageBoxParts, ProgressBackgroundAndPopupMenuClose) {
  Hwnd host = ctltest::MakeHost(nullptr, w::WS_POPUP | w::WS_VISIBLE, 100, 700, 200, 60);
  CZorProgressCtrl bar;
  ASSERT_TRUE(bar.Create(w::WS_CHILD | w::WS_VISIBLE, Rect{10, 10, 190, 30},
                         ui::Window::FromHandle(host), 5));
  // The canvas has the bar's own size, 180 by 20, and the pixel checked is its centre.
  uitest::Canvas canvas(180, 20, 0);
  EXPECT_TRUE(bar.SendMessage(w::WM_ERASEBKGND, reinterpret_cast<w::WPARAM>(canvas.dc.m_hDC)));
  EXPECT_EQ(canvas.At(90, 10), GetSchemeColor(w::COLOR_WINDOW));
  EXPECT_FALSE(CloseActivePopupMenu()) << "no menu open";
  ui::Menu menu;
  menu.CreatePopupMenu();
  menu.AppendMenu(w::MF_STRING, 1, L"Item");
  bool closed = false;
  ui::testkit::AnswerNextModal([&](Hwnd) { closed = CloseActivePopupMenu() != 0; });
  // With TPM_RETURNCMD the result is the chosen id, so 0 shows that the menu closed without Item,
  // id 1, being picked.
  EXPECT_EQ(ui::TrackPopupMenu(menu.m_hMenu, w::TPM_RETURNCMD, 150, 720, 0, host, nullptr), 0);
  EXPECT_TRUE(closed);
  bar.DestroyWindow();
  ui::DestroyWindow(host);
}

}  // namespace
