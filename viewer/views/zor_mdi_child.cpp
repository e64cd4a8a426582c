/*
 * Redraws the child window's frame, caption included, on request, and implements the class's
 * runtime type information.
 */
#include "viewer/views/zor_mdi_child.h"

#include "platform/ui/window.h"

UI_IMPLEMENT_DYNAMIC(CZorMdiChildWnd, plat::ui::MdiChildWnd)

void CZorMdiChildWnd::RepaintCaption() {
  if (m_hWnd) {
    plat::ui::RedrawWindow(m_hWnd, nullptr, nullptr,
                           plat::ui::win::RDW_FRAME | plat::ui::win::RDW_INVALIDATE);
  }
}
