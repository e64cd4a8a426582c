/*
 * Forwards the two blending calls through function pointers held by one process-wide object, which
 * starts out bound to the platform's functions and can be rebound.
 */
#include "viewer/ui/msimg32.h"

namespace w = plat::ui::win;

CMsimg32::CMsimg32()
    : m_pfnTransparentBlt(&plat::ui::TransparentBlt), m_pfnAlphaBlend(&plat::ui::AlphaBlend) {}

CMsimg32& CMsimg32::Instance() {
  // Built on the first call; C++ makes this initialisation thread-safe.
  static CMsimg32 instance;
  return instance;
}

// Swaps both pointers without a lock, so no other thread may be blending meanwhile.
void CMsimg32::Bind(TransparentBltFn transparentBlt, AlphaBlendFn alphaBlend) {
  m_pfnTransparentBlt = transparentBlt;
  m_pfnAlphaBlend = alphaBlend;
}

w::BOOL CMsimg32::TransparentBlt(w::HDC dst, int x, int y, int cx, int cy, w::HDC src, int sx,
                                 int sy, int scx, int scy, w::UINT transparent) const {
  if (!m_pfnTransparentBlt) return w::FALSE;
  return m_pfnTransparentBlt(dst, x, y, cx, cy, src, sx, sy, scx, scy, transparent);
}

w::BOOL CMsimg32::AlphaBlend(w::HDC dst, int x, int y, int cx, int cy, w::HDC src, int sx, int sy,
                             int scx, int scy, w::BLENDFUNCTION blend) const {
  if (!m_pfnAlphaBlend) return w::FALSE;
  return m_pfnAlphaBlend(dst, x, y, cx, cy, src, sx, sy, scx, scy, blend);
}
