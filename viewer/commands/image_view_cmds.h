// The small commands of an image view's document: flip, mirror, rotate (both directions), save
// image and the overlay cycle. The view creates and registers them in its command set so that
// menus, toolbars and key actions reach them by id.
#pragma once

#include <cstdint>
#include <string>

#include "viewer/scene/command.h"

class CZor2View;

enum : std::uint32_t {
  ID_IMGOVL = 643,
  ID_MIRROR = 32786,
  ID_FLIP = 32788,
  ID_ROTATE = 33014,
  ID_SAVE_IMAGE = 33020,
  ID_ROTATEANTICLOCK = 37256,
};

// What the commands ask of the view's document; the document's owner implements it.
class IImageCommandDocument {
 public:
  virtual ~IImageCommandDocument() = default;
  // Applies the operation to the document's images for the view and refreshes the view.
  virtual void Flip(CZor2View* view) = 0;
  virtual void Mirror(CZor2View* view) = 0;
  virtual void Rotate(CZor2View* view, bool anticlockwise) = 0;
  // An empty application event to every view of the document.
  virtual void SendEmptyEventToViews() = 0;
  // Every pane of the document's view invalidated, the view's window updated at once.
  virtual void InvalidatePanesAndUpdate() = 0;
  // Every image view of the document refreshed with the two flags.
  virtual void RefreshImageViews(int first, int second) = 0;
  // The parent frame, when it is a study child frame, fits its window to the rotation.
  virtual void AdaptFrameToRotation() = 0;
  // The save dialogs and the picture files.
  virtual void SaveImage(CZor2View* view) = 0;
};

// The overlay state registry and commands the overlay cycle uses.
class IOverlayCycleTarget {
 public:
  virtual ~IOverlayCycleTarget() = default;
  // The series key of the image at the index of the view's document; empty without a
  // document or image.
  virtual std::wstring SeriesKeyAt(int imageIndex) = 0;
  // The highest overlay index registered for the key; negative for none.
  virtual int HighestOverlayIndex(const std::wstring& key) = 0;
  // Whether the overlay state changed.
  virtual bool ExecuteOverlayCommand(const std::wstring& key, std::uint32_t id) = 0;
  virtual void RepaintOverlaySeries(const std::wstring& key) = 0;
};

class CImageDocumentCmd : public CCommandID {
 public:
  CImageDocumentCmd(std::uint32_t id, IImageCommandDocument* document)
      : CCommandID(id), m_document(document) {}
  virtual void Execute(CZor2View* view) = 0;
  void ThreadProc() override { Execute(nullptr); }

 protected:
  IImageCommandDocument* m_document;
};

class CFlipCmd : public CImageDocumentCmd {
 public:
  explicit CFlipCmd(IImageCommandDocument* document) : CImageDocumentCmd(ID_FLIP, document) {}
  void Execute(CZor2View* view) override;
};

class CMirrorCmd : public CImageDocumentCmd {
 public:
  explicit CMirrorCmd(IImageCommandDocument* document)
      : CImageDocumentCmd(ID_MIRROR, document) {}
  void Execute(CZor2View* view) override;
};

// ROTATE or ROTATEANTICLOCK, one object each.
class CRotateCmd : public CImageDocumentCmd {
 public:
  CRotateCmd(std::uint32_t id, IImageCommandDocument* document) : CImageDocumentCmd(id, document) {}
  void Execute(CZor2View* view) override;
};

class CSaveImageCmd : public CImageDocumentCmd {
 public:
  explicit CSaveImageCmd(IImageCommandDocument* document)
      : CImageDocumentCmd(ID_SAVE_IMAGE, document) {}
  void Execute(CZor2View* view) override;
};

class COverlayCycleCmd : public CCommandID {
 public:
  explicit COverlayCycleCmd(IOverlayCycleTarget* target) : CCommandID(ID_IMGOVL), m_target(target) {}
  // The overlay of the image at the index steps on; the series repaints when it changed.
  void Execute(int imageIndex);
  void ThreadProc() override { Execute(0); }
  // Disabled without a document, for an empty series key or with no overlay registered.
  bool IsDisabledAt(int imageIndex);
  bool IsDisabled() override { return IsDisabledAt(0); }

 private:
  IOverlayCycleTarget* m_target;
};
