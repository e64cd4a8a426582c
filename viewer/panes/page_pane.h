// The page pane of the image views: the views' grid of columns × rows viewports with the
// page operations the documents and tools call — ranges of images invalidated or reloaded,
// whole-page reloads, the overlay pin, the shown images' cache marks and the image tests —
// and its layout object.
#pragma once

#include <string>
#include <vector>

#include "viewer/views/page_pane.h"

class CAnnotationTemplate;
class IViewImage;

// The grid of the views; then, in single-series mode, the other images of the document's series
// that no page shows take the display state of the page's first image.
class CPageLayout : public CViewPageLayout {
 public:
  CPageLayout(int columns, int rows, CZor2Doc* document = nullptr)
      : CViewPageLayout(columns, rows), m_columns(columns), m_rows(rows), m_document(document) {}
  int GetColumns() const { return m_columns; }
  int GetRows() const { return m_rows; }
  void Arrange(CGroupGraphic* group) override;

 private:
  void ShareDisplayState(IViewImage* first, const std::vector<IViewImage*>& shown);

  int m_columns;
  int m_rows;
  CZor2Doc* m_document;
};

class CPagePane : public CViewPagePane {
  UI_DECLARE_DYNAMIC(CPagePane)

 public:
  CPagePane(CZor2Doc* document, IViewportHost* host);

  // A layout of the document's current format (nothing without a document).
  void ResetPageLayout() override;
  // Slots whose series index lies in [first, end) are given no image (with the flag) or
  // their page image again; then overlays and a repaint.
  virtual void InvalidateImageRange(int first, int end, bool flag);
  virtual void ReloadImageRange(int first, int end);
  // Every viewport up to the cell count given no image, or its page image.
  virtual void OnInvalidateAll(bool flag);
  virtual void ReloadPage();
  // Overlay visibility (ignored while pinned), the application's toggle, the pin.
  virtual void ShowOverlays(bool visible);
  virtual bool GetOverlayDefault();
  virtual bool PinOverlays(bool visible);
  virtual void UnpinOverlays();
  bool AreOverlaysPinned() const { return m_overlaysPinned; }
  // The visibility the pane last gave its viewports' overlays.
  bool AreOverlaysShown() const { return m_overlaysShown; }
  // Every shown slice gets EICS_ACTIVE (active, not single-series) or EICS_VISIBLE added.
  virtual void MarkShownImages(bool active);
  // Some viewport up to the cell count shows this very image.
  bool ShowsImage(IViewImage* image);
  // The annotation template of every viewport's annotation pane (up to the cell count), that
  // of one viewport (null without it) and of the first; the panes of the slots with a page
  // image rebuild their graphics.
  virtual void SetAnnotationTemplate(CAnnotationTemplate* annotationTemplate, bool onlyIfApplicable);
  virtual CAnnotationTemplate* GetAnnotationTemplate(int index);
  CAnnotationTemplate* GetFirstAnnotationTemplate() { return GetAnnotationTemplate(0); }
  virtual void RebuildAnnotations();
  // Some viewport up to the cell count shows an image whose slice has that identifier.
  virtual bool IsImageShown(const std::wstring& identifier);
  // The first viewport that holds the point (the pane's coordinates), or null.
  virtual CImageViewport* HitTestViewport(int x, int y);
  // The group's drawing, then the study-category frame unless the application is in cardio
  // mode.
  void Draw(plat::ui::Dc* dc) override;
  void DrawStudyFrame(plat::ui::Dc* dc);
  void RelayoutPage() {
    if (m_document) ResetPageLayout();
  }

 private:
  int CellCount();
  bool m_overlaysPinned = false;
  bool m_overlaysShown = true;
};

// Some page pane of an open study document (not closing) shows the image.
bool IsImageOnAnyPage(IViewImage* image);
// The views' page pane factory of this module.
CViewPagePane* CreatePanesPagePane(CZor2Doc* document, CZor2View* view);
