// The PET review restriction's notice dialog, headless: its texts, the check box from and to
// the caller, the information icon 8 dialog units from the corner.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/base/sysinfo.h"
#include "platform/ui/dialog.h"
#include "platform/ui/testkit.h"
#include "platform/ui/tests/presenter_environment.h"
#include "platform/ui/window.h"
#include "viewer/app/app_panes_services.h"

namespace ui = plat::ui;
namespace win = plat::ui::win;

namespace {

// The local static runs the lambda on the first call, and later calls reuse its result. The return
// type has to stay void because ASSERT_TRUE returns without a value.
void Headless() {
  static const bool started = [] {
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("zor-pet-notice-" + std::to_string(plat::ProcessId()));
    std::filesystem::create_directories(dir);
    return ui::testkit::StartHeadless(ui::testkit::OneScreen(1280, 1024), dir.string());
  }();
  ASSERT_TRUE(started);
}

struct SSeen {
  std::wstring caption, text;
  // Starts as true, so the first case's expectation of false can hold only if the answer really
  // ran and read the box.
  bool checkedAtStart = true;
  ui::Rect icon{}, eight{};
};

// Opens the notice; the answer ticks the box when asked, then presses OK.
SSeen Show(bool suppressed, bool tick, bool* checked) {
  SSeen seen;
  CPETCTDisableWarningDlg dialog(nullptr, suppressed);
  // Has to be registered before DoModal, which does not return until the dialog is answered.
  ui::testkit::AnswerNextModal([&](ui::Hwnd box) {
    seen.caption = ui::GetWindowText(box);
    seen.text = ui::GetWindowText(ui::GetDlgItem(box, 38503));
    seen.checkedAtStart = ui::IsDlgButtonChecked(box, 38504) == win::BST_CHECKED;
    ui::GetWindowRect(ui::GetDlgItem(box, 38502), &seen.icon);
    ui::Point corner{0, 0};
    ui::ClientToScreen(box, &corner);
    // Shifts the icon's corner from screen to client coordinates; right and bottom are left in
    // screen coordinates.
    seen.icon.left -= corner.x;
    seen.icon.top -= corner.y;
    // MapDialogRect turns dialog units into pixels in place, so right and bottom become the pixel
    // size of 8 units.
    seen.eight = {0, 0, 8, 8};
    ui::MapDialogRect(box, &seen.eight);
    if (tick) ui::SendMessage(ui::GetDlgItem(box, 38504), win::BM_CLICK, 0, 0);
    ui::SendMessage(box, win::WM_COMMAND, win::IDOK, 0);
  });
  dialog.DoModal();
  *checked = dialog.Checked();
  return seen;
}

TEST(PetNotice, TheDialogShowsItsTextsAndHandsTheCheckBoxBack) {
  Headless();
  bool checked = false;
  const SSeen first = Show(false, true, &checked);
  EXPECT_EQ(first.caption, L"KEXALVIEW  PET/CT FEATURE");
  EXPECT_NE(first.text.find(L"3D Applications are installed"), std::wstring::npos);
  EXPECT_FALSE(first.checkedAtStart);
  EXPECT_TRUE(checked);
  EXPECT_EQ(first.icon.left, first.eight.right);
  EXPECT_EQ(first.icon.top, first.eight.bottom);

  // Without a tick, the value handed back has to come from the state the dialog was opened with.
  const SSeen second = Show(true, false, &checked);
  EXPECT_TRUE(second.checkedAtStart);
  EXPECT_TRUE(checked);
}

}  // namespace
