// The page pane of an image view as the views build it: the first child of the view's root,
// a grid of the document's columns × rows viewports, each given the image of its slot on the
// current page. The module of the page panes derives its page pane from this class and
// registers its creation at start-up; until then the view builds this grid.
#pragma once

#include "viewer/scene/graphic.h"
#include "viewer/views/image_viewport.h"

class CZor2Doc;
class CZor2View;

class CViewPagePane : public CGroupGraphic {
  UI_DECLARE_DYNAMIC(CViewPagePane)

 public:
  CViewPagePane(CZor2Doc* document, IViewportHost* host);

  // The document's columns and rows; 1 × 1 without a document.
  virtual void GetPageFormat(int& columns, int& rows);
  virtual void SetDocument(CZor2Doc* document) { m_document = document; }
  CZor2Doc* GetDocument() const { return m_document; }
  // As many viewports as the page has cells; the kept ones keep their images.
  virtual void SyncViewportCount();
  // A grid layout of the document's current format.
  virtual void ResetPageLayout();
  // The viewports, then every slot's image of the current page; without a document the
  // viewports are cleared.
  virtual void RefreshPage();
  virtual void ClearViewports();
  virtual int GetViewportCount() { return GetChildCount(); }
  // Null outside 0 .. count - 1.
  virtual CImageViewport* GetViewport(int index);
  // The first viewport that holds the point (pane coordinates), or null.
  virtual CImageViewport* HitTestViewport(int x, int y);
  // The size of viewport `index`; the pane's own size while it has no viewports.
  virtual plat::ui::Size GetViewportSize(int index);
  // The pane's drawing mode (0 draft).
  virtual void SetMode(int mode) { m_mode = mode; }
  int GetMode() const { return m_mode; }
  // A page-pane format the pane takes (false: none here).
  virtual bool AcceptFormat(int format) {
    (void)format;
    return false;
  }
  // Whether the page was built once, and the request to build it at the next update.
  bool IsLaidOut() const { return m_laidOut; }
  void MarkForLayout() { m_laidOut = false; }

 protected:
  CZor2Doc* m_document;
  IViewportHost* m_host;
  int m_mode = 1;
  bool m_laidOut = false;
};

// The columns × rows grid: cells of width ÷ columns and height ÷ rows (the remainder stays
// empty at the right and bottom), row by row; hidden children and other graphics take no cell.
class CViewPageLayout : public CLayout {
 public:
  CViewPageLayout(int columns, int rows) : m_columns(columns), m_rows(rows) {}
  void Arrange(CGroupGraphic* group) override;
  void OnChildChanged(CGroupGraphic* group, SGraphicChange& change) override {
    (void)group;
    (void)change;
  }

 private:
  int m_columns;
  int m_rows;
};

// The page panes' module makes the view's page pane; null restores the grid of this module.
using PagePaneFactory = CViewPagePane* (*)(CZor2Doc* document, CZor2View* view);
void SetPagePaneFactory(PagePaneFactory factory);
CViewPagePane* CreatePagePane(CZor2Doc* document, CZor2View* view);
