// The off-screen device context of the view's cine paint: the scene is drawn into a
// compatible bitmap of the painted rectangle, which goes onto the target in one copy when
// the context is destroyed, so a cine frame is never seen half drawn.
#pragma once

#include "platform/ui/dc.h"

class CCineMemDC : public plat::ui::Dc {
 public:
  // rect: device units of the target.
  CCineMemDC(plat::ui::Dc* target, const plat::ui::Rect& rect);
  ~CCineMemDC() override;
  CCineMemDC(const CCineMemDC&) = delete;
  CCineMemDC& operator=(const CCineMemDC&) = delete;

  // The painted rectangle in logical units of the target.
  const plat::ui::Rect& GetRect() const { return m_rect; }

 private:
  plat::ui::win::HBITMAP m_bitmap = nullptr;
  plat::ui::win::HGDIOBJ m_oldBitmap = nullptr;
  plat::ui::Dc* m_target;
  plat::ui::Rect m_rect;
};
