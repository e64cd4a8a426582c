// The creation interactors of the measurement and label tools, attached to the label layer: a
// left press on the image while the tool's command runs starts one, a temporary graphic
// follows the mouse, and at the end the layer stores the new record.
#pragma once

#include <cstddef>
#include <cstdint>

#include "viewer/annotations/measurement_graphic.h"
#include "viewer/scene/interactor.h"
#include "viewer/ui/clip_cursor.h"

class CAngleGraffityGraphic;
class CCTRGraffityGraphic;
class CEllipseGraffityGraphic;
class CFeedbackGraffityGraphic;
class CFreehandROIGraffityGraphic;
class CMeasurementGraphic;

// A counted reference to a measurement graphic (whose clip base also has a Release).
template <typename T>
class CGraphicRef {
 public:
  CGraphicRef& operator=(T* p) {
    m_ref = p ? static_cast<CGraphic*>(p) : nullptr;
    m_p = p;
    return *this;
  }
  CGraphicRef& operator=(std::nullptr_t) { return *this = static_cast<T*>(nullptr); }
  T* get() const { return m_p; }
  T* operator->() const { return m_p; }
  explicit operator bool() const { return m_p != nullptr; }

 private:
  cfc::ref<CGraphic> m_ref;
  T* m_p = nullptr;
};

// The point (x, y) in image pixels moved 30 display pixels right and down.
plat::ui::Point DefaultPointLabelPosition(CTextLabelGraphic* layer, int x, int y);

// What every creation interactor shares: the command test, the start press, the layer target,
// the key-image guard, the overlay command, the tool cursor and the cursor clip.
class CCreationInteractor : public CInteractor, public CClipCursor {
 public:
  explicit CCreationInteractor(std::uint32_t commandId, bool toolCursor);
  ~CCreationInteractor() override;

  // The view takes input, the command runs and is not suspended, the view accepts it.
  bool IsEnabled(CInputManager* manager) override;
  // The layer under the mouse unless one of its measurements is hovered.
  plat::ui::Object* GetStartTarget(CInputEvent& event) override;

  std::uint32_t GetCommandId() const { return m_commandId; }
  // The resource id of the cursor shown last (0: none).
  int GetCursorId() const { return m_cursorId; }
  IMeasurementView* GetStartView() const { return m_view; }

  // A button-down of exactly the left button, or left and Shift while the momentary zoom runs.
  static bool IsStartPress(const CInputEvent& event);
  static bool IsAltDown();
  // The layer's image is a key-image screenshot.
  static bool IsKeyImageCapture(CTextLabelGraphic* layer);
  // The tools the key-image guard refuses.
  static bool IsGuardedTool(std::uint32_t id);

 protected:
  CTextLabelGraphic* Layer() const;
  // The event's point in the layer's own coordinates.
  plat::ui::Point LayerPoint(const CInputEvent& event) const;
  // Overlay command, the start view, the tool cursor and the base start.
  void BeginTool(plat::ui::Object* target, CInputEvent& event);
  void EndTool(plat::ui::Object* target, CInputEvent& event);
  void CancelTool(CInputEvent& event);
  void ShowCursor(int id);
  void ReleaseClip() { CClipCursor::Release(); }
  // Confines the pointer to the layer's visible area.
  void ClipToLayer();
  // The view's annotation font into the graphic (when the view has one).
  void ApplyViewFont(CMeasurementGraphic* graphic);

  std::uint32_t m_commandId;
  IMeasurementView* m_view = nullptr;
  bool m_toolCursor;
  int m_cursorId = 0;
  plat::ui::win::HCURSOR m_savedCursor = nullptr;
  bool m_cursorSaved = false;
};

// Text, arrow and rectangle labels, the point-to-point distance, the rectangular region and
// the obstetric lines: press, drag, release.
class CLabelDragInteractor : public CCreationInteractor {
 public:
  explicit CLabelDragInteractor(std::uint32_t commandId);
  ~CLabelDragInteractor() override;
  bool IsStartEvent(CInputEvent& event) override;
  bool IsFinishEvent(CInputEvent& event) override;
  void Start(plat::ui::Object* target, CInputEvent& event) override;
  void Move(plat::ui::Object* target, CInputEvent& event) override;
  void Finish(plat::ui::Object* target, CInputEvent& event) override;
  void Abort(CInputEvent& event) override;
  CFeedbackGraffityGraphic* GetFeedback() const { return m_feedback.get(); }

 private:
  void RemoveFeedback();
  cfc::ref<CFeedbackGraffityGraphic> m_feedback;
  plat::ui::Point m_startPoint;
};

// The base of the point and SUV tools: no cursor of its own; remembers the momentary zoom.
class CLabelInteractor : public CCreationInteractor {
 public:
  explicit CLabelInteractor(std::uint32_t commandId);
  bool IsEnabled(CInputManager* manager) override;
  bool IsStartEvent(CInputEvent& event) override;

 protected:
  bool m_momentaryZoom = false;
  plat::ui::Point m_startPoint;
};

// The point measurement: its value follows the mouse; made at the release point.
class CPointInteractor : public CLabelInteractor {
 public:
  explicit CPointInteractor(std::uint32_t commandId);
  ~CPointInteractor() override;
  bool IsFinishEvent(CInputEvent& event) override;
  void Start(plat::ui::Object* target, CInputEvent& event) override;
  void Move(plat::ui::Object* target, CInputEvent& event) override;
  void Finish(plat::ui::Object* target, CInputEvent& event) override;
  void Abort(CInputEvent& event) override;
  CFeedbackGraffityGraphic* GetFeedback() const { return m_point.get(); }

 private:
  void PlaceLabel(const plat::ui::win::LOGFONT* font);
  void RemovePoint();
  cfc::ref<CFeedbackGraffityGraphic> m_point;
};

// Alt+click with the text label tool repeats the last text label at the click.
class CCopyLastLabelInteractor : public CInteractor {
 public:
  explicit CCopyLastLabelInteractor(std::uint32_t commandId) : m_commandId(commandId) {}
  bool IsEnabled(CInputManager* manager) override;
  bool IsStartEvent(CInputEvent& event) override;
  bool IsFinishEvent(CInputEvent&) override { return true; }
  void Start(plat::ui::Object* target, CInputEvent& event) override;

 private:
  std::uint32_t m_commandId;
};

// The angle between two lines: press-drag-release the first line, press-drag-release the second.
class CAngleInteractor : public CCreationInteractor {
 public:
  explicit CAngleInteractor(std::uint32_t commandId);
  ~CAngleInteractor() override;
  bool IsStartEvent(CInputEvent& event) override;
  bool IsFinishEvent(CInputEvent& event) override;
  void Start(plat::ui::Object* target, CInputEvent& event) override;
  void Move(plat::ui::Object* target, CInputEvent& event) override;
  void Finish(plat::ui::Object* target, CInputEvent& event) override;
  void Abort(CInputEvent& event) override;
  int GetStep() const { return m_step; }
  CAngleGraffityGraphic* GetGraphic() const { return m_graphic.get(); }

 private:
  void Refresh();
  void Drop();
  int m_step = 0;
  CGraphicRef<CAngleGraffityGraphic> m_graphic;
};

// The cardio-thoracic ratio: one press places the four lines (found on monochrome chest
// images, else at 1/8, 1/4, 3/4 and 7/8 of the width).
class CCTRInteractor : public CCreationInteractor {
 public:
  explicit CCTRInteractor(std::uint32_t commandId);
  ~CCTRInteractor() override;
  bool IsStartEvent(CInputEvent& event) override;
  bool IsFinishEvent(CInputEvent& event) override;
  void Start(plat::ui::Object* target, CInputEvent& event) override;
  void Finish(plat::ui::Object* target, CInputEvent& event) override;
  // A cancel removes the temporary graphic, the capture and the cursor.
  void Abort(CInputEvent& event) override;
  CCTRGraffityGraphic* GetGraphic() const { return m_graphic.get(); }

 private:
  void Drop();
  CGraphicRef<CCTRGraffityGraphic> m_graphic;
};

// The ellipses drawn across a diameter (labels, regions, HC and AC).
class CCreateEllipseInteractor : public CCreationInteractor {
 public:
  explicit CCreateEllipseInteractor(std::uint32_t commandId);
  ~CCreateEllipseInteractor() override;
  bool IsStartEvent(CInputEvent& event) override;
  bool IsFinishEvent(CInputEvent& event) override;
  void Start(plat::ui::Object* target, CInputEvent& event) override;
  void Move(plat::ui::Object* target, CInputEvent& event) override;
  void Finish(plat::ui::Object* target, CInputEvent& event) override;
  void Abort(CInputEvent& event) override;
  CEllipseGraffityGraphic* GetGraphic() const { return m_graphic.get(); }

 protected:
  // The graphic, the clip, the cursor; the press point in whole image pixels.
  S2dPoint BeginEllipse(plat::ui::Object* target, CInputEvent& event);
  // The four exact points into the record when the circle's bounding square fits the pane.
  bool Accept(const S2dPoint points[4], const S2dPoint& centre, double radius);
  void Drop();
  CGraphicRef<CEllipseGraffityGraphic> m_graphic;
};

// The ellipses drawn from the centre.
class CCreateCenterEllipseInteractor : public CCreateEllipseInteractor {
 public:
  explicit CCreateCenterEllipseInteractor(std::uint32_t commandId);
  void Start(plat::ui::Object* target, CInputEvent& event) override;
  void Move(plat::ui::Object* target, CInputEvent& event) override;

 private:
  S2dPoint m_centre{0, 0};
};

// The free-hand region: the outline follows the mouse, a point every 10 display pixels.
class CFreehandInteractor : public CCreationInteractor {
 public:
  explicit CFreehandInteractor(std::uint32_t commandId);
  ~CFreehandInteractor() override;
  bool IsStartEvent(CInputEvent& event) override;
  bool IsFinishEvent(CInputEvent& event) override;
  void Start(plat::ui::Object* target, CInputEvent& event) override;
  void Move(plat::ui::Object* target, CInputEvent& event) override;
  void Finish(plat::ui::Object* target, CInputEvent& event) override;
  void Abort(CInputEvent& event) override;
  CFreehandROIGraffityGraphic* GetGraphic() const { return m_graphic.get(); }

 private:
  void Drop();
  CGraphicRef<CFreehandROIGraffityGraphic> m_graphic;
};
