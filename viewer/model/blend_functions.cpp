/*
 * Forwards alpha-blended and colour-keyed bitmap copies to the platform's drawing layer through
 * two function pointers that the constructor sets.
 */
#include "viewer/model/blend_functions.h"

CMsimg32::CMsimg32()
    : m_alphaBlend(&plat::ui::AlphaBlend), m_transparentBlt(&plat::ui::TransparentBlt) {}

void CMsimg32::AlphaBlend(plat::ui::win::HDC destination, int x, int y, int width, int height,
                          plat::ui::win::HDC source, int sx, int sy, int sw, int sh,
                          plat::ui::win::BLENDFUNCTION blend) const {
  // The function's BOOL result is dropped here and in TransparentBlt, so a caller cannot tell a
  // failed drawing from a finished one.
  if (m_alphaBlend) m_alphaBlend(destination, x, y, width, height, source, sx, sy, sw, sh, blend);
}

void CMsimg32::TransparentBlt(plat::ui::win::HDC destination, int x, int y, int width, int height,
                              plat::ui::win::HDC source, int sx, int sy, int sw, int sh,
                              plat::ui::win::UINT transparent) const {
  if (m_transparentBlt)
    m_transparentBlt(destination, x, y, width, height, source, sx, sy, sw, sh, transparent);
}
