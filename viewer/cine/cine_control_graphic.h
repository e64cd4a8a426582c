// The on-image cine control: three translucent green buttons (previous frame, play/pause,
// next frame) drawn on the image of a single-tile view, over the view's cardio cine command.
// A child of the cine toolbar annotation graphic; its interactor highlights the button under
// the mouse and acts on a left press. The view is reached as the ICineView its graphic view
// implements; layout and drawing run under the lock of the view's scene (the cardio worker
// redraws too).
#pragma once

#include <vector>

#include "viewer/annotations/cine_toolbar.h"
#include "viewer/scene/graphic.h"
#include "viewer/scene/interactor.h"

class CCardioCineCmd;
class ICineView;

class CViewCineControlGraphic : public CGraphic, public GDIPrimitiveCollection {
 public:
  enum Item { kNoItem = 0, kPlayPause = 1, kNext = 2, kPrevious = 3 };
  static constexpr int kWidth = 100;
  static constexpr int kHeight = 40;

  CViewCineControlGraphic();
  ~CViewCineControlGraphic() override;

  // The control's place in the rectangle its parent offers: 100 x 40, centred across, 11
  // pixels below the middle (the offer's left and top are not added). The layout's bounds
  // are such an offer.
  void SetPosition(const plat::ui::Rect& offered);
  void SetBounds(const plat::ui::Rect& rect) override;
  // Rebuilds the primitives (the stroke and the highlighted button's square) and the button
  // rectangles.
  void Layout();
  void OnDraw(plat::ui::Dc* dc) override;
  // The button under a point of the parent's coordinates (those of the button rectangles).
  int ButtonAt(plat::ui::Point point) const;
  int GetHighlight() const { return m_highlight; }
  // Stores the item; invalidates only on a change.
  void SetHighlight(int item);
  // The button's rectangle in the parent's coordinates; empty before the first layout.
  plat::ui::Rect GetButtonRect(int item) const;
  std::vector<SGdiPrimitive> GetPrimitives() const;
  // The icons as the current opacity draws them (the previous, play/pause, next shapes).
  std::vector<SGdiPrimitive> GetIconPrimitives() const;
  // The view's control opacity (0..1); 1 outside a cine view.
  double GetOpacity() const;
  // The view that shows the control, and whether it shows one tile (the control is drawn
  // only then).
  ICineView* GetCineView() const;
  bool IsSingleTile() const;

 private:
  CSync* SceneLock() const;

  plat::ui::Rect m_buttons[3];
  int m_highlight = kNoItem;
};

// Highlights the button under the mouse and acts on a left press: play/pause toggles the
// view's cardio cine, next and previous pause it and step the view by one image.
class CViewCineControlGraphicInteractor : public CInteractor {
 public:
  plat::ui::Object* GetStartTarget(CInputEvent& event) override { return GetTarget(event); }
  plat::ui::Object* GetTarget(CInputEvent& event) override;
  bool IsStartEvent(CInputEvent& event) override;
  bool IsFinishEvent(CInputEvent& event) override;
  void Start(plat::ui::Object* target, CInputEvent& event) override;
  void Finish(plat::ui::Object* target, CInputEvent& event) override;

 private:
  CViewCineControlGraphic* Control() const;
  int ButtonUnder(CInputEvent& event) const;

  CCardioCineCmd* m_command = nullptr;
};
