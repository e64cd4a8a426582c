// Windows made from dialog templates inside the framework: form views, pane dialogs and dialog
// bars, and the update of their controls.
#include <functional>

#include "platform/ui/dialog.h"
#include "platform/ui/framework/docking.h"
#include "platform/ui/framework/docview.h"
#include "platform/ui/framework/framework_internal.h"

namespace plat::ui {

using namespace win;
using fw::kCbrsAll;

namespace {

// Creates the template's window bound to the wrapper; the template must make a child window.
BOOL CreateFromTemplate(Window* self, const wchar_t* name, Window* parent, UINT id, void* param,
                        Size* size) {
  // A wrapper that already has a window is refused, and the parent is needed because its handle is
  // passed to the creation call below.
  if (!self || !parent || self->m_hWnd) return FALSE;
  HINSTANCE module = Resources::Current();
  Resources::Data data = Resources::Find(RT_DIALOG, name, module);
  if (!data) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return FALSE;
  }
  // The template is checked before any window exists, so one without WS_CHILD fails with
  // ERROR_INVALID_PARAMETER and leaves nothing to clean up.
  DialogTemplate t;
  if (!DialogTemplate::Parse(data.bytes, data.size, &t) || !(t.style & WS_CHILD)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // The wrapper is bound while the dialog is still being created, so messages sent later in
  // creation can reach its handlers. Attach comes first because PreSubclassWindow may need the
  // handle, and the procedure that was replaced is kept in m_pfnSuper.
  detail::SetCreationCallback([self](Hwnd w) {
    self->Attach(w);
    self->PreSubclassWindow();
    self->m_pfnSuper = reinterpret_cast<WNDPROC>(
        SetWindowLongPtr(w, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&detail::WrapperProc)));
  });
  Hwnd h = CreateDialogIndirectParam(module, data.bytes, parent->m_hWnd, nullptr,
                                     reinterpret_cast<LPARAM>(param));
  // Cleared on success and on failure, or the callback would stay set with a pointer to this
  // wrapper.
  detail::SetCreationCallback(nullptr);
  if (!h) {
    // A window that was made and destroyed unbound the object (a view deleted itself): it is
    // not touched.
    return FALSE;
  }
  // CreateDialogIndirectParam takes no control id, so the id is set here; code that runs during
  // creation does not see it yet.
  SetWindowLongPtr(h, GWLP_ID, static_cast<LONG_PTR>(id));
  // The template gives its size in dialog units; the window rectangle gives the resulting size in
  // pixels, borders included.
  Rect r;
  GetWindowRect(h, &r);
  if (size) *size = Size{r.Width(), r.Height()};
  return TRUE;
}

// The update-command UI state of a control.
class ControlCmdUI : public CmdUI {
 public:
  Hwnd ctrl = nullptr;
  void Enable(BOOL on) override {
    m_bEnableChanged = TRUE;
    // Focus moves to the next control before this one is disabled, since a disabled window that
    // kept the focus would leave the keyboard dead.
    if (!on && GetFocus() == ctrl) SendMessage(GetParent(ctrl), WM_NEXTDLGCTL, 0, FALSE);
    EnableWindow(ctrl, on);
  }
  void SetCheck(int check) override {
    // BM_SETCHECK is a button message, so a check state has no effect on controls of other
    // classes.
    if (GetClassName(ctrl) == L"Button")
      SendMessage(ctrl, BM_SETCHECK, static_cast<WPARAM>(check), 0);
  }
  void SetText(const wchar_t* text) override { ::plat::ui::SetWindowText(ctrl, text); }
};

}  // namespace

// Offers each direct child control to the target as a command with the control's id, through one
// ControlCmdUI that is pointed at the controls in turn. Pane dialogs and dialog bars both update
// through it.
void UpdateDialogControls(Window* wnd, CmdTarget* pTarget, BOOL bDisableIfNoHndler) {
  if (!wnd || !pTarget) return;
  ControlCmdUI state;
  for (Hwnd c = GetWindow(wnd->m_hWnd, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
    const int id = GetDlgCtrlID(c);
    // Static controls commonly share the id -1, which can be read back as 0xFFFF; these and 0 name
    // no command.
    if (id == 0 || id == 0xFFFF || id == -1) continue;
    state.ctrl = c;
    state.m_nID = static_cast<UINT>(id);
    state.m_pOther = Window::FromHandle(c);
    // Only buttons lacking a handler are disabled (as the framework does for dialog bars).
    state.DoUpdate(pTarget, bDisableIfNoHndler && GetClassName(c) == L"Button");
  }
}

// Form views

UI_IMPLEMENT_DYNAMIC(FormView, ScrollView)

FormView::FormView(UINT nIDTemplate)
    : m_lpszTemplateName(MAKEINTRESOURCE(nIDTemplate)), m_nIDHelp(nIDTemplate) {}
FormView::FormView(const wchar_t* templateName) : m_lpszTemplateName(templateName) {}

// The class and window names are ignored, since the template makes the window. Of the style,
// WS_BORDER and WS_VISIBLE are used.
BOOL FormView::Create(const wchar_t*, const wchar_t*, DWORD style, const Rect& rect, Window* parent,
                      UINT id, void* context) {
  Size size;
  if (!CreateFromTemplate(this, m_lpszTemplateName, parent, id, context, &size)) return FALSE;
  if (style & WS_BORDER) ModifyStyleEx(0, WS_EX_CLIENTEDGE, SWP_FRAMECHANGED);
  SetWindowPos(nullptr, rect.left, rect.top, rect.Width(), rect.Height(),
               SWP_NOZORDER | SWP_NOACTIVATE);
  // The scroll range is the template's size, not that of rect: a 300x200 template in a 200x150
  // view still scrolls over 300x200.
  SetScrollSizes(MM_TEXT, size);
  if (style & WS_VISIBLE) ShowWindow(SW_SHOWNOACTIVATE);
  return TRUE;
}

void FormView::OnInitialUpdate() {
  ScrollView::OnInitialUpdate();
}

// Keyboard messages for the form or a window inside it go through IsDialogMessage, which handles
// Tab, arrows and the default button. TRUE means that the message was consumed and must not be
// dispatched again.
BOOL FormView::PreTranslateMessage(MSG* pMsg) {
  if (pMsg->message >= WM_KEYFIRST && pMsg->message <= WM_KEYLAST && m_hWnd &&
      (pMsg->hwnd == m_hWnd || ::plat::ui::IsChild(m_hWnd, pMsg->hwnd)))
    return IsDialogMessage(m_hWnd, pMsg);
  return FALSE;
}

// Pane dialogs

UI_IMPLEMENT_DYNCREATE(PaneDialog, DockablePane)

BOOL PaneDialog::Create(const wchar_t* lpszWindowName, Window* pParentWnd, BOOL bHasGripper,
                        UINT nIDTemplate, UINT nStyle, UINT nID, DWORD dwControlBarStyle) {
  return Create(lpszWindowName, pParentWnd, bHasGripper, MAKEINTRESOURCE(nIDTemplate), nStyle, nID,
                dwControlBarStyle);
}

BOOL PaneDialog::Create(const wchar_t* lpszWindowName, Window* pParentWnd, BOOL bHasGripper,
                        const wchar_t* lpszTemplateName, UINT nStyle, UINT nID,
                        DWORD dwControlBarStyle) {
  if (!pParentWnd) return FALSE;
  // The dock site is the parent itself when that is a frame, otherwise the frame above it. It is
  // set with the styles before the window is made, so that handlers running during creation find
  // them.
  m_pDockSite = dynamic_cast<FrameWnd*>(pParentWnd);
  if (!m_pDockSite) m_pDockSite = GetParentFrame(pParentWnd);
  m_dwStyle = (nStyle & kCbrsAll) | (bHasGripper ? CBRS_GRIPPER : 0);
  m_dwControlBarStyle = dwControlBarStyle;
  if (!CreateFromTemplate(this, lpszTemplateName, pParentWnd, nID, nullptr, &m_sizeDialog))
    return FALSE;
  if (lpszWindowName) SetWindowText(lpszWindowName);
  // The docked size is that of the whole window, so the caption is added to the template's height:
  // 200x150 with a 20-pixel caption gives 200x170.
  m_sizeDocked = m_sizeDialog;
  m_sizeDocked.cy += GetCaptionHeight();
  m_arrButtons.clear();
  if (CanBeClosed()) m_arrButtons.push_back(std::make_unique<CaptionButton>(HTCLOSE));
  if (CanAutoHide()) m_arrButtons.push_back(std::make_unique<CaptionButton>(AFX_HTMAXBUTTON_PIN));
  // The caption is the pane's non-client part.
  SetWindowPos(nullptr, 0, 0, m_sizeDocked.cx, m_sizeDocked.cy,
               SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOMOVE | SWP_FRAMECHANGED);
  return TRUE;
}

LRESULT PaneDialog::HandleInitDialog(WPARAM, LPARAM) {
  Default();
  return TRUE;
}

void PaneDialog::OnUpdateCmdUI(FrameWnd* pTarget, BOOL bDisableIfNoHndler) {
  UpdateDialogControls(this, pTarget, bDisableIfNoHndler);
}

// Dialog bars

UI_IMPLEMENT_DYNCREATE(DialogBar, Pane)

BOOL DialogBar::Create(Window* pParentWnd, UINT nIDTemplate, UINT nStyle, UINT nID) {
  return Create(pParentWnd, MAKEINTRESOURCE(nIDTemplate), nStyle, nID);
}

BOOL DialogBar::Create(Window* pParentWnd, const wchar_t* lpszTemplateName, UINT nStyle, UINT nID) {
  if (!pParentWnd) return FALSE;
  m_dwStyle = nStyle & kCbrsAll;
  m_pDockSite = dynamic_cast<FrameWnd*>(pParentWnd);
  if (!m_pDockSite) m_pDockSite = GetParentFrame(pParentWnd);
  if (!CreateFromTemplate(this, lpszTemplateName, pParentWnd, nID, nullptr, &m_sizeDefault))
    return FALSE;
  // The frame is laid out again once the bar exists and its default size is known.
  if (m_pDockSite) m_pDockSite->RecalcLayout();
  return TRUE;
}

// With a 300x40 template in a frame whose client area is 800 wide, a stretched horizontal bar gets
// 800x40 and an unstretched one 300x40.
Size DialogBar::CalcFixedLayout(BOOL bStretch, BOOL bHorz) {
  // Stretched across the frame along its edge, its template's size across it.
  Rect r;
  if (m_pDockSite) m_pDockSite->GetClientRect(&r);
  if (bHorz) return Size{bStretch ? r.Width() : m_sizeDefault.cx, m_sizeDefault.cy};
  return Size{m_sizeDefault.cx, bStretch ? r.Height() : m_sizeDefault.cy};
}

void DialogBar::OnUpdateCmdUI(FrameWnd* pTarget, BOOL bDisableIfNoHndler) {
  UpdateDialogControls(this, pTarget, bDisableIfNoHndler);
}

}  // namespace plat::ui
