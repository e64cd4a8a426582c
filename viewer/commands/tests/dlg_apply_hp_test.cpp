/*
 * Runs the modal dialog CDlgApplyHP on a headless screen and checks its list, its OK button and
 * its picture. A callback registered before DoModal reads and drives the dialog while it is open,
 * and the values it stores are checked after DoModal returns. The chosen row reaches the fake
 * layout as a protocol index.
 */
#include "viewer/commands/dlg_apply_hp.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/base/folders.h"
#include "platform/base/sysinfo.h"
#include "platform/ui/testkit.h"
#include "platform/ui/tests/presenter_environment.h"
#include "platform/ui/window.h"
#include "viewer/core/trans_engine.h"
#include "viewer/scene/tests/render_check.h"

namespace ui = plat::ui;
namespace win = plat::ui::win;

namespace {

// The static makes the headless start happen once per process, however many tests call this. The
// process id in the name keeps runs side by side in separate folders.
void Headless() {
  static const bool ok = [] {
    const auto dir = plat::TempDir() / ("zor-apply-hp-" + std::to_string(plat::ProcessId()));
    std::filesystem::create_directories(dir);
    return ui::testkit::StartHeadless(ui::testkit::OneScreen(1280, 1024), dir.string());
  }();
  (void)ok;
}

class Layout : public IApplyHangingProtocol {
 public:
  int count = 3;
  std::vector<int> applied;
  int GetProtocolCount() override { return count; }
  void ApplyProtocol(int index) override { applied.push_back(index); }
};

std::vector<SHangingProtocolSummary> Protocols() {
  std::vector<SHangingProtocolSummary> p(3);
  p[0].name = L"Chest";
  p[0].places[0] = p[0].places[1] = true;
  p[0].modalities[0] = {1};
  p[1].name = L"Brain";
  p[1].places[0] = true;
  p[1].modalities[0] = {2};
  p[2].name = L"Prior only";
  p[2].places[1] = true;
  return p;
}

// The dialog's pixels through the layer's window capture.
scenetest::SPixels Picture(ui::Hwnd hwnd) {
  if (!ui::IsWindowVisible(hwnd)) ui::ShowWindow(hwnd, win::SW_SHOWNA);
  // The focus goes to Cancel so that the focus mark sits in the same place in each picture. The
  // forced redraw and the message pump then finish the painting before the capture.
  ui::SetFocus(ui::GetDlgItem(hwnd, win::IDCANCEL));
  ui::RedrawWindow(hwnd, nullptr, nullptr,
                   win::RDW_INVALIDATE | win::RDW_ERASE | win::RDW_ALLCHILDREN | win::RDW_UPDATENOW);
  ui::testkit::PumpPending();
  const std::filesystem::path file =
      plat::TempDir() / ("zor-apply-hp-" + std::to_string(plat::ProcessId()) + ".png");
  scenetest::SPixels whole;
  EXPECT_TRUE(ui::testkit::CaptureWindow(hwnd, file.string()));
  EXPECT_TRUE(scenetest::ReadPng(file.string(), &whole));
  std::error_code ignored;
  std::filesystem::remove(file, ignored);
  return whole;
}

std::wstring Name(int code) { return code == 1 ? L"CT" : code == 2 ? L"MR" : L""; }

TEST(DlgApplyHP, RowsSortedAndApplyOnlyWithARow) {
  Headless();
  ui::InitCommonControls();
  Layout layout;
  CDlgApplyHP dialog(nullptr, Protocols(), Name, &layout);
  std::vector<std::wstring> names, studies;
  bool applyBefore = true, applyAfter = false;
  scenetest::SPixels picture;
  ui::testkit::AnswerNextModal([&](ui::Hwnd hwnd) {
    ui::ListCtrl& list = dialog.GetListCtrl();
    for (int i = 0; i < list.GetItemCount(); ++i) {
      names.push_back(list.GetItemText(i, 0));
      studies.push_back(list.GetItemText(i, 1));
    }
    applyBefore = ui::IsWindowEnabled(ui::GetDlgItem(hwnd, win::IDOK));
    // SendMessage returns only after the dialog has handled the command. A protocol applied here
    // would show up as an extra entry in layout.applied.
    ui::SendMessage(hwnd, win::WM_COMMAND, win::IDOK, 0);  // nothing without a row
    list.SetItemState(1, win::LVIS_SELECTED, win::LVIS_SELECTED);
    applyAfter = ui::IsWindowEnabled(ui::GetDlgItem(hwnd, win::IDOK));
    picture = Picture(hwnd);
    // Posted, not sent: the callback returns first and the dialog closes from its own message
    // loop. The picture has to be taken before this.
    ui::PostMessage(hwnd, win::WM_COMMAND, win::IDOK, 0);
  });
  EXPECT_EQ(dialog.DoModal(), win::IDOK);
  // Sorted by studies, "C1" < "P" < "PC1", so the protocols come in the order 2, 1, 0.
  EXPECT_EQ(names, (std::vector<std::wstring>{L"Prior only", L"Brain", L"Chest"}));
  EXPECT_EQ(studies, (std::vector<std::wstring>{L"C1", L"P", L"PC1"}));
  EXPECT_FALSE(applyBefore);
  EXPECT_TRUE(applyAfter);
  EXPECT_EQ(layout.applied, std::vector<int>{1}) << "Brain, protocol 1";
  // Pixel for pixel against the reference (ZOR_WRITE_REFERENCES=1 writes it).
  scenetest::ExpectMatchesReference(picture, ZOR_TEST_DATA, "apply_hp_dialog.png",
                                    plat::TempDir().string());
}

}  // namespace
