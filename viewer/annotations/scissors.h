// The scissors tool: a rectangle dragged over the image, moved, applied by a double-click
// inside it (the view shows that region filling the pane) and undone by a double-click on the
// pane; the result travels to the image documents as a scissors event.
#pragma once

#include <cstdint>
#include <functional>

#include "viewer/annotations/label_graffity_graphic.h"
#include "viewer/annotations/measurement_graphic.h"
#include "viewer/scene/interactor.h"
#include "viewer/scene/radio_command.h"
#include "viewer/ui/clip_cursor.h"

inline constexpr std::uint32_t kScissorsCommand = 33381;

struct CScissorsEvent {
  enum Code : int { kApply = 0, kUndo = 1, kModeEnded = 3, kModeStarted = 4 };
  const void* image = nullptr;  // the image envelope; none for mode changes
  const void* view = nullptr;
  double zoom = 0;
  double centreX = 0.5, centreY = 0.5;  // fractions of the image width and height
  plat::ui::Rect region{};              // image pixels
  int width = 0, height = 0;            // the region at the new zoom
  int code = kUndo;
  double sizeSync[3] = {0, 0, 0};
};

// The delivery of mode events to every document (and the page window's), installed by the
// application (none: dropped).
using ScissorsEventSink = std::function<void(const CScissorsEvent&)>;
void SetScissorsEventSink(ScissorsEventSink sink);

// The scissors mode, one of the exclusive mouse modes: starting it announces code 4, ending it
// code 3 (the documents save and restore the rectangles' corners on them).
class CScissorsCmd : public CRadioCommandID {
 public:
  explicit CScissorsCmd(CCommandList* list) : CRadioCommandID(kScissorsCommand, list) {}
  void ThreadProc() override;
  void RestoreCursor() override;
};

// What the scissors ask of the viewport, its image pane, the view and its document.
class IScissorsHost {
 public:
  virtual ~IScissorsHost() = default;
  virtual bool IsInputEnabled() { return true; }
  // The image pane (the viewport's first child); null when the viewport has none.
  virtual CGraphic* GetImagePane() = 0;
  virtual const void* GetImage() = 0;
  virtual const void* GetView() = 0;
  virtual bool HasDocument() = 0;
  virtual plat::ui::Size GetImageSize() = 0;
  // Between the pane's coordinates and image pixels.
  virtual plat::ui::Point PaneToImage(plat::ui::Point p) = 0;
  virtual plat::ui::Point ImageToPane(plat::ui::Point p) = 0;
  // The image's zoom and shown size when the region is empty.
  virtual void GetDisplayState(double& zoom, int& width, int& height) = 0;
  virtual bool IsFieldOfViewSynchronised() = 0;
  virtual bool IsSizeSynchronised() = 0;
  // Sets the image's zoom (already divided by the display scale), keeping the centre.
  virtual void SetImageZoom(double zoom) = 0;
  virtual bool ComputeSizeSynchronisation(double out[3]) = 0;
  virtual void Broadcast(const CScissorsEvent& event) = 0;
  virtual void SendToDocument(const CScissorsEvent& event) = 0;
  // -1: no document to ask; else whether it holds a scissors state for the pane's image.
  virtual int DocumentHoldsScissorsState() = 0;
};

class CScissorsGraphic : public CLabelGraffityGraphic {
 public:
  explicit CScissorsGraphic(IScissorsHost* host);
  CGraffity* GetGraffity() override { return &m_rect; }
  void Draw(plat::ui::Dc* dc) override;

  void Hide() { Show(false); }
  // Hidden, or 9 pixels or less in either direction.
  bool IsTooSmall();
  // The parent point inside the normalised rectangle (right and bottom edges outside).
  bool ContainsParentPoint(plat::ui::Point p);
  // Near an edge or a corner (hover), the inside not counting.
  bool ContainsEdge(plat::ui::Point p);
  void MoveBy(int dx, int dy);
  void SetCorners(plat::ui::Point p1, plat::ui::Point p2);
  plat::ui::Point Corner(int which) const;
  // Builds and delivers the apply event; false when something it needs is missing.
  bool Apply();
  // Delivers the undo event when applied; the corners are cleared in every case.
  void Undo();
  bool IsApplied();
  void SaveCorners();
  void RestoreCorners();
  IScissorsHost* GetHost() const { return m_host; }
  bool IsCommandActive();

 private:
  IScissorsHost* m_host;
  CGraffity m_rect;
  bool m_applied = false;
  plat::ui::Point m_saved[2];
  bool m_cornersSaved = false;
};

// The interactors: drawing a new rectangle (on the image pane), applying it (a double-click
// inside), undoing (a double-click on the pane) and moving it.
class CScissorsFrameInteractor : public CInteractor, public CClipCursor {
 public:
  explicit CScissorsFrameInteractor(CScissorsGraphic* scissors) : m_scissors(scissors) {}
  ~CScissorsFrameInteractor() override { CClipCursor::Release(); }
  bool IsEnabled(CInputManager* manager) override;
  bool IsStartEvent(CInputEvent& event) override;
  bool IsFinishEvent(CInputEvent& event) override;
  void Start(plat::ui::Object* target, CInputEvent& event) override;
  void Move(plat::ui::Object* target, CInputEvent& event) override;
  void Finish(plat::ui::Object* target, CInputEvent& event) override;
  void Abort(CInputEvent& event) override;

 private:
  CScissorsGraphic* m_scissors;
};

class CScissorsApplyInteractor : public CInteractor {
 public:
  bool IsEnabled(CInputManager* manager) override;
  bool IsStartEvent(CInputEvent& event) override;
  bool IsFinishEvent(CInputEvent& event) override { return !IsStartEvent(event); }
  plat::ui::Object* GetStartTarget(CInputEvent& event) override;
  void Start(plat::ui::Object* target, CInputEvent& event) override;
};

class CScissorsUndoInteractor : public CInteractor {
 public:
  explicit CScissorsUndoInteractor(CScissorsGraphic* scissors) : m_scissors(scissors) {}
  bool IsEnabled(CInputManager* manager) override;
  bool IsStartEvent(CInputEvent& event) override;
  bool IsFinishEvent(CInputEvent& event) override { return !IsStartEvent(event); }
  void Start(plat::ui::Object* target, CInputEvent& event) override;

 private:
  CScissorsGraphic* m_scissors;
};

class CDragScissorsInteractor : public CGraphicDragInteractor, public CClipCursor {
 public:
  CDragScissorsInteractor() : CGraphicDragInteractor(141, 143) {}
  ~CDragScissorsInteractor() override { CClipCursor::Release(); }
  bool IsEnabled(CInputManager* manager) override;
  bool IsStartEvent(CInputEvent& event) override;
  void Start(plat::ui::Object* target, CInputEvent& event) override;
  void DragTo(int x, int y) override;
  void Finish(plat::ui::Object* target, CInputEvent& event) override;
  void Abort(CInputEvent& event) override;
};
