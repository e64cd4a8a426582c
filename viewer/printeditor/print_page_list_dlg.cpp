/*
 * Shows the rows a provider callback supplies as a check-box list and hands back the pages the
 * user ticked. The rows are fetched while the dialog initialises, and Fill inserts them in order,
 * so list item i and m_rows[i] stand for the same page; the tick filter and the collecting on OK
 * both rely on that index. An unwanted tick is refused by vetoing the list's change notification.
 * The page pointers are borrowed and never deleted here.
 */
#include "viewer/printeditor/print_page_list_dlg.h"

#include <mutex>

#include "platform/ui/controls/controls.h"
#include "platform/ui/window.h"
#include "viewer/print/print_page.h"
#include "viewer/printeditor/pp_print.h"

namespace ui = plat::ui;
namespace w = plat::ui::win;

namespace {
// The list control keeps a state image's index in bits 12 to 15: image 1 is the empty check box,
// image 2 the ticked one.
constexpr w::UINT kUnchecked = 0x1000, kChecked = 0x2000;
}

std::wstring PrintPageCategoryName(int category) {
  static std::once_flag once;
  static std::wstring names[4];
  std::call_once(once, [] {
    const unsigned ids[4] = {3282, 3283, 3284, 65278};
    for (int i = 0; i < 4; ++i) names[i] = PPText(ids[i]);
  });
  return category >= 0 && category < 4 ? names[category] : std::wstring();
}

CPrintPageListDlg::CPrintPageListDlg(Provider provider, int value, ui::Window* parent, std::wstring title)
    : CZorDialogEx(kTemplateId, parent), m_provider(std::move(provider)), m_value(value), m_title(std::move(title)) {
  PPKeepResourcesLinked();
}

CPrintPageListDlg::~CPrintPageListDlg() {
  if (m_list.m_hWnd) m_list.UnsubclassWindow();
}

bool CPrintPageListDlg::MayTick(int row) const {
  if (row < 0 || row >= static_cast<int>(m_rows.size())) return false;
  const SPrintPageListRow& r = m_rows[static_cast<std::size_t>(row)];
  // Refusing a row without a page also keeps null pointers out of the result, since OnOK does not
  // test for them.
  return r.dataFormat != 3 && r.page && r.page->GetCategory() != CPrintPageImpl::SignificantImages;
}

w::BOOL CPrintPageListDlg::OnInitDialog() {
  if (!m_provider) {
    EndDialog(w::IDCANCEL);
    return w::FALSE;
  }
  CZorDialogEx::OnInitDialog();
  m_rows.clear();
  m_provider(m_rows, m_value);
  for (int id : {int(kExport), int(kDelete), int(kSave)}) ui::ShowWindow(ui::GetDlgItem(m_hWnd, id), w::SW_HIDE);
  if (!m_title.empty()) ui::SetWindowText(m_hWnd, m_title.c_str());
  m_list.SubclassDlgItem(kList, this);
  // Only the first list: the dialog shortens by the second list's extra height.
  ui::Rect first{}, second{};
  ui::GetWindowRect(ui::GetDlgItem(m_hWnd, kList), &first);
  ui::GetWindowRect(ui::GetDlgItem(m_hWnd, kSecondList), &second);
  // With bottoms at 300 and 420 the shift is 120: the buttons move up and the dialog shrinks by
  // that much. Zero or less leaves the layout alone.
  const int shift = second.bottom - first.bottom;
  ui::ShowWindow(ui::GetDlgItem(m_hWnd, kSecondList), w::SW_HIDE);
  ui::ShowWindow(ui::GetDlgItem(m_hWnd, kAttention), w::SW_HIDE);
  if (shift > 0) {
    for (int id : {int(w::IDOK), int(w::IDCANCEL), int(kExport), int(kDelete), int(kSave)}) {
      const ui::Hwnd item = ui::GetDlgItem(m_hWnd, id);
      ui::Rect r{};
      ui::GetWindowRect(item, &r);
      ui::Point corner{r.left, r.top};
      // GetWindowRect gives screen coordinates, while a child window is placed in its parent's
      // client coordinates.
      ui::ScreenToClient(m_hWnd, &corner);
      ui::SetWindowPos(item, nullptr, corner.x, corner.y - shift, 0, 0, w::SWP_NOSIZE | w::SWP_NOZORDER);
    }
    ui::Rect dialog{};
    ui::GetWindowRect(m_hWnd, &dialog);
    ui::SetWindowPos(m_hWnd, nullptr, 0, 0, dialog.Width(), dialog.Height() - shift, w::SWP_NOMOVE | w::SWP_NOZORDER);
  }
  Fill();
  return w::TRUE;
}

void CPrintPageListDlg::Fill() {
  // Setting the state images below sends the same notifications as a click. The flag lets them
  // through; otherwise OnNotify would refuse them for rows that may not be ticked, and DICOM rows
  // would keep their check box.
  m_filling = true;
  m_list.DeleteAllItems();
  while (m_list.DeleteColumn(0)) {
  }
  m_list.SetExtendedStyle(w::LVS_EX_FULLROWSELECT | w::LVS_EX_CHECKBOXES | w::LVS_EX_SUBITEMIMAGES | w::LVS_EX_GRIDLINES);
  struct Column {
    unsigned text;
    const wchar_t* fixed;
    int width, format;
  };
  // The order must match the subitem numbers 0 to 7 written below. An entry with a fixed text
  // ignores its text id.
  const Column columns[] = {{3285, nullptr, 90, w::LVCFMT_LEFT},  {4102, nullptr, 20, w::LVCFMT_CENTER},
                            {0, L"*", 20, w::LVCFMT_CENTER},      {0, L"!", 20, w::LVCFMT_CENTER},
                            {4300, nullptr, 20, w::LVCFMT_CENTER}, {3286, nullptr, 80, w::LVCFMT_LEFT},
                            {3287, nullptr, 130, w::LVCFMT_RIGHT}, {3288, nullptr, 160, w::LVCFMT_LEFT}};
  int c = 0;
  for (const Column& col : columns) {
    const std::wstring heading = col.fixed ? col.fixed : PPText(col.text);
    m_list.InsertColumn(c++, heading.c_str(), col.format, col.width);
  }
  for (std::size_t i = 0; i < m_rows.size(); ++i) {
    const SPrintPageListRow& r = m_rows[i];
    const int row = m_list.InsertItem(static_cast<int>(i), PrintPageCategoryName(r.page ? r.page->GetCategory() : -1).c_str());
    m_list.SetItemData(row, reinterpret_cast<w::DWORD_PTR>(r.page));
    // The hidden mark, changeable or not; the data format; modified and unsaved-copy marks.
    m_list.SetItemText(row, 1, r.hidden ? L"\u2713" : (r.canChangeHidden ? L"\u25CB" : L""));
    m_list.SetItemText(row, 2, r.page && r.page->NeedsSave() ? L"*" : L"");
    m_list.SetItemText(row, 3, r.page && r.page->IsDerivedCopy() ? L"!" : L"");
    m_list.SetItemText(row, 4, !r.live ? L"" : r.dataFormat == 0 ? L"Z" : r.dataFormat == 3 ? L"D" : L"");
    m_list.SetItemText(row, 5, r.owner.c_str());
    m_list.SetItemText(row, 6, r.dateTime.c_str());
    m_list.SetItemText(row, 7, r.page ? r.page->GetTitleText(false, false, false).c_str() : L"");
    // DICOM objects have no check box; no row is ticked at the start.
    m_list.SetItemState(row, r.dataFormat == 3 ? 0 : kUnchecked, w::LVIS_STATEIMAGEMASK);
  }
  // Done after the rows are in, as this sizing measures their texts as well as the heading; it
  // replaces the widths from the table.
  for (int i = 0; i < c; ++i) m_list.SetColumnWidth(i, w::LVSCW_AUTOSIZE_USEHEADER);
  m_filling = false;
}

w::BOOL CPrintPageListDlg::OnNotify(w::WPARAM wParam, w::LPARAM lParam, w::LRESULT* pResult) {
  auto* hdr = reinterpret_cast<w::NMHDR*>(lParam);
  if (hdr && static_cast<int>(hdr->idFrom) == kList && hdr->code == w::LVN_ITEMCHANGING && !m_filling) {
    const auto* change = reinterpret_cast<w::NMLISTVIEW*>(lParam);
    // From unticked to ticked, 0x1000 ^ 0x2000 is 0x3000, inside the state-image bits. A change of
    // selection or focus alone leaves those bits zero and goes on to the base class.
    const bool checkChange = (change->uChanged & w::LVIF_STATE) &&
                             ((change->uNewState ^ change->uOldState) & w::LVIS_STATEIMAGEMASK);
    if (checkChange && !MayTick(change->iItem)) {
      // The list control drops the change when the notification's result is TRUE; the returned
      // TRUE marks the message as handled.
      if (pResult) *pResult = w::TRUE;  // refused
      return w::TRUE;
    }
  }
  return CZorDialogEx::OnNotify(wParam, lParam, pResult);
}

// The ticks are kept in the control alone, so they are read before EndDialog.
void CPrintPageListDlg::OnOK() {
  m_result.clear();
  for (int i = 0; i < m_list.GetItemCount() && i < static_cast<int>(m_rows.size()); ++i)
    if (m_rows[static_cast<std::size_t>(i)].dataFormat != 3 &&
        m_list.GetItemState(i, w::LVIS_STATEIMAGEMASK) == kChecked)
      m_result.push_back(m_rows[static_cast<std::size_t>(i)].page);
  EndDialog(w::IDOK);
}
