/*
 * Shows the rows of the working copy in a list and lays a small child dialog over the selected
 * value. Typed text goes from CEditDlg::OnChange to the working copy's ApplyEdit, back into the
 * list cell and, if a value changed, through StorePreset into the preset. SetPreset starts the
 * cycle and marks the page saved; an edit that changes a value marks it unsaved.
 */
#include "viewer/editors/gl_params_page.h"

#include "platform/ui/controls/controls.h"
#include "platform/ui/window.h"
#include "viewer/editors/filter_editors.h"
#include "viewer/model/palette.h"

namespace ui = plat::ui;
namespace win = plat::ui::win;
namespace ids = gl_params_page;

namespace {

constexpr unsigned kParameterName = 47328;
constexpr unsigned kValue = 47329;

}  // namespace

// ---- the in-place editor

UI_IMPLEMENT_DYNAMIC(CEditDlg, CTransDialogEx)

const ui::MessageMap& CEditDlg::GetThisMessageMap() {
  static const auto map = ui::MessageMap::Of<CEditDlg, CTransDialogEx>({
      ui::OnControl(win::EN_CHANGE, ids::kValue, &CEditDlg::OnChange),
      ui::On(win::WM_SIZE, &CEditDlg::OnSize),
  });
  return map;
}

CEditDlg::CEditDlg(CGLEditParams& page) : CTransDialogEx(ids::kEditTemplate, nullptr), m_page(page) {}

// Setting the text raises EN_CHANGE, which OnChange ignores while m_filling is set. Otherwise
// merely showing a row would count as an edit and store the rounded text: a low of 40.26 would
// become 40.3.
void CEditDlg::ShowText(const std::wstring& text) {
  m_filling = true;
  ui::SetDlgItemText(m_hWnd, ids::kValue, text.c_str());
  m_filling = false;
}

void CEditDlg::OnChange() {
  // The row is -1 until PlaceEditor has put the editor on a row.
  if (m_filling || m_row < 0) return;
  std::wstring writeBack;
  const bool changed =
      m_page.GetWorkingCopy().ApplyEdit(m_row, ui::GetDlgItemText(m_hWnd, ids::kValue), &writeBack);
  if (!writeBack.empty()) ShowText(writeBack);
  m_page.ShowRowValue(m_row);
  if (changed) m_page.StorePreset(true);
}

void CEditDlg::OnSize(win::UINT, int cx, int cy) {
  if (ui::Window* field = GetDlgItem(ids::kValue)) field->MoveWindow(0, 0, cx, cy);
}

// ---- the page

UI_IMPLEMENT_DYNAMIC(CGLEditParams, CTransDialogEx)

const ui::MessageMap& CGLEditParams::GetThisMessageMap() {
  static const auto map = ui::MessageMap::Of<CGLEditParams, CTransDialogEx>({
      ui::OnNotify(win::LVN_ITEMCHANGED, ids::kList, &CGLEditParams::OnItemChanged),
  });
  return map;
}

CGLEditParams::CGLEditParams()
    : CTransDialogEx(ids::kTemplate, nullptr), m_editor(std::make_unique<CEditDlg>(*this)) {
  EnsureEditorResources();
}

CGLEditParams::~CGLEditParams() = default;

void CGLEditParams::SetPreset(SPalette* preset) {
  m_preset = preset;
  // A null preset leaves the working copy unchanged, and StorePreset then has nothing to write to.
  if (preset) m_working.LoadFromPreset(*preset);
  LoadControls();
  m_saved = true;
}

void CGLEditParams::StorePreset(bool edited) {
  if (m_preset) m_working.StoreToPreset(*m_preset);
  m_saved = !edited;
}

win::BOOL CGLEditParams::OnInitDialog() {
  CTransDialogEx::OnInitDialog();
  m_list.SubclassDlgItem(ids::kList, this);
  // The editor is a child of the list, so the list must be attached first. This also lets
  // PlaceEditor use the cell rectangle, given in the list's client coordinates, without converting
  // it.
  m_editor->Create(ids::kEditTemplate, &m_list);
  m_list.SetExtendedStyle(m_list.GetExtendedStyle() | win::LVS_EX_FULLROWSELECT);
  ui::Rect client;
  m_list.GetClientRect(&client);
  m_list.InsertColumn(0, EditorText(kParameterName).c_str(), win::LVCFMT_LEFT, 95);
  m_list.InsertColumn(1, EditorText(kValue).c_str(), win::LVCFMT_LEFT, client.Width() - 115);
  // A preset set before the window existed reached only the working copy, because LoadControls
  // returns early without a window; its rows are shown now.
  LoadControls();
  return win::TRUE;
}

void CGLEditParams::LoadControls() {
  if (!m_hWnd || !m_list.m_hWnd) return;
  m_list.DeleteAllItems();
  if (m_editor->m_hWnd) m_editor->ShowWindow(win::SW_HIDE);
  for (const SGLParameterRow& row : m_working.rows) {
    const int item = m_list.InsertItem(m_list.GetItemCount(), row.label.c_str());
    m_list.SetItemText(item, 1, row.value.c_str());
  }
  if (!m_working.rows.empty())
    m_list.SetItemState(0, win::LVIS_SELECTED | win::LVIS_FOCUSED,
                        win::LVIS_SELECTED | win::LVIS_FOCUSED);
  ui::SetDlgItemText(m_hWnd, ids::kName, m_working.name.c_str());
  // Needed even though selecting a row also notifies the page: with no rows nothing is selected,
  // and this call keeps the editor hidden.
  PlaceEditor();
}

void CGLEditParams::PlaceEditor() {
  if (!m_editor->m_hWnd) return;
  const int row = m_list.GetNextItem(-1, win::LVNI_SELECTED);
  if (row < 0 || static_cast<std::size_t>(row) >= m_working.rows.size()) {
    m_editor->ShowWindow(win::SW_HIDE);
    return;
  }
  ui::Rect cell{win::LVIR_BOUNDS, 1, 0, 0};  // left: the part, top: the sub-item
  m_list.SendMessage(win::LVM_GETSUBITEMRECT, static_cast<win::WPARAM>(row),
                     reinterpret_cast<win::LPARAM>(&cell));
  // The inset keeps the cell's border visible: a cell of 185 by 18 gives an editor of 179 by 16.
  m_editor->MoveWindow(cell.left + 3, cell.top + 1, cell.Width() - 6, cell.Height() - 2);
  m_editor->SetRow(row);
  m_editor->ShowText(m_working.rows[static_cast<std::size_t>(row)].value);
  m_editor->ShowWindow(win::SW_SHOW);
}

void CGLEditParams::ShowRowValue(int row) {
  if (row >= 0 && static_cast<std::size_t>(row) < m_working.rows.size())
    m_list.SetItemText(row, 1, m_working.rows[static_cast<std::size_t>(row)].value.c_str());
}

// The notice comes for the row losing the selection as well as for the one gaining it. PlaceEditor
// therefore asks the list for the current selection instead of relying on the header.
void CGLEditParams::OnItemChanged(win::NMHDR*, win::LRESULT* result) {
  PlaceEditor();
  if (result) *result = 0;
}
