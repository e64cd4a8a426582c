/*
 * Two modal dialogs over a study's bookmarks, one to list, apply and delete them and one to name a
 * new one. In the list dialog each row carries its bookmark's pointer as item data, so the
 * selection leads straight back to the model. FillList rebuilds the rows after a deletion or a
 * click on the check box and ends in UpdateButtons, which also runs on each item change. The name
 * dialog closes with OK only once it holds a trimmed, non-empty name.
 */
#include "viewer/ui/bookmark_dialogs.h"

#include <atomic>
#include <cwctype>

#include "platform/base/clock.h"
#include "platform/base/text.h"
#include "platform/ui/gdi.h"
#include "platform/ui/monitors.h"
#include "platform/ui/window.h"
#include "viewer/core/trans_box.h"
#include "viewer/core/trans_engine.h"
#include "viewer/ui/ui_resources.h"

namespace ui = plat::ui;
namespace w = plat::ui::win;
using ui::Rect;

namespace {

// Looks the text up by resource id and falls back to the English wording when the lookup gives an
// empty string, so a missing translation never leaves a blank label.
std::wstring Text(unsigned id, const wchar_t* english) {
  std::wstring t = CTransEngine::GetInstance()->LoadString(id);
  return t.empty() ? english : t;
}

// Onto the monitor under the mouse pointer, centred in its work area.
void MoveOntoMonitorUnderMouse(ui::Hwnd hwnd) {
  // The position is that of the last message retrieved, packed as two 16-bit halves. They must be
  // read as signed values, because monitors left of or above the primary one have negative
  // coordinates.
  const DWORD pos = ui::GetMessagePos();
  const ui::Point mouse{w::GET_X_LPARAM(static_cast<w::LPARAM>(pos)),
                        w::GET_Y_LPARAM(static_cast<w::LPARAM>(pos))};
  w::MONITORINFO info;
  if (!ui::GetMonitorInfo(ui::MonitorFromPoint(mouse, w::MONITOR_DEFAULTTONEAREST), &info)) return;
  Rect r;
  ui::GetWindowRect(hwnd, &r);
  const Rect& a = info.rcWork;
  // Centring uses the work area's own origin. A 600 wide dialog in a work area from 1920 to 3840
  // gets left = 1920 + (1920 - 600) / 2 = 2580. The size arguments are ignored because of
  // SWP_NOSIZE.
  ui::SetWindowPos(hwnd, nullptr, a.left + (a.Width() - r.Width()) / 2,
                   a.top + (a.Height() - r.Height()) / 2, 0, 0,
                   w::SWP_NOSIZE | w::SWP_NOZORDER | w::SWP_NOACTIVATE);
}

// Moves both ends inwards over white space. For an all-blank string b reaches e, and the result is
// empty.
std::wstring Trimmed(const std::wstring& s) {
  std::size_t b = 0, e = s.size();
  while (b < e && std::iswspace(static_cast<wint_t>(s[b]))) ++b;
  while (e > b && std::iswspace(static_cast<wint_t>(s[e - 1]))) --e;
  return s.substr(b, e - b);
}

}  // namespace

bool BookmarkOwnerFilter::Passes(IBookmark* bookmark) const {
  if (!bookmark) return false;
  if (m_pBase && !m_pBase->Passes(bookmark)) return false;
  const auto owner = bookmark->GetOwnerText();
  return owner && plat::EqualNoCase(*owner, m_user);
}

// ---- CBookmarkDlg ----

CBookmarkDlg::CBookmarkDlg(IBookmarkEnvelopeModel* study, IBookmarkApplier* applier,
                           const std::wstring& user, ui::Window* parent,
                           IBookmarkBaseFilter* baseFilter)
    : CZorDialogEx(kTemplateId, parent),
      m_pStudy(study),
      m_pApplier(applier),
      m_strUser(user),
      m_ownerFilter(user, baseFilter) {
  KeepUiResourcesLinked();
}

// The list control is a member that was attached to the template's control, so it is detached
// here, before the member itself is destroyed.
CBookmarkDlg::~CBookmarkDlg() {
  if (m_list.m_hWnd) m_list.UnsubclassWindow();
}

w::BOOL CBookmarkDlg::OnInitDialog() {
  CZorDialogEx::OnInitDialog();
  MoveOntoMonitorUnderMouse(m_hWnd);
  m_list.SubclassWindow(ui::GetDlgItem(m_hWnd, kListId));
  // Stays zeroed when the list reports no font; otherwise it takes over the list's own font, so
  // the bold variant differs only in weight.
  w::LOGFONT lf{};
  if (w::HFONT f = m_list.GetFont()) ui::GetObject(f, sizeof(lf), &lf);
  lf.lfWeight = 700;  // FW_BOLD
  m_boldFont.CreateFontIndirect(&lf);
  Rect client;
  ui::GetClientRect(m_list.m_hWnd, &client);
  // The shares 5, 35, 35 and 25 add up to 100. A 600 pixel client area gives columns of 30, 210,
  // 210 and 150.
  const int width = client.Width();
  m_list.InsertColumn(0, L"", w::LVCFMT_CENTER, width * 5 / 100);
  m_list.InsertColumn(1, Text(44119, L"Name").c_str(), w::LVCFMT_CENTER, width * 35 / 100);
  m_list.InsertColumn(2, Text(44120, L"Date").c_str(), w::LVCFMT_CENTER, width * 35 / 100);
  m_list.InsertColumn(3, Text(44125, L"Owner").c_str(), w::LVCFMT_CENTER, width * 25 / 100);
  m_list.SetExtendedStyle(m_list.GetExtendedStyle() | w::LVS_EX_FULLROWSELECT);
  // Comes after the columns exist, since the rows write into columns 1 to 3.
  FillList();
  ui::ShowWindow(m_hWnd, w::SW_SHOW);
  return w::TRUE;
}

bool CBookmarkDlg::IsAllBookmarksChecked() {
  return ui::SendMessage(ui::GetDlgItem(m_hWnd, kAllId), w::BM_GETCHECK, 0, 0) == w::BST_CHECKED;
}

// The check box is read anew on each call, so a refill is enough to switch between all bookmarks
// and the user's own. Without a study the list comes back empty.
int CBookmarkDlg::GetBookmarks(std::vector<IBookmark*>& list) {
  list.clear();
  if (!m_pStudy) return 0;
  if (IsAllBookmarksChecked()) return m_pStudy->GetBookmarks(list);
  return m_pStudy->GetUserBookmarks(m_strUser, list);
}

void CBookmarkDlg::FillList() {
  m_list.DeleteAllItems();
  IBookmark* current = m_pStudy ? m_pStudy->GetCurrentBookmark() : nullptr;
  const auto currentId = current ? current->GetIdentifier() : std::nullopt;
  std::vector<IBookmark*> bookmarks;
  GetBookmarks(bookmarks);
  // Reset before the loop, because the custom drawing compares row numbers with it and an old
  // index would embolden the wrong row when nothing is current any more.
  m_nHighlighted = -1;
  for (std::size_t i = 0; i < bookmarks.size(); ++i) {
    IBookmark* b = bookmarks[i];
    const auto id = b->GetIdentifier();
    // A bookmark without an identifier is listed, never as the current one.
    const bool isCurrent = currentId && id && plat::EqualNoCase(*currentId, *id);
    const int row = m_list.InsertItem(static_cast<int>(i), isCurrent ? L"\u2713" : L" ");
    m_list.SetItemData(row, reinterpret_cast<w::DWORD_PTR>(b));
    m_list.SetItemText(row, 1, b->GetName().c_str());
    m_list.SetItemText(row, 2, b->GetDate().c_str());
    m_list.SetItemText(row, 3, b->GetOwnerText().value_or(L"").c_str());
    if (isCurrent) m_nHighlighted = row;
  }
  ui::InvalidateRect(m_list.m_hWnd, nullptr, w::TRUE);
  UpdateButtons();
}

// Walks the selection from -1, which means before the first row, until GetNextItem returns a
// negative index. The result is a copy, independent of later changes to the rows.
std::vector<IBookmark*> CBookmarkDlg::SelectedBookmarks() {
  std::vector<IBookmark*> selected;
  for (int i = m_list.GetNextItem(-1, w::LVNI_SELECTED); i >= 0;
       i = m_list.GetNextItem(i, w::LVNI_SELECTED))
    selected.push_back(reinterpret_cast<IBookmark*>(m_list.GetItemData(i)));
  return selected;
}

// Applying needs exactly one row; deleting needs at least one, all passing the owner filter. With
// two of the user's own bookmarks selected, OK is disabled and Delete enabled.
void CBookmarkDlg::UpdateButtons() {
  const std::vector<IBookmark*> selected = SelectedBookmarks();
  ui::EnableWindow(ui::GetDlgItem(m_hWnd, w::IDOK), selected.size() == 1);
  // An empty selection has to start as false, since the loop below would leave true untouched.
  bool own = !selected.empty();
  for (IBookmark* b : selected) own = own && m_ownerFilter.Passes(b);
  ui::EnableWindow(ui::GetDlgItem(m_hWnd, kDeleteId), own);
}

// Picks the deletable bookmarks before removing the first one, skips the others silently, then
// refills the list so that no row keeps pointing at a removed bookmark.
void CBookmarkDlg::OnDelete() {
  std::vector<IBookmark*> doomed;
  for (IBookmark* b : SelectedBookmarks())
    if (b && b->CanDelete()) doomed.push_back(b);
  for (IBookmark* b : doomed) m_pStudy->DeleteBookmark(b);
  FillList();
}

// With nothing selected, or without an applier, the dialog still closes with IDOK but applies
// nothing.
void CBookmarkDlg::OnOK() {
  const std::vector<IBookmark*> selected = SelectedBookmarks();
  if (!selected.empty() && m_pApplier) m_pApplier->ApplyBookmark(selected.front(), 0);
  EndDialog(w::IDOK);
}

w::BOOL CBookmarkDlg::OnCommand(w::WPARAM wParam, w::LPARAM lParam) {
  const int id = w::LOWORD(wParam);
  if (id == kDeleteId && w::HIWORD(wParam) == w::BN_CLICKED) {
    OnDelete();
    return w::TRUE;
  }
  if (id == kAllId && w::HIWORD(wParam) == w::BN_CLICKED) {
    FillList();
    return w::TRUE;
  }
  return CZorDialogEx::OnCommand(wParam, lParam);
}

w::BOOL CBookmarkDlg::OnNotify(w::WPARAM wParam, w::LPARAM lParam, w::LRESULT* pResult) {
  auto* hdr = reinterpret_cast<w::NMHDR*>(lParam);
  if (hdr && static_cast<int>(hdr->idFrom) == kListId) {
    if (hdr->code == w::LVN_ITEMCHANGED) {
      UpdateButtons();
    } else if (hdr->code == w::NM_CUSTOMDRAW) {
      auto* cd = reinterpret_cast<w::NMLVCUSTOMDRAW*>(lParam);
      // The control asks about single rows only if this first stage requests it; without that
      // answer the bold branch below would never be reached.
      if (cd->nmcd.dwDrawStage == w::CDDS_PREPAINT) {
        *pResult = w::CDRF_NOTIFYITEMDRAW;
        return w::TRUE;
      }
      // For a list view dwItemSpec is the row index. CDRF_NEWFONT tells the control that the font
      // in its device context was changed.
      if (cd->nmcd.dwDrawStage == w::CDDS_ITEMPREPAINT &&
          static_cast<int>(cd->nmcd.dwItemSpec) == m_nHighlighted && m_boldFont.m_hObject) {
        ui::SelectObject(cd->nmcd.hdc, m_boldFont.m_hObject);
        *pResult = w::CDRF_NEWFONT;
        return w::TRUE;
      }
      *pResult = w::CDRF_DODEFAULT;
      return w::TRUE;
    }
  }
  return CZorDialogEx::OnNotify(wParam, lParam, pResult);
}

// ---- CBookmarkNameDlg ----

CBookmarkNameDlg::CBookmarkNameDlg(ui::Window* parent) : CZorDialogEx(kTemplateId, parent) {
  KeepUiResourcesLinked();
}

// For 5 March 2024, 14:07:09 and a counter at 13 the result is "2403051407093". The counter is
// shared by all calls, so names made within the same second still differ for up to ten calls in a
// row.
std::wstring CBookmarkNameDlg::DefaultName() {
  static std::atomic<unsigned> counter{0};
  const plat::TimeParts t = plat::LocalTime();
  wchar_t text[32];
  std::swprintf(text, 32, L"%02d%02d%02d%02d%02d%02d%u", t.year % 100, t.month, t.day, t.hour,
                t.minute, t.second, counter++ % 10);
  return text;
}

w::BOOL CBookmarkNameDlg::OnInitDialog() {
  CZorDialogEx::OnInitDialog();
  MoveOntoMonitorUnderMouse(m_hWnd);
  ui::SetWindowText(ui::GetDlgItem(m_hWnd, kNameId), DefaultName().c_str());
  return w::TRUE;
}

// Blank input keeps the dialog open: the message is shown and the edit field is cleared, m_strName
// being empty on both ways to that point. On success GetName returns the trimmed text.
void CBookmarkNameDlg::OnOK() {
  const ui::Hwnd edit = ui::GetDlgItem(m_hWnd, kNameId);
  m_strName = ui::GetWindowText(edit);
  if (!m_strName.empty()) {
    m_strName = Trimmed(m_strName);
    if (!m_strName.empty()) {
      EndDialog(w::IDOK);
      return;
    }
  }
  TransMessageBoxEx(m_hWnd, Text(44133, L"Bookmark name cannot be empty").c_str(), L"", w::MB_OK, 1);
  ui::SetWindowText(edit, m_strName.c_str());
}
