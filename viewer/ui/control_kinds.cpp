/*
 * Maps a window handle to its kind through a dynamic cast of its framework object.
 */
#include "viewer/ui/control_kinds.h"

#include "platform/ui/wnd.h"

ControlKind KindOfWindow(plat::ui::Hwnd hwnd) {
  if (!hwnd) return ControlKind::Other;
  auto* kind = dynamic_cast<IControlKind*>(plat::ui::GetWindowWrapper(hwnd));
  return kind ? kind->GetControlKind() : ControlKind::Other;
}
