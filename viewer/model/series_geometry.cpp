// The series' stack geometry: spacing and gap, collinearity and orientation tests, the nearest
// image, pixel sizes, the threshold region and the reformat checks.
#include <cmath>
#include <limits>

#include "viewer/core/trans_engine.h"
#include "viewer/model/sequence.h"
#include "viewer/model/slice.h"
#include "viewer/model/slice_format.h"
#include "viewer/model/threshold_region.h"

namespace {

constexpr unsigned kTooFewImagesId = 31129;
constexpr unsigned kSourceTypeId = 31130;
constexpr unsigned kOrientationUndefinedId = 31131;
constexpr unsigned kNotParallelId = 31132;
constexpr unsigned kSamePlaneId = 31153;
// Equals 2 to the power of -23, the step of a float just above 1, so values compared with it must
// agree almost exactly.
constexpr double kPlaneTolerance = 1.1920928955078125e-7;

std::wstring Text(unsigned id) { return CTransEngine::GetInstance()->LoadString(id); }

S3dPoint Unit(S3dPoint v) {
  Normalize3(v);
  return v;
}

bool Near(const S3dPoint& a, const S3dPoint& b, double tolerance) {
  return std::abs(a.x - b.x) <= tolerance && std::abs(a.y - b.y) <= tolerance &&
         std::abs(a.z - b.z) <= tolerance;
}

// Each of the six direction cosines differs by less than the tolerance.
bool SameCosines(const CSlicePosition& a, const CSlicePosition& b, double tolerance) {
  const S3dPoint ra = Unit(a.Row()), ca = Unit(a.Column());
  const S3dPoint rb = Unit(b.Row()), cb = Unit(b.Column());
  return std::abs(ra.x - rb.x) < tolerance && std::abs(ra.y - rb.y) < tolerance &&
         std::abs(ra.z - rb.z) < tolerance && std::abs(ca.x - cb.x) < tolerance &&
         std::abs(ca.y - cb.y) < tolerance && std::abs(ca.z - cb.z) < tolerance;
}

}  // namespace

// The index is a display position, because GetEnvelope applies the display order; loops over
// m_envelopes use the stored order instead. Null means out of range, an empty place or a lock that
// timed out.
const CSlicePosition* CSequence::GetPositionRecord(int index) const {
  CImageEnvelope* e = GetEnvelope(index);
  return e ? e->GetPositionRecord() : nullptr;
}

const CSlicePosition* CSequence::GetAcquiredPositionRecord(int index) const {
  CImageEnvelope* e = GetEnvelope(index);
  return e ? e->GetAcquiredPositionRecord() : nullptr;
}

// ---- spacing and gap ----

double CSequence::ComputeAverageSpacing() {
  m_derivedValue1 = GetEndToEndSpacing();
  return m_derivedValue1;
}

// Zero stands for not yet computed, so a series without a usable spacing is measured again on each
// call.
double CSequence::GetAverageSpacing() {
  return m_derivedValue1 != 0 ? m_derivedValue1 : ComputeAverageSpacing();
}

// Mean distance between neighbours, taken from the two ends only: 21 images whose end origins lie
// 100 apart give 100 / 20 = 5. Uneven steps in between do not show. Fewer than two images or a
// missing position gives 0.
double CSequence::GetEndToEndSpacing() const {
  const int n = GetCount();
  if (n < 2) return 0;
  const CSlicePosition* a = GetAcquiredPositionRecord(0);
  const CSlicePosition* b = GetAcquiredPositionRecord(n - 1);
  if (!a || !b) return 0;
  return Distance3(a->Origin(), b->Origin()) / (n - 1);
}

// Gap between the first two images: origins 5 apart with thickness 3 give 2, and overlapping
// slices give a negative value. The stale mark is cleared only when both positions exist; storing
// the result is left to GetSliceGap.
double CSequence::ComputeSliceGap() {
  const CSlicePosition* a = GetPositionRecord(0);
  const CSlicePosition* b = GetPositionRecord(1);
  if (!a || !b) return std::numeric_limits<double>::quiet_NaN();
  m_derivedValue2Stale = false;
  return Distance3(a->Origin(), b->Origin()) - a->Thickness();
}

// While the images are not collinear the stored value, which starts out as NaN, comes back
// unchanged and the test runs again on the next call.
double CSequence::GetSliceGap() {
  if (m_derivedValue2Stale && AreImagesCollinear()) m_derivedValue2 = ComputeSliceGap();
  return m_derivedValue2;
}

double CSequence::GetSliceThickness() const {
  const CImageEnvelope* e = GetEnvelope(0);
  const CSlice* s = e ? e->GetSlice() : nullptr;
  return s ? s->GetPosition().Thickness() : 0;
}

// Stricter than the name: the images must also be evenly spaced, face along the stack and share a
// thickness. An empty series fails, since GetEnvelope gives null for its ends.
bool CSequence::AreImagesCollinear() const {
  const int n = GetCount();
  const CSlicePosition* first = GetPositionRecord(0);
  const CSlicePosition* last = GetPositionRecord(n - 1);
  if (!first || !last) return false;
  const S3dPoint p0 = first->Origin(), p1 = last->Origin();
  S3dPoint line = Difference3(p1, p0);
  Normalize3(line);
  for (int i = 0; i < n; ++i) {
    const CSlicePosition* p = GetPositionRecord(i);
    if (!p) return false;
    S3dPoint expected = p0;
    if (n > 1) {
      // Weights for the evenly spaced place of image i: with n = 5 and i = 1 they are 3 and 1, so
      // the expected origin is (3 * p0 + p1) / 4.
      const double a = double(n - 1 - i), b = double(i);
      expected = S3dPoint((p0.x * a + p1.x * b) / (n - 1), (p0.y * a + p1.y * b) / (n - 1),
                          (p0.z * a + p1.z * b) / (n - 1));
    }
    if (Distance3(p->Origin(), expected) > 0.1) return false;
    // The absolute value accepts normals pointing either way along the stack; 0.9999 allows a tilt
    // of about 0.8 degrees. A single image has no line to compare with.
    if (n > 1 && std::abs(Dot3(Unit(p->Normal()), line)) < 0.9999) return false;
    if (std::abs(p->Thickness() - first->Thickness()) > 0.01) return false;
  }
  return true;
}

// ---- orientation ----

bool CSequence::HasSameOrientation() const {
  const CSlicePosition* first = GetPositionRecord(0);
  for (int i = 0; i < GetCount(); ++i) {
    const CSlicePosition* p = GetPositionRecord(i);
    // The null test on first sits inside the loop, so an empty series counts as having one
    // orientation; HasSameOrientationLoaded answers false there.
    if (!first || !p || !SameCosines(*first, *p, 0.001)) return false;
  }
  return true;
}

// Compares the acquired positions, not the ones GetPositionRecord gives, and needs every envelope
// filled: a placeholder or missing image gives false.
bool CSequence::HasSameOrientationLoaded() const {
  if (m_envelopes.empty()) return false;
  const CSlicePosition* first = nullptr;
  for (CImageEnvelope* e : m_envelopes) {
    if (!e || e->IsEmptyPlaceholder() || !e->GetImage()) return false;
    const CSlicePosition* p = e->GetAcquiredPositionRecord();
    if (!p) return false;
    if (!first) first = p;
    if (!SameCosines(*first, *p, 0.001)) return false;
  }
  return true;
}

// Code 2 must occur at least once: with acceptCode3 a mix of 2 and 3 passes, but a series of code
// 3 alone does not. The normals must also agree with the first image within 1e-4 per coordinate.
bool CSequence::AreAllImagesAxial(bool acceptCode3) const {
  if (m_envelopes.empty()) return false;
  const CSlicePosition* first = GetPositionRecord(0);
  if (!first) return false;
  const S3dPoint n0 = Unit(first->Normal());
  bool anyAxial = false;
  for (int i = 0; i < GetCount(); ++i) {
    CImageEnvelope* e = GetEnvelope(i);
    const CSlice* s = e ? e->GetSlice() : nullptr;
    if (!s) return false;
    if (!Near(Unit(s->GetPosition().Normal()), n0, 1e-4)) return false;
    const int code = s->GetOrientationClass();
    if (code != 2 && !(acceptCode3 && code == 3)) return false;
    anyAxial = anyAxial || code == 2;
  }
  return anyAxial;
}

std::vector<const CSlice*> CSequence::ListImagesForPlane() const {
  std::vector<const CSlice*> out;
  for (int i = 0; i < GetCount(); ++i)
    if (CImageEnvelope* e = GetEnvelope(i))
      if (const CSlice* s = e->GetSlice()) out.push_back(s);
  return out;
}

// Adds up unit normals, so each image weighs the same, and classifies the sum. Opposed normals
// cancel each other.
int CSequence::GetDominantPlane() const {
  const std::vector<const CSlice*> images = ListImagesForPlane();
  if (images.empty()) return PLANE_OBLIQUE;
  S3dPoint sum(0, 0, 0);
  for (const CSlice* s : images) {
    const S3dPoint n = Unit(s->GetPosition().Normal());
    sum = S3dPoint(sum.x + n.x, sum.y + n.y, sum.z + n.z);
  }
  return PlaneOrientationOfNormal(sum);
}

// True only if every image qualifies and at least one is rotated or flipped differently from the
// first. The loop goes on after a difference is found, because a later image that does not qualify
// still makes the answer false.
bool CSequence::HasMixedDisplayState() const {
  if (m_envelopes.empty()) return false;
  auto qualifies = [](const CSlice* s) {
    if (!s || !s->IsProcessed()) return false;
    const int code = s->GetOrientationClass();
    return code != 2 && code != 3 && s->GetInfo().IsLocalizer() && s->GetInfo().IsOriginalPrimary();
  };
  const CSlice* first = m_envelopes[0] ? m_envelopes[0]->GetSlice() : nullptr;
  if (!qualifies(first)) return false;
  bool differs = false;
  for (CImageEnvelope* e : m_envelopes) {
    const CSlice* s = e ? e->GetSlice() : nullptr;
    if (!qualifies(s)) return false;
    const SSliceOrientation& a = s->GetDisplayOrientation();
    const SSliceOrientation& b = first->GetDisplayOrientation();
    if (a.rotation != b.rotation || a.flipHorizontal != b.flipHorizontal || a.flipVertical != b.flipVertical) differs = true;
  }
  return differs;
}

// ---- nearest image ----

int CSequence::FindNearestImage(const S3dPoint& point, SNearestImage* out) const {
  static SNearestImage fallback;
  SNearestImage& result = out ? *out : fallback;
  // Cleared first, so no values of an earlier search remain when no image can be projected on; the
  // return value is then -1.
  result = SNearestImage();
  if (m_envelopes.empty()) {
    result.index = 0;
    return -1;
  }
  int best = -1;
  double bestDistance = std::numeric_limits<double>::max();
  for (int i = 0; i < GetCount(); ++i) {
    CImageEnvelope* e = GetEnvelope(i);
    const CSlice* s = e ? e->GetSlice() : nullptr;
    if (!s) continue;
    const CSlicePosition& p = s->GetPosition();
    if (Length3(p.Row()) == 0 || Length3(p.Column()) == 0) continue;
    CSlice::SProjection projection;
    const double d = std::abs(s->ProjectPoint(point, projection));
    // Strictly less, so of two images at the same distance the one with the lower display position
    // wins.
    if (d < bestDistance) {
      bestDistance = d;
      best = i;
      result.index = i;
      result.position = projection.position;
      result.x = projection.x;
      result.y = projection.y;
      result.distance = d;
    }
  }
  return best;
}

int CSequence::FindNearestImageToPoint(const ISeriesView& view, double x, double y,
                                       SNearestImage* out) const {
  return FindNearestImage(view.ViewToPatient(x, y), out);
}

// Looks for direction, not distance: a plane runs parallel to the line when its normal is at right
// angles to it. A normal giving a product of 0 thus beats one giving 0.5.
int CSequence::FindNearestImageToLine(const S3dPoint& a, const S3dPoint& b) const {
  if (m_envelopes.empty()) return -1;
  const S3dPoint d = Unit(Difference3(b, a));
  int best = -1;
  double bestValue = std::numeric_limits<double>::max();
  for (int i = 0; i < GetCount(); ++i) {
    const CSlicePosition* p = GetPositionRecord(i);
    if (!p) continue;
    const double v = std::abs(Dot3(Unit(p->Normal()), d));
    if (v < bestValue) {
      bestValue = v;
      best = i;
    }
  }
  return best;
}

int CSequence::FindNearestImageByLocation(double location, bool sourceHasNoLocation) const {
  if (m_envelopes.empty() || sourceHasNoLocation) return -1;
  int best = -1;
  double bestDistance = std::numeric_limits<double>::max();
  for (int i = 0; i < GetCount(); ++i) {
    CImageEnvelope* e = GetEnvelope(i);
    const CSlice* s = e ? e->GetSlice() : nullptr;
    // Localizers and images without a valid position cannot win, however close their location is.
    if (!s || s->GetInfo().IsLocalizer() || !s->GetPosition().IsValid()) continue;
    const double d = std::abs(s->GetLocationAlongAxis() - location);
    if (d < bestDistance) {
      bestDistance = d;
      best = i;
    }
  }
  return best;
}

// ---- sizes ----

std::uint32_t CSequence::GetTotalImageBytes() const {
  std::uint32_t total = 0;
  for (CImageEnvelope* e : m_envelopes) {
    const CSlice* s = e ? e->GetSlice() : nullptr;
    if (!s) continue;
    const int bits = s->GetFormat().bitsAllocated;
    // Rounds the bit depth up to whole storage units: 12 bits take 2 bytes, so a 512 x 512 image
    // counts 524288. The 32 bit sum wraps at 4 GiB; GetTotalPixelBytes counts the same in 64 bits.
    const std::uint32_t bytes = bits <= 8 ? 1 : bits <= 16 ? 2 : 4;
    total += std::uint32_t(s->GetWidth()) * std::uint32_t(s->GetHeight()) * bytes;
  }
  return total;
}

std::int64_t CSequence::GetTotalPixelBytes() const {
  std::int64_t total = 0;
  for (CImageEnvelope* e : m_envelopes) {
    const CSlice* s = e ? e->GetSlice() : nullptr;
    if (!s) continue;
    const int bits = s->GetFormat().bitsAllocated;
    total += std::int64_t(s->GetWidth()) * s->GetHeight() * (bits <= 8 ? 1 : bits <= 16 ? 2 : 4);
  }
  return total;
}

std::int64_t CSequence::GetTotalPixelMemory() const {
  std::int64_t total = 0;
  for (CImageEnvelope* e : m_envelopes) {
    // One missing image makes the whole total 0, so a caller does not get a partial sum.
    if (!e || !e->GetImage()) return 0;
    total += e->GetPixelMemorySize();
  }
  return total;
}

// ---- threshold region ----

bool CSequence::MeasureThresholdRegion(const SThresholdRegionRequest& request) {
  if (!request.measurement || !request.view || m_envelopes.empty()) return false;
  // This list keeps the frames alive until Compute returns, while the next one holds the plain
  // pointers it takes. Moving a unique_ptr leaves the object where it is, so those pointers stay
  // valid.
  std::vector<std::unique_ptr<IRegionFrame>> owned;
  std::vector<IRegionFrame*> frames;
  for (CImageEnvelope* e : m_envelopes) {
    std::unique_ptr<IRegionFrame> frame = e ? e->MakeRegionFrame() : nullptr;
    if (!frame) return false;
    frames.push_back(frame.get());
    owned.push_back(std::move(frame));
  }
  request.measurement->frameSpacing = GetAverageSpacing();
  return request.measurement->Compute(frames, request.view->GetCurrentFrameIndex(), request.x,
                                      request.y, request.threshold);
}

// ---- reformat checks ----

bool CSequence::HasEnoughImages(std::wstring& message) const {
  if (GetCount() >= 5) return true;
  message = Text(kTooFewImagesId);
  return false;
}

// Needs at least one envelope, which CanReformat ensures through HasEnoughImages. The order of the
// passes matters: the first rules out null envelopes and the second missing positions, so the
// later ones use both unchecked.
bool CSequence::CheckReformatSource(std::wstring& message, bool checkPlanes) const {
  for (CImageEnvelope* e : m_envelopes) {
    const CSlice* s = e ? e->GetSlice() : nullptr;
    if (!e || e->IsEmptyPlaceholder() || !s || s->IsColor() ||
        !e->GetDerivationLabel().empty()) {
      message = Text(kSourceTypeId);
      return false;
    }
  }
  for (CImageEnvelope* e : m_envelopes) {
    const CSlicePosition* p = e->GetPositionRecord();
    if (!p || !IsFinitePoint3(p->Row()) || !IsFinitePoint3(p->Column()) || !p->IsValid()) {
      message = Text(kOrientationUndefinedId);
      return false;
    }
  }
  const CSlicePosition* first = m_envelopes[0]->GetPositionRecord();
  // Stays true only while each image has the row, column and origin of the first; without
  // checkPlanes it is not updated and the last test ignores it.
  bool allEqual = true;
  S3dPoint sum(0, 0, 0);
  for (CImageEnvelope* e : m_envelopes) {
    const CSlicePosition* p = e->GetPositionRecord();
    if (checkPlanes && !(Near(p->Row(), first->Row(), kPlaneTolerance) &&
                         Near(p->Column(), first->Column(), kPlaneTolerance) &&
                         Near(p->Origin(), first->Origin(), kPlaneTolerance)))
      allEqual = false;
    const S3dPoint n = Unit(p->Normal());
    sum = S3dPoint(sum.x + n.x, sum.y + n.y, sum.z + n.z);
  }
  for (CImageEnvelope* e : m_envelopes) {
    // Each normal is held against the direction of the sum: two normals 3 degrees apart are each
    // 1.5 off and fail, while two that are 1.5 apart are 0.75 off and pass.
    const double angle = AngleBetween3(Unit(e->GetPositionRecord()->Normal()), sum);
    if (angle * 180 / 3.1415926 > 1) {
      message = Text(kNotParallelId);
      return false;
    }
  }
  if (checkPlanes && allEqual && GetCount() > 1) {
    message = Text(kSamePlaneId);
    return false;
  }
  return true;
}

bool CSequence::CanReformat(std::wstring& message) const {
  // Passing false leaves out the same-plane test, so that message does not arise on this path.
  return HasEnoughImages(message) && CheckReformatSource(message, false);
}

bool CSequence::CanReformatAxial(std::wstring& message) const {
  if (!CanReformat(message)) return false;
  if (AreAllImagesAxial(true)) return true;
  message = L"Not all images AXIAL";
  return false;
}

// Returns this series itself, not a copy, or null with the reason in message. For a kind other
// than 0, 1 and 5 the message stays empty.
CSequence* CSequence::CheckReformat(int kind, std::wstring& message) {
  message.clear();
  switch (kind) {
    case 0:
    case 1:
      return CanReformat(message) ? this : nullptr;
    case 5:
      return CanReformatAxial(message) ? this : nullptr;
    default:
      return nullptr;
  }
}
