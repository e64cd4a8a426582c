/*
 * Keeps the graphics drawn on images: their coordinates, recalculation state and comparison, and
 * the map that files lists of them under a key for an image, page cell, cell or PET/CT
 * placeholder. Flips and quarter turns go through one point visitor, so the different coordinate
 * sets of a record move together. Saving writes one numbered section per graphic with its key
 * repeated inside; loading reads the numbers from 1 upwards and rebuilds the map from those keys.
 * Entry names, value spellings and table orders used by both sides therefore form the file format.
 */
#include "viewer/model/graffity.h"

#include <algorithm>
#include <cmath>
#include <cwchar>
#include <cwctype>
#include <tuple>

#include "platform/base/format.h"
#include "platform/base/guid.h"
#include "viewer/foundation/control_file.h"
#include "viewer/model/font_info.h"
#include "viewer/model/number_text.h"
#include "viewer/model/petct_view_types.h"

namespace win = plat::ui::win;

namespace {

// The font height of graphics texts when nothing else is given.
constexpr int kDefaultFontHeight = 24;

// The position in this table is what a record stores and saves as its spine label, so reordering
// the entries would change the meaning of saved files. Valid indexes are 0 to 26; 27 stands for no
// label.
const wchar_t* const kSpineLabels[] = {L"C1", L"C2", L"C3",  L"C4",  L"C5",  L"C6", L"C7",
                                       L"T1", L"T2", L"T3",  L"T4",  L"T5",  L"T6", L"T7",
                                       L"T8", L"T9", L"T10", L"T11", L"T12", L"L1", L"L2",
                                       L"L3", L"L4", L"L5",  L"S1",  L"S2",  L"S3"};

// Indexed by suvCalcType. Save writes these names and Load looks them up in any case.
const wchar_t* const kSuvCalcNames[] = {L"SUVNone", L"Uptake", L"SUVbw", L"SUVbsa", L"SUVlbm"};

std::wstring Lower(std::wstring s) {
  for (wchar_t& c : s) c = static_cast<wchar_t>(std::towlower(c));
  return s;
}

// A point counts as unset when both coordinates hold the marker; one alone is taken as a real
// coordinate.
bool IsUnsetInt(int x, int y) {
  return x == kUnsetGraffityCoordinate && y == kUnsetGraffityCoordinate;
}

bool IsUnsetDouble(double x, double y) {
  return x == kUndefinedCoordinate2 && y == kUndefinedCoordinate2;
}

// A pair of different break characters becomes one escape, two equal ones become two: CR LF CR LF
// gives two escapes, and so does LF LF.
std::wstring EscapeLineBreaks(const std::wstring& text) {
  std::wstring out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const wchar_t c = text[i];
    if (c == L'\r' || c == L'\n') {
      out += L"\\n";
      if (i + 1 < text.size() && (text[i + 1] == L'\r' || text[i + 1] == L'\n') && text[i + 1] != c)
        ++i;
    } else {
      out += c;
    }
  }
  return out;
}

// Breaks come back as CR LF whatever they were before, so a text with a lone LF is one character
// longer after saving and loading.
std::wstring UnescapeLineBreaks(const std::wstring& text) {
  std::wstring out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == L'\\' && i + 1 < text.size() && text[i + 1] == L'n') {
      out += L"\r\n";
      ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::wstring VectorText(const S3dPoint& v) {
  return FormatFixed(v.x) + L"/" + FormatFixed(v.y) + L"/" + FormatFixed(v.z);
}

// Reads the form written by VectorText. Reading stops at the first missing number or slash and the
// components not reached stay 0: "1/2" gives (1, 2, 0).
S3dPoint ReadVector(const std::wstring& text) {
  double v[3] = {0, 0, 0};
  const wchar_t* p = text.c_str();
  for (int i = 0; i < 3; ++i) {
    if (!ReadDouble(p, v[i])) break;
    if (*p != L'/') break;
    ++p;
  }
  return {v[0], v[1], v[2]};
}

double ReadDoubleText(const std::wstring& text, double fallback) {
  const wchar_t* p = text.c_str();
  double v = fallback;
  return ReadDouble(p, v) ? v : fallback;
}

// The fields that tell placeholders apart in a key. The slice width and height are left out, so
// placeholders differing in nothing else share one list. The strings are held by reference, so the
// tuple must not outlive p.
auto PlaceholderTuple(const SPetCtPlaceholder& p) {
  return std::make_tuple(p.set, p.kind, p.row.x, p.row.y, p.row.z, p.column.x, p.column.y,
                         p.column.z, p.origin.x, p.origin.y, p.origin.z, p.thickness, p.scaleX,
                         p.scaleY, std::cref(p.sourceSequence1), std::cref(p.sourceSequence2));
}

// One shared empty list, which lets FindList return a reference for a missing key without adding
// to the map.
const GraffityList& EmptyList() {
  static const GraffityList empty;
  return empty;
}

}  // namespace

CGraffityData::CGraffityData() {
  // Marks the precise points as unset, so that flips and turns skip them until real values arrive.
  for (double& p : precise) p = kUndefinedCoordinate2;
  font.lfHeight = kDefaultFontHeight;
  font.lfWeight = 400;
  font.lfCharSet = win::DEFAULT_CHARSET;
  font.lfPitchAndFamily = 0x20;  // FF_SWISS
  std::wcsncpy(font.lfFaceName, L"Arial", win::LF_FACESIZE - 1);
}

// Gate for the recalculation state: for other types a request is ignored and ApplyRecalcState
// clears the flags. Type 1 is decided by the second code alone, type 6 by the third alone.
bool CGraffityData::IsRecalculable() const {
  if (type[0] == 1)
    return type[1] == 2 || type[1] == 3 || type[1] == 4 || type[1] == 9 || type[1] == 10 ||
           type[1] == 11;
  return type[0] == 6 && type[2] == 4;
}

// Withdrawing a request leaves textStale as it was; the stale argument counts only together with a
// request.
void CGraffityData::SetRecalcRequest(bool request, bool stale) {
  if (!IsRecalculable()) return;
  recalcRequest = request;
  if (request) textStale = stale;
}

// Settles the flags and uses up the request. A pending recalculation survives only while the text
// is stale, and the text then goes back to loadedValue. Without one, a request on a stale text
// starts it in the same way. textStale itself stays set, so a later call gives the same result.
void CGraffityData::ApplyRecalcState() {
  if (!IsRecalculable()) {
    needRecalc = recalcRequest = textStale = false;
    return;
  }
  if (needRecalc) {
    if (textStale)
      value = loadedValue;
    else
      needRecalc = false;
  } else if (recalcRequest && textStale) {
    value = loadedValue;
    needRecalc = true;
  }
  recalcRequest = false;
}

// Decides what MergeFrom treats as already present and what the relation's operator== treats as
// equal. The number graffityId counts, while uniqueId, font, orientation, spline and SUV settings
// do not. Precise points may differ by less than 0.01; the integer points must match exactly.
bool CGraffityData::IsSameAs(const CGraffityData& o) const {
  if (!std::equal(type, type + 3, o.type) || graffityId != o.graffityId ||
      !std::equal(points, points + 8, o.points) ||
      !std::equal(textLocation, textLocation + 6, o.textLocation))
    return false;
  for (int i = 0; i < 8; i += 2)
    if (!IsSamePoint2(precise[i], precise[i + 1], o.precise[i], o.precise[i + 1])) return false;
  return color == o.color && colorBW == o.colorBW && value == o.value &&
         auxLength1 == o.auxLength1 && auxLength2 == o.auxLength2 && spineLabel == o.spineLabel &&
         spineRange == o.spineRange && spineFull == o.spineFull && workSpine == o.workSpine &&
         workValue == o.workValue && workPoint == o.workPoint && workDouble1 == o.workDouble1 &&
         workDouble2 == o.workDouble2;
}

// Runs f on the set coordinate pairs of the record: integer points, text locations, work point,
// precise points and spline points. Unset pairs are skipped, because moving the marker value would
// turn it into what looks like a real position. f changes x and y in place.
template <typename F>
void CGraffityData::ForEachPoint(F f) {
  auto transformInt = [&](int& x, int& y) {
    if (IsUnsetInt(x, y)) return;
    double dx = x, dy = y;
    f(dx, dy);
    // The cast cuts towards zero; the flips and turns below map whole numbers to whole numbers, so
    // they lose nothing here.
    x = static_cast<int>(dx);
    y = static_cast<int>(dy);
  };
  for (int i = 0; i < 8; i += 2) transformInt(points[i], points[i + 1]);
  for (int i = 0; i < 6; i += 2) transformInt(textLocation[i], textLocation[i + 1]);
  transformInt(workPoint.x, workPoint.y);
  for (int i = 0; i < 8; i += 2)
    if (!IsUnsetDouble(precise[i], precise[i + 1])) f(precise[i], precise[i + 1]);
  for (int i = 0; i < spline.PointCount(); ++i) {
    S2dPoint p = spline.GetPoint(i);
    f(p.x, p.y);
    // p is a local copy, so the moved point has to be written back.
    spline.SetPointRaw(i, p);
  }
}

// Mirrors pixel positions, hence the - 1: with width 512, x = 0 becomes 511 and a second flip
// brings it back to 0.
void CGraffityData::FlipHorizontal(int width) {
  ForEachPoint([&](double& x, double&) { x = width - x - 1; });
  orientation.flipHorizontal = !orientation.flipHorizontal;
}

void CGraffityData::FlipVertical(int height) {
  ForEachPoint([&](double&, double& y) { y = height - y - 1; });
  orientation.flipVertical = !orientation.flipVertical;
}

// The two directions undo each other when the sizes are swapped between the calls. With height
// 100, (10, 20) turns to (20, 89); the other direction with width 100 gives (100 - 89 - 1, 20) =
// (10, 20).
void CGraffityData::Rotate90(int width, int height, bool direction) {
  if (direction) {
    ForEachPoint([&](double& x, double& y) {
      // Both new values are computed before either is stored, since each depends on the other old
      // one.
      const double nx = y, ny = height - x - 1;
      x = nx;
      y = ny;
    });
    orientation.Turn(false);
  } else {
    ForEachPoint([&](double& x, double& y) {
      const double nx = width - y - 1, ny = x;
      x = nx;
      y = ny;
    });
    // Counts quarter turns from 0 to 3 and wraps from 0 to 3.
    orientation.rotation = orientation.rotation <= 0 ? 3 : orientation.rotation - 1;
  }
}

// Brings the points from the record's present orientation to the target. Turns come before flips
// because the two do not commute.
void CGraffityData::TransformTo(int width, int height, const SSliceOrientation& target) {
  // The bound stops the loop for a rotation value that the turns never reach; four turns put the
  // points back where they started.
  for (int guard = 0; guard < 4 && orientation.rotation != target.rotation; ++guard) {
    Rotate90(width, height, true);
    std::swap(width, height);
  }
  if (orientation.flipVertical != target.flipVertical) FlipVertical(height);
  if (orientation.flipHorizontal != target.flipHorizontal) FlipHorizontal(width);
  orientation = target;
}

// Applies an orientation given as one index. Flips and turns do not commute, so cases 4, 7 must
// flip before they turn; an index outside 1 to 7 moves nothing.
void CGraffityData::ApplyOrientation(int width, int height, const SSliceOrientation& state) {
  auto turns = [&](int count) {
    for (int i = 0; i < count; ++i) {
      // The sides of the picture change places with each quarter turn, so the next step gets them
      // swapped.
      Rotate90(width, height, true);
      std::swap(width, height);
    }
  };
  switch (state.OrientationIndex()) {
    case 1:
      FlipVertical(height);
      break;
    case 2:
      FlipHorizontal(width);
      break;
    case 3:
      turns(2);
      break;
    case 4:
      FlipHorizontal(width);
      turns(1);
      break;
    case 5:
      turns(3);
      break;
    case 6:
      turns(1);
      break;
    case 7:
      FlipVertical(height);
      turns(1);
      break;
    default:
      break;
  }
  // The steps above also changed the record's own flips and rotation; resetting them makes the
  // moved points the new starting position.
  orientation.ResetFlipsAndRotation();
}

// Takes the first two points as the ends of a diameter and replaces them by the corners of the
// circle's bounding box: (10, 20) and (30, 20) have centre (20, 20) and radius 10, which gives
// (10, 10) and (30, 30).
void CGraffityData::MakeCircle() {
  const int mx = (points[0] + points[2]) / 2;
  const int my = (points[1] + points[3]) / 2;
  const int r = RoundHalfAway(std::sqrt(static_cast<double>(points[0] - mx) * (points[0] - mx) +
                                        static_cast<double>(points[1] - my) * (points[1] - my)));
  points[0] = mx - r;
  points[1] = my - r;
  points[2] = mx + r;
  points[3] = my + r;
  // The precise points keep their diameter and gain the ends of the one at right angles: (10, 20)
  // and (30, 20) add (20, 10) and (20, 30). Unset precise points stay unset, as the mean of two
  // markers is the marker.
  const double cx = (precise[0] + precise[2]) / 2, cy = (precise[1] + precise[3]) / 2;
  const double dx = precise[2] - precise[0], dy = precise[3] - precise[1];
  precise[4] = cx + dy / 2;
  precise[5] = cy - dx / 2;
  precise[6] = cx - dy / 2;
  precise[7] = cy + dx / 2;
  textLocation[0] = mx + 10;
  textLocation[1] = my + r + 30;
}

CGraffity::CGraffity() {
  plat::Guid guid;
  // 0 means success; otherwise the id stays as it was. Load replaces it by the stored id, and
  // copies made in a merge keep the id of their source.
  if (plat::CreateGuid(guid) == 0) uniqueId = guid.ToString();
}

// Index 3 gives "C4", or "C4-C5" as a range; without full the region letter is dropped from both
// parts, giving "4-5". Index 26 has no successor, so its range is "S3-". An index outside 0 to 26
// gives an empty text.
std::wstring SpineLabelText(int index, bool range, bool full) {
  if (index < 0 || index > 26) return {};
  auto label = [&](int i) -> std::wstring {
    if (i > 26) return {};
    std::wstring text = kSpineLabels[i];
    return full ? text : text.substr(1);
  };
  return range ? label(index) + L"-" + label(index + 1) : label(index);
}

// Matches full labels in any case. Empty or unknown text gives 27, which SpineLabelText turns back
// into an empty text.
int SpineLabelIndex(const std::wstring& text) {
  if (text.empty()) return 27;
  for (int i = 0; i < 27; ++i)
    if (Lower(text) == Lower(kSpineLabels[i])) return i;
  return 27;
}

// Leaves the two source sequence ids alone. They take part in key comparison, so they must be set
// separately before the key is used for a lookup.
void SPetCtPlaceholder::SetFromView(int viewKind, const S3dPoint& rowVector,
                                    const S3dPoint& columnVector, const S3dPoint& originPoint,
                                    double sliceThickness, int width, int height,
                                    double horizontalScale, double verticalScale) {
  set = true;
  kind = viewKind;
  row = rowVector;
  column = columnVector;
  origin = originPoint;
  thickness = sliceThickness;
  sliceWidth = width;
  sliceHeight = height;
  scaleX = horizontalScale;
  scaleY = verticalScale;
}

SGraffityKey SGraffityKey::Image(const std::wstring& sequence, const std::wstring& image) {
  SGraffityKey k;
  k.sequenceId = sequence;
  k.imageId = image;
  return k;
}

SGraffityKey SGraffityKey::PageCell(const std::wstring& sequence, const std::wstring& image,
                                    int cell) {
  SGraffityKey k = Image(sequence, image);
  k.pageCell = true;
  k.pageCellNumber = cell;
  return k;
}

// The sequence id stays empty, which is the sign by which Save recognises a cell key.
SGraffityKey SGraffityKey::Cell(const std::wstring& cellId) {
  SGraffityKey k;
  k.imageId = cellId;
  return k;
}

SGraffityKey SGraffityKey::PetCt(const SPetCtPlaceholder& placeholder) {
  SGraffityKey k;
  k.petCt = placeholder;
  return k;
}

// Orders by the ids and page cell first and looks at the placeholder only when those tie. The map
// depends on this order, so a field that should separate lists has to be compared here.
bool operator<(const SGraffityKey& a, const SGraffityKey& b) {
  return std::tie(a.sequenceId, a.imageId, a.pageCell, a.pageCellNumber) <
             std::tie(b.sequenceId, b.imageId, b.pageCell, b.pageCellNumber) ||
         (std::tie(a.sequenceId, a.imageId, a.pageCell, a.pageCellNumber) ==
              std::tie(b.sequenceId, b.imageId, b.pageCell, b.pageCellNumber) &&
          PlaceholderTuple(a.petCt) < PlaceholderTuple(b.petCt));
}

// Derived from operator<, so equality and map lookup cannot disagree; a differing slice size alone
// still means equal keys.
bool operator==(const SGraffityKey& a, const SGraffityKey& b) {
  return !(a < b) && !(b < a);
}

// Save and Load both take their section names from here, with numbers starting at 1.
std::wstring CGraffityImageRelation::SectionName(int number) const {
  return plat::Format(L"Graphic#%d", number);
}

// The name differs from that of image graphics, so both kinds can stand in one control file.
std::wstring CGraffityPageRelation::SectionName(int number) const {
  return plat::Format(L"PageGraphic#%d", number);
}

// Creates an empty list for a missing key. Save writes nothing for such a list, but operator==
// counts it; FindList looks without adding.
GraffityList& CGraffityImageRelation::GetList(const SGraffityKey& key) {
  return m_map[key];
}

const GraffityList& CGraffityImageRelation::FindList(const SGraffityKey& key) const {
  auto it = m_map.find(key);
  return it == m_map.end() ? EmptyList() : it->second;
}

GraffityList& CGraffityImageRelation::GetCellList(int cellNumber) {
  return GetList(SGraffityKey::Cell(std::to_wstring(cellNumber)));
}

// Compares ids in any case, unlike a map lookup, and so has to scan the whole map. Page cell and
// placeholder keys with the same ids match too. The result counts what was already in out, and the
// pointers lead into the map, so they must not outlive its entries.
int CGraffityImageRelation::FindByImage(const std::wstring& sequenceId, const std::wstring& imageId,
                                        std::vector<std::pair<SGraffityKey, GraffityList*>>& out) {
  for (auto& [key, list] : m_map)
    if (Lower(key.sequenceId) == Lower(sequenceId) && Lower(key.imageId) == Lower(imageId))
      out.emplace_back(key, &list);
  return static_cast<int>(out.size());
}

// A key that is already present keeps its own list unchanged; MergeFrom is the call that joins the
// lists.
void CGraffityImageRelation::AddKeys(const CGraffityImageRelation& other) {
  for (const auto& [key, list] : other.m_map) m_map.emplace(key, list);
}

void CGraffityImageRelation::MergeFrom(const CGraffityImageRelation& other) {
  if (&other == this) return;
  for (const auto& [key, list] : other.m_map) {
    auto it = m_map.find(key);
    if (it == m_map.end()) {
      // A key new to this map brings its whole list with the numbers unchanged.
      m_map.emplace(key, list);
      continue;
    }
    GraffityList& present = it->second;
    for (const CGraffity& record : list) {
      const bool known = std::any_of(present.begin(), present.end(),
                                     [&](const CGraffity& p) { return p.IsSameAs(record); });
      if (known) continue;
      // Numbering goes on from the last record: after 1, 2 and 4 the copy gets 5, and an empty
      // list starts at 1.
      int candidate = present.empty() ? 1 : present.back().graffityId + 1;
      for (const CGraffity& p : present)
        if (p.graffityId == candidate) ++candidate;
      CGraffity added = record;
      added.graffityId = candidate;
      present.push_back(added);
    }
  }
}

// Walks both maps side by side, which works because equal sets of keys come in the same order. The
// order of the records in a list matters as well.
bool CGraffityImageRelation::operator==(const CGraffityImageRelation& other) const {
  if (m_map.size() != other.m_map.size()) return false;
  for (auto a = m_map.begin(), b = other.m_map.begin(); a != m_map.end(); ++a, ++b) {
    if (!(a->first == b->first) || a->second.size() != b->second.size()) return false;
    for (std::size_t i = 0; i < a->second.size(); ++i)
      if (!a->second[i].IsSameAs(b->second[i])) return false;
  }
  return true;
}

// Starts the walk that Next continues. The position is kept in the object, so two walks cannot run
// at the same time.
bool CGraffityImageRelation::First() {
  m_current = m_map.begin();
  return m_current != m_map.end();
}

bool CGraffityImageRelation::Next() {
  if (m_current == m_map.end()) return false;
  ++m_current;
  return m_current != m_map.end();
}

// Fails only when a section cannot be added; the sections filled before that stay in the file
// model.
bool CGraffityImageRelation::Save(CControlFileModel& file) const {
  int number = 0;
  for (const auto& [key, list] : m_map) {
    for (const CGraffity& g : list) {
      // One number runs through all lists without gaps, because Load stops at the first missing
      // section.
      const std::wstring name = SectionName(++number);
      CBasicControlSection* s = file.FindSection(name);
      if (!s) s = file.AddSection(name);
      if (!s) return false;
      auto put = [&](const wchar_t* k, const std::wstring& v) { s->AddEntry(k, v); };
      auto flag = [&](const wchar_t* k, bool v) { s->AddEntry(k, v ? 1 : 0); };
      put(L"Type", plat::Format(L"%d %d %d", g.type[0], g.type[1], g.type[2]));
      s->AddEntry(L"GraffityID", g.graffityId);
      put(L"GraffityUID", g.uniqueId);
      // One entry holds the eight integers followed by the eight precise values; Load reads them
      // back in this order from a single position.
      std::wstring pts;
      for (int p : g.points) pts += std::to_wstring(p) + L" ";
      for (int i = 0; i < 8; ++i) pts += FormatFixed(g.precise[i], 1) + (i < 7 ? L" " : L"");
      put(L"Points", pts);
      put(L"Text Location",
          plat::Format(L"%d %d %d %d %d %d", g.textLocation[0], g.textLocation[1],
                       g.textLocation[2], g.textLocation[3], g.textLocation[4], g.textLocation[5]));
      put(L"Value", EscapeLineBreaks(g.value));
      put(L"Spine Label",
          plat::Format(L"%d %d %d", g.spineLabel, g.spineRange ? 1 : 0, g.spineFull ? 1 : 0));
      s->AddEntry(L"Graphic Color", ControlColor{g.color});
      s->AddEntry(L"Graphic Color BW", ControlColor{g.colorBW});
      put(L"Aux Length1 Value", g.auxLength1);
      put(L"Aux Length2 Value", g.auxLength2);
      // The first test that fits decides how the key is written, and Load tests the entries in the
      // same order: cell, page cell, placeholder, plain image.
      if (key.sequenceId.empty()) {
        put(L"CellID", key.imageId);
      } else if (key.pageCell) {
        put(L"ImageID", key.imageId);
        put(L"SequenceID", key.sequenceId);
        s->AddEntry(L"PpCellID", key.pageCellNumber);
      } else if (key.petCt.set) {
        put(L"PetCt_Placeholder", PetCtViewTypeName(key.petCt.kind));
        put(L"PetCt_Row", VectorText(key.petCt.row));
        put(L"PetCt_Column", VectorText(key.petCt.column));
        put(L"PetCt_Origin", VectorText(key.petCt.origin));
        put(L"PetCt_Thickness", FormatFixed(key.petCt.thickness));
        put(L"PetCt_SrcSequenceID_1", key.petCt.sourceSequence1);
        put(L"PetCt_SrcSequenceID_2", key.petCt.sourceSequence2);
        s->AddEntry(L"PetCt_SliceSize",
                    plat::ui::Size{key.petCt.sliceWidth, key.petCt.sliceHeight});
        put(L"PetCt_ScaleX", FormatFixed(key.petCt.scaleX));
        put(L"PetCt_ScaleY", FormatFixed(key.petCt.scaleY));
        put(L"ImageID", key.imageId);
        put(L"SequenceID", key.sequenceId);
      } else {
        put(L"ImageID", key.imageId);
        put(L"SequenceID", key.sequenceId);
      }
      if (g.spline.PointCount() > 0) {
        // The leading count lets Load notice a damaged list, and the blanks are the separators it
        // steps over.
        std::wstring text = std::to_wstring(g.spline.PointCount()) + L" ";
        for (int i = 0; i < g.spline.PointCount(); ++i) {
          const S2dPoint p = g.spline.GetPoint(i);
          text += FormatFixed(p.x, 1) + L" " + FormatFixed(p.y, 1) + L" ";
        }
        put(L"SplinePoints", text);
      }
      s->AddEntry(L"FromAnchor", g.fromAnchor);
      s->AddEntry(L"ToAnchor", g.toAnchor);
      // The range check protects the table access; other values are written as "SUVNone".
      put(L"SUV CalcType",
          g.suvCalcType >= 0 && g.suvCalcType <= 4 ? kSuvCalcNames[g.suvCalcType] : L"SUVNone");
      flag(L"SUV Primary Slice", g.suvPrimarySlice);
      put(L"SUV Diameter", FormatFixed(g.suvDiameter));
      flag(L"SUV IsRoi", g.suvIsRegion);
      // The spellings are part of the format: Load compares them exactly and takes anything else
      // as 0, forward.
      put(L"SUV VOI Type", g.suvVoiType == 1   ? L"voiBackward"
                           : g.suvVoiType == 2 ? L"voiSymetric"
                                               : L"voiForward");
      put(L"SUV Slices Number", FormatFixed(g.suvSlicesNumber));
      put(L"SUV Unit Type", g.suvUnitType == 0 ? L"euSlice" : L"euMm");
      flag(L"SUV Whole Sequence", g.suvWholeSequence);
      s->AddEntry(L"VOI Slice Index", g.voiSliceIndexes);
      flag(L"Frozen", g.frozen);
      put(L"3DAnchorDiameter", FormatFixed(g.anchorDiameter));
      // Of the recalculation flags only this one is stored; Load derives textStale from it.
      flag(L"NeedRecalc", g.needRecalc);
      SFontInfo fontInfo(g.font);
      fontInfo.color = 65280;
      fontInfo.Save(s);
      s->AddEntry(L"FontAlign", static_cast<unsigned int>(g.fontAlign));
      flag(L"FitText", g.fitText);
      flag(L"GSPS Coordinates", g.gspsCoordinates);
    }
  }
  return true;
}

// Replaces the present content and answers true even when there are no sections. Entries missing
// from a section leave the defaults of a new record or the fallback given at the read.
bool CGraffityImageRelation::Load(CControlFileModel& file) {
  Clear();
  for (int number = 1;; ++number) {
    CBasicControlSection* s = file.FindSection(SectionName(number));
    if (!s) break;
    CGraffity g;
    auto text = [&](const wchar_t* k) { return s->GetData(k); };
    auto flag = [&](const wchar_t* k) { return s->GetBoolData(k); };
    if (auto t = text(L"Type"))
      std::swscanf(t->c_str(), L"%d %d %d", &g.type[0], &g.type[1], &g.type[2]);
    g.graffityId = s->GetIntData(L"GraffityID", 0);
    g.uniqueId = text(L"GraffityUID").value_or(L"");
    if (auto t = text(L"Points")) {
      const wchar_t* p = t->c_str();
      // Stops at the first text that is not a number, and the precise values go on from there.
      // With integers alone the precise points stay unset.
      for (int& v : g.points) {
        wchar_t* end = nullptr;
        const long n = std::wcstol(p, &end, 10);
        if (end == p) break;
        v = static_cast<int>(n);
        p = end;
      }
      for (double& v : g.precise)
        if (!ReadDouble(p, v)) break;
    }
    if (auto t = text(L"Text Location"))
      std::swscanf(t->c_str(), L"%d %d %d %d %d %d", &g.textLocation[0], &g.textLocation[1],
                   &g.textLocation[2], &g.textLocation[3], &g.textLocation[4], &g.textLocation[5]);
    if (auto t = text(L"SplinePoints")) {
      const wchar_t* p = t->c_str();
      wchar_t* end = nullptr;
      const long count = std::wcstol(p, &end, 10);
      p = end;
      int added = 0;
      // For "2 1.0 2.0 3.0 4.0 " the pass steps over a blank, reads x, steps over a blank and
      // reads y. After the last blank no number is left, so the loop ends with two points added.
      while (*p) {
        ++p;  // the separator
        double x = 0, y = 0;
        if (!ReadDouble(p, x)) break;
        if (!*p) break;
        ++p;
        if (!ReadDouble(p, y)) break;
        g.spline.InsertPoint(g.spline.PointCount(), {x, y});
        ++added;
      }
      // A wrong number of points discards the whole spline instead of keeping a part of it.
      if (added != count) g.spline.Clear();
    }
    if (auto t = text(L"Value")) g.value = UnescapeLineBreaks(*t);
    // Keeps the text from the file, so ApplyRecalcState can put it back after value has changed.
    g.loadedValue = g.value;
    auto aux = [&](const wchar_t* k) {
      auto t = text(k);
      return !t || t->empty() ? std::wstring(L"    ") : *t;
    };
    g.auxLength1 = aux(L"Aux Length1 Value");
    g.auxLength2 = aux(L"Aux Length2 Value");
    g.color = s->GetColorData(L"Graphic Color", g.color);
    g.colorBW = s->GetColorData(L"Graphic Color BW", g.colorBW);
    if (auto t = text(L"Spine Label")) {
      // Defaults for a shortened entry: "5" alone means a single label written in full.
      int range = 0, full = 1;
      std::swscanf(t->c_str(), L"%d %d %d", &g.spineLabel, &range, &full);
      g.spineRange = range != 0;
      g.spineFull = full != 0;
    }
    g.fromAnchor = s->GetIntData(L"FromAnchor", 0);
    g.toAnchor = s->GetIntData(L"ToAnchor", 0);
    // An empty entry is treated like a missing one, so the record's default stays.
    auto present = [&](const wchar_t* k) {
      auto t = text(k);
      return t && !t->empty() ? t : std::nullopt;
    };
    if (auto t = present(L"SUV CalcType")) {
      // An unknown name ends as 0, whereas a missing entry never gets here and keeps the default.
      g.suvCalcType = 0;
      for (int i = 0; i < 5; ++i)
        if (Lower(*t) == Lower(kSuvCalcNames[i])) g.suvCalcType = i;
    }
    if (present(L"SUV Primary Slice")) g.suvPrimarySlice = flag(L"SUV Primary Slice");
    if (present(L"SUV IsRoi")) g.suvIsRegion = flag(L"SUV IsRoi");
    if (present(L"SUV Whole Sequence")) g.suvWholeSequence = flag(L"SUV Whole Sequence");
    g.suvDiameter = ReadDoubleText(text(L"SUV Diameter").value_or(L""), 0);
    if (auto t = present(L"SUV VOI Type"))
      g.suvVoiType = *t == L"voiBackward" ? 1 : *t == L"voiSymetric" ? 2 : 0;
    if (auto t = present(L"SUV Slices Number"))
      g.suvSlicesNumber = static_cast<float>(ReadDoubleText(*t, g.suvSlicesNumber));
    if (auto t = present(L"SUV Unit Type")) g.suvUnitType = *t == L"euSlice" ? 0 : 1;
    if (present(L"VOI Slice Index")) {
      std::vector<int> indexes;
      s->GetIntVectorData(L"VOI Slice Index", indexes);
      g.voiSliceIndexes.insert(g.voiSliceIndexes.end(), indexes.begin(), indexes.end());
    }
    g.frozen = flag(L"Frozen");
    g.anchorDiameter = ReadDoubleText(text(L"3DAnchorDiameter").value_or(L""), -1);
    // -1 stands for a missing or unreadable entry. The replacement comes from the first precise
    // value, so Points must have been read before.
    if (g.anchorDiameter == -1) g.anchorDiameter = g.precise[0];
    g.needRecalc = flag(L"NeedRecalc");
    // Without this the next ApplyRecalcState would drop the pending recalculation; with it the
    // flag stays and value is set to the loaded text.
    if (g.needRecalc) g.textStale = true;
    SFontInfo fontInfo;
    fontInfo.Load(s);
    fontInfo.GetLogFont(g.font);
    g.fontAlign = static_cast<int>(s->GetIntData(L"FontAlign", 0));
    g.fitText = flag(L"FitText");
    g.gspsCoordinates = flag(L"GSPS Coordinates");

    SGraffityKey key;
    if (auto t = present(L"CellID")) {
      key = SGraffityKey::Cell(*t);
    } else if (auto cell = present(L"PpCellID")) {
      key =
          SGraffityKey::PageCell(text(L"SequenceID").value_or(L""), text(L"ImageID").value_or(L""),
                                 static_cast<int>(std::wcstol(cell->c_str(), nullptr, 10)));
    } else if (auto kind = present(L"PetCt_Placeholder")) {
      SPetCtPlaceholder& p = key.petCt;
      p.set = true;
      p.kind = GetPetCtViewType(*kind);
      p.row = ReadVector(text(L"PetCt_Row").value_or(L""));
      p.column = ReadVector(text(L"PetCt_Column").value_or(L""));
      p.origin = ReadVector(text(L"PetCt_Origin").value_or(L""));
      p.thickness = ReadDoubleText(text(L"PetCt_Thickness").value_or(L""), 0);
      p.sourceSequence1 = text(L"PetCt_SrcSequenceID_1").value_or(L"");
      p.sourceSequence2 = text(L"PetCt_SrcSequenceID_2").value_or(L"");
      // Restored for the placeholder's own use; it has no part in finding the list.
      const plat::ui::Size size = s->GetSizeData(L"PetCt_SliceSize");
      p.sliceWidth = size.cx;
      p.sliceHeight = size.cy;
      p.scaleX = ReadDoubleText(text(L"PetCt_ScaleX").value_or(L""), 0);
      p.scaleY = ReadDoubleText(text(L"PetCt_ScaleY").value_or(L""), 0);
      key.sequenceId = text(L"SequenceID").value_or(L"");
      key.imageId = text(L"ImageID").value_or(L"");
    } else {
      key = SGraffityKey::Image(text(L"SequenceID").value_or(L""), text(L"ImageID").value_or(L""));
    }
    // Sections of one key need not stand together; appending in number order restores the order of
    // each saved list.
    m_map[key].push_back(g);
  }
  return true;
}
