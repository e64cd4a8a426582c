// The graphic of a plain measurement or annotation record (line, rectangle, ellipse, point,
// text, arrow): a text graphic showing the record's value, bound to the record, placing its
// label and storing where it was moved to.
#pragma once

#include <vector>

class CDrawingKit;

#include "viewer/annotations/measurement_graphic.h"

class CLabelGraffityGraphic : public CTextGraphic, public CGraffityVisualizer {
 public:
  enum Handle : int {
    kNoHandle = -1, kFirstPoint = 0, kSecondPoint = 1, kLeftEdge = 2, kRightEdge = 3,
    kTopEdge = 4, kBottomEdge = 5, kTopLeft = 6, kTopRight = 7, kBottomLeft = 8,
    kBottomRight = 9, kMoveAll = 10
  };

  CLabelGraffityGraphic();

  // IGraffityVisualizer
  void SetGraffity(const CGraffity& record) override;
  // Lays the label out: places it first when unplaced; flag: the record's points are image
  // pixels to be converted to the pane's coordinates.
  void Refresh(bool flag) override;
  plat::ui::win::COLORREF GetColor() override { return CGraffityVisualizer::GetColor(); }
  void SetColor(plat::ui::win::COLORREF color) override;
  using CTextGraphic::GetFont;
  void GetFont(plat::ui::win::LOGFONT& out) override { CGraffityVisualizer::GetFont(out); }
  void SetFont(const plat::ui::win::LOGFONT& font) override;
  double GetFontSize() override { return CTextGraphic::GetFontSize(); }
  void SetFontSize(double points) override;
  bool SaveToPresentationState(IPresentationStateContext* context) override;
  void Delete() override;
  void UpdateTexts() override {}
  bool PlaceDefaultText(bool convert) override;

  // The top-left corner in the pane's coordinates; the record keeps the centre, or the
  // top-left for a text record not centred.
  void MoveTo(int x, int y) override;
  // Measures the text and keeps the box's centre.
  void FitToTextKeepingCentre(plat::ui::win::HDC dc = nullptr);

  // The label position in image pixels, (-1, -1) when it cannot be fitted into the pane.
  plat::ui::Point DefaultLabelPosition(bool display);
  // The position before it is fitted into the pane, in the record's coordinates.
  static plat::ui::Point RawDefaultPosition(const CGraffity& record);

  // Picking, x and y in the graphic's own coordinates: the label (text records and
  // measurements only), the shape's outline, the handle under the point.
  bool ContainsPoint(int x, int y) { return LabelContains(x, y) || ShapeContains(x, y); }
  bool LabelContains(int x, int y);
  virtual bool ShapeContains(int x, int y);
  void UpdateHoverHandle(int x, int y);
  // The same tests on a record in the pane's coordinates, p the point there.
  static bool ShapeContainsPoint(const CGraffity& display, plat::ui::Point p);
  static int HoverHandleAt(const CGraffity& display, plat::ui::Point p);
  // The connector from the label box to the shape: far bottom corner, near bottom corner,
  // attach point; empty when none is drawn.
  static std::vector<plat::ui::Point> ConnectorPath(const CGraffity& display,
                                                    const plat::ui::Rect& labelBox);

  // The shape (yellow shadow when hovered), then for measurements and placed texts the
  // connector and the label; in the parent's coordinates.
  void Draw(plat::ui::Dc* dc) override;
  // The shape of a pane-coordinate record with the pen and brush selected in dc.
  static void DrawShape(CDrawingKit& kit, const CGraffity& display, int arrowSize, bool outlined);

  // A shape drag's edit of the record (image pixels): the handle's points or coordinates take
  // the mouse point's, the whole line moves by the step (with its label); boxes stay as edited.
  static void DragHandle(CGraffity& record, int handle, plat::ui::Point at,
                         plat::ui::Point previous, S2dPoint atPrecise, S2dPoint previousPrecise);
  // A label drag's edit: edges and corners set sides of the normalised box, written back
  // normalised; the ends and the whole line as in DragHandle.
  static void DragLabelHandle(CGraffity& record, int handle, plat::ui::Point at,
                              plat::ui::Point previous);

  // Hover (highlight state and hover handle), the label drag, the shape drag, deletion by a
  // double click.
  void AddDefaultInteractors();

  // After the user moved the label by a drag.
  virtual void OnLabelMoved() {}
  // Whether the shape may be dragged (the label drag and the rest stay).
  virtual bool AcceptsShapeDrag() { return true; }

  int GetHoverHandle() const { return m_hoverHandle; }
  void SetHoverHandle(int handle) { m_hoverHandle = handle; }
  void SetShowConnector(bool on);
  bool GetShowConnector() const { return m_showConnector; }
  void SetPenStyle(int style) { m_penStyle = style; }
  int GetPenStyle() const { return m_penStyle; }

 protected:
  CTextLabelGraphic* GetLabelHost() override;
  // The record in the pane's coordinates and a local point in the pane's.
  CGraffity DisplayCopy();
  plat::ui::Point ToParent(int x, int y);

 private:
  int m_hoverHandle = kNoHandle;
  bool m_showConnector = true;
  int m_penStyle = 0;
};

// The temporary graphic a measurement or label tool shows while the shape is drawn; blinks
// between red and green on explicit calls.
class CFeedbackGraffityGraphic : public CLabelGraffityGraphic {
 public:
  explicit CFeedbackGraffityGraphic(bool addInteractors = false);
  // Flips the phase: red after phase 0, green after phase 1; answers the new colour.
  plat::ui::win::COLORREF Blink();
  plat::ui::win::COLORREF GetBlinkColor() const { return m_blinkColor; }
  int GetBlinkPhase() const { return m_phase; }
  // The record's kind for a tool command; other commands leave it.
  void SetKindFromCommand(std::uint32_t command);
  // Starts the shape at a point of the pane's coordinates.
  void BeginAt(int x, int y);

 private:
  plat::ui::win::COLORREF m_blinkColor = plat::ui::win::RGB(255, 255, 0);
  int m_phase = 0;
};
