/*
 * Maps a menu id to a base-view code and lets the workspace's mode decide what that code does.
 * Executing writes to the workspace, while updating only reads it and sets the two flags. Both go
 * through the same two mappings, so a check mark matches the choice that the same item makes.
 */
#include "viewer/mpr/views_command.h"

namespace {

// The base-view code of a view item: 0 axial, 1 sagittal, 2 coronal; -1 for other ids.
int CodeOf(std::uint32_t id) {
  switch (id) {
    case kMprViewAxial:
    // The target series item shares the axial code, so running it does what "Axial" does; only its
    // item state differs.
    case kMprTargetSeries: return 0;
    case kMprViewSagittal: return 1;
    case kMprViewCoronal: return 2;
    default: return -1;
  }
}

// The curve's view for a code: 2 axial, 1 sagittal, 0 coronal.
int CurveViewOf(int code) { return 2 - code; }

}  // namespace

bool ExecuteMprViewsCommand(IMprViewsWorkspace* w, std::uint32_t id) {
  if (!w) return false;
  if (id == kMprCurvedDisplay) {
    w->SetCurvedDisplayFlag(!w->GetCurvedDisplayFlag());
    w->BroadcastRefresh();
    return true;
  }
  const int code = CodeOf(id);
  if (code < 0) return false;
  const int mode = w->GetMode();
  // Other modes skip this step and only record the base view.
  if (mode == 2)
    w->SetCurveView(CurveViewOf(code));
  else if (mode == 0 || mode == 4)
    w->ApplyReferencePair(code);
  w->SetBaseViewChoice(code);
  return true;
}

void UpdateMprViewsCommand(const IMprViewsWorkspace* w, std::uint32_t id, bool& checked,
                           bool& enabled) {
  if (!w) return;
  const int mode = w->GetMode();
  if (id == kMprCurvedDisplay) {
    if (mode == 2) checked = w->GetCurvedDisplayFlag();
    return;
  }
  const int code = CodeOf(id);
  if (code < 0) return;
  if (id == kMprTargetSeries) {
    // Checked whenever it is available, whatever view is current.
    enabled = mode == 2 || mode == 0;
    checked = enabled;
    return;
  }
  if (mode == 2) {
    enabled = true;
    checked = w->GetCurveView() == CurveViewOf(code);
  } else if (mode == 0 || mode == 4) {
    enabled = true;
    checked = w->GetBaseViewCode() == code;
  } else {
    enabled = false;
  }
}
