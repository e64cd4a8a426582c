/*
 * Turns calls on framework window objects into window-API calls on their handles. Most wrappers
 * pass their window through H and return the API's result unchanged or cast. List, header and
 * combo box operations travel as messages, and the item structures built here live on the stack,
 * which works because the send returns only after the control has handled the message. A few
 * wrappers add logic of their own, such as the radio button scan and the state image arithmetic.
 * The table has no data members, so no call depends on an earlier one.
 */
#include "viewer/layouts/mfc_wrapper.h"

#include "platform/ui/controls/controls.h"
#include "platform/ui/dialog.h"
#include "platform/ui/framework/frame.h"
#include "platform/ui/window.h"

namespace ui = plat::ui;
namespace win = plat::ui::win;

namespace {
// Maps a null window to a null handle, so the wrappers that use it can take a null window without
// dereferencing it; the API then decides the result.
ui::Hwnd H(ui::Window* w) {
  return w ? w->m_hWnd : nullptr;
}
}  // namespace

CMFCWrapper& CMFCWrapper::Instance() {
  // The static pointer is initialised once, even when threads race for the first call. Because the
  // object is never deleted, destructors of other static objects can still call it at exit.
  static CMFCWrapper* instance = new CMFCWrapper;  // never destroyed
  return *instance;
}

void CMFCWrapper::GetClientRect(Window* w, Rect* rect) {
  ui::GetClientRect(H(w), rect);
}
void CMFCWrapper::GetWindowRect(Window* w, Rect* rect) {
  ui::GetWindowRect(H(w), rect);
}
win::LRESULT CMFCWrapper::SendMessage(Window* w, UINT message, WPARAM wParam, LPARAM lParam) {
  return ui::SendMessage(H(w), message, wParam, lParam);
}
win::BOOL CMFCWrapper::PostMessage(Window* w, UINT message, WPARAM wParam, LPARAM lParam) {
  return ui::PostMessage(H(w), message, wParam, lParam);
}
ui::Window* CMFCWrapper::GetDlgItem(Window* w, int id) {
  return ui::Window::FromHandle(ui::GetDlgItem(H(w), id));
}
void CMFCWrapper::CheckRadioButton(Window* w, int first, int last, int check) {
  ui::CheckRadioButton(H(w), first, last, check);
}
int CMFCWrapper::GetCheckedRadioButton(Window* w, int first, int last) {
  // Scans the identifiers in ascending order and stops at the first button with a non-zero state.
  // With 10 to 12 and only 11 checked it returns 11; with none checked, or first above last, it
  // returns 0.
  for (int id = first; id <= last; ++id)
    if (ui::IsDlgButtonChecked(H(w), id)) return id;
  return 0;
}
win::BOOL CMFCWrapper::EnableWindow(Window* w, BOOL enable) {
  return ui::EnableWindow(H(w), enable);
}
int CMFCWrapper::GetCurSel(Window* w) {
  return static_cast<int>(ui::SendMessage(H(w), win::CB_GETCURSEL, 0, 0));
}
win::BOOL CMFCWrapper::SetForegroundWindow(Window* w) {
  return ui::SetForegroundWindow(H(w));
}
win::BOOL CMFCWrapper::IsIconic(Window* w) {
  return ui::IsIconic(H(w));
}
ui::Window* CMFCWrapper::GetParent(Window* w) {
  // Asks the window object itself rather than its handle, so null has to be tested here instead of
  // in H.
  return w ? w->GetParent() : nullptr;
}
win::BOOL CMFCWrapper::IsRectEmpty(const Rect& rect) {
  return rect.IsEmpty() ? win::TRUE : win::FALSE;
}
win::BOOL CMFCWrapper::IsWindowVisible(Window* w) {
  return ui::IsWindowVisible(H(w));
}
void CMFCWrapper::MoveWindow(Window* w, const Rect& rect, BOOL repaint) {
  // The API takes a position and a size, not two corners: left 10 and right 110 become x 10 and
  // width 100.
  ui::MoveWindow(H(w), rect.left, rect.top, rect.Width(), rect.Height(), repaint);
}
void CMFCWrapper::SetWindowText(Window* w, const wchar_t* text) {
  ui::SetWindowText(H(w), text);
}
win::BOOL CMFCWrapper::SetWindowPos(Window* w, Hwnd insertAfter, int x, int y, int cx, int cy, UINT flags) {
  return ui::SetWindowPos(H(w), insertAfter, x, y, cx, cy, flags);
}
ui::Hwnd CMFCWrapper::SetFocus(Window* w) {
  return ui::SetFocus(H(w));
}
ui::Hwnd CMFCWrapper::FindWindow(const wchar_t* className, const wchar_t* title) {
  return ui::FindWindow(className, title);
}
win::BOOL CMFCWrapper::ShowWindow(Window* w, int command) {
  return ui::ShowWindow(H(w), command);
}
win::BOOL CMFCWrapper::IsWindow(Hwnd hwnd) {
  return ui::IsWindow(hwnd);
}
win::BOOL CMFCWrapper::SetForegroundWindow(Hwnd hwnd) {
  return ui::SetForegroundWindow(hwnd);
}
ui::Window* CMFCWrapper::GetMainWnd() {
  ui::App* app = ui::GetApp();
  // Null both when there is no application object and when the application has no main window yet.
  return app ? app->m_pMainWnd : nullptr;
}
ui::Window* CMFCWrapper::GetParentFrame(Window* w) {
  return w ? ui::GetParentFrame(w) : nullptr;
}
int CMFCWrapper::GetColumnWidth(Window* list, int column) {
  return static_cast<int>(ui::SendMessage(H(list), win::LVM_GETCOLUMNWIDTH, static_cast<WPARAM>(column), 0));
}
int CMFCWrapper::GetWindowText(Window* w, wchar_t* buffer, int count) {
  return ui::GetWindowText(H(w), buffer, count);
}
win::BOOL CMFCWrapper::GetItem(Window* list, void* item) {
  return static_cast<BOOL>(ui::SendMessage(H(list), win::LVM_GETITEM, 0, reinterpret_cast<LPARAM>(item)));
}
win::LPARAM CMFCWrapper::GetItemData(Window* list, int item) {
  win::LVITEM lv;
  lv.mask = win::LVIF_PARAM;
  lv.iItem = item;
  // A failed read gives 0, which looks the same as an item whose stored value is 0.
  return ui::SendMessage(H(list), win::LVM_GETITEM, 0, reinterpret_cast<LPARAM>(&lv)) ? lv.lParam : 0;
}
int CMFCWrapper::GetHeaderItemCount(Window* header) {
  return static_cast<int>(ui::SendMessage(H(header), win::HDM_GETITEMCOUNT, 0, 0));
}
win::BOOL CMFCWrapper::SetBkColor(Window* list, win::COLORREF colour) {
  return static_cast<BOOL>(ui::SendMessage(H(list), win::LVM_SETBKCOLOR, 0, static_cast<LPARAM>(colour)));
}
int CMFCWrapper::GetWindowTextLength(Window* w) {
  return ui::GetWindowTextLength(H(w));
}
std::wstring CMFCWrapper::GetDlgItemText(Window* dialog, int id) {
  return ui::GetDlgItemText(H(dialog), id);
}
win::UINT CMFCWrapper::IsDlgButtonChecked(Window* dialog, int id) {
  return ui::IsDlgButtonChecked(H(dialog), id);
}
int CMFCWrapper::GetItemCount(Window* list) {
  return static_cast<int>(ui::SendMessage(H(list), win::LVM_GETITEMCOUNT, 0, 0));
}
void CMFCWrapper::SetRedraw(Window* w, BOOL redraw) {
  ui::SendMessage(H(w), win::WM_SETREDRAW, static_cast<WPARAM>(redraw), 0);
}
win::BOOL CMFCWrapper::DeleteAllItems(Window* list) {
  return static_cast<BOOL>(ui::SendMessage(H(list), win::LVM_DELETEALLITEMS, 0, 0));
}
int CMFCWrapper::InsertItem(Window* list, int item, const wchar_t* text) {
  win::LVITEM lv;
  lv.mask = win::LVIF_TEXT;
  lv.iItem = item;
  // The structure's text pointer is not const because it also serves reads; an insert only reads
  // the text, so the cast does not lead to a write.
  lv.pszText = const_cast<wchar_t*>(text);
  return static_cast<int>(ui::SendMessage(H(list), win::LVM_INSERTITEM, 0, reinterpret_cast<LPARAM>(&lv)));
}
win::BOOL CMFCWrapper::SetItemImage(Window* list, int item, int image) {
  win::LVITEM lv;
  // The mask limits the change to the image, so the item's text and data stay as they were.
  lv.mask = win::LVIF_IMAGE;
  lv.iItem = item;
  lv.iImage = image;
  return static_cast<BOOL>(ui::SendMessage(H(list), win::LVM_SETITEM, 0, reinterpret_cast<LPARAM>(&lv)));
}
win::BOOL CMFCWrapper::SetItemState(Window* list, int item, UINT state, UINT mask) {
  win::LVITEM lv;
  lv.state = state;
  lv.stateMask = mask;
  // Here the item index goes in wParam and not in the structure, unlike the other item messages
  // above.
  return static_cast<BOOL>(
      ui::SendMessage(H(list), win::LVM_SETITEMSTATE, static_cast<WPARAM>(item), reinterpret_cast<LPARAM>(&lv)));
}
win::BOOL CMFCWrapper::InvalidateRect(Window* w, const Rect* rect, BOOL erase) {
  return ui::InvalidateRect(H(w), rect, erase);
}
win::BOOL CMFCWrapper::UpdateWindow(Window* w) {
  return ui::UpdateWindow(H(w));
}
ui::Window* CMFCWrapper::GetHeaderCtrl(Window* list) {
  // The reply is the header's handle as an integer, so it is cast back and then mapped to a window
  // object.
  return ui::Window::FromHandle(
      reinterpret_cast<ui::Hwnd>(ui::SendMessage(H(list), win::LVM_GETHEADER, 0, 0)));
}
win::BOOL CMFCWrapper::UpdateData(Window* w, BOOL saveAndValidate) {
  // The data exchange belongs to dialogs, so the type is checked at run time. A null window or one
  // that is not a dialog gives FALSE.
  auto* dialog = dynamic_cast<ui::Dialog*>(w);
  return dialog ? dialog->UpdateData(saveAndValidate) : win::FALSE;
}
int CMFCWrapper::GetStateImage(Window* list, int item) {
  const auto state = static_cast<UINT>(
      ui::SendMessage(H(list), win::LVM_GETITEMSTATE, static_cast<WPARAM>(item), win::LVIS_STATEIMAGEMASK));
  // The state image sits in bits 12 to 15 and counts from 1, with 0 for none. State 0x2000 gives 2
  // - 1 = 1, 0x1000 gives 0, and an item without a state image gives -1.
  return static_cast<int>((state & win::LVIS_STATEIMAGEMASK) >> 12) - 1;
}
win::LPARAM CMFCWrapper::GetItemDataOf(Window* list, int item) {
  // Goes through the virtual GetItemData, so a derived table that overrides that method changes
  // this one too.
  return GetItemData(list, item);
}
win::BOOL CMFCWrapper::EndDialog(Window* dialog, int result) {
  return ui::EndDialog(H(dialog), result);
}
win::BOOL CMFCWrapper::BringWindowToTop(Window* w) {
  return ui::BringWindowToTop(H(w));
}
