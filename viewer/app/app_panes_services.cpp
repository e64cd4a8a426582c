/*
 * Answers what the page panes and the PET review restriction ask of the running viewer, through
 * one object that implements both service interfaces. Installing hands it a callback for the open
 * studies and registers it twice; the study queries call that callback anew, so their answers
 * follow what is open at that moment, with the first study as the current one. Removing
 * unregisters the object first and then empties the callback. A separate entry point raises the
 * PET notice from a document's first image, and the notice dialog carries its check-box state in
 * and out in one member.
 */
#include "viewer/app/app_panes_services.h"

#include <exception>
#include <utility>

#include "platform/ui/controls/controls.h"
#include "platform/ui/dialog.h"
#include "platform/ui/menu.h"
#include "platform/ui/resources.h"
#include "platform/ui/window.h"
#include "viewer/app/app_services.h"
#include "viewer/core/debug_trace.h"
#include "viewer/model/modality.h"
#include "viewer/model/slice.h"
#include "viewer/model/study_envelope.h"
#include "viewer/panes/palette_cmd.h"
#include "viewer/panes/panes_services.h"
#include "viewer/panes/pet_restriction.h"
#include "viewer/settings/preference_records.h"
#include "viewer/settings/user_preferences.h"
#include "viewer/views/view_series.h"
#include "viewer/views/zor2_doc.h"
#include "viewer/views/zor2_view.h"

namespace ui = plat::ui;
namespace win = plat::ui::win;

namespace {

constexpr win::UINT kNoticeDialog = 38501;
constexpr int kNoticeIcon = 38502;
constexpr int kNoticeCheck = 38504;

class CAppPanesServices final : public IPanesServices, public IPetReviewServices {
 public:
  void SetStudies(std::function<std::vector<CStudyEnvelope*>()> studies) { m_studies = std::move(studies); }

  // IPanesServices
  void OpenContextMenu(CZor2View* view, ui::Point screen) override {
    // The view's own WM_CONTEXTMENU handling opens the menu; the screen point travels packed in
    // the lParam, 16 bits for each coordinate.
    if (view && ui::IsWindow(view->m_hWnd))
      ui::SendMessage(view->m_hWnd, win::WM_CONTEXTMENU, reinterpret_cast<win::WPARAM>(view->m_hWnd),
                      win::MAKELPARAM(screen.x, screen.y));
  }
  void ShowPresetMenu(CZor2View* view, ui::Point screen) override {
    if (!view || !ui::IsWindow(view->m_hWnd)) return;
    // The cast gives null both when the view has no such command and when it is of another type;
    // no menu is then made.
    auto* command = dynamic_cast<CPalleteCmd*>(view->FindCommand(palette_cmd_ids::kFirstPreset));
    if (!command) return;
    win::HMENU popup = ui::CreatePopupMenu();
    if (!popup) return;
    command->BuildPresetMenu(popup);
    ui::TrackPopupMenu(popup, win::TPM_LEFTALIGN | win::TPM_RIGHTBUTTON, screen.x, screen.y, 0,
                       view->m_hWnd, nullptr);
    ui::DestroyMenu(popup);
  }
  bool IsProportionalWlModality(int modality) override {
    return GetProportionalSensitivity(modality) > 0;
  }
  bool GetStudyFrameStyle(CZor2View* view, SStudyFrameStyle& out) override {
    CZor2Doc* doc = view ? view->GetZor2Doc() : nullptr;
    IViewStudy* study = doc ? doc->GetStudyEnvelope() : nullptr;
    if (!study) return false;
    const std::vector<CStudyEnvelope*> studies = m_studies ? m_studies() : std::vector<CStudyEnvelope*>{};
    out.enabled = true;
    // Compared by address: a study is current when it is the first open one. With an empty list it
    // counts as prior.
    out.prior = studies.empty() || study->GetModelStudy() != studies.front();
    const CStudyCategoryIndication::SEntry& entry =
        CStudyCategoryIndication::Instance()
            .entries[out.prior ? CStudyCategoryIndication::PRIOR : CStudyCategoryIndication::CURRENT];
    out.draw = entry.drawFrame;
    out.doubleLine = entry.doubleLine;
    out.colour = entry.color;
    out.lineType = entry.lineType;
    out.lineWidth = entry.lineWidth;
    return true;
  }

  // IPetReviewServices
  std::vector<int> GetOpenStudyModalities() override {
    std::vector<int> codes;
    // A null entry still adds a code, 0, so positions here match the study indexes
    // HasPetPermission takes.
    for (CStudyEnvelope* study : Studies())
      codes.push_back(study ? MainModalityOfList(study->GetModalityText().c_str()) : 0);
    return codes;
  }
  bool HasPetPermission(int studyIndex) override {
    const std::vector<CStudyEnvelope*> studies = Studies();
    // The negative test must come before the cast to size_t, which would turn -1 into a huge
    // index.
    if (studyIndex < 0 || studyIndex >= static_cast<int>(studies.size()) || !studies[static_cast<std::size_t>(studyIndex)])
      return false;
    return studies[static_cast<std::size_t>(studyIndex)]->GetPermissions().Contains(L"PET_Enable");
  }
  bool HasCurrentStudy() override { return !Studies().empty(); }
  bool CurrentStudyHasPetPermission() override { return HasPetPermission(0); }
  // No deployment of the small 3D client and no workstation client exist on this platform.
  std::wstring GetDeploymentText() override { return {}; }
  bool WorkstationClientInstalled() override { return false; }
  bool IsNoticeSuppressed() override { return CMiscOptions::Instance().hidePetCtWarning; }
  void SetNoticeSuppressed(bool on) override { CMiscOptions::Instance().hidePetCtWarning = on; }
  void SavePreferences() override {
    try {
      CUserPreferences::Get().SaveAll();
    } catch (...) {
      DebugTrace(L"CPETCTDisableWarningDlg: the preferences could not be saved\n");
    }
  }
  bool ShowNoticeDialog(bool suppressed) override {
    CPETCTDisableWarningDlg dialog(ui::Window::FromHandle(ui::GetActiveWindow()), suppressed);
    dialog.DoModal();
    // m_checked changes in OnOK alone, so a dialog closed another way returns the value passed in.
    return dialog.Checked();
  }

 private:
  std::vector<CStudyEnvelope*> Studies() { return m_studies ? m_studies() : std::vector<CStudyEnvelope*>{}; }

  std::function<std::vector<CStudyEnvelope*>()> m_studies;
};

// Created at the first install and not deleted, so the pointers given to both registries stay
// valid and a later install reuses the object.
CAppPanesServices* g_services = nullptr;

}  // namespace

CPETCTDisableWarningDlg::CPETCTDisableWarningDlg(ui::Window* parent, bool suppressed)
    : CZorDialogEx(kNoticeDialog, parent), m_checked(suppressed) {
  EnsureAppResources();
}

win::BOOL CPETCTDisableWarningDlg::OnInitDialog() {
  CZorDialogEx::OnInitDialog();
  // The information icon, 8 dialog units from the top-left corner, its size kept.
  if (ui::Hwnd icon = ui::GetDlgItem(m_hWnd, kNoticeIcon)) {
    ui::SendMessage(icon, win::STM_SETICON,
                    reinterpret_cast<win::WPARAM>(ui::LoadIcon(nullptr, win::IDI_INFORMATION)), 0);
    // Mapping 1000 units and scaling back keeps the fraction of a unit's pixel size: if 1000 units
    // map to 1750 pixels, 8 units give 1750 * 8 / 1000 = 14.
    ui::Rect units{0, 0, 1000, 1000};
    ui::MapDialogRect(m_hWnd, &units);
    ui::SetWindowPos(icon, nullptr, units.right * 8 / 1000, units.bottom * 8 / 1000, 0, 0,
                     win::SWP_NOSIZE | win::SWP_NOZORDER | win::SWP_NOACTIVATE);
  }
  ui::CheckDlgButton(m_hWnd, kNoticeCheck, m_checked ? win::BST_CHECKED : win::BST_UNCHECKED);
  return win::TRUE;
}

void CPETCTDisableWarningDlg::OnOK() {
  // Read while the check box still exists; the base class then ends the dialog, and the caller
  // asks Checked() afterwards.
  m_checked = ui::IsDlgButtonChecked(m_hWnd, kNoticeCheck) == win::BST_CHECKED;
  CZorDialogEx::OnOK();
}

void InstallAppPanesServices(std::function<std::vector<CStudyEnvelope*>()> studies) {
  if (!g_services) g_services = new CAppPanesServices;  // lives with the process
  // The callback is in place before the object is registered, so the first query already sees the
  // studies.
  g_services->SetStudies(std::move(studies));
  SetPanesServices(g_services);
  SetPetReviewServices(g_services);
}

void RemoveAppPanesServices() {
  SetPanesServices(nullptr);
  SetPetReviewServices(nullptr);
  if (g_services) g_services->SetStudies({});
}

void OnViewSeriesSetUp(CZor2Doc* document) {
  IViewImage* first = document ? document->GetImage(0) : nullptr;
  if (!first) return;
  // A std::exception from the notice is traced and does not reach the code that sets up the view.
  try {
    ShowPetCtDisabledNotice(first->GetModalityCode());
  } catch (const std::exception& e) {
    DebugTrace(L"ShowPetCtDisabledNotice: %hs\n", e.what());
  }
}
