// The MPR views: one graphic view per plane of the workspace (0 coronal, 1 sagittal, 2 axial,
// 3 target), its viewport and the slice image graphic that draws the view document's shown
// image fitted into the viewport.
#pragma once

#include <cstdint>
#include <vector>

#include "viewer/scene/graphic.h"
#include "viewer/scene/graphic_view.h"

class CMprDoc;
class CMprPaletteImpl;

// The fitted image of a pane: the image scaled by min(pane / image) and centred; pane pixel
// (x, y) inside the image area shows image pixel (x − left) · width / areaWidth, likewise down.
struct SMprImageArea {
  int left = 0, top = 0, width = 0, height = 0;
};
SMprImageArea FitImageToPane(int imageWidth, int imageHeight, int paneWidth, int paneHeight);
// The pane's 32-bit pixels (0x00RRGGBB, top-down) of a grey image fitted into it, black around.
void ComposePane(const std::vector<std::uint8_t>& grey, int imageWidth, int imageHeight, int paneWidth,
                 int paneHeight, std::vector<std::uint32_t>& out);

// Draws its document's shown image (the document's grey rendering) fitted into its rectangle,
// black around it; nothing but black without a document or image.
class CMprSliceImageGraphic : public CGraphic {
 public:
  explicit CMprSliceImageGraphic(CMprDoc* document = nullptr) : m_document(document) {}
  void SetDocument(CMprDoc* document) { m_document = document; }
  // The document drawn: the view's document when the graphic is in an MPR view, else its own.
  CMprDoc* GetDocument() const;
  // Where the image lies inside the graphic (empty without an image).
  SMprImageArea GetImageArea() const;
  void OnDraw(plat::ui::Dc* dc) override;

 private:
  CMprDoc* m_document;
};

// The viewport of an MPR view: child 0 is the image pane, the slice image graphic; it spans
// the view's client area.
class CMprViewport : public CGroupGraphic {
 public:
  explicit CMprViewport(CMprDoc* document);
  CMprSliceImageGraphic* GetImagePane() { return static_cast<CMprSliceImageGraphic*>(GetChild(0)); }
  // Gives the viewport and its pane the rectangle.
  void Arrange(const plat::ui::Rect& rect);
  void OnDraw(plat::ui::Dc* dc) override { (void)dc; }

 private:
  cfc::ref<CMprSliceImageGraphic> m_pane;
};

// The view of one MPR plane. The workspace creates it as a child of its window; the view
// shows the workspace's document of its plane.
class CMprView : public CGraphicView {
 public:
  CMprView(int plane, CMprPaletteImpl* workspace);
  ~CMprView() override;

  // The plane the view shows (0 coronal, 1 sagittal, 2 axial, 3 target).
  int GetPlane() const { return m_plane; }
  CMprPaletteImpl* GetWorkspace() const { return m_workspace; }
  // The workspace's document of the view's plane; null before the workspace has one.
  CMprDoc* GetMprDocument() const;
  CMprViewport* GetViewport() const { return m_viewport.get(); }
  // The rectangle of the image in view pixels (empty without an image).
  plat::ui::Rect GetImageRect() const;
  // Takes the workspace's current document of the plane and repaints.
  void Refresh();

  void OnInitialUpdate() override;
  plat::ui::win::BOOL OnWndMsg(plat::ui::win::UINT message, plat::ui::win::WPARAM wParam,
                               plat::ui::win::LPARAM lParam, plat::ui::win::LRESULT* pResult) override;

 private:
  void Arrange(int cx, int cy);

  int m_plane;
  CMprPaletteImpl* m_workspace;
  cfc::ref<CMprViewport> m_viewport;
  bool m_arranging = false;
};
