/*
 * Builds the preferences property sheet with its twelve pages, two owner-drawn colour controls,
 * and separate dialogs for hanging protocol choices and the VOI LUT question. A page's Init copies
 * live options into its controls, often by way of a working copy, control events edit those, and
 * Store writes them back. The sheet reaches Store through OnApply on each page that has a window,
 * then saves the preferences and refreshes the views. Calls into the rest of the viewer go through
 * one shared, lock-guarded set of callbacks; an unset one is skipped or replaced by a default.
 */
#include "viewer/commands/user_preferences_sheet.h"

#include <algorithm>
#include <mutex>

#include "platform/ui/commdlg/commdlg.h"
#include "platform/ui/controls/controls.h"
#include "platform/ui/dialog.h"
#include "platform/ui/gdi.h"
#include "platform/ui/monitors.h"
#include "platform/ui/window.h"
#include "viewer/commands/preference_page_rules.h"
#include "viewer/core/trans_box.h"
#include "viewer/core/trans_engine.h"
#include "viewer/foundation/control_file.h"
#include "viewer/foundation/control_section.h"
#include "viewer/model/image_palette.h"
#include "viewer/model/modality.h"
#include "viewer/model/slice.h"
#include "viewer/print/navigator_options.h"
#include "viewer/settings/app_settings.h"
#include "viewer/settings/monitor_settings.h"
#include "viewer/settings/scroll_options.h"
#include "viewer/settings/settings_resources.h"
#include "viewer/settings/shp_options.h"
#include "viewer/settings/user_preferences.h"
#include "viewer/ui/color_scheme.h"

namespace ui = plat::ui;
namespace win = plat::ui::win;
using namespace prefs_rules;

const unsigned char* ViewerCommandsResourcePack(std::size_t* size);

namespace {

// The pack's function is called for the call itself, and the comma operator drops its result. The
// function-local static makes this happen once, on first use, even when several threads arrive
// together.
void EnsureResources() {
  static const bool linked = (ViewerCommandsResourcePack(nullptr), true);
  (void)linked;
}

// Ensures the resources itself, so it can be the first call of all, as in the sheet's constructor,
// where the title is loaded before a page exists.
std::wstring Text(unsigned id) {
  EnsureResources();
  return CTransEngine::GetInstance()->LoadString(id);
}

// A function-local static, so the lock exists at first use whatever order the source files
// initialise in. Services() hands out a bare reference; touch it only while holding this lock.
std::mutex& ServicesLock() {
  static std::mutex lock;
  return lock;
}
SPreferencesServices& Services() {
  static SPreferencesServices services;
  return services;
}

void Message(ui::Hwnd owner, unsigned id, unsigned style = win::MB_OK | win::MB_ICONEXCLAMATION) {
  TransMessageBoxEx(owner, Text(id).c_str(), L"", style, 1);
}

}  // namespace

void SetPreferencesServices(SPreferencesServices services) {
  std::lock_guard<std::mutex> hold(ServicesLock());
  Services() = std::move(services);
}

// Returns a copy made under the lock. Callers run a callback with the lock released, so the
// callback may itself get or set the services without deadlock, and a replacement made meanwhile
// does not pull the function away under it.
SPreferencesServices GetPreferencesServices() {
  std::lock_guard<std::mutex> hold(ServicesLock());
  return Services();
}

// The monitor page falls back on this when no monitors callback is set. Positions are those of the
// virtual desktop, so x or y can be negative for a screen left of or above the primary one.
std::vector<SMonitor> CollectDisplayMonitors() {
  std::vector<SMonitor> monitors;
  for (const ui::MonitorDesc& d : ui::CurrentDisplays().monitors) {
    // A mirroring device repeats another screen; counting it would add a monitor that is not
    // there.
    if (d.mirroring) continue;
    SMonitor m;
    m.device = d.deviceName;
    m.description = d.adapterName;
    m.x = d.rect.left;
    m.y = d.rect.top;
    m.width = d.rect.Width();
    m.height = d.rect.Height();
    m.bitsPerPixel = d.bitsPerPixel;
    // At most 8 bits without a system palette: a grayscale display.
    m.colorKind = d.bitsPerPixel <= 8 && d.paletteEntries == 0 ? 2 : 0;
    monitors.push_back(m);
  }
  return monitors;
}

// ---- CPreferencesPage

CPreferencesPage::CPreferencesPage(win::UINT templateId) : CZorPropertyPage(templateId, 0) {
  EnsureResources();
}

ui::Hwnd CPreferencesPage::Item(int id) const { return ui::GetDlgItem(m_hWnd, id); }
bool CPreferencesPage::Checked(int id) const {
  return ui::IsDlgButtonChecked(m_hWnd, id) == win::BST_CHECKED;
}
void CPreferencesPage::Check(int id, bool on) {
  ui::CheckDlgButton(m_hWnd, id, on ? win::BST_CHECKED : win::BST_UNCHECKED);
}
void CPreferencesPage::Enable(int id, bool on) { ui::EnableWindow(Item(id), on ? win::TRUE : win::FALSE); }
void CPreferencesPage::Show(int id, bool on) {
  ui::ShowWindow(Item(id), on ? win::SW_SHOW : win::SW_HIDE);
}
// Marks the page as edited and lights Apply. While Init fills the controls this does nothing,
// since setting an edit field's text raises the same notification as typing.
void CPreferencesPage::Changed() {
  if (m_initialising) return;
  m_changed = true;
  SetModified(win::TRUE);
}

int CPreferencesPage::ComboSelection(int id) const {
  return static_cast<int>(ui::SendMessage(Item(id), win::CB_GETCURSEL, 0, 0));
}

// Text of the selected entry, or empty without a selection. CB_GETLBTEXT takes no buffer size and
// also writes the terminating null, so the buffer is one longer than the reported length and cut
// back afterwards: for "Dash" it holds 5 characters, then 4. An error length of -1 counts as 0.
std::wstring CPreferencesPage::ComboText(int id) const {
  const int sel = ComboSelection(id);
  if (sel < 0) return {};
  const int length = static_cast<int>(
      ui::SendMessage(Item(id), win::CB_GETLBTEXTLEN, static_cast<win::WPARAM>(sel), 0));
  std::wstring text(static_cast<std::size_t>(std::max(length, 0)) + 1, L'\0');
  ui::SendMessage(Item(id), win::CB_GETLBTEXT, static_cast<win::WPARAM>(sel),
                  reinterpret_cast<win::LPARAM>(text.data()));
  text.resize(static_cast<std::size_t>(std::max(length, 0)));
  return text;
}

void CPreferencesPage::FillCombo(int id, const std::vector<std::wstring>& texts) {
  ui::SendMessage(Item(id), win::CB_RESETCONTENT, 0, 0);
  for (const std::wstring& t : texts)
    ui::SendMessage(Item(id), win::CB_ADDSTRING, 0, reinterpret_cast<win::LPARAM>(t.c_str()));
}

// Selects by text, since a sorted combo box can hold entries in another order than they were
// added. Starting at -1 searches the whole list; a text that is not found selects the first entry.
void CPreferencesPage::SelectComboText(int id, const std::wstring& text) {
  const int at = static_cast<int>(ui::SendMessage(Item(id), win::CB_FINDSTRINGEXACT,
                                                  static_cast<win::WPARAM>(-1),
                                                  reinterpret_cast<win::LPARAM>(text.c_str())));
  ui::SendMessage(Item(id), win::CB_SETCURSEL, static_cast<win::WPARAM>(at < 0 ? 0 : at), 0);
}

int CPreferencesPage::SliderPosition(int id) const {
  return static_cast<int>(ui::SendMessage(Item(id), win::TBM_GETPOS, 0, 0));
}
// TBM_SETPOS raises no WM_HSCROLL, so setting the position here does not come back through
// OnSlider.
void CPreferencesPage::SetSlider(int id, int position) {
  ui::SendMessage(Item(id), win::TBM_SETPOS, win::TRUE, position);
}

// The tooltip window is made on the first request. If it cannot be created the pointer is dropped,
// so the page works on without tips and the next call tries again. An empty text makes the
// control's own caption the tip.
void CPreferencesPage::AddToolTip(int id, const std::wstring& text) {
  if (!m_tips) {
    m_tips = std::make_unique<ui::ToolTipCtrl>();
    if (!m_tips->Create(this)) {
      m_tips.reset();
      return;
    }
  }
  const std::wstring tip = text.empty() ? ui::GetWindowText(Item(id)) : text;
  if (ui::Window* control = ui::Window::FromHandle(Item(id))) m_tips->AddTool(control, tip.c_str());
}

int CPreferencesPage::ToolTipCount() const { return m_tips ? m_tips->GetToolCount() : 0; }

// The order matters: the base sets the page up, Init runs with notifications muted, and the change
// marks are cleared last, so a freshly opened page counts as unedited whatever its setup did.
win::BOOL CPreferencesPage::OnInitDialog() {
  CZorPropertyPage::OnInitDialog();
  m_initialising = true;
  Init();
  m_initialising = false;
  m_changed = false;
  SetModified(win::FALSE);
  return win::TRUE;
}

// Store may refuse, for example over an empty colour list. The base is then not called, and the
// sheet takes the FALSE as a sign to stop applying and bring this page forward.
win::BOOL CPreferencesPage::OnApply() {
  if (!Store()) return win::FALSE;
  return CZorPropertyPage::OnApply();
}

// Codes are numbered per control class, so a code alone does not tell the class: CBN_SELCHANGE and
// LBN_SELCHANGE are both 1. A page with a list box must therefore test the id before it relies on
// this default.
void CPreferencesPage::OnControl(int, int code) {
  if (code == win::BN_CLICKED || code == win::CBN_SELCHANGE || code == win::EN_CHANGE) Changed();
}

// lParam holds the control's window handle and is zero for menus and accelerators, which go to the
// base. Notifications raised while Init fills the controls go there too and do not reach
// OnControl.
win::BOOL CPreferencesPage::OnCommand(win::WPARAM wParam, win::LPARAM lParam) {
  const int id = static_cast<int>(win::LOWORD(wParam));
  const int code = static_cast<int>(win::HIWORD(wParam));
  if (lParam != 0 && !m_initialising) {
    OnControl(id, code);
    return win::TRUE;
  }
  return CZorPropertyPage::OnCommand(wParam, lParam);
}

// A spin button sends UDN_DELTAPOS before its position changes. OnSpin gets the proposed step with
// its sign, and a nonzero result cancels the control's own change.
win::BOOL CPreferencesPage::OnNotify(win::WPARAM wParam, win::LPARAM lParam,
                                     win::LRESULT* pResult) {
  auto* header = reinterpret_cast<win::NMHDR*>(lParam);
  if (header && header->code == win::UDN_DELTAPOS) {
    auto* change = reinterpret_cast<win::NMUPDOWN*>(lParam);
    OnSpin(static_cast<int>(header->idFrom), change->iDelta);
    *pResult = 1;  // the page sets the value itself
    return win::TRUE;
  }
  return CZorPropertyPage::OnNotify(wParam, lParam, pResult);
}

// Trackbars report through WM_HSCROLL with their handle in lParam, while a window's own scroll bar
// sends zero there. Owner-draw messages go to the parent of a control, so they are caught here and
// told apart by control id. WM_MEASUREITEM can arrive while the dialog is still creating its
// controls, so OnMeasureItem must work before Init has run.
win::LRESULT CPreferencesPage::WindowProc(win::UINT message, win::WPARAM wParam,
                                          win::LPARAM lParam) {
  if (message == win::WM_HSCROLL && lParam != 0 && !m_initialising) {
    OnSlider(ui::GetDlgCtrlID(reinterpret_cast<ui::Hwnd>(lParam)));
    return 0;
  }
  if (message == win::WM_DRAWITEM && lParam != 0) {
    OnDrawItem(*reinterpret_cast<win::DRAWITEMSTRUCT*>(lParam));
    return win::TRUE;
  }
  if (message == win::WM_MEASUREITEM && lParam != 0) {
    OnMeasureItem(*reinterpret_cast<win::MEASUREITEMSTRUCT*>(lParam));
    return win::TRUE;
  }
  return CZorPropertyPage::WindowProc(message, wParam, lParam);
}

// ---- CListBoxEBX

int CListBoxEBX::GetCount() const {
  return static_cast<int>(ui::SendMessage(m_list, win::LB_GETCOUNT, 0, 0));
}
int CListBoxEBX::GetCurSel() const {
  return static_cast<int>(ui::SendMessage(m_list, win::LB_GETCURSEL, 0, 0));
}
void CListBoxEBX::SetCurSel(int index) {
  ui::SendMessage(m_list, win::LB_SETCURSEL, static_cast<win::WPARAM>(index), 0);
}

// Adds a row and ties a record to it through the item data. An index of -1 appends, and one equal
// to the count is still accepted; a larger one, or a failed insert, gives -1 and leaves no record
// behind.
int CListBoxEBX::InsertItem(const wchar_t* text, int index, long background, long textColour,
                            long a, long b, long enabled, long c) {
  if (index > GetCount()) return -1;
  const int at = static_cast<int>(ui::SendMessage(m_list, win::LB_INSERTSTRING,
                                                  static_cast<win::WPARAM>(index),
                                                  reinterpret_cast<win::LPARAM>(text ? text : L"")));
  if (at < 0) return -1;
  // Each record has its own allocation, so its address stays fixed when the vector grows and the
  // rows can keep pointing at it. The vector is in order of insertion, not of rows, so go through
  // the item data to find a row's record. Slot 0 is the background and slot 4 the enabled flag.
  m_records.push_back(std::make_unique<Record>(Record{background, textColour, a, b, enabled, c}));
  ui::SendMessage(m_list, win::LB_SETITEMDATA, static_cast<win::WPARAM>(at),
                  reinterpret_cast<win::LPARAM>(m_records.back().get()));
  return at;
}

// An index of -1 means the current selection. With nothing selected LB_GETCURSEL gives -1 again,
// and the range check turns that into null. The record still belongs to m_records and ends with
// DeleteItem or ResetContent.
CListBoxEBX::Record* CListBoxEBX::GetItemRecord(int index) {
  const int count = GetCount();
  if (count <= 0) return nullptr;
  if (index == -1) index = GetCurSel();
  if (index < 0 || index >= count) return nullptr;
  return reinterpret_cast<Record*>(
      ui::SendMessage(m_list, win::LB_GETITEMDATA, static_cast<win::WPARAM>(index), 0));
}

// The record is fetched first, because the item data is gone once the row is deleted. The row goes
// before its record, so no row is left pointing at freed memory. An index of -1 is refused here,
// although GetItemRecord would take it as the selection.
bool CListBoxEBX::DeleteItem(int index) {
  Record* record = GetItemRecord(index);
  if (!record || index < 0) return false;
  ui::SendMessage(m_list, win::LB_DELETESTRING, static_cast<win::WPARAM>(index), 0);
  m_records.erase(std::remove_if(m_records.begin(), m_records.end(),
                                 [&](const std::unique_ptr<Record>& r) { return r.get() == record; }),
                  m_records.end());
  return true;
}

// The colour lives only in the record, where the list box cannot see it change, so the repaint has
// to be asked for.
bool CListBoxEBX::SetItemColour(win::COLORREF colour, int index) {
  Record* record = GetItemRecord(index);
  if (!record) return false;
  (*record)[0] = static_cast<long>(colour);
  ui::InvalidateRect(m_list, nullptr, win::TRUE);
  return true;
}

// Rows go before records here too, so a repaint in between cannot follow a pointer to a freed
// record.
void CListBoxEBX::ResetContent() {
  ui::SendMessage(m_list, win::LB_RESETCONTENT, 0, 0);
  m_records.clear();
}

// The window is subclassed once; a repeated call only replaces the handle that messages are sent
// to.
void CListBoxEBX::Attach(ui::Hwnd list) {
  m_list = list;
  if (list && !m_hWnd) SubclassWindow(list);
}

// Paints the area behind the rows black and returns 1 to tell Windows that erasing is done. A
// change of system colours needs a repaint because rows marked kWindowColour look their colour up
// at drawing time.
win::LRESULT CListBoxEBX::WindowProc(win::UINT message, win::WPARAM wParam, win::LPARAM lParam) {
  if (message == win::WM_ERASEBKGND) {
    ui::Rect client;
    ui::GetClientRect(m_hWnd, &client);
    win::HBRUSH black = ui::CreateSolidBrush(0);
    ui::FillRect(reinterpret_cast<win::HDC>(wParam), &client, black);
    ui::DeleteObject(black);
    return 1;
  }
  if (message == win::WM_SYSCOLORCHANGE) ui::InvalidateRect(m_hWnd, nullptr, win::TRUE);
  return ui::Window::WindowProc(message, wParam, lParam);
}

// The row height is the configured height, or else that of the measured text, plus 6: an "M" 16
// pixels high gives 22. The 13 remains when no device context can be had or measured.
void CListBoxEBX::MeasureItem(win::MEASUREITEMSTRUCT& item) const {
  int height = m_itemHeight;
  if (height <= 0) {
    // The height of "M" in a context of the list box, with that context's font.
    height = 13;
    if (win::HDC dc = ui::GetDC(m_list)) {
      ui::Size size{};
      if (ui::GetTextExtentPoint32(dc, L"M", 1, &size)) height = size.cy;
      ui::ReleaseDC(m_list, dc);
    }
  }
  item.itemHeight = static_cast<win::UINT>(height + 6);
}

// Paints one row from its record. An enabled row is a plain swatch, with an edge when focused or
// selected. A disabled one keeps the true colour in a 3 pixel border and shows the dimmed colour
// inside. A row counts as disabled when its own flag is zero or the whole list box is disabled.
void CListBoxEBX::DrawItem(win::DRAWITEMSTRUCT& item) {
  // Windows sends an item id of -1 when an empty list box gets the focus; there is no record to
  // read then.
  if (static_cast<int>(item.itemID) < 0 || item.itemID == static_cast<win::UINT>(-1)) return;
  const Record* record = reinterpret_cast<const Record*>(item.itemData);
  if (!record) return;
  const win::COLORREF background =
      (*record)[0] == kWindowColour ? ui::GetSysColor(win::COLOR_WINDOW)
                                    : static_cast<win::COLORREF>((*record)[0]);
  const bool enabled = (*record)[4] != 0 && ui::IsWindowEnabled(m_list);
  win::COLORREF fill = background;
  if (!enabled) {
    // Dimmed against a blank (black) bitmap: 205/256 of the swatch.
    auto dim = [](int v) { return (205 * v + 50 * 0) / 256; };
    // A full channel of 255 becomes 205 * 255 / 256 = 204, rounded down, and 0 stays 0.
    fill = win::RGB(static_cast<std::uint8_t>(dim(win::GetRValue(background))),
                    static_cast<std::uint8_t>(dim(win::GetGValue(background))),
                    static_cast<std::uint8_t>(dim(win::GetBValue(background))));
  }
  win::HBRUSH brush = ui::CreateSolidBrush(background);
  ui::FillRect(item.hDC, &item.rcItem, brush);
  ui::DeleteObject(brush);
  if (!enabled) {
    ui::Rect inner = item.rcItem;
    inner.left += 3;
    inner.top += 3;
    inner.right -= 3;
    inner.bottom -= 3;
    win::HBRUSH dimmed = ui::CreateSolidBrush(fill);
    ui::FillRect(item.hDC, &inner, dimmed);
    ui::DeleteObject(dimmed);
  } else if (item.itemState & (win::ODS_FOCUS | win::ODS_SELECTED)) {
    ui::Rect r = item.rcItem;
    // Focus rectangles are drawn by XOR, so drawing the same one twice would erase it. Shrinking
    // each by a pixel gives a 3 pixel edge instead.
    for (int i = 0; i < 3; ++i) {
      ui::DrawFocusRect(item.hDC, &r);
      r.left += 1;
      r.top += 1;
      r.right -= 1;
      r.bottom -= 1;
    }
  }
}

// ---- CColourPickerCB

const std::vector<std::pair<std::wstring, win::COLORREF>>& CColourPickerCB::NamedColours() {
  // The values are COLORREF, with red in the lowest byte: 0x007FFF is red 255, green 127, blue 0.
  // The order matters as well, because the overlay page stores the chosen position as the default
  // colour index; moving an entry changes what a stored index means.
  static const std::vector<std::pair<std::wstring, win::COLORREF>> colours = {
      {L"White", 0xFFFFFF}, {L"Grey", 0x7F7F7F}, {L"Red", 0x0000FF},
      {L"Orange", 0x007FFF}, {L"Yellow", 0x00FFFF}, {L"Green", 0x00FF00},
      {L"Cyan", 0xFFFF00}, {L"Blue", 0xFF0000}, {L"Fuchsia", 0xFF00FF}};
  return colours;
}

void CColourPickerCB::Attach(ui::Hwnd combo) {
  m_combo = combo;
  if (combo && !m_hWnd) SubclassWindow(combo);
}

// PaintClosed covers the whole client area, so the system's own drawing is bypassed and erasing is
// reported as done, which avoids a flash of background before the paint.
win::LRESULT CColourPickerCB::WindowProc(win::UINT message, win::WPARAM wParam, win::LPARAM lParam) {
  if (message == win::WM_PAINT) {
    win::PAINTSTRUCT paint;
    win::HDC dc = ui::BeginPaint(m_hWnd, &paint);
    PaintClosed(dc);
    ui::EndPaint(m_hWnd, &paint);
    return 0;
  }
  if (message == win::WM_ERASEBKGND) return 1;
  return ui::Window::WindowProc(message, wParam, lParam);
}

// Draws from back to front: background, drop button, arrow, swatch, outer frame. The two helpers
// each create and delete their own brush, so no GDI object outlives a call.
void CColourPickerCB::PaintClosed(win::HDC dc) {
  ui::Rect client;
  ui::GetClientRect(m_hWnd, &client);
  auto fill = [dc](const ui::Rect& r, win::COLORREF c) {
    win::HBRUSH b = ui::CreateSolidBrush(c);
    ui::FillRect(dc, &r, b);
    ui::DeleteObject(b);
  };
  auto frame = [dc](const ui::Rect& r, win::COLORREF c) {
    win::HBRUSH b = ui::CreateSolidBrush(c);
    ui::FrameRect(dc, &r, b);
    ui::DeleteObject(b);
  };
  fill(client, GetSchemeColor(static_cast<int>(0x80000140)));
  const bool dropped = ui::SendMessage(m_hWnd, win::CB_GETDROPPEDSTATE, 0, 0) != 0;
  const bool enabled = ui::IsWindowEnabled(m_hWnd) != 0;
  const int width = ui::GetSystemMetrics(win::SM_CXMENUCHECK);
  ui::Rect button{client.right - 2 - width, client.top + 2, client.right - 2, client.bottom - 2};
  if (!enabled) {
    fill(button, GetSchemeColor(static_cast<int>(0x8000002D)));
  } else {
    // Shaded from the first colour at the top to the second at the bottom.
    const win::COLORREF top = GetSchemeColor(static_cast<int>(dropped ? 0x80000028 : 0x80000020));
    const win::COLORREF bottom = GetSchemeColor(static_cast<int>(dropped ? 0x80000029 : 0x80000021));
    // Each one-pixel row blends the two colours linearly: with 200 at the top, 100 at the bottom
    // and a height of 20, row 10 gets 200 - 100 * 10 / 20 = 150. The minimum of 1 keeps the
    // divisor from being zero.
    const int h = std::max(button.Height(), 1);
    for (int y = 0; y < button.Height(); ++y) {
      auto mix = [&](int a, int b) { return static_cast<std::uint8_t>(a + (b - a) * y / h); };
      fill(ui::Rect{button.left, button.top + y, button.right, button.top + y + 1},
           win::RGB(mix(win::GetRValue(top), win::GetRValue(bottom)),
                    mix(win::GetGValue(top), win::GetGValue(bottom)),
                    mix(win::GetBValue(top), win::GetBValue(bottom))));
    }
  }
  frame(button, GetSchemeColor(static_cast<int>(0x80000142)));
  // The down arrow.
  const int cx = (button.left + button.right) / 2, cy = (button.top + button.bottom) / 2;
  // Rows of 7, 5 and 3 pixels, each moved in by one on both sides, form the triangle.
  for (int i = 0; i < 3; ++i)
    fill(ui::Rect{cx - 3 + i, cy - 1 + i, cx + 4 - i, cy + i}, GetSchemeColor(static_cast<int>(0x80000015)));
  const int sel = static_cast<int>(ui::SendMessage(m_hWnd, win::CB_GETCURSEL, 0, 0));
  // With no selection the middle keeps the background colour.
  if (sel >= 0) {
    const auto colour = static_cast<win::COLORREF>(
        ui::SendMessage(m_hWnd, win::CB_GETITEMDATA, static_cast<win::WPARAM>(sel), 0));
    fill(ui::Rect{client.left + 7, client.top + 5, button.left - 4, client.bottom - 5}, colour);
  }
  frame(client, GetSchemeColor(static_cast<int>(0x80000142)));
}

// The colour travels as item data, which both the closed box and the dropped list read. The
// position comes from CB_ADDSTRING because a sorted box may put the entry anywhere; a negative one
// means the entry was not added.
void CColourPickerCB::AddColour(const wchar_t* name, win::COLORREF colour) {
  const int at = static_cast<int>(
      ui::SendMessage(m_combo, win::CB_ADDSTRING, 0, reinterpret_cast<win::LPARAM>(name ? name : L"")));
  if (at >= 0)
    ui::SendMessage(m_combo, win::CB_SETITEMDATA, static_cast<win::WPARAM>(at),
                    static_cast<win::LPARAM>(colour));
}

// Each deletion moves the remaining entries up, so the next one to delete is again at 0.
void CColourPickerCB::RemoveAllColours() {
  while (ui::SendMessage(m_combo, win::CB_GETCOUNT, 0, 0) > 0)
    ui::SendMessage(m_combo, win::CB_DELETESTRING, 0, 0);
  ui::SetWindowText(m_combo, L"");
}

// Paints one entry of the dropped list. The swatch begins 2 pixels in from the left and top but
// runs to the right and bottom edges, so the highlight of a selected entry shows only as a strip
// on those two sides.
void CColourPickerCB::DrawItem(win::DRAWITEMSTRUCT& item) {
  if (item.itemID == static_cast<win::UINT>(-1)) return;
  win::HBRUSH back = ui::CreateSolidBrush(
      ui::GetSysColor((item.itemState & win::ODS_SELECTED) ? win::COLOR_HIGHLIGHT : win::COLOR_WINDOW));
  ui::FillRect(item.hDC, &item.rcItem, back);
  ui::DeleteObject(back);
  ui::Rect bar = item.rcItem;
  bar.left += 2;
  bar.top += 2;
  win::HBRUSH colour = ui::CreateSolidBrush(static_cast<win::COLORREF>(item.itemData));
  ui::FillRect(item.hDC, &bar, colour);
  ui::DeleteObject(colour);
  win::HBRUSH black = ui::CreateSolidBrush(0);
  ui::FrameRect(item.hDC, &bar, black);
  ui::DeleteObject(black);
}

namespace {

// The colour is both input and output: it seeds the built-in dialog and is overwritten only on OK.
// A registered chooseColour callback replaces the dialog, and its answer is returned as it is.
bool ChooseColour(ui::Window* parent, win::COLORREF& colour) {
  const SPreferencesServices services = GetPreferencesServices();
  if (services.chooseColour) return services.chooseColour(parent, colour);
  ui::ColorDialog dialog(colour, 0, parent);
  if (dialog.DoModal() != win::IDOK) return false;
  colour = dialog.GetColor();
  return true;
}

// ---- Mouse

class CUserPreferences_Mouse : public CPreferencesPage {
 public:
  // m_page is the working copy of the scroll options. Read refills it from the controls, and the
  // live options change only in Store, through ApplyMousePage.
  CUserPreferences_Mouse() : CPreferencesPage(606) {}

  void Init() override {
    const CScrollOptions& o = GetScrollOptions();
    m_page = MousePageOf(o);
    ui::SendMessage(Item(1488), win::TBM_SETRANGE, win::TRUE, win::MAKELPARAM(0, 2));
    Check(1667, m_page.mode == SCROLL_MANUAL);
    Check(43374, m_page.mode == SCROLL_DYNAMIC);
    Check(1668, m_page.mode == SCROLL_ANATOMIC);
    SetSlider(1488, m_page.sliderPosition);
    Check(1669, m_page.maintainSpeed);
    Check(43038, m_page.increase);
    Check(43039, !m_page.increase);
    Check(43056, m_page.limitMemory);
    ui::SetDlgItemText(m_hWnd, 43057, m_page.memoryText.c_str());
    Check(43059, !m_page.percent);
    Check(43060, m_page.percent);
    Check(1670, m_page.fitOnDoubleClick);
    Check(43382, m_page.autoScroll);
    Check(43384, m_page.loopScroll);
    AddToolTip(43374, Text(173));
    AddToolTip(1667, Text(174));
    AddToolTip(1668, Text(175));
    AddToolTip(43060);
    AddToolTip(43056);
    UpdateControlStates();
  }

  // Reads the controls first, so the rules judge what is on the screen now and not what Init
  // loaded. The slider and its two companions are hidden when they do not apply, while the other
  // controls are greyed.
  virtual void UpdateControlStates() {
    Read();
    const SMouseStates s = MouseStates(m_page);
    Enable(1669, s.maintainEnabled);
    Enable(43057, s.memoryEnabled);
    Enable(43059, s.memoryEnabled);
    Enable(43060, s.memoryEnabled);
    for (int id : {1488, 43375, 43377}) Show(id, s.sliderShown);
  }

  void OnControl(int id, int code) override {
    if (code != win::BN_CLICKED && code != win::EN_CHANGE) return;
    // Choosing dynamic or anatomic scrolling also ticks the maintain speed box. The explaining
    // message comes last, so the page is already up to date while the box waits for an answer.
    if (id == 43374 || id == 1668) {
      Check(1669, true);
      Changed();
      UpdateControlStates();
      Message(m_hWnd, id == 43374 ? 176 : 177, win::MB_OK | win::MB_ICONINFORMATION);
      return;
    }
    Changed();
    if (id == 1667 || id == 1669 || id == 43056) UpdateControlStates();
  }

  bool Store() override {
    Read();
    ApplyMousePage(m_page, GetScrollOptions());
    return true;
  }

 private:
  void Read() {
    // Manual is the fallback when neither of the other two buttons is checked.
    m_page.mode = Checked(43374) ? SCROLL_DYNAMIC : Checked(1668) ? SCROLL_ANATOMIC : SCROLL_MANUAL;
    m_page.maintainSpeed = Checked(1669);
    m_page.sliderPosition = SliderPosition(1488);
    m_page.increase = Checked(43038);
    m_page.limitMemory = Checked(43056);
    m_page.memoryText = ui::GetDlgItemText(m_hWnd, 43057);
    m_page.percent = Checked(43060);
    m_page.fitOnDoubleClick = Checked(1670);
    m_page.autoScroll = Checked(43382);
    m_page.loopScroll = Checked(43384);
  }
  SMousePage m_page;
};

// ---- Overlays

class CUserPreferences_Overlays : public CPreferencesPage {
 public:
  // The list box records are the working copy of the overlay colours. Edits change rows and
  // records, and Store collects them from top to bottom into SColorSpecs.
  CUserPreferences_Overlays() : CPreferencesPage(748) {}

  void Init() override {
    SColorSpecs& specs = SColorSpecs::Instance();
    m_list.Attach(Item(746));
    m_picker.Attach(Item(745));
    Check(691, specs.GetColorOverlays());
    Check(1775, specs.GetAutoOverlayButton());
    m_list.ResetContent();
    // Rows carry no text, only a colour in record slot 0. Appending with -1 keeps them in the
    // order of the stored colours.
    for (int i = 0; i < specs.GetColorCount(); ++i)
      m_list.InsertItem(L"", -1, static_cast<long>(specs.GetColor(i)), CListBoxEBX::kWindowColour,
                        0, 0, 1, 0);
    m_picker.RemoveAllColours();
    for (const auto& [name, colour] : CColourPickerCB::NamedColours())
      m_picker.AddColour(L"", colour);
    // An index past the list shows the first colour; only a choice stores an index.
    const int index = specs.GetDefaultColorIndex();
    const int count = static_cast<int>(ui::SendMessage(Item(745), win::CB_GETCOUNT, 0, 0));
    ui::SendMessage(Item(745), win::CB_SETCURSEL,
                    static_cast<win::WPARAM>(index >= 0 && index < count ? index : 0), 0);
    // With nine colours and a stored index of 12 the box shows entry 0. As long as this flag is
    // false, Store leaves the 12 alone instead of replacing it with 0.
    m_pickerChosen = false;
    AddToolTip(1775);
    UpdateControlStates();
  }

  // Has to run after each change of the selection, the number of rows or the overlay check box, as
  // the rules take all three.
  virtual void UpdateControlStates() {
    const SOverlayStates s = OverlayStates(Checked(691), m_list.GetCurSel(), m_list.GetCount());
    Enable(697, s.listEnabled);
    Enable(746, s.listEnabled);
    Enable(1001, s.addEnabled);
    Enable(1002, s.changeEnabled);
    Enable(1003, s.deleteEnabled);
    Enable(1004, s.upEnabled);
    Enable(1005, s.downEnabled);
    Enable(1775, true);
  }

  // List box events are handled before the general click test, because their codes are not
  // BN_CLICKED. Selecting a row only changes which buttons are enabled and does not count as an
  // edit.
  void OnControl(int id, int code) override {
    if (id == 746) {
      if (code == win::LBN_SELCHANGE) UpdateControlStates();
      if (code == win::LBN_DBLCLK) Change();
      return;
    }
    if (id == 745 && code == win::CBN_SELCHANGE) {
      m_pickerChosen = true;
      Changed();
      return;
    }
    if (code != win::BN_CLICKED) return;
    const int sel = m_list.GetCurSel();
    switch (id) {
      case 691:
      case 1775:
        Changed();
        UpdateControlStates();
        break;
      case 1001: {
        win::COLORREF colour = 0xFFFFFF;
        if (ChooseColour(this, colour)) {
          const int at = m_list.InsertItem(L"", -1, static_cast<long>(colour),
                                           CListBoxEBX::kWindowColour, 0, 0, 1, 0);
          // The new row becomes the selection, so the change and move buttons act on it next.
          m_list.SetCurSel(at);
          Changed();
          UpdateControlStates();
        }
        break;
      }
      case 1002:
        Change();
        break;
      case 1003:
        // The last colour stays, since Store refuses an empty list. The selection moves to the row
        // above or stays at the top: deleting row 2 selects row 1, deleting row 0 selects the new
        // row 0.
        if (sel >= 0 && m_list.GetCount() >= 2) {
          m_list.DeleteItem(sel);
          m_list.SetCurSel(sel > 0 ? sel - 1 : 0);
          Changed();
          UpdateControlStates();
        }
        break;
      case 1004:
      case 1005: {
        const int other = id == 1004 ? sel - 1 : sel + 1;
        CListBoxEBX::Record* a = m_list.GetItemRecord(sel);
        CListBoxEBX::Record* b = m_list.GetItemRecord(other);
        if (a && b && sel >= 0) {
          // A move swaps only the colours in the two records, while the rows and their item data
          // stay where they are. The list box does not notice this, so it is repainted by hand.
          std::swap((*a)[0], (*b)[0]);
          m_list.SetCurSel(other);
          ui::InvalidateRect(Item(746), nullptr, win::TRUE);
          Changed();
          UpdateControlStates();
        }
        break;
      }
      default:
        break;
    }
  }

  bool Store() override {
    SColorSpecs& specs = SColorSpecs::Instance();
    specs.SetColorOverlays(Checked(691));
    specs.SetAutoOverlayButton(Checked(1775));
    if (m_list.GetCount() == 0) {
      Message(m_hWnd, 3587);
      return false;
    }
    std::vector<win::COLORREF> colours;
    for (int i = 0; i < m_list.GetCount(); ++i)
      colours.push_back(static_cast<win::COLORREF>((*m_list.GetItemRecord(i))[0]));
    if (!specs.SetColors(colours.data(), static_cast<int>(colours.size()))) {
      Message(m_hWnd, 3588);
      return false;
    }
    const int index = ComboSelection(745);
    if (m_pickerChosen && index >= 0) specs.SetDefaultColorIndex(index);
    // Runs after the colours and the index are stored, so the redraw already uses the new values.
    if (const auto redraw = GetPreferencesServices().redrawOverlays) redraw();
    return true;
  }

  void OnDrawItem(win::DRAWITEMSTRUCT& item) override {
    if (item.CtlID == 746) m_list.DrawItem(item);
    if (item.CtlID == 745) m_picker.DrawItem(item);
  }
  // Only the list is measured; for the colour picker the height already in the structure stands.
  void OnMeasureItem(win::MEASUREITEMSTRUCT& item) override {
    if (item.CtlID == 746) m_list.MeasureItem(item);
  }

  CListBoxEBX& List() { return m_list; }

 private:
  // Edits the colour of the selected row. A double click gets here without passing a button that
  // could be disabled, so the overlay switch and the selection are tested again. Choosing the same
  // colour is not an edit.
  void Change() {
    CListBoxEBX::Record* record = m_list.GetItemRecord(-1);
    if (!Checked(691) || !record) return;
    win::COLORREF colour = static_cast<win::COLORREF>((*record)[0]);
    const win::COLORREF before = colour;
    if (ChooseColour(this, colour) && colour != before) {
      m_list.SetItemColour(colour, m_list.GetCurSel());
      Changed();
      UpdateControlStates();
    }
  }
  CListBoxEBX m_list;
  CColourPickerCB m_picker;
  bool m_pickerChosen = false;
};

// ---- Navigator

class CUserPreferences_Navigator : public CPreferencesPage {
 public:
  // The numbers and the colour are edited through buttons, so members hold them between events,
  // while the check boxes are read only in Store.
  CUserPreferences_Navigator() : CPreferencesPage(634) {}

  void Init() override {
    const CNavigatorOptions& o = CNavigatorOptions::Instance();
    m_max = o.maxThumbnails;
    m_min = o.minThumbnails;
    m_width = o.lineWidth;
    m_colour = o.lineColor;
    ShowNumbers();
    Check(43324, o.wrapThumbnails);
    Check(43325, o.downloadProgressIndicator);
    Check(1783, o.showZavazuionNumber);
    Check(1273, o.showStudyDateTime);
    Check(1274, o.showStudyDescription);
    Check(1262, o.secondaryCaptureThumbnail);
  }

  // The rules get the other limit's current member and not the stored option, so a maximum raised
  // a moment ago already counts when the minimum is stepped.
  void OnSpin(int id, int delta) override {
    if (id == 1266) m_max = StepMaximum(m_max, delta, 20, m_min);
    if (id == 1264) m_min = StepMinimum(m_min, delta, 4, m_max);
    if (id == 1265) m_width = StepLineWidth(m_width, delta);
    ShowNumbers();
    Changed();
  }

  void OnControl(int id, int code) override {
    if (code != win::BN_CLICKED) return;
    if (id == 1781) {
      // The dialog works on a copy, so m_colour and the preview stay as they were when it is
      // cancelled.
      win::COLORREF colour = m_colour;
      if (ChooseColour(this, colour)) {
        m_colour = colour;
        Changed();
      }
      ui::InvalidateRect(Item(1782), nullptr, win::TRUE);
      return;
    }
    Changed();
  }

  // The line preview (1782): a horizontal line of the width and colour being edited.
  void OnDrawItem(win::DRAWITEMSTRUCT& item) override {
    if (item.CtlID != 1782) return;
    win::HBRUSH black = ui::CreateSolidBrush(0);
    ui::FillRect(item.hDC, &item.rcItem, black);
    ui::DeleteObject(black);
    // The line is centred on the middle: width 3 around y 20 gives a top of 20 - 3 / 2 = 19 and a
    // bottom of 22, which FillRect leaves out, so rows 19 to 21 are filled.
    const int mid = (item.rcItem.top + item.rcItem.bottom) / 2;
    win::HBRUSH line = ui::CreateSolidBrush(m_colour);
    const ui::Rect r{item.rcItem.left + 4, mid - m_width / 2, item.rcItem.right - 4,
                     mid - m_width / 2 + m_width};
    ui::FillRect(item.hDC, &r, line);
    ui::DeleteObject(line);
  }

  bool Store() override {
    CNavigatorOptions& o = CNavigatorOptions::Instance();
    // The leading 0 turns an empty field into 0, where stoi would throw. It does not switch to
    // octal, because stoi reads base 10 by default: "015" is 15. Both limits are taken back from
    // their fields, while width and colour come from the members.
    o.minThumbnails = std::stoi(L"0" + ui::GetDlgItemText(m_hWnd, 1734));
    o.maxThumbnails = std::stoi(L"0" + ui::GetDlgItemText(m_hWnd, 1736));
    o.lineWidth = m_width;
    o.lineColor = m_colour;
    o.wrapThumbnails = Checked(43324);
    o.downloadProgressIndicator = Checked(43325);
    o.showZavazuionNumber = Checked(1783);
    o.showStudyDateTime = Checked(1273);
    o.showStudyDescription = Checked(1274);
    o.secondaryCaptureThumbnail = Checked(1262);
    return true;
  }

 private:
  // Repaints the preview along with the numbers, because the line width is one of them.
  void ShowNumbers() {
    ui::SetDlgItemText(m_hWnd, 1736, std::to_wstring(m_max).c_str());
    ui::SetDlgItemText(m_hWnd, 1734, std::to_wstring(m_min).c_str());
    ui::SetDlgItemText(m_hWnd, 1735, std::to_wstring(m_width).c_str());
    ui::InvalidateRect(Item(1782), nullptr, win::TRUE);
  }
  int m_max = 15, m_min = 4, m_width = 1;
  win::COLORREF m_colour = 0xFFFFFF;
};

// ---- Study category indication

class CUserPrefs_StudyCategoryIndication : public CPreferencesPage {
 public:
  // Two groups of frame settings run through the same code. m_entries holds the edited copy, and
  // the live entries change only in Store.
  CUserPrefs_StudyCategoryIndication() : CPreferencesPage(640) {}

  struct SGroup {
    int draw, doubleLine, width, style, colour, preview;
  };
  // One row per group, in the order of the SGroup fields. The row number is also the index into
  // m_entries and into the stored entries, so the rows cannot be swapped on their own.
  static constexpr SGroup kGroups[2] = {{1741, 1760, 1756, 1257, 1743, 1757},
                                        {1746, 1761, 1258, 1259, 1747, 1758}};

  void Init() override {
    CStudyCategoryIndication& r = CStudyCategoryIndication::Instance();
    const std::vector<std::wstring> widths = {Text(4172), Text(4173), Text(4174)};
    const std::vector<std::wstring> styles = {Text(4169), Text(4170), Text(4171)};
    for (int g = 0; g < 2; ++g) {
      const SGroup& ids = kGroups[g];
      m_entries[g] = r.entries[g];
      FillCombo(ids.width, widths);
      FillCombo(ids.style, styles);
      // The index from WidthIndexOf belongs to the widths array, not to the combo box; selecting
      // by text stays right even if the box sorts its entries.
      SelectComboText(ids.width, widths[static_cast<std::size_t>(WidthIndexOf(m_entries[g].lineWidth))]);
      SelectComboText(ids.style, styles[static_cast<std::size_t>(StyleIndexOf(m_entries[g].lineType))]);
      Check(ids.draw, m_entries[g].drawFrame);
      Check(ids.doubleLine, m_entries[g].doubleLine);
      UpdateGroup(g);
      AddToolTip(ids.draw);
    }
  }

  void OnControl(int id, int code) override {
    for (int g = 0; g < 2; ++g) {
      const SGroup& ids = kGroups[g];
      if ((id == ids.width || id == ids.style) && code == win::CBN_SELCHANGE) {
        // Both boxes are read back, whichever one changed. UpdateGroup has to follow, because a
        // new width can take the choice of style away and reset it.
        m_entries[g].lineWidth = WidthFromText(ComboText(ids.width));
        m_entries[g].lineType = StyleFromText(ComboText(ids.style));
        UpdateGroup(g);
        Changed();
      } else if ((id == ids.draw || id == ids.doubleLine) && code == win::BN_CLICKED) {
        m_entries[g].drawFrame = Checked(ids.draw);
        m_entries[g].doubleLine = Checked(ids.doubleLine);
        UpdateGroup(g);
        Changed();
      } else if (id == ids.colour && code == win::BN_CLICKED) {
        win::COLORREF colour = m_entries[g].color;
        if (ChooseColour(this, colour)) {
          m_entries[g].color = colour;
          Changed();
        }
        ui::InvalidateRect(Item(ids.preview), nullptr, win::TRUE);
      }
    }
  }

  // The preview: the group's frame in its colour, width and style (doubled 3 px inside when
  // asked), on black; nothing while "Draw Frame" is off.
  void OnDrawItem(win::DRAWITEMSTRUCT& item) override {
    for (int g = 0; g < 2; ++g) {
      if (static_cast<int>(item.CtlID) != kGroups[g].preview) continue;
      win::HBRUSH black = ui::CreateSolidBrush(0);
      ui::FillRect(item.hDC, &item.rcItem, black);
      ui::DeleteObject(black);
      const CStudyCategoryIndication::SEntry& e = m_entries[g];
      if (!e.drawFrame) return;
      // Type 1 is dashed and 2 dotted; another value gives 0, which is PS_SOLID.
      const int style = e.lineType == 1 ? win::PS_DASH : e.lineType == 2 ? win::PS_DOT : 0;
      // CreatePen draws dashes and dots only for a pen one pixel wide; a thicker one comes out
      // solid. A stored width of 0 is raised to 1.
      win::HPEN pen = ui::CreatePen(style, std::max(e.lineWidth, 1), e.color);
      win::HGDIOBJ oldPen = ui::SelectObject(item.hDC, pen);
      win::HGDIOBJ oldBrush = ui::SelectObject(item.hDC, ui::GetStockObject(win::NULL_BRUSH));
      ui::Rect r = item.rcItem;
      const int inset = 4;
      ui::Rectangle(item.hDC, r.left + inset, r.top + inset, r.right - inset, r.bottom - inset);
      if (e.doubleLine) {
        // With a width of 2 the outer frame lies 4 pixels in and the inner one 4 + 3 + 2 = 9.
        const int d = inset + 3 + e.lineWidth;
        ui::Rectangle(item.hDC, r.left + d, r.top + d, r.right - d, r.bottom - d);
      }
      // The old brush and pen go back first, because a pen still selected into a device context
      // cannot be deleted.
      ui::SelectObject(item.hDC, oldBrush);
      ui::SelectObject(item.hDC, oldPen);
      ui::DeleteObject(pen);
    }
  }

  bool Store() override {
    CStudyCategoryIndication& r = CStudyCategoryIndication::Instance();
    for (int g = 0; g < 2; ++g) r.entries[g] = m_entries[g];
    // Both entries are stored by now, so the refreshed views draw the new frames.
    if (const auto refresh = GetPreferencesServices().refreshViews) refresh();
    return true;
  }

 private:
  // Brings one group's controls in line with its entry. When the rules allow no style, the entry
  // and the combo box are reset together; otherwise the box would show one style while the preview
  // drew another.
  void UpdateGroup(int g) {
    const SGroup& ids = kGroups[g];
    const bool on = Checked(ids.draw);
    const int width = m_entries[g].lineWidth == 0 ? 1 : m_entries[g].lineWidth;
    const SCategoryStates s = CategoryStates(width, m_entries[g].lineType);
    if (!s.styleEnabled) {
      m_entries[g].lineType = 0;
      SelectComboText(ids.style, Text(4169));
    }
    Enable(ids.width, on);
    Enable(ids.style, on && s.styleEnabled);
    Enable(ids.colour, on);
    Enable(ids.doubleLine, on);
    ui::InvalidateRect(Item(ids.preview), nullptr, win::TRUE);
  }
  CStudyCategoryIndication::SEntry m_entries[2];
};

// ---- 3d anchors

class CUserPreferences_3dAnchors : public CPreferencesPage {
 public:
  CUserPreferences_3dAnchors() : CPreferencesPage(3005) {}

  void Init() override {
    for (int id : {43230, 43227, 43228, 43229}) Show(id, false);
    FillCombo(43297, {Text(5002), Text(5003), Text(5004), Text(5005)});
    // No advanced-workstation link in this viewer: the first ratio, disabled.
    ui::SendMessage(Item(43297), win::CB_SETCURSEL, 0, 0);
    Enable(43297, false);
    m_compression = 0;
    const auto servers = GetPreferencesServices().vqServers;
    const std::wstring target = ImportTarget(servers ? servers() : std::wstring());
    ui::SetDlgItemText(m_hWnd, 5010, Text(5007).c_str());
    // An empty target, from an unset callback or an unusable server list, leaves the link visible
    // but disabled.
    Enable(5010, !target.empty());
    m_target = target;
  }

  // The import link: "https://" + the host of the first server + the tools page; empty when
  // the list has no entry or its first entry has no "//".
  static std::wstring ImportTarget(const std::wstring& list) {
    // Takes the text up to the first semicolon, or all of it if there is none.
    // "//host1/app;//host2" gives "//host1/app"; the slashes are at 0, so the host starts at 2 and
    // ends at 7, which yields "host1".
    const std::wstring first = list.substr(0, list.find(L';'));
    const std::size_t slashes = first.find(L"//");
    if (first.empty() || slashes == std::wstring::npos) return {};
    const std::size_t start = slashes + 2;
    // Without a slash after the host, find returns npos; npos minus start is still far longer than
    // the text, so substr runs to its end.
    const std::wstring host = first.substr(start, first.find(L'/', start) - start);
    if (host.empty()) return {};
    return L"https://" + host + Text(5006);
  }

  void OnControl(int id, int code) override {
    if (id == 43297 && code == win::CBN_SELCHANGE) {
      const std::wstring t = ComboText(43297);
      m_compression = t == Text(5003) ? 1 : t == Text(5004) ? 2 : t == Text(5005) ? 3 : 0;
      Changed();
    }
  }

  const std::wstring& Target() const { return m_target; }

 private:
  int m_compression = 0;
  std::wstring m_target;
};

// ---- Viewed images indicator

class CUserPreferences_ViewedIndicat : public CPreferencesPage {
 public:
  CUserPreferences_ViewedIndicat() : CPreferencesPage(3006) {}
  void Init() override {
    Check(1777, CViewedIndicatOptions::Instance().showIndication);
    Check(1773, CViewedIndicatOptions::Instance().showWarning);
    AddToolTip(1773);
  }
  bool Store() override {
    CViewedIndicatOptions::Instance().showIndication = Checked(1777);
    CViewedIndicatOptions::Instance().showWarning = Checked(1773);
    return true;
  }
};

// ---- Miscellaneous

class CUserPreferences_Misc : public CPreferencesPage {
 public:
  // The options number the SUV units from 1 to 4, while m_available and the radio buttons from
  // 43387 on count from 0. That is why k + 1 turns up wherever the two meet.
  CUserPreferences_Misc() : CPreferencesPage(793) {}

  void Init() override {
    const CMiscOptions& m = CMiscOptions::Instance();
    Check(43081, m.hideProgressBar);
    Check(43080, m.useVoiLut);
    Check(5009, m.hidePetCtWarning);
    Check(5020, m.notesState.visible);
    Check(43358, m.checkoutMessageOnce);
    Check(43361, m.autoKeyImages);
    const auto available = GetPreferencesServices().suvUnitAvailable;
    // Without the callback all four units count as unavailable.
    for (int k = 0; k < 4; ++k) m_available[static_cast<std::size_t>(k)] = available && available(k + 1);
    ShowSuv(SuvControlsAtInit(m_available, m.setDefaultSuvUnit, m.suvUnit));
  }

  void OnControl(int id, int code) override {
    if (code != win::BN_CLICKED) return;
    Changed();
    // The rules are given the stored unit here, not a radio button picked since the page opened.
    if (id == 43386)
      ShowSuv(SuvControlsFor(m_available, Checked(43386), CMiscOptions::Instance().suvUnit));
  }

  bool Store() override {
    CMiscOptions& m = CMiscOptions::Instance();
    m.hideProgressBar = Checked(43081);
    m.useVoiLut = Checked(43080);
    // Storing this page counts as having made the VOI LUT choice, whichever way the box is set.
    m.voiLutChoiceMade = true;
    m.hidePetCtWarning = Checked(5009);
    // Touched only on a real change, so noWrite keeps its value when the page is applied with the
    // box as it was.
    if (m.notesState.visible != Checked(5020)) {
      m.notesState.visible = Checked(5020);
      m.notesState.noWrite = false;
    }
    m.checkoutMessageOnce = Checked(43358);
    m.autoKeyImages = Checked(43361);
    // Stays 0 when no radio button is checked. With 43389 checked, k is 2 and the unit 3.
    int chosen = 0;
    for (int k = 0; k < 4; ++k)
      if (Checked(43387 + k)) chosen = k + 1;
    const SSuvApply a = SuvApply(m_available, Checked(43386), chosen, m.suvUnit);
    if (a.storeFlag) m.setDefaultSuvUnit = a.flag;
    if (a.storeUnit) m.suvUnit = a.unit;
    const SPreferencesServices services = GetPreferencesServices();
    // SuvApply decides separately about the stored flag, the stored unit and the unit in use; 0
    // here means there is no unit to put into use.
    if (a.applyUnit && services.setSuvUnitType) services.setSuvUnitType(a.applyUnit);
    if (services.placeNotesWindow) services.placeNotesWindow();
    return true;
  }

 private:
  // A selection of 0 matches none of the four buttons and so clears them all.
  void ShowSuv(const SSuvControls& c) {
    Enable(43386, c.checkEnabled);
    Enable(43391, c.checkEnabled);
    Check(43386, c.checked);
    for (int k = 0; k < 4; ++k) {
      Enable(43387 + k, c.radioEnabled[static_cast<std::size_t>(k)]);
      Check(43387 + k, c.selected == k + 1);
    }
  }
  std::array<bool, 4> m_available{};
};

// ---- Multi monitor setting

class CUserPreferences_MonitorConfig : public CPreferencesPage {
 public:
  // CMonitorConfigModel holds the state; this page turns control events into calls on it and then
  // redraws everything from it. The picture, check box and combo box at offset i all belong to
  // entry i of the model.
  CUserPreferences_MonitorConfig() : CPreferencesPage(834) {}
  // The ids run in blocks of six. The check boxes, 43236 to 43241, end right before the pictures
  // at 43242, so the first block cannot grow without renumbering.
  static constexpr int kPictures = 43242, kChecks = 43236, kCombos = 101;

  void Init() override {
    const SPreferencesServices services = GetPreferencesServices();
    std::vector<SMonitor> monitors = services.monitors ? services.monitors() : CollectDisplayMonitors();
    CMonitorConfigModel::SServices s;
    const ui::Hwnd page = m_hWnd;
    // Captures a copy of the window handle, so the model's callback holds no pointer to the page
    // object.
    s.message = [page](unsigned id) { Message(page, id, win::MB_OK | win::MB_ICONINFORMATION); };
    s.currentList = [] {
      Config::CMonitorSetting& setting = Config::GetMonitorSetting();
      return setting.GetUserMonitors();
    };
    s.save = [](const std::vector<std::wstring>& list, const std::wstring& section) {
      return Config::GetMonitorSetting().SaveSetting(list, section);
    };
    // Without resource services the user name stays empty.
    if (Config::IResourceServices* rs = Config::GetResourceServices())
      s.userName = rs->GetLoadCtrl().loginUser;
    s.mayWriteDefault = Config::GetApplication().GetDefaultPermissions().CanWriteToCommon();
    m_model = std::make_unique<CMonitorConfigModel>(std::move(monitors), std::move(s));
    m_model->Init();
    // The order of these three counts: CreateCombos measures the pictures that Layout has placed,
    // and Show selects entries in combo boxes that must exist by then.
    Layout();
    CreateCombos();
    Show();
  }

  void OnControl(int id, int code) override {
    if (!m_model) return;
    const int n = static_cast<int>(m_model->Entries().size());
    // The id blocks cover six monitors while the model may hold fewer, so the offset is checked
    // against n as well before it is used as an index.
    if (id >= kPictures && id < kPictures + 6 && id - kPictures < n && code == win::STN_CLICKED) {
      m_model->ToggleExcluded(id - kPictures);
    } else if (id >= kChecks && id < kChecks + 6 && id - kChecks < n && code == win::BN_CLICKED) {
      m_model->SetGrayscale(id - kChecks, Checked(id));
    } else if (id >= kCombos && id < kCombos + 6 && id - kCombos < n &&
               code == win::CBN_SELCHANGE) {
      m_model->SetDisplayClass(id - kCombos, ComboSelection(id));
    } else if (id == 43255 && code == win::BN_CLICKED) {
      m_model->MySetting();
    } else if (id == 43257 && code == win::BN_CLICKED) {
      m_model->WorkstationDefault();
    } else if (id == 43259 && code == win::BN_CLICKED) {
      m_model->Reset();
    } else {
      // Other notifications leave the model alone, so there is nothing to redraw.
      return;
    }
    Show();
  }

  CMonitorConfigModel* Model() { return m_model.get(); }

 private:
  // GetWindowRect answers in screen coordinates. Only the top left corner is converted, and the
  // size is added back to it.
  ui::Rect ClientRectOf(int id) const {
    ui::Rect r;
    ui::GetWindowRect(Item(id), &r);
    ui::Point p{r.left, r.top};
    ui::ScreenToClient(m_hWnd, &p);
    return ui::Rect{p.x, p.y, p.x + r.Width(), p.y + r.Height()};
  }

  // The pictures in proportion to the monitors' places on the virtual desktop, each with its
  // monitor's aspect; the grayscale boxes under them in their group's row.
  void Layout() {
    const std::vector<SMonitor>& monitors = m_model->Monitors();
    const int n = static_cast<int>(std::min<std::size_t>(monitors.size(), 6));
    if (n == 0) return;
    // Collects the bounding box of at most six monitors. It can start at negative coordinates, so
    // left and top are subtracted again when the pictures are placed.
    int left = monitors[0].x, top = monitors[0].y, right = left, bottom = top;
    for (int i = 0; i < n; ++i) {
      const SMonitor& m = monitors[static_cast<std::size_t>(i)];
      left = std::min(left, m.x);
      top = std::min(top, m.y);
      right = std::max(right, m.x + m.width);
      bottom = std::max(bottom, m.y + m.height);
    }
    const int desktopWidth = std::max(right - left, 1), desktopHeight = std::max(bottom - top, 1);
    ui::Rect client;
    ui::GetClientRect(m_hWnd, &client);
    // The width available is the page less 70 and less 300 - 50 * n, in all 270 for two monitors.
    // On a page 526 pixels wide, two 2048 x 1024 monitors side by side give hs = 256 / 4096 =
    // 0.0625: pictures of 128 x 64, the second 128 pixels right of the first.
    const double hs = std::max(1.0, client.Width() - (300.0 - 50.0 * n) - 70.0) / desktopWidth;
    const double vs = 130.0 / desktopHeight;
    const bool wide = desktopWidth > desktopHeight;
    const ui::Rect group = ClientRectOf(43249);
    const ui::Rect grayRow = ClientRectOf(43267);
    for (int i = 0; i < n; ++i) {
      const SMonitor& m = monitors[static_cast<std::size_t>(i)];
      // A monitor without a height is treated as square, which avoids a division by zero.
      const double aspect = m.height > 0 ? static_cast<double>(m.width) / m.height : 1.0;
      int w, h;
      // One side is scaled and the other follows from the aspect, so a picture keeps its monitor's
      // shape. The minimum of 8 pixels leaves something to click. The later cap by the group's
      // height can flatten a picture that is too tall.
      if (wide) {
        w = std::max(8, static_cast<int>(m.width * hs));
        h = std::max(8, static_cast<int>(w / aspect));
      } else {
        h = std::max(8, static_cast<int>(m.height * vs));
        w = std::max(8, static_cast<int>(h * aspect));
      }
      h = std::min(h, group.Height() - 20);
      const int x = group.left + 10 + static_cast<int>((m.x - left) * hs);
      const int y = group.top + 16 + static_cast<int>((m.y - top) * (wide ? hs : vs));
      ui::MoveWindow(Item(kPictures + i), x, y, w, h, win::TRUE);
      ui::MoveWindow(Item(kChecks + i), x, grayRow.top + 12, std::max(w / 2, 12), 14, win::TRUE);
    }
  }

  void CreateCombos() {
    const int n = static_cast<int>(std::min<std::size_t>(m_model->Entries().size(), 6));
    for (int i = 0; i < n; ++i) {
      ui::Rect picture;
      ui::GetWindowRect(Item(kPictures + i), &picture);
      ui::Point at{picture.left, picture.top};
      ui::ScreenToClient(m_hWnd, &at);
      // In the row of the "Monitor Resolution" group, under the picture.
      ui::Rect group;
      ui::GetWindowRect(Item(43191), &group);
      ui::Point row{group.left, group.top};
      ui::ScreenToClient(m_hWnd, &row);
      // These combo boxes are created as children of the page, so they are destroyed together with
      // it. For a child window the menu argument carries the control id, and the height of 100
      // includes the dropped list.
      ui::Hwnd combo = ui::CreateWindowEx(
          0, L"ComboBox", L"",
          win::WS_CHILD | win::WS_VISIBLE | win::WS_VSCROLL | win::CBS_DROPDOWNLIST, at.x,
          row.y + 14, std::max(picture.Width(), 56), 100, m_hWnd,
          reinterpret_cast<win::HMENU>(static_cast<win::UINT_PTR>(kCombos + i)), nullptr, nullptr);
      (void)combo;
      // The position in this list is the class number that SetDisplayClass receives and Show
      // selects, so the order is fixed. The box is created without CBS_SORT and keeps it.
      std::vector<std::wstring> items = {Text(58), Text(59)};
      if (m_model->Entries()[static_cast<std::size_t>(i)].offersMammo) items.push_back(Text(60));
      FillCombo(kCombos + i, items);
    }
  }

  // Redraws all controls from the model. The name hides the base's Show(int, bool), hence the
  // qualified calls below. CB_SETCURSEL sends no CBN_SELCHANGE, so the redraw does not lead back
  // into OnControl.
  void Show() {
    const std::vector<CMonitorConfigModel::SEntry>& entries = m_model->Entries();
    for (int i = 0; i < 6; ++i) {
      const bool present = i < static_cast<int>(entries.size());
      CPreferencesPage::Show(kPictures + i, present);
      CPreferencesPage::Show(kChecks + i, present);
      if (!present) continue;
      const CMonitorConfigModel::SEntry& e = entries[static_cast<std::size_t>(i)];
      ui::SetDlgItemText(m_hWnd, kPictures + i,
                         e.excluded ? L"X" : (e.grayscale ? L"G" : L"C"));
      Check(kChecks + i, e.grayscale != 0);
      Enable(kChecks + i, !e.excluded);
      Enable(kCombos + i, !e.excluded);
      ui::SendMessage(Item(kCombos + i), win::CB_SETCURSEL,
                      static_cast<win::WPARAM>(e.shownClass), 0);
    }
    ui::SendMessage(Item(43260), win::LB_RESETCONTENT, 0, 0);
    for (const std::wstring& line : m_model->ExcludedLines())
      ui::SendMessage(Item(43260), win::LB_ADDSTRING, 0,
                      reinterpret_cast<win::LPARAM>(line.c_str()));
  }

  std::unique_ptr<CMonitorConfigModel> m_model;
};

// ---- Window leveling

class CUserPreferences_ProportionalWL : public CPreferencesPage {
 public:
  // m_table maps a modality number to a slider value from 1 to 9. A modality without an entry has
  // proportional levelling off, so the check box shows nothing more than whether an entry exists.
  CUserPreferences_ProportionalWL() : CPreferencesPage(817) {}

  void Init() override {
    FillCombo(43264, ShownModalityNames());
    ui::SendMessage(Item(1488), win::TBM_SETRANGE, win::TRUE, win::MAKELPARAM(1, 9));
    m_table = ProportionalTable(CMiscOptions::Instance().proportionalWL);
    Check(65299, CMiscOptions::Instance().petWhiteDisplay);
    // Both controls act on the modality picked in the combo box. FillCombo leaves nothing
    // selected, so they stay disabled until a choice is made.
    Enable(1154, false);
    Enable(1488, false);
    AddToolTip(43265);
    AddToolTip(43266);
  }

  void OnControl(int id, int code) override {
    if (id == 43264 && code == win::CBN_SELCHANGE) {
      // Switching modality only shows another part of the table, so the page is not marked as
      // changed. The slider position of 1 for a missing entry is for display and is not stored.
      const int modality = StringToModality(ComboText(43264).c_str());
      Enable(1154, true);
      auto it = m_table.find(modality);
      Check(1154, it != m_table.end());
      Enable(1488, it != m_table.end());
      SetSlider(1488, it != m_table.end() ? it->second : 1);
      return;
    }
    if (id == 1154 && code == win::BN_CLICKED) {
      const int modality = StringToModality(ComboText(43264).c_str());
      // Ticking the box creates an entry with 8 at once, without waiting for the slider. Unticking
      // erases it, so an earlier value is lost and the next tick starts from 8 again.
      if (Checked(1154)) {
        Enable(1488, true);
        SetSlider(1488, 8);
        m_table[modality] = 8;
      } else {
        Enable(1488, false);
        SetSlider(1488, 1);
        m_table.erase(modality);
      }
      Changed();
      return;
    }
    if (id == 65299 && code == win::BN_CLICKED) Changed();
  }

  void OnSlider(int id) override {
    if (id != 1488) return;
    const int modality = StringToModality(ComboText(43264).c_str());
    // Moving the slider updates an existing entry but does not create one.
    auto it = m_table.find(modality);
    if (it != m_table.end()) it->second = SliderPosition(1488);
    Changed();
  }

  bool Store() override {
    CMiscOptions& m = CMiscOptions::Instance();
    // The same text goes into the option and into the sensitivities in use, so the two agree. The
    // palettes are reapplied only after petWhiteDisplay has its new value.
    m.proportionalWL = ProportionalText(m_table);
    SetProportionalSensitivities(m.proportionalWL.c_str());
    const bool white = Checked(65299);
    m.petWhiteDisplay = white;
    if (const auto reapply = GetPreferencesServices().reapplyPetPalettes) reapply();
    return true;
  }

 private:
  std::map<int, int> m_table;
};

// ---- Bookmarks, cine, cross-enterprise display

class CUserPreferences_AutoLaunch : public CPreferencesPage {
 public:
  CUserPreferences_AutoLaunch() : CPreferencesPage(45000) {}
  void Init() override {
    const CAutoLaunchOptions& o = CAutoLaunchOptions::Instance();
    for (int k = 0; k < 3; ++k) Check(45002 + k, o.bookmarkOnOpen == k);
    Check(1272, o.saveInSingleClick);
  }
  bool Store() override {
    CAutoLaunchOptions& o = CAutoLaunchOptions::Instance();
    // The three buttons stand for the values 0, 1 and 2. A stored value outside that range leaves
    // all of them unchecked at Init, and the option then keeps it until a button is chosen.
    for (int k = 0; k < 3; ++k)
      if (Checked(45002 + k)) o.bookmarkOnOpen = k;
    o.saveInSingleClick = Checked(1272);
    return true;
  }
};

// There is no working copy here: Init reads the shared options and Store writes them back. The
// inherited OnControl marks the page as changed on a click.
class CUserPreferences_Cine : public CPreferencesPage {
 public:
  CUserPreferences_Cine() : CPreferencesPage(65239) {}
  void Init() override {
    Check(65240, CCineConfig::Instance().autoCinePlay);
    Check(65257, CCineConfig::Instance().progressiveStreaming);
  }
  bool Store() override {
    CCineConfig::Instance().autoCinePlay = Checked(65240);
    CCineConfig::Instance().SetProgressiveStreaming(Checked(65257));
    return true;
  }
};

class CUserPreferences_XED : public CPreferencesPage {
 public:
  CUserPreferences_XED() : CPreferencesPage(794) {}
  void Init() override {
    Check(43363, CXEDPreferences::Instance().disablePopup);
    Check(43393, CXEDPreferences::Instance().disableMismatchPopup);
    AddToolTip(43393);
  }
  bool Store() override {
    CXEDPreferences::Instance().disablePopup = Checked(43363);
    CXEDPreferences::Instance().disableMismatchPopup = Checked(43393);
    return true;
  }
};

// The open sheet, or null. It points at a local variable of ShowUserPreferences, so it must not be
// kept beyond that call; it also keeps a second sheet from opening.
CUserPreferencesSheet* g_sheet = nullptr;

}  // namespace

// ---- The sheet

CUserPreferencesSheet::CUserPreferencesSheet(ui::Window* parent, int page,
                                             CUserPreferences& preferences)
    : CModelessPropertySheet(Text(4168).c_str(), parent, static_cast<win::UINT>(page)),
      m_preferences(preferences) {
  // The position in this list is the page number that callers pass to ShowUserPreferences, from 0
  // for the mouse page to 11 for the XED page. kPageCount has to agree with the number of pages
  // added here.
  m_pages.push_back(std::make_unique<CUserPreferences_Mouse>());
  m_pages.push_back(std::make_unique<CUserPreferences_Overlays>());
  m_pages.push_back(std::make_unique<CUserPreferences_Navigator>());
  m_pages.push_back(std::make_unique<CUserPrefs_StudyCategoryIndication>());
  m_pages.push_back(std::make_unique<CUserPreferences_3dAnchors>());
  m_pages.push_back(std::make_unique<CUserPreferences_ViewedIndicat>());
  m_pages.push_back(std::make_unique<CUserPreferences_Misc>());
  m_pages.push_back(std::make_unique<CUserPreferences_MonitorConfig>());
  m_pages.push_back(std::make_unique<CUserPreferences_ProportionalWL>());
  m_pages.push_back(std::make_unique<CUserPreferences_AutoLaunch>());
  m_pages.push_back(std::make_unique<CUserPreferences_Cine>());
  m_pages.push_back(std::make_unique<CUserPreferences_XED>());
  // The sheet receives plain pointers; m_pages keeps ownership, so its elements must not be
  // removed while the sheet is in use.
  for (auto& p : m_pages) AddPage(p.get());
}

CUserPreferencesSheet::~CUserPreferencesSheet() = default;

win::BOOL CUserPreferencesSheet::OnInitDialog() {
  const win::BOOL result = CModelessPropertySheet::OnInitDialog();
  ui::SetDlgItemText(m_hWnd, win::IDOK, Text(23004).c_str());
  ui::SetDlgItemText(m_hWnd, win::IDCANCEL, Text(23001).c_str());
  ui::SetDlgItemText(m_hWnd, win::ID_APPLY_NOW, Text(4076).c_str());
  return result;
}

// A change recorded by a page counts even if the Apply button is grey, so an edit is not lost over
// the button's state. Without the button the answer is false.
bool CUserPreferencesSheet::IsApplyEnabled() {
  ui::Hwnd apply = ui::GetDlgItem(m_hWnd, win::ID_APPLY_NOW);
  bool changed = false;
  for (auto& p : m_pages) changed = changed || p->IsChanged();
  return apply && (ui::IsWindowEnabled(apply) || changed);
}

void CUserPreferencesSheet::SaveIfModified() {
  // Asked before the loop, because applying the pages may alter the very state this looks at.
  const bool enabled = IsApplyEnabled();
  bool applied = true;
  for (auto& p : m_pages) {
    // Pages are created when first shown. One that was not opened has no controls to read, so its
    // options stay untouched.
    if (!p->m_hWnd) continue;
    // A page that refuses is brought to the front and ends the loop. Pages before it have already
    // written their options, but SaveAll is not reached.
    if (!p->OnApply()) {
      applied = false;
      SetActivePage(p.get());
      break;
    }
  }
  // The opened pages have been stored even if nothing was edited; only the saving depends on a
  // change.
  if (!enabled || !applied) return;
  try {
    ++m_saves;
    m_preferences.SaveAll();
    // Reached only when SaveAll returns normally. After an exception the pages keep their change
    // marks, so IsApplyEnabled still answers true and a later attempt saves again.
    for (auto& p : m_pages) p->ClearChanged();
    if (const auto refresh = GetPreferencesServices().refreshViews) refresh();
  } catch (...) {
  }
  ui::EnableWindow(ui::GetDlgItem(m_hWnd, win::ID_APPLY_NOW), win::FALSE);
}

void CUserPreferencesSheet::OnOKAndClose() {
  SaveIfModified();
  m_nModalResult = win::IDOK;
  EndModalLoop(win::IDOK);
  ui::DestroyWindow(m_hWnd);
}

win::BOOL CUserPreferencesSheet::OnCommand(win::WPARAM wParam, win::LPARAM lParam) {
  const int id = static_cast<int>(win::LOWORD(wParam));
  if (id == win::ID_APPLY_NOW || id == 12321) {
    SaveIfModified();
    return win::TRUE;
  }
  if (id == win::IDOK) {
    OnOKAndClose();
    return win::TRUE;
  }
  return CModelessPropertySheet::OnCommand(wParam, lParam);
}

CUserPreferencesSheet* GetOpenPreferencesSheet() { return g_sheet; }

void ShowUserPreferences(ui::Window* parent, int page, CUserPreferences& preferences) {
  if (g_sheet) return;  // the dialog is up
  // Out of range page numbers open the nearest page: -1 gives the first and 40 the last.
  CUserPreferencesSheet sheet(parent, std::clamp(page, 0, CUserPreferencesSheet::kPageCount - 1),
                              preferences);
  g_sheet = &sheet;
  try {
    sheet.DoModal();
  } catch (...) {
  }
  // Also reached after an exception, since the handler above swallows it. Otherwise the pointer
  // would refer to a sheet that is gone, and no further one could open.
  g_sheet = nullptr;
}

void ShowUserPreferences(ui::Window* parent, int page) {
  ShowUserPreferences(parent, page, CUserPreferences::Get());
}

// ---- Smart hanging protocol preferences

const CUserPreference_SHP::SRow CUserPreference_SHP::kRows[12] = {
    {L"CR", 46000, 46001, 46009},     {L"CT", 46005, 46006, 46010},
    {L"DX", 46019, 46027, 46011},     {L"US", 46020, 46028, 46012},
    {L"MR", 46021, 46029, 46013},     {L"MG", 46034, 46026, 46014},
    {L"NM", 46022, 46030, 46015},     {L"PET/CT", 46023, 46031, 46016},
    {L"RF", 46024, 46032, 46017},     {L"XA", 46033, 46025, 46018},
    {L"OT", 46038, 46037, 46035},     {L"PT", 46040, 46039, 46036}};

CUserPreference_SHP::CUserPreference_SHP(ui::Window* parent, Store store)
    : CZorDialogEx(46004, parent), m_store(std::move(store)) {
  EnsureResources();
}

// Only a stored value of 1 shows as checked; other values show as unchecked and are written back
// as 0 on OK.
win::BOOL CUserPreference_SHP::OnInitDialog() {
  CZorDialogEx::OnInitDialog();
  ui::SetWindowText(m_hWnd, Text(46041).c_str());
  CSHPOptions& options = GetSHPOptions();
  for (const SRow& row : kRows) {
    ui::SetDlgItemText(m_hWnd, row.label, Text(row.text).c_str());
    ui::CheckDlgButton(m_hWnd, row.toggle,
                       options.Get(row.modality) == 1 ? win::BST_CHECKED : win::BST_UNCHECKED);
    // These two toggles are shown but locked. OnOK reads them all the same, so their state is
    // written back with the others.
    if (std::wstring(row.modality) == L"PET/CT" || std::wstring(row.modality) == L"MG")
      ui::EnableWindow(ui::GetDlgItem(m_hWnd, row.toggle), win::FALSE);
  }
  Relabel();
  return win::TRUE;
}

// The caption of a toggle spells out its state, so this must run after the boxes are set up and
// again after each click.
void CUserPreference_SHP::Relabel() {
  for (const SRow& row : kRows)
    ui::SetDlgItemText(m_hWnd, row.toggle,
                       Text(ui::IsDlgButtonChecked(m_hWnd, row.toggle) == win::BST_CHECKED ? 46007
                                                                                           : 46008)
                           .c_str());
}

win::BOOL CUserPreference_SHP::OnCommand(win::WPARAM wParam, win::LPARAM lParam) {
  const int id = static_cast<int>(win::LOWORD(wParam));
  for (const SRow& row : kRows)
    if (row.toggle == id && win::HIWORD(wParam) == win::BN_CLICKED) {
      // A click changes only the caption. The options are not touched before OnOK, so cancelling
      // leaves them as they were.
      Relabel();
      return win::TRUE;
    }
  return CZorDialogEx::OnCommand(wParam, lParam);
}

void CUserPreference_SHP::OnOK() {
  CSHPOptions& options = GetSHPOptions();
  // The options are set in this order and not in that of kRows. Names are matched as text, so each
  // must be spelled as in kRows; one without a match would be passed over silently.
  static const wchar_t* const order[12] = {L"CT", L"MR", L"XA",     L"US", L"DX", L"MG",
                                           L"NM", L"PET/CT", L"RF", L"CR", L"OT", L"PT"};
  for (const wchar_t* modality : order)
    for (const SRow& row : kRows)
      if (std::wstring(row.modality) == modality)
        options.Set(modality, ui::IsDlgButtonChecked(m_hWnd, row.toggle) == win::BST_CHECKED ? 1 : 0);
  // Called once all twelve values are set, so the callback can store the complete set. It may be
  // left empty.
  if (m_store) m_store();
  CZorDialogEx::OnOK();
}

// Writes the current options into a section of a control file model and saves that as a resource.
// The result is false when the services, the loader or the section cannot be had, or when the save
// fails.
bool StoreShpModalityPreferences() {
  Config::IResourceServices* services = Config::GetResourceServices();
  if (!services) return false;
  constexpr int kType = 42;  // "shp_modality_pref"
  const std::wstring name = L"default.SHPModalityPreferences";
  std::unique_ptr<Config::IResourceLoader> loader =
      services->CreateControlFileLoader(kType, name, false);
  if (!loader) return false;
  CBasicControlSection* section = loader->GetModel().AddSection(L"shp_modality_pref");
  if (!section) return false;
  GetSHPOptions().Save(*section);
  // With transport kind 0 the bare name serves as the request; otherwise the services format one
  // for the private profile.
  const std::wstring request =
      services->GetLoadCtrl().transportKind == 0
          ? name
          : services->FormatResourceRequestForType(name, kType, false, Config::PROFILE_PRIVATE);
  return loader->Save(request, 0);
}

// ---- VOI LUT question

CDlgVoiLutOption::CDlgVoiLutOption(ui::Window* parent, CUserPreferences& preferences)
    : CZorDialogEx(788, parent), m_preferences(preferences) {
  EnsureResources();
}

win::BOOL CDlgVoiLutOption::OnInitDialog() {
  CZorDialogEx::OnInitDialog();
  // The box starts checked, so pressing OK straight away answers yes.
  ui::CheckDlgButton(m_hWnd, 43079, win::BST_CHECKED);
  return win::TRUE;
}

// Only OK leads to AnswerVoiLutQuestion, so cancelling records no answer here. m_stored keeps what
// that call returned.
void CDlgVoiLutOption::OnOK() {
  const bool use = ui::IsDlgButtonChecked(m_hWnd, 43079) == win::BST_CHECKED;
  m_stored = AnswerVoiLutQuestion(m_preferences, CMiscOptions::Instance(), use);
  CZorDialogEx::OnOK();
}
