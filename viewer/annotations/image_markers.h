// Small marks on an image: the multi-frame indicator, the orientation marker (the image is
// shown flipped, mirrored or turned) and the selection "V".
#pragma once

#include "viewer/annotations/measurement_graphic.h"
#include "viewer/scene/graphic.h"

class CSlice;

// What the marks ask of their image viewport (implemented by the viewport).
class IMarkerViewport {
 public:
  virtual ~IMarkerViewport() = default;
  // The shown image's slice; null without an image.
  virtual CSlice* GetMarkerSlice() = 0;
  // The image envelope's selection mark.
  virtual bool IsImageSelectionMarked() = 0;
};

class CMFIndicatorGraphic : public CGraphic {
 public:
  explicit CMFIndicatorGraphic(IMarkerViewport* viewport);
  void OnDraw(plat::ui::Dc* dc) override;

 private:
  IMarkerViewport* m_viewport;
};

class COrientationGraphic : public CGraphic {
 public:
  explicit COrientationGraphic(IMarkerViewport* viewport);
  void OnDraw(plat::ui::Dc* dc) override;

 private:
  IMarkerViewport* m_viewport;
};

class CSelectionMarkGraphic : public CTextGraphic {
 public:
  explicit CSelectionMarkGraphic(IMarkerViewport* viewport);
  void OnDraw(plat::ui::Dc* dc) override;

 private:
  IMarkerViewport* m_viewport;
};

// The marks' pictures (magenta is transparent in the indicator); drawn once per process.
plat::ui::win::HBITMAP MultiFrameIndicatorBitmap();
plat::ui::win::HBITMAP OrientationMarkerBitmap();
