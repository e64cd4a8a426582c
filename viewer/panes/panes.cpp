/*
 * Wires the page panes into the views: InstallPanes sets the graphics hook and the page factory,
 * the hook gives an image pane its slice graphic and then the tools, and commands are registered
 * per view.
 */
#include "viewer/panes/panes.h"

#include "viewer/panes/page_layout_cmd.h"
#include "viewer/panes/page_pane.h"
#include "viewer/panes/page_scroll_interactor.h"
#include "viewer/panes/palette_cmd.h"
#include "viewer/panes/palette_frame_interactor.h"
#include "viewer/panes/palette_interactor.h"
#include "viewer/series/slice_image_graphic.h"
#include "viewer/views/image_viewport.h"
#include "viewer/views/zor2_view.h"

void AttachPaletteInteractors(CImagePane* pane, CGraphic* sliceGraphic) {
  if (sliceGraphic) sliceGraphic->SetInteractor(new CPaletteInteractor);
  if (pane) pane->SetInteractor(new CPaletteFrameInteractor);
}

void AddPanesGraphics(CImageViewport* viewport, CImagePane* pane) {
  if (!pane) return;
  AddSliceImageGraphic(viewport, pane);
  CGraphic* slice = nullptr;
  // Must follow AddSliceImageGraphic, which supplies the graphic. The search runs from the last
  // child down, so among several slice graphics the last one gets the drag.
  for (int i = pane->GetChildCount() - 1; i >= 0 && !slice; --i)
    if (dynamic_cast<CSliceImageGraphic*>(pane->GetChild(i))) slice = pane->GetChild(i);
  AttachPaletteInteractors(pane, slice);
}

void InstallPanes() {
  SetImagePaneGraphicsHook(&AddPanesGraphics);
  SetPagePaneFactory(&CreatePanesPagePane);
}

void RegisterPanesCommands(CZor2View* view, CZor2Doc* document) {
  if (!view) return;
  view->RegisterCommand(new CPageLayoutCmd(document));
  view->RegisterCommand(new CPalleteCmd(view, document));
  view->AddInteractor(new CPageScrollInteractor);
}
