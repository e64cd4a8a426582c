// The drag gestures of the scene (drag scrolling) run on the drag interactor, which lives in
// a module above the scene: the scene states what a gesture supplies, the drag interactor's
// module registers how to make one at start-up.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/ui/wnd.h"

class CInputEvent;
class CInteractor;

class IDragTool {
 public:
  virtual ~IDragTool() = default;
  virtual bool IsStartEvent(CInputEvent& event) = 0;
  virtual bool IsFinishEvent(CInputEvent& event) = 0;
  virtual plat::ui::Object* GetStartTarget(CInputEvent& event) = 0;
  virtual void OnDragStart(int x, int y) { (void)x, (void)y; }
  // The pointer moved from last to (x, y).
  virtual void OnDragMove(plat::ui::Point last, int x, int y) = 0;
  virtual void OnDragEnd(int x, int y) { (void)x, (void)y; }
};

using DragInteractorFactory = CInteractor* (*)(std::uint16_t pressCursorId,
                                               std::uint16_t dragCursorId,
                                               std::unique_ptr<IDragTool> tool);
void RegisterDragInteractorFactory(DragInteractorFactory factory);
// A drag interactor running the tool (the caller takes the first reference); null while no
// factory is registered.
CInteractor* CreateDragInteractor(std::uint16_t pressCursorId, std::uint16_t dragCursorId,
                                  std::unique_ptr<IDragTool> tool);
