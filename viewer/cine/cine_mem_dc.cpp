/*
 * Gives drawing code a memory context with the target's mapping, so it paints in the same logical
 * coordinates as on the target itself. The destructor does the copy, so the target must outlive
 * this object.
 */
#include "viewer/cine/cine_mem_dc.h"

#include "platform/ui/gdi.h"

namespace ui = plat::ui;
using namespace plat::ui::win;

CCineMemDC::CCineMemDC(ui::Dc* target, const ui::Rect& rect) : m_target(target) {
  const HDC dst = target ? target->m_hDC : nullptr;
  Attach(ui::CreateCompatibleDC(dst));
  const int width = rect.right - rect.left;
  const int height = rect.bottom - rect.top;
  m_bitmap = ui::CreateCompatibleBitmap(dst, width > 0 ? width : 0, height > 0 ? height : 0);
  if (m_hDC && m_bitmap) m_oldBitmap = ui::SelectObject(m_hDC, m_bitmap);
  ui::SetMapMode(m_hDC, ui::GetMapMode(dst));
  ui::Size extent;
  // Extents follow the mapping mode, and the window extent precedes the viewport extent, because
  // an isotropic mode needs that order.
  if (ui::GetWindowExtEx(dst, &extent)) ui::SetWindowExtEx(m_hDC, extent.cx, extent.cy, nullptr);
  if (ui::GetViewportExtEx(dst, &extent)) ui::SetViewportExtEx(m_hDC, extent.cx, extent.cy, nullptr);
  ui::Point corners[2] = {{rect.left, rect.top}, {rect.right, rect.bottom}};
  ui::DPtoLP(dst, corners, 2);
  m_rect = ui::Rect{corners[0].x, corners[0].y, corners[1].x, corners[1].y};
  // With plain pixel mapping and a rectangle at (100, 50), logical (100, 50) now lands on bitmap
  // pixel (0, 0).
  ui::SetWindowOrgEx(m_hDC, m_rect.left, m_rect.top, nullptr);
  ui::PatBlt(m_hDC, m_rect.left, m_rect.top, m_rect.right - m_rect.left, m_rect.bottom - m_rect.top,
             BLACKNESS);
}

CCineMemDC::~CCineMemDC() {
  if (m_target && m_target->m_hDC && m_hDC)
    ui::BitBlt(m_target->m_hDC, m_rect.left, m_rect.top, m_rect.right - m_rect.left,
               m_rect.bottom - m_rect.top, m_hDC, m_rect.left, m_rect.top, SRCCOPY);
  if (m_oldBitmap) ui::SelectObject(m_hDC, m_oldBitmap);
  if (m_bitmap) ui::DeleteObject(m_bitmap);
  if (HDC dc = Detach()) ui::DeleteDC(dc);
}
