// The rulers along the edges of an image viewport (centimetres top and left, inches bottom and
// right) and the 10 cm scale bar of print pages: white strokes outlined in black, ticks from
// the pixel spacing and the zoom, strokes sized in millimetres of the output device.
#pragma once

#include "platform/ui/dc.h"
#include "viewer/annotations/measurement_graphic.h"
#include "viewer/model/geometry.h"
#include "viewer/scene/graphic.h"

// What the rulers ask of the image viewport they sit in (implemented by the viewport).
class IRulerViewport {
 public:
  virtual ~IRulerViewport() = default;
  // The viewport shows an image that has a model.
  virtual bool HasImageModel() = 0;
  // Pixel spacing in millimetres, horizontal (0) and vertical (1); 0 when unknown.
  virtual double GetPixelSpacing(int which) = 0;
  // Pane size per image size, horizontal (0) and vertical (1); 1 without an image.
  virtual double GetPaneZoom(int which) = 0;
  // The viewport is in an image view.
  virtual bool IsInImageView() = 0;
  virtual bool IsPrintPageView() { return false; }
  // Device pixels per millimetre of the output (the monitor's calibration on screen, the page
  // layout's on a printing print page); (0, 0) outside an image view.
  virtual S2dPoint DevicePixelsPerMillimetre(plat::ui::Dc* dc) = 0;
  // The view's display factor (screen only; 1 printing).
  virtual double GetDisplayFactor(plat::ui::Dc* dc) = 0;
  // On print pages: the page allows the unit labels; the labels move 70 pixels inward.
  virtual bool PageShowsRulerLabels() { return true; }
  virtual bool PageOffsetsRulerLabels() { return false; }
};

class CRulersGraphic : public CGroupGraphic {
 public:
  explicit CRulersGraphic(IRulerViewport* viewport);
  ~CRulersGraphic() override;

  void OnDraw(plat::ui::Dc* dc) override;
  // Places the unit labels in strips inside the rulers.
  void Relayout() override;
  // u: pixels per unit; e subdivisions; f units between numbers.
  virtual void DrawRuler(plat::ui::Dc* dc, const plat::ui::Rect& rect, double u, int e, int f,
                         bool vertical, bool reversed, bool numbers);
  void SetShowNumbers(bool on);
  bool GetShowNumbers() const { return m_showNumbers; }
  int GetThickness() const { return m_thickness; }
  CTextGraphic* GetLabel(int which) { return m_labels[which].get(); }  // top, left, bottom, right

 private:
  IRulerViewport* m_viewport;
  int m_thickness = 24;
  int m_labelGap = 15;
  bool m_showNumbers = true;
  cfc::ref<CTextGraphic> m_labels[4];
};

class CScaleGraphic : public CGroupGraphic {
 public:
  explicit CScaleGraphic(IRulerViewport* viewport) : m_viewport(viewport) {}

  void OnDraw(plat::ui::Dc* dc) override;
  void Relayout() override {}
  virtual void DrawScale(plat::ui::Dc* dc, const plat::ui::Rect& rect, double u, int e, int f,
                         bool vertical, bool reversed, bool numbers);
  void SetShowNumbers(bool on) { m_showNumbers = on; }
  int GetRightMargin() const { return m_rightMargin; }

 private:
  IRulerViewport* m_viewport;
  int m_rightMargin = 4;
  bool m_showNumbers = false;
};
