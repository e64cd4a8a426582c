// The VOI transformation of the shown image plotted in the bottom quarter of the viewport: a
// VOI LUT's entries and its expanded table, or the window function's first and current display
// tables with the function's name. Shown only while ZOR_VOI_LUT_GRAPH holds a number above 0.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/ui/types.h"
#include "viewer/scene/graphic.h"

class CBasicLUT;
class CSlice;

class CLUTGraphGraphic : public CGraphic {
 public:
  CLUTGraphGraphic();
  // The switch: the variable holds an integer greater than 0.
  static bool IsSwitchedOn();
  void SetImage(CSlice* slice) { m_slice = slice; }
  // Takes the bottom quarter of the rectangle.
  void SetRect(const plat::ui::Rect& rect) override;
  void OnDraw(plat::ui::Dc* dc) override;

  // The points of the table plot in the frame: the entries (thick) and, for 8 to 16 bits per
  // entry, the expanded table (thin). Consecutive equal points are kept.
  static void TablePoints(CBasicLUT& lut, const plat::ui::Rect& frame,
                          std::vector<plat::ui::Point>& thick, std::vector<plat::ui::Point>& thin);
  // A table scaled on its own into the frame; a flat table lies on the frame's bottom.
  template <typename T>
  static std::vector<plat::ui::Point> CurvePoints(const std::vector<T>& table,
                                                  const plat::ui::Rect& frame);
  // The frame of the plot inside the graphic's bounds; empty when too small.
  plat::ui::Rect Frame();

 private:
  CSlice* m_slice = nullptr;
};
