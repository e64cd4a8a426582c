/*
 * Turns mouse gestures on an image layer into measurement records: labels, lines, points, angles,
 * a chest ratio, ellipses and freehand outlines. The drawing tools share one path: Start adds a
 * temporary graphic to the layer, Move changes that graphic's record, and Finish copies the
 * record, removes the graphic and asks the layer to create the lasting item; Abort just removes
 * it. Mouse points arrive in display coordinates while the records are kept in image pixels, so
 * conversions surround nearly every step. The base class supplies the enable test, the press test,
 * the cursor handling and the clipping of the mouse to the viewport.
 */
#include "viewer/annotations/creation_interactors.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "platform/ui/gdi.h"
#include "platform/ui/window.h"
#include "viewer/annotations/angle_graphic.h"
#include "viewer/annotations/ctr_graphic.h"
#include "viewer/annotations/ellipse_graphic.h"
#include "viewer/annotations/freehand_graphic.h"
#include "viewer/annotations/label_graffity_graphic.h"
#include "viewer/foundation/sync.h"
#include "viewer/imaging/ctr_landmarks.h"
#include "viewer/imaging/slice_func.h"
#include "viewer/model/slice.h"
#include "viewer/scene/command.h"
#include "viewer/scene/graphic_view.h"

namespace ui = plat::ui;
namespace w = plat::ui::win;
using ui::Object;
using ui::Point;

namespace {

constexpr std::uint32_t kMomentaryZoom = 33012;
constexpr std::uint32_t kOverlayCommand = 32787;
constexpr std::uint32_t kSpineLabels = 33148;
constexpr int kToolCursor = 537;
constexpr int kToolCursorCrossed = 538;

// Gives null both for a null object and for an object of another type, so callers need one test.
CTextLabelGraphic* AsLayer(Object* o) {
  return dynamic_cast<CTextLabelGraphic*>(o);
}

// A command counts as live when the manager knows it and it is active and not disabled; without a
// manager nothing is live.
bool IsCommandLive(CInputManager* manager, std::uint32_t id) {
  if (!manager) return false;
  CCommand* command = manager->FindCommand(id);
  return command && command->IsActive() && !command->IsDisabled();
}

bool HasModel(CTextLabelGraphic* layer) {
  return layer && layer->GetSlice();
}

// A zero vector comes back unchanged instead of being divided by zero. The ellipse tools meet this
// case when the mouse is still on the starting point.
S2dPoint Unit(double x, double y) {
  const double n = std::hypot(x, y);
  return n > 0 ? S2dPoint{x / n, y / n} : S2dPoint{x, y};
}

// A record keeps its points as flat pairs, point i at positions 2i and 2i + 1. The same layout
// holds for the doubles in precise and the integers in points, which are separate sets: writing
// one does not change the other.
void SetExact(CGraffity& r, int i, const S2dPoint& p) {
  r.precise[2 * i] = p.x, r.precise[2 * i + 1] = p.y;
}
S2dPoint Exact(const CGraffity& r, int i) {
  return S2dPoint{r.precise[2 * i], r.precise[2 * i + 1]};
}
void SetPoint(CGraffity& r, int i, Point p) {
  r.points[2 * i] = p.x, r.points[2 * i + 1] = p.y;
}
Point IntPoint(const CGraffity& r, int i) {
  return Point{r.points[2 * i], r.points[2 * i + 1]};
}

// The record's four integer points taken from image pixels to display coordinates.
void PointsToDisplay(CTextLabelGraphic* layer, CGraffity& r) {
  // Works in place, so it must run once, on a copy about to be handed to AddGraffity, and not on
  // the record of a live graphic.
  for (int i = 0; i < 4; ++i) {
    Point p = IntPoint(r, i);
    layer->ImageToDisplay(p);
    SetPoint(r, i, p);
  }
}

}  // namespace

// The distance of 30 is meant in display pixels, hence the trip to display coordinates and back.
// If one image pixel covers two display pixels, the label lands 15 image pixels away. Without a
// layer the 30 is added to the given numbers directly.
Point DefaultPointLabelPosition(CTextLabelGraphic* layer, int x, int y) {
  Point p{x, y};
  if (!layer) return Point{x + 30, y + 30};
  layer->ImageToDisplay(p);
  p.x += 30, p.y += 30;
  layer->DisplayToImage(p);
  return p;
}

// CCreationInteractor

CCreationInteractor::CCreationInteractor(std::uint32_t commandId, bool toolCursor)
    : m_commandId(commandId), m_toolCursor(toolCursor) {
  m_firstText = L"Make local measurement";
  m_secondText = L"Measurement";
}

CCreationInteractor::~CCreationInteractor() = default;

CTextLabelGraphic* CCreationInteractor::Layer() const {
  return AsLayer(m_graphic);
}

// A view can refuse twice, by having input disabled and by not accepting this command. A layer
// without a view leaves the decision to the command state alone.
bool CCreationInteractor::IsEnabled(CInputManager* manager) {
  CTextLabelGraphic* layer = Layer();
  IMeasurementView* view = layer ? layer->GetMeasurementView() : nullptr;
  if (view && !view->IsInputEnabled()) return false;
  if (!IsCommandLive(manager, m_commandId)) return false;
  return view ? view->AcceptsCommand(m_commandId) : true;
}

// While a measurement on the layer is hovered there is no start target, so a press there does not
// begin a new item on top of it.
Object* CCreationInteractor::GetStartTarget(CInputEvent& event) {
  CTextLabelGraphic* layer = AsLayer(event.m_current);
  if (!layer || layer->HasHoveredMeasurement()) return nullptr;
  return layer;
}

// The flags are compared for equality, so a further key such as Ctrl blocks the start. Shift is
// let through only while the kMomentaryZoom command is active.
bool CCreationInteractor::IsStartPress(const CInputEvent& event) {
  if (event.m_kind != CInputEvent::kButtonDown) return false;
  if (event.m_keyFlags == w::MK_LBUTTON) return true;
  return event.m_keyFlags == (w::MK_LBUTTON | w::MK_SHIFT) &&
         IsCommandActive(event.m_manager, kMomentaryZoom);
}

bool CCreationInteractor::IsAltDown() {
  // GetKeyState reports a held key through its top bit, which makes the signed result negative.
  return ui::GetKeyState(w::VK_MENU) < 0 || ui::GetKeyState(w::VK_LMENU) < 0 ||
         ui::GetKeyState(w::VK_RMENU) < 0;
}

// Without a layer or a slice the answer is false, so callers that need a slice must test for it
// separately.
bool CCreationInteractor::IsKeyImageCapture(CTextLabelGraphic* layer) {
  CSlice* slice = layer ? layer->GetSlice() : nullptr;
  return slice && slice->GetInfo().IsKeyImageCapture();
}

// Command ids for which the ellipse tool refuses to start on a key image capture; an id not listed
// here may start there.
bool CCreationInteractor::IsGuardedTool(std::uint32_t id) {
  switch (id) {
    case 32773: case 32778: case 32958: case 32988: case 828: case 33322: case 33379:
      return true;
    default:
      return false;
  }
}

// Without a layer the client point is returned unconverted.
Point CCreationInteractor::LayerPoint(const CInputEvent& event) const {
  CTextLabelGraphic* layer = Layer();
  return layer ? layer->ViewToLocal(event.m_client.x, event.m_client.y) : event.m_client;
}

void CCreationInteractor::ShowCursor(int id) {
  if (!CGraphic::GetRootView(m_graphic)) return;
  // The id is recorded before loading, so m_cursorId tells what was asked for even when no picture
  // is found.
  m_cursorId = id;
  // A program without the picture keeps the cursor it shows.
  if (w::HCURSOR cursor = LoadCachedCursor(static_cast<std::uint16_t>(id))) SetViewCursor(cursor);
}

// Common end of the tools' Start methods. Without a root view it returns before
// CInteractor::Start, so the base start is not run.
void CCreationInteractor::BeginTool(Object* target, CInputEvent& event) {
  if (event.m_manager) event.m_manager->ActivateCommand(kOverlayCommand);
  CTextLabelGraphic* layer = Layer();
  m_view = layer ? layer->GetMeasurementView() : nullptr;
  if (!CGraphic::GetRootView(m_graphic)) return;
  if (m_toolCursor) {
    // The current cursor must be saved before ShowCursor replaces it, since EndTool and CancelTool
    // put this one back.
    m_savedCursor = GetViewCursor();
    m_cursorSaved = true;
    ShowCursor(kToolCursor);
  }
  CInteractor::Start(target, event);
}

// Without a root view there is no window to give a cursor to and the base Finish is skipped; the
// state is set to idle by hand so the tool does not stay running.
void CCreationInteractor::EndTool(Object* target, CInputEvent& event) {
  if (!CGraphic::GetRootView(m_graphic)) {
    m_state = kIdle;
    return;
  }
  if (m_cursorSaved) {
    SetViewCursor(m_savedCursor);
    m_cursorSaved = false;
  }
  CInteractor::Finish(target, event);
}

// The m_cursorSaved flag makes the restore happen once, and not at all for tools created without
// the tool cursor.
void CCreationInteractor::CancelTool(CInputEvent& event) {
  if (m_cursorSaved) {
    SetViewCursor(m_savedCursor);
    m_cursorSaved = false;
  }
  CInteractor::Abort(event);
}

void CCreationInteractor::ClipToLayer() {
  if (CTextLabelGraphic* layer = Layer()) {
    // The old clip is saved before it is replaced. Tools that call this must pair it with
    // ReleaseClip; they do so in Finish, in Abort and in the destructor.
    SaveClip();
    layer->ClipCursorToViewport(*this, 0);
  }
}

// If the view offers no annotation font, the graphic keeps the font it has. The colour delivered
// with the font is not used, because the tools take theirs from the layer.
void CCreationInteractor::ApplyViewFont(CMeasurementGraphic* graphic) {
  CTextLabelGraphic* layer = Layer();
  IMeasurementView* view = layer ? layer->GetMeasurementView() : nullptr;
  w::LOGFONT font{};
  w::COLORREF colour = 0;
  if (view && graphic && view->GetAnnotationFont(font, colour)) graphic->SetFont(font);
}

// CLabelDragInteractor

CLabelDragInteractor::CLabelDragInteractor(std::uint32_t commandId)
    : CCreationInteractor(commandId, true) {}

// Gives the mouse back if the tool is destroyed in the middle of a drag.
CLabelDragInteractor::~CLabelDragInteractor() {
  ReleaseClip();
}

// Alt with the left button is left to CCopyLastLabelInteractor, which requires it; without this
// test one press could suit both.
bool CLabelDragInteractor::IsStartEvent(CInputEvent& event) {
  if (IsAltDown()) return false;
  if (IsCommandActive(event.m_manager, kSpineLabels)) return false;
  if (!IsStartPress(event)) return false;
  // These four commands start without looking at the slice; the others below need a layer that has
  // one.
  switch (m_commandId) {
    case 32872: case 32874: case 32875: case 33720:
      return true;
    default:
      break;
  }
  CTextLabelGraphic* layer = AsLayer(event.m_current);
  if (!HasModel(layer)) return false;
  if ((m_commandId == 32773 || m_commandId == 32778) && IsKeyImageCapture(layer)) return false;
  return true;
}

// A double click also ends the drag, so the tool does not depend on a button release alone.
bool CLabelDragInteractor::IsFinishEvent(CInputEvent& event) {
  return event.m_kind == CInputEvent::kButtonUp || event.m_kind == CInputEvent::kDoubleClick;
}

void CLabelDragInteractor::Start(Object* target, CInputEvent& event) {
  CTextLabelGraphic* layer = Layer();
  m_startPoint = LayerPoint(event);
  // These two commands open the text editor and create no feedback graphic, so Move does nothing
  // for them and Finish leaves through its early return.
  if (m_commandId == 32872 || m_commandId == 33720) {
    m_view = layer ? layer->GetMeasurementView() : nullptr;
    if (layer && m_view)
      m_view->OpenTextLabelEditor(layer, layer->MapToScreen(m_startPoint.x, m_startPoint.y));
    BeginTool(target, event);
    return;
  }
  if (layer && AsLayer(target)) {
    m_feedback = new CFeedbackGraffityGraphic(true);
    m_feedback->AddDefaultInteractors();
    const w::COLORREF colour = layer->NextColor();
    // The colour goes both into the record and into the text graphic, which hold it separately.
    // NextColor is asked once, so the two agree.
    m_feedback->GetGraffity()->color = colour;
    m_feedback->CTextGraphic::SetColor(colour);
    w::LOGFONT font{};
    w::COLORREF fontColour = 0;
    if (layer->GetMeasurementView() &&
        layer->GetMeasurementView()->GetAnnotationFont(font, fontColour))
      m_feedback->SetFont(font);
    m_feedback->SetKindFromCommand(m_commandId);
    // The layer holds the feedback as a child and m_feedback holds it too; RemoveFeedback undoes
    // both.
    layer->AddChild(m_feedback.get());
    m_feedback->BeginAt(m_startPoint.x, m_startPoint.y);
    ClipToLayer();
  }
  BeginTool(target, event);
}

void CLabelDragInteractor::Move(Object* target, CInputEvent& event) {
  if (!m_feedback) return;
  CTextLabelGraphic* layer = AsLayer(target);
  const Point p = LayerPoint(event);
  CGraffity& r = *m_feedback->GetGraffity();
  if (p.x == r.points[0] && p.y == r.points[1]) return;
  // The point is converted twice, once rounded to integers and once as doubles, because the record
  // keeps both forms. The exact one is written only for records whose type[1] is 1.
  Point stored = p;
  S2dPoint exact{double(p.x), double(p.y)};
  if (layer) {
    layer->DisplayToImage(stored);
    layer->DisplayToImageExact(exact);
  }
  // Point 0 follows the mouse. The fixed start is passed second, both to MeasurementText here and
  // to the layer in Finish.
  SetPoint(r, 0, stored);
  if (r.type[1] == 1) SetExact(r, 0, exact);
  const bool obstetric = m_commandId == 33324 || m_commandId == 33327 || m_commandId == 33332 ||
                         m_commandId == 33333;
  const bool measured = m_commandId == 32773 || m_commandId == 32778 || obstetric;
  if (measured && layer) {
    // MeasurementText is given display coordinates, not the image pixels just stored; (-1, -1)
    // fills the two unused points.
    const Point display[4] = {p, m_startPoint, Point{-1, -1}, Point{-1, -1}};
    r.value = layer->MeasurementText(m_commandId, display);
    m_feedback->SetText(r.value);
    // The text position is reset before Refresh, so the place from the previous mouse move is not
    // kept for the new text.
    r.textLocation[0] = r.textLocation[1] = -1;
    m_feedback->Refresh(true);
  }
  if (m_commandId == 32773 || m_commandId == 32875 || obstetric) {
    const int dx = p.x - m_startPoint.x, dy = p.y - m_startPoint.y;
    // With a = 16 dx and b = 27 dy, |a + b| > |b - a| holds exactly when dx and dy have the same
    // sign. A drag of (10, 5) compares 295 with 25 and shows kToolCursor; (10, -5) compares 25
    // with 295 and shows the crossed one. Level and upright drags compare equal and also get the
    // crossed one.
    ShowCursor(std::abs(16 * dx + 27 * dy) > std::abs(27 * dy - 16 * dx) ? kToolCursor
                                                                          : kToolCursorCrossed);
  }
  if (CGraphic* g = dynamic_cast<CGraphic*>(target)) g->Invalidate();
}

// Does nothing when no feedback exists, so Finish and Abort can call it without a test.
void CLabelDragInteractor::RemoveFeedback() {
  if (!m_feedback) return;
  if (CTextLabelGraphic* layer = Layer()) layer->RemoveChild(m_feedback.get());
  m_feedback = nullptr;
}

void CLabelDragInteractor::Finish(Object* target, CInputEvent& event) {
  const Point end = LayerPoint(event);
  ReleaseClip();
  EndTool(target, event);
  CTextLabelGraphic* layer = AsLayer(target);
  if (!m_feedback || !layer) {
    RemoveFeedback();
    return;
  }
  // Copied by value first, since RemoveFeedback drops the tool's hold on the graphic the record is
  // read from.
  const CGraffity copy = *m_feedback->GetGraffity();
  RemoveFeedback();
  // These two commands carry no measured value and go in with an empty text; the rest are created
  // with the text position taken from the feedback.
  if (m_commandId == 32874 || m_commandId == 32875) {
    layer->AddGraffityWithText(m_commandId, end, m_startPoint, Point{-1, -1}, Point{-1, -1}, L"",
                               Point{-1, -1}, true);
  } else {
    layer->CreateMeasurement(m_commandId, end, m_startPoint, Point{-1, -1}, Point{-1, -1},
                             Point{copy.textLocation[0], copy.textLocation[1]});
  }
}

// Undoes the steps of Start without creating anything: clip, feedback graphic, then cursor and
// base state.
void CLabelDragInteractor::Abort(CInputEvent& event) {
  ReleaseClip();
  RemoveFeedback();
  CancelTool(event);
}

// CLabelInteractor

CLabelInteractor::CLabelInteractor(std::uint32_t commandId)
    : CCreationInteractor(commandId, false) {}

bool CLabelInteractor::IsEnabled(CInputManager* manager) {
  const bool enabled = CCreationInteractor::IsEnabled(manager);
  // The zoom state is remembered here and used by IsStartEvent, so that test relies on IsEnabled
  // having run before it. CCreationInteractor::IsStartPress instead asks the manager at each
  // press.
  m_momentaryZoom = IsCommandActive(manager, kMomentaryZoom);
  return enabled;
}

bool CLabelInteractor::IsStartEvent(CInputEvent& event) {
  if (event.m_kind != CInputEvent::kButtonDown) return false;
  const bool plain = event.m_keyFlags == w::MK_LBUTTON;
  const bool shifted = m_momentaryZoom && event.m_keyFlags == (w::MK_LBUTTON | w::MK_SHIFT);
  if (!plain && !shifted) return false;
  // Of the commands this class may serve, only 32958 is refused on a key image capture.
  if (m_commandId == 32958 && IsKeyImageCapture(AsLayer(event.m_current))) return false;
  return true;
}

// CPointInteractor

CPointInteractor::CPointInteractor(std::uint32_t commandId) : CLabelInteractor(commandId) {}

CPointInteractor::~CPointInteractor() {
  ReleaseClip();
}

bool CPointInteractor::IsFinishEvent(CInputEvent& event) {
  return event.m_kind == CInputEvent::kButtonUp;
}

// Expects the record's point 0 in image pixels and puts the label 30 display pixels right of and
// below it. FitLabelPosition needs the font, so without one the default place stands.
void CPointInteractor::PlaceLabel(const w::LOGFONT* font) {
  CTextLabelGraphic* layer = Layer();
  CGraffity& r = *m_point->GetGraffity();
  Point label = DefaultPointLabelPosition(layer, r.points[0], r.points[1]);
  if (layer && font) layer->FitLabelPosition(label, font);
  r.textLocation[0] = label.x, r.textLocation[1] = label.y;
  m_point->Refresh(true);
}

void CPointInteractor::Start(Object* target, CInputEvent& event) {
  CTextLabelGraphic* layer = AsLayer(target);
  if (!layer) return;
  m_startPoint = LayerPoint(event);
  m_point = new CFeedbackGraffityGraphic(true);
  m_point->AddDefaultInteractors();
  w::LOGFONT font{};
  w::COLORREF fontColour = 0;
  const bool hasFont = layer->GetMeasurementView() &&
                       layer->GetMeasurementView()->GetAnnotationFont(font, fontColour);
  if (hasFont) m_point->SetFont(font);
  CGraffity& r = *m_point->GetGraffity();
  r.type[0] = 1, r.type[1] = 4;
  layer->AddChild(m_point.get());
  m_point->BeginAt(m_startPoint.x, m_startPoint.y);
  // The record's point is overwritten with image pixels after BeginAt, because PlaceLabel reads it
  // as such.
  Point p = m_startPoint;
  layer->DisplayToImage(p);
  SetPoint(r, 0, p);
  r.value.clear();
  m_point->SetText(L"");
  // A point has one position, so it fills both of the first two places; (-1, -1) marks the unused
  // ones.
  const Point display[4] = {m_startPoint, m_startPoint, Point{-1, -1}, Point{-1, -1}};
  r.value = layer->MeasurementText(m_commandId, display);
  m_point->SetText(r.value);
  // Comes after SetText, so that the label is placed and refreshed with its new text.
  PlaceLabel(hasFont ? &font : nullptr);
  ClipToLayer();
  BeginTool(target, event);
}

void CPointInteractor::Move(Object* target, CInputEvent& event) {
  CTextLabelGraphic* layer = AsLayer(target);
  if (!m_point || !layer) return;
  const Point p = LayerPoint(event);
  CGraffity& r = *m_point->GetGraffity();
  if (p.x == r.points[0] && p.y == r.points[1]) return;
  Point stored = p;
  layer->DisplayToImage(stored);
  SetPoint(r, 0, stored);
  const Point display[4] = {p, p, Point{-1, -1}, Point{-1, -1}};
  r.value = layer->MeasurementText(m_commandId, display);
  m_point->SetText(r.value);
  w::LOGFONT font{};
  w::COLORREF fontColour = 0;
  // Uses the view stored by BeginTool instead of asking the layer again as Start must, since Start
  // runs this step before BeginTool.
  const bool hasFont = m_view && m_view->GetAnnotationFont(font, fontColour);
  PlaceLabel(hasFont ? &font : nullptr);
  layer->Invalidate();
}

// May be called repeatedly; after the first call m_point is null and nothing more happens.
void CPointInteractor::RemovePoint() {
  if (!m_point) return;
  if (CTextLabelGraphic* layer = Layer()) layer->RemoveChild(m_point.get());
  m_point = nullptr;
}

void CPointInteractor::Finish(Object* target, CInputEvent& event) {
  const Point end = LayerPoint(event);
  ReleaseClip();
  EndTool(target, event);
  CTextLabelGraphic* layer = AsLayer(target);
  if (!layer || !m_point) {
    RemovePoint();
    return;
  }
  // The label position lives in the temporary graphic's record, so it is copied before that
  // graphic is removed.
  const CGraffity copy = *m_point->GetGraffity();
  RemovePoint();
  layer->CreateMeasurement(m_commandId, m_startPoint, end, Point{-1, -1}, Point{-1, -1},
                           Point{copy.textLocation[0], copy.textLocation[1]});
}

void CPointInteractor::Abort(CInputEvent& event) {
  ReleaseClip();
  RemovePoint();
  CancelTool(event);
}

// CCopyLastLabelInteractor

bool CCopyLastLabelInteractor::IsEnabled(CInputManager* manager) {
  // Checks the command alone, without the view tests of the base class.
  return IsCommandLive(manager, m_commandId);
}

// The flags must equal the left button exactly, so Shift or Ctrl blocks it, and Alt is read from
// the keyboard state. A last label whose text is still "text" is not copied.
bool CCopyLastLabelInteractor::IsStartEvent(CInputEvent& event) {
  if (event.m_kind != CInputEvent::kButtonDown || event.m_keyFlags != w::MK_LBUTTON) return false;
  if (!CCreationInteractor::IsAltDown()) return false;
  CTextLabelGraphic* layer = AsLayer(event.m_current);
  if (!layer || m_commandId != 32872) return false;
  if (CTextLabelGraphic::LastTextLabel().value == L"text") return false;
  return HasModel(layer);
}

void CCopyLastLabelInteractor::Start(Object* target, CInputEvent& event) {
  CTextLabelGraphic* layer = AsLayer(target);
  if (layer) {
    CGraffity r = CTextLabelGraphic::LastTextLabel();
    Point p = layer->ViewToLocal(event.m_client.x, event.m_client.y);
    layer->DisplayToImage(p);
    r.textLocation[0] = p.x, r.textLocation[1] = p.y;
    // The copied record takes the id of a newly constructed one, so the new label does not share
    // its id with the label it came from.
    CGraffity fresh;
    r.uniqueId = fresh.uniqueId;
    layer->AddGraffity(32872, r, false, false, true, false, true);
    layer->Invalidate();
  }
  // Goes straight to the base class and not through BeginTool, so neither the cursor nor the
  // overlay command changes.
  CInteractor::Start(target, event);
}

// CAngleInteractor

CAngleInteractor::CAngleInteractor(std::uint32_t commandId)
    : CCreationInteractor(commandId, true) {}

CAngleInteractor::~CAngleInteractor() {
  ReleaseClip();
}

bool CAngleInteractor::IsStartEvent(CInputEvent& event) {
  CTextLabelGraphic* layer = AsLayer(event.m_current);
  if (!HasModel(layer) || !IsStartPress(event)) return false;
  if (IsKeyImageCapture(layer)) return false;
  // The step is set as a side effect of a successful start test; Start sets it again.
  m_step = 1;
  return true;
}

bool CAngleInteractor::IsFinishEvent(CInputEvent& event) {
  // The gesture has two releases: the first ends the first line at step 1 and must reach Move, and
  // only the one at step 3 finishes the tool.
  return event.m_kind == CInputEvent::kButtonUp && m_step == 3;
}

void CAngleInteractor::Start(Object* target, CInputEvent& event) {
  CTextLabelGraphic* layer = AsLayer(target);
  if (!layer) return;
  m_graphic = new CAngleGraffityGraphic(true);
  ApplyViewFont(m_graphic.get());
  layer->AddChild(m_graphic.get());
  m_graphic->SetColor(layer->NextColor());
  CGraffity& r = *m_graphic->GetGraffity();
  r.type[0] = 1, r.type[1] = 8;
  Point p = LayerPoint(event);
  layer->DisplayToImage(p);
  // Both ends of the first line begin at the press, and (-1, -1) marks the second line as not yet
  // begun. This tool writes integer points only, so the exact ones are set to kUnsetCoordinate.
  SetPoint(r, 0, p);
  SetPoint(r, 1, p);
  SetPoint(r, 2, Point{-1, -1});
  SetPoint(r, 3, Point{-1, -1});
  for (int i = 0; i < 4; ++i) SetExact(r, i, S2dPoint{kUnsetCoordinate, kUnsetCoordinate});
  m_step = 1;
  ClipToLayer();
  BeginTool(target, event);
  Refresh();
}

// Shape first, then the texts that depend on it, then the repaint.
void CAngleInteractor::Refresh() {
  if (!m_graphic) return;
  m_graphic->Refresh(true);
  m_graphic->UpdateTexts();
  m_graphic->Invalidate();
}

// Step 1 drags the first line, step 2 waits for a press and step 3 drags the second line. At steps
// 1 and 3 other event kinds still move the open end.
void CAngleInteractor::Move(Object* target, CInputEvent& event) {
  CTextLabelGraphic* layer = AsLayer(target);
  if (!m_graphic || !layer) return;
  CGraffity& r = *m_graphic->GetGraffity();
  Point p = LayerPoint(event);
  layer->DisplayToImage(p);
  switch (m_step) {
    case 1: {
      SetPoint(r, 1, p);
      if (event.m_kind == CInputEvent::kButtonUp) {
        m_step = 2;
        Point a = IntPoint(r, 0), b = IntPoint(r, 1);
        // The length is judged in display pixels, so the limit does not depend on the zoom.
        layer->ImageToDisplay(a);
        layer->ImageToDisplay(b);
        const long long dx = b.x - a.x, dy = b.y - a.y;
        // The limit is 20 pixels, squared: a line of (12, 16) gives 144 + 256 = 400 and is kept,
        // while (12, 15) gives 369 and cancels the tool.
        if (dx * dx + dy * dy < 400) {
          // Abort drops the graphic that r belongs to, so the method must return without touching
          // r again.
          Abort(event);
          m_state = kIdle;
          m_target = nullptr;
          return;
        }
      }
      break;
    }
    case 2:
      // Between the two lines the mouse moves freely: nothing changes until a button goes down.
      if (event.m_kind != CInputEvent::kButtonDown) return;
      m_step = 3;
      SetPoint(r, 2, p);
      SetPoint(r, 3, p);
      break;
    case 3:
      SetPoint(r, 3, p);
      break;
    default:
      return;
  }
  Refresh();
}

void CAngleInteractor::Drop() {
  if (!m_graphic) return;
  if (CTextLabelGraphic* layer = Layer()) layer->RemoveChild(m_graphic.get());
  m_graphic = nullptr;
}

void CAngleInteractor::Finish(Object* target, CInputEvent& event) {
  ReleaseClip();
  CTextLabelGraphic* layer = AsLayer(target);
  EndTool(target, event);
  m_step = 0;
  if (!layer || !m_graphic) {
    Drop();
    return;
  }
  // The end of the second line is taken from the finishing event itself, so it does not depend on
  // an earlier Move.
  SetPoint(*m_graphic->GetGraffity(), 3, [&] {
    Point p = LayerPoint(event);
    layer->DisplayToImage(p);
    return p;
  }());
  // Texts are brought up to date before copying, so that the copy carries the final ones.
  m_graphic->UpdateTexts();
  CGraffity copy = *m_graphic->GetGraffity();
  Drop();
  // The integer points go to display coordinates before the length test and AddGraffity.
  PointsToDisplay(layer, copy);
  const long long dx = copy.points[6] - copy.points[4], dy = copy.points[7] - copy.points[5];
  // The second line needs 5 display pixels: (3, 4) gives 25 and is added, (3, 3) gives 18 and the
  // whole angle is discarded.
  if (dx * dx + dy * dy >= 25) layer->AddGraffity(m_commandId, copy, false, false, true, false, true);
}

void CAngleInteractor::Abort(CInputEvent& event) {
  ReleaseClip();
  Drop();
  m_step = 0;
  CancelTool(event);
}

// CCTRInteractor

CCTRInteractor::CCTRInteractor(std::uint32_t commandId) : CCreationInteractor(commandId, true) {}

CCTRInteractor::~CCTRInteractor() {
  ReleaseClip();
}

bool CCTRInteractor::IsStartEvent(CInputEvent& event) {
  CTextLabelGraphic* layer = AsLayer(event.m_current);
  if (!HasModel(layer) || !IsStartPress(event)) return false;
  // A key image capture is refused for this tool whatever the command id.
  return !IsKeyImageCapture(layer);
}

bool CCTRInteractor::IsFinishEvent(CInputEvent& event) {
  return event.m_kind == CInputEvent::kButtonUp;
}

namespace {

// The four chest points by the detector on monochrome pixels of 8 or 16 bits; false when the
// image does not qualify or the detector finds nothing.
bool DetectChest(CSlice* slice, double out[8]) {
  const SSliceFormat& f = slice->GetFormat();
  const bool mono = f.photometric == PHOTOMETRIC_MONOCHROME1 ||
                    f.photometric == PHOTOMETRIC_MONOCHROME2;
  if (f.bytesPerSample > 2 || !mono || (f.bitsAllocated != 8 && f.bitsAllocated != 16))
    return false;
  const int w = slice->GetWidth(), h = slice->GetHeight();
  if (w <= 0 || h <= 0) return false;
  std::vector<std::uint16_t> wide;
  std::vector<std::uint8_t> narrow;
  // Pixels not yet ready are fetched through the cache; if that fails, detection is given up and
  // Start uses fixed positions.
  if (!slice->IsDataReady() && !slice->ConnectToCache(false)) return false;
  {
    // The slice lock covers the copying only. The detector below works on the copy after the lock
    // is released, so a long search does not hold up other users of the slice.
    CLock hold(&slice->GetSliceLock(), INFINITE);
    const bool pin = slice->NeedsPixelPin();
    if (pin) slice->LockPixelData();
    // Releases the pin on every way out, including the return for a missing pixel function. It is
    // declared after the lock and so destroyed before it, which means unpinning still happens
    // under the lock.
    struct Unpin {
      CSlice* s;
      bool on;
      ~Unpin() {
        if (on) s->UnlockPixelData();
      }
    } unpin{slice, pin};
    SliceFunc* function = slice->PixelFunctionOverPixels();
    if (!function) return false;
    // Both factors are widened first, so the product is not formed in int.
    const std::size_t n = static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
    if (f.bytesPerSample == 1)
      narrow.resize(n);
    else
      wide.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
      // Values are limited to the target width before narrowing, so 300 becomes 255 in an 8 bit
      // image instead of wrapping to 44, and negative values become 0.
      const std::int32_t v = std::clamp<std::int32_t>(
          function->ReadPixel(static_cast<int>(i)), 0, f.bytesPerSample == 1 ? 255 : 65535);
      if (f.bytesPerSample == 1)
        narrow[i] = static_cast<std::uint8_t>(v);
      else
        wide[i] = static_cast<std::uint16_t>(v);
    }
  }
  const void* pixels = f.bytesPerSample == 1 ? static_cast<const void*>(narrow.data())
                                             : static_cast<const void*>(wide.data());
  // The flag is true for MONOCHROME1, the one other photometric that passed the test above; there
  // low values are the bright ones.
  return FindCtrLandmarks(pixels, w, h, f.photometric != PHOTOMETRIC_MONOCHROME2,
                          f.bytesPerSample == 1 ? 1 : 2, out);
}

bool HasRatio(IGraffityOwner* owner) {
  // Looks for an existing record with type[1] of 12, the value Start gives its own. A null owner
  // counts as having none.
  const int n = owner ? owner->GetGraffityCount() : 0;
  for (int i = 0; i < n; ++i)
    if (CGraffity* r = owner->GetGraffityAt(i); r && r->type[1] == 12) return true;
  return false;
}

}  // namespace

void CCTRInteractor::Start(Object* target, CInputEvent& event) {
  CTextLabelGraphic* layer = AsLayer(target);
  // Done here and not left to BeginTool, because the returns below skip BeginTool; they leave the
  // overlay command active and m_graphic without a new graphic.
  if (event.m_manager) event.m_manager->ActivateCommand(kOverlayCommand);
  m_view = layer ? layer->GetMeasurementView() : nullptr;
  CSlice* slice = layer ? layer->GetSlice() : nullptr;
  // One ratio per owner: a second one is not started.
  if (!slice || HasRatio(layer->GetOwner())) return;
  const int modality = slice->GetModalityCode();
  if (modality != 5 && modality != 26 && modality != 1) return;
  m_graphic = new CCTRGraffityGraphic(true);
  ApplyViewFont(m_graphic.get());
  layer->AddChild(m_graphic.get());
  m_graphic->SetColor(layer->NextColor());
  CGraffity& r = *m_graphic->GetGraffity();
  r.type[0] = 1, r.type[1] = 12;
  const int columns = slice->GetWidth(), rows = slice->GetHeight();
  double found[8];
  double xs[4];  // thorax left, heart left, heart right, thorax right
  if (DetectChest(slice, found)) {
    // The detector delivers x, y pairs in the order thorax left, thorax right, heart left, heart
    // right. Just the x values are used, sorted here from left to right.
    xs[0] = found[0], xs[1] = found[4], xs[2] = found[6], xs[3] = found[2];
    r.auxLength1 = L"Auto";
  } else {
    // Fixed places when detection fails, by integer division: 1000 columns give 125, 250, 750 and
    // 875.
    xs[0] = columns / 8, xs[1] = columns / 4, xs[2] = columns - columns / 4;
    xs[3] = columns - columns / 8;
  }
  const int height = layer->GetSize().cy;
  // Each x becomes an upright line. Its top is taken at image row 0 and its foot at the same
  // display x at the layer's full height; the foot goes into points and the rounded top into
  // precise, both in image pixels.
  for (int i = 0; i < 4; ++i) {
    Point top{static_cast<int>(std::trunc(xs[i])), 0};
    layer->ImageToDisplay(top);
    Point bottom{top.x, height};
    layer->DisplayToImage(bottom);
    SetPoint(r, i, bottom);
    S2dPoint exact{double(top.x), 0.0};
    layer->DisplayToImageExact(exact);
    SetExact(r, i, S2dPoint{std::round(exact.x), std::round(exact.y)});
  }
  (void)rows;
  BeginTool(target, event);
}

void CCTRInteractor::Drop() {
  if (!m_graphic) return;
  if (CTextLabelGraphic* layer = Layer()) layer->RemoveChild(m_graphic.get());
  m_graphic = nullptr;
}

// No ReleaseClip is needed here, as this tool does not confine the mouse in Start.
void CCTRInteractor::Finish(Object* target, CInputEvent& event) {
  EndTool(target, event);
  CTextLabelGraphic* layer = AsLayer(target);
  if (!layer || !m_graphic) {
    Drop();
    return;
  }
  m_graphic->UpdateTexts();
  if (CSlice* slice = layer->GetSlice()) {
    // The text hangs at the middle of the image's lower edge, and must be anchored before the
    // record is copied.
    m_graphic->SetTextAnchor(slice->GetWidth() / 2, slice->GetHeight());
  }
  CGraffity copy = *m_graphic->GetGraffity();
  Drop();
  PointsToDisplay(layer, copy);
  layer->AddGraffity(m_commandId, copy, false, false, true, false, true);
}

void CCTRInteractor::Abort(CInputEvent& event) {
  Drop();
  CancelTool(event);
}

// CCreateEllipseInteractor

CCreateEllipseInteractor::CCreateEllipseInteractor(std::uint32_t commandId)
    : CCreationInteractor(commandId, true) {}

CCreateEllipseInteractor::~CCreateEllipseInteractor() {
  ReleaseClip();
}

bool CCreateEllipseInteractor::IsStartEvent(CInputEvent& event) {
  CTextLabelGraphic* layer = AsLayer(event.m_current);
  if (!HasModel(layer) || !IsStartPress(event)) return false;
  // Both conditions must hold for a refusal, so a command not listed in IsGuardedTool may draw on
  // a key image capture.
  return !(IsGuardedTool(m_commandId) && IsKeyImageCapture(layer));
}

bool CCreateEllipseInteractor::IsFinishEvent(CInputEvent& event) {
  return event.m_kind == CInputEvent::kButtonUp;
}

// Common start of both ellipse tools. The target must be a layer, which the callers check; the
// result is the pressed point in image pixels, and it is left to them whether to store it.
S2dPoint CCreateEllipseInteractor::BeginEllipse(Object* target, CInputEvent& event) {
  CTextLabelGraphic* layer = AsLayer(target);
  Point p = LayerPoint(event);
  layer->DisplayToImage(p);
  m_graphic = new CEllipseGraffityGraphic(true);
  ApplyViewFont(m_graphic.get());
  layer->AddChild(m_graphic.get());
  m_graphic->SetColor(layer->NextColor());
  CGraffity& r = *m_graphic->GetGraffity();
  r.type[1] = 3;
  // The command id selects the record's type. These tests exclude each other, and an id not named
  // keeps the record's initial type[0] and type[2].
  if (m_commandId == 32873) r.type[0] = 2, r.type[2] = 0;
  if (m_commandId == 33325 || m_commandId == 33326) r.type[0] = 1, r.type[2] = 2;
  if (m_commandId == 32780 || m_commandId == 33379) r.type[0] = 1;
  if (m_commandId == 32876) r.type[0] = 2;
  // Unset points let Finish recognise a press without an accepted move.
  for (int i = 0; i < 4; ++i) SetExact(r, i, S2dPoint{kUnsetCoordinate, kUnsetCoordinate});
  ClipToLayer();
  BeginTool(target, event);
  return S2dPoint{double(p.x), double(p.y)};
}

void CCreateEllipseInteractor::Start(Object* target, CInputEvent& event) {
  if (!AsLayer(target)) return;
  const S2dPoint p = BeginEllipse(target, event);
  // Point 0 is the fixed end of the diameter; Move reads it back from the record.
  SetExact(*m_graphic->GetGraffity(), 0, p);
  m_graphic->Refresh(true);
}

// Takes the new shape only if the circle's bounds pass the limits. A refused circle leaves the
// record untouched, so the shape stays as last accepted while the mouse goes on.
bool CCreateEllipseInteractor::Accept(const S2dPoint points[4], const S2dPoint& c, double r) {
  CTextLabelGraphic* layer = Layer();
  if (!layer || !m_graphic) return false;
  // The bounds are cut to whole numbers before the test: a left edge at 2.9 becomes 2 and is
  // refused.
  const int left = static_cast<int>(std::trunc(c.x - r));
  const int top = static_cast<int>(std::trunc(c.y - r));
  Point br{static_cast<int>(std::trunc(c.x + r)), static_cast<int>(std::trunc(c.y + r))};
  layer->ImageToDisplay(br);
  const ui::Size pane = layer->GetSize();
  if (!(left > 2 && top > 0 && br.x < pane.cx && br.y < pane.cy)) return false;
  CGraffity& rec = *m_graphic->GetGraffity();
  // The four points are written together, so the record does not mix an old and a new circle.
  for (int i = 0; i < 4; ++i) SetExact(rec, i, points[i]);
  m_graphic->Refresh(true);
  m_graphic->UpdateTexts();
  m_graphic->Invalidate();
  return true;
}

void CCreateEllipseInteractor::Move(Object* target, CInputEvent& event) {
  CTextLabelGraphic* layer = AsLayer(target);
  if (!m_graphic || !layer) return;
  const CGraffity copy = *m_graphic->GetGraffity();
  const Point q = LayerPoint(event);
  S2dPoint p2{double(q.x), double(q.y)};
  layer->DisplayToImageExact(p2);
  const S2dPoint p1 = Exact(copy, 0);
  // The pressed point and the mouse span a diameter. From (10, 20) to (30, 20) the centre is (20,
  // 20) and the radius 10; the normal is (0, 1), so the other two points are (20, 30) and (20,
  // 10).
  const double d = std::hypot(p2.x - p1.x, p2.y - p1.y), radius = d / 2;
  const S2dPoint c{(p1.x + p2.x) / 2, (p1.y + p2.y) / 2};
  const S2dPoint n = Unit(p1.y - c.y, c.x - p1.x);
  const S2dPoint points[4] = {p1, p2, S2dPoint{c.x + radius * n.x, c.y + radius * n.y},
                              S2dPoint{c.x - radius * n.x, c.y - radius * n.y}};
  Accept(points, c, radius);
}

void CCreateEllipseInteractor::Drop() {
  if (!m_graphic) return;
  if (CTextLabelGraphic* layer = Layer()) layer->RemoveChild(m_graphic.get());
  m_graphic = nullptr;
}

void CCreateEllipseInteractor::Finish(Object* target, CInputEvent& event) {
  ReleaseClip();
  EndTool(target, event);
  CTextLabelGraphic* layer = AsLayer(target);
  if (m_graphic) m_graphic->UpdateTexts();
  if (layer && m_graphic) {
    const CGraffity copy = *m_graphic->GetGraffity();
    Drop();
    // Point 1 is still unset if no move was accepted, as after a plain click; then nothing is
    // added. The exact points stay in image pixels, so there is no PointsToDisplay here.
    if (!IsUnsetPoint(Exact(copy, 1)))
      layer->AddGraffity(m_commandId, copy, false, false, true, false, true);
  }
  Drop();
}

void CCreateEllipseInteractor::Abort(CInputEvent& event) {
  ReleaseClip();
  Drop();
  CancelTool(event);
}

// CCreateCenterEllipseInteractor

CCreateCenterEllipseInteractor::CCreateCenterEllipseInteractor(std::uint32_t commandId)
    : CCreateEllipseInteractor(commandId) {}

void CCreateCenterEllipseInteractor::Start(Object* target, CInputEvent& event) {
  if (!AsLayer(target)) return;
  // The pressed point is the centre and not one of the record's four, so it is kept in the tool
  // while the record stays unset.
  m_centre = BeginEllipse(target, event);
  m_graphic->Refresh(true);
}

void CCreateCenterEllipseInteractor::Move(Object* target, CInputEvent& event) {
  CTextLabelGraphic* layer = AsLayer(target);
  if (!m_graphic || !layer) return;
  const Point q = LayerPoint(event);
  S2dPoint p2{double(q.x), double(q.y)};
  layer->DisplayToImageExact(p2);
  const S2dPoint& c = m_centre;
  const double radius = std::hypot(p2.x - c.x, p2.y - c.y);
  // The first point is the mouse mirrored through the centre. With centre (50, 50) and mouse (53,
  // 54) the radius is 5, the mirrored point (47, 46), the normal (-0.8, 0.6), and the remaining
  // points (46, 53) and (54, 47).
  const S2dPoint p1{c.x - (p2.x - c.x), c.y - (p2.y - c.y)};
  const S2dPoint n = Unit(p1.y - c.y, c.x - p1.x);
  const S2dPoint points[4] = {p1, p2, S2dPoint{c.x + radius * n.x, c.y + radius * n.y},
                              S2dPoint{c.x - radius * n.x, c.y - radius * n.y}};
  if (Accept(points, c, radius)) {
    CGraffity& r = *m_graphic->GetGraffity();
    r.type[1] = 3;
    // Set after each accepted move, replacing the type[0] that BeginEllipse chose: 32876 gives 2,
    // any other command 1.
    r.type[0] = m_commandId == 32876 ? 2 : 1;
  }
}

// CFreehandInteractor

CFreehandInteractor::CFreehandInteractor(std::uint32_t commandId)
    : CCreationInteractor(commandId, true) {}

CFreehandInteractor::~CFreehandInteractor() {
  ReleaseClip();
}

bool CFreehandInteractor::IsStartEvent(CInputEvent& event) {
  CTextLabelGraphic* layer = AsLayer(event.m_current);
  if (!HasModel(layer) || !IsStartPress(event)) return false;
  return !IsKeyImageCapture(layer);
}

bool CFreehandInteractor::IsFinishEvent(CInputEvent& event) {
  return event.m_kind == CInputEvent::kButtonUp;
}

void CFreehandInteractor::Start(Object* target, CInputEvent& event) {
  CTextLabelGraphic* layer = AsLayer(target);
  if (!layer) return;
  m_graphic = new CFreehandROIGraffityGraphic(true);
  ApplyViewFont(m_graphic.get());
  layer->AddChild(m_graphic.get());
  m_graphic->SetColor(layer->NextColor());
  CGraffity& r = *m_graphic->GetGraffity();
  r.type[0] = 1, r.type[1] = 9;
  Point p = LayerPoint(event);
  layer->DisplayToImage(p);
  // Inserting at the current count appends; the outline begins with the pressed point.
  r.spline.InsertPoint(r.spline.GetCount(), S2dPoint{double(p.x), double(p.y)});
  ClipToLayer();
  BeginTool(target, event);
}

void CFreehandInteractor::Move(Object* target, CInputEvent& event) {
  CTextLabelGraphic* layer = AsLayer(target);
  if (!m_graphic || !layer) return;
  CGraffity& r = *m_graphic->GetGraffity();
  const int n = r.spline.GetCount();
  // Without a first point there is nothing to measure the distance from.
  if (n <= 0) return;
  const S2dPoint last = r.spline.GetPoint(n - 1);
  // The last stored point is taken back to the display, so the spacing of the outline depends on
  // mouse travel and not on the zoom.
  Point l{static_cast<int>(std::lround(last.x)), static_cast<int>(std::lround(last.y))};
  layer->ImageToDisplay(l);
  const Point p = LayerPoint(event);
  const long long dx = p.x - l.x, dy = p.y - l.y;
  // A new point needs more than 10 display pixels: a step of (6, 8) gives exactly 100 and is
  // skipped, (6, 9) gives 117 and is stored. This keeps slow movement from filling the spline.
  if (dx * dx + dy * dy <= 100) return;
  Point q = p;
  layer->DisplayToImage(q);
  r.spline.InsertPoint(n, S2dPoint{double(q.x), double(q.y)});
  m_graphic->Invalidate();
}

void CFreehandInteractor::Drop() {
  if (!m_graphic) return;
  if (CTextLabelGraphic* layer = Layer()) layer->RemoveChild(m_graphic.get());
  m_graphic = nullptr;
}

void CFreehandInteractor::Finish(Object* target, CInputEvent& event) {
  CTextLabelGraphic* layer = AsLayer(target);
  ReleaseClip();
  EndTool(target, event);
  if (!layer || !m_graphic) {
    Drop();
    return;
  }
  m_graphic->UpdateTexts();
  CGraffity copy = *m_graphic->GetGraffity();
  Drop();
  // A single point, as after a click, makes no outline and is dropped. The spline is closed on the
  // copy, so the temporary graphic stays open while drawing.
  if (copy.spline.GetCount() > 1) {
    copy.spline.SetClosed(true);
    layer->AddGraffity(m_commandId, copy, false, false, true, false, true);
  }
}

// The unfinished outline is discarded whole, however many points it has.
void CFreehandInteractor::Abort(CInputEvent& event) {
  ReleaseClip();
  Drop();
  CancelTool(event);
}
