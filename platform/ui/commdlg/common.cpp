/*
 * Holds the state and helpers that the common dialogs share. Two per-thread variables carry the
 * last error and the framework wrapper that waits for its window: SetPendingWrapper stores the
 * wrapper before a dialog runs, CommDlgProc binds it on WM_INITDIALOG through BindPending, and
 * PostModal drops one that was not taken. The functions that split and join paths work on the text
 * alone, with either separator and with drive letters, and do not ask the file system.
 */
#include <unistd.h>

#include <cstdlib>

#include "platform/base/paths.h"
#include "platform/ui/commdlg/commdlg_internal.h"

namespace plat::ui {

using namespace win;

namespace commdlg_detail {
namespace {
thread_local DWORD g_error = 0;
thread_local CommonDialog* g_pending = nullptr;
}  // namespace

void SetExtendedError(DWORD error) {
  g_error = error;
}
void SetPendingWrapper(CommonDialog* wrapper) {
  g_pending = wrapper;
}
// Taking empties the slot, so a second dialog opened on the same thread cannot bind the same
// wrapper again.
CommonDialog* TakePendingWrapper() {
  CommonDialog* w = g_pending;
  g_pending = nullptr;
  return w;
}

void BindPending(Hwnd hwnd) {
  CommonDialog* w = TakePendingWrapper();
  if (!w || w->m_hWnd) return;
  if (w->SubclassWindow(hwnd)) w->OnInitDialog();
}

bool IsAbsolutePath(const std::wstring& p) {
  if (p.empty()) return false;
  if (p[0] == L'/' || p[0] == L'\\') return true;
  return p.size() >= 2 && p[1] == L':';
}

wchar_t SeparatorOf(const std::wstring& p) {
  return (p.find(L'\\') != std::wstring::npos && p.find(L'/') == std::wstring::npos) ? L'\\' : L'/';
}

std::wstring Join(const std::wstring& folder, const std::wstring& name) {
  if (folder.empty()) return name;
  // An absolute name replaces the folder, so a full path typed by the user passes through
  // unchanged.
  if (IsAbsolutePath(name)) return name;
  const wchar_t last = folder.back();
  if (last == L'/' || last == L'\\') return folder + name;
  return folder + SeparatorOf(folder) + name;
}

namespace {
std::wstring StripTrailing(std::wstring p) {
  // Roots stay whole: "/usr//" becomes "/usr", while "/" and "C:\" are kept.
  while (p.size() > 1 && (p.back() == L'/' || p.back() == L'\\') &&
         !(p.size() == 3 && p[1] == L':'))
    p.pop_back();
  return p;
}
}  // namespace

std::wstring ParentOf(const std::wstring& path) {
  const std::wstring p = StripTrailing(path);
  const auto cut = p.find_last_of(L"/\\");
  // A bare name and a root both give an empty parent, which ends loops that climb with ParentOf.
  if (cut == std::wstring::npos || cut + 1 == p.size()) return {};
  if (cut == 0) return p.substr(0, 1);
  // For "C:\dir" the cut is at 2 and three characters are kept, so the parent is "C:\" and not
  // "C:".
  if (cut == 2 && p[1] == L':') return p.substr(0, 3);
  return p.substr(0, cut);
}

std::wstring LeafOf(const std::wstring& path) {
  const std::wstring p = StripTrailing(path);
  const auto cut = p.find_last_of(L"/\\");
  if (cut == std::wstring::npos) return p;
  if (cut + 1 == p.size()) return p;
  return p.substr(cut + 1);
}

std::wstring CurrentFolder() {
  char buf[4096];
  if (!::getcwd(buf, sizeof buf)) return L"/";
  return FromNativePath(buf);
}

std::wstring HomeFolder() {
  const char* h = std::getenv("HOME");
  return (h && *h) ? FromNativePath(h) : std::wstring(L"/");
}

}  // namespace commdlg_detail

DWORD CommDlgExtendedError() {
  return commdlg_detail::g_error;
}

UINT_PTR CommDlgProc(Hwnd hwnd, UINT message, WPARAM, LPARAM) {
  if (message == WM_INITDIALOG) {
    commdlg_detail::BindPending(hwnd);
    return TRUE;
  }
  return FALSE;
}

const RuntimeClass CommonDialog::kRuntimeClass("CommonDialog",
                                               static_cast<int>(sizeof(CommonDialog)), nullptr,
                                               &Dialog::kRuntimeClass);

const MessageMap& CommonDialog::GetThisMessageMap() {
  // OK and Cancel come through the dialog's entries (virtual).
  static const auto map = MessageMap::Of<CommonDialog, Dialog>({});
  return map;
}

CommonDialog::CommonDialog(Window* parent) : Dialog(static_cast<const wchar_t*>(nullptr), parent) {}

Hwnd CommonDialog::PreModal() {
  Window* parent = m_pParentWnd ? m_pParentWnd : GetMainWnd();
  Hwnd h = SafeHwnd(parent);
  while (h && (GetWindowLongPtr(h, GWL_STYLE) & WS_CHILD)) h = ::plat::ui::GetParent(h);
  return h;
}

void CommonDialog::PostModal() {
  // If the dialog failed before its WM_INITDIALOG, the wrapper is still pending, and the next
  // dialog on this thread would bind to it.
  commdlg_detail::TakePendingWrapper();
  if (m_hWnd && !IsWindow(m_hWnd)) m_hWnd = nullptr;
}

// The common dialog's own procedure decides what OK and Cancel do.
void CommonDialog::OnOK() {
  if (!UpdateData(TRUE)) return;
  Default();
}

void CommonDialog::OnCancel() {
  Default();
}

void CoTaskMemFree(void* p) {
  ILFree(static_cast<PIDLIST_ABSOLUTE>(p));
}

}  // namespace plat::ui
