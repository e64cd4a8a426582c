// What the documents, panes and frames need of the image view CZor2View: the view of every
// study window. The image view derives from this class and fills in these operations.
#pragma once

#include "platform/ui/framework/docview.h"
#include "viewer/views/view_slice.h"

class CZor2View : public plat::ui::View {
  UI_DECLARE_DYNAMIC(CZor2View)

 public:
  // Posted to the view: a palette state to apply (1127); a slice to re-render, with its
  // edge-enhancement filter chosen on the user-interface thread (1137, lParam the slice).
  static constexpr unsigned int WM_APPLY_PALETTE_STATE = 1127;
  static constexpr unsigned int WM_RERENDER_SLICE = 1137;

  virtual bool IsFastScrollMode() { return false; }
  virtual bool IsCineRunning() { return false; }
  // The image pane's viewports are about to change (a new tiling).
  virtual void OnViewportsChanging() {}
  // Takes the slice's overlays and graphics (the first refresh of the document).
  virtual void TakeSliceGraphics(IViewSlice* slice) { (void)slice; }
  virtual int GetActiveTile() { return 0; }
  // The size of the first viewport; (0, 0) without one.
  virtual plat::ui::Size GetFirstViewportSize() { return {}; }
  virtual void RefreshImages() {}
  // Whether the view allows interaction, and which commands are active (for the panes).
  virtual bool AllowsInteraction() { return true; }
  virtual bool IsCommandActive(unsigned int command) { (void)command; return false; }

  // Steps the window to another series (direction 0 or 1).
  virtual void StepSeries(int direction) { (void)direction; }

  void OnDraw(plat::ui::Dc*) override {}
};
