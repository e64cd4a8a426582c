/*
 * Turns graphic and text objects of a presentation state into graffities and back. On import, an
 * object with the QB4400 creator and a model type is first read by that model type; if that yields
 * nothing, its plain graphic type or plain text decides, except for XREF, which is dropped. The
 * finished graffity is appended to the caller's list. On export, the shape code selects a branch
 * that fills the caller's module or adds a new text object to the annotation item. Export through
 * a visualizer needs the process-wide factory installed beforehand.
 */
#include "viewer/model/presentation_graphics.h"

#include <cmath>
#include <cwctype>
#include <limits>

#include "platform/base/format.h"
#include "viewer/core/debug_trace.h"

namespace {

IGraffityVisualizerFactory* g_visualizers = nullptr;

// IsQb compares this text on import and the exporters write it, so changing it would make objects
// already saved fall back to their plain graphic type.
const wchar_t kQbCreator[] = L"Tarvix_QB4400";
const wchar_t kCardelleCreator[] = L"Cardelle/Raysett/Version 6.0";
const wchar_t kYqCreator[] = L"Tarvix_Yq";

// Equal length is checked first, which keeps the index inside both texts; a trailing blank
// therefore makes them differ.
bool SameNoCase(const std::wstring& a, const wchar_t* b) {
  const std::wstring other(b);
  if (a.size() != other.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::towupper(a[i]) != std::towupper(other[i])) return false;
  return true;
}

// Rounds halves away from zero: 2.5 gives 3 and -2.5 gives -3. The largest double and non-finite
// values give the unset coordinate; values beyond the int range are clamped, since casting them
// would be undefined.
int RoundPoint(double v) {
  if (v == std::numeric_limits<double>::max() || !std::isfinite(v)) return kUnsetGraffityCoordinate;
  const double r = v < 0 ? -std::floor(-v + 0.5) : std::floor(v + 0.5);
  if (r >= 2147483647.0) return 2147483647;
  // Written as a subtraction because 2147483648 does not fit an int.
  if (r <= -2147483648.0) return -2147483647 - 1;
  return static_cast<int>(r);
}

// Cuts toward zero, 7.9 to 7 and -7.9 to -7. Unlike RoundPoint it answers 0, not a limit, for
// values outside the int range.
int Truncate(double v) {
  if (!std::isfinite(v) || v >= 2147483647.0 || v <= -2147483648.0) return 0;
  return static_cast<int>(v);
}

// Integer point i (1 to 4) and its double twin.
void SetPoint(CGraffity& g, int i, const FPoint& p) {
  // Points count from 1, so point 2 goes to points[2] and points[3]. Only the integer array is
  // written here; the doubles need SetPrecise.
  g.points[(i - 1) * 2] = RoundPoint(p.x);
  g.points[(i - 1) * 2 + 1] = RoundPoint(p.y);
}

void SetPrecise(CGraffity& g, int i, double x, double y) {
  g.precise[(i - 1) * 2] = x;
  g.precise[(i - 1) * 2 + 1] = y;
}

// Callers that pass g.type[0] keep the category as it is; ImportGraphicObject sets it to 1 or 8
// once the reading has succeeded.
void SetType(CGraffity& g, int category, int shape, int variant) {
  g.type[0] = category;
  g.type[1] = shape;
  g.type[2] = variant;
}

// The model type only has to be present: an unknown one still enters the QB4400 branch and falls
// back from there.
bool IsQb(const TDicomString& creator, const TDicomString& model) {
  return !creator.IsNull() && SameNoCase(creator.Value(), kQbCreator) && !model.IsNull();
}

// The first point is the centre, the second lies on the circle. Centre (10, 20) with (13, 24)
// gives radius 5 and the box 5, 15, 15, 25.
bool ReadCircle(CGraffity& g, const std::vector<FPoint>& p) {
  if (p.size() != 2) return false;
  const double r = std::hypot(p[1].x - p[0].x, p[1].y - p[0].y);
  SetType(g, g.type[0], 3, 0);
  const int left = Truncate(p[0].x - r), right = Truncate(p[0].x + r);
  const int top = Truncate(p[0].y - r), bottom = Truncate(p[0].y + r);
  g.points[0] = left, g.points[1] = top, g.points[2] = right, g.points[3] = bottom;
  const int cx = Truncate(p[0].x), cy = Truncate(p[0].y);
  // Left, right, top and bottom ends, the order in which an ellipse lists its axis ends. They use
  // the truncated numbers, so they lie exactly on the integer box.
  SetPrecise(g, 1, left, cy);
  SetPrecise(g, 2, right, cy);
  SetPrecise(g, 3, cx, top);
  SetPrecise(g, 4, cx, bottom);
  return true;
}

// Takes the two ends of the major axis, then the two of the minor axis. (0, 5), (10, 5), (5, 2),
// (5, 8) give the box 0, 2, 10, 8; the precise points keep all four ends unrounded.
bool ReadEllipse(CGraffity& g, const std::vector<FPoint>& p) {
  if (p.size() != 4) return false;
  SetType(g, g.type[0], 3, 0);
  g.points[0] = RoundPoint(p[0].x), g.points[1] = RoundPoint(p[2].y);
  g.points[2] = RoundPoint(p[1].x), g.points[3] = RoundPoint(p[3].y);
  for (int i = 0; i < 4; ++i) SetPrecise(g, i + 1, p[static_cast<std::size_t>(i)].x, p[static_cast<std::size_t>(i)].y);
  return true;
}

// Uses the first point and ignores further ones.
bool ReadPoint(CGraffity& g, const std::vector<FPoint>& p) {
  if (p.empty()) return false;
  SetType(g, g.type[0], 4, g.type[2]);
  SetPoint(g, 1, p[0]);
  return true;
}

// Shape 11 is filled, 10 is not; variant 5 has straight segments, 0 is interpolated. The points go
// into the spline as doubles and the integer points stay untouched. ExportGraffity writes only
// variant 5 back.
bool ReadPolyline(CGraffity& g, const std::vector<FPoint>& p, const std::wstring& filled,
                  bool interpolated) {
  if (p.size() < 2) return false;
  SetType(g, g.type[0], filled == L"Y" ? 11 : 10, interpolated ? 0 : 5);
  // A last point exactly equal to the first is not inserted but becomes the closed flag: A, B, C,
  // A gives three points and a closed spline.
  const bool closed = p.back() == p.front();
  const std::size_t n = closed ? p.size() - 1 : p.size();
  for (std::size_t i = 0; i < n; ++i) g.spline.InsertPoint(g.spline.GetCount(), S2dPoint(p[i].x, p[i].y));
  if (closed) g.spline.SetClosed(true);
  return true;
}

// Lays the stored font over the graffity's own: a part that is missing or cannot be converted
// leaves the present setting alone.
void ApplyQbFont(CGraffity& g, const STextObjectModule& o) {
  if (o.qbFont.IsNull()) return;
  SWinFontModule win;
  if (!win.SetFromQB4400(&o.qbFont)) return;
  std::wstring face;
  if (win.GetFaceName(&face)) {
    std::size_t i = 0;
    // Stops one short of the array size so that the terminator below has room; longer face names
    // are cut.
    for (; i < face.size() && i + 1 < std::size(g.font.lfFaceName); ++i) g.font.lfFaceName[i] = face[i];
    g.font.lfFaceName[i] = 0;
  }
  // A negative lfHeight asks Windows for the character height instead of the cell height, so 12
  // and -12 both become -12.
  if (!win.height.IsNull()) g.font.lfHeight = -std::abs(win.height.Value());
  if (!win.style.IsNull()) {
    const int style = win.style.Value();
    // The style is a bit set: 5, for example, is 4 + 1 and gives weight 700 with underline.
    g.font.lfWeight = (style & 1) ? 700 : 400;
    g.font.lfItalic = (style & 2) ? 1 : 0;
    g.font.lfUnderline = (style & 4) ? 1 : 0;
    g.font.lfStrikeOut = (style & 8) ? 1 : 0;
  }
}

// The last step of an import, since the list receives a copy. A missing number becomes -1, which
// ExportGraffityThroughVisualizer later refuses.
void Finish(CGraffity& g, const TDicomInt& exportId, GraffityList& target) {
  psgraphics::ExportId(g) = exportId.IsNull() ? -1 : exportId.Value();
  g.color = psgraphics::kImportedColor;
  target.push_back(g);
}

// Both fields carry the same number; the import reads it back from ownedNumber.
void Ids(SGraphicObjectModule& m, int exportId) {
  m.displayOnly.Set(L"N");
  m.ownedNumber.Set(exportId);
  m.cardelleExportId.Set(exportId);
}

void Ids(STextObjectModule& m, int exportId) {
  m.displayOnly.Set(L"N");
  m.ownedNumber.Set(exportId);
  m.cardelleExportId.Set(exportId);
}

// The reverse of SetPoint, with the same count from 1. It reads the integer points, so what is
// exported through it lies on whole pixels.
FPoint PointOf(const CGraffity& g, int i) {
  return {static_cast<double>(g.points[(i - 1) * 2]), static_cast<double>(g.points[(i - 1) * 2 + 1])};
}

// The point count is taken from the same vector as the data so the two cannot disagree. The type
// is POLYLINE for each shape written here; the model type set by the caller tells them apart.
void Graphic(SGraphicObjectModule& m, const std::vector<FPoint>& points, const wchar_t* filled) {
  m.graphicAnnotationUnits.Set(L"PIXEL");
  m.graphicDimensions.Set(2);
  m.graphicData.Set(points);
  m.numberOfGraphicPoints.Set(static_cast<int>(points.size()));
  m.graphicType.Set(L"POLYLINE");
  m.graphicFilled.Set(filled);
}

}  // namespace

// Variant 8 is stored as "0" and variant 9 as "1" in the second field of a spine label's text.
bool IsSpineLabelGraffity(const CGraffity& g) { return g.type[2] == 8 || g.type[2] == 9; }

// DICOM assigns private elements to the creator named in their block, so the creators must
// accompany the private values; without the QB4400 one, IsQb would not recognise the object on
// import.
void SetGraphicObjectCreators(SGraphicObjectModule& m) {
  m.privateCreator.Set(kYqCreator);
  m.qb4400Creator.Set(kQbCreator);
  m.cardelleCreator.Set(kCardelleCreator);
}

void SetTextObjectCreators(STextObjectModule& m) {
  m.privateCreator.Set(kYqCreator);
  m.qb4400Creator.Set(kQbCreator);
  m.cardelleCreator.Set(kCardelleCreator);
}

// Works in two steps, description to winFont and winFont to qbFont, and stops at the first
// failure. ExportGraffity ignores the result, so a font that cannot be converted does not stop an
// export. Only weights from 700 count as bold; 600 is written as normal.
bool SetTextObjectFont(STextObjectModule& m, const CGraffity& g) {
  AnnotationFontDescription d;
  d.faceName = g.font.lfFaceName;
  d.height = g.font.lfHeight;
  d.bold = g.font.lfWeight >= 700;
  d.italic = g.font.lfItalic;
  d.underline = g.font.lfUnderline;
  d.strikeOut = g.font.lfStrikeOut;
  d.color = static_cast<int>(g.color);
  if (!m.winFont.SetFromFontDescription(&d)) return false;
  return m.winFont.ConvertToQB4400(&m.qbFont);
}

// The list changes only when true is returned.
bool ImportGraphicObject(const SGraphicObjectModule& o, GraffityList& target) {
  CGraffity g;
  g.gspsCoordinates = true;
  const std::vector<FPoint>& p = o.graphicData.Value();
  // Points outside the integer range or not numbers drop the object.
  for (const FPoint& q : p)
    if (!std::isfinite(q.x) || !std::isfinite(q.y) || std::fabs(q.x) > 2147483647.0 ||
        std::fabs(q.y) > 2147483647.0)
      return false;
  const std::wstring type = o.graphicType.Value();
  bool read = false;
  // A model type whose point count does not fit leaves read false, so the plain graphic type below
  // gets its turn.
  if (IsQb(o.qb4400Creator, o.qb4400ModelType)) {
    const std::wstring model = o.qb4400ModelType.Value();
    if (model == L"ANGLE" && p.size() == 3) {
      SetType(g, 1, 8, 0);
      // The vertex, the middle point, is stored twice, as points 2 and 3. The export requires
      // these two to be equal and writes points 1, 2 and 4.
      SetPoint(g, 1, p[0]), SetPoint(g, 2, p[1]), SetPoint(g, 3, p[1]), SetPoint(g, 4, p[2]);
      read = true;
    } else if (model == L"LINE" && p.size() == 2) {
      SetType(g, 1, 1, 0);
      SetPoint(g, 1, p[0]), SetPoint(g, 2, p[1]);
      read = true;
    } else if (model == L"OVAL") {
      // The model type covers both forms, so the graphic type decides between two points for a
      // circle and four for an ellipse.
      if (SameNoCase(type, L"CIRCLE") && ReadCircle(g, p)) read = true;
      if (!read && SameNoCase(type, L"ELLIPSE")) read = ReadEllipse(g, p);
    } else if (model == L"POLYGON") {
      read = ReadPolyline(g, p, o.graphicFilled.Value(), false);
    } else if (model == L"INTERPOLATED") {
      read = ReadPolyline(g, p, o.graphicFilled.Value(), true);
    } else if (model == L"RECT" && p.size() == 5) {
      // Points 0 and 2 of the closed outline are opposite corners; the swaps keep left and top the
      // smaller values whichever corner came first.
      int l = Truncate(p[0].x), t = Truncate(p[0].y), r = Truncate(p[2].x), b = Truncate(p[2].y);
      if (l > r) std::swap(l, r);
      if (t > b) std::swap(t, b);
      SetType(g, 1, 2, 0);
      g.points[0] = l, g.points[1] = t, g.points[2] = r, g.points[3] = b;
      read = true;
    } else if (model == L"XREF") {
      // Returns at once, so the outline is not picked up by its plain graphic type either.
      return false;
    } else {
      DebugTrace(L"Unknown QB4400 model type: \"%s\"\n", model.c_str());
    }
    if (read) {
      // Category 1 is what the export demands for lines, angles and points. The label is taken
      // over only for QB4400 objects.
      g.type[0] = 1;
      g.value = o.label.Value();
      psgraphics::LabelTaken(g) = true;
    }
  }
  if (!read) {
    if (SameNoCase(type, L"ELLIPSE"))
      read = ReadEllipse(g, p);
    else if (SameNoCase(type, L"CIRCLE"))
      read = ReadCircle(g, p);
    else if (SameNoCase(type, L"POLYLINE"))
      read = ReadPolyline(g, p, o.graphicFilled.Value(), false);
    else if (SameNoCase(type, L"INTERPOLATED"))
      read = ReadPolyline(g, p, o.graphicFilled.Value(), true);
    else if (SameNoCase(type, L"POINT"))
      read = ReadPoint(g, p);
    else
      DebugTrace(L"Unknown GSPS graphic type: \"%s\"\n", type.c_str());
    // Category 8 marks objects known only by their plain graphic type.
    if (read) g.type[0] = 8;
  }
  if (!read) return false;
  Finish(g, o.ownedNumber, target);
  return true;
}

// Answers true for every object: whatever its model type does not settle becomes plain text.
bool ImportTextObject(const STextObjectModule& o, GraffityList& target) {
  CGraffity g;
  g.gspsCoordinates = true;
  const FPoint tl = o.boundingBoxTopLeft.Value(), br = o.boundingBoxBottomRight.Value();
  const FPoint anchor = o.anchorPoint.Value();
  bool read = false;
  if (IsQb(o.qb4400Creator, o.qb4400ModelType)) {
    const std::wstring model = o.qb4400ModelType.Value();
    if (model == L"ARROW") {
      SetType(g, 2, 6, 0);
      // The start is the centre of the box. The export writes a box one pixel wide, so a start x
      // of 100 comes back as (100 + 101) / 2 = 100 in integer division.
      g.points[0] = (RoundPoint(tl.x) + RoundPoint(br.x)) / 2;
      g.points[1] = (RoundPoint(tl.y) + RoundPoint(br.y)) / 2;
      SetPoint(g, 2, anchor);
      read = true;
    } else if (model == L"TEXT") {
      SetType(g, 2, 5, 0);
      g.value = o.unformattedTextValue.Value();
      SetPoint(g, 1, tl), SetPoint(g, 2, br);
      g.textLocation[0] = RoundPoint(tl.x), g.textLocation[1] = RoundPoint(tl.y);
      g.fitText = true;
      read = true;
    } else if (model == L"PIXELPOINT") {
      // Without an anchor there is no position to read, and the object ends up as plain text
      // below.
      if (!o.anchorPoint.IsNull()) {
        SetType(g, 1, 4, 0);
        SetPoint(g, 1, anchor);
        g.value = o.label.Value();
        psgraphics::LabelTaken(g) = true;
        read = true;
      }
    } else if (model == L"SPINELABEL") {
      std::vector<std::wstring> parts;
      const std::wstring text = o.unformattedTextValue.Value();
      std::size_t start = 0;
      // Splits at each ":~:", whose length is the 3 added to start. "L4:~:1:~:2:~:" gives "L4",
      // "1", "2" and an empty last part; three parts are enough.
      while (true) {
        const std::size_t at = text.find(L":~:", start);
        parts.push_back(text.substr(start, at == std::wstring::npos ? std::wstring::npos : at - start));
        if (at == std::wstring::npos) break;
        start = at + 3;
      }
      if (parts.size() >= 3) {
        const int index = SpineLabelIndex(parts[0]);
        if (index < 27) {
          // Any other second field gives variant 0, which IsSpineLabelGraffity does not accept, so
          // such a label is not exported again.
          SetType(g, 5, 5, parts[1] == L"0" ? 8 : parts[1] == L"1" ? 9 : 0);
          // std::stoi throws on text that is no number or is out of range; the label is then kept
          // with the value 0.
          try {
            psgraphics::SpineValue(g) = std::stoi(parts[2]);
          } catch (...) {
            psgraphics::SpineValue(g) = 0;
          }
          // The text is built anew from the index instead of being copied from the file.
          g.value = SpineLabelText(index, false, true);
          g.textLocation[0] = RoundPoint(anchor.x), g.textLocation[1] = RoundPoint(anchor.y);
          SetPoint(g, 1, tl), SetPoint(g, 2, br);
          g.spineLabel = index;
          g.spineFull = true;
          read = true;
        }
      }
    } else {
      DebugTrace(L"Unknown QB4400 Text object model type: \"%s\"\n", model.c_str());
    }
    // Only objects read by their model type take the stored font; plain text keeps the graffity's
    // own.
    if (read) ApplyQbFont(g, o);
  }
  if (!read) {
    SetType(g, 2, 5, 0);
    g.owner = 1;
    g.value = o.unformattedTextValue.Value();
    SetPoint(g, 1, tl), SetPoint(g, 2, br);
    // Without a justification the text sits at the anchor, or at the box's top left when there is
    // no anchor; with neither, the location stays unset. With a justification the box counts and
    // the text is fitted to it.
    if (o.boundingBoxJustification.IsNull()) {
      const FPoint at = !o.anchorPoint.IsNull() ? anchor : tl;
      if (!o.anchorPoint.IsNull() || !o.boundingBoxTopLeft.IsNull())
        g.textLocation[0] = RoundPoint(at.x), g.textLocation[1] = RoundPoint(at.y);
    } else {
      g.textLocation[0] = RoundPoint(tl.x), g.textLocation[1] = RoundPoint(tl.y);
      const std::wstring j = o.boundingBoxJustification.Value();
      if (j == L"CENTER") g.fontAlign = 1;
      if (j == L"LEFT") g.fontAlign = 0;
      if (j == L"RIGHT") g.fontAlign = 2;
      g.fitText = true;
    }
  }
  Finish(g, o.ownedNumber, target);
  return true;
}

// The result and created are separate answers. created is written only on the paths that call
// made, so the caller must initialise it. Point and arrow return false even after adding a text
// object, as the given module stays unused.
bool ExportGraffity(const CGraffity& g, STextObjectModule* text, SGraphicObjectModule* graphic,
                    SGraphicAnnotationSequenceModule* annotation, int exportId, bool* created) {
  const int category = g.type[0], shape = g.type[1], variant = g.type[2];
  auto made = [created](bool v) {
    if (created) *created = v;
  };
  switch (shape) {
    case 1:
      if (category != 1 || variant != 0 || !graphic) return false;
      SetGraphicObjectCreators(*graphic);
      Graphic(*graphic, {PointOf(g, 1), PointOf(g, 2)}, L"N");
      graphic->qb4400ModelType.Set(L"LINE");
      graphic->measurementKind.Set(L"DISTANCE");
      graphic->label.Set(g.value);
      Ids(*graphic, exportId);
      made(true);
      return true;
    case 2: {
      if (!graphic) return false;
      // Five points, the first repeated to close the outline; the import reads points 0 and 2 back
      // as the corners.
      const double x1 = g.points[0], y1 = g.points[1], x2 = g.points[2], y2 = g.points[3];
      SetGraphicObjectCreators(*graphic);
      // Units and dimensions as for every graphic object: without them it is invalid.
      Graphic(*graphic, {{x1, y1}, {x2, y1}, {x2, y2}, {x1, y2}, {x1, y1}}, L"N");
      graphic->qb4400ModelType.Set(L"RECT");
      graphic->measurementKind.Set(L"ROI");
      Ids(*graphic, exportId);
      graphic->label.Set(g.value);
      made(true);
      return true;
    }
    case 3:
      if (!graphic) return false;
      // The outline must already be in the module: its point count tells ellipse (4) from circle
      // (2), and any other count leaves the module untouched.
      if (graphic->graphicData.Count() == 4 || graphic->graphicData.Count() == 2) {
        SetGraphicObjectCreators(*graphic);
        graphic->qb4400ModelType.Set(L"OVAL");
        graphic->measurementKind.Set(graphic->graphicData.Count() == 4 ? L"ROI_ELLIPSE" : L"ROI_CIRCLE");
        Ids(*graphic, exportId);
        graphic->label.Set(g.value);
      }
      return false;
    case 4: {
      // Checked before the allocation, so a refusal leaves nothing to free.
      if (category != 1 || !annotation) return false;
      auto* t = new STextObjectModule;
      SetTextObjectCreators(*t);
      t->anchorPointUnits.Set(L"PIXEL");
      t->anchorPoint.Set(PointOf(g, 1));
      t->anchorPointVisibility.Set(L"Y");
      t->displayOnly.Set(L"N");
      t->qb4400ModelType.Set(L"PIXELPOINT");
      t->measurementKind.Set(L"PROBE");
      t->label.Set(g.value);
      t->cardelleExportId.Set(exportId);
      t->ownedNumber.Set(exportId);
      SetTextObjectFont(*t, g);
      annotation->textObjects.AddItem(t);
      made(true);
      return false;
    }
    case 5:
      if (!text) return false;
      if (category == 2) {
        // Adds only creators, type, numbers and font; the text, the box and their units are not
        // set here.
        SetTextObjectCreators(*text);
        text->qb4400ModelType.Set(L"TEXT");
        text->measurementKind.Set(L"TEXT");
        Ids(*text, exportId);
        SetTextObjectFont(*text, g);
        return false;
      }
      if (category == 5 && IsSpineLabelGraffity(g)) {
        SetTextObjectCreators(*text);
        text->boundingBoxUnits.Set(L"PIXEL");
        text->anchorPointUnits.Set(L"PIXEL");
        text->boundingBoxTopLeft.Set(PointOf(g, 1));
        text->boundingBoxBottomRight.Set(PointOf(g, 2));
        text->anchorPoint.Set({static_cast<double>(g.textLocation[0]), static_cast<double>(g.textLocation[1])});
        text->boundingBoxJustification.Set(L"CENTER");
        text->anchorPointVisibility.Set(L"N");
        text->qb4400ModelType.Set(L"SPINELABEL");
        text->displayOnly.Set(L"N");
        text->measurementKind.Set(L"SPINELABEL");
        // Unlike the other shapes, a spine label carries its number in ownedNumber alone, which is
        // why Ids is not used.
        text->cardelleExportId.SetNull(true);
        text->ownedNumber.Set(exportId);
        // "L4" with variant 9 and value 2 becomes "L4:~:1:~:2:~:", the form ImportTextObject
        // splits. The const_cast is needed only because SpineValue returns a writable reference;
        // the value is just read.
        text->unformattedTextValue.Set(plat::Format(L"%s:~:%d:~:%d:~:", g.value.c_str(), variant == 9 ? 1 : 0,
                                                    psgraphics::SpineValue(const_cast<CGraffity&>(g))));
        SetTextObjectFont(*text, g);
        made(true);
        return true;
      }
      return false;
    case 6: {
      if (category != 2 || !annotation) return false;
      auto* t = new STextObjectModule;
      SetTextObjectCreators(*t);
      t->boundingBoxUnits.Set(L"PIXEL");
      t->anchorPointUnits.Set(L"PIXEL");
      const FPoint p1 = PointOf(g, 1);
      t->boundingBoxTopLeft.Set(p1);
      t->boundingBoxBottomRight.Set({p1.x + 1, p1.y + 1});
      t->anchorPoint.Set(PointOf(g, 2));
      t->boundingBoxJustification.Set(L"LEFT");
      t->anchorPointVisibility.Set(L"Y");
      t->qb4400ModelType.Set(L"ARROW");
      t->measurementKind.Set(L"MARKER");
      Ids(*t, exportId);
      SetTextObjectFont(*t, g);
      annotation->textObjects.AddItem(t);
      return false;
    }
    case 8:
      // Two lines that do not meet in one vertex cannot be written as three points.
      if (category != 1 || variant != 0 || !graphic || !(PointOf(g, 2) == PointOf(g, 3))) return false;
      SetGraphicObjectCreators(*graphic);
      Graphic(*graphic, {PointOf(g, 1), PointOf(g, 2), PointOf(g, 4)}, L"N");
      graphic->qb4400ModelType.Set(L"ANGLE");
      graphic->measurementKind.Set(L"ANGLE");
      graphic->label.Set(g.value);
      Ids(*graphic, exportId);
      made(true);
      return true;
    case 10:
    case 11: {
      // Interpolated curves (variant 0) are refused here, as are splines with fewer than two
      // points.
      if (!graphic || variant != 5 || g.spline.GetCount() < 2) return false;
      std::vector<FPoint> points;
      for (int i = 0; i < g.spline.GetCount(); ++i) {
        // Spline points keep their fractions, unlike those read through PointOf.
        const S2dPoint p = g.spline.GetPoint(i);
        points.push_back({p.x, p.y});
      }
      SetGraphicObjectCreators(*graphic);
      Graphic(*graphic, points, shape == 11 ? L"Y" : L"N");
      graphic->qb4400ModelType.Set(L"POLYGON");
      graphic->measurementKind.Set(L"ROI_POLYGON");
      Ids(*graphic, exportId);
      graphic->label.Set(g.value);
      made(false);
      return true;
    }
    default:
      return false;
  }
}

// Null switches the visualizer export off again. The factory must outlive its use here.
void SetGraffityVisualizerFactory(IGraffityVisualizerFactory* factory) { g_visualizers = factory; }

bool ExportGraffityThroughVisualizer(long context1, const CGraffity& graffity, long context2,
                                     int imageWidth, int imageHeight) {
  if (graffity.type[0] == 9 || !g_visualizers) return false;
  const std::shared_ptr<CGraffityVisualizer> visualizer = g_visualizers->GetVisualizer(graffity);
  if (!visualizer) return false;
  // ExportId needs a writable graffity, hence the copy.
  CGraffity copy = graffity;
  const int exportId = psgraphics::ExportId(copy);
  // Graffities without a positive number, such as imported ones left at -1, are not exported, nor
  // are those in other coordinates.
  if (exportId <= 0 || !graffity.gspsCoordinates) return false;
  // The record points at the caller's graffity, so a visualizer must not keep it beyond the call.
  SGraffityExportRecord record{&graffity, context1, context2, imageWidth, imageHeight, exportId};
  return visualizer->ExportToPresentation(record);
}
