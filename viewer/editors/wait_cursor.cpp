/*
 * Keeps the cursor that SetCursor hands back, so nested scopes unwind in reverse order.
 */
#include "viewer/editors/wait_cursor.h"

#include "platform/ui/win.h"
#include "platform/ui/window.h"

CWaitCursorScope::CWaitCursorScope()
    : m_previous(plat::ui::SetCursor(plat::ui::LoadCursor(nullptr, plat::ui::win::IDC_WAIT))) {}

CWaitCursorScope::~CWaitCursorScope() { plat::ui::SetCursor(m_previous); }
