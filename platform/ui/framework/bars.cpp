// Panes, toolbars, the menu bar, popup menus, the status bar and caption buttons.
#include "platform/ui/framework/bars.h"

#include <algorithm>
#include <atomic>
#include <mutex>

#include "platform/ui/controls/controls.h"
#include "platform/ui/framework/docking.h"
#include "platform/ui/framework/framework_internal.h"
#include "platform/ui/framework/visual.h"
#include "platform/ui/menu.h"
#include "platform/ui/resources.h"
#include "platform/ui/theme.h"

namespace plat::ui {

using namespace win;

using fw::BarClass;
using fw::BarFont;
using fw::kCbrsAll;

namespace {
// Gives the text as it appears on screen, for measuring. A '&' is dropped and the character after
// it kept, so "&File" gives "File" and "A&&B" gives "A&B"; a '&' at the very end stays. A tab ends
// the label, so "&Open\tCtrl+O" gives "Open".
std::wstring StripAmpersands(const std::wstring& s) {
  std::wstring out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == L'&' && i + 1 < s.size()) {
      out += s[++i];
      continue;
    }
    if (s[i] == L'\t') break;
    out += s[i];
  }
  return out;
}
}  // namespace

// Panes

UI_IMPLEMENT_DYNAMIC(BasePane, Window)
UI_IMPLEMENT_DYNAMIC(Pane, BasePane)

const MessageMap& BasePane::GetThisMessageMap() {
  static const auto map = MessageMap::Of<BasePane, Window>({
      On(WM_PAINT, &BasePane::OnPaintPane),
      On(WM_ERASEBKGND, &BasePane::OnEraseBkgndPane),
      OnMessage(WM_SIZEPARENT, &BasePane::OnSizeParent),
      On(WM_IDLEUPDATECMDUI, &BasePane::OnIdleUpdateCmdUIPane),
      On(WM_DESTROY, &BasePane::OnDestroyBasePane),
  });
  return map;
}

BasePane::BasePane() = default;
BasePane::~BasePane() = default;

void BasePane::OnDestroyBasePane() {
  // Leaves the docking manager while the window still exists; Default then finishes the normal
  // destruction.
  if (DockingManager* m = GetDockingManager()) m->RemovePaneFromDockManager(this);
  Default();
}

void BasePane::PostNcDestroy() {
  // With m_bAutoDestroy set the object must be on the heap, and nothing may touch it after this
  // call.
  if (m_bAutoDestroy) delete this;
}

BOOL BasePane::IsHorizontal() const {
  const DWORD a = GetCurrentAlignment();
  // No alignment at all counts as horizontal.
  return a == 0 || (a & CBRS_ORIENT_HORZ) != 0;
}

Size BasePane::CalcFixedLayout(BOOL, BOOL) {
  // The base class has no layout of its own, so it reports the window's present size; ToolBar and
  // StatusBar compute theirs.
  Rect r;
  GetWindowRect(&r);
  return Size{r.Width(), r.Height()};
}

// Derived bars replace this to draw their content; OnPaintPane supplies the paint DC.
void BasePane::DoPaint(Dc* pDC) {
  Rect rc;
  GetClientRect(&rc);
  VisualManager::GetInstance()->OnFillBarBackground(pDC, this, rc, rc);
}

void BasePane::OnPaintPane() {
  PaintDc dc(this);
  DoPaint(&dc);
}

BOOL BasePane::OnEraseBkgndPane(Dc*) {
  return TRUE;  // DoPaint fills the whole pane
}

// The pane cuts its strip off one edge of the shared rectangle and leaves the rest for the windows
// asked next, so the order of asking decides who lies outermost. With a rectangle from 0 to 600
// down and a top pane 26 high, the pane gets 0 to 26 and the rectangle's top becomes 26. A hidden
// pane takes nothing.
LRESULT BasePane::OnSizeParent(WPARAM, LPARAM lParam) {
  auto* layout = reinterpret_cast<SIZEPARENTPARAMS*>(lParam);
  if (!layout || !IsWindowVisible()) return 0;
  const DWORD align = GetCurrentAlignment();
  const Size sz = CalcFixedLayout(layout->bStretch, IsHorizontal());
  Rect& lr = layout->rect;
  Rect r = lr;
  if (align & CBRS_ALIGN_TOP) {
    r.bottom = r.top + sz.cy;
    // The clamp keeps the remaining rectangle from turning inside out when the pane is taller than
    // the space left; the other three edges do the same.
    lr.top = std::min(lr.bottom, r.bottom);
  } else if (align & CBRS_ALIGN_BOTTOM) {
    r.top = r.bottom - sz.cy;
    lr.bottom = std::max(lr.top, r.top);
  } else if (align & CBRS_ALIGN_LEFT) {
    r.right = r.left + sz.cx;
    lr.left = std::min(lr.right, r.right);
  } else if (align & CBRS_ALIGN_RIGHT) {
    r.left = r.right - sz.cx;
    lr.right = std::max(lr.left, r.left);
  } else {
    return 0;
  }
  // Without hDWP the caller only wants the space worked out, so the rectangle shrinks but the
  // window stays where it is.
  if (layout->hDWP)
    SetWindowPos(nullptr, r.left, r.top, r.Width(), r.Height(), SWP_NOZORDER | SWP_NOACTIVATE);
  return 0;
}

FrameWnd* BasePane::GetCommandTarget() const {
  // A docked or floating pane reports to the frame it was created for; the window's own parents
  // are searched only when no dock site is set.
  if (m_pDockSite) return GetTopLevelFrame(m_pDockSite);
  return GetTopLevelFrame(this);
}

void BasePane::OnIdleUpdateCmdUIPane(WPARAM wParam, LPARAM) {
  if (!IsWindowVisible()) return;
  // wParam carries the flag that disables commands without a handler.
  if (FrameWnd* target = GetCommandTarget()) OnUpdateCmdUI(target, static_cast<BOOL>(wParam));
}

DockingManager* BasePane::GetDockingManager() const {
  return m_pDockSite ? m_pDockSite->GetDockingManager() : nullptr;
}

BOOL BasePane::DockPane(BasePane* pDockBar, const Rect* lpRect, AFX_DOCK_METHOD) {
  DockingManager* m = GetDockingManager();
  if (!m) return FALSE;
  // A null dock bar is passed on as id 0. The result is TRUE whenever a docking manager exists.
  m->DockPane(this, pDockBar ? static_cast<UINT>(pDockBar->GetDlgCtrlID()) : 0, lpRect);
  return TRUE;
}

void BasePane::ShowPane(BOOL bShow, BOOL bDelay, BOOL) {
  // Shown without activation, so the focus stays where the user is working. The frame must then
  // lay out again, since OnSizeParent gives space to visible panes only.
  ShowWindow(bShow ? SW_SHOWNOACTIVATE : SW_HIDE);
  if (FrameWnd* f = m_pDockSite) {
    if (bDelay)
      f->DelayRecalcLayout();
    else
      f->RecalcLayout();
  }
}

BOOL BasePane::IsDocked() const {
  return m_pParentDockBar != nullptr;
}

// Shared images

ToolBarImages::ToolBarImages() = default;

ToolBarImages::~ToolBarImages() {
  Clear();
}

// The object owns the image list. Clearing makes every index handed out by AddImage invalid; the
// next AddImage starts a new list.
void ToolBarImages::Clear() {
  if (m_list) ImageList_Destroy(m_list);
  m_list = nullptr;
}

void ToolBarImages::SetImageSize(Size size) {
  // An image list holds one size only, so a new size discards the images already loaded, while
  // repeating the present size keeps them.
  if (size == m_sizeImage) return;
  Clear();
  m_sizeImage = size;
}

int ToolBarImages::GetCount() const {
  return m_list ? ImageList_GetImageCount(m_list) : 0;
}

// Returns the index of the strip's first image, or -1. The list is made on first use with the size
// then set, so SetImageSize has to come before the first strip. A key of 0xFFFFFFFF adds the strip
// without a transparent colour.
int ToolBarImages::AddImage(HBITMAP strip, COLORREF key) {
  if (!strip) return -1;
  if (!m_list)
    m_list = ImageList_Create(m_sizeImage.cx, m_sizeImage.cy, ILC_COLOR32 | ILC_MASK, 16, 16);
  if (!m_list) return -1;
  return key == 0xFFFFFFFF ? ImageList_Add(m_list, strip, nullptr)
                           : ImageList_AddMasked(m_list, strip, key);
}

namespace {
std::atomic<bool> g_imagesMultiThreaded{false};
std::mutex g_imagesLoadMu;
}  // namespace

void ToolBarImages::SetMultiThreaded(BOOL bOn) {
  g_imagesMultiThreaded = bOn != FALSE;
}

BOOL ToolBarImages::IsMultiThreaded() {
  return g_imagesMultiThreaded ? TRUE : FALSE;
}

int ToolBarImages::Load(UINT uiResID, HINSTANCE hinst) {
  // The lock object starts unlocked and takes the mutex only in multithreaded mode; its destructor
  // releases the mutex only if it was taken, so each return path below is covered. Holding it for
  // the whole load keeps two strips from being added at the same time.
  std::unique_lock<std::mutex> lock(g_imagesLoadMu, std::defer_lock);
  if (g_imagesMultiThreaded) lock.lock();
  HBITMAP bmp = LoadBitmap(hinst ? hinst : Resources::Current(), MAKEINTRESOURCE(uiResID));
  if (!bmp) return -1;
  // Light grey, 192 in each channel, becomes transparent.
  const int first = AddImage(bmp, RGB(192, 192, 192));
  // The image list keeps its own copy of the pixels, so the bitmap is freed whether or not adding
  // it succeeded.
  DeleteObject(bmp);
  return first;
}

BOOL ToolBarImages::Draw(Dc* pDC, int x, int y, int index, BOOL bDisabled) const {
  // An index of -1, which GetCmdImage returns for a command without an image, ends here.
  if (!m_list || index < 0 || index >= GetCount() || !pDC) return FALSE;
  if (!bDisabled) return ImageList_Draw(m_list, index, pDC->m_hDC, x, y, ILD_TRANSPARENT);
  // A disabled image is blended half and half with the button face colour, so no second set of
  // grey images is needed.
  return ImageList_DrawEx(m_list, index, pDC->m_hDC, x, y, 0, 0, 0xFFFFFFFF,
                          GetSysColor(COLOR_BTNFACE), ILD_TRANSPARENT | ILD_BLEND50);
}

// Buttons

UI_IMPLEMENT_DYNCREATE(ToolBarButton, Object)
UI_IMPLEMENT_DYNCREATE(ToolBarMenuButton, ToolBarButton)

ToolBarButton::ToolBarButton(UINT uiID, int iImage, const wchar_t* lpszText, BOOL bUserButton,
                             BOOL bLocked)
    : m_nID(uiID),
      m_strText(lpszText ? lpszText : L""),
      m_bUserButton(bUserButton),
      m_bLocked(bLocked),
      m_iImage(iImage) {}

// InsertButton relies on this to fill a freshly created button, so a derived class with more state
// must override it and call the base version first. The rectangle is copied too but is recomputed
// by the bar's next AdjustLayout.
void ToolBarButton::CopyFrom(const ToolBarButton& src) {
  m_nID = src.m_nID;
  m_nStyle = src.m_nStyle;
  m_strText = src.m_strText;
  m_bText = src.m_bText;
  m_bImage = src.m_bImage;
  m_bUserButton = src.m_bUserButton;
  m_bLocked = src.m_bLocked;
  m_iImage = src.m_iImage;
  m_rect = src.m_rect;
}

int ToolBarButton::GetImage() const {
  // The button's own image wins; a negative one means the image is looked up by command, so
  // buttons made by SetButtons follow later SetCmdImage calls.
  return m_iImage >= 0 ? m_iImage : ToolBar::GetCmdImage(m_nID);
}

void ToolBarButton::SetVisible(BOOL bShow) {
  if (bShow)
    m_nStyle &= ~TBBS_HIDDEN;
  else
    m_nStyle |= TBBS_HIDDEN;
}

// Measures the button for AdjustLayout. In a horizontal bar a text button is as wide as its text
// plus two margins, and an image adds the default width: default 23 and text 40 give 63 plus the
// margins. In a vertical bar only the height may grow. Without a DC the text can't be measured and
// the default size is used.
Size ToolBarButton::OnCalculateSize(Dc* pDC, const Size& sizeDefault, BOOL bHorz) {
  if (IsHidden()) return Size{0, 0};
  if (IsSeparator())
    return bHorz ? Size{ToolBar::kSeparatorWidth, sizeDefault.cy}
                 : Size{sizeDefault.cx, ToolBar::kSeparatorWidth};
  Size s = sizeDefault;
  // Text is also used when there is no image, even with m_bText off, so that the button never ends
  // up blank while it has a label.
  if ((m_bText || GetImage() < 0) && !m_strText.empty() && pDC) {
    const Size t = pDC->GetTextExtent(StripAmpersands(m_strText));
    const int textW = t.cx + 2 * MenuBar::kTextMargin;
    if (bHorz)
      s.cx = (m_bImage && GetImage() >= 0 ? sizeDefault.cx : 0) + textW;
    else
      s.cy = std::max(s.cy, t.cy + 4);
  }
  return s;
}

void ToolBarButton::OnDraw(Dc* pDC, const Rect& rect, ToolBarImages* pImages, BOOL bHorz,
                           BOOL bHighlight, BOOL bDrawBorder) {
  (void)bHorz;
  if (IsHidden() || IsSeparator()) return;
  VisualManager* vm = VisualManager::GetInstance();
  const bool disabled = (m_nStyle & TBBS_DISABLED) != 0;
  VisualManager::ButtonState state = VisualManager::ButtonsIsRegular;
  // Disabled beats pressed, and pressed beats highlighted.
  if ((m_nStyle & (TBBS_PRESSED | TBBS_CHECKED)) && !disabled)
    state = VisualManager::ButtonsIsPressed;
  else if (bHighlight && !disabled)
    state = VisualManager::ButtonsIsHighlighted;
  vm->OnFillButtonInterior(pDC, this, rect, state);
  if (bDrawBorder) vm->OnDrawButtonBorder(pDC, this, rect, state);
  const int image = m_bImage ? GetImage() : -1;
  Rect textRect = rect;
  if (image >= 0 && pImages) {
    const Size is = pImages->GetImageSize();
    int x = rect.left + (rect.Width() - is.cx) / 2;
    // An image alone is centred; with a label beside it, it moves to 3 pixels from the left edge.
    if (m_bText && !m_strText.empty()) x = rect.left + 3;
    const int y = rect.top + (rect.Height() - is.cy) / 2;
    // Pressed images move one pixel right and down. The text rectangle below starts from the
    // unshifted x.
    const int shift = state == VisualManager::ButtonsIsPressed ? 1 : 0;
    pImages->Draw(pDC, x + shift, y + shift, image, disabled);
    textRect.left = x + is.cx;
  }
  if ((m_bText || image < 0) && !m_strText.empty())
    vm->OnDrawButtonText(pDC, this, textRect, state, m_strText);
}

BOOL ToolBarButton::OnClick(Window*, BOOL) {
  // FALSE tells ToolBar::OnClickButton to go on and post the button's command.
  return FALSE;
}

// Buttons hosting a child window

BOOL ToolBarButton::IsOwnerOf(Hwnd hwnd) {
  const Hwnd own = GetHwnd();
  // Counts the hosted window itself and its descendants; a button without a window owns nothing.
  return own && hwnd && (own == hwnd || IsChild(own, hwnd)) ? TRUE : FALSE;
}

BOOL ToolBarButton::EnableWindow(BOOL bEnable) {
  const Hwnd own = GetHwnd();
  return own ? ::plat::ui::EnableWindow(own, bEnable) : FALSE;
}

BOOL ToolBarButton::IsWindowVisible() {
  const Hwnd own = GetHwnd();
  return own ? ::plat::ui::IsWindowVisible(own) : FALSE;
}

// The archive has no field names or tags, so reading must follow the exact order of writing, and a
// change here changes the stored format. Failed reads are ignored, which leaves the member's
// present value in place. An image of -1 is stored as 0xFFFFFFFF and comes back as -1.
void ToolBarButton::Serialize(ToolBarArchive& ar) {
  if (ar.IsStoring()) {
    ar.Write(m_nID);
    ar.Write(m_nStyle);
    ar.Write(m_strText);
    ar.Write(static_cast<std::uint32_t>(m_iImage));
  } else {
    ar.Read(m_nID);
    ar.Read(m_nStyle);
    ar.Read(m_strText);
    ar.Read(m_iImage);
  }
}

void ToolBarArchive::Write(std::uint32_t value) {
  // Lowest byte first whatever the machine's byte order: 0x01020304 is stored as 04 03 02 01.
  for (int i = 0; i < 4; ++i) m_bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

void ToolBarArchive::Write(const std::wstring& text) {
  // The character count comes first, then two bytes for each character, low byte first: "ab"
  // becomes 02 00 00 00 61 00 62 00. There is no terminator.
  Write(static_cast<std::uint32_t>(text.size()));
  for (wchar_t c : text) {
    m_bytes.push_back(static_cast<std::uint8_t>(c & 0xFF));
    m_bytes.push_back(static_cast<std::uint8_t>((c >> 8) & 0xFF));
  }
}

bool ToolBarArchive::Read(std::uint32_t& value) {
  // A value that doesn't fit in the remaining bytes consumes nothing and leaves the output
  // unchanged.
  if (m_pos + 4 > m_bytes.size()) return false;
  value = 0;
  for (int i = 0; i < 4; ++i) value |= static_cast<std::uint32_t>(m_bytes[m_pos++]) << (8 * i);
  return true;
}

bool ToolBarArchive::Read(int& value) {
  std::uint32_t v = 0;
  if (!Read(v)) return false;
  value = static_cast<int>(v);
  return true;
}

bool ToolBarArchive::Read(std::wstring& text) {
  std::uint32_t n = 0;
  const std::size_t start = m_pos;
  if (!Read(n)) return false;
  // The stored count is checked against the bytes left before anything is reserved, so a damaged
  // count can't cause a huge allocation or a read past the end. Dividing the remainder avoids the
  // overflow that doubling the count could bring. On failure the position returns to before the
  // count.
  if (n > (m_bytes.size() - m_pos) / 2) {
    m_pos = start;
    return false;
  }
  std::wstring out;
  out.reserve(n);
  for (std::uint32_t i = 0; i < n; ++i, m_pos += 2)
    out.push_back(static_cast<wchar_t>(m_bytes[m_pos] | (m_bytes[m_pos + 1] << 8)));
  text = std::move(out);
  return true;
}

UI_IMPLEMENT_DYNCREATE(ToolBarEditBoxButton, ToolBarButton)

ToolBarEditBoxButton::ToolBarEditBoxButton(UINT uiID, int iImage, DWORD dwStyle, int iWidth)
    : ToolBarButton(uiID, iImage), m_dwStyle(dwStyle), m_iWidth(iWidth > 0 ? iWidth : kDefaultWidth) {}

ToolBarEditBoxButton::~ToolBarEditBoxButton() {
  // The button owns its edit window, but destroying the bar's window destroys its children as
  // well, so the handle may already be dead.
  if (m_hEdit && IsWindow(m_hEdit)) DestroyWindow(m_hEdit);
}

// Takes the text the user sees now, not just the cached string. The window handle is not copied:
// two buttons must not own one edit, so the copy makes its own in OnChangeParentWnd. A source of
// another kind gives only the base members.
void ToolBarEditBoxButton::CopyFrom(const ToolBarButton& src) {
  ToolBarButton::CopyFrom(src);
  if (auto* e = dynamic_cast<const ToolBarEditBoxButton*>(&src)) {
    m_dwStyle = e->m_dwStyle;
    m_iWidth = e->m_iWidth;
    m_strContents = e->GetContents();
  }
}

Size ToolBarEditBoxButton::OnCalculateSize(Dc*, const Size& sizeDefault, BOOL bHorz) {
  if (IsHidden()) {
    // A hidden button must also hide its child window, which would otherwise stay on screen over
    // the bar.
    if (m_hEdit) ShowWindow(m_hEdit, SW_HIDE);
    return Size{0, 0};
  }
  return bHorz ? Size{m_iWidth, sizeDefault.cy} : sizeDefault;
}

void ToolBarEditBoxButton::OnDraw(Dc*, const Rect&, ToolBarImages*, BOOL, BOOL, BOOL) {
  // The edit control draws itself.
}

// Creates, moves or removes the hosted edit. The bar calls it with itself when the button is added
// and with null before the button is erased; the same parent again changes nothing. A move to
// another parent is done by destroying and recreating the window.
void ToolBarEditBoxButton::OnChangeParentWnd(Window* pWndParent) {
  const Hwnd parent = pWndParent ? pWndParent->m_hWnd : nullptr;
  if (m_hEdit && IsWindow(m_hEdit)) {
    if (parent && ::plat::ui::GetParent(m_hEdit) == parent) return;
    // The text has to be saved before the window goes, since the new window is created from
    // m_strContents.
    m_strContents = GetContents();
    DestroyWindow(m_hEdit);
  }
  m_hEdit = nullptr;
  if (!parent) return;
  InitCommonControls();
  const Rect r = m_rect;
  // The command id is passed as the child's control id, so the edit's notifications to the bar
  // carry it.
  m_hEdit = CreateWindowEx(0, L"Edit", m_strContents.c_str(), m_dwStyle | WS_CHILD | WS_VISIBLE,
                           r.left, r.top, r.Width(), r.Height(), parent,
                           reinterpret_cast<HMENU>(static_cast<std::uintptr_t>(m_nID)), nullptr,
                           nullptr);
}

void ToolBarEditBoxButton::OnMove() {
  if (!m_hEdit || IsHidden()) return;
  const Rect r = m_rect;
  // One pixel is left free on each side, inside the rectangle set by AdjustLayout.
  SetWindowPos(m_hEdit, nullptr, r.left + 1, r.top + 1, r.Width() - 2, r.Height() - 2,
               SWP_NOZORDER | SWP_NOACTIVATE);
}

void ToolBarEditBoxButton::OnSize(int iSize) {
  m_iWidth = iSize;
  OnMove();
}

void ToolBarEditBoxButton::OnShow(BOOL bShow) {
  if (!m_hEdit) return;
  ShowWindow(m_hEdit, bShow ? SW_SHOWNOACTIVATE : SW_HIDE);
  // The bar's layout may have changed while the edit was hidden, and OnMove skips hidden buttons,
  // so its position is brought up to date on showing.
  if (bShow) OnMove();
}

BOOL ToolBarEditBoxButton::HasFocus() const {
  const Hwnd focus = GetFocus();
  // Focus in a child of the edit counts too.
  return m_hEdit && focus && (focus == m_hEdit || IsChild(m_hEdit, focus)) ? TRUE : FALSE;
}

void ToolBarEditBoxButton::Serialize(ToolBarArchive& ar) {
  // The base fields come first in the stream, both when storing and when loading.
  ToolBarButton::Serialize(ar);
  if (ar.IsStoring()) {
    ar.Write(static_cast<std::uint32_t>(m_iWidth));
    ar.Write(m_dwStyle);
  } else {
    ar.Read(m_iWidth);
    // Read through a 32-bit temporary that starts with the present style, so a failed read leaves
    // m_dwStyle as it was.
    std::uint32_t style = m_dwStyle;
    ar.Read(style);
    m_dwStyle = style;
  }
}

void ToolBarEditBoxButton::SetContents(const std::wstring& text) {
  // The cached copy is kept even without a window; OnChangeParentWnd uses it to fill the edit
  // later.
  m_strContents = text;
  if (m_hEdit) SetWindowText(m_hEdit, text.c_str());
}

std::wstring ToolBarEditBoxButton::GetContents() const {
  // Once the window is gone the cached text answers. A live edit is read through the buffer, which
  // returns at most 511 characters.
  if (!m_hEdit || !IsWindow(m_hEdit)) return m_strContents;
  wchar_t buffer[512] = {};
  GetWindowText(m_hEdit, buffer, 512);
  return buffer;
}

ToolBarMenuButton::ToolBarMenuButton(UINT uiID, HMENU hMenu, int iImage, const wchar_t* lpszText)
    : ToolBarButton(uiID, iImage, lpszText), m_hMenu(hMenu) {
  // A menu title shows its text and no image unless the caller changes these flags.
  m_bText = TRUE;
  m_bImage = FALSE;
}

void ToolBarMenuButton::CopyFrom(const ToolBarButton& src) {
  ToolBarButton::CopyFrom(src);
  // The handle is copied, not the menu, so both buttons open the same one.
  if (auto* m = dynamic_cast<const ToolBarMenuButton*>(&src)) m_hMenu = m->m_hMenu;
}

void ToolBarMenuButton::OnDraw(Dc* pDC, const Rect& rect, ToolBarImages* pImages, BOOL bHorz,
                               BOOL bHighlight, BOOL bDrawBorder) {
  if (bHighlight && !(m_nStyle & TBBS_DISABLED)) {
    COLORREF text = GetSysColor(COLOR_HIGHLIGHTTEXT);
    VisualManager::GetInstance()->OnHighlightMenuItem(pDC, this, rect, text);
    pDC->SetBkMode(TRANSPARENT);
    pDC->SetTextColor(text);
    Rect r = rect;
    // DT_NOPREFIX is left out on purpose here: the text still has its '&', which DrawText turns
    // into an underlined letter.
    pDC->DrawText(m_strText, &r, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
    return;
  }
  // Only a button that is disabled or not highlighted gets this far, so highlighting is passed as
  // off.
  ToolBarButton::OnDraw(pDC, rect, pImages, bHorz, FALSE, bDrawBorder);
}

// Opens the submenu below the button and returns when it closes. TRUE means the click is used up
// even if the user chose nothing, since a chosen item's command goes to the popup's owner; without
// a menu, FALSE lets the bar post the button's own id.
BOOL ToolBarMenuButton::OnClick(Window* pWnd, BOOL) {
  if (!m_hMenu || !pWnd) return FALSE;
  auto* bar = dynamic_cast<ToolBar*>(pWnd);
  FrameWnd* target = bar ? bar->GetCommandTarget() : GetTopLevelFrame(pWnd);
  Point pt{m_rect.left, m_rect.bottom};
  // The rectangle is in the bar's client coordinates, while the popup wants the screen's.
  pWnd->ClientToScreen(&pt);
  PopupMenu popup;
  popup.Create(target ? static_cast<Window*>(target) : pWnd, pt.x, pt.y, m_hMenu,
               TPM_LEFTALIGN | TPM_TOPALIGN | TPM_LEFTBUTTON);
  return TRUE;
}

// Toolbars

UI_IMPLEMENT_DYNCREATE(ToolBar, Pane)
UI_IMPLEMENT_DYNCREATE(MenuBar, ToolBar)

const MessageMap& ToolBar::GetThisMessageMap() {
  static const auto map = MessageMap::Of<ToolBar, Pane>({
      On(WM_LBUTTONDOWN, &ToolBar::OnLButtonDown),
      On(WM_LBUTTONUP, &ToolBar::OnLButtonUp),
      On(WM_MOUSEMOVE, &ToolBar::OnMouseMove),
      On(WM_SIZE, &ToolBar::OnSize),
  });
  return map;
}

namespace {
struct CmdImages {
  ToolBarImages images;
  std::map<UINT, int> byCommand;
};
// One image list and command map serve all toolbars. The object is never deleted, so bars
// destroyed during program exit can still reach it.
CmdImages& Shared() {
  static auto* s = new CmdImages;
  return *s;
}

// The update-command UI state of a toolbar button.
class ToolCmdUI : public CmdUI {
 public:
  // Must be set before DoUpdate, as Enable and SetCheck use it without a test.
  ToolBar* bar = nullptr;
  // Disabling also clears the pressed state, so a button that goes grey during a click doesn't
  // stay drawn as pushed in. These updates run repeatedly at idle time, so only a real change of
  // style repaints.
  void Enable(BOOL on) override {
    m_bEnableChanged = TRUE;
    ToolBarButton* b = bar->GetButton(static_cast<int>(m_nIndex));
    if (!b) return;
    const UINT old = b->m_nStyle;
    if (on)
      b->m_nStyle &= ~TBBS_DISABLED;
    else
      b->m_nStyle = (b->m_nStyle | TBBS_DISABLED) & ~TBBS_PRESSED;
    if (old != b->m_nStyle) Repaint(b);
  }
  void SetCheck(int check) override {
    ToolBarButton* b = bar->GetButton(static_cast<int>(m_nIndex));
    if (!b) return;
    const UINT old = b->m_nStyle;
    // Both bits are cleared first, so the states exclude each other: 1 is checked, 2 is
    // indeterminate and other values are unchecked.
    b->m_nStyle &= ~(TBBS_CHECKED | TBBS_INDETERMINATE);
    if (check == 1) b->m_nStyle |= TBBS_CHECKED;
    if (check == 2) b->m_nStyle |= TBBS_INDETERMINATE;
    if (old != b->m_nStyle) Repaint(b);
  }
  // Button labels are not changed by command updates.
  void SetText(const wchar_t*) override {}

 private:
  void Repaint(ToolBarButton* b) {
    Rect r = b->GetRect();
    bar->InvalidateRect(&r, TRUE);
  }
};
}  // namespace

ToolBarImages* ToolBar::GetImages() {
  return &Shared().images;
}

int ToolBar::GetCmdImage(UINT uiCmd) {
  auto& m = Shared().byCommand;
  auto it = m.find(uiCmd);
  return it == m.end() ? -1 : it->second;
}

void ToolBar::SetCmdImage(UINT uiCmd, int iImage) {
  // A negative image removes the entry, after which GetCmdImage gives -1 again.
  if (iImage < 0)
    Shared().byCommand.erase(uiCmd);
  else
    Shared().byCommand[uiCmd] = iImage;
}

// The map's values are indices into the list, so both have to be emptied together.
void ToolBar::ResetAllImages() {
  Shared().byCommand.clear();
  Shared().images.Clear();
}

ToolBar::ToolBar() = default;
ToolBar::~ToolBar() = default;

BOOL ToolBar::Create(Window* pParentWnd, DWORD dwStyle, UINT nID) {
  return CreateEx(pParentWnd, 0, dwStyle, Rect{1, 1, 1, 1}, nID);
}

// dwStyle mixes bar styles with window styles: the kCbrsAll bits go to m_dwStyle and the rest to
// the window. The window starts with no size; the frame's layout gives it one later.
BOOL ToolBar::CreateEx(Window* pParentWnd, DWORD, DWORD dwStyle, Rect rcBorders, UINT nID) {
  if (!pParentWnd) return FALSE;
  m_dwStyle = dwStyle & kCbrsAll;
  m_rectBorders = rcBorders;
  m_pDockSite = dynamic_cast<FrameWnd*>(pParentWnd);
  // The parent may be a child of a frame rather than the frame itself; the enclosing frame then
  // becomes the dock site.
  if (!m_pDockSite) m_pDockSite = GetParentFrame(pParentWnd);
  const DWORD ws = (dwStyle & ~kCbrsAll) | WS_CHILD | WS_CLIPSIBLINGS;
  if (!Window::CreateEx(0, BarClass(), nullptr, ws, 0, 0, 0, 0, pParentWnd->m_hWnd,
                        reinterpret_cast<HMENU>(static_cast<std::uintptr_t>(nID))))
    return FALSE;
  // Buttons added before the window host theirs now.
  for (auto& b : m_Buttons) b->OnChangeParentWnd(this);
  if (!m_Buttons.empty()) AdjustLayout();
  return TRUE;
}

// The resource is a row of 16-bit words: a version that must be 1, image width, image height,
// count, then one command id per button. All sizes are checked before the ids are read. A 16 by 15
// image gives 23 by 22 buttons.
BOOL ToolBar::LoadToolBar(UINT uiResID) {
  const Resources::Data data = Resources::Find(RT_TOOLBAR, MAKEINTRESOURCE(uiResID));
  if (!data || data.size < 8) return FALSE;
  auto word = [&](std::size_t off) {
    return static_cast<UINT>(data.bytes[off] | (data.bytes[off + 1] << 8));
  };
  if (word(0) != 1) return FALSE;
  const Size image{static_cast<int>(word(2)), static_cast<int>(word(4))};
  const std::size_t count = word(6);
  if (data.size < 8 + 2 * count || image.cx <= 0 || image.cy <= 0) return FALSE;
  std::vector<UINT> ids(count);
  for (std::size_t i = 0; i < count; ++i) ids[i] = word(8 + 2 * i);
  SetSizes(Size{image.cx + 7, image.cy + 7}, image);
  ToolBarImages* images = GetImages();
  // The shared list takes its image size from the first toolbar loaded into it. A later bar with
  // another size gets its buttons but adds no images, so it doesn't wipe out those of the other
  // bars.
  if (images->GetCount() == 0) images->SetImageSize(image);
  if (images->GetImageSize() == image) {
    const int first = images->Load(uiResID);
    if (first >= 0) {
      // Separators have id 0 and no picture in the strip, so k advances on real commands only: ids
      // 10, 0, 11 map 10 to first and 11 to first + 1.
      int k = 0;
      for (UINT id : ids)
        if (id != 0) SetCmdImage(id, first + k++);
    }
  }
  return SetButtons(ids.data(), static_cast<int>(ids.size()));
}

// Replaces all buttons. Id 0 gives a separator, and a null array gives nIDCount of them.
BOOL ToolBar::SetButtons(const UINT* lpIDArray, int nIDCount) {
  RemoveAllButtons();
  for (int i = 0; i < nIDCount; ++i) {
    const UINT id = lpIDArray ? lpIDArray[i] : 0;
    if (id == 0) {
      InsertSeparator();
    } else {
      ToolBarButton b(id, -1);
      const std::wstring tip = Resources::String(id);
      const auto nl = tip.find(L'\n');
      // The command's string holds a prompt, a newline and a short name: "Open a file\nOpen" gives
      // the button the text "Open". Without a newline the button has no text.
      b.m_strText = nl == std::wstring::npos ? std::wstring() : tip.substr(nl + 1);
      InsertButton(b);
    }
  }
  AdjustLayout();
  return TRUE;
}

// Stores a copy, so the caller's button can be a local. The copy is created through the runtime
// class to keep its derived type, for example an edit box button; if that doesn't yield a toolbar
// button, a plain one is used. An index out of range appends. Returns the position used.
int ToolBar::InsertButton(const ToolBarButton& button, int iInsertAt) {
  const RuntimeClass* rc = button.GetRuntimeClass();
  Object* obj = rc ? rc->CreateObject() : nullptr;
  auto* copy = dynamic_cast<ToolBarButton*>(obj);
  if (!copy) {
    delete obj;
    copy = new ToolBarButton;
  }
  copy->CopyFrom(button);
  std::unique_ptr<ToolBarButton> owned(copy);
  if (iInsertAt < 0 || iInsertAt > GetCount()) iInsertAt = GetCount();
  m_Buttons.insert(m_Buttons.begin() + iInsertAt, std::move(owned));
  // Without a window yet, hosting waits for CreateEx, which does this for all buttons.
  if (m_hWnd) copy->OnChangeParentWnd(this);
  AdjustLayout();
  return iInsertAt;
}

int ToolBar::ReplaceButton(UINT uiCmd, const ToolBarButton& button) {
  int replaced = 0;
  // Searching goes on at i + 1, because the replacement may have the same command and would
  // otherwise be found and replaced forever.
  for (int i = CommandToIndex(uiCmd); i >= 0; i = CommandToIndex(uiCmd, i + 1)) {
    // Lets the button remove its child window before it is destroyed.
    m_Buttons[static_cast<std::size_t>(i)]->OnChangeParentWnd(nullptr);
    m_Buttons.erase(m_Buttons.begin() + i);
    InsertButton(button, i);
    ++replaced;
  }
  return replaced;
}

int ToolBar::InsertSeparator(int iInsertAt) {
  ToolBarButton sep;
  sep.m_nStyle = TBBS_SEPARATOR;
  return InsertButton(sep, iInsertAt);
}

BOOL ToolBar::RemoveButton(int iIndex) {
  if (iIndex < 0 || iIndex >= GetCount()) return FALSE;
  m_Buttons[static_cast<std::size_t>(iIndex)]->OnChangeParentWnd(nullptr);
  m_Buttons.erase(m_Buttons.begin() + iIndex);
  // The remaining buttons have moved, so stored indices could now point at the wrong one.
  m_iButtonCapture = m_iHighlighted = -1;
  AdjustLayout();
  return TRUE;
}

void ToolBar::RemoveAllButtons() {
  // The buttons' destructors close the windows they host. No layout is done here; SetButtons and
  // CreateFromMenu run AdjustLayout once the new buttons are in.
  m_Buttons.clear();
  m_iButtonCapture = m_iHighlighted = -1;
}

// Null for an index out of range, including the -1 from HitTest; the mouse methods depend on that
// instead of checking the index first.
ToolBarButton* ToolBar::GetButton(int iIndex) const {
  return iIndex >= 0 && iIndex < GetCount() ? m_Buttons[static_cast<std::size_t>(iIndex)].get()
                                            : nullptr;
}

int ToolBar::CommandToIndex(UINT nIDFind, int iIndexFirst) const {
  // To find the next button with the same command, pass the last result plus one.
  for (int i = std::max(0, iIndexFirst); i < GetCount(); ++i)
    if (m_Buttons[static_cast<std::size_t>(i)]->m_nID == nIDFind) return i;
  return -1;
}

UINT ToolBar::GetItemID(int nIndex) const {
  ToolBarButton* b = GetButton(nIndex);
  return b ? b->m_nID : 0;
}

void ToolBar::GetItemRect(int nIndex, Rect* lpRect) const {
  ToolBarButton* b = GetButton(nIndex);
  *lpRect = b ? b->GetRect() : Rect{};
}

UINT ToolBar::GetButtonStyle(int nIndex) const {
  ToolBarButton* b = GetButton(nIndex);
  return b ? b->m_nStyle : 0;
}

void ToolBar::SetButtonStyle(int nIndex, UINT nStyle) {
  if (ToolBarButton* b = GetButton(nIndex)) {
    b->m_nStyle = nStyle;
    AdjustLayout();
  }
}

void ToolBar::SetButtonText(int nIndex, const wchar_t* text) {
  if (ToolBarButton* b = GetButton(nIndex)) {
    b->m_strText = text ? text : L"";
    AdjustLayout();
  }
}

void ToolBar::SetSizes(Size sizeButton, Size sizeImage) {
  m_sizeButton = sizeButton;
  m_sizeImage = sizeImage;
  AdjustLayout();
}

int ToolBar::HitTest(Point point) const {
  for (int i = 0; i < GetCount(); ++i) {
    const ToolBarButton* b = m_Buttons[static_cast<std::size_t>(i)].get();
    // A separator counts as no button, so a click or highlight can't land on it.
    if (!b->IsHidden() && b->GetRect().Contains(point)) return b->IsSeparator() ? -1 : i;
  }
  return -1;
}

Rect ToolBar::GripperRect() const {
  // Empty when the bar has no gripper or no window yet. A horizontal bar has it down the left
  // side, a vertical one across the top.
  if (!(m_dwStyle & CBRS_GRIPPER) || !m_hWnd) return Rect{};
  Rect rc;
  GetClientRect(&rc);
  if (IsHorizontal()) return Rect{kBorder, kBorder, kBorder + kGripperWidth, rc.bottom - kBorder};
  return Rect{kBorder, kBorder, rc.right - kBorder, kBorder + kGripperWidth};
}

// Gives each button its rectangle, one after another along the bar, then moves the hosted windows
// to match. Painting, hit testing and CalcFixedLayout all read these rectangles, so a change to
// buttons, styles, texts or sizes has to end here. It also works before the window exists,
// measuring with the screen's DC.
void ToolBar::AdjustLayout() {
  const BOOL horz = IsHorizontal();
  HDC screen = GetDC(m_hWnd);
  Dc dc;
  dc.m_hDC = dc.m_hAttribDC = screen;
  // Text must be measured in the font DoPaint draws with, or the labels won't fit.
  HGDIOBJ old = screen ? SelectObject(screen, BarFont()) : nullptr;
  int pos = kBorder + ((m_dwStyle & CBRS_GRIPPER) ? kGripperWidth + 2 : 0);
  for (auto& b : m_Buttons) {
    const Size s = b->OnCalculateSize(screen ? &dc : nullptr, m_sizeButton, horz);
    if (horz) {
      // Each button is at least as thick as the default size, so all of them line up. A hidden one
      // has no length here but still has a thickness.
      b->SetRect(Rect{pos, kBorder, pos + s.cx, kBorder + std::max(s.cy, m_sizeButton.cy)});
      pos += s.cx;
    } else {
      b->SetRect(Rect{kBorder, pos, kBorder + std::max(s.cx, m_sizeButton.cx), pos + s.cy});
      pos += s.cy;
    }
  }
  if (screen) {
    SelectObject(screen, old);
    ReleaseDC(m_hWnd, screen);
  }
  // The handle was only borrowed and is released already, so dc must not still hold it when its
  // destructor runs.
  dc.m_hDC = dc.m_hAttribDC = nullptr;
  // Buttons hosting a window follow their rectangles.
  for (auto& b : m_Buttons) {
    if (b->IsSeparator()) continue;
    b->OnShow(b->IsHidden() ? FALSE : TRUE);
    if (!b->IsHidden()) b->OnMove();
  }
  if (m_hWnd) Invalidate(TRUE);
}

// Adds up the rectangles from the last AdjustLayout without measuring again, so it depends on that
// having run for the same direction. The length starts as AdjustLayout does, with a border and the
// gripper, and gets a closing border; the thickness gets one on both sides.
Size ToolBar::CalcFixedLayout(BOOL, BOOL bHorz) {
  int length = kBorder + ((m_dwStyle & CBRS_GRIPPER) ? kGripperWidth + 2 : 0);
  int thick = bHorz ? m_sizeButton.cy : m_sizeButton.cx;
  for (auto& b : m_Buttons) {
    // Skipped for the thickness: a hidden button's rectangle is still as thick as the default.
    if (b->IsHidden()) continue;
    const Rect r = b->GetRect();
    length += bHorz ? r.Width() : r.Height();
    thick = std::max(thick, bHorz ? r.Height() : r.Width());
  }
  length += kBorder;
  thick += 2 * kBorder;
  return bHorz ? Size{length, thick} : Size{thick, length};
}

void ToolBar::OnSize(UINT, int, int) {
  AdjustLayout();
}

// One state object is reused for all buttons; ToolCmdUI finds the button through m_nIndex, so
// index and id must be set together before each DoUpdate.
void ToolBar::OnUpdateCmdUI(FrameWnd* pTarget, BOOL bDisableIfNoHndler) {
  ToolCmdUI state;
  state.bar = this;
  state.m_pOther = this;
  state.m_nIndexMax = static_cast<UINT>(GetCount());
  for (int i = 0; i < GetCount(); ++i) {
    ToolBarButton* b = m_Buttons[static_cast<std::size_t>(i)].get();
    // Drop-down titles have id 0 and no command to ask about.
    if (b->IsSeparator() || b->m_nID == 0) continue;
    state.m_nIndex = static_cast<UINT>(i);
    state.m_nID = b->m_nID;
    state.DoUpdate(pTarget, bDisableIfNoHndler);
  }
}

void ToolBar::DoPaint(Dc* pDC) {
  Rect rc;
  GetClientRect(&rc);
  VisualManager* vm = VisualManager::GetInstance();
  vm->OnFillBarBackground(pDC, this, rc, rc);
  const BOOL horz = IsHorizontal();
  if (m_dwStyle & CBRS_GRIPPER) vm->OnDrawBarGripper(pDC, GripperRect(), horz, this);
  HGDIOBJ old = pDC->SelectObject(BarFont());
  for (int i = 0; i < GetCount(); ++i) {
    ToolBarButton* b = m_Buttons[static_cast<std::size_t>(i)].get();
    if (b->IsHidden()) continue;
    if (b->IsSeparator()) {
      // The separating line runs across the bar, so it gets the opposite direction.
      vm->OnDrawSeparator(pDC, this, b->GetRect(), !horz);
      continue;
    }
    b->OnDraw(pDC, b->GetRect(), GetImages(), horz, i == m_iHighlighted, TRUE);
  }
  pDC->SelectObject(old);
}

void ToolBar::OnLButtonDown(UINT, Point point) {
  const int i = HitTest(point);
  ToolBarButton* b = GetButton(i);
  if (!b || (b->m_nStyle & TBBS_DISABLED)) return;
  m_iButtonCapture = i;
  b->m_nStyle |= TBBS_PRESSED;
  Rect r = b->GetRect();
  InvalidateRect(&r, TRUE);
  if (IsMenuBar()) {
    // The menu opens at once; its loop owns the mouse from here.
    m_iButtonCapture = -1;
    // Cleared before the click because OnClickButton returns only after the menu closes.
    b->m_nStyle &= ~TBBS_PRESSED;
    OnClickButton(i);
    return;
  }
  // With the capture held, the button-up message arrives even if the mouse has left the bar;
  // OnLButtonUp depends on it.
  SetCapture();
}

void ToolBar::OnLButtonUp(UINT, Point point) {
  // The press didn't start on one of this bar's buttons, or a menu has already dealt with it.
  if (m_iButtonCapture < 0) return;
  const int captured = m_iButtonCapture;
  m_iButtonCapture = -1;
  if (GetCapture() == this) ReleaseCapture();
  ToolBarButton* b = GetButton(captured);
  if (!b) return;
  b->m_nStyle &= ~TBBS_PRESSED;
  Rect r = b->GetRect();
  InvalidateRect(&r, TRUE);
  // Releasing elsewhere cancels the click. OnClickButton checks the disabled state again, as an
  // update may have changed it since the press.
  if (HitTest(point) == captured) OnClickButton(captured);
}

void ToolBar::OnMouseMove(UINT, Point point) {
  const int i = HitTest(point);
  if (i == m_iHighlighted) return;
  // Repaints the button losing the highlight and the one gaining it; for -1 GetButton gives null
  // and nothing is painted.
  for (int k : {m_iHighlighted, i})
    if (ToolBarButton* b = GetButton(k)) {
      Rect r = b->GetRect();
      InvalidateRect(&r, TRUE);
    }
  m_iHighlighted = i;
}

// The button gets the first chance to use the click, and only if it declines is its command
// posted. Posting rather than sending lets the mouse handler finish before the command runs.
BOOL ToolBar::OnClickButton(int iButton) {
  ToolBarButton* b = GetButton(iButton);
  if (!b || b->IsSeparator() || (b->m_nStyle & TBBS_DISABLED)) return FALSE;
  if (b->OnClick(this, FALSE)) return TRUE;
  if (b->m_nID == 0) return FALSE;
  FrameWnd* target = GetCommandTarget();
  Hwnd to = target ? target->m_hWnd : ::plat::ui::GetParent(m_hWnd);
  return ::plat::ui::PostMessage(to, WM_COMMAND, MAKEWPARAM(b->m_nID, 0), 0);
}

// The menu bar

BOOL MenuBar::CreateEx(Window* pParentWnd, DWORD dwCtrlStyle, DWORD dwStyle, Rect rcBorders,
                       UINT nID) {
  if (!ToolBar::CreateEx(pParentWnd, dwCtrlStyle, dwStyle, rcBorders, nID)) return FALSE;
  // Width 0 lets each title be as wide as its text; the height follows the system's menu bar.
  m_sizeButton = Size{0, GetSystemMetrics(SM_CYMENU)};
  // The first menu bar created registers itself with the frame; later ones don't replace it.
  if (FrameWnd* f = m_pDockSite; f && !f->GetMenuBar()) f->SetMenuBar(this);
  return TRUE;
}

// Rebuilds the bar with one button for each top-level item. The handle is kept, not copied, so the
// menu must outlive its use by the bar.
void MenuBar::CreateFromMenu(HMENU hMenu, BOOL bDefault) {
  if (bDefault) m_hDefaultMenu = hMenu;
  m_hMenu = hMenu;
  RemoveAllButtons();
  if (hMenu && IsMenu(hMenu)) {
    const int n = GetMenuItemCount(hMenu);
    for (int i = 0; i < n; ++i) {
      const std::wstring text = GetMenuString(hMenu, static_cast<UINT>(i), MF_BYPOSITION);
      HMENU sub = ::plat::ui::GetSubMenu(hMenu, i);
      // An item with a submenu gets id 0, so command updates skip it and a click opens the menu.
      // An item without one keeps its id and is posted as a command.
      const UINT id = sub ? 0 : GetMenuItemID(hMenu, i);
      if (!sub && id == 0) continue;  // a separator
      ToolBarMenuButton b(id, sub, -1, text.c_str());
      if (GetMenuState(hMenu, static_cast<UINT>(i), MF_BYPOSITION) & MF_GRAYED)
        b.m_nStyle |= TBBS_DISABLED;
      InsertButton(b);
    }
  }
  AdjustLayout();
  if (FrameWnd* f = GetParentFrame(this)) f->RecalcLayout();
}

// Popup menus

UI_IMPLEMENT_DYNAMIC(PopupMenu, CmdTarget)

namespace {
// Menus are tracked on the thread that opened them, so each thread has its own innermost popup;
// previous_ links it to the one that was open before.
thread_local PopupMenu* t_activePopup = nullptr;
}

PopupMenu::~PopupMenu() {
  // Guards against a dangling pointer if the object is destroyed while it is still the active
  // popup.
  if (t_activePopup == this) t_activePopup = previous_;
}

// Blocks until the menu closes, and for that time GetActiveMenu returns this object. Gives 0 for
// an invalid menu or if this popup is open already. With TPM_RETURNCMD in flags the result is the
// chosen command, otherwise it tells only success.
UINT_PTR PopupMenu::Create(Window* pWndParent, int x, int y, HMENU hMenu, UINT flags) {
  if (!hMenu || !IsMenu(hMenu) || tracking_) return 0;
  m_hMenu = hMenu;
  m_pParent = pWndParent;
  previous_ = t_activePopup;
  t_activePopup = this;
  tracking_ = true;
  const BOOL r = TrackPopupMenu(hMenu, flags, x, y, 0, SafeHwnd(pWndParent), nullptr);
  tracking_ = false;
  // Hands the active place back to the popup that was open before, so nested ones unwind in order.
  t_activePopup = previous_;
  return static_cast<UINT_PTR>(r);
}

PopupMenu* PopupMenu::GetActiveMenu() {
  return t_activePopup;
}

Hwnd PopupMenu::GetMenuWindow() const {
  return tracking_ ? GetOpenMenuWindow(0) : nullptr;
}

BOOL PopupMenu::CloseMenu() {
  // Ends the tracking loop, after which the blocked Create returns.
  return tracking_ ? EndMenu() : FALSE;
}

// The status bar

UI_IMPLEMENT_DYNCREATE(StatusBar, Pane)

const MessageMap& StatusBar::GetThisMessageMap() {
  static const auto map = MessageMap::Of<StatusBar, Pane>({
      OnMessage(WM_SETTEXT, &StatusBar::OnSetTextBar),
      OnMessage(WM_GETTEXT, &StatusBar::OnGetTextBar),
      On(WM_SIZE, &StatusBar::OnSizeBar),
  });
  return map;
}

StatusBar::StatusBar() = default;
StatusBar::~StatusBar() = default;

namespace {
// The update-command UI state of a status bar pane.
class StatusCmdUI : public CmdUI {
 public:
  StatusBar* bar = nullptr;
  // SetPaneStyle lays out and repaints the whole bar, so it is called only when the style really
  // changes.
  void Enable(BOOL on) override {
    m_bEnableChanged = TRUE;
    const int i = static_cast<int>(m_nIndex);
    const UINT style = bar->GetPaneStyle(i);
    const UINT next = on ? (style & ~SBPS_DISABLED) : (style | SBPS_DISABLED);
    if (next != style) bar->SetPaneStyle(i, next);
  }
  void SetCheck(int check) override {
    const int i = static_cast<int>(m_nIndex);
    const UINT style = bar->GetPaneStyle(i);
    // Any nonzero check, indeterminate included, shows as popped out.
    const UINT next = check ? (style | SBPS_POPOUT) : (style & ~SBPS_POPOUT);
    if (next != style) bar->SetPaneStyle(i, next);
  }
  void SetText(const wchar_t* text) override {
    bar->SetPaneText(static_cast<int>(m_nIndex), text, TRUE);
  }
};
}  // namespace

BOOL StatusBar::Create(Window* pParentWnd, DWORD dwStyle, UINT nID) {
  if (!pParentWnd) return FALSE;
  m_dwStyle = dwStyle & kCbrsAll;
  // A caller who gives no alignment gets the bottom edge, as OnSizeParent places nothing without
  // one.
  if (!(m_dwStyle & CBRS_ALIGN_ANY)) m_dwStyle |= CBRS_ALIGN_BOTTOM;
  m_pDockSite = dynamic_cast<FrameWnd*>(pParentWnd);
  const DWORD ws = (dwStyle & ~kCbrsAll) | WS_CHILD | WS_CLIPSIBLINGS;
  return Window::CreateEx(0, BarClass(), nullptr, ws, 0, 0, 0, 0, pParentWnd->m_hWnd,
                          reinterpret_cast<HMENU>(static_cast<std::uintptr_t>(nID)))
             ? TRUE
             : FALSE;
}

int StatusBar::TextHeight() const {
  HDC dc = GetDC(m_hWnd);
  HGDIOBJ old = SelectObject(dc, BarFont());
  TEXTMETRIC tm;
  GetTextMetrics(dc, &tm);
  SelectObject(dc, old);
  ReleaseDC(m_hWnd, dc);
  // Falls back to 13 pixels if the font reports no height.
  return tm.tmHeight > 0 ? tm.tmHeight : 13;
}

// Replaces all panes. ID_SEPARATOR makes a borderless pane that stretches; another id shows its
// resource string up to the first newline and is as wide as that text in the bar's font.
BOOL StatusBar::SetIndicators(const UINT* lpIDArray, int nIDCount) {
  m_panes.clear();
  HDC dc = GetDC(m_hWnd);
  HGDIOBJ old = SelectObject(dc, BarFont());
  for (int i = 0; i < nIDCount; ++i) {
    PaneInfo p;
    p.id = lpIDArray ? lpIDArray[i] : 0;
    if (p.id == ID_SEPARATOR) {
      p.style = SBPS_STRETCH | SBPS_NOBORDERS;
    } else {
      std::wstring s = Resources::String(p.id);
      if (auto nl = s.find(L'\n'); nl != std::wstring::npos) s.resize(nl);
      p.text = s;
      Size sz;
      GetTextExtentPoint32(dc, s.c_str(), static_cast<int>(s.size()), &sz);
      p.cx = sz.cx;
    }
    m_panes.push_back(p);
  }
  SelectObject(dc, old);
  ReleaseDC(m_hWnd, dc);
  RecalcPanes();
  return TRUE;
}

int StatusBar::CommandToIndex(UINT nIDFind) const {
  for (std::size_t i = 0; i < m_panes.size(); ++i)
    if (m_panes[i].id == nIDFind) return static_cast<int>(i);
  return -1;
}

UINT StatusBar::GetItemID(int nIndex) const {
  return nIndex >= 0 && nIndex < GetCount() ? m_panes[static_cast<std::size_t>(nIndex)].id : 0;
}

void StatusBar::GetItemRect(int nIndex, Rect* lpRect) const {
  *lpRect =
      nIndex >= 0 && nIndex < GetCount() ? m_panes[static_cast<std::size_t>(nIndex)].rect : Rect{};
}

void StatusBar::SetPaneInfo(int nIndex, UINT nID, UINT nStyle, int cxWidth) {
  if (nIndex < 0 || nIndex >= GetCount()) return;
  PaneInfo& p = m_panes[static_cast<std::size_t>(nIndex)];
  p.id = nID;
  p.style = nStyle;
  p.cx = cxWidth;
  RecalcPanes();
}

void StatusBar::GetPaneInfo(int nIndex, UINT& nID, UINT& nStyle, int& cxWidth) const {
  // An index out of range yields zeros rather than leaving the caller's variables unset.
  if (nIndex < 0 || nIndex >= GetCount()) {
    nID = nStyle = 0;
    cxWidth = 0;
    return;
  }
  const PaneInfo& p = m_panes[static_cast<std::size_t>(nIndex)];
  nID = p.id;
  nStyle = p.style;
  cxWidth = p.cx;
}

UINT StatusBar::GetPaneStyle(int nIndex) const {
  return nIndex >= 0 && nIndex < GetCount() ? m_panes[static_cast<std::size_t>(nIndex)].style : 0;
}

void StatusBar::SetPaneStyle(int nIndex, UINT nStyle) {
  // Each style change runs a full layout, since the stretch bit affects the width of the other
  // panes.
  if (nIndex < 0 || nIndex >= GetCount()) return;
  m_panes[static_cast<std::size_t>(nIndex)].style = nStyle;
  RecalcPanes();
}

BOOL StatusBar::SetPaneText(int nIndex, const wchar_t* lpszNewText, BOOL bUpdate) {
  if (nIndex < 0 || nIndex >= GetCount()) return FALSE;
  PaneInfo& p = m_panes[static_cast<std::size_t>(nIndex)];
  const std::wstring t = lpszNewText ? lpszNewText : L"";
  // Updates repeat the same text at idle time, so equal text succeeds without a repaint. New text
  // never changes the pane's width; what doesn't fit is cut with an ellipsis when drawn.
  if (p.text == t) return TRUE;
  p.text = t;
  if (bUpdate && m_hWnd) InvalidateRect(&p.rect, TRUE);
  return TRUE;
}

std::wstring StatusBar::GetPaneText(int nIndex) const {
  return nIndex >= 0 && nIndex < GetCount() ? m_panes[static_cast<std::size_t>(nIndex)].text
                                            : std::wstring();
}

void StatusBar::SetPaneWidth(int nIndex, int cx) {
  if (nIndex < 0 || nIndex >= GetCount()) return;
  m_panes[static_cast<std::size_t>(nIndex)].cx = cx;
  RecalcPanes();
}

int StatusBar::GetPaneWidth(int nIndex) const {
  return nIndex >= 0 && nIndex < GetCount() ? m_panes[static_cast<std::size_t>(nIndex)].cx : 0;
}

bool StatusBar::HasSizeBox() const {
  FrameWnd* f = m_pDockSite;
  // The corner grip makes sense only while the frame can be resized, so not when it is maximized.
  return f && (f->GetStyle() & WS_THICKFRAME) && !f->IsZoomed();
}

// Fixed panes get their text width plus margins, and stretching panes share what is left. Taking a
// gap of 2 and a margin of 3, with right at 400, a stretching pane and a 30 wide one: fixed is 2 +
// 30 + 6 + 2 = 40 and spare is 360. The first pane runs from 2 to 360 and the second from 362 to
// 398.
void StatusBar::RecalcPanes() {
  if (!m_hWnd) return;
  Rect rc;
  GetClientRect(&rc);
  const int right = rc.right - (HasSizeBox() ? GetSystemMetrics(SM_CXVSCROLL) : 0);
  int fixed = kPaneGap;
  int stretch = 0;
  for (const PaneInfo& p : m_panes) {
    if (p.style & SBPS_STRETCH)
      ++stretch;
    else
      fixed += p.cx + 2 * kPaneMargin + kPaneGap;
  }
  const int spare = std::max(0, right - fixed);
  int x = kPaneGap;
  for (PaneInfo& p : m_panes) {
    int w = (p.style & SBPS_STRETCH) ? (stretch ? spare / stretch : 0) : p.cx + 2 * kPaneMargin;
    // fixed counts no gap for a stretching pane, so it pays for its gap from its own share. It
    // doesn't get narrower than its cx, even if the panes then run past the right edge.
    if (p.style & SBPS_STRETCH) w = std::max(w - kPaneGap, p.cx);
    p.rect = Rect{x, rc.top + 2, x + w, rc.bottom - 1};
    x += w + kPaneGap;
  }
  Invalidate(TRUE);
}

void StatusBar::OnSizeBar(UINT, int, int) {
  RecalcPanes();
}

Size StatusBar::CalcFixedLayout(BOOL, BOOL) {
  Rect r;
  if (m_pDockSite) m_pDockSite->GetClientRect(&r);
  // As wide as the frame's client area. The extra 3 pixels match the 2 above and 1 below that
  // RecalcPanes leaves free around the panes.
  return Size{r.Width(), TextHeight() + 2 * kPaneMargin + 3};
}

LRESULT StatusBar::OnSetTextBar(WPARAM, LPARAM lParam) {
  // Default stores the window text first; the same text then appears in the first pane.
  Default();
  if (!m_panes.empty()) SetPaneText(0, reinterpret_cast<const wchar_t*>(lParam), TRUE);
  return TRUE;
}

// Answers with the first pane's text, which SetPaneText may have changed since the window text was
// set. wParam counts the terminator: "Ready" with wParam 4 gives "Rea" and returns 3.
LRESULT StatusBar::OnGetTextBar(WPARAM wParam, LPARAM lParam) {
  const std::wstring t = m_panes.empty() ? std::wstring() : m_panes[0].text;
  auto* buf = reinterpret_cast<wchar_t*>(lParam);
  // Zero has to be refused here, as the subtraction below would wrap to a huge size.
  if (!buf || wParam == 0) return 0;
  const std::size_t n = std::min(t.size(), static_cast<std::size_t>(wParam) - 1);
  std::copy(t.begin(), t.begin() + static_cast<std::ptrdiff_t>(n), buf);
  buf[n] = 0;
  return static_cast<LRESULT>(n);
}

void StatusBar::OnUpdateCmdUI(FrameWnd* pTarget, BOOL) {
  StatusCmdUI state;
  state.bar = this;
  state.m_pOther = this;
  state.m_nIndexMax = static_cast<UINT>(GetCount());
  for (int i = 0; i < GetCount(); ++i) {
    const UINT id = m_panes[static_cast<std::size_t>(i)].id;
    if (id == 0) continue;
    state.m_nIndex = static_cast<UINT>(i);
    state.m_nID = id;
    // FALSE is passed whatever the caller asked, so a pane whose id has no handler isn't disabled
    // and keeps its text visible.
    state.DoUpdate(pTarget, FALSE);
  }
}

void StatusBar::DoPaint(Dc* pDC) {
  Rect rc;
  GetClientRect(&rc);
  VisualManager* vm = VisualManager::GetInstance();
  vm->OnFillBarBackground(pDC, this, rc, rc);
  HGDIOBJ old = pDC->SelectObject(BarFont());
  pDC->SetBkMode(TRANSPARENT);
  for (const PaneInfo& p : m_panes) {
    if (!(p.style & SBPS_NOBORDERS))
      vm->OnDrawStatusBarPaneBorder(pDC, this, p.rect, p.id, p.style);
    if (p.style & SBPS_DISABLED) continue;  // a disabled indicator shows no text
    Rect t = p.rect;
    // The same side margin that RecalcPanes added to the width.
    t.Inflate(-kPaneMargin, 0);
    pDC->SetTextColor(vm->m_clrBarText);
    // DT_NOPREFIX shows a '&' in a message as it is.
    pDC->DrawText(p.text, &t, DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX | DT_END_ELLIPSIS);
  }
  if (HasSizeBox()) {
    // The same width that RecalcPanes keeps free at the right, so the grip covers no pane.
    const int s = GetSystemMetrics(SM_CXVSCROLL);
    vm->OnDrawStatusBarSizeBox(pDC, this, Rect{rc.right - s, rc.bottom - s, rc.right, rc.bottom});
  }
  pDC->SelectObject(old);
}

// Caption buttons

UI_IMPLEMENT_DYNCREATE(CaptionButton, Object)
UI_IMPLEMENT_DYNCREATE(CaptionButtonEx, CaptionButton)

int CaptionButton::m_nButtonMargin = 3;
// Static like the horizontal margin, so a change resizes all caption buttons the next time Move is
// called.
int CaptionButton::m_nButtonMarginVert = 4;

CaptionButton::CaptionButton(UINT nHit, BOOL bLeftAlign) : m_nHit(nHit), m_bLeftAlign(bLeftAlign) {}

Size CaptionButton::GetSize() const {
  const Size g = GetGlyphSize();
  // With the default margins of 3 and 4, a 10 by 9 glyph gives a 16 by 17 button.
  return Size{g.cx + 2 * m_nButtonMargin, g.cy + 2 * m_nButtonMarginVert};
}

void CaptionButton::Move(Point ptTo, BOOL bHide) {
  const Size s = GetSize();
  // The rectangle is set even for a hidden button; only m_bHidden keeps it from being drawn.
  m_rect = Rect{ptTo.x, ptTo.y, ptTo.x + s.cx, ptTo.y + s.cy};
  m_bHidden = bHide;
}

void CaptionButton::OnDraw(Dc* pDC, BOOL bActive, BOOL bHorz, BOOL bMaximized, BOOL bDisabled) {
  if (m_bHidden) return;
  // Drawn as disabled if either the caller or the button's own flag says so.
  VisualManager::GetInstance()->OnDrawCaptionButton(pDC, this, bActive, bHorz, bMaximized,
                                                    bDisabled || !m_bEnabled);
}

}  // namespace plat::ui
