// Presentation-state graphics: the simple items measurement graphics describe their shapes
// with (lines, marks, rectangles, circles, arrows, dashed outlines), the emitter that turns an
// item into a graphic object of the graphic annotation, the text-object maker, and GSPSDC, the
// device context that measures texts when no painting one is at hand.
#pragma once

#include <string>
#include <vector>

#include "platform/ui/dc.h"
#include "platform/ui/gdi.h"
#include "viewer/model/geometry.h"

class CGraffity;

struct GSPSItem {
  // 0 point (no object), 1 polyline, 2 circle, 3 ellipse, 4 filled polyline, 5 filled
  // interpolated curve, 6 interpolated curve.
  int kind = 1;
  std::vector<S2dPoint> points;
  std::wstring text;
  plat::ui::win::COLORREF colour = 0x00FFFFFF;
  unsigned char flag = 0;
  const CGraffity* graffityLink = nullptr;
};
using GSPSItemList = std::vector<GSPSItem>;

int AddGSPSLine(GSPSItemList& list, plat::ui::Point p0, plat::ui::Point p1,
                plat::ui::win::COLORREF colour);
// Two lines of the length crossing at the centre, turned 45 degrees from the direction; a zero
// direction adds nothing.
int AddGSPSXMark(GSPSItemList& list, plat::ui::Point centre, int length, plat::ui::Point direction,
                 plat::ui::win::COLORREF colour);
int AddGSPSLineWithXMarks(GSPSItemList& list, plat::ui::Point p0, plat::ui::Point p1,
                          plat::ui::win::COLORREF colour);
int AddGSPSRectOutline(GSPSItemList& list, const plat::ui::Rect& rect,
                       plat::ui::win::COLORREF colour);
int AddGSPSFilledRect(GSPSItemList& list, const plat::ui::Rect& rect,
                      plat::ui::win::COLORREF colour, bool outline);
int AddGSPSCircleOrEllipse(GSPSItemList& list, const plat::ui::Rect& rect);
int AddGSPSPointMark(GSPSItemList& list, plat::ui::Point point, plat::ui::win::COLORREF colour);
int AddGSPSPolyline(GSPSItemList& list, const plat::ui::Point* points, int count,
                    plat::ui::win::COLORREF colour, bool interpolated);
int AddGSPSPolygon(GSPSItemList& list, const plat::ui::Point* points, int count,
                   plat::ui::win::COLORREF colour, bool interpolated);
// 0 after adding the arrow's outline; 1, adding nothing, when tail and tip are equal.
int AddGSPSArrow(GSPSItemList& list, plat::ui::Point tail, plat::ui::Point tip, int size);
int AddGSPSDashedLine(GSPSItemList& list, plat::ui::Point p0, plat::ui::Point p1, int width,
                      int style, plat::ui::win::COLORREF colour, bool halo);
int AddGSPSDashedPolyline(GSPSItemList& list, const plat::ui::Point* points, int count,
                          int width, int style, plat::ui::win::COLORREF colour, bool halo);
struct SGSPSRotation {
  float cosine = 1, sine = 0;
  float cx = 0, cy = 0;
};
int AddGSPSDashedEllipse(GSPSItemList& list, const plat::ui::Rect& rect, int width, int style,
                         const SGSPSRotation* rotation);

// The graphic and text objects the emitter writes (the presentation-state module's graphic
// annotation items take them over).
struct SGSPSGraphicObject {
  std::wstring units = L"PIXEL";         // (0070,0005)
  int dimensions = 2;                    // (0070,0020)
  std::vector<S2dPoint> data;            // (0070,0021) count, (0070,0022)
  std::wstring type;                     // (0070,0023)
  std::wstring filled = L"N";            // (0070,0024)
  std::wstring creator = L"Tarvix_Yq";   // (0075,0010)
  std::wstring ownMark = L"Y";           // (0075,1005)
  int mark = 0;                          // (0075,1010)
};
struct SGSPSTextObject {
  std::wstring boxUnits = L"PIXEL";      // (0070,0003)
  std::wstring anchorUnits = L"PIXEL";   // (0070,0004)
  std::wstring text;                     // (0070,0006)
  S2dPoint topLeft, bottomRight;         // (0070,0010), (0070,0011)
  std::wstring justification;            // (0070,0012)
  S2dPoint anchor;                       // (0070,0014)
  std::wstring anchorVisibility = L"N";  // (0070,0015)
  std::wstring creator = L"Tarvix_Yq";
  std::wstring ownMark = L"Y";
  int mark = 0;
};

// Encodes a linked record's measurement into the object itself (answers true), or declines,
// possibly asking for the object to be dropped.
using GSPSMeasurementEncoder =
    bool (*)(const CGraffity& record, SGSPSGraphicObject& object,
             std::vector<SGSPSTextObject>& texts, std::vector<SGSPSGraphicObject>& graphics,
             int mark, bool& drop);

void InitGSPSGraphicObject(SGSPSGraphicObject& object, int mark);
// Appends the item's object (filled outlines closed), or nothing for a point item, an unknown
// kind or a dropped object.
void EmitGSPSGraphicObject(const GSPSItem& item, std::vector<SGSPSTextObject>& texts,
                           std::vector<SGSPSGraphicObject>& graphics, int mark,
                           GSPSMeasurementEncoder encoder = nullptr);
// Justification (flags & 3): 1 centred, 2 right, else left.
void MakeGSPSTextObject(SGSPSTextObject& object, const std::wstring& text,
                        const plat::ui::Rect& box, int mark, int flags);

// A memory device context for measuring texts, compatible with the first monitor's (else the
// screen's).
class GSPSDC : public plat::ui::Dc {
 public:
  GSPSDC();
  ~GSPSDC();
  GSPSDC(const GSPSDC&) = delete;
  GSPSDC& operator=(const GSPSDC&) = delete;
};

struct SGspsObject;
class IGraffityVisualizer;

// The objects of a measurement graphic's presentation-state drawing (its recorded objects in
// order, through the builders and the emitter): graphic objects, then its labels as text
// objects, every one with the mark. False when the graphic records nothing.
bool ExportMeasurementGraphic(IGraffityVisualizer& graphic, const plat::ui::Rect& bounds,
                              int mark, std::vector<SGSPSGraphicObject>& graphics,
                              std::vector<SGSPSTextObject>& texts);
// One recorded object as items (texts give none).
int AddGSPSObject(GSPSItemList& list, const SGspsObject& object);
