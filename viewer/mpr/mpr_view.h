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
  // In the Target view only: the whole image stretched (halftone) onto the graphic's rectangle;
  // false when nothing was drawn (another view, no image, no bitmap).
  bool DrawScaledBitmap(plat::ui::Dc* dc);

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
  // The viewport's own overlay flag (the page pane answers the overlay question with it).
  bool overlaysShown = true;

 private:
  cfc::ref<CMprSliceImageGraphic> m_pane;
};

class CMprView;

// The page of an MPR view: one viewport per image the document shows on a page (one), drawn
// with the view's frame on top: the focus colour while the view has the keyboard focus, else
// the view's frame colour while the pointer is inside, else no frame.
class CMprPagePane : public CGroupGraphic {
 public:
  explicit CMprPagePane(CMprView* view) : m_view(view) {}
  // Makes or removes viewports until there is one per image of a page.
  void RebuildViewports();
  CMprViewport* GetViewport(int index) { return dynamic_cast<CMprViewport*>(GetChild(index)); }
  // The first viewport's overlay flag; false without a viewport.
  bool AreOverlaysShown();
  // The frame's colour now; false when no frame is drawn.
  bool GetFrameColour(plat::ui::win::COLORREF& colour) const;
  void OnDraw(plat::ui::Dc* dc) override { (void)dc; }
  void DrawChildren(plat::ui::Dc* dc) override;
  // The scheme ids of the frame: focus, views 0..2 in Multi Oblique MPR, every other view.
  static constexpr int kFocusColour = int(0x80000171u);
  static constexpr int kObliqueFrameColour = int(0x80000201u);
  static constexpr int kFrameColour = int(0x800000B3u);

 private:
  CMprView* m_view;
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
  // The page pane's first viewport.
  CMprViewport* GetViewport() const { return m_page->GetViewport(0); }
  CMprPagePane* GetPagePane() const { return m_page.get(); }
  // Set while the pointer is inside the view (mouse enter and leave).
  bool IsMouseInside() const { return m_mouseInside; }
  // The scheme id of the view's frame colour.
  int GetFrameColourId() const;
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
  cfc::ref<CMprPagePane> m_page;
  bool m_arranging = false;
  bool m_mouseInside = false;
};
