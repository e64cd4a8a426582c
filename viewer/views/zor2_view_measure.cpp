// The image view as its measurement graphics see it: the active image's records, the
// measurement menu, and the rebuild of the tiles that show changed records.
#include "platform/ui/menu.h"
#include "viewer/annotations/angle_graphic.h"
#include "platform/ui/window.h"
#include "viewer/views/page_pane.h"
#include "viewer/views/view_measurements.h"
#include "viewer/views/zor2_view.h"

namespace ui = plat::ui;
namespace win = plat::ui::win;

IGraffityOwner* CZor2View::GetCurrentOwner() {
  IViewImage* image = GetActiveImage();
  return image ? image->GetGraffityOwner() : nullptr;
}

void CZor2View::TrackMeasurementMenu(int subMenu, ui::Point screen, const SMenuState& state,
                                     IGraffityVisualizer* target) {
  // The target is stored before the menu runs because RunMeasurementMenuCommand takes only the
  // command id and reads the graphic from this member.
  m_menuTarget = target;
  win::HMENU top = nullptr;
  win::HMENU menu = LoadMeasurementMenu(subMenu, state, &top);
  if (!menu || !m_hWnd) {
    if (top) ui::DestroyMenu(top);
    return;
  }
  // TPM_RETURNCMD makes the call return the chosen id instead of posting a command message; 0
  // means the menu was dismissed, and then nothing runs.
  const auto chosen = static_cast<std::uint32_t>(
      ui::TrackPopupMenu(menu, win::TPM_LEFTALIGN | win::TPM_RIGHTBUTTON | win::TPM_RETURNCMD |
                               win::TPM_NONOTIFY,
                         screen.x, screen.y, 0, m_hWnd, nullptr));
  ui::DestroyMenu(top);
  if (chosen != 0) RunMeasurementMenuCommand(chosen);
}

bool CZor2View::RunMeasurementMenuCommand(std::uint32_t id) {
  IGraffityVisualizer* target = m_menuTarget;
  if (!target) return false;
  switch (id) {
    case kMeasurementDelete:
      // The member is cleared first so that it doesn't keep pointing at a graphic that is being
      // deleted; the call goes through the local copy.
      m_menuTarget = nullptr;
      target->Delete();
      return true;
    case kMeasurementUpdate:
      target->UpdateTexts();
      if (m_hWnd) Invalidate(win::FALSE);
      return true;
    case kMeasurementNormalAngle:
    case kMeasurementOrthoAngle:
      // The two angle commands share one path: ortho passes mode 1, normal passes 0. A target that
      // isn't an angle graphic leaves the command unhandled.
      if (auto* angle = dynamic_cast<CAngleGraffityGraphic*>(target)) {
        angle->SetAngleMode(id == kMeasurementOrthoAngle ? 1 : 0);
        return true;
      }
      return false;
    default:
      return false;
  }
}

// A null owner rebuilds every viewport that has a measurement host; otherwise only those whose
// host belongs to that owner.
void CZor2View::RebuildMeasurements(IGraffityOwner* owner) {
  CViewPagePane* pane = GetPagePane();
  if (!pane) return;
  for (int i = 0; i < pane->GetViewportCount(); ++i) {
    CImageViewport* viewport = pane->GetViewport(i);
    CTextLabelGraphic* host = viewport ? viewport->GetMeasurementHost() : nullptr;
    if (host && (!owner || host->GetOwner() == owner)) viewport->RebuildMeasurements();
  }
}

void InstallMeasurementViews() {
  // With flag 0 the sending view is rebuilt along with the others.
  SetGraffityChangedSink([](const CGraffityChangedEvent& event) {
    for (CZor2View* view : CZor2View::GetViews()) {
      // A flag set keeps the sender's graphics as they are (it changed them itself).
      if (event.flag != 0 && view == event.sourceView) continue;
      if (CZor2View::IsLiveView(view)) view->RebuildMeasurements(event.owner);
    }
  });
}
