// The page panes' start-up: what the application calls so that the image views build their
// pages, tools and commands from this module.
#pragma once

class CImagePane;
class CImageViewport;
class CGraphic;
class CZor2Doc;
class CZor2View;

// Installs the image pane graphics of the views (the slice image graphic with its
// window/level drag, the region window/level on the pane) and the page pane factory.
void InstallPanes();
// The image pane's tools: the drag on its slice image graphic, the region on the pane.
void AttachPaletteInteractors(CImagePane* pane, CGraphic* sliceGraphic);
// The image pane graphics hook: the slice image graphic, then the tools.
void AddPanesGraphics(CImageViewport* viewport, CImagePane* pane);
// The view's commands of this module (page format, palette); the application's command
// registrar calls it beside the other modules' registrations.
void RegisterPanesCommands(CZor2View* view, CZor2Doc* document);
