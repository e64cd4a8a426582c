// Graphics drawn partly transparent over the image (constant alpha from a percentage) that
// turn opaque while the pointer is within 40 pixels of them.
#pragma once

#include <functional>

#include "viewer/scene/graphic.h"
#include "viewer/scene/interactor.h"

// The constant alpha of a transparency in percent: trunc((100 - t) * 2.55 + 0.5), computed as
// (100 - t) * 255 / 100 so that 50 % gives 128.
int ConstantAlphaOf(int transparency);
// Draws `content` (the graphic's own coordinates, w x h) into dc blended with what is there:
// straight when printing, highlighted or transparency outside 1..99; by AlphaBlend when the
// device blends with a constant alpha, else composed by hand with the same weights.
void DrawSemiTransparent(plat::ui::Dc* dc, plat::ui::Size size, int transparency,
                         bool highlighted, const std::function<void(plat::ui::Dc*)>& content);
// Makes DrawSemiTransparent compose by hand whatever the device offers (tests).
void SetHandComposition(bool on);

class CSemiTransparentGraphic : public CGraphic {
 public:
  // A mouse move within 40 pixels of the bounds highlights the graphic, leaving that area or
  // the window ends it; events are always passed on.
  class CHighlightInteractor;

  CSemiTransparentGraphic(int transparency, bool highlightEnabled);
  virtual void SetTransparency(int percent);
  int GetTransparency() const { return m_transparency; }
  virtual bool IsHighlightEnabled() { return m_highlightEnabled; }
  virtual void SetHighlightEnabled(bool on);
  virtual bool IsHighlighted() { return m_highlighted; }
  virtual void SetHighlighted(bool on);
  virtual bool IsHidden() { return false; }
  void Draw(plat::ui::Dc* dc) override;

 private:
  int m_transparency;
  bool m_highlighted = false;
  bool m_highlightEnabled;
};

class CSemiTransparentGroupGraphic : public CGroupGraphic {
 public:
  class CHighlightInteractor;

  CSemiTransparentGroupGraphic(int transparency, bool highlightEnabled);
  virtual void SetTransparency(int percent);
  int GetTransparency() const { return m_transparency; }
  virtual bool IsHighlightEnabled() { return m_highlightEnabled; }
  virtual void SetHighlightEnabled(bool on);
  virtual bool IsHighlighted() { return m_highlighted; }
  virtual void SetHighlighted(bool on);
  virtual bool IsHidden() { return false; }
  void Draw(plat::ui::Dc* dc) override;

 private:
  int m_transparency;
  bool m_highlighted = false;
  bool m_highlightEnabled;
};
