/*
 * Runs a modal prompt for a name and closes with IDOK once the name is accepted. OnInitDialog
 * fills the edit field and centres the dialog; OnOK reads the field back, compares it with the
 * stored names and asks the user when one matches. The name stays in m_strName, where the caller
 * finds it after the dialog ends.
 */
#include "viewer/ui/hp_quick_save.h"

#include <algorithm>
#include <cwctype>
#include <vector>

#include "platform/ui/dialog.h"
#include "platform/ui/monitors.h"
#include "platform/ui/prompt.h"
#include "viewer/core/trans_box.h"
#include "viewer/core/trans_engine.h"
#include "viewer/ui/ui_resources.h"

namespace ui = plat::ui;
namespace w = plat::ui::win;
using ui::Point;
using ui::Rect;

namespace {

// Compares character by character without regard to case, so "Chest" and "CHEST" count as the same
// name.
bool SameName(const std::wstring& a, const std::wstring& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::towlower(a[i]) != std::towlower(b[i])) return false;
  return true;
}

// Centred over the monitor under the mouse: in the intersection of the main frame and that
// monitor's work area when the mouse is inside the main frame, else in the main monitor's.
void CenterOnMonitorUnderMouse(ui::Hwnd hwnd) {
  const DWORD pos = ui::GetMessagePos();
  // The coordinates are extracted as signed values, since a monitor left of or above the primary
  // one has negative positions.
  const Point mouse{w::GET_X_LPARAM(static_cast<w::LPARAM>(pos)), w::GET_Y_LPARAM(static_cast<w::LPARAM>(pos))};
  Rect area;
  ui::Window* main = ui::GetMainWnd();
  Rect frame;
  if (main && main->m_hWnd) ui::GetWindowRect(main->m_hWnd, &frame);
  w::MONITORINFO info;
  if (main && frame.Contains(mouse) &&
      ui::GetMonitorInfo(ui::MonitorFromPoint(mouse, w::MONITOR_DEFAULTTONEAREST), &info)) {
    area = ui::Intersect(frame, info.rcWork);
  } else if (ui::GetMonitorInfo(ui::MonitorFromPoint(Point{0, 0}, w::MONITOR_DEFAULTTOPRIMARY), &info)) {
    area = info.rcWork;
  }
  // An empty area offers nothing to centre in, so the dialog stays where it is.
  if (area.IsEmpty()) return;
  Rect r;
  ui::GetWindowRect(hwnd, &r);
  // Half the spare space goes on each side: an area 1920 wide and a dialog of 400 give an offset
  // of 760. The zero sizes are ignored because of SWP_NOSIZE.
  ui::SetWindowPos(hwnd, nullptr, area.left + (area.Width() - r.Width()) / 2,
                   area.top + (area.Height() - r.Height()) / 2, 0, 0,
                   w::SWP_NOSIZE | w::SWP_NOZORDER | w::SWP_NOACTIVATE);
}

}  // namespace

CHPQuickSaveAs::CHPQuickSaveAs(const std::wstring& name, ui::Window* parent, IHPQuickSaveServices* services)
    : CZorDialogEx(kTemplateId, parent), m_strName(name), m_pServices(services) {
  KeepUiResourcesLinked();
}

void CHPQuickSaveAs::DoDataExchange(ui::DataExchange* dx) {
  CZorDialogEx::DoDataExchange(dx);
  ui::DDX_Text(dx, kNameId, m_strName);
}

w::BOOL CHPQuickSaveAs::OnInitDialog() {
  CZorDialogEx::OnInitDialog();
  ui::SetWindowText(ui::GetDlgItem(m_hWnd, kNameId), m_strName.c_str());
  CenterOnMonitorUnderMouse(m_hWnd);
  return w::TRUE;
}

void CHPQuickSaveAs::OnOK() {
  const ui::Hwnd edit = ui::GetDlgItem(m_hWnd, kNameId);
  // Stored before any check, so m_strName holds the typed text even if the user then cancels; only
  // IDOK marks it as accepted.
  m_strName = ui::GetWindowText(edit);
  if (m_strName.empty()) {
    TransMessageBoxEx(m_hWnd, L"New name can not be empty", L"HP Save As", w::MB_OK, 1);
    ui::SetFocus(edit);
    return;
  }
  if (!m_pServices || !m_pServices->HasCurrentStudy()) return;
  std::vector<std::wstring> names;
  const bool listed = m_pServices->ListStoredNames(kHangingProtocolType, &names);
  // A failed listing counts as no match, and the dialog then closes with IDOK without a question.
  const bool found = listed && std::any_of(names.begin(), names.end(),
                                           [&](const std::wstring& n) { return SameName(n, m_strName); });
  if (!found) {
    EndDialog(w::IDOK);
    return;
  }
  std::wstring format = CTransEngine::GetInstance()->LoadString(3752);
  const std::wstring type = m_pServices->ResourceTypeDisplayName(kHangingProtocolType);
  std::wstring text;
  const std::size_t at = format.find(L"%s");
  // Puts the type name in place of the two characters "%s": in "A %s exists" the marker is at 2,
  // so the rest resumes at 4. A text without the marker is shown unchanged.
  text = at == std::wstring::npos ? format : format.substr(0, at) + type + format.substr(at + 2);
  const int answer = TransMessageBoxEx(m_hWnd, text.c_str(), L"", w::MB_YESNOCANCEL, 1);
  // Yes accepts the existing name and Cancel gives up; No does neither, leaving the dialog open
  // for another name.
  if (answer == w::IDYES)
    EndDialog(w::IDOK);
  else if (answer == w::IDCANCEL)
    EndDialog(w::IDCANCEL);
}
