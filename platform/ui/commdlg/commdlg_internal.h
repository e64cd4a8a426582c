// Shared pieces of the common dialogs: paths as the dialogs show them and the binding of the
// framework's wrapper.
#pragma once

#include <string>

#include "platform/ui/commdlg/commdlg.h"

namespace plat::ui::commdlg_detail {

bool IsAbsolutePath(const std::wstring& p);
// The separator a path uses ('/' unless it holds a '\' and no '/').
wchar_t SeparatorOf(const std::wstring& p);
std::wstring Join(const std::wstring& folder, const std::wstring& name);
// The parent folder; empty for a root.
std::wstring ParentOf(const std::wstring& p);
// The last component.
std::wstring LeafOf(const std::wstring& p);
std::wstring CurrentFolder();
std::wstring HomeFolder();
// Binds the pending wrapper (if any) to the window and runs its OnInitDialog.
void BindPending(Hwnd hwnd);

}  // namespace plat::ui::commdlg_detail
