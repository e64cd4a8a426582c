// The two blending functions of the drawing code, bound once when the object is made. The
// platform's user-interface layer always has both, so no library is loaded.
#pragma once

#include "platform/ui/gdi.h"

class CMsimg32 {
 public:
  using AlphaBlendFunction = plat::ui::win::BOOL (*)(plat::ui::win::HDC, int, int, int, int,
                                                     plat::ui::win::HDC, int, int, int, int,
                                                     plat::ui::win::BLENDFUNCTION);
  using TransparentBltFunction = plat::ui::win::BOOL (*)(plat::ui::win::HDC, int, int, int, int,
                                                         plat::ui::win::HDC, int, int, int, int,
                                                         plat::ui::win::UINT);

  CMsimg32();
  virtual ~CMsimg32() = default;
  CMsimg32(const CMsimg32&) = delete;
  CMsimg32& operator=(const CMsimg32&) = delete;

  // Pass the eleven arguments on when the function is bound; nothing otherwise.
  void AlphaBlend(plat::ui::win::HDC destination, int x, int y, int width, int height,
                  plat::ui::win::HDC source, int sx, int sy, int sw, int sh,
                  plat::ui::win::BLENDFUNCTION blend) const;
  void TransparentBlt(plat::ui::win::HDC destination, int x, int y, int width, int height,
                      plat::ui::win::HDC source, int sx, int sy, int sw, int sh,
                      plat::ui::win::UINT transparent) const;

  bool HasAlphaBlend() const { return m_alphaBlend != nullptr; }
  bool HasTransparentBlt() const { return m_transparentBlt != nullptr; }

 private:
  AlphaBlendFunction m_alphaBlend = nullptr;
  TransparentBltFunction m_transparentBlt = nullptr;
};
