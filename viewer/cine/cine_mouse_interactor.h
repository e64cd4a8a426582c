// Sits in the input chain of the series and one-screen views (priority 1000) and pauses a
// playing cine as soon as a mouse button is pressed in the view.
#pragma once

#include "viewer/scene/interactor.h"

class CCineCmd;

class CCineMouseInteractor : public CInteractor {
 public:
  static constexpr int kPriority = 1000;
  explicit CCineMouseInteractor(CCineCmd* command);

  // True only while the command is active and playing and a button is held.
  bool IsStartEvent(CInputEvent& event) override;
  // A view interactor has no graphic: its target is the event's view.
  plat::ui::Object* GetStartTarget(CInputEvent& event) override;
  bool IsFinishEvent(CInputEvent& event) override;
  // Pauses the cine, then the base interactor's behaviour.
  void Start(plat::ui::Object* target, CInputEvent& event) override;

 private:
  CCineCmd* m_command;
};
