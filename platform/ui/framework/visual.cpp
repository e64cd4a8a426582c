// The visual manager's plain look, the Office-style managers' style state and the tag
// manager.
#include "platform/ui/framework/visual.h"

#include <atomic>
#include <cwctype>
#include <mutex>

#include "platform/ui/framework/bars.h"
#include "platform/ui/framework/docking.h"
#include "platform/ui/resources.h"
#include "platform/ui/theme.h"

namespace plat::ui {

using namespace win;

// Paints bars, buttons, captions and menus in a plain system-colour look, and keeps the one visual
// manager shared by the process. GetInstance creates that manager on demand from the class given
// to SetDefaultManager, then calls OnUpdateSystemColors. For an Office 2007 manager this hook
// finds a style description in the resources and replaces some of the constructor's colours with
// the ones read from it. The tag manager does the reading by cutting elements out of a text
// buffer, so each read shortens what is left. One lock covers the instance, the default class and
// the changes to the style state.
UI_IMPLEMENT_DYNCREATE(VisualManager, CmdTarget)
UI_IMPLEMENT_DYNCREATE(VisualManagerOfficeXP, VisualManager)
UI_IMPLEMENT_DYNCREATE(VisualManagerOffice2003, VisualManagerOfficeXP)
UI_IMPLEMENT_DYNCREATE(VisualManagerOffice2007, VisualManagerOffice2003)

namespace {
// Recursive because the lock is taken again on the same thread: deleting the manager under it runs
// the destructor, which locks too.
std::recursive_mutex g_vmMu;
// Owned here: SetDefaultManager and DestroyInstance delete it, so a pointer from GetInstance must
// not be kept across those calls.
VisualManager* g_instance = nullptr;
// Null stands for the plain VisualManager.
const RuntimeClass* g_defaultClass = nullptr;
}  // namespace

// Takes a snapshot of the system colours. The base OnUpdateSystemColors is empty, so these values
// stay until a derived class or a style description overwrites them.
VisualManager::VisualManager() {
  m_clrBarFace = GetSysColor(COLOR_BTNFACE);
  m_clrBarText = GetSysColor(COLOR_BTNTEXT);
  m_clrBarShadow = GetSysColor(COLOR_BTNSHADOW);
  m_clrBarHilite = GetSysColor(COLOR_BTNHIGHLIGHT);
  m_clrBarDkShadow = GetSysColor(COLOR_3DDKSHADOW);
  m_clrHighlight = GetSysColor(COLOR_HIGHLIGHT);
  m_clrHighlightText = GetSysColor(COLOR_HIGHLIGHTTEXT);
  m_clrGrayedText = GetSysColor(COLOR_GRAYTEXT);
  m_clrMenuLight = GetSysColor(COLOR_MENU);
  m_clrActiveCaption = GetSysColor(COLOR_ACTIVECAPTION);
  m_clrInactiveCaption = GetSysColor(COLOR_INACTIVECAPTION);
  m_clrCaptionText = GetSysColor(COLOR_CAPTIONTEXT);
  m_clrInactiveCaptionText = GetSysColor(COLOR_INACTIVECAPTIONTEXT);
  m_clrMDIClient = GetSysColor(COLOR_APPWORKSPACE);
}

VisualManager::~VisualManager() {
  std::lock_guard<std::recursive_mutex> g(g_vmMu);
  // Covers a manager deleted directly. When the functions below delete it, they have already
  // cleared the pointer, and this test does not match.
  if (g_instance == this) g_instance = nullptr;
}

VisualManager* VisualManager::GetInstance() {
  std::lock_guard<std::recursive_mutex> g(g_vmMu);
  if (g_instance) return g_instance;
  const RuntimeClass* cls = g_defaultClass ? g_defaultClass : UI_RUNTIME_CLASS(VisualManager);
  // An unrelated class gives null here. Together with the cast below, this leads to the plain
  // manager as fallback, so the caller always gets an object.
  Object* obj = cls->IsDerivedFrom(UI_RUNTIME_CLASS(VisualManager)) ? cls->CreateObject() : nullptr;
  auto* vm = dynamic_cast<VisualManager*>(obj);
  if (!vm) {
    delete obj;
    vm = new VisualManager;
  }
  // Stored before the hook runs, so that a GetInstance call from inside OnUpdateSystemColors
  // returns this object instead of creating a second one.
  g_instance = vm;
  vm->OnUpdateSystemColors();
  return vm;
}

// Sets the class for the next GetInstance. A class not derived from VisualManager is ignored and
// the former default stays; null goes back to the plain manager.
void VisualManager::SetDefaultManager(const RuntimeClass* cls) {
  std::lock_guard<std::recursive_mutex> g(g_vmMu);
  if (cls && !cls->IsDerivedFrom(UI_RUNTIME_CLASS(VisualManager))) return;
  g_defaultClass = cls;
  // The live manager is dropped only if its exact class differs from the new default, so setting
  // the same class again keeps the object and its colours. The replacement is not made here but by
  // the next GetInstance.
  if (g_instance &&
      g_instance->GetRuntimeClass() != (cls ? cls : UI_RUNTIME_CLASS(VisualManager))) {
    VisualManager* old = g_instance;
    g_instance = nullptr;
    delete old;
  }
}

const RuntimeClass* VisualManager::GetDefaultManager() {
  std::lock_guard<std::recursive_mutex> g(g_vmMu);
  return g_defaultClass;
}

// The default class is kept, so a later GetInstance builds a fresh manager of the same class.
void VisualManager::DestroyInstance() {
  std::lock_guard<std::recursive_mutex> g(g_vmMu);
  VisualManager* old = g_instance;
  g_instance = nullptr;
  delete old;
}

// Reaches the top-level windows of the calling thread only; their children are covered by
// RDW_ALLCHILDREN. RDW_UPDATENOW makes the painting happen before the call returns.
void VisualManager::RedrawAll() {
  EnumThreadWindows(
      CurrentThreadId(),
      [](Hwnd h, LPARAM) -> BOOL {
        RedrawWindow(h, nullptr, nullptr,
                     RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN | RDW_UPDATENOW);
        // TRUE keeps the enumeration going to the next window.
        return TRUE;
      },
      0);
}

void VisualManager::OnUpdateSystemColors() {}

Size VisualManager::GetNcBtnSize(BOOL bSmall) const {
  return bSmall ? Size{GetSystemMetrics(SM_CXSMSIZE), GetSystemMetrics(SM_CYSMSIZE)}
                : Size{GetSystemMetrics(SM_CXSIZE), GetSystemMetrics(SM_CYSIZE)};
}

// The button state plays no part: only the disabled style greys the text, and a null button gets
// the normal colour.
COLORREF VisualManager::GetToolbarButtonTextColor(ToolBarButton* button, ButtonState) {
  return button && (button->m_nStyle & TBBS_DISABLED) ? m_clrGrayedText : m_clrBarText;
}

void VisualManager::OnFillBarBackground(Dc* pDC, BasePane*, Rect rectClient, Rect, BOOL) {
  pDC->FillSolidRect(&rectClient, m_clrBarFace);
}

void VisualManager::OnDrawBarBorder(Dc* pDC, BasePane*, Rect& rect) {
  pDC->Draw3dRect(&rect, m_clrBarHilite, m_clrBarShadow);
  // The rectangle is the caller's own, so after the call it describes the area inside the
  // one-pixel border.
  rect.Inflate(-1, -1);
}

void VisualManager::OnDrawBarGripper(Dc* pDC, Rect rectGripper, BOOL bHorz, BasePane*) {
  // Two raised lines along the bar.
  if (bHorz) {
    // Two strips, each 3 pixels wide and side by side: with left at 10 they span 10 to 13 and 13
    // to 16.
    for (int x : {rectGripper.left, rectGripper.left + 3}) {
      const Rect r{x, rectGripper.top + 1, x + 3, rectGripper.bottom - 1};
      pDC->Draw3dRect(&r, m_clrBarHilite, m_clrBarShadow);
    }
  } else {
    for (int y : {rectGripper.top, rectGripper.top + 3}) {
      const Rect r{rectGripper.left + 1, y, rectGripper.right - 1, y + 3};
      pDC->Draw3dRect(&r, m_clrBarHilite, m_clrBarShadow);
    }
  }
}

void VisualManager::OnDrawSeparator(Dc* pDC, BasePane*, Rect rect, BOOL bIsHoriz) {
  if (bIsHoriz) {
    // A shadow line with a highlight line right below it looks engraved. The pair straddles the
    // middle: for top 0 and height 10 they lie in rows 4 and 5, with 2 pixels left free at both
    // ends.
    const int y = rect.top + rect.Height() / 2 - 1;
    pDC->FillSolidRect(rect.left + 2, y, rect.Width() - 4, 1, m_clrBarShadow);
    pDC->FillSolidRect(rect.left + 2, y + 1, rect.Width() - 4, 1, m_clrBarHilite);
  } else {
    const int x = rect.left + rect.Width() / 2 - 1;
    pDC->FillSolidRect(x, rect.top + 2, 1, rect.Height() - 4, m_clrBarShadow);
    pDC->FillSolidRect(x + 1, rect.top + 2, 1, rect.Height() - 4, m_clrBarHilite);
  }
}

void VisualManager::OnFillButtonInterior(Dc* pDC, ToolBarButton* pButton, Rect rect,
                                         ButtonState state) {
  // Only a checked button that is not highlighted gets a fill; otherwise the bar's background
  // stays visible. The fill is inset by one pixel to leave room for the border of
  // OnDrawButtonBorder.
  if (pButton && (pButton->m_nStyle & TBBS_CHECKED) && state != ButtonsIsHighlighted) {
    Rect r = rect;
    r.Inflate(-1, -1);
    pDC->FillSolidRect(&r, GetSysColor(COLOR_3DLIGHT));
  }
}

void VisualManager::OnDrawButtonBorder(Dc* pDC, ToolBarButton*, Rect rect, ButtonState state) {
  // Swapping the two edge colours turns the raised look into a sunken one. Other states get no
  // border.
  if (state == ButtonsIsPressed)
    pDC->Draw3dRect(&rect, m_clrBarShadow, m_clrBarHilite);
  else if (state == ButtonsIsHighlighted)
    pDC->Draw3dRect(&rect, m_clrBarHilite, m_clrBarShadow);
}

void VisualManager::OnDrawButtonText(Dc* pDC, ToolBarButton* pButton, Rect rect, ButtonState state,
                                     const std::wstring& text) {
  // Keeps the interior that was painted before visible behind the letters.
  pDC->SetBkMode(TRANSPARENT);
  pDC->SetTextColor(GetToolbarButtonTextColor(pButton, state));
  pDC->DrawText(text, &rect, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
}

void VisualManager::OnHighlightMenuItem(Dc* pDC, ToolBarMenuButton*, Rect rect, COLORREF& clrText) {
  pDC->FillSolidRect(&rect, m_clrHighlight);
  // Hands the matching text colour back, so that the caller's text can be read on the highlight
  // fill.
  clrText = m_clrHighlightText;
}

void VisualManager::OnDrawStatusBarPaneBorder(Dc* pDC, StatusBar*, Rect rectPane, UINT,
                                              UINT nStyle) {
  // SBPS_NOBORDERS wins over SBPS_POPOUT; with neither set the pane is drawn sunken.
  if (nStyle & SBPS_NOBORDERS) return;
  if (nStyle & SBPS_POPOUT)
    pDC->Draw3dRect(&rectPane, m_clrBarHilite, m_clrBarShadow);
  else
    pDC->Draw3dRect(&rectPane, m_clrBarShadow, m_clrBarHilite);
}

void VisualManager::OnDrawStatusBarSizeBox(Dc* pDC, StatusBar*, Rect rectSizeBox) {
  pDC->DrawFrameControl(&rectSizeBox, DFC_SCROLL, DFCS_SCROLLSIZEGRIP);
}

void VisualManager::OnDrawCaptionButton(Dc* pDC, CaptionButton* pButton, BOOL bActive, BOOL,
                                        BOOL bMaximized, BOOL bDisabled) {
  if (!pButton) return;
  Rect r = pButton->GetRect();
  UINT state = (pButton->m_bPushed ? DFCS_PUSHED : 0) | (bDisabled ? DFCS_INACTIVE : 0);
  (void)bActive;
  // Close and minimize use the system's frame controls; every other hit code falls through to the
  // pin drawn below.
  switch (pButton->m_nHit) {
    case static_cast<UINT>(HTCLOSE):
      pDC->DrawFrameControl(&r, DFC_CAPTION, DFCS_CAPTIONCLOSE | state);
      return;
    case static_cast<UINT>(HTMINBUTTON):
      pDC->DrawFrameControl(&r, DFC_CAPTION, DFCS_CAPTIONMIN | state);
      return;
    default:
      break;
  }
  // The pin of a pane caption: upright when the pane stays (bMaximized), lying when
  // auto-hidden.
  pDC->FillSolidRect(&r, m_clrBarFace);
  if (pButton->m_bPushed) pDC->Draw3dRect(&r, m_clrBarShadow, m_clrBarHilite);
  const COLORREF ink = bDisabled ? m_clrGrayedText : m_clrBarText;
  const int cx = r.left + r.Width() / 2, cy = r.top + r.Height() / 2;
  if (bMaximized) {
    // Upright pin: head, plate, needle. With the centre at (10, 10) the head covers x 8 to 12 and
    // y 6 to 10, the plate x 7 to 13 at y 11, and the needle x 10 from y 12 to 14.
    pDC->FillSolidRect(cx - 2, cy - 4, 5, 5, ink);
    pDC->FillSolidRect(cx - 3, cy + 1, 7, 1, ink);
    pDC->FillSolidRect(cx, cy + 2, 1, 3, ink);
  } else {
    // The same pin turned on its side, needle to the left. With the centre at (10, 10) the head
    // covers x 9 to 13, the plate stands at x 8 and the needle runs from x 5 to 7 at y 10.
    pDC->FillSolidRect(cx - 1, cy - 2, 5, 5, ink);
    pDC->FillSolidRect(cx - 2, cy - 3, 1, 7, ink);
    pDC->FillSolidRect(cx - 5, cy, 3, 1, ink);
  }
}

// Returns the text colour that goes with the background just filled, so both follow the same
// active flag.
COLORREF VisualManager::OnDrawPaneCaption(Dc* pDC, DockablePane*, BOOL bActive, Rect rectCaption,
                                          Rect) {
  pDC->FillSolidRect(&rectCaption, bActive ? m_clrActiveCaption : m_clrBarFace);
  return bActive ? m_clrCaptionText : m_clrBarText;
}

// The plain look leaves frame painting, activation and window regions alone: this and the next two
// methods do nothing and return FALSE.
BOOL VisualManager::OnNcPaint(Window*, const std::vector<CaptionButton*>&, Rect) {
  return FALSE;
}

BOOL VisualManager::OnNcActivate(Window*, BOOL) {
  return FALSE;
}

BOOL VisualManager::OnSetWindowRegion(Window*, Size) {
  return FALSE;
}

BOOL VisualManager::OnEraseMDIClientArea(Dc* pDC, Rect rectClient) {
  // TRUE is returned only after the area was really filled.
  if (!pDC) return FALSE;
  pDC->FillSolidRect(&rectClient, m_clrMDIClient);
  return TRUE;
}

void VisualManager::OnFillAutoHideButtonBackground(Dc* pDC, Rect rect, BOOL bHighlight) {
  pDC->FillSolidRect(&rect, bHighlight ? GetSysColor(COLOR_3DLIGHT) : m_clrBarFace);
}

void VisualManager::OnDrawAutoHideButtonBorder(Dc* pDC, Rect rect, BOOL) {
  // The same colour for both edge pairs gives a flat outline instead of a raised one.
  pDC->Draw3dRect(&rect, m_clrBarShadow, m_clrBarShadow);
}

void VisualManager::OnFillPopupMenuBackground(Dc* pDC, Rect rect) {
  pDC->FillSolidRect(&rect, m_clrMenuLight);
}

// Office-style managers

int VisualManagerOffice2007::m_Style = VisualManagerOffice2007::Office2007_LunaBlue;
HINSTANCE VisualManagerOffice2007::m_hinstRes = nullptr;
// Follows m_Style through SetStyle and is emptied by CleanStyle; MakeResourceID puts it in front
// of resource names.
std::wstring VisualManagerOffice2007::m_strStylePrefix;
BOOL VisualManagerOffice2007::m_bAutoFreeRes = FALSE;

namespace {
// Indexed by the style number, so the order matters. The range checks in GetStyleResourceID and
// SetStyle use the literal 4 and must change with the number of entries.
const wchar_t* const kStylePrefixes[] = {L"BLUE_", L"BLACK_", L"AQUA_", L"SILVER_"};
}

// Builds the name under which the style description is looked up: style 1 gives
// BLACK_IDX_OFFICE2007_STYLE.
std::wstring VisualManagerOffice2007::GetStyleResourceID(int style) {
  const std::wstring prefix = style >= 0 && style < 4 ? kStylePrefixes[style] : L"";
  return prefix + L"IDX_OFFICE2007_STYLE";
}

std::wstring VisualManagerOffice2007::MakeResourceID(const wchar_t* name) {
  return m_strStylePrefix + (name ? name : L"");
}

// The second argument is not used, and the result is TRUE for every style number. Without a live
// Office 2007 manager only the state changes; GetInstance applies it when it creates one.
BOOL VisualManagerOffice2007::SetStyle(int style, const wchar_t*) {
  std::lock_guard<std::recursive_mutex> g(g_vmMu);
  m_Style = style;
  m_strStylePrefix = style >= 0 && style < 4 ? kStylePrefixes[style] : L"";
  if (auto* vm = dynamic_cast<VisualManagerOffice2007*>(g_instance)) vm->OnUpdateSystemColors();
  return TRUE;
}

void VisualManagerOffice2007::SetResourceHandle(HINSTANCE hinstRes) {
  std::lock_guard<std::recursive_mutex> g(g_vmMu);
  // Loading the description again is needed only when the module changes, as the style name stays
  // the same.
  const bool changed = hinstRes != m_hinstRes;
  m_hinstRes = hinstRes;
  if (changed)
    if (auto* vm = dynamic_cast<VisualManagerOffice2007*>(g_instance)) vm->OnUpdateSystemColors();
}

void VisualManagerOffice2007::CleanStyle() {
  std::lock_guard<std::recursive_mutex> g(g_vmMu);
  m_hinstRes = nullptr;
  m_Style = Office2007_LunaBlue;
  m_strStylePrefix.clear();
  // The live manager keeps the colours it has; only its loaded mark is cleared.
  if (auto* vm = dynamic_cast<VisualManagerOffice2007*>(g_instance)) vm->m_bLoaded = FALSE;
}

void VisualManagerOffice2007::OnUpdateSystemColors() {
  VisualManager::OnUpdateSystemColors();
  const std::wstring name = GetStyleResourceID(m_Style);
  const Resources::Data data =
      Resources::Find(L"STYLE_XML", name.c_str(), m_hinstRes ? m_hinstRes : Resources::Current());
  // Without a description the present colours and the loaded mark stay as they are.
  if (!data) return;
  // The description is 8-bit text.
  std::wstring text;
  text.reserve(data.size);
  // Each byte becomes one wide character by itself, so multi-byte sequences are not combined.
  for (std::size_t i = 0; i < data.size; ++i) text += static_cast<wchar_t>(data.bytes[i]);
  TagManager tm(text);
  std::wstring style, globals, mainwnd;
  if (!tm.ExcludeTag(L"STYLE", style)) return;
  m_bLoaded = TRUE;
  // Each section is read through a tag manager of its own, because a search takes the first match
  // at any depth and could otherwise pick up a tag from another section.
  TagManager body(style);
  if (body.ExcludeTag(L"GLOBALS", globals)) {
    TagManager g(globals);
    // The results are ignored on purpose of the defaults: a colour that is missing or malformed
    // leaves its member unchanged.
    g.ReadColor(L"BarFace", m_clrBarFace);
    g.ReadColor(L"BarText", m_clrBarText);
    g.ReadColor(L"BarShadow", m_clrBarShadow);
    g.ReadColor(L"BarLight", m_clrBarHilite);
    g.ReadColor(L"BarDkShadow", m_clrBarDkShadow);
    COLORREF hi = 0, hiText = 0;
    // Highlight and HighlightText count only as a pair.
    TagManager pair(globals);
    // Read into locals first, so that half a pair changes neither member.
    if (pair.ReadColor(L"Highlight", hi) && pair.ReadColor(L"HighlightText", hiText)) {
      m_clrHighlight = hi;
      m_clrHighlightText = hiText;
    }
  }
  if (body.ExcludeTag(L"MAINWND", mainwnd)) {
    TagManager m(mainwnd);
    m.ReadColor(L"MainClientArea", m_clrMDIClient);
  }
}

// Tag manager

TagManager::TagManager(const std::wstring& buffer) : m_strBuffer(buffer) {}

namespace {
// Text made up only of white space gives an empty string.
std::wstring Trim(const std::wstring& s) {
  std::size_t a = 0, b = s.size();
  while (a < b && std::iswspace(static_cast<wint_t>(s[a]))) ++a;
  while (b > a && std::iswspace(static_cast<wint_t>(s[b - 1]))) --b;
  return s.substr(a, b - a);
}

// Reads exactly n integers. On failure some entries of out may already be written, so the callers
// pass local arrays and use them only on success.
bool Ints(const std::wstring& s, int* out, int n) {
  std::size_t pos = 0;
  for (int i = 0; i < n; ++i) {
    // Commas separate numbers but may not come before the first one: "1, 2" is accepted for n = 2,
    // ",1 2" is not.
    while (pos < s.size() && (s[pos] == L' ' || s[pos] == L'\t' || (i > 0 && s[pos] == L',')))
      ++pos;
    if (pos >= s.size()) return false;
    bool neg = false;
    if (s[pos] == L'-') neg = true, ++pos;
    if (pos >= s.size() || !std::iswdigit(static_cast<wint_t>(s[pos]))) return false;
    long v = 0;
    while (pos < s.size() && std::iswdigit(static_cast<wint_t>(s[pos]))) {
      v = v * 10 + (s[pos] - L'0');
      // The limit keeps the value, with either sign, within the range of the int cast below.
      if (v > 1000000000L) return false;
      ++pos;
    }
    out[i] = static_cast<int>(neg ? -v : v);
  }
  while (pos < s.size() && (s[pos] == L' ' || s[pos] == L'\t')) ++pos;
  // Anything left over fails the whole text: "1 2 3 4" is refused when three numbers are wanted.
  return pos == s.size();
}
}  // namespace

// Cuts the first element with this name out of the buffer and returns its trimmed content. The
// match is exact, so a different case or a tag with attributes is not found. On failure value is
// empty and the buffer is untouched.
BOOL TagManager::ExcludeTag(const wchar_t* tag, std::wstring& value) {
  value.clear();
  if (!tag || !*tag) return FALSE;
  const std::wstring open = std::wstring(L"<") + tag + L">";
  const std::wstring close = std::wstring(L"</") + tag + L">";
  const std::size_t a = m_strBuffer.find(open);
  if (a == std::wstring::npos) return FALSE;
  // The matching close tag: nested tags of the same name are counted.
  std::size_t pos = a + open.size();
  int depth = 1;
  std::size_t end = std::wstring::npos;
  while (depth > 0) {
    const std::size_t no = m_strBuffer.find(open, pos);
    const std::size_t nc = m_strBuffer.find(close, pos);
    // An unclosed element ends the search before anything is removed.
    if (nc == std::wstring::npos) return FALSE;
    // Whichever tag comes first decides. For an outer A that contains one inner A, depth goes 1,
    // 2, 1, 0, and end is left at the outer close tag.
    if (no != std::wstring::npos && no < nc) {
      ++depth;
      pos = no + open.size();
    } else {
      --depth;
      end = nc;
      pos = nc + close.size();
    }
  }
  value = Trim(m_strBuffer.substr(a + open.size(), end - a - open.size()));
  // Removes both tags along with the content, so reading the same name again finds the next
  // element.
  m_strBuffer.erase(a, pos - a);
  return TRUE;
}

// Goes through a local because ExcludeTag clears its output; the caller's value thus survives a
// missing tag. The other Read methods keep to this too.
BOOL TagManager::ReadString(const wchar_t* tag, std::wstring& value) {
  std::wstring v;
  if (!ExcludeTag(tag, v)) return FALSE;
  value = v;
  return TRUE;
}

BOOL TagManager::ReadBool(const wchar_t* tag, BOOL& value) {
  std::wstring v;
  if (!ExcludeTag(tag, v)) return FALSE;
  // Only these two upper-case spellings count. The element is already gone from the buffer even
  // when its text is refused.
  if (v == L"TRUE")
    value = TRUE;
  else if (v == L"FALSE")
    value = FALSE;
  else
    return FALSE;
  return TRUE;
}

BOOL TagManager::ReadInt(const wchar_t* tag, int& value) {
  std::wstring v;
  int n = 0;
  if (!ExcludeTag(tag, v) || !Ints(v, &n, 1)) return FALSE;
  value = n;
  return TRUE;
}

BOOL TagManager::ReadColor(const wchar_t* tag, COLORREF& value) {
  std::wstring v;
  return ExcludeTag(tag, v) && ParseColor(v, value);
}

BOOL TagManager::ReadSize(const wchar_t* tag, Size& value) {
  std::wstring v;
  return ExcludeTag(tag, v) && ParseSize(v, value);
}

BOOL TagManager::ReadPoint(const wchar_t* tag, Point& value) {
  std::wstring v;
  return ExcludeTag(tag, v) && ParsePoint(v, value);
}

BOOL TagManager::ReadRect(const wchar_t* tag, Rect& value) {
  std::wstring v;
  return ExcludeTag(tag, v) && ParseRect(v, value);
}

BOOL TagManager::ReadFont(const wchar_t* tag, LOGFONT& value) {
  std::wstring v;
  return ExcludeTag(tag, v) && ParseFont(v, value);
}

// Accepts "#RRGGBB" or three decimal numbers from 0 to 255; value is written only on success.
BOOL TagManager::ParseColor(const std::wstring& s0, COLORREF& value) {
  const std::wstring s = Trim(s0);
  if (s.size() == 7 && s[0] == L'#') {
    unsigned v = 0;
    for (std::size_t i = 1; i < 7; ++i) {
      const wchar_t c = s[i];
      int d;
      if (c >= L'0' && c <= L'9')
        d = c - L'0';
      else if (c >= L'a' && c <= L'f')
        d = c - L'a' + 10;
      else if (c >= L'A' && c <= L'F')
        d = c - L'A' + 10;
      else
        return FALSE;
      v = v * 16 + static_cast<unsigned>(d);
    }
    // Red is the highest byte in the text but the lowest in a COLORREF, so the channels are taken
    // apart: "#FF8000" becomes RGB(255, 128, 0), the same as "255, 128, 0".
    value = RGB((v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF);
    return TRUE;
  }
  int c[3];
  if (!Ints(s, c, 3)) return FALSE;
  for (int x : c)
    if (x < 0 || x > 255) return FALSE;
  value = RGB(c[0], c[1], c[2]);
  return TRUE;
}

BOOL TagManager::ParseSize(const std::wstring& s, Size& value) {
  int c[2];
  if (!Ints(Trim(s), c, 2)) return FALSE;
  value = Size{c[0], c[1]};
  return TRUE;
}

BOOL TagManager::ParsePoint(const std::wstring& s, Point& value) {
  int c[2];
  if (!Ints(Trim(s), c, 2)) return FALSE;
  value = Point{c[0], c[1]};
  return TRUE;
}

// The order is left, top, right, bottom. Negative numbers are accepted, and the edges are not
// sorted.
BOOL TagManager::ParseRect(const std::wstring& s, Rect& value) {
  int c[4];
  if (!Ints(Trim(s), c, 4)) return FALSE;
  value = Rect{c[0], c[1], c[2], c[3]};
  return TRUE;
}

BOOL TagManager::ParseFont(const std::wstring& s, LOGFONT& value) {
  TagManager tm(s);
  // Starts from the caller's font, so fields without a tag, or with one that can't be read, keep
  // their value. The result is therefore TRUE even for an empty text.
  LOGFONT lf = value;
  std::wstring face;
  if (tm.ReadString(L"FACENAME", face)) {
    // A longer face name is cut to leave room for the closing zero in the fixed array.
    std::size_t n = std::min<std::size_t>(face.size(), LF_FACESIZE - 1);
    std::copy(face.begin(), face.begin() + static_cast<std::ptrdiff_t>(n), lf.lfFaceName);
    lf.lfFaceName[n] = 0;
  }
  int v = 0;
  if (tm.ReadInt(L"HEIGHT", v)) lf.lfHeight = v;
  if (tm.ReadInt(L"WEIGHT", v)) lf.lfWeight = v;
  if (tm.ReadInt(L"QUALITY", v)) lf.lfQuality = static_cast<BYTE>(v);
  if (tm.ReadInt(L"CHARSET", v)) lf.lfCharSet = static_cast<BYTE>(v);
  BOOL b = FALSE;
  if (tm.ReadBool(L"ITALIC", b)) lf.lfItalic = b ? 1 : 0;
  if (tm.ReadBool(L"UNDERLINE", b)) lf.lfUnderline = b ? 1 : 0;
  if (tm.ReadBool(L"STRIKEOUT", b)) lf.lfStrikeOut = b ? 1 : 0;
  value = lf;
  return TRUE;
}

}  // namespace plat::ui
