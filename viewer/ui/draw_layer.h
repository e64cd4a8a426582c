// The shared drawing primitives of the owner-drawn controls: a memory DC for flicker-free
// painting, a gradient bitmap and free drawing functions (arrows, check marks, rounded
// frames, gradient faces, fitted text, image-strip cells, bitmap resampling and the
// scheme-coloured frame controls). They keep no state between calls; colours come from the
// caller or, by colour id, from the colour scheme.
#pragma once

#include <string>

#include "platform/ui/dc.h"

// A memory DC over one rectangle of a target DC; what is drawn into it is copied to the
// rectangle when it is flushed (at the latest by the destructor). Its origin is the
// rectangle's top-left corner.
class XMemDC : public plat::ui::Dc {
 public:
  // transparentColor 0xFFFFFFFF: the colour of the memory bitmap's pixel (0, 0).
  XMemDC(plat::ui::Dc* target, const plat::ui::Rect& rect, bool copyBackground = false,
         bool transparent = false, plat::ui::win::COLORREF transparentColor = 0xFFFFFFFF);
  ~XMemDC() override;
  // Copies the bitmap to the target (TransparentBlt with the transparent flag, else a
  // plain copy) and ends the memory DC.
  void Flush();

 private:
  plat::ui::Bitmap m_bitmap;
  plat::ui::win::HGDIOBJ m_oldBitmap = nullptr;
  plat::ui::Dc* m_pTarget;
  plat::ui::Rect m_rect;
  bool m_bTransparent;
  plat::ui::win::COLORREF m_transparentColor;
};

// A gradient held as a bitmap selected into its own memory DC; callers blit from GetDC().
class CGradient {
 public:
  CGradient() = default;
  virtual ~CGradient();
  CGradient(const CGradient&) = delete;
  CGradient& operator=(const CGradient&) = delete;

  virtual void CreateVerticalRgb(plat::ui::Dc* dc, int r1, int g1, int b1, int r2, int g2, int b2);
  virtual void CreateVertical(plat::ui::Dc* dc, plat::ui::win::COLORREF from,
                              plat::ui::win::COLORREF to);
  virtual void CreateDarkToLight(plat::ui::Dc* dc, plat::ui::win::COLORREF base, int amount);
  virtual void CreateLightToDark(plat::ui::Dc* dc, plat::ui::win::COLORREF base, int amount);
  void Create(plat::ui::Dc* dc, plat::ui::win::COLORREF from, plat::ui::win::COLORREF to,
              bool vertical);
  void CreateHorizontalRgb(plat::ui::Dc* dc, int r1, int g1, int b1, int r2, int g2, int b2);

  plat::ui::Dc* GetDC() const { return m_pDC; }

  int m_nWidth = 0;
  int m_nHeight = 0;

 private:
  void Build(plat::ui::Dc* dc, double r, double g, double b, double r2, double g2, double b2,
             bool vertical);
  void Release();
  plat::ui::Dc* m_pDC = nullptr;
  plat::ui::Bitmap m_bitmap;
  plat::ui::win::HGDIOBJ m_oldBitmap = nullptr;
};

// Stateless; one process-wide instance.
class CDrawLayer {
 public:
  virtual ~CDrawLayer() = default;
  static CDrawLayer& Instance();
};

void FillGradient(plat::ui::win::HDC dc, const plat::ui::Rect& rect, bool vertical,
                  plat::ui::win::COLORREF from, plat::ui::win::COLORREF to);
void FillVerticalGradient(plat::ui::Dc* dc, const plat::ui::Rect& rect,
                          plat::ui::win::COLORREF from, plat::ui::win::COLORREF to);
void FillTwoBandGradient(plat::ui::win::HDC dc, const plat::ui::Rect& rect, bool vertical,
                         plat::ui::win::COLORREF from, plat::ui::win::COLORREF to);
void FillTwoBandGradientFramed(plat::ui::win::HDC dc, const plat::ui::Rect& rect, bool vertical,
                               plat::ui::win::COLORREF from, plat::ui::win::COLORREF to);
void DrawSchemeButtonFace(plat::ui::win::HDC dc, const plat::ui::Rect& rect, bool vertical,
                          plat::ui::win::COLORREF from, plat::ui::win::COLORREF to, bool pressed,
                          bool hot);
void FrameRectColor(plat::ui::win::HDC dc, const plat::ui::Rect& rect,
                    plat::ui::win::COLORREF color);
void FillRoundRect(plat::ui::Dc* dc, const plat::ui::Rect& rect, plat::ui::win::COLORREF color,
                   int corner);
void FrameRoundRect(plat::ui::Dc* dc, const plat::ui::Rect& rect, plat::ui::win::COLORREF color,
                    int corner);
// direction: 0 left, 1 right, 2 up, 3 down.
void DrawArrow(plat::ui::Dc* dc, const plat::ui::Rect& rect, int direction,
               plat::ui::win::COLORREF color);
void DrawCheckMark(plat::ui::Dc* dc, const plat::ui::Rect& rect, plat::ui::win::COLORREF color);
void DrawIconState(plat::ui::Dc* dc, int x, int y, int cx, int cy, plat::ui::win::HICON icon,
                   bool enabled);
int DrawIconScaled(plat::ui::win::HDC dc, int x, int y, plat::ui::win::HICON icon, int cx, int cy);
void DrawImageStripCell(plat::ui::Dc* dc, plat::ui::win::HBITMAP strip, const plat::ui::Rect& rect,
                        int cellWidth, int index, int margin);
bool FillWithParentBrush(plat::ui::Dc* dc, plat::ui::Window* control, const plat::ui::Rect& rect,
                         int ctlType);
int DrawTextFitted(plat::ui::Dc* dc, const std::wstring& text, const plat::ui::Rect& rect,
                   plat::ui::win::UINT format, plat::ui::win::LOGFONT* out, bool measureOnly,
                   bool noGrow);
int DrawTextFittedBounded(plat::ui::Dc* dc, const std::wstring& text, plat::ui::Rect rect,
                          plat::ui::win::UINT format, plat::ui::win::LOGFONT* out,
                          bool measureOnly, int minHeight, int maxHeight);
int DrawTextShrunk(plat::ui::Dc* dc, const std::wstring& text, const plat::ui::Rect& rect,
                   plat::ui::win::UINT format, plat::ui::win::LOGFONT* out);
int DrawTextShrunk(plat::ui::win::HDC dc, const std::wstring& text, const plat::ui::Rect& rect,
                   plat::ui::win::UINT format, plat::ui::win::LOGFONT* out);
plat::ui::win::COLORREF ScaleColor(double factor, plat::ui::win::COLORREF color);
plat::ui::Rect GetBitmapRect(plat::ui::win::HBITMAP bitmap);
plat::ui::win::HBITMAP LoadBitmapResource(plat::ui::win::UINT id, plat::ui::win::UINT loadFlags);
// A new screen-compatible bitmap of cx x cy resampled from the bitmap; null when one
// dimension grows while the other shrinks (the fixed form also when memory runs out).
plat::ui::win::HBITMAP ScaleBitmap(plat::ui::win::HBITMAP bitmap, int cx, int cy);
plat::ui::win::HBITMAP ScaleBitmapFixed(plat::ui::win::HBITMAP bitmap, int cx, int cy);
// The scheme-coloured DrawFrameControl for scroll arrows and check and radio boxes: 1 when
// drawn, 0 when the caller must draw it the system way. State bit 30: scheme colours; bit 31:
// the highlight text colour.
plat::ui::win::BOOL DrawThemedFrameControl(plat::ui::win::HDC dc, const plat::ui::Rect& rect,
                                           plat::ui::win::UINT type, plat::ui::win::UINT state);
