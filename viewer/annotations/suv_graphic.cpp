/*
 * Computes SUV statistics for square and round measurements, either on one slice (ROI) or through
 * neighbouring slices (VOI), and stores text and geometry in the graffity record. Drags and
 * pending requests seen by Draw lead to Recalculate, which removes the old copies, computes anew
 * and, for a volume, files a copy of the record on each other slice it touches. The copies share
 * the graffityId; only the record with suvPrimarySlice set may be dragged, recomputed or deleted.
 * Record positions are in image pixels, while suvDiameter is in the unit of the slice spacing, so
 * conversions divide by the spacing.
 */
#include "viewer/annotations/suv_graphic.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <memory>

#include "platform/base/text.h"
#include "viewer/annotations/annotation_strings.h"
#include "viewer/model/slice.h"

namespace {

// Null until SetSphereVoiFactory is called; until then round volumes get no result and show the
// NotCalibrated text.
SphereVoiFactory g_sphereVoiFactory = nullptr;

// Compared with type[1]; the value 3 there is the round shape, which DragTo sizes by straight-line
// distance.
constexpr int kShapeSquare = 2;

// A spacing of 0 or less counts as 1.
double SpacingOf(CSlice* slice) {
  const double s = slice ? slice->GetSpacingX() : 1.0;
  return s > 0 ? s : 1.0;
}

// Returns a pointer to the element itself so callers can edit it in place; do not hold it across
// changes to the list.
CGraffity* FindById(GraffityList* list, int id) {
  if (!list) return nullptr;
  for (CGraffity& g : *list)
    if (g.graffityId == id) return &g;
  return nullptr;
}

// Shown whenever no valid result exists, whatever the cause.
std::wstring NotCalibrated() { return AnnotationString(52035); }

// The slice's statistics of the record's region; the centre and the returned rectangle go
// between image pixels and the bottom-up rows of the slice's bitmap.
CSlice::SSuvStatistics RegionStatistics(CSlice* slice, const CGraffity& r, double factor) {
  double x = r.points[4], y = r.points[5];
  // With a height of 512 and no vertical flip, y = 100 becomes 412. The returned rectangle is
  // mirrored back below, so the record stays in image pixels.
  if (!slice->IsDisplayedFlippedVertically()) y = slice->GetHeight() - y;
  if (slice->IsDisplayedFlippedHorizontally()) x = slice->GetWidth() - x;
  CSlice::SSuvStatistics s =
      slice->GetSuvStatistics(S2dPoint(x, y), r.suvDiameter, r.type[1] == kShapeSquare, factor);
  slice->MirrorRectForBitmap(s.rect);
  return s;
}

}  // namespace

void SetSphereVoiFactory(SphereVoiFactory factory) { g_sphereVoiFactory = factory; }

std::wstring SuvUnitLabel(int unit) {
  static const wchar_t* const kNames[] = {L"Unknown", L"kBq/ml", L"g/ml", L"cm2/ml", L"g/ml*"};
  return unit >= 0 && unit <= 4 ? kNames[unit] : kNames[0];
}

std::wstring FormatSUVText(bool attenuationCorrected, int unit, double mean, double minimum,
                           double maximum, bool roi) {
  const std::string att = attenuationCorrected ? "" : plat::WideToUtf8(AnnotationString(3956));
  const std::string kind = roi ? "ROI" : "VOI";
  const std::string name = plat::WideToUtf8(SuvUnitLabel(unit));
  char buffer[512];
  std::snprintf(buffer, sizeof buffer, "%s\r\n%s\r\n%s (Avg) %.1f \r\n min: %.1f max: %.1f",
                att.c_str(), kind.c_str(), name.c_str(), mean, minimum, maximum);
  return plat::Utf8ToWide(buffer);
}

// p is half the size in pixels. Centre (100, 80) with p = 12.5 puts the exact extremes 87.5,
// 112.5, 92.5 and 67.5 in precise, while points gets the truncated box 87, 67, 112, 92.
void SetSuvExtent(CGraffity& record, double p) {
  const double cx = record.points[4], cy = record.points[5];
  const double extreme[8] = {cx - p, cy, cx + p, cy, cx, cy + p, cx, cy - p};
  std::copy(extreme, extreme + 8, record.precise);
  record.points[0] = static_cast<int>(cx - p);
  record.points[1] = static_cast<int>(cy - p);
  record.points[2] = static_cast<int>(cx + p);
  record.points[3] = static_cast<int>(cy + p);
}

namespace {

// Dragging the inside of a measurement moves it, dragging its outline resizes it (Control
// always moves); the statistics follow every step, a step out of the image is undone.
class CSUVGraffityDragInteractor : public CGraphicDragInteractor {
 public:
  CSUVGraffityDragInteractor() : CGraphicDragInteractor(std::uint16_t{537}, std::uint16_t{537}) {}

  // Accepts the plain left button, alone or with Control; any other key or button held refuses the
  // drag. The record must be the primary one, since a change to a copy would be lost at the next
  // recalculation.
  bool IsStartEvent(CInputEvent& event) override {
    namespace w = plat::ui::win;
    auto* g = dynamic_cast<CSUVGraphic*>(GetGraphic());
    if (!g || event.m_kind != CInputEvent::kButtonDown || event.m_current != g) return false;
    if (event.m_keyFlags != w::MK_LBUTTON && event.m_keyFlags != (w::MK_LBUTTON | w::MK_CONTROL))
      return false;
    const CGraffity* r = g->GetGraffity();
    auto* host = dynamic_cast<CTextLabelGraphic*>(g->GetParent());
    IMeasurementView* view = host ? host->GetMeasurementView() : nullptr;
    if (!r || !host || !view || !view->CanEditGraphics() || g->GetHighlightState() != 1 ||
        !g->IsVisible() || r->type[1] == 5 || !r->suvPrimarySlice)
      return false;
    const plat::ui::Point p = host->ViewToImage(event.m_client);
    return g->BoundsContain(p.x, p.y);
  }
  void Start(plat::ui::Object* target, CInputEvent& event) override {
    auto* g = dynamic_cast<CSUVGraphic*>(GetGraphic());
    auto* host = g ? dynamic_cast<CTextLabelGraphic*>(g->GetParent()) : nullptr;
    m_resizing = false;
    if (g && host) {
      const plat::ui::Point p = host->ViewToImage(event.m_client);
      // The mode is fixed here for the whole drag: within 5 image pixels of the outline means
      // resize, unless Control is held.
      m_resizing = g->OutlineContains(p.x, p.y, m_part, host->GetSlice()) &&
                   (event.m_keyFlags & plat::ui::win::MK_CONTROL) == 0;
    }
    CGraphicDragInteractor::Start(target, event);
  }
  // A move puts the centre at the pointer itself rather than shifting it by the distance dragged;
  // a resize leaves the centre alone.
  void DragTo(int x, int y) override {
    auto* g = dynamic_cast<CSUVGraphic*>(GetGraphic());
    auto* host = g ? dynamic_cast<CTextLabelGraphic*>(g->GetParent()) : nullptr;
    auto* view = host ? dynamic_cast<ISuvView*>(host->GetMeasurementView()) : nullptr;
    ISuvSequence* sequence = view ? view->GetSuvSequence() : nullptr;
    const int image = view ? view->GetSuvImage() : -1;
    CSlice* slice = sequence && image >= 0 ? sequence->GetSlice(image) : nullptr;
    CGraffity* r = g ? g->GetGraffity() : nullptr;
    if (!slice || !r || r->type[1] == 5) return;
    const int keptX = r->points[4], keptY = r->points[5];
    const plat::ui::Point at = host->ViewToImage(plat::ui::Point{x, y});
    const double spacing = slice->GetSpacingX();
    double diameter = r->suvDiameter;
    if (m_resizing) {
      const double dx = at.x - keptX, dy = at.y - keptY;
      // For a pointer 30 right and 40 below the centre and a spacing of 2, a round shape gets
      // distance 50 and diameter 200, a square one distance 40 and diameter 160.
      const double dist = r->type[1] == 3 ? std::sqrt(dx * dx + dy * dy)
                                          : std::max(std::fabs(dx), std::fabs(dy));
      diameter = 2 * dist * spacing;
    } else {
      r->points[4] = at.x;
      r->points[5] = at.y;
    }
    const double p = spacing > 0 ? diameter / spacing * 0.5 : 5.0;
    const auto round = [](double v) {
      // Rounds halves away from zero on both sides: 2.5 gives 3 and -2.5 gives -3.
      return static_cast<int>(v < 0 ? -std::floor(-v + 0.5) : std::floor(v + 0.5));
    };
    const int cx = r->points[4], cy = r->points[5];
    const int left = round(cx - p), top = round(cy - p);
    const plat::ui::Point far = host->ImageToView(plat::ui::Point{round(cx + p), round(cy + p)});
    const plat::ui::Size pane = host->GetSize();
    if (left > 0 && top > 0 && far.x < pane.cx && far.y < pane.cy) {
      // The new diameter is stored only once the step is accepted, so a refused resize has nothing
      // to undo. The centre is already written at this point, hence the restore in the else
      // branch.
      if (m_resizing) r->suvDiameter = diameter;
      g->Recalculate(sequence, image, true);
    } else {
      r->points[4] = keptX;
      r->points[5] = keptY;
    }
    host->Invalidate();
  }
  // Recalculation comes first because it rebuilds the copies; the label position is then written
  // to those new copies.
  void OnDragEnd(int, int) override {
    if (auto* g = dynamic_cast<CSUVGraphic*>(GetGraphic())) {
      g->UpdateThroughView();
      g->OnLabelMoved();
    }
  }
  bool IsResizing() const { return m_resizing; }

 private:
  bool m_resizing = false;
  int m_part = -1;
};

}  // namespace

CSUVGraphic::CSUVGraphic(int graffityId) : CFeedbackGraffityGraphic(false) {
  AddDefaultInteractors();
  SetInteractor(new CSUVGraffityDragInteractor);
  m_graffityId = graffityId;
}

// m_local gives the computations a place to write when GetGraffity finds no record. RemoveCopies
// and ComputeVoi fetch the record again after editing the lists instead of relying on an earlier
// reference.
CGraffity& CSUVGraphic::Record() {
  CGraffity* g = GetGraffity();
  return g ? *g : m_local;
}

// Formulas outside 1..4 map to 0, the "Unknown" label.
int CSUVGraphic::UnitIndexOf(int formula) { return formula >= 1 && formula <= 4 ? formula : 0; }

// Does nothing without a sequence or for an image out of range. The old copies must go before the
// computation, because ComputeVoi appends new ones and the slices would otherwise collect several
// records with the same id.
void CSUVGraphic::Recalculate(ISuvSequence* sequence, int image, bool redraw) {
  if (!sequence || image < 0 || image >= sequence->GetImageCount()) return;
  CGraffity& r = Record();
  CSlice* slice = sequence->GetSlice(image);
  // A diameter of 0 means it has yet to be derived from the drawn box. Centre (100, 100), first
  // corner (90, 85) and spacing 2 give 2 * 15 * 2 = 60.
  if (r.suvDiameter == 0) {
    const int dx = std::abs(r.points[4] - r.points[0]);
    const int dy = std::abs(r.points[5] - r.points[1]);
    r.suvDiameter = 2.0 * std::max(dx, dy) * SpacingOf(slice);
  }
  RemoveCopies(sequence, image);
  r.suvCalcType = UnitIndexOf(sequence->GetSuvFormula());
  if (r.suvIsRegion)
    ComputeRoi(sequence, image);
  else
    ComputeVoi(sequence, image);
  CGraffity& done = Record();
  // loadedValue keeps the fresh text as the base to which MarkSuvRecordsForRecalculation adds its
  // question mark; clearing recalcRequest stops Draw from computing again.
  done.loadedValue = done.value;
  done.recalcRequest = false;
  if (redraw) Invalidate();
}

void CSUVGraphic::ComputeRoi(ISuvSequence* sequence, int image) {
  CGraffity& r = Record();
  CSlice* slice = sequence->GetSlice(image);
  m_maxPosition = S3dPoint();
  if (!slice) {
    r.value = NotCalibrated();
    return;
  }
  const int formula = sequence->GetSuvFormula();
  // A negative formula yields factor 0 without asking the slice.
  const double factor = formula >= 0 ? slice->GetSuvFactor(formula) : 0.0;
  const CSlice::SSuvStatistics s = RegionStatistics(slice, r, factor);
  r.points[0] = s.rect.left;
  r.points[1] = s.rect.top;
  r.points[2] = s.rect.right;
  r.points[3] = s.rect.bottom;
  // The box is updated even when the statistics are invalid; the text then stays at this value.
  r.value = NotCalibrated();
  if (!s.valid) return;
  // The figures are shown in thousandths: a mean of 3500 reads 3.5.
  if (s.spacingX > 0)
    r.value = FormatSUVText(sequence->IsAttenuationCorrected(), UnitIndexOf(formula),
                            s.mean / 1000, s.minimum / 1000, s.maximum / 1000, true);
}

// Steps from `image` in one direction until the slice thicknesses add up to length, building a
// weighted mean. With length 10, thickness 4 and a half first weight, covered goes 2, 6, 10 and
// three slices are used; means of 1000, 2000 and 3000 give (500 + 2000 + 3000) / 2.5 = 2200. The
// walk also ends at either end of the sequence or at a null slice.
void CSUVGraphic::WalkSlices(double length, bool fullFirstWeight, bool forward, CopyList& copies,
                             SResult& result, ISuvSequence* sequence, int image,
                             double& bestMax) {
  result = SResult();
  const int step = forward ? 1 : -1;
  double low = INT_MAX, high = -INT_MAX, covered = 0, weightSum = 0, weighted = 0;
  bool found = false;
  const int formula = sequence->GetSuvFormula();
  for (int i = 0; length > covered; ++i) {
    const int index = image + i * step;
    if (index < 0 || index >= sequence->GetImageCount()) break;
    CSlice* slice = sequence->GetSlice(index);
    if (!slice) break;
    if (!slice->IsDataReady()) {
      slice->StartLoadImage(4);
      slice->ConnectToCache(true);
    }
    const double weight = i == 0 && !fullFirstWeight ? 0.5 : 1.0;
    // Readiness is tested again after the load request. A slice still not ready adds no thickness,
    // weight or copy, so the walk reaches further for its length.
    if (!slice->IsDataReady()) continue;
    CGraffity& r = Record();
    const double factor = formula >= 0 ? slice->GetSuvFactor(formula) : 0.0;
    const CSlice::SSuvStatistics s = RegionStatistics(slice, r, factor);
    if (s.valid) {
      // Each valid slice overwrites the box; ComputeVoi finally sets it from the diameter.
      r.points[0] = s.rect.left;
      r.points[1] = s.rect.top;
      r.points[2] = s.rect.right;
      r.points[3] = s.rect.bottom;
      // The reported extremes drop their fraction, so 1234.9 counts as 1234, while bestMax keeps
      // the full value.
      low = std::min(low, std::trunc(s.minimum));
      high = std::max(high, std::trunc(s.maximum));
      found = true;
      covered += s.thickness * weight;
      weightSum += weight;
      weighted += s.mean * weight;
      bestMax = std::max(bestMax, s.maximum);
    } else {
      // A slice without valid statistics still uses up length but carries no weight, so it does
      // not pull the mean down. It gets a copy all the same.
      covered += s.thickness * weight;
    }
    copies.emplace_back(index, r.suvDiameter * 0.5);
  }
  if (found) {
    result.mean = weighted / weightSum;
    result.minimum = low;
    result.maximum = high;
    result.valid = true;
  }
}

// Both walks start at `image` with weight 0.5, so that slice counts once in total. The length is
// cut to a whole number and an odd one gives the extra unit to the backward walk: 11 splits into 5
// forward and 6 backward. If either side finds nothing the result stays invalid, which includes
// lengths below 2, where the forward half is 0.
void CSUVGraphic::WalkSymmetric(double length, CopyList& copies, SResult& result,
                                ISuvSequence* sequence, int image) {
  const int n = static_cast<int>(length);
  const int half = n / 2;
  double best = -INT_MAX;
  SResult first, second;
  result = SResult();
  WalkSlices(half, false, true, copies, first, sequence, image, best);
  if (!first.valid) return;
  WalkSlices(n - half, false, false, copies, second, sequence, image, best);
  if (!second.valid) return;
  result.mean = (first.mean + second.mean) * 0.5;
  result.minimum = std::min(first.minimum, second.minimum);
  result.maximum = std::max(first.maximum, second.maximum);
  result.valid = true;
}

// Squares are extruded through the slices, with suvVoiType choosing forward (0), backward (1) or
// both ways (2); other shapes go to the sphere object. Both paths fill copies with slice index and
// radius pairs, from which the second half files the copies on the other slices.
void CSUVGraphic::ComputeVoi(ISuvSequence* sequence, int image) {
  CopyList copies;
  SResult result;
  CSlice* own = sequence->GetSlice(image);
  {
    CGraffity& r = Record();
    if (r.type[1] == kShapeSquare) {
      double best = -INT_MAX;
      switch (r.suvVoiType) {
        case 0: WalkSlices(r.suvDiameter, true, true, copies, result, sequence, image, best); break;
        case 1: WalkSlices(r.suvDiameter, true, false, copies, result, sequence, image, best); break;
        case 2: WalkSymmetric(r.suvDiameter, copies, result, sequence, image); break;
        default: break;
      }
    } else if (own && g_sphereVoiFactory) {
      std::unique_ptr<ISphereVoi> voi(g_sphereVoiFactory());
      if (voi) {
        voi->Setup(sequence, own->PixelToPatient(r.points[4], r.points[5]), r.suvDiameter * 0.5);
        ISphereVoi::SStatistics s;
        if (voi->GetStatistics(s)) {
          // An empty sphere gives a mean of 0 instead of a division by zero.
          result.mean = s.count > 0 ? s.sum / s.count : 0;
          result.minimum = s.minimum;
          result.maximum = s.maximum;
          result.valid = true;
          m_maxPosition = s.maxPosition;
        }
        // Taken even when GetStatistics fails, so the outline still appears on the slices the
        // sphere reports.
        copies = voi->GetSlices();
      }
    }
  }
  CGraffity& r = Record();
  r.value = result.valid ? FormatSUVText(sequence->IsAttenuationCorrected(),
                                         UnitIndexOf(sequence->GetSuvFormula()),
                                         result.mean / 1000, result.minimum / 1000,
                                         result.maximum / 1000, false)
                         : NotCalibrated();
  r.graffityId = m_graffityId;
  // Cleared before the snapshot below so that each copy made from it is secondary; the own record
  // becomes primary again after the loop.
  r.suvPrimarySlice = false;
  if (!own) return;
  const CGraffity kept = r;
  for (const auto& [index, radius] : copies) {
    // The own slice can be listed, twice after a symmetric walk, and must not receive a copy
    // beside the primary record.
    if (index == image || index < 0 || index >= sequence->GetImageCount()) continue;
    GraffityList* list = sequence->GetGraffities(index);
    if (!list) continue;
    CGraffity copy = kept;
    copy.voiSliceIndexes.clear();
    // Cleared flags keep Draw from treating the copy as a pending recalculation.
    copy.needRecalc = copy.recalcRequest = false;
    // The radius may differ per slice, as in a sphere's cross-sections: a radius of 3 gives this
    // copy a diameter of 6, converted below with that slice's own spacing.
    copy.suvDiameter = 2 * radius;
    CSlice* other = sequence->GetSlice(index);
    if (other) {
      SetSuvExtent(copy, radius / SpacingOf(other));
      list->push_back(copy);
    }
    Record().voiSliceIndexes.push_back(index);
  }
  CGraffity& back = Record();
  back.suvPrimarySlice = true;
  back.suvDiameter = kept.suvDiameter;
  SetSuvExtent(back, back.suvDiameter * 0.5 / SpacingOf(own));
  // Must follow the loop, since each copy needs the complete list of slices.
  UpdateCopyLists(sequence);
}

// The id and the index list are copied out first because the loop edits graffity lists. The own
// image is skipped, so the primary record survives.
void CSUVGraphic::RemoveCopies(ISuvSequence* sequence, int image) {
  CGraffity& r = Record();
  const int id = r.graffityId;
  const std::vector<int> indexes = r.voiSliceIndexes;
  for (int index : indexes) {
    if (index == image || index < 0 || index >= sequence->GetImageCount()) continue;
    GraffityList* list = sequence->GetGraffities(index);
    if (!list) continue;
    for (auto it = list->begin(); it != list->end(); ++it)
      if (it->graffityId == id) {
        list->erase(it);
        // Leaving at once matters: the erased iterator must not be advanced. One copy per slice is
        // expected.
        break;
      }
  }
  Record().voiSliceIndexes.clear();
}

// Gives each copy the indexes of all the other slices in the measurement. With copies on 4, 5 and
// 7 and current index 6, the copy on 5 gets 4, 7, 6.
void CSUVGraphic::UpdateCopyLists(ISuvSequence* sequence) {
  const CGraffity& r = Record();
  if (r.suvIsRegion) return;
  const int current = sequence->GetCurrentIndex();
  const std::vector<int> indexes = r.voiSliceIndexes;
  for (std::size_t k = 0; k < indexes.size(); ++k) {
    if (indexes[k] < 0 || indexes[k] >= sequence->GetImageCount()) continue;
    CGraffity* copy = FindById(sequence->GetGraffities(indexes[k]), r.graffityId);
    if (!copy) continue;
    copy->voiSliceIndexes.clear();
    for (std::size_t j = 0; j < indexes.size(); ++j)
      if (j != k) copy->voiSliceIndexes.push_back(indexes[j]);
    copy->voiSliceIndexes.push_back(current);
  }
}

// Regions have no copies, so only volumes pass the label's six coordinates on.
void CSUVGraphic::PropagateLabelPosition(ISuvSequence* sequence) {
  const CGraffity& r = Record();
  if (r.suvIsRegion) return;
  for (int index : r.voiSliceIndexes) {
    if (index < 0 || index >= sequence->GetImageCount()) continue;
    CGraffity* copy = FindById(sequence->GetGraffities(index), r.graffityId);
    if (copy) std::copy(r.textLocation, r.textLocation + 6, copy->textLocation);
  }
}

// Takes image pixels and allows 5 either way: diameter 40 at spacing 2 is radius 10, hit at
// truncated distances 5 to 15. part becomes 3 for a round shape even on a miss; for a square it is
// 0 on the left or right side, 1 on the top or bottom, and unchanged on a miss. Corners report 0
// because the vertical sides are tested first.
bool CSUVGraphic::OutlineContains(int x, int y, int& part, CSlice* slice) {
  const CGraffity& g = Record();
  const int radius = static_cast<int>(std::round(g.suvDiameter / SpacingOf(slice) * 0.5));
  const double dx = x - g.points[4], dy = y - g.points[5];
  const int dist = static_cast<int>(std::sqrt(dx * dx + dy * dy));
  if (g.type[1] != kShapeSquare) {
    part = 3;
    return radius - 5 <= dist && dist <= radius + 5;
  }
  const int l = g.points[0], t = g.points[1], r = g.points[2], b = g.points[3];
  if (((l - 5 <= x && x <= l + 5) || (r - 5 <= x && x <= r + 5)) && t - 5 <= y && y <= b + 5) {
    part = 0;
    return true;
  }
  if (l - 5 <= x && x <= r + 5 && ((t - 5 <= y && y <= t + 5) || (b - 5 <= y && y <= b + 5))) {
    part = 1;
    return true;
  }
  return false;
}

bool CSUVGraphic::PlaceLabel() {
  CTextLabelGraphic* host = GetLabelHost();
  CGraffity* r = GetGraffity();
  if (!host || !r) return false;
  const plat::ui::Point corner = host->ImageToView(plat::ui::Point{r->points[2], r->points[3]});
  // The offset from the lower right corner is added in view coordinates, so it does not grow with
  // the zoom; the position is stored in image pixels. If no place fits, the stored location is
  // left alone.
  plat::ui::Point at{corner.x + 10, corner.y + 30};
  if (!FitTextLocation(at, true)) return false;
  const plat::ui::Point image = host->ViewToImage(at);
  r->textLocation[0] = image.x;
  r->textLocation[1] = image.y;
  return true;
}

// Null without a label host or when its view is not an ISuvView; callers must check.
ISuvView* CSUVGraphic::View() {
  CTextLabelGraphic* host = GetLabelHost();
  return host ? dynamic_cast<ISuvView*>(host->GetMeasurementView()) : nullptr;
}

void CSUVGraphic::Delete() {
  const CGraffity* r = GetGraffity();
  if (!r || !r->suvPrimarySlice) return;
  ISuvView* view = View();
  // The copies go first, while the record still holds the indexes needed to find them.
  if (ISuvSequence* sequence = view ? view->GetSuvSequence() : nullptr)
    RemoveCopies(sequence, view->GetSuvImage());
  CFeedbackGraffityGraphic::Delete();
}

void CSUVGraphic::OnLabelMoved() {
  ISuvView* view = View();
  if (ISuvSequence* sequence = view ? view->GetSuvSequence() : nullptr)
    PropagateLabelPosition(sequence);
}

// The SUV drag moves and resizes the measurement; the label graffity's shape drag never runs.
bool CSUVGraphic::AcceptsShapeDrag() { return false; }

void CSUVGraphic::UpdateThroughView(bool redraw) {
  // A copy is replaced when its measurement recomputes; computed alone it would become a
  // second measurement.
  const CGraffity* r = GetGraffity();
  if (!r || !r->suvPrimarySlice) return;
  ISuvView* view = View();
  if (!view) return;
  ISuvSequence* sequence = view->GetSuvSequence();
  const int image = view->GetSuvImage();
  if (sequence && image >= 0) Recalculate(sequence, image, redraw);
}

void CSUVGraphic::Draw(plat::ui::Dc* dc) {
  CGraffity* r = GetGraffity();
  if (!r) return;
  // Copies are drawn in white, which sets them apart from the primary record.
  if (!r->suvPrimarySlice) r->color = 0xFFFFFF;
  if (r->needRecalc && r->recalcRequest) {
    // No redraw is requested, as drawing is already under way. The record is fetched again
    // afterwards because recalculation edits the lists, and needRecalc is cleared even if nothing
    // could be computed, so later draws do not repeat the attempt.
    UpdateThroughView(false);
    if ((r = GetGraffity()) != nullptr) r->needRecalc = false;
  }
  CFeedbackGraffityGraphic::Draw(dc);
}

bool IsSuvRecord(const CGraffity& record) {
  return (record.type[1] == 2 || record.type[1] == 3) && record.type[2] == 3;
}

// Draw recomputes only when both flags are set. Until then the old text shows with a question
// mark; Recalculate later replaces both texts.
void MarkSuvRecordsForRecalculation(GraffityList& list) {
  for (CGraffity& g : list) {
    if (!IsSuvRecord(g)) continue;
    g.needRecalc = true;
    g.recalcRequest = true;
    g.loadedValue += L" ?";
    g.value = g.loadedValue;
  }
}

bool CSUVGraphic::ShapeContains(int x, int y) {
  CTextLabelGraphic* host = GetLabelHost();
  if (!host) return false;
  // The point arrives in the graphic's own coordinates and goes through the parent's to image
  // pixels, which BoundsContain expects.
  const plat::ui::Point p = host->ViewToImage(ToParent(x, y));
  return BoundsContain(p.x, p.y);
}

// Accepts corners stored in either order. A box from 90 to 110 takes x from 85 to 115.
bool CSUVGraphic::BoundsContain(int x, int y) {
  const CGraffity& g = Record();
  const int l = std::min(g.points[0], g.points[2]), r = std::max(g.points[0], g.points[2]);
  const int t = std::min(g.points[1], g.points[3]), b = std::max(g.points[1], g.points[3]);
  return l - 5 <= x && x <= r + 5 && t - 5 <= y && y <= b + 5;
}
