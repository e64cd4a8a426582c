// What the child frames, the document template and the container documents need of the
// modules above them: the study document of an image window (the series document of the
// views), the study of a container document, the contained windows, the application's
// preferences and modes. Those modules implement the faces and register at start-up; until
// they do, every query answers its stated default.
#pragma once

#include <string>

#include "platform/ui/types.h"

namespace plat::ui {
class Document;
class RuntimeClass;
class Window;
}  // namespace plat::ui

// A series of the data model (a sequence), passed through to the series document untouched.
class CSequence;
// The study a container document is bound to.
class CStudyEnvelope;

// The series document of a study window as the frames see it (implemented by the series
// document of the views). The template binds and opens a series through it; the child frame
// reads its layout and tells it when its frame is shown or hidden.
class IFrameStudyDocument {
 public:
  virtual ~IFrameStudyDocument() = default;
  // The columns and rows of the document's layout; false when it has none.
  virtual bool GetLayoutCells(int* columns, int* rows) = 0;
  // The size of one image of the layout (pixels); empty when unknown.
  virtual plat::ui::Size GetImageSize() { return {}; }
  // The frame of the document was shown (true) or hidden (false).
  virtual void OnFrameShown(bool shown) { (void)shown; }
  // Refreshes the layout after a move or size that changed monitors; false when there is none.
  virtual bool RefreshLayout() { return false; }
  // The binding and opening of the series (the template's opening of a study document).
  virtual void BindSeries(CSequence* series) = 0;
  virtual bool OpenSeries(CSequence* series) = 0;
  // False when the document may not be closed (the frame's SC_CLOSE is greyed).
  virtual bool IsClosable() { return true; }
  // The series keeps the count of its displayed images (the percentage indicator).
  virtual bool KeepsDisplayedCount() { return false; }
};

// The image view of a study window as the frames see it (implemented by the image view of
// the views): it hears of the frame's move and size loops.
class IFrameImageView {
 public:
  virtual ~IFrameImageView() = default;
  // After a move or size: the view wants a refresh.
  virtual bool WantsRefreshAfterSizeMove() { return false; }
  virtual void RefreshAfterSizeMove() {}
};

// The study of a container document as the document reads it.
class IContainerStudy {
 public:
  virtual ~IContainerStudy() = default;
  // The study's envelope (the pointer the document keeps).
  virtual CStudyEnvelope* GetEnvelope() = 0;
  virtual std::wstring GetAccessionNumber() = 0;
};

// A window hosted by a container view that takes the view's study.
class IContainedView {
 public:
  virtual ~IContainedView() = default;
  virtual bool SetStudy(IContainerStudy* study) = 0;
  virtual void Refresh() = 0;
};

// The empty placeholder document's closable query.
class IPlaceholderDocument {
 public:
  virtual ~IPlaceholderDocument() = default;
  virtual bool IsClosable() = 0;
};

// The application's side of the child frames and documents.
class IChildFrameShell {
 public:
  virtual ~IChildFrameShell() = default;
  // The user preference of fixed cell sizes (sizing snaps to the layout's cells).
  virtual bool IsFixedCellSizing() { return false; }
  // Load-and-quit with an on-call or viewer-API launch in fetch-only mode: frames stay put.
  virtual bool IsFetchOnlyLoadAndQuit() { return false; }
  // The preference "Show Percentage of Images Displayed Indicator".
  virtual bool ShowsDisplayedPercentage() { return false; }
  // The study's comparison index: 0 the primary study, above 0 a comparison study, -1 neither.
  virtual int GetComparisonIndex(IContainerStudy* study) {
    (void)study;
    return -1;
  }
  // The main frame's per-monitor menus.
  virtual void RefreshMonitorMenus() {}
  // The process-wide set of document models (entered on construction, left on destruction).
  virtual void EnterDocumentModel(plat::ui::Document* doc) { (void)doc; }
  virtual void LeaveDocumentModel(plat::ui::Document* doc) { (void)doc; }
};
void SetChildFrameShell(IChildFrameShell* shell);
IChildFrameShell* GetChildFrameShell();

// The document, frame and view classes of the series template and of the empty placeholder
// (registered by the views at start-up); null until then.
struct SDocumentClasses {
  const plat::ui::RuntimeClass* document = nullptr;
  const plat::ui::RuntimeClass* frame = nullptr;
  const plat::ui::RuntimeClass* view = nullptr;
};
void SetSeriesTemplateClasses(const SDocumentClasses& classes);
SDocumentClasses GetSeriesTemplateClasses();
void SetPlaceholderClasses(const SDocumentClasses& classes);
SDocumentClasses GetPlaceholderClasses();
