// The line where the active image's plane cuts a pane's image: the view's graphic draws the
// image's current line while the view's cross-reference display is on; the print page's
// variant draws every stored line that is shown and puts its label beside it.
#pragma once

#include <vector>

#include "platform/ui/gdi.h"
#include "viewer/annotations/measurement_graphic.h"
#include "viewer/model/model_helpers.h"
#include "viewer/scene/graphic.h"

// What the graphics read of the image envelope.
class ICrossReferenceImage {
 public:
  virtual ~ICrossReferenceImage() = default;
  virtual bool HasImage() = 0;
  virtual double GetZoom() = 0;
  // The current line; false without one (a placeholder image has none).
  virtual bool GetCurrentCrossReference(SCrossReference& out) = 0;
  virtual const std::vector<SCrossReference>& GetCrossReferences() = 0;
  // Where label i sits (graphic coordinates).
  virtual plat::ui::Point GetLabelOffset(int index) = 0;
};

// What they read of the view (null: not an image view).
class ICrossReferenceView {
 public:
  virtual ~ICrossReferenceView() = default;
  virtual bool IsCrossReferenceDisplayOn() = 0;
  virtual double GetLineWidth() = 0;
  virtual bool IsPrinting() = 0;
  virtual bool IsGrayscale() = 0;
  virtual plat::ui::win::LOGFONT GetCrossReferenceLabelFont() = 0;
};

class CCrossReferenceGraphic : public CGroupGraphic {
 public:
  CCrossReferenceGraphic();
  void SetImageEnvelope(ICrossReferenceImage* image) { m_image = image; }
  void SetCrossReferenceView(ICrossReferenceView* view) { m_view = view; }
  ICrossReferenceView* GetCrossReferenceView() const { return m_view; }
  virtual void RebuildLabels() {}
  void OnDraw(plat::ui::Dc* dc) override;

 protected:
  // Draws a line of image coordinates already rounded as the variant wants.
  void DrawLine(plat::ui::Dc* dc, double x1, double y1, double x2, double y2);

  ICrossReferenceImage* m_image = nullptr;
  ICrossReferenceView* m_view = nullptr;
};

// The lines a print page's cross-reference labels slide along (image coordinates of an image
// of the given size).
class ICrossRefLineList {
 public:
  virtual ~ICrossRefLineList() = default;
  virtual int GetLineCount() = 0;
  virtual SCrossReference* GetLine(int index) = 0;
  virtual plat::ui::Size GetLineImageSize() = 0;
};

// A stored line's label: its text at the offset the envelope keeps, or, made over a line list,
// sliding along its line (dragged with the mouse, kept in the visible area, hidden by a
// double-click while hovered).
class CCrossRefLabel : public CTextGraphic {
 public:
  CCrossRefLabel(const std::wstring& text, int index, plat::ui::Point offset);
  CCrossRefLabel(const std::wstring& text, ICrossRefLineList* lines, int index);
  int GetIndex() const { return m_index; }
  plat::ui::Point GetOffset() const { return m_offset; }
  // The top-left corner for the line's relative position; (0, 0) without list, line or parent.
  plat::ui::Point PositionOnLine();
  void SetBounds(const plat::ui::Rect& rect) override;
  // After a drag: the relative position from the label's centre.
  void TakePositionFromCentre();
  // A double-click on the hovered label hides its line's label; answers whether it did.
  bool HideLineLabel();
  SCrossReference* Line();
  double Scale();
  void OnDraw(plat::ui::Dc* dc) override;

 private:
  void KeepInsideVisibleArea();
  int m_index;
  plat::ui::Point m_offset;
  ICrossRefLineList* m_lines = nullptr;
  bool m_placing = false;
};

// A line label's place: the top-left corner for its relative position along the line (0 the
// second point, 1 the first; clamped and stored back clamped), the line scaled by s into the
// cross-reference graphic of the given extent, the label kept inside that extent.
plat::ui::Point CrossRefLabelPosition(SCrossReference& line, double scale, plat::ui::Size label,
                                      plat::ui::Size extent);
// A label whose centre left the visible area (graphic coordinates, deflated by half the
// label) goes to the nearer end of the line's visible part; answers whether it moved, with
// the new top-left corner.
bool KeepCrossRefLabelVisible(SCrossReference& line, double scale, const plat::ui::Rect& label,
                              const plat::ui::Rect& visible, plat::ui::Size extent,
                              plat::ui::Point& topLeft);

class CPPCrossReferenceGraphic : public CCrossReferenceGraphic {
 public:
  void RebuildLabels() override;
  void SetRect(const plat::ui::Rect& rect) override;
  void OnDraw(plat::ui::Dc* dc) override;
};
