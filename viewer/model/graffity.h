// Graphics records: the stored form of one annotation or measurement on an image, with its
// identity, coordinate transforms and spine labels; and the relation that groups records by
// image, print-page cell or PET/CT view and travels as control-file sections.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "platform/ui/gdi.h"
#include "viewer/model/image_orientation.h"
#include "viewer/model/spline.h"

class CControlFileModel;

inline constexpr int kUnsetGraffityCoordinate = 2147483647;

class CGraffityData {
 public:
  CGraffityData();

  // Type (1, 2|3|4|9|10|11, any) and (6, any, 4).
  bool IsRecalculable() const;
  void SetRecalcRequest(bool request, bool stale);
  void ApplyRecalcState();
  bool IsSameAs(const CGraffityData& other) const;
  bool IsDifferentFrom(const CGraffityData& other) const { return !IsSameAs(other); }

  void FlipHorizontal(int width);
  void FlipVertical(int height);
  // direction true: (x, y) to (y, height - x - 1), one quarter turn forward; false: (x, y) to
  // (width - y - 1, x), one quarter turn back.
  void Rotate90(int width, int height, bool direction);
  void TransformTo(int width, int height, const SSliceOrientation& target);
  void ApplyOrientation(int width, int height, const SSliceOrientation& state);
  void MakeCircle();

  SSliceOrientation orientation;
  int type[3] = {0, 0, 0};
  int owner = 0;
  int graffityId = 0;
  int spineLabel = 0;
  bool spineRange = false;
  bool spineFull = true;
  int workSpine = -1;
  bool suvIsRegion = true;
  int suvVoiType = 1;
  int suvCalcType = 0;
  std::vector<int> voiSliceIndexes;
  bool suvPrimarySlice = true;
  double suvDiameter = 10.0;
  float suvSlicesNumber = 1.0f;
  bool suvWholeSequence = true;
  int suvUnitType = 0;
  bool frozen = false;
  int points[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  double precise[8];
  CContourSpline spline;
  int workAfterSpline = -1;
  int textLocation[6] = {-1, -1, -1, -1, -1, -1};
  unsigned int color = 255;
  unsigned int colorBW = 16777215;
  std::wstring value = L"text";
  std::wstring auxLength1 = L"text";
  std::wstring auxLength2 = L"text";
  int fromAnchor = -1;
  int toAnchor = -1;
  double anchorDiameter = 0;
  int workValue = -1;
  plat::ui::Point workPoint;
  double workDouble1 = 0, workDouble2 = 0;
  plat::ui::win::LOGFONT font;
  int fontAlign = 0;
  bool fitText = false;
  bool needRecalc = false;
  bool recalcRequest = false;
  bool textStale = false;
  std::wstring loadedValue = L"text";
  bool workFlag1 = false;
  bool gspsCoordinates = false;
  bool workFlag2 = false;
  int workValue2 = -1;
  std::wstring uniqueId = L"0";

 private:
  template <typename F>
  void ForEachPoint(F f);
};

class CGraffity : public CGraffityData {
 public:
  // A new unique id.
  CGraffity();
  CGraffity(const CGraffity&) = default;
  CGraffity& operator=(const CGraffity&) = default;
  virtual ~CGraffity() = default;
};

// "C1".."C7", "T1".."T12", "L1".."L5", "S1".."S3" (0 to 26); without full the letter is
// dropped; with range "label-next label"; empty above 26.
std::wstring SpineLabelText(int index, bool range, bool full);
// 27 for an empty or unknown text.
int SpineLabelIndex(const std::wstring& text);

// The PET/CT view a record belongs to.
struct SPetCtPlaceholder {
  bool set = false;
  int kind = 11;
  S3dPoint row, column, origin;
  double thickness = 0;
  double scaleX = 0, scaleY = 0;
  int sliceWidth = 0, sliceHeight = 0;
  std::wstring sourceSequence1, sourceSequence2;

  // From a 3D or MPR view's plane geometry, size and scales.
  void SetFromView(int viewKind, const S3dPoint& rowVector, const S3dPoint& columnVector,
                   const S3dPoint& originPoint, double sliceThickness, int width, int height,
                   double horizontalScale, double verticalScale);
};

struct SGraffityKey {
  std::wstring sequenceId;
  std::wstring imageId;  // the cell id of a cell key
  bool pageCell = false;
  int pageCellNumber = 0;
  SPetCtPlaceholder petCt;

  static SGraffityKey Image(const std::wstring& sequence, const std::wstring& image);
  static SGraffityKey PageCell(const std::wstring& sequence, const std::wstring& image, int cell);
  static SGraffityKey Cell(const std::wstring& cellId);
  static SGraffityKey PetCt(const SPetCtPlaceholder& placeholder);
};
bool operator<(const SGraffityKey& a, const SGraffityKey& b);
bool operator==(const SGraffityKey& a, const SGraffityKey& b);

using GraffityList = std::vector<CGraffity>;

class CGraffityImageRelation {
 public:
  virtual ~CGraffityImageRelation() = default;
  // "Graphic#%d".
  virtual std::wstring SectionName(int number) const;

  GraffityList& GetList(const SGraffityKey& key);
  const GraffityList& FindList(const SGraffityKey& key) const;
  GraffityList& GetCellList(int cellNumber);
  // Appends the keys and lists whose ids equal these (any case); answers the out list's size.
  int FindByImage(const std::wstring& sequenceId, const std::wstring& imageId,
                  std::vector<std::pair<SGraffityKey, GraffityList*>>& out);
  void AddKeys(const CGraffityImageRelation& other);
  void MergeFrom(const CGraffityImageRelation& other);
  void Clear() { m_map.clear(); }
  bool operator==(const CGraffityImageRelation& other) const;
  const std::map<SGraffityKey, GraffityList>& Map() const { return m_map; }

  // Iteration.
  bool First();
  bool Next();
  const SGraffityKey& CurrentKey() const { return m_current->first; }
  GraffityList& CurrentList() { return m_current->second; }

  bool Load(CControlFileModel& file);
  bool Save(CControlFileModel& file) const;

 private:
  std::map<SGraffityKey, GraffityList> m_map;
  std::map<SGraffityKey, GraffityList>::iterator m_current;
};

class CGraffityPageRelation : public CGraffityImageRelation {
 public:
  // "PageGraphic#%d".
  std::wstring SectionName(int number) const override;
};
