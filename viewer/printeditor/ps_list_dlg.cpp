/*
 * Shows the list state's rows in a list control and turns clicks and buttons into calls on that
 * state. Fill rebuilds columns and rows, RefreshMarks rewrites the marks, and UpdateButtons
 * enables the buttons by the state's rules. Notifications from the control come in through
 * OnNotify, where a newly selected row is applied to its study at once. Control and state share
 * row numbers, so a refilled state needs Fill before the rows are used again. While m_filling is
 * set, notifications caused by the dialog's own changes are not acted on.
 */
#include "viewer/printeditor/ps_list_dlg.h"

#include "platform/ui/controls/controls.h"
#include "platform/ui/prompt.h"
#include "platform/ui/window.h"
#include "viewer/core/trans_engine.h"
#include "viewer/printeditor/pp_print.h"
#include "viewer/printeditor/ps_name_dlg.h"

namespace ui = plat::ui;
namespace w = plat::ui::win;

namespace {

std::wstring Text(unsigned int id) {
  PPKeepResourcesLinked();
  return CTransEngine::GetInstance()->LoadString(id);
}

// The marks of the icon columns: current, hidden (changeable, changed, fixed), kind.
constexpr const wchar_t* kCurrent = L"\u25B6";
constexpr const wchar_t* kHiddenMark = L"\u2713";

}  // namespace

CPresentationStateDlg::CPresentationStateDlg(PSListProvider provider, bool readOnly, ui::Window* parent)
    : CZorDialogEx(kTemplateId, parent), m_state(std::move(provider)), m_readOnly(readOnly) {
  PPKeepResourcesLinked();
}

CPresentationStateDlg::~CPresentationStateDlg() {
  // The control is subclassed only in OnInitDialog, so a dialog that was never opened has nothing
  // to undo.
  if (m_list.m_hWnd) m_list.UnsubclassWindow();
}

w::BOOL CPresentationStateDlg::OnInitDialog() {
  CZorDialogEx::OnInitDialog();
  m_list.SubclassDlgItem(kList, this);
  m_list.ModifyStyle(w::LVS_SHOWSELALWAYS, 0);
  Fill();
  if (m_readOnly)
    for (int id : {int(kExport), int(kDelete)}) ui::ShowWindow(ui::GetDlgItem(m_hWnd, id), w::SW_HIDE);
  UpdateButtons();
  return w::TRUE;
}

void CPresentationStateDlg::Fill() {
  // Inserting rows and setting their state sends change notifications; the flag keeps them from
  // selecting or applying a row.
  m_filling = true;
  m_list.DeleteAllItems();
  // Removing column 0 moves the others down, so the loop ends when no column is left.
  while (m_list.DeleteColumn(0)) {
  }
  m_list.SetExtendedStyle(w::LVS_EX_ONECLICKACTIVATE | w::LVS_EX_FULLROWSELECT | w::LVS_EX_SUBITEMIMAGES |
                          w::LVS_EX_GRIDLINES);
  struct Column {
    unsigned text;
    const wchar_t* fixed;
    int format;
  };
  // A fixed heading is used as it stands, and a null one is loaded by its text id. The second
  // entry has to stay at index 1, which is kHiddenColumn.
  const Column columns[] = {{0, L"", w::LVCFMT_CENTER},    {4102, nullptr, w::LVCFMT_CENTER},
                            {0, L"F", w::LVCFMT_CENTER},   {4103, nullptr, w::LVCFMT_LEFT},
                            {4642, nullptr, w::LVCFMT_LEFT}, {4104, nullptr, w::LVCFMT_LEFT},
                            {4105, nullptr, w::LVCFMT_LEFT}};
  int c = 0;
  for (const Column& col : columns) {
    const std::wstring heading = col.fixed ? col.fixed : Text(col.text);
    m_list.InsertColumn(c, heading.c_str(), col.format, c == 0 ? 18 : 40);
    ++c;
  }
  for (int row = 0; row < m_state.GetCount(); ++row) {
    const IPSListEntry* e = m_state.GetEntry(row);
    m_list.InsertItem(row, L"");
    m_list.SetItemText(row, 2, !e->IsAlive() ? L"" : e->GetDataFormat() == 0 ? L"Z" : e->GetDataFormat() == 3 ? L"D" : L"");
    m_list.SetItemText(row, 3, e->GetStudyDateTime().c_str());
    m_list.SetItemText(row, 4, e->GetLabel().c_str());
    m_list.SetItemText(row, 5, e->GetShortLabel().c_str());
    m_list.SetItemText(row, 6, e->GetCreator().c_str());
  }
  RefreshMarks();
  // The widths are measured once all texts are in; column 0 keeps its 18 pixels.
  for (int i = 1; i < c; ++i) m_list.SetColumnWidth(i, w::LVSCW_AUTOSIZE_USEHEADER);
  m_filling = false;
}

void CPresentationStateDlg::RefreshMarks() {
  // Fill calls this with the flag already set, so the old value is put back instead of false and
  // the guard lasts until Fill ends.
  const bool filling = m_filling;
  m_filling = true;
  for (int row = 0; row < m_state.GetCount() && row < m_list.GetItemCount(); ++row) {
    const IPSListEntry* e = m_state.GetEntry(row);
    m_list.SetItemText(row, 0, e->IsCurrent() ? kCurrent : L"");
    if (e->IsCurrent()) m_list.SetItemState(row, w::LVIS_SELECTED, w::LVIS_SELECTED);
    // The mark, with "*" for a changed one and "-" for one the user may not change.
    std::wstring mark = m_state.IsMarked(row) ? kHiddenMark : L"";
    if (!m_state.CanToggle(row)) mark += L"-";
    else if (m_state.IsChanged(row)) mark += L"*";
    m_list.SetItemText(row, kHiddenColumn, mark.c_str());
  }
  m_filling = filling;
}

void CPresentationStateDlg::UpdateButtons() {
  ui::EnableWindow(ui::GetDlgItem(m_hWnd, kExport), m_state.CanExport());
  ui::EnableWindow(ui::GetDlgItem(m_hWnd, kSave), m_state.CanSave());
  ui::EnableWindow(ui::GetDlgItem(m_hWnd, kDelete), m_state.CanDelete());
}

// With no row selected nothing is applied or counted. Buttons and marks are read after Apply,
// since the current row may have changed.
void CPresentationStateDlg::ApplySelected() {
  if (IPSListEntry* e = m_state.GetEntry(m_state.GetSelected())) {
    e->Apply();
    ++m_applied;
  }
  UpdateButtons();
  RefreshMarks();
}

void CPresentationStateDlg::OnOK() { ApplySelected(); }

int CPresentationStateDlg::HiddenCellUnderPointer() const {
  const DWORD pos = ui::GetMessagePos();
  // The casts to short keep the sign: on a monitor left of the primary one, 0xFFF6 means x = -10
  // and not 65526.
  ui::Point p{static_cast<short>(pos & 0xFFFF), static_cast<short>((pos >> 16) & 0xFFFF)};
  ui::ScreenToClient(m_list.m_hWnd, &p);
  w::LVHITTESTINFO hit{};
  hit.pt = p;
  ui::SendMessage(m_list.m_hWnd, w::LVM_SUBITEMHITTEST, 0, reinterpret_cast<w::LPARAM>(&hit));
  if (hit.iItem < 0 || hit.iSubItem != kHiddenColumn) return -1;
  // Inside the mark's square around the cell's centre.
  ui::Rect cell{};
  // LVM_GETSUBITEMRECT reads the column from top and the wanted part from left, then overwrites
  // both with the cell's rectangle.
  cell.top = kHiddenColumn;
  cell.left = w::LVIR_BOUNDS;
  if (!ui::SendMessage(m_list.m_hWnd, w::LVM_GETSUBITEMRECT, static_cast<w::WPARAM>(hit.iItem),
                       reinterpret_cast<w::LPARAM>(&cell)))
    return -1;
  const int cx = (cell.left + cell.right) / 2, cy = (cell.top + cell.bottom) / 2;
  // The square is 16 pixels wide and leaves out its far edge: with the centre at 38, x from 30 to
  // 45 counts.
  return p.x >= cx - 8 && p.x < cx + 8 && p.y >= cy - 8 && p.y < cy + 8 ? hit.iItem : -1;
}

w::BOOL CPresentationStateDlg::OnNotify(w::WPARAM wParam, w::LPARAM lParam, w::LRESULT* pResult) {
  auto* hdr = reinterpret_cast<w::NMHDR*>(lParam);
  if (hdr && static_cast<int>(hdr->idFrom) == kList && !m_filling) {
    if (hdr->code == w::LVN_ITEMCHANGING) {
      const auto* change = reinterpret_cast<w::NMLISTVIEW*>(lParam);
      const bool selection = (change->uChanged & w::LVIF_STATE) &&
                             ((change->uNewState ^ change->uOldState) & w::LVIS_SELECTED);
      if (selection && HiddenCellUnderPointer() >= 0) {  // a toggle click applies nothing
        // A true result makes the control reject the selection change, so no LVN_ITEMCHANGED
        // follows and ApplySelected is not reached.
        if (pResult) *pResult = w::TRUE;
        return w::TRUE;
      }
    } else if (hdr->code == w::LVN_ITEMCHANGED) {
      const auto* change = reinterpret_cast<w::NMLISTVIEW*>(lParam);
      if ((change->uChanged & w::LVIF_STATE) && ((change->uNewState ^ change->uOldState) & w::LVIS_SELECTED)) {
        // Moving from one row to another also notifies for the row that loses the selection, so
        // the selected row is asked from the control; only the gain of a selection applies a
        // state.
        m_state.Select(m_list.GetNextItem(-1, w::LVNI_SELECTED));
        UpdateButtons();
        if (change->uNewState & w::LVIS_SELECTED) ApplySelected();
      }
    } else if (hdr->code == w::NM_CLICK || hdr->code == w::NM_DBLCLK) {  // a second click comes as a double one
      const int row = HiddenCellUnderPointer();
      if (row >= 0 && m_state.Toggle(row)) {
        RefreshMarks();
        UpdateButtons();
      }
    }
  }
  return CZorDialogEx::OnNotify(wParam, lParam, pResult);
}

void CPresentationStateDlg::Export() {
  if (!m_state.CanExport()) return;
  IPSListEntry* e = m_state.GetEntry(m_state.GetSelected());
  if (e->GetLabel().empty()) {
    // Without a study the name dialog makes no duplicate check. Cancelling ends the export before
    // anything has changed.
    CPresentationStateNameDialog names(nullptr, 0, this);
    if (names.DoModal() != w::IDOK) return;
    e->SetLabel(names.m_label, names.m_description);
  }
  std::wstring error;
  if (!e->ExportGsps(&error)) {
    std::wstring text = Text(4644);
    // Only the first %s is replaced; a text without one is shown as it is.
    if (const auto at = text.find(L"%s"); at != std::wstring::npos) text.replace(at, 2, error);
    ui::MessageBox(m_hWnd, text, L"", w::MB_OK);
  }
  // The list is read again after a failure as well. Refill lets go of the old entries, so e must
  // not be used past this point.
  m_state.Refill();
  Fill();
  UpdateButtons();
}

w::BOOL CPresentationStateDlg::OnCommand(w::WPARAM wParam, w::LPARAM lParam) {
  // An lParam of 0 marks a menu or accelerator command, which has no control behind it.
  if (w::HIWORD(wParam) == w::BN_CLICKED || lParam == 0) {
    switch (w::LOWORD(wParam)) {
      case kSave:
        m_state.Save();
        RefreshMarks();
        UpdateButtons();
        return w::TRUE;
      case kDelete:
        // A successful Delete has refilled the state, so the rows are built anew; after a failure
        // they still match it.
        if (m_state.Delete()) Fill();
        RefreshMarks();
        UpdateButtons();
        return w::TRUE;
      case kExport:
        Export();
        return w::TRUE;
      default:
        break;
    }
  }
  return CZorDialogEx::OnCommand(wParam, lParam);
}
