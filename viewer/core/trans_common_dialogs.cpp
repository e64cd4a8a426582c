/*
 * Runs the system print dialog and folder browser as modal pop-ups that are hidden and shown with
 * the application. The system creates both windows, so each class has to obtain the handle: the
 * print dialog catches it in a CBT hook and subclasses the window, the folder chooser takes it
 * from the browse callback. Each DoModal registers the object before running and unregisters it
 * afterwards, and the destructors unregister too.
 */
#include "viewer/core/trans_common_dialogs.h"

using namespace plat::ui;
using namespace plat::ui::win;

// --- CZorPrintDialog ------------------------------------------------------------------------

namespace {

// The print dialog whose window the calling thread creates next, and the hook looking for it.
thread_local CZorPrintDialog* t_pendingPrint = nullptr;
thread_local HHOOK t_printHook = nullptr;

}  // namespace

// The two pop-up bases receive the address of m_hWnd, not its value, so they see the handle once
// the hook has stored it.
CZorPrintDialog::CZorPrintDialog(const plat::ui::PrintDialog& from)
    : plat::ui::PrintDialog(from.m_bPrintSetupOnly, from.m_pd.Flags, from.m_pParentWnd),
      CModalPopUp(&m_hWnd), CZorAppWnd(&m_hWnd) {
  m_pd = from.m_pd;
}

CZorPrintDialog::~CZorPrintDialog() {
  UnregisterModalPopUp(&m_popUpSlot);
}

INT_PTR CZorPrintDialog::DoModal() {
  RegisterModalPopUp(&m_popUpSlot, this);
  // The outer values are saved and put back afterwards, so a print dialog run from within another
  // one on the same thread does not lose the first one's state.
  CZorPrintDialog* const outerPending = t_pendingPrint;
  const HHOOK outerHook = t_printHook;
  t_pendingPrint = this;
  t_printHook = SetWindowsHookEx(WH_CBT, &CZorPrintDialog::CbtHook, nullptr, 0);
  const INT_PTR result = plat::ui::PrintDialog::DoModal();
  if (t_printHook) UnhookWindowsHookEx(t_printHook);
  t_printHook = outerHook;
  t_pendingPrint = outerPending;
  // A run whose window never came leaves no registration behind.
  UnregisterModalPopUp(&m_popUpSlot);
  // CbtHook takes a window only while this is null, so the reset lets the same object run again.
  m_hWnd = nullptr;
  return result;
}

LRESULT CZorPrintDialog::CbtHook(int code, WPARAM wParam, LPARAM lParam) {
  // The first window created without WS_CHILD is taken as the dialog; later ones are passed over
  // because m_hWnd is then set.
  if (code == HCBT_CREATEWND && t_pendingPrint && !t_pendingPrint->m_hWnd) {
    auto* create = reinterpret_cast<CBT_CREATEWND*>(lParam);
    if (create && create->lpcs && !(create->lpcs->style & WS_CHILD)) {
      const Hwnd h = reinterpret_cast<Hwnd>(wParam);
      t_pendingPrint->m_hWnd = h;
      // The subclass keeps a raw pointer to the object, which must therefore outlive the window.
      SetWindowSubclass(h, &CZorPrintDialog::WindowProc, 1,
                        reinterpret_cast<DWORD_PTR>(t_pendingPrint));
    }
  }
  return CallNextHookEx(t_printHook, code, wParam, lParam);
}

LRESULT CZorPrintDialog::WindowProc(Hwnd hwnd, UINT msg, WPARAM wParam, LPARAM lParam, UINT_PTR,
                                    DWORD_PTR refData) {
  auto* self = reinterpret_cast<CZorPrintDialog*>(refData);
  switch (msg) {
    case CAppVisibility::WM_APP_SHOW_CMD:
      self->ApplyAppShowCmd(static_cast<int>(wParam));
      return 0;
    case WM_DESTROY:
      UnregisterModalPopUp(&self->m_popUpSlot);
      break;
    case WM_NCDESTROY:
{
      // The rest of the chain handles this last message before the subclass is removed, and its
      // result is saved for the return.
      const LRESULT r = DefSubclassProc(hwnd, msg, wParam, lParam);
      RemoveWindowSubclass(hwnd, &CZorPrintDialog::WindowProc, 1);
      if (self->m_hWnd == hwnd) self->m_hWnd = nullptr;
      return r;
    }
    default:
      break;
  }
  return DefSubclassProc(hwnd, msg, wParam, lParam);
}

// --- CFolderDialog --------------------------------------------------------------------------

CFolderDialog::CFolderDialog(const wchar_t* title, Window* parent, UINT flags)
    : CommonDialog(parent), CModalPopUp(&m_hWndBrowse),
      m_displayName(new wchar_t[MAX_PATH]()) {
  m_bi.hwndOwner = SafeHwnd(parent);
  m_bi.lpszTitle = title;
  m_bi.ulFlags = flags;
  m_bi.lpfn = &CFolderDialog::BrowseCallback;
  m_bi.lParam = reinterpret_cast<LPARAM>(this);
  // SHBrowseForFolder writes the display name without being told a length and expects room for
  // MAX_PATH characters.
  m_bi.pszDisplayName = m_displayName.get();
}

CFolderDialog::~CFolderDialog() {
  UnregisterAppStateListener(this);
  UnregisterModalPopUp(&m_popUpSlot);
}

INT_PTR CFolderDialog::DoModal() {
  RegisterAppStateListener(this);
  RegisterModalPopUp(&m_popUpSlot, this);
  m_bi.hwndOwner = PreModal();
  // This value stands when the browser returns no item, which is how a cancel shows; the path
  // field is then left as it was.
  INT_PTR result = 2;
  if (PIDLIST_ABSOLUTE item = SHBrowseForFolder(&m_bi)) {
    result = SHGetPathFromIDList(item, m_szFolderPath) ? 1 : -1;
    // A virtual folder has no file-system path; the buffer is emptied so that no earlier path is
    // mistaken for this choice.
    if (result != 1) m_szFolderPath[0] = L'\0';
    // The item list returned by the browser belongs to the caller.
    CoTaskMemFree(item);
  }
  m_hWndBrowse = nullptr;
  UnregisterAppStateListener(this);
  UnregisterModalPopUp(&m_popUpSlot);
  PostModal();
  return result;
}

int CFolderDialog::BrowseCallback(Hwnd hwnd, UINT msg, LPARAM lParam, LPARAM data) {
  auto* self = reinterpret_cast<CFolderDialog*>(data);
  if (!self) return 0;
  self->m_hWndBrowse = hwnd;
  switch (msg) {
    case BFFM_INITIALIZED:
      self->OnInitialized();
      return 0;
    case BFFM_SELCHANGED:
      self->OnSelChanged(reinterpret_cast<PCIDLIST_ABSOLUTE>(lParam));
      return 0;
    case BFFM_VALIDATEFAILED:
      // A nonzero answer keeps the browser open after an invalid name, zero closes it; the default
      // handler answers 1.
      return self->OnValidateFailed(reinterpret_cast<const wchar_t*>(lParam));
    case BFFM_IUNKNOWN:
      self->OnIUnknown(reinterpret_cast<void*>(lParam));
      return 0;
    default:
      return 0;
  }
}

void CFolderDialog::OnSelChanged(PCIDLIST_ABSOLUTE item) {
  // The browser has a status line only with BIF_STATUSTEXT. An item without a path leaves the
  // line's previous text.
  if (!(m_bi.ulFlags & BIF_STATUSTEXT)) return;
  wchar_t path[MAX_PATH] = {};
  if (item && SHGetPathFromIDList(item, path) && m_hWndBrowse)
    ::plat::ui::SendMessage(m_hWndBrowse, BFFM_SETSTATUSTEXT, 0, reinterpret_cast<LPARAM>(path));
}

int CFolderDialog::OnAppStateChanging(int) {
  return 0;
}

int CFolderDialog::OnAppStateChanged(int showCmd) {
  if (m_hWndBrowse && IsWindow(m_hWndBrowse)) ::plat::ui::ShowWindow(m_hWndBrowse, showCmd);
  return 0;
}
