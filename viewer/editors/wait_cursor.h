// The wait cursor for the life of a scope; the previous cursor comes back at its end.
#pragma once

#include "platform/ui/types.h"

class CWaitCursorScope {
 public:
  CWaitCursorScope();
  ~CWaitCursorScope();
  CWaitCursorScope(const CWaitCursorScope&) = delete;
  CWaitCursorScope& operator=(const CWaitCursorScope&) = delete;

 private:
  plat::ui::win::HCURSOR m_previous;
};
