/*
 * Starts only while a cine plays, and its whole effect is the pause made in Start.
 */
#include "viewer/cine/cine_mouse_interactor.h"

#include "viewer/cine/cine_cmd.h"
#include "viewer/scene/graphic_view.h"

using namespace plat::ui::win;

CCineMouseInteractor::CCineMouseInteractor(CCineCmd* command) : m_command(command) {
  SetPriority(kPriority);
}

bool CCineMouseInteractor::IsStartEvent(CInputEvent& event) {
  // These flags tell which buttons are held, so a drag event passes this test as well as the
  // press.
  const bool pressed = (event.m_keyFlags & (MK_LBUTTON | MK_MBUTTON | MK_RBUTTON)) != 0;
  return m_command && m_command->IsActive() && m_command->IsPlaying() && pressed;
}

plat::ui::Object* CCineMouseInteractor::GetStartTarget(CInputEvent& event) {
  return event.m_view;
}

bool CCineMouseInteractor::IsFinishEvent(CInputEvent& event) {
  (void)event;
  // Every event finishes the interaction, as nothing is left to track.
  return true;
}

void CCineMouseInteractor::Start(plat::ui::Object* target, CInputEvent& event) {
  if (m_command) m_command->Pause();
  CInteractor::Start(target, event);
}
