// The slice's spacing and ultrasound calibration regions.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cwctype>

#include "viewer/foundation/control_section.h"
#include "viewer/model/modality.h"
#include "viewer/model/slice.h"

namespace {

// Text that does not start with a number gives 0, so callers cannot tell a missing value from a
// real zero.
double Number(const std::wstring& text) { return std::wcstod(text.c_str(), nullptr); }

std::wstring Trim(const std::wstring& s) {
  std::size_t b = 0, e = s.size();
  while (b < e && std::iswspace(s[b])) ++b;
  while (e > b && std::iswspace(s[e - 1])) --e;
  return s.substr(b, e - b);
}

// Drops the fraction towards zero: -2.7 gives -2. NaN, infinities and values beyond the int range
// give 0, because casting them to int would be undefined.
int TruncToInt(double v) {
  if (!std::isfinite(v) || v >= 2147483647.0 || v <= -2147483648.0) return 0;
  return static_cast<int>(std::trunc(v));
}

}  // namespace

// The first number is the spacing between rows: "0.5\0.4" sets y to 0.5 and x to 0.4. A single
// number goes to x and leaves y at 0, which returns false. The members are stored even then.
bool CSlice::ParseSpacing() {
  CLock hold(&GetSliceLock(), INFINITE);
  if (!m_section) return false;
  auto value = m_section->GetData(L"Pixel Spacing");
  if (!value) return false;
  // A comma marks a list of ultrasound regions instead of a spacing pair. The regions are stored,
  // but the false result stops ParseGeometry before it builds a patient position.
  if (value->find(L',') != std::wstring::npos) {
    ParseUltrasoundRegions(*value);
    return false;
  }
  const std::size_t slash = value->find(L'\\');
  double y = 0, x = 0;
  if (slash == std::wstring::npos) {
    x = Number(*value);
  } else {
    y = Number(value->substr(0, slash));
    x = Number(value->substr(slash + 1));
  }
  m_spacingX = m_firstReadSpacingX = x;
  m_spacingY = m_firstReadSpacingY = y;
  if (x == 0 || y == 0) return false;
  m_geometrySource = 3;
  return true;
}

void CSlice::ParseUltrasoundRegions(const std::wstring& value) {
  // Eleven comma-separated lists, one per field, each with one value per region separated
  // by "\". Every list is the text before the next ","; text after the eleventh is ignored.
  std::vector<std::wstring> lists;
  std::size_t start = 0;
  for (int i = 0; i < 11; ++i) {
    const std::size_t comma = start <= value.size() ? value.find(L',', start) : std::wstring::npos;
    if (comma == std::wstring::npos) {
      lists.emplace_back();
      // One past the end marks the value as used up. The remaining passes then add empty lists, so
      // indexes 0 to 10 exist below.
      start = value.size() + 1;
    } else {
      lists.push_back(value.substr(start, comma - start));
      start = comma + 1;
    }
  }
  // The first list decides the number of regions: "1\1\1" has two separators and gives 3. An empty
  // first list still gives one region.
  std::size_t count = 1;
  for (wchar_t c : lists[0]) count += c == L'\\';
  // The value of region r in a list: the text before the next "\", the last takes the rest.
  auto item = [&](const std::wstring& list, std::size_t r) {
    std::size_t from = 0;
    for (std::size_t i = 0; i < r; ++i) {
      const std::size_t at = list.find(L'\\', from);
      if (at == std::wstring::npos) return std::wstring();
      from = at + 1;
    }
    if (r + 1 == count) return list.substr(from);
    const std::size_t at = list.find(L'\\', from);
    return list.substr(from, at == std::wstring::npos ? std::wstring::npos : at - from);
  };
  std::vector<SUltrasoundRegion> regions(count);
  for (std::size_t r = 0; r < count; ++r) {
    SUltrasoundRegion& g = regions[r];
    // The order here must match lists 0 to 7 of the value.
    int* ints[] = {&g.format, &g.flags, &g.x0, &g.y0, &g.x1, &g.y1, &g.unitsX, &g.unitsY};
    for (int i = 0; i < 8; ++i) *ints[i] = TruncToInt(Number(item(lists[i], r)));
    g.flags &= 0xFFFF;
    g.deltaX = Number(item(lists[8], r));
    g.deltaY = Number(item(lists[9], r));
    // -1 stands for an absent value, and GetCalibratedSpacing skips a region with any other.
    // Without the test for blank text, it would read as 0.
    const std::wstring extra = Trim(item(lists[10], r));
    g.extra = extra.empty() ? -1 : TruncToInt(Number(extra));
  }
  m_regions = std::move(regions);
  m_geometrySource = 3;
}

// Returns millimetres per pixel when both axes agree to within about 1.2e-7, otherwise 0, since
// one number cannot describe unequal axes. An ultrasound slice with regions needs one that holds
// the whole rectangle; it does not fall back on the plain spacing.
double CSlice::GetCalibratedSpacing(const plat::ui::Rect& r) const {
  double sx = 0, sy = 0;
  if (m_modality == MODALITY_US && !m_regions.empty()) {
    const SUltrasoundRegion* candidate = nullptr;
    for (const auto& g : m_regions) {
      if (g.extra != -1 || g.format != 1 || g.unitsX != 3 || g.unitsY != 3) continue;
      if (!(g.deltaX > 0 && g.deltaY > 0)) continue;
      // Both ends are tested against both limits, borders included, so the rectangle may come with
      // left and right, or top and bottom, swapped.
      const bool inside = g.x0 <= r.left && r.left <= g.x1 && g.x0 <= r.right && r.right <= g.x1 &&
                          g.y0 <= r.top && r.top <= g.y1 && g.y0 <= r.bottom && r.bottom <= g.y1;
      if (!inside) continue;
      // The first fitting region is kept unless a later fitting one has bit 0 of its flags set;
      // the first such region wins and ends the search.
      if (!candidate || (g.flags & 1)) candidate = &g;
      if (g.flags & 1) break;
    }
    if (!candidate) return 0;
    // Unit code 3 is centimetres, so a delta of 0.05 becomes 0.5 mm.
    sx = candidate->deltaX * 10;
    sy = candidate->deltaY * 10;
  } else {
    sx = m_spacingX;
    sy = m_spacingY;
    if (!(sx > 0) || !(sy > 0)) return 0;
  }
  return sx > 0 && sy > 0 && std::fabs(sx - sy) <= 1.1920928955078125e-7 ? sx : 0;
}

// Region entries are joined by "; ". A delta of 0.05 with unit 3 is shown in millimetres: "Rgn 1
// (0,0,639,479): 0.50mm".
std::wstring CSlice::GetUltrasoundRegionText(bool useX) const {
  static const wchar_t* const kUnits[] = {L"N.A",     L"%",        L"dB",      L"mm",
                                          L"secs",    L"Hz",       L"dB//secs", L"cm//sec",
                                          L"cm2",     L"cm2//sec", L"cm3",     L"cm3//sec",
                                          L"degrees"};
  std::wstring out;
  for (std::size_t i = 0; i < m_regions.size(); ++i) {
    const SUltrasoundRegion& g = m_regions[i];
    const int unit = useX ? g.unitsX : g.unitsY;
    double delta = useX ? g.deltaX : g.deltaY;
    if (unit == 3) delta *= 10;
    const wchar_t* text = unit >= 0 && unit <= 12 ? kUnits[unit] : L"Unknown";
    wchar_t line[256];
    std::swprintf(line, 256, L"Rgn %d (%d,%d,%d,%d): %.2f%ls", static_cast<int>(i + 1), g.x0,
                  g.y0, g.x1, g.y1, delta, text);
    if (!out.empty()) out += L"; ";
    out += line;
  }
  return out;
}

namespace {

// Three or six numbers separated by "\"; false when fewer are given.
bool Numbers(const std::wstring& text, double* out, int count) {
  std::size_t start = 0;
  for (int i = 0; i < count; ++i) {
    if (start > text.size()) return false;
    const std::size_t at = text.find(L'\\', start);
    out[i] = Number(text.substr(start, at == std::wstring::npos ? std::wstring::npos : at - start));
    // Missing values fail, empty ones read as 0: with a count of 3, "1\2" returns false and "1\\3"
    // gives 1, 0, 3. On failure the caller's array may be partly filled.
    if (at == std::wstring::npos && i + 1 < count) return false;
    start = at == std::wstring::npos ? text.size() + 1 : at + 1;
  }
  return true;
}

S3dPoint Scaled(const S3dPoint& v, double f) { return {v.x * f, v.y * f, v.z * f}; }
S3dPoint Plus(const S3dPoint& a, const S3dPoint& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
S3dPoint Unit(S3dPoint v) {
  Normalize3(v);
  return v;
}

// The digits of a patient direction, strongest component first: x 1 (+) or 2 (-), y 5 (-) or
// 6 (+), z 3 (+) or 4 (-).
int DirectionCode(const S3dPoint& d) {
  struct Part {
    double magnitude;
    int digit;
  } parts[3] = {{std::fabs(d.x), d.x > 0 ? 1 : 2},
                {std::fabs(d.y), d.y < 0 ? 5 : 6},
                {std::fabs(d.z), d.z > 0 ? 3 : 4}};
  std::stable_sort(parts, parts + 3,
                   [](const Part& a, const Part& b) { return a.magnitude > b.magnitude; });
  int code = 0;
  for (const auto& p : parts) {
    // Components near zero add no digit: (0.9, 0.1, 0) gives 16, a pure +z direction gives 3 and a
    // zero vector gives 0.
    if (p.magnitude > 1e-6) code = code * 10 + p.digit;
  }
  return code;
}

}  // namespace

// Needs the width and height to be set already, as they scale the row and column vectors. Any
// missing or short attribute leaves m_geometryParsed false, so a later call tries again.
bool CSlice::ParseGeometry() {
  CLock hold(&GetSliceLock(), INFINITE);
  if (m_geometryParsed) return true;
  if (!m_section) return false;
  if (!ParseSpacing()) return false;
  auto orientation = m_section->GetData(L"Image Orientation (Patient)");
  if (!orientation) return false;
  double o[6];
  if (!Numbers(*orientation, o, 6)) return false;
  auto position = m_section->GetData(L"Image Position Patient");
  if (!position) return false;
  double p[3];
  if (!Numbers(*position, p, 3)) return false;
  // The row and column vectors span the whole image, not one pixel: 512 columns at 0.5 mm give a
  // row vector 256 mm long. The pixel conversions below rely on this.
  const S3dPoint row = Scaled(Unit({o[0], o[1], o[2]}), GetWidth() * m_spacingX);
  const S3dPoint column = Scaled(Unit({o[3], o[4], o[5]}), GetHeight() * m_spacingY);
  m_position.Set({p[0], p[1], p[2]}, row, column, m_section->GetDoubleData(L"Slice Thickness"));
  m_geometryParsed = true;
  // Saved before any flip or turn. FlipGeometry and TurnGeometry change m_position and leave this
  // copy alone.
  m_firstReadPosition = m_position;
  m_firstReadWidth = GetWidth();
  m_firstReadHeight = GetHeight();
  DerivePlane();
  return false;
}

// Must follow each change of the position's vectors, or the classes and edge labels would still
// describe the old orientation.
void CSlice::DerivePlane() {
  m_position.Recompute();
  m_orientationClass = m_position.GetOrientationClass();
  m_planeClass = m_position.GetPlaneClass();
  if (Length3(m_position.Normal()) > 0 && m_edgeLabelsOn) {
    const S3dPoint r = Unit(m_position.Row()), c = Unit(m_position.Column());
    // Labels 0 and 1 belong to the start and end of a row, 2 and 3 to the start and end of a
    // column; a start edge faces against the vector, hence the -1.
    m_edgeLabels[0] = DirectionCode(Scaled(r, -1));
    m_edgeLabels[1] = DirectionCode(r);
    m_edgeLabels[2] = DirectionCode(Scaled(c, -1));
    m_edgeLabels[3] = DirectionCode(c);
  }
}

void CSlice::UpdateGeometry() {
  CLock hold(&GetSliceLock(), INFINITE);
  // Read before ParseGeometry, which may set the flag. If an earlier call had already parsed the
  // geometry, the flips and the turn below are not applied again.
  const bool hadGeometry = m_geometryParsed;
  ParseGeometry();
  if (hadGeometry) return;
  m_displayOrientation.Clear();
  m_displayOrientation.flipHorizontal = m_pixelOrientation.flipHorizontal;
  m_displayOrientation.flipVertical = m_pixelOrientation.flipVertical;
  // ParseGeometry has to run before this choice, because the other branch tests the orientation
  // class that DerivePlane sets.
  if (!m_orientationMode) {
    if (m_pixelOrientation.flipHorizontal) FlipHorizontally();
    if (m_pixelOrientation.flipVertical) FlipVertically();
    if (m_turnRequested) {
      TurnQuarter();
      if (m_pixelOrientation.flipHorizontal) FlipHorizontally();
      if (m_pixelOrientation.flipVertical) FlipVertically();
    }
  } else if (m_orientationClass == 2 && m_pixelOrientation.flipHorizontal && !m_turnRequested) {
    FlipHorizontally();
  }
  m_orientationInitialised = true;
}

// Moves the origin to the far end of the flipped axis and reverses that axis, so the slice covers
// the same patient area. Origin (0,0,0) with row (256,0,0) becomes origin (256,0,0) with row
// (-256,0,0); a second flip restores it.
void CSlice::FlipGeometry(bool horizontal) {
  const S3dPoint& v = horizontal ? m_position.Row() : m_position.Column();
  const S3dPoint origin = Plus(m_position.Origin(), v);
  const S3dPoint flipped = Scaled(v, -1);
  m_position.Set(origin, horizontal ? flipped : m_position.Row(),
                 horizontal ? m_position.Column() : flipped, m_position.Thickness());
  DerivePlane();
}

// A clockwise quarter turn: the old bottom left corner becomes the origin and the old left edge,
// read upwards, becomes the top row. PixelToPatient stays correct only if the pixel width and
// height are swapped too.
void CSlice::TurnGeometry() {
  const S3dPoint oldRow = m_position.Row(), oldColumn = m_position.Column();
  m_position.Set(Plus(m_position.Origin(), oldColumn), Scaled(oldColumn, -1), oldRow,
                 m_position.Thickness());
  DerivePlane();
}

// Adds fractions of the spanning vectors to the origin: column 128 of 512 on a 256 mm row lies 64
// mm along it. Fractional and outside positions work too; an empty image gives the origin instead
// of dividing by zero.
S3dPoint CSlice::PixelToPatient(double column, double row) const {
  CLock hold(&GetSliceLock(), INFINITE);
  const int w = GetWidth(), h = GetHeight();
  if (w == 0 || h == 0) return m_position.Origin();
  return Plus(m_position.Origin(), Plus(Scaled(m_position.Row(), column / w),
                                        Scaled(m_position.Column(), row / h)));
}

// Uses the geometry and size as first read, so its pixel positions are those before any flip or
// turn.
S3dPoint CSlice::PixelToPatientFirstRead(double column, double row) const {
  CLock hold(&GetSliceLock(), INFINITE);
  const int w = m_firstReadWidth, h = m_firstReadHeight;
  if (w == 0 || h == 0) return m_firstReadPosition.Origin();
  return Plus(m_firstReadPosition.Origin(),
              Plus(Scaled(m_firstReadPosition.Row(), column / w),
                   Scaled(m_firstReadPosition.Column(), row / h)));
}

double CSlice::DistanceToPlane(const S3dPoint& p) const {
  CLock hold(&GetSliceLock(), INFINITE);
  return std::fabs(m_position.Plane().SignedDistance(p));
}

// Dividing by the squared length gives the fraction along the vector: with a row of (256,0,0) and
// 512 columns, an offset of 64 mm gives 512 * 64 * 256 / 65536 = 128. The part off the plane drops
// out, and a zero vector gives 0.
S2dPoint CSlice::ProjectPointContinuous(const S3dPoint& p) const {
  CLock hold(&GetSliceLock(), INFINITE);
  const S3dPoint d = Difference3(m_position.Origin(), p);
  const double r2 = Dot3(m_position.Row(), m_position.Row());
  const double c2 = Dot3(m_position.Column(), m_position.Column());
  return {r2 > 0 ? GetWidth() * Dot3(d, m_position.Row()) / r2 : 0.0,
          c2 > 0 ? GetHeight() * Dot3(d, m_position.Column()) / c2 : 0.0};
}

// The pixel is not limited to the image, so callers must check its range. The nested calls take
// the slice lock again, which therefore has to be recursive.
double CSlice::ProjectPoint(const S3dPoint& p, SProjection& result) const {
  CLock hold(&GetSliceLock(), INFINITE);
  result.distance = DistanceToPlane(p);
  result.slice = this;
  result.position = ProjectPointContinuous(p);
  result.x = RoundHalfAway(result.position.x);
  result.y = RoundHalfAway(result.position.y);
  return result.distance;
}

double CSlice::ProjectPixelOf(const CSlice& other, double column, double row,
                              SProjection& result) const {
  // Computed before this method takes its own lock, so the two slices' locks are not nested here.
  // Nested locks could block two threads projecting in opposite directions.
  const S3dPoint p = other.PixelToPatient(column, row);
  CLock hold(&GetSliceLock(), INFINITE);
  result.distance = DistanceToPlane(p);
  result.slice = this;
  result.position = ProjectPointContinuous(p);
  // Truncates towards zero where ProjectPoint rounds: 10.7 gives 10 here and 11 there.
  result.x = TruncToInt(result.position.x);
  result.y = TruncToInt(result.position.y);
  return result.distance;
}

// Classes 0 to 2 use one patient coordinate of the centre; other planes measure along the normal,
// so values from different plane classes are not comparable.
double CSlice::GetLocationAlongAxis() const {
  CLock hold(&GetSliceLock(), INFINITE);
  const S3dPoint& c = m_position.Centre();
  switch (m_planeClass) {
    case 0: return c.y;
    case 1: return c.x;
    case 2: return c.z;
    default: return Dot3(c, m_position.Normal());
  }
}

bool CSlice::IsSimilarPlane(const CImageModel& other) const {
  const CSlice* slice = dynamic_cast<const CSlice*>(&other);
  if (!slice) return false;
  if (m_planeClass != 3 && slice->m_planeClass == m_planeClass) return true;
  // About 20 degrees in radians. Two slices of class 3 get here as well, since sharing that class
  // does not make them parallel.
  return AngleBetween3(m_position.Normal(), slice->m_position.Normal()) < 0.34906585039777777;
}

bool CSlice::GetTransverseEdgeLabels(int labels[4]) const {
  CLock hold(&GetSliceLock(), INFINITE);
  if (!m_firstReadPosition.IsValid()) return false;
  const double t = 5e-7;
  const S3dPoint& r = m_firstReadPosition.Row();
  const S3dPoint& c = m_firstReadPosition.Column();
  // Tells whether rows run mainly along y or along x. With row (256,0,0) and column (0,256,0) the
  // products are 0 and 65536, so the other branch gives 2, 1, 5, 6, the digits DirectionCode uses.
  if (std::fabs(r.y * c.x) - std::fabs(c.y * r.x) >= t) {
    labels[0] = r.y <= -t ? 6 : 5;
    labels[1] = r.y <= -t ? 5 : 6;
    labels[2] = c.x <= -t ? 1 : 2;
    labels[3] = c.x <= -t ? 2 : 1;
  } else {
    labels[0] = r.x <= -t ? 1 : 2;
    labels[1] = r.x <= -t ? 2 : 1;
    labels[2] = c.y <= -t ? 6 : 5;
    labels[3] = c.y <= -t ? 5 : 6;
  }
  return true;
}

// Fills in the thickness when it is not positive, keeping the origin and both vectors.
void CSlice::ApplyThicknessFallback() {
  if (!m_section || !m_section->NodeExsist(L"Pixel Spacing") ||
      !m_section->NodeExsist(L"Image Orientation (Patient)") || m_position.Thickness() > 0) {
    return;
  }
  m_position.Set(m_position.Origin(), m_position.Row(), m_position.Column(),
                 m_section->GetDoubleData(L"Slice Thickness"));
}
