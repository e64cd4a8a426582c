/*
 * Runs property sheets as members of the program's modal pop-ups and tells pages when they are
 * left and entered. A sheet registers its slot in DoModal, attaches the frame companion in
 * OnInitDialog, and gives the slot up on WM_DESTROY or in the destructor. Page changes arrive by
 * two ways, OnActivatePage from code and tab notifications in WindowProc, and both make the
 * activation calls. CModelessPropertySheet replaces the platform's modal run with a modeless
 * window and its own message loop.
 */
#include "viewer/ui/property_sheet.h"

#include "platform/ui/controls/controls.h"
#include "viewer/ui/color_scheme.h"
#include "viewer/ui/ctl_paint.h"

namespace ui = plat::ui;
namespace w = plat::ui::win;

namespace {
constexpr w::UINT kAppShowCmd = 0x55E;
constexpr int kNavigationTreeId = 101;
}  // namespace

CZorPropertySheet::CZorPropertySheet(const wchar_t* caption, ui::Window* parent, w::UINT selectPage)
    : ui::PropertySheet(caption, parent, selectPage), CZorAppWnd(&m_hWnd), CModalPopUp(&m_hWnd) {}

CZorPropertySheet::~CZorPropertySheet() {
  UnregisterModalPopUp(&m_slot);
}

w::INT_PTR CZorPropertySheet::DoModal() {
  RegisterModalPopUp(&m_slot, this);
  return ui::PropertySheet::DoModal();
}

w::BOOL CZorPropertySheet::OnInitDialog() {
  ui::PropertySheet::OnInitDialog();
  m_impl.Attach(this);
  // From here on WindowProc offers frame and mouse messages to m_impl; before this they go
  // straight to the platform sheet.
  m_attached = true;
  return w::TRUE;
}

w::BOOL CZorPropertySheet::OnActivatePage(ui::PropertyPage* page) {
  ui::PropertyPage* current = GetActivePage();
  if (page == current) return SetActivePage(page);
  if (auto* client = dynamic_cast<CUIUpdateClient*>(current)) client->OnActivate(false);
  const w::BOOL r = SetActivePage(page);
  // The page is told it is active only if the switch really ended on it, since SetActivePage may
  // leave another page in front.
  if (auto* client = dynamic_cast<CUIUpdateClient*>(GetActivePage()); client && GetActivePage() == page)
    client->OnActivate(true);
  return r;
}

w::LRESULT CZorPropertySheet::WindowProc(w::UINT m, w::WPARAM wp, w::LPARAM lp) {
  if (m == kAppShowCmd) {
    ApplyAppShowCmd(static_cast<int>(wp));
    return 0;
  }
  if (m == w::WM_DESTROY) UnregisterModalPopUp(&m_slot);
  if (m == w::WM_NOTIFY) {
    auto* hdr = reinterpret_cast<w::NMHDR*>(lp);
    if (hdr && hdr->code == w::NM_CUSTOMDRAW && hdr->idFrom == kNavigationTreeId) {
      auto* cd = reinterpret_cast<w::NMTVCUSTOMDRAW*>(lp);
      // The tree sends item stages only if the first paint stage asks for them, so without this
      // answer the colours below would not be applied.
      if (cd->nmcd.dwDrawStage == w::CDDS_PREPAINT) return w::CDRF_NOTIFYITEMDRAW;
      if (cd->nmcd.dwDrawStage == w::CDDS_ITEMPREPAINT) {
        cd->clrText = GetSchemeColor(ctlpaint::Enabled(hdr->hwndFrom) ? w::COLOR_BTNTEXT : w::COLOR_GRAYTEXT);
        if (cd->nmcd.dwItemSpec) {
          const bool marked = (cd->nmcd.uItemState & (w::TVIS_DROPHILITED | w::TVIS_SELECTED)) != 0 ||
                              (cd->nmcd.uItemState & w::CDIS_SELECTED) != 0;
          cd->clrTextBk = GetSchemeColor(static_cast<int>(marked ? 0x800000C6 : 0x80000011));
        }
        return w::CDRF_DODEFAULT;
      }
    }
    // The page being left is noted now, because the base class switches pages while handling
    // TCN_SELCHANGE and GetActivePage then gives the new one.
    if (hdr && hdr->code == w::TCN_SELCHANGING) m_leaving = GetActivePage();
    if (hdr && hdr->code == w::TCN_SELCHANGE) {
      ui::PropertyPage* leaving = m_leaving;
      m_leaving = nullptr;
      if (auto* client = dynamic_cast<CUIUpdateClient*>(leaving)) client->OnActivate(false);
      const w::LRESULT r = ui::PropertySheet::WindowProc(m, wp, lp);
      // Asked again after the base call: if the active page is still the one being left, no page
      // is told it was entered.
      if (auto* client = dynamic_cast<CUIUpdateClient*>(GetActivePage());
          client && GetActivePage() != leaving)
        client->OnActivate(true);
      return r;
    }
  }
  if (m_attached && m_hWnd) {
    switch (m) {
      case w::WM_NCPAINT:
      case w::WM_NCACTIVATE:
      case w::WM_NCHITTEST:
      case w::WM_NCLBUTTONDOWN:
      case w::WM_NCMOUSEMOVE:
      case w::WM_NCLBUTTONUP:
      case w::WM_LBUTTONDOWN:
      case w::WM_LBUTTONUP:
      case w::WM_MOUSEMOVE:
      case w::WM_SIZE: {
        bool handled = false;
        // The companion sees the message first; whatever it does not mark as handled goes on to
        // the platform sheet.
        const w::LRESULT r = m_impl.OnMessage(m, wp, lp, &handled);
        if (handled) return r;
        break;
      }
      default:
        break;
    }
  }
  return ui::PropertySheet::WindowProc(m, wp, lp);
}

w::INT_PTR CModelessPropertySheet::DoModal() {
  RegisterModalPopUp(&m_slot, this);
  ui::Window* parent = m_pParentWnd ? m_pParentWnd : ui::GetMainWnd();
  // A child window cannot own a top-level window, so the search climbs through the parents to the
  // first window without WS_CHILD.
  ui::Hwnd owner = ui::SafeHwnd(parent);
  while (owner && (ctlpaint::Style(owner) & w::WS_CHILD)) owner = ui::GetParent(owner);
  // Ends any drag or menu tracking in progress, which would otherwise keep the mouse away from the
  // new sheet.
  if (ui::Hwnd capture = ui::GetCapture()) ui::SendMessage(capture, w::WM_CANCELMODE, 0, 0);
  m_nModalResult = 0;
  // Created modeless; the owner stays enabled.
  if (!Create(owner ? ui::Window::FromHandle(owner) : nullptr) || !m_hWnd) return m_nModalResult;
  if (ui::Window* main = ui::GetMainWnd(); main && main->m_hWnd) ui::EnableWindow(main->m_hWnd, w::TRUE);
  RunModalLoop(MLF_SHOWONIDLE);
  if (m_hWnd && ui::IsWindow(m_hWnd)) {
    // The result has to be read while the window still exists. A value of 1 gives IDOK and any
    // other gives IDCANCEL; a window already gone when the loop ends also counts as IDCANCEL.
    const w::LRESULT r = SendMessage(w::PSM_GETRESULT);
    m_nModalResult = r == 1 ? w::IDOK : w::IDCANCEL;
    ui::SetWindowPos(m_hWnd, nullptr, 0, 0, 0, 0,
                     w::SWP_HIDEWINDOW | w::SWP_NOSIZE | w::SWP_NOMOVE | w::SWP_NOACTIVATE | w::SWP_NOZORDER);
    // Activation goes back to the owner before the sheet is destroyed, so the system does not have
    // to pick the next active window itself.
    if (ui::GetActiveWindow() == m_hWnd && owner) ui::SetActiveWindow(owner);
    DestroyWindow();
  } else {
    m_nModalResult = w::IDCANCEL;
  }
  return m_nModalResult;
}

w::BOOL CModelessPropertySheet::ContinueModal() {
  return ui::PropertySheet::ContinueModal();
}

w::LRESULT CCDAnonTabDlg::WindowProc(w::UINT m, w::WPARAM wp, w::LPARAM lp) {
  if (m == w::WM_DESTROY) return CZorDialogEx::DefWindowProc(m, wp, lp);  // nothing of its own
  if (m == w::WM_WINDOWPOSCHANGED) return CZorDialogEx::DefWindowProc(m, wp, lp);
  return CZorDialogEx::WindowProc(m, wp, lp);
}
