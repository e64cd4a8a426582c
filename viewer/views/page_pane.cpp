/*
 * Builds the grid of image viewports for a document's page and gives each one the image of its
 * tile. RefreshPage drives the work under the tree lock: it fits the number of viewports to the
 * document's format, sets the images, then has the layout place them. A registered factory can
 * supply another pane; otherwise CreatePagePane makes the plain grid.
 */
#include "viewer/views/page_pane.h"

#include <atomic>

#include "viewer/foundation/sync.h"
#include "viewer/views/zor2_doc.h"
#include "viewer/views/zor2_view.h"

namespace ui = plat::ui;

namespace {
// Atomic, so a factory may be registered on one thread while another makes a pane.
std::atomic<PagePaneFactory> g_factory{nullptr};
}  // namespace

void SetPagePaneFactory(PagePaneFactory factory) {
  g_factory = factory;
}

CViewPagePane* CreatePagePane(CZor2Doc* document, CZor2View* view) {
  // Loaded once so that the check and the call use the same factory; a factory that returns null
  // also leads to the plain grid.
  if (PagePaneFactory factory = g_factory.load()) {
    if (CViewPagePane* pane = factory(document, view)) return pane;
  }
  return new CViewPagePane(document, view);
}

UI_IMPLEMENT_DYNAMIC(CViewPagePane, CGroupGraphic)

CViewPagePane::CViewPagePane(CZor2Doc* document, IViewportHost* host)
    : CGroupGraphic(nullptr), m_document(document), m_host(host) {}

void CViewPagePane::GetPageFormat(int& columns, int& rows) {
  columns = rows = 1;
  if (m_document) m_document->GetTiling(columns, rows);
}

void CViewPagePane::ResetPageLayout() {
  if (!m_document) return;
  int columns = 1, rows = 1;
  GetPageFormat(columns, rows);
  SetLayout(new CViewPageLayout(columns, rows));
}

void CViewPagePane::SyncViewportCount() {
  if (!m_document) return;
  ResetPageLayout();
  int columns = 1, rows = 1;
  GetPageFormat(columns, rows);
  // A format without columns or rows wants no viewports. Going from 3 × 2 to 2 × 2 removes from
  // index 4 on; going back adds indices 4 and 5.
  const int wanted = columns > 0 && rows > 0 ? columns * rows : 0;
  const int present = GetChildCount();
  if (wanted < present) {
    RemoveChildren(wanted, -1);
    return;
  }
  for (int index = present; index < wanted; ++index) {
    auto* viewport = new CImageViewport(m_host, 0, 0, index);
    viewport->CreateGraphics();
    AddChild(viewport);
  }
}

void CViewPagePane::ClearViewports() {
  for (int i = 0; i < GetChildCount(); ++i) {
    if (CImageViewport* viewport = GetViewport(i)) viewport->SetImage(nullptr, false);
  }
}

void CViewPagePane::RefreshPage() {
  if (!m_document) {
    ClearViewports();
    return;
  }
  CGraphic* root = CGraphic::GetRoot(this);
  CLock hold(root ? root->GetLock() : nullptr, kTreeLockTimeOut);
  // On a time-out nothing is changed here, m_laidOut included, so a page marked for layout stays
  // marked.
  if (hold.IsTimeOut()) {
    TraceTreeLockTimeOut("CViewPagePane::RefreshPage");
    return;
  }
  SyncViewportCount();
  const int cells = m_document->GetImagesPerPage();
  for (int slot = 0; slot < cells; ++slot) {
    if (CImageViewport* viewport = GetViewport(slot))
      viewport->SetImage(m_document->GetImageInTile(slot), false);
  }
  m_laidOut = true;
  Relayout();
  Invalidate();
}

CImageViewport* CViewPagePane::GetViewport(int index) {
  if (index < 0 || index >= GetChildCount()) return nullptr;
  return dynamic_cast<CImageViewport*>(GetChild(index));
}

CImageViewport* CViewPagePane::HitTestViewport(int x, int y) {
  for (int i = 0; i < GetChildCount(); ++i) {
    CImageViewport* viewport = GetViewport(i);
    if (!viewport || !(viewport->GetFlags() & kVisible)) continue;
    const ui::Point p = viewport->PointFromParent(x, y);
    if (viewport->HitTest(p.x, p.y)) return viewport;
  }
  return nullptr;
}

ui::Size CViewPagePane::GetViewportSize(int index) {
  if (GetChildCount() == 0) return GetSize();
  CImageViewport* viewport = GetViewport(index);
  return viewport ? viewport->GetSize() : ui::Size{0, 0};
}

void CViewPageLayout::Arrange(CGroupGraphic* group) {
  if (m_columns < 1 || m_rows < 1) return;
  const ui::Size size = group->GetSize();
  const int cellWidth = size.cx / m_columns, cellHeight = size.cy / m_rows;
  int column = 0, row = 0;
  const int n = group->GetChildCount();
  for (int i = 0; i < n; ++i) {
    // The reference keeps the child alive while its bounds are set and its panes are laid out.
    cfc::ref<CGraphic> child = group->GetChildRef(i);
    auto* viewport = dynamic_cast<CImageViewport*>(child.get());
    if (!viewport || !(viewport->GetFlags() & CGraphic::kVisible)) continue;
    // The row changes only when a further visible viewport needs a place: with 2 columns, the
    // third one goes to column 0 of row 1.
    if (column == m_columns) {
      column = 0;
      ++row;
    }
    const int x = column * cellWidth, y = row * cellHeight;
    viewport->SetBounds({x, y, x + cellWidth, y + cellHeight});
    // The viewport places its image pane for the image it shows now, and the pane its graphics.
    viewport->Relayout();
    if (CImagePane* pane = viewport->GetImagePane()) pane->Relayout();
    ++column;
  }
}
