// Where another image's plane cuts the envelope's image (the cross-reference line), and the
// graphics the image keeps.
#include <cmath>

#include "viewer/model/dynamic_slice.h"
#include "viewer/model/graffity.h"
#include "viewer/model/image_envelope.h"
#include "viewer/model/slice.h"

namespace {

// The segment of this slice's rectangle (pixels) on the other slice's plane; false when the
// plane misses the image or lies parallel to it.
bool CutByPlane(const CSlice& self, const CSlice& other, SCrossReference& out) {
  const CSlicePosition& mine = self.GetPosition();
  const CSlicePosition& theirs = other.GetPosition();
  if (!mine.IsValid() || !theirs.IsValid()) return false;
  const double w = self.GetWidth(), h = self.GetHeight();
  if (w <= 0 || h <= 0) return false;
  const double corners[4][2] = {{0, 0}, {w, 0}, {w, h}, {0, h}};
  double distance[4];
  for (int i = 0; i < 4; ++i)
    distance[i] = theirs.Plane().SignedDistance(self.PixelToPatient(corners[i][0], corners[i][1]));
  double points[4][2];
  int found = 0;
  for (int i = 0; i < 4 && found < 2; ++i) {
    const int j = (i + 1) % 4;
    const double a = distance[i], b = distance[j];
    if ((a > 0 && b > 0) || (a < 0 && b < 0) || a == b) continue;
    // A crossing at a corner is taken once, from the edge that starts there.
    if (b == 0 && a != 0) continue;
    const double t = a / (a - b);
    points[found][0] = corners[i][0] + t * (corners[j][0] - corners[i][0]);
    points[found][1] = corners[i][1] + t * (corners[j][1] - corners[i][1]);
    ++found;
  }
  if (found < 2) return false;
  out.x1 = points[0][0];
  out.y1 = points[0][1];
  out.x2 = points[1][0];
  out.y2 = points[1][1];
  out.set = true;
  return true;
}

}  // namespace

SCrossReference CImageEnvelope::GetCrossReference(const CImageEnvelope& other) const {
  SCrossReference ref;
  const CSlice* self = GetSlice();
  if (!self) return ref;
  if (IsCurved()) {
    ref.set = false;
    ref.enabled = false;
    return ref;
  }
  const CSlice* theirs = other.GetSlice();
  if (!theirs || other.GetStudy() != GetStudy() || theirs == self) return ref;
  CutByPlane(*self, *theirs, ref);
  return ref;
}

const SCrossReference* CImageEnvelope::GetActiveCrossReference(const CImageEnvelope* active) {
  if (!GetSlice() || IsCurved() || !active || active == this) return nullptr;
  if (active->GetStudy() != GetStudy() || !active->GetSlice()) return nullptr;
  if (DiffersInFrameOfReference(*this, *active)) return nullptr;
  m_activeCrossRef = GetCrossReference(*active);
  return m_activeCrossRef.set ? &m_activeCrossRef : nullptr;
}

// ---- graphics: forwarded to an image that keeps annotations

namespace {

CDynamicSlice* Annotated(const CImageEnvelope& e) { return dynamic_cast<CDynamicSlice*>(e.GetImage()); }

}  // namespace

int CImageEnvelope::GetGraphicCount() const {
  CDynamicSlice* s = Annotated(*this);
  return s ? s->GetGraffityCount() : 0;
}

CGraffity CImageEnvelope::GetGraphic(int index) const {
  CDynamicSlice* s = Annotated(*this);
  return s ? s->GetGraffity(index) : CGraffity();
}

int CImageEnvelope::AddGraphic(const CGraffity& graphic) {
  CDynamicSlice* s = Annotated(*this);
  return s ? s->AddGraffity(graphic, false) : -1;
}

std::vector<CGraffity> CImageEnvelope::CollectGraphics() const {
  CDynamicSlice* s = Annotated(*this);
  return s ? s->GetGraffities() : std::vector<CGraffity>();
}

void CImageEnvelope::SetImageGraphics(const std::vector<CGraffity>& list, bool show) {
  if (CDynamicSlice* s = Annotated(*this)) s->SetGraffities(list, show);
}
