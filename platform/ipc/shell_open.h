// The desktop's "open" of a document, folder or URL: runs xdg-open with the target as its one
// argument (never through a shell) and does not wait for it.
#pragma once

#include <string>

#include "platform/base/status.h"

namespace plat {

// ERROR_SUCCESS when xdg-open started; its start error otherwise (ERROR_INVALID_PARAMETER for
// an empty target).
DWORD ShellOpen(const std::wstring& target);

}  // namespace plat
