// The drawing kit of the overlay graphics: lines, arrows, markers, ellipses, rectangles,
// polygons, polylines and outlined texts in the pen the caller selected, with a contrasting
// halo in colour and in a fixed grey-scale colour over black on grey-scale displays. Every
// operation leaves the device context's selections and attributes as it found them.
#pragma once

#include <functional>
#include <string>

#include "platform/ui/dc.h"
#include "platform/ui/types.h"

// Answers whether the monitor showing the window is a grey-scale display. The multi-monitor
// support registers its test at start-up; without one every display counts as colour.
using GrayscaleDisplayTest = std::function<bool(plat::ui::Hwnd)>;
void SetGrayscaleDisplayTest(GrayscaleDisplayTest test);
bool IsGrayscaleDisplay(plat::ui::Hwnd view);

class CDrawingKit {
 public:
  CDrawingKit(plat::ui::Hwnd view, plat::ui::Dc* dc, plat::ui::win::COLORREF grayscaleColor);
  virtual ~CDrawingKit();
  CDrawingKit(const CDrawingKit&) = delete;
  CDrawingKit& operator=(const CDrawingKit&) = delete;

  void DrawLine(int x1, int y1, int x2, int y2, bool outlined);
  void DrawArrow(int x1, int y1, int x2, int y2, int size, bool outlined);
  void DrawCircle(int x, int y, int radius, bool outlined);
  void DrawCross(int x, int y, int size, plat::ui::Point direction, bool outlined);
  void DrawCrossedLine(int x1, int y1, int x2, int y2, bool outlined);
  void DrawEllipse(int left, int top, int right, int bottom, bool outlined);
  void DrawRectangle(int left, int top, int right, int bottom, bool outlined);
  void FillRect(const plat::ui::Rect& rect, plat::ui::win::COLORREF color);
  void DrawTarget(int x, int y, bool outlined);
  void DrawPolygon(const plat::ui::Point* points, int count, bool outlined);
  void DrawPolyline(const plat::ui::Point* points, int count, bool outlined);
  // The text at the device context's logical origin (the 10 by 10 box anchors and aligns it).
  void DrawText(const std::wstring& text, plat::ui::win::COLORREF color, bool opaqueBackground,
                bool highlighted, plat::ui::win::HFONT font, plat::ui::win::UINT format);

 private:
  enum class Shape { ellipse, rectangle };
  void DrawShape(Shape shape, int left, int top, int right, int bottom, bool outlined);
  plat::ui::win::HPEN CurrentPen() const;
  plat::ui::win::HDC Out() const;

  plat::ui::Hwnd view_;
  plat::ui::Dc* dc_;
  plat::ui::win::COLORREF grayscale_;
};
