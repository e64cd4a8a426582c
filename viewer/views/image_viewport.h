// The tiles of a study view: the viewport (a group graphic with the image pane and the
// graphics around the image), its layout (study frame margin, label places, the image
// rectangle, resize reports), the image pane that tells the visible-image registry which
// images are on screen, and the information overlay.
#pragma once

#include <atomic>
#include <memory>
#include <set>
#include <string>

#include "viewer/foundation/sync.h"
#include "viewer/scene/graphic.h"
#include "viewer/views/view_series.h"

class CZor2View;
class CAnnotationPane;
class CTextLabelGraphic;
class CAnnotationDataProvider;

// Rounded a × b ÷ c in 64 bits, as the Windows call; -1 for c = 0.
int MulDiv(int a, int b, int c);

// The information overlay is switched on by ZOR_SHOW_VIEWPORT_INFO (an integer above 0), read
// once; tests set it directly.
bool IsViewportInfoOn();
void SetViewportInfoOn(bool on);

// The view's hooks into the panes: resize reports and whether cine runs.
class IViewportHost {
 public:
  // A viewport of the view changed its width (or, for modality 27, its height).
  virtual void OnViewportResized(int index, int width, int height) = 0;
  virtual bool IsCineRunning() = 0;
  // The study of the document (for the study-category frame); null without one.
  virtual const void* GetStudyForFrame() = 0;
  // The view's window, invalidated directly by notices from other threads.
  virtual plat::ui::Hwnd GetViewWindow() = 0;

 protected:
  ~IViewportHost() = default;
};

class CImagePane : public CGroupGraphic, public IViewSliceNotifier {
  UI_DECLARE_DYNAMIC(CImagePane)

 public:
  CImagePane(IViewportHost* view, int viewportIndex);
  ~CImagePane() override;

  virtual void SetRegistrationSuspended(bool on) { m_registrationSuspended = on; }
  virtual void SetImage(IViewImage* image, bool keepOldRegistration);
  IViewImage* GetImage() const { return m_image.load(); }
  plat::ui::Point ImageToPane(plat::ui::Point point);
  plat::ui::Point PaneToImage(plat::ui::Point point);
  double GetScaleX();
  double GetScaleY();
  plat::ui::Point ClampToPane(plat::ui::Point point);
  // Confines the cursor to the pane's part inside its parent, both shrunk by the insets.
  void ClipCursorInside(int dx, int dy) { ClipCursorInsideInsets(dx, dy, dx, dy); }
  void ClipCursorInsideInsets(int left, int top, int right, int bottom);
  int GetViewportIndex() const { return m_viewportIndex; }

  void OnSliceImageChanged(IViewSlice* slice, bool force) override;
  void OnSliceGone(IViewSlice* slice) override;
  void Draw(plat::ui::Dc* dc) override;
  // Invalidations from other threads (for tests).
  int GetDirectInvalidations() const { return m_directInvalidations.load(); }

 private:
  bool CanRegister(IViewImage* image);
  void Register(IViewImage* image);
  void Unregister(IViewImage* image);
  void Mark(IViewImage* image, bool active);

  IViewportHost* m_view;
  std::atomic<IViewImage*> m_image{nullptr};
  // The slices the pane listens to: left when it goes, also those kept over cine.
  std::set<IViewSlice*> m_listenedSlices;
  int m_viewportIndex;
  bool m_registrationSuspended = false;
  CSync m_lock;
  std::atomic<int> m_directInvalidations{0};
};

class CImageViewport : public CGroupGraphic {
  UI_DECLARE_DYNAMIC(CImageViewport)

 public:
  // The child indices of the image pane and the annotation pane; the places between them
  // belong to the graphics around the image.
  static constexpr int kImagePaneChild = 0;
  static constexpr int kAnnotationPaneChild = 8;

  CImageViewport(IViewportHost* view, int firstPlacement, int secondPlacement, int index);
  ~CImageViewport() override;

  // Makes the children (the image pane at index 0, the annotation pane at index 8); true.
  virtual bool CreateGraphics();
  virtual CImagePane* GetImagePane();
  virtual CAnnotationPane* GetAnnotationPane();
  // Hands the annotation pane the template for the image (nothing without a slice or texts).
  virtual void ApplyAnnotationTemplate(IViewImage* image);
  virtual void SetImage(IViewImage* image, bool keepOldRegistration);
  IViewImage* GetImage() const { return m_image.load(); }
  IViewImage* GetImageLocked();
  // The image pane's graphic of the image's measurements (its top child), null without one;
  // RebuildMeasurements makes its graphics from the image's records again.
  CTextLabelGraphic* GetMeasurementHost();
  void RebuildMeasurements();
  virtual void BeforeDraw() {}
  void SetPlacement(int first, int second) {
    m_firstPlacement = first;
    m_secondPlacement = second;
  }
  int GetSecondPlacement() const { return m_secondPlacement; }
  int GetViewportIndex() const { return m_index; }
  IViewportHost* GetHost() const { return m_view; }
  int GetDrawCount() const { return m_drawCount; }
  int GetLastWidth() const { return m_lastWidth; }
  int GetLastHeight() const { return m_lastHeight; }
  void SetLastSize(int width, int height) {
    m_lastWidth = width;
    m_lastHeight = height;
  }
  // The information overlay's text; empty without a cache entry.
  std::wstring GetInfoText();

  void SetBounds(const plat::ui::Rect& rect) override;
  void Draw(plat::ui::Dc* dc) override;

 private:
  IViewportHost* m_view;
  std::atomic<IViewImage*> m_image{nullptr};
  int m_lastWidth = 0, m_lastHeight = 0;
  int m_index;
  int m_firstPlacement, m_secondPlacement;
  int m_drawCount = 0;
  CSync m_lock;
  // The annotation texts of the current image (made for every new image).
  std::unique_ptr<CAnnotationDataProvider> m_annotationData;
};

// The frame margin f of a study window's viewport: 4 with the desktop colour scheme, else 0,
// 2 × width or 4 × width + 5 by the study category's frame; 0 for an unlisted study.
int StudyFrameMargin(const void* study);

// The modules above add the image pane's graphics (the slice image, lens, anchors and
// annotation graphics) to every viewport a page makes; null: the pane has none.
using ImagePaneGraphicsHook = void (*)(CImageViewport* viewport, CImagePane* pane);
void SetImagePaneGraphicsHook(ImagePaneGraphicsHook hook);

class CViewportLayout : public CLayeredLayout {
 public:
  CViewportLayout() : CLayeredLayout(false) {}
  void Arrange(CGroupGraphic* group) override;
  // The image's display rectangle when it is fit or zoomed; else unchanged.
  virtual void ComputeImageRect(IViewImage* image, CImageViewport* viewport,
                                plat::ui::Rect& rect);
  // The inner rectangle for a W × H viewport and margin f.
  static plat::ui::Rect InnerRect(int width, int height, int margin);
  // The image pane made to cover a W × H cell along each side where it is at least as large:
  // no gap is left at the far edge and none at the near one.
  static plat::ui::Rect CoverCell(const plat::ui::Rect& pane, int width, int height);

 protected:
  int m_horizontalMargin = 0;
  int m_verticalMargin = 0;
};
