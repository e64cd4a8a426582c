// 3D anchors: labelled points in patient space with an optional measurement sphere, their
// stored form in a control section, and the measured link between two anchors.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "platform/ui/gdi.h"
#include "viewer/model/geometry.h"

class CBasicControlSection;

// The print page's graphic record, as the anchor fills it (the page editor owns the rest).
struct CPPDoc {
  struct SGraphic {
    std::int32_t kind = 0;
    std::uint32_t flags = 0;
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::uint32_t colour = 0;
    double sizeX = 0;
    double sizeY = 0;
    double size = 0;
  };
};

class C3dAnchor {
 public:
  C3dAnchor();
  // The id and, from the template, everything but the two maps.
  explicit C3dAnchor(int id, const C3dAnchor* templ = nullptr);
  C3dAnchor(const C3dAnchor&) = default;
  C3dAnchor& operator=(const C3dAnchor&) = default;
  virtual ~C3dAnchor() = default;

  void SetDefaultFont();
  // Both empty the text cache (the diameter only when it changes).
  void SetLocation(const S3dPoint& point);
  void SetMeasurementDiameter(double millimetres);

  plat::ui::Point GetTextOffsetFor(const void* key) const;
  void SetTextOffsetFor(const void* key, int x, int y);
  std::wstring GetCachedText(const void* key) const;
  void SetCachedText(const void* key, const std::wstring& text);
  // Null empties the whole cache.
  void EraseCachedText(const void* key);

  bool Load(CBasicControlSection* section, bool* active = nullptr);
  void Save(CBasicControlSection* section, bool active) const;
  void FillPrintGraphic(double x, double y, CPPDoc::SGraphic& record) const;

  int id = 0;
  S3dPoint location;
  int textOffsetX = 0;
  int textOffsetY = 0;
  std::wstring label;
  std::uint32_t colour = 0;
  plat::ui::win::LOGFONT font;
  bool attachMeasurement = false;
  double measurementDiameter = 50.0;
  bool showMeasurement = true;
  std::map<const void*, plat::ui::Point> textOffsets;
  std::map<const void*, std::wstring> textCache;
};

struct S3dAnchorLink {
  int from = -1;
  int to = -1;
  int textOffsetX = 0;
  int textOffsetY = 0;

  bool Joins(int a, int b) const { return (from == a && to == b) || (from == b && to == a); }
  // "AnchorID_From", "AnchorID_To", "Text Offset".
  void Load(CBasicControlSection* section);
  void Save(CBasicControlSection* section) const;
};

// The 18 colours of new anchors (red in the low byte).
std::uint32_t GetAnchorColourByIndex(int index);
