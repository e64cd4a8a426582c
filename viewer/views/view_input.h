// What the image view's input handling asks of the modules above it: the global key executor,
// the image selection, the user preferences and process-wide switches and the tools' own
// controls. The application installs them; the
// defaults answer as a viewer without these modules.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/ui/win.h"

class CZor2View;
class IViewImage;

// The block a dragged tile carries: the view and its active tile. It never leaves the process
// (the window layer's drag and drop, not the desktop's).
struct SImageDragBlock {
  CZor2View* view = nullptr;
  std::int32_t tile = 0;
};

class IViewInputServices {
 public:
  // The global key executor: true when it handled the key message.
  virtual bool ExecuteKey(CZor2View* /*view*/, plat::ui::win::UINT /*message*/,
                          plat::ui::win::WPARAM /*key*/, plat::ui::win::LPARAM /*data*/) {
    return false;
  }
  // The image selection: whether the select tool claims the mouse message, the selection's
  // click handling (client coordinates, MK_ flags) and whether an image of the view (by its
  // index in the series) is selected.
  virtual bool ImageSelectionClaimsMouse(CZor2View* /*view*/, plat::ui::win::UINT /*message*/) {
    return false;
  }
  virtual bool ImageSelectionHandleMouse(plat::ui::win::UINT /*message*/, CZor2View* /*view*/,
                                         int /*x*/, int /*y*/, plat::ui::win::UINT /*flags*/) {
    return false;
  }
  virtual bool ImageSelectionContains(CZor2View* /*view*/, int /*index*/) { return false; }
  // The mouse page of the user preferences: the reversed wheel direction, the double click
  // that maximises the study window.
  virtual bool IsWheelDirectionReversed() { return false; }
  virtual bool IsDoubleClickMaximise() { return false; }
  // The process-wide stack-scroll switch: every series pages image by image.
  virtual bool IsStackScrollOn() { return false; }
  // The pan of every selected image; the pan and size synchronisation switches and the
  // broadcast of a synchronised pan.
  virtual void PanSelected(double /*panX*/, double /*panY*/) {}
  virtual bool IsPanSyncOn() { return false; }
  virtual bool IsSizeSyncOn() { return false; }
  virtual void BroadcastSyncPan(CZor2View* /*view*/, IViewImage* /*image*/, double /*panX*/,
                                double /*panY*/) {}
  // The grow-frames switch (a new page layout grows the study window to 150 pixels a cell) and
  // the main frame's stop of cine on layout changes.
  virtual bool IsGrowFramesOn() { return false; }
  virtual bool StopsCineOnLayoutChange() { return false; }
  // A command of the main frame's priors tab window (run on a double click without a frame).
  virtual void RunPriorsTabCommand(plat::ui::win::UINT /*command*/) {}

 protected:
  ~IViewInputServices() = default;
};

// The installed services, or the defaults; never null.
IViewInputServices* GetViewInputServices();
// Installs the services (null restores the defaults) and answers the former ones.
IViewInputServices* SetViewInputServices(IViewInputServices* services);

// What the view asks of the template zoom tool it finds among its commands.
class IViewTemplateZoomControl {
 public:
  virtual void Cancel() = 0;
  // Moves the image's template by the step.
  virtual void MoveTemplate(IViewImage* image, double step) = 0;

 protected:
  ~IViewTemplateZoomControl() = default;
};
