/*
 * Answers tooltip queries for toolbar buttons and creates dialog bars and docking panes from
 * templates of the language library. Both bar classes ask BarTemplate first: a null answer hands
 * the whole creation to the framework base class, while found data goes through
 * CreateFromLibraryTemplate, which binds the new window to the C++ object and measures it. The
 * docking site and style fields are filled before the window exists, the sizes and caption buttons
 * after it.
 */
#include "viewer/core/trans_bars.h"

#include "platform/ui/controls/controls.h"
#include "platform/ui/dialog.h"
#include "platform/ui/framework/frame.h"
#include "platform/ui/resources.h"
#include "viewer/core/trans_engine.h"
#include "viewer/core/trans_internal.h"

using namespace plat::ui;
using namespace plat::ui::win;

namespace {

// The mask passes the low sixteen bits and bit 22, so a style of 0x50002000 leaves 0x2000.
constexpr DWORD kCbrsAll = 0x0040FFFF;  // the CBRS_ bits a bar keeps of its style

// Bars keep the English templates under Hebrew (identifier 0x000D).
const void* BarTemplate(const wchar_t* name, std::size_t* size) {
  CTransEngine* engine = CTransEngine::GetInstance();
  // Null sends both Create methods to the framework path, just as a template absent from the
  // library does.
  if (engine->primaryLanguage == 9 || engine->LanguageId() == 0x000D) return nullptr;
  return trans_detail::LibraryChildTemplate(name, size);
}

}  // namespace

namespace trans_detail {

// The result points into the loaded library's resource memory: callers do not free it, and it is
// good only while that library stays loaded. The size is written only on success.
const void* LibraryChildTemplate(const wchar_t* name, std::size_t* size) {
  CTransEngine* engine = CTransEngine::GetInstance();
  HMODULE library = engine->hLanguageLibrary;
  if (!library || !name) return nullptr;
  HRSRC r = FindResourceEx(library, RT_DIALOG, name, engine->LanguageId());
  if (!r) return nullptr;
  HGLOBAL g = LoadResource(library, r);
  const void* data = g ? LockResource(g) : nullptr;
  const std::size_t n = SizeofResource(library, r);
  DialogTemplate t;
  // The data must parse within its resource size and carry WS_CHILD, since a bar lives inside its
  // parent. A pop-up template under the same name counts as not found.
  if (!data || !DialogTemplate::Parse(data, n, &t) || !(t.style & WS_CHILD)) return nullptr;
  if (size) *size = n;
  return data;
}

BOOL CreateFromLibraryTemplate(Window* self, const void* data, Window* parent, UINT id, void* param,
                               Size* size) {
  // An object that already has a window is refused, so an existing binding is not overwritten.
  if (!self || !parent || !data || self->m_hWnd) return FALSE;
  // The callback binds the object to the handle it is given. PreSubclassWindow runs while the
  // original window procedure is still in place; that procedure is then kept in m_pfnSuper when
  // WrapperProc replaces it.
  detail::SetCreationCallback([self](Hwnd w) {
    self->Attach(w);
    self->PreSubclassWindow();
    self->m_pfnSuper = reinterpret_cast<WNDPROC>(
        SetWindowLongPtr(w, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&detail::WrapperProc)));
  });
  Hwnd h = CreateDialogIndirectParam(CTransEngine::GetInstance()->hLanguageLibrary, data,
                                     parent->m_hWnd, nullptr, reinterpret_cast<LPARAM>(param));
  // The callback captured self, so it is cleared as soon as creation returns, whether or not a
  // window came of it.
  detail::SetCreationCallback(nullptr);
  // A window made and destroyed during creation unbound the object: it is not touched.
  if (!h) return FALSE;
  // CreateDialogIndirectParam has no parameter for a child identifier, so it is stored once the
  // window exists.
  SetWindowLongPtr(h, GWLP_ID, static_cast<LONG_PTR>(id));
  Rect r;
  GetWindowRect(h, &r);
  if (size) *size = Size{r.Width(), r.Height()};
  return TRUE;
}

}  // namespace trans_detail

// --- CTransToolBar --------------------------------------------------------------------------

UI_IMPLEMENT_DYNCREATE(CTransToolBar, ToolBar)

INT_PTR CTransToolBar::OnToolHitTest(Point point, TOOLINFO* pTI) {
  const int index = HitTest(point);
  ToolBarButton* button = GetButton(index);
  if (!button) return -1;
  const UINT id = button->m_nID;
  // An id of 0xFFFFFFFF is reported as 0; returned unchanged from a 32-bit build it would read as
  // -1, the value for no hit.
  const UINT command = id == static_cast<UINT>(-1) ? 0 : id;
  if (pTI) {
    std::wstring text;
    if (!OnUserToolTip(button, text)) {
      // A button without a command, or a user button with a label, shows the label without its
      // ampersands: "&Zoom" becomes "Zoom". The others use the command string.
      if (command == 0 || (button->m_bUserButton && !button->m_strText.empty())) {
        for (wchar_t c : button->m_strText)
          if (c != L'&') text.push_back(c);
      } else {
        // The command string's part after its first line feed.
        const std::wstring full = CTransEngine::GetInstance()->LoadString(id);
        // "Print the page\nPrint" gives "Print"; a string without a line feed leaves the text
        // empty.
        const std::size_t lf = full.find(L'\n');
        if (lf != std::wstring::npos) text = full.substr(lf + 1);
      }
    }
    // An empty text counts as no hit here, although the same button returns its command when no
    // tool information is asked for.
    if (text.empty()) return -1;
    m_strDescription.clear();
    if (FrameWnd* frame = GetParentFrame(this)) frame->GetMessageString(command, m_strDescription);
    m_strToolTip = text;
    pTI->rect = button->GetRect();
    pTI->uId = command;
    pTI->hwnd = m_hWnd;
    pTI->lpszText = m_strToolTip.data();
  }
  return static_cast<INT_PTR>(command);
}

// --- CTransDialogBar ------------------------------------------------------------------------

UI_IMPLEMENT_DYNCREATE(CTransDialogBar, DialogBar)

BOOL CTransDialogBar::Create(Window* pParentWnd, UINT nIDTemplate, UINT nStyle, UINT nID) {
  return Create(pParentWnd, MAKEINTRESOURCE(nIDTemplate), nStyle, nID);
}

BOOL CTransDialogBar::Create(Window* pParentWnd, const wchar_t* lpszTemplateName, UINT nStyle,
                             UINT nID) {
  std::size_t size = 0;
  const void* data = BarTemplate(lpszTemplateName, &size);
  if (!data) return DialogBar::Create(pParentWnd, lpszTemplateName, nStyle, nID);
  if (!pParentWnd) return FALSE;
  m_dwStyle = nStyle & kCbrsAll;
  // The parent is the docking site if it is a frame itself, otherwise the frame around it is; with
  // neither, the field stays null and no layout is recalculated.
  m_pDockSite = dynamic_cast<FrameWnd*>(pParentWnd);
  if (!m_pDockSite) m_pDockSite = GetParentFrame(pParentWnd);
  if (!trans_detail::CreateFromLibraryTemplate(this, data, pParentWnd, nID, nullptr,
                                               &m_sizeDefault))
    return FALSE;
  ModifyStyle(0, WS_CLIPSIBLINGS);
  if (m_pDockSite) m_pDockSite->RecalcLayout();
  return TRUE;
}

// --- CTransPaneDialog -----------------------------------------------------------------------

UI_IMPLEMENT_DYNCREATE(CTransPaneDialog, PaneDialog)

BOOL CTransPaneDialog::Create(const wchar_t* lpszWindowName, Window* pParentWnd, BOOL bHasGripper,
                              UINT nIDTemplate, UINT nStyle, UINT nID, DWORD dwControlBarStyle) {
  const wchar_t* name = MAKEINTRESOURCE(nIDTemplate);
  std::size_t size = 0;
  const void* data = BarTemplate(name, &size);
  if (!data)
    return PaneDialog::Create(lpszWindowName, pParentWnd, bHasGripper, name, nStyle, nID,
                              dwControlBarStyle);
  if (!pParentWnd) return FALSE;
  m_pDockSite = dynamic_cast<FrameWnd*>(pParentWnd);
  if (!m_pDockSite) m_pDockSite = GetParentFrame(pParentWnd);
  m_dwStyle = (nStyle & kCbrsAll) | (bHasGripper ? CBRS_GRIPPER : 0);
  m_dwControlBarStyle = dwControlBarStyle;
  if (!trans_detail::CreateFromLibraryTemplate(this, data, pParentWnd, nID, nullptr, &m_sizeDialog))
    return FALSE;
  if (lpszWindowName) SetWindowText(lpszWindowName);
  // The docked size adds the caption to the template's size: 200 by 150 with a 20 pixel caption
  // becomes 200 by 170.
  m_sizeDocked = m_sizeDialog;
  m_sizeDocked.cy += GetCaptionHeight();
  // Emptied first so that a pane created again does not collect a second set of buttons.
  m_arrButtons.clear();
  if (CanBeClosed()) m_arrButtons.push_back(std::make_unique<CaptionButton>(HTCLOSE));
  if (CanAutoHide()) m_arrButtons.push_back(std::make_unique<CaptionButton>(AFX_HTMAXBUTTON_PIN));
  SetWindowPos(nullptr, 0, 0, m_sizeDocked.cx, m_sizeDocked.cy,
               SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOMOVE | SWP_FRAMECHANGED);
  return TRUE;
}
