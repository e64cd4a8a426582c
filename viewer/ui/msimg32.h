// The blending calls of msimg32, bound once per process: TransparentBlt and AlphaBlend. A call
// whose function is not bound does nothing and returns false.
#pragma once

#include "platform/ui/gdi.h"

class CMsimg32 {
 public:
  using TransparentBltFn = plat::ui::win::BOOL (*)(plat::ui::win::HDC, int, int, int, int,
                                                   plat::ui::win::HDC, int, int, int, int,
                                                   plat::ui::win::UINT);
  using AlphaBlendFn = plat::ui::win::BOOL (*)(plat::ui::win::HDC, int, int, int, int,
                                               plat::ui::win::HDC, int, int, int, int,
                                               plat::ui::win::BLENDFUNCTION);

  static CMsimg32& Instance();

  plat::ui::win::BOOL TransparentBlt(plat::ui::win::HDC dst, int x, int y, int cx, int cy,
                                     plat::ui::win::HDC src, int sx, int sy, int scx, int scy,
                                     plat::ui::win::UINT transparent) const;
  plat::ui::win::BOOL AlphaBlend(plat::ui::win::HDC dst, int x, int y, int cx, int cy,
                                 plat::ui::win::HDC src, int sx, int sy, int scx, int scy,
                                 plat::ui::win::BLENDFUNCTION blend) const;

  bool HasTransparentBlt() const { return m_pfnTransparentBlt != nullptr; }
  // Replaces the bound functions (null unbinds); for tests.
  void Bind(TransparentBltFn transparentBlt, AlphaBlendFn alphaBlend);

 private:
  CMsimg32();
  TransparentBltFn m_pfnTransparentBlt = nullptr;
  AlphaBlendFn m_pfnAlphaBlend = nullptr;
};
