// The drag interactor: the base of drag gestures with press and drag cursors and hooks for
// the start, each move and the end of a drag; and the drag interactor that runs a scene
// drag tool, registered with the scene at start-up.
#pragma once

#include <cstdint>
#include <memory>

#include "viewer/scene/drag_tool.h"
#include "viewer/scene/interactor.h"

class CDragInteractor : public CInteractor {
 public:
  // The drag cursor defaults to the press cursor; with a press id of 0 neither is loaded.
  CDragInteractor(std::uint16_t pressCursorId, std::uint16_t dragCursorId = 0);

  void Start(plat::ui::Object* target, CInputEvent& event) override;
  void Move(plat::ui::Object* target, CInputEvent& event) override;
  void Finish(plat::ui::Object* target, CInputEvent& event) override;

  virtual void OnDragStart(int x, int y) { (void)x, (void)y; }
  virtual void OnDragMove(int x, int y) = 0;
  virtual void OnDragEnd(int x, int y) { (void)x, (void)y; }

 protected:
  plat::ui::win::HCURSOR m_pressCursor = nullptr;
  plat::ui::win::HCURSOR m_dragCursor = nullptr;
  plat::ui::win::HCURSOR m_savedCursor = nullptr;
  bool m_hasSavedCursor = false;
  bool m_pressShown = false;
  plat::ui::Point m_start;
  plat::ui::Point m_last;
};

// Runs a drag tool of the scene on the drag interactor.
class CToolDragInteractor : public CDragInteractor {
 public:
  CToolDragInteractor(std::uint16_t pressCursorId, std::uint16_t dragCursorId,
                      std::unique_ptr<IDragTool> tool);

  bool IsStartEvent(CInputEvent& event) override { return m_tool->IsStartEvent(event); }
  bool IsFinishEvent(CInputEvent& event) override { return m_tool->IsFinishEvent(event); }
  plat::ui::Object* GetStartTarget(CInputEvent& event) override {
    return m_tool->GetStartTarget(event);
  }
  void OnDragStart(int x, int y) override { m_tool->OnDragStart(x, y); }
  void OnDragMove(int x, int y) override { m_tool->OnDragMove(m_last, x, y); }
  void OnDragEnd(int x, int y) override { m_tool->OnDragEnd(x, y); }

  IDragTool* GetTool() const { return m_tool.get(); }

 private:
  std::unique_ptr<IDragTool> m_tool;
};

// Makes the scene's drag gestures run on CToolDragInteractor; the program calls it once at
// start-up.
void RegisterDragInteractors();
