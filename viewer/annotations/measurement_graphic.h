// Measurement graphics: the visualizer interface by which views create, bind, read and delete
// them, the binding to a record, the measurement-changed event, the image pane's text-label
// graphic that holds them, their labels, the cursor-clip scope, the drag interactor base, and
// the common measurement graphic with its hover, drag, delete and context-menu interactors.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/ui/gdi.h"
#include "viewer/model/geometry.h"
#include "viewer/model/graffity.h"
#include "viewer/scene/graphic.h"
#include "viewer/ui/clip_cursor.h"
#include "viewer/scene/interactor.h"

class CGraffityChangedEvent;
class CSlice;
class CTextLabelGraphic;
class IGraffityVisualizer;
class IPresentationStateContext;
class IRoiRegionProvider;

// The records of one image (the image envelope).
class IGraffityOwner {
 public:
  virtual ~IGraffityOwner() = default;
  virtual int GetGraffityCount() = 0;
  virtual CGraffity* GetGraffityAt(int index) = 0;
  virtual bool RemoveGraffityAt(int index) = 0;
  // Appends a record; the index it got, -1 when the owner takes none. passThrough: the flag
  // the image's append interprets (false for spine labels and text on print pages).
  virtual int AppendGraffity(const CGraffity& record, bool passThrough) {
    (void)record, (void)passThrough;
    return -1;
  }
  // The owners of the other images of the image's series (propagation and label moves).
  virtual std::vector<IGraffityOwner*> GetSeriesOwners() { return {}; }
};

// An owner over a record list.
class CGraffityListOwner : public IGraffityOwner {
 public:
  explicit CGraffityListOwner(GraffityList& list) : m_list(list) {}
  int GetGraffityCount() override { return static_cast<int>(m_list.size()); }
  CGraffity* GetGraffityAt(int index) override;
  bool RemoveGraffityAt(int index) override;
  int AppendGraffity(const CGraffity& record, bool passThrough) override;
  std::vector<IGraffityOwner*> GetSeriesOwners() override { return m_series; }
  void SetSeriesOwners(std::vector<IGraffityOwner*> others) { m_series = std::move(others); }

 private:
  GraffityList& m_list;
  std::vector<IGraffityOwner*> m_series;
};

// What measurement graphics ask of the image view they are shown in (the main image view).
class IMeasurementView {
 public:
  virtual ~IMeasurementView() = default;
  virtual bool CanEditGraphics() = 0;
  // A measurement or label tool runs.
  virtual bool IsMeasurementToolActive() = 0;
  // The select-mode command (32899) runs.
  virtual bool IsSelectModeActive() = 0;
  virtual bool IsOverlayWindowShown() = 0;
  // The momentary zoom command (33012) runs.
  virtual bool IsMomentaryZoomActive() = 0;
  // The measurement line width times its factor.
  virtual double GetMeasurementLineWidth() = 0;
  virtual bool HasCurrentImage() = 0;
  virtual IGraffityOwner* GetCurrentOwner() = 0;
  virtual bool IsCommandRunning(std::uint32_t id) = 0;
  // Makes the cell under the screen point current.
  virtual void SetCurrentCellAtPoint(plat::ui::Point screen) = 0;
  // Shows sub-menu `subMenu` of menu 122 at the screen point with the checks and grey states
  // given, remembering the visualizer as the target of its commands.
  struct SMenuState {
    std::vector<std::uint32_t> checked, grayed;
  };
  virtual void TrackMeasurementMenu(int subMenu, plat::ui::Point screen,
                                    const SMenuState& state, IGraffityVisualizer* target) = 0;

  // What the creation tools and the label layer ask (defaults: an image view taking input).
  enum ViewKind : int { kImageView = 0, kPrintPageView = 1, kMprView = 2, kOtherView = 3 };
  virtual int GetViewKind() { return kImageView; }
  // False for print pages, prior key-image views and reference pages.
  virtual bool IsInputEnabled() { return true; }
  // False for the measurement and label tools in fusion views of PET studies.
  virtual bool AcceptsCommand(std::uint32_t id) {
    (void)id;
    return true;
  }
  // Opens the text label editor for the layer under the screen point.
  virtual void OpenTextLabelEditor(CTextLabelGraphic* layer, plat::ui::Point screen) {
    (void)layer, (void)screen;
  }
  // The annotation font and its colour; false when the view has none.
  virtual bool GetAnnotationFont(plat::ui::win::LOGFONT& font, plat::ui::win::COLORREF& color) {
    (void)font, (void)color;
    return false;
  }
  // Sends a measurement event to the view's own document.
  virtual void SendToDocument(const CGraffityChangedEvent& event) { (void)event; }
};

// Sub-menu `subMenu` of menu 122 with the state's checks and greys applied; the caller shows
// it and destroys `top` afterwards. Null when the menu cannot be loaded.
plat::ui::win::HMENU LoadMeasurementMenu(int subMenu, const IMeasurementView::SMenuState& state,
                                         plat::ui::win::HMENU* top);

// The application event of changed and deleted measurements.
class CGraffityChangedEvent {
 public:
  enum Kind : int { kChanged = 0, kAdded = 1, kMoved = 2, kDeleted = 3 };
  CGraffityChangedEvent(IMeasurementView* view, IGraffityOwner* owner);
  CGraffityChangedEvent(IMeasurementView* view, IGraffityOwner* owner, const std::wstring& guid,
                        int kind, int flag);

  IGraffityOwner* owner = nullptr;
  IMeasurementView* sourceView = nullptr;
  int flag = 0;  // 0: the receiving views rebuild the graphics of their image
  std::wstring guid;
  int value = -1;
  int kind = kChanged;
};
// The broadcast to every open document; the application installs it (null: none).
using GraffityChangedSink = std::function<void(const CGraffityChangedEvent&)>;
void SetGraffityChangedSink(GraffityChangedSink sink);
void BroadcastGraffityChanged(const CGraffityChangedEvent& event);

// The face by which views create, bind, read, save and delete measurement graphics.
class IGraffityVisualizer {
 public:
  virtual void SetGraffity(const CGraffity& record) = 0;
  virtual void Refresh(bool flag) = 0;
  virtual int GetIndex() = 0;
  virtual CGraffity* GetGraffity() = 0;
  virtual CGraffity* GetGraffityRecord() { return GetGraffity(); }
  virtual plat::ui::win::COLORREF GetColor() = 0;
  virtual void SetColor(plat::ui::win::COLORREF color) = 0;
  virtual void GetFont(plat::ui::win::LOGFONT& out) = 0;
  virtual void SetFont(const plat::ui::win::LOGFONT& font) = 0;
  virtual double GetFontSize() = 0;
  virtual void SetFontSize(double points) = 0;
  virtual bool SaveToPresentationState(IPresentationStateContext* context) = 0;
  virtual ~IGraffityVisualizer() = default;
  virtual void Attach(IGraffityOwner* owner, int index) = 0;
  virtual void Delete() = 0;
  virtual bool FitTextLocation(plat::ui::Point& location, bool viewCoordinates) = 0;
  virtual bool RecalcIfFlagged(bool convert) = 0;
  virtual bool CanPlaceTexts() = 0;
  virtual void RefreshStaleTexts() = 0;
  virtual void UpdateTexts() = 0;
  virtual bool PlaceDefaultText(bool convert) = 0;
};

// The binding of a visualizer to its record: the owner and index, or a local copy.
class CGraffityVisualizer : public IGraffityVisualizer {
 public:
  void SetGraffity(const CGraffity& record) override { m_local = record; }
  int GetIndex() override { return m_index; }
  CGraffity* GetGraffity() override;
  plat::ui::win::COLORREF GetColor() override;
  void SetColor(plat::ui::win::COLORREF color) override;
  void GetFont(plat::ui::win::LOGFONT& out) override;
  void SetFont(const plat::ui::win::LOGFONT& font) override;
  void Attach(IGraffityOwner* owner, int index) override;
  bool FitTextLocation(plat::ui::Point& location, bool viewCoordinates) override;
  bool RecalcIfFlagged(bool convert) override;
  bool CanPlaceTexts() override;
  void RefreshStaleTexts() override;
  IGraffityOwner* GetOwner() const { return m_owner; }

 protected:
  // The text-label graphic the visualizer is shown in (null before it is placed).
  virtual CTextLabelGraphic* GetLabelHost() = 0;

  IGraffityOwner* m_owner = nullptr;
  int m_index = -1;
  CGraffity m_local;
};


// A measurement label: text, font, colour, highlighted state, its box centred on a location.
class CTextGraphic : public CGraphic {
 public:
  CTextGraphic();
  void SetText(const std::wstring& text);
  const std::wstring& GetText() const { return m_text; }
  void SetFont(const plat::ui::win::LOGFONT& font);
  const plat::ui::win::LOGFONT& GetFont() const { return m_font; }
  double GetFontSize() const;
  void SetFontSize(double points);
  void SetColor(plat::ui::win::COLORREF color) { m_color = color; }
  plat::ui::win::COLORREF GetColor() const { return m_color; }
  void SetHighlighted(bool on) { m_highlighted = on; }
  bool IsHighlighted() const { return m_highlighted; }
  bool IsVisible() { return (GetFlags() & kVisible) != 0; }
  // 0 none, 1 hovered, 2 dragged, 3 dragged by a handle.
  void SetHighlightState(int state) { m_highlightState = state; }
  int GetHighlightState() const { return m_highlightState; }
  // DrawText alignment: 1 centred, 2 right, 0 left.
  void SetTextFormat(int format) { m_textFormat = format; }
  int GetTextFormat() const { return m_textFormat; }
  void SetOpaqueBackground(bool on) { m_opaque = on; }
  // The box follows the text's extent in the device context.
  void Measure(plat::ui::win::HDC dc);
  // Measures the text (from a 1 x 1 rectangle, one pixel more each way) in a context
  // compatible with dc (the screen's for none); centred text keeps its centre and even sizes,
  // other text its top-left corner.
  void FitToText(plat::ui::win::HDC dc = nullptr);
  // The position clamped so that a box of the graphic's size there stays inside the area.
  plat::ui::Point ClampIntoRect(plat::ui::Point position, const plat::ui::Rect& area);
  // A change of the record is announced by the label drag: measurements of shapes line,
  // ellipse, point, angle and ratio, not obstetric ones.
  static bool AnnouncesChange(const CGraffity& record);
  // Centres the box on a point of the parent's coordinates.
  void CenterOn(plat::ui::Point centre);
  void OnDraw(plat::ui::Dc* dc) override;

 private:
  std::wstring m_text;
  plat::ui::win::LOGFONT m_font;
  plat::ui::win::COLORREF m_color = plat::ui::win::RGB(255, 180, 0);
  bool m_highlighted = false;
  int m_highlightState = 0;
  int m_textFormat = 0;
  bool m_opaque = false;
};

// The image pane graphic that holds the measurement graphics of one image: the image's slice
// and records, the pane's size in view pixels, the zoom between image and view coordinates.
class CTextLabelGraphic : public CGroupGraphic {
 public:
  using Factory = std::function<CGraphic*(const CGraffity& record)>;

  CTextLabelGraphic();
  void SetImage(CSlice* slice, IGraffityOwner* owner) { m_slice = slice, m_owner = owner; }
  CSlice* GetSlice() const { return m_slice; }
  IGraffityOwner* GetOwner() const { return m_owner; }
  void SetView(IMeasurementView* view) { m_view = view; }
  IMeasurementView* GetMeasurementView() const { return m_view; }
  void SetZoom(double zoom) { m_zoom = zoom > 0 ? zoom : 1.0; }
  double GetZoom() const { return m_zoom; }
  // The visible part of the image in view pixels (the whole pane when unset).
  void SetViewport(const plat::ui::Rect& viewport) { m_viewport = viewport; }
  plat::ui::Rect GetViewport();
  void SetGrayscale(bool on) { m_grayscale = on; }
  bool IsGrayscale() const { return m_grayscale; }
  void SetPrinting(bool on) { m_printing = on; }
  bool IsPrinting() const { return m_printing; }

  // Image to view: times the zoom, integer results rounded half up; unset points stay.
  void ImageToView(CGraffity& record) const;
  S2dPoint ImageToView(const S2dPoint& p) const;
  plat::ui::Point ImageToView(plat::ui::Point p) const;
  // View to image: divided by the zoom, rounded half up; lengths and doubles unrounded.
  plat::ui::Point ViewToImage(plat::ui::Point p) const;
  S2dPoint ViewToImage(const S2dPoint& p) const;
  double ViewToImageLength(double length) const { return length / m_zoom; }
  double ImageToViewLength(double length) const { return length * m_zoom; }

  // The measurement graphics from the owner's records (the old ones are destroyed); the
  // factory picks the graphic of a record (null: none). Deferred while input is dispatched.
  void SetFactory(Factory factory) { m_factory = std::move(factory); }
  void RebuildMeasurements();
  void BeginDispatch() { ++m_dispatching; }
  void EndDispatch();
  bool DispatchInput(CInputEvent& event) override;
  // Clips the cursor to the pane and its viewport, both shrunk by the margin.
  void ClipCursorToViewport(CClipCursor& clip, int margin);
  void OnDraw(plat::ui::Dc* dc) override;

  // The tools' conversions between display (the layer's own) coordinates and image pixels:
  // integers trunc(c / scale + 0.5) and trunc(c * scale + 0.5), doubles and lengths divided or
  // multiplied; unset points stay unset.
  void DisplayToImage(plat::ui::Point& p) const;
  void DisplayToImageExact(S2dPoint& p) const;
  void DisplayToImageRect(plat::ui::Rect& r) const;
  void DisplayToImageLength(double& length) const;
  void ImageToDisplay(plat::ui::Point& p) const;
  void ImageToDisplayExact(S2dPoint& p) const;
  void ImageToDisplayRect(plat::ui::Rect& r) const;
  // Every set coordinate of the record (points, exact points, label positions, outline).
  void GraffityToDisplay(CGraffity& record) const;
  // Keeps a box of size s centred on c inside the area (integer arithmetic).
  static void ClampCentredBox(plat::ui::Point& c, const plat::ui::Rect& area, plat::ui::Size s);

  // The creation interactors of the measurement and label tools, the colour rotation.
  void InstallMeasurementInteractors();
  // The colour the next rotation hands out (green after the install), without advancing.
  plat::ui::win::COLORREF NextColor() const;
  // A label graffity child is hovered and is a text record or a measurement.
  bool HasHoveredMeasurement();
  // Stores the measurement of a tool from display points: sizes, texts by kind.
  void CreateMeasurement(std::uint32_t kind, plat::ui::Point p1, plat::ui::Point p2,
                         plat::ui::Point p3, plat::ui::Point p4, plat::ui::Point label);
  void AddGraffityWithText(std::uint32_t kind, plat::ui::Point p1, plat::ui::Point p2,
                           plat::ui::Point p3, plat::ui::Point p4, const std::wstring& text,
                           plat::ui::Point label, bool convert);
  void AddTextLabel(plat::ui::Point p, const std::wstring& text, bool convert);
  // Stores a copy of the record on the image (and the series with propagate) and announces
  // it; false when it is dropped (too small, no image).
  bool AddGraffity(std::uint32_t kind, const CGraffity& record, bool propagate, bool rotateColor,
                   bool convert, bool keepFont, bool newIdentity);
  // Every record of the series with the child's identity gets the label position.
  void MoveGraffityLabel(int child, int x, int y);
  // An image-pixel label position kept inside the pane, measured with the font.
  void FitLabelPosition(plat::ui::Point& p, const plat::ui::win::LOGFONT* font);
  // The text a tool's record shows while it is drawn and once it is made (display points).
  std::wstring MeasurementText(std::uint32_t kind, const plat::ui::Point display[4]);
  void SetGraffitiesVisible(bool visible);
  // New children take the graffities' visibility.
  void AddChild(CGraphic* graphic) override;
  void InsertChild(int index, CGraphic* graphic) override;
  // Every graphic lays its label out again for the new rectangle (failures are swallowed).
  void SetRect(const plat::ui::Rect& rect) override;
  // Binds the image: none removes every graphic; another image, or children that do not
  // match the records, rebuild; then every graphic lays its label out again.
  void ShowImage(CSlice* slice, IGraffityOwner* owner);
  // The grey-level editor's region, whose rectangle every rebuild appends (none: no rectangle).
  void SetRoiProvider(IRoiRegionProvider* provider) { m_roiProvider = provider; }
  int GetLastAddedIndex() const { return m_lastAdded; }
  // The record the copy-last-label tool repeats (its Value "text" until a label was made).
  static CGraffity& LastTextLabel();

 private:
  IRoiRegionProvider* m_roiProvider = nullptr;
  std::vector<plat::ui::win::COLORREF> m_colours;
  int m_colourIndex = -1;
  int m_lastAdded = -1;
  bool m_graffitiesVisible = true;
  CSlice* m_slice = nullptr;
  IGraffityOwner* m_owner = nullptr;
  IMeasurementView* m_view = nullptr;
  double m_zoom = 1.0;
  plat::ui::Rect m_viewport;
  bool m_grayscale = false;
  bool m_printing = false;
  Factory m_factory;
  int m_dispatching = 0;
  bool m_rebuildPending = false;
};

// Moves a graphic by the mouse. Starts on a press of exactly the left button, or of left and
// Shift while the momentary zoom (33012) runs; the drag runs in the coordinates of the pressed
// graphic's parent (the drag space). Shows the press cursor at the start and the move cursor
// from the first move on, and brings the cursor from before the drag back at the end.
class CGraphicDragInteractor : public CInteractor {
 public:
  CGraphicDragInteractor(int dragId, plat::ui::win::HCURSOR pressCursor,
                         plat::ui::win::HCURSOR moveCursor);
  // Cursors by resource id (0: none).
  CGraphicDragInteractor(std::uint16_t pressCursor, std::uint16_t moveCursor);
  bool IsStartEvent(CInputEvent& event) override;
  bool IsFinishEvent(CInputEvent& event) override;
  plat::ui::Object* GetStartTarget(CInputEvent& event) override { return event.m_current; }
  void Start(plat::ui::Object* target, CInputEvent& event) override;
  void Move(plat::ui::Object* target, CInputEvent& event) override;
  void Finish(plat::ui::Object* target, CInputEvent& event) override;
  void Abort(CInputEvent& event) override;

  // The drag's steps in drag-space coordinates; DragTo moves the target by the step.
  virtual void BeginDrag(int x, int y) { (void)x, (void)y; }
  virtual void DragTo(int x, int y);
  virtual void OnDragEnd(int x, int y) { (void)x, (void)y; }

  int GetDragId() const { return m_dragId; }
  CGraphic* GetDragSpace() const { return m_dragSpace; }

 protected:
  plat::ui::Point ToDragSpace(const CInputEvent& event) const;
  int m_dragId = 0;
  CGraphic* m_dragSpace = nullptr;
  plat::ui::Point m_start;
  plat::ui::Point m_last;
  plat::ui::win::HCURSOR m_pressCursor = nullptr;
  plat::ui::win::HCURSOR m_moveCursor = nullptr;
  plat::ui::win::HCURSOR m_saved = nullptr;
  bool m_moveDue = false;
  bool m_restore = false;
};

// What every measurement graphic of this module shares: labels, highlight, the drag
// protocol, deletion, pens, and the four interactors (hover, drag, delete, context menu).
class CMeasurementGraphic : public CGroupGraphic, public CGraffityVisualizer, public CClipCursor {
 public:
  ~CMeasurementGraphic() override;

  // IGraffityVisualizer
  void SetGraffity(const CGraffity& record) override;
  void Refresh(bool flag) override;
  void SetColor(plat::ui::win::COLORREF color) override;
  void SetFont(const plat::ui::win::LOGFONT& font) override;
  double GetFontSize() override;
  void SetFontSize(double points) override;
  bool SaveToPresentationState(IPresentationStateContext* context) override;
  void Delete() override;

  virtual bool IsHighlighted() { return m_highlighted; }
  virtual void SetHighlighted(bool on);
  // A part lies under the point (the graphic's coordinates, equal to the pane's).
  virtual bool ContainsPoint(int x, int y) = 0;
  // Answers whether the part moves as a whole.
  virtual bool BeginDrag(int x, int y) = 0;
  virtual void MoveBy(double dx, double dy) = 0;
  virtual void EndDrag();
  virtual void CenterTexts();

  // The record's style the hover reacts to.
  virtual int GetHoverStyle() = 0;
  virtual bool AcceptsHover(const CGraffity& record) {
    return record.type[0] == 1 && record.type[1] == GetHoverStyle();
  }
  // The change a completed drag announces.
  virtual void AnnounceDrag();
  // Shows the graphic's context menu at the screen point.
  virtual void ShowContextMenu(plat::ui::Point screen) = 0;
  // The hover invalidates the pane after every test (the ratio moves its handles).
  virtual bool InvalidatesOnEveryHover() { return false; }
  virtual bool DeleteNeedsEditing() { return false; }

  int GetCurrentPart() const { return m_part; }
  CTextLabelGraphic* GetLabelHost() override;
  IMeasurementView* GetMeasurementView();
  CTextGraphic* GetLabel(int index) { return m_labels.at(static_cast<std::size_t>(index)).get(); }
  int GetLabelCount() const { return static_cast<int>(m_labels.size()); }
  void Relayout() override;

 protected:
  explicit CMeasurementGraphic(int labelCount);
  // Hover, then `beforeDrag` (when given), drag with its cursors, delete, context menu.
  void InstallInteractors(std::uint16_t pressCursor, std::uint16_t moveCursor,
                          CInteractor* beforeDrag = nullptr);
  // The record in view coordinates.
  CGraffity ViewCopy();
  // The measurement pen's width in device pixels: the view's width (at least 1, 2 printing),
  // 4 outside a view.
  int PenWidth();
  // Screen pixels in image units.
  double ScreenToImage(double pixels);
  void MeasureLabels(plat::ui::win::HDC dc);
  // The label's text location of the record (0 main, 1 and 2 auxiliary).
  static plat::ui::Point TextLocation(const CGraffity& record, int label);
  static void SetTextLocation(CGraffity& record, int label, plat::ui::Point p);
  // Each label centred on its location, in view coordinates kept inside the pane.
  void PlaceLabels(bool keepInside);

  int m_part = 0;
  bool m_highlighted = false;
  std::vector<cfc::ref<CTextGraphic>> m_labels;
};

// True when the point (x, y) lies on the segment test of the angle and ratio graphics.
bool NearSegment(double x, double y, const S2dPoint& e, const S2dPoint& f, double distance,
                 double slack);
bool IsUnsetPoint(const S2dPoint& p);
inline constexpr double kUnsetCoordinate = kUndefinedCoordinate2;
