// The smaller graphics of the image pane and viewport: the spine marker pane, the reserved
// image-quality graphic and the scoped text colour of a device context.
#pragma once

#include "platform/ui/dc.h"
#include "viewer/scene/graphic.h"
#include "viewer/views/view_series.h"

// The spine marker: a circle with four ticks at the marker's image position, red, yellow or
// green by its colour flags; drawn only while shown and with an image.
class CISpineGraphicsPane : public CGroupGraphic {
  UI_DECLARE_DYNAMIC(CISpineGraphicsPane)

 public:
  CISpineGraphicsPane() = default;
  void SetImage(IViewImage* image) { m_image = image; }
  // The marker in image pixels, whether it shows, and its colour flags (red, yellow).
  void SetMarker(double x, double y, bool shown, bool red, bool yellow);
  void OnDraw(plat::ui::Dc* dc) override;

 private:
  IViewImage* m_image = nullptr;
  double m_x = 0, m_y = 0;
  bool m_shown = false;
  bool m_red = false, m_yellow = false;
};

// Keeps child index 9 of the viewport and paints nothing; its bounds are a box at most 50
// pixels wide, centred in the rectangle it is given, 3 to 20 pixels below its top.
class CImageQualityGraphic : public CGraphic {
  UI_DECLARE_DYNAMIC(CImageQualityGraphic)

 public:
  void SetImage(IViewImage* image) { m_image = image; }
  void SetBounds(const plat::ui::Rect& rect) override;
  void OnDraw(plat::ui::Dc*) override {}

 private:
  IViewImage* m_image = nullptr;
};

// Sets a device context's text colour for its lifetime.
class CTextColorHolder {
 public:
  CTextColorHolder(plat::ui::Dc* dc, plat::ui::win::COLORREF colour)
      : m_dc(dc), m_former(dc ? dc->SetTextColor(colour) : 0) {}
  ~CTextColorHolder() {
    if (m_dc) m_dc->SetTextColor(m_former);
  }
  CTextColorHolder(const CTextColorHolder&) = delete;
  CTextColorHolder& operator=(const CTextColorHolder&) = delete;

 private:
  plat::ui::Dc* m_dc;
  plat::ui::win::COLORREF m_former;
};
