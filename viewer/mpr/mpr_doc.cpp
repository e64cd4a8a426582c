/*
 * Keeps series of images cut from the cube, either along one of its orthogonal plane kinds or from
 * a target slot, and the document that shows one image of such a series. Pixels are copied from
 * the cube on first request and kept in the series. A target series remembers the slot's
 * generation; once that changes, it serves only the copies it already has. The document turns page
 * scrolls into a new index or a moved plane with rebuilds, depending on the workspace's mode, and
 * maps pixels to grey through a table.
 */
#include "viewer/mpr/mpr_doc.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "viewer/model/geometry.h"
#include "viewer/mpr/mpr_page_scroll.h"
#include "viewer/mpr/mpr_workspace.h"

namespace {

Vec3d Scaled(const Vec3d& v, double s) { return {v.x * s, v.y * s, v.z * s}; }

// Divides the axes by the image's extent in mm, and Geometry multiplies them back: 512 pixels at
// 0.5 mm give a factor of 1/256. A zero size or spacing leaves the axis undivided, avoiding a
// division by zero.
C3dSliceOrientation FrameOfGeometry(const CSlicePosition& g, int width, int height, double spacing) {
  C3dSliceOrientation f;
  f.origin = g.Origin();
  f.axis0 = g.Row();
  f.axis1 = g.Column();
  if (width > 0 && spacing > 0) f.axis0 = Scaled(f.axis0, 1.0 / (width * spacing));
  if (height > 0 && spacing > 0) f.axis1 = Scaled(f.axis1, 1.0 / (height * spacing));
  f.spacing = spacing;
  f.Finalize();
  return f;
}

}  // namespace

// The series keeps a plain pointer to the cube, so the cube must outlive it. The qualified calls
// below run the base class versions even where C3dCube overrides them.
std::unique_ptr<CMprSeries> CMprSeries::Orthogonal(C3dCube& cube, int kind) {
  if (kind < 0 || kind > 2 || !cube.volume.IsAllocated()) return nullptr;
  std::unique_ptr<CMprSeries> s(new CMprSeries);
  s->m_cube = &cube;
  s->m_slot = kind;
  cube.C3dDataCube::GetPlaneSize(kind, s->m_width, s->m_height);
  const unsigned count = cube.C3dDataCube::GetPlaneCount(kind);
  for (unsigned i = 0; i < count; ++i) {
    CSlicePosition g;
    double spacing = 0;
    cube.C3dDataCube::GetPlaneGeometry(kind, int(i), g, spacing);
    s->m_spacing = spacing;
    s->m_frames.push_back(FrameOfGeometry(g, s->m_width, s->m_height, spacing));
  }
  // One empty copy per frame; Image fills it when first asked.
  s->m_copies.resize(s->m_frames.size());
  return s;
}

std::unique_ptr<CMprSeries> CMprSeries::Target(C3dCube& cube, int slot) {
  const SBuildCtrl* ctrl = cube.GetBuildCtrl(slot);
  if (!ctrl) return nullptr;
  std::unique_ptr<CMprSeries> s(new CMprSeries);
  s->m_cube = &cube;
  s->m_slot = slot;
  s->m_target = true;
  ctrl->GetPlaneSize(s->m_width, s->m_height);
  s->m_spacing = ctrl->spacing;
  // Compared by IsCurrent to detect that the slot has been given a new target since.
  s->m_generation = cube.GetTargetGeneration(slot);
  s->m_frames = cube.SliceFrames(slot);
  // The background build holds the slot.
  if (!s->m_frames.empty() && !cube.GetTargetImage(slot, 0)) return nullptr;
  s->m_copies.resize(s->m_frames.size());
  return s;
}

CSlicePosition CMprSeries::Geometry(int index) const {
  CSlicePosition g;
  if (index < 0 || index >= GetImageCount()) return g;
  const C3dSliceOrientation& f = Frame(index);
  // Undoes the scaling of the frame axes, giving the full edge vectors of the image.
  g.Set(f.origin, Scaled(f.axis0, m_width * m_spacing), Scaled(f.axis1, m_height * m_spacing), 0);
  return g;
}

bool CMprSeries::IsCurrent() const {
  return !m_target || m_cube->GetTargetGeneration(m_slot) == m_generation;
}

bool CMprSeries::Pixels(int index, std::vector<short>& out) const {
  const std::vector<short>* image = Image(index);
  if (!image) return false;
  out = *image;
  return true;
}

// The pointer leads into the series' own cache and stays valid while the series exists, as a full
// copy is not written again. Null means a bad index, an empty size or a target image that could
// not be obtained.
const std::vector<short>* CMprSeries::Image(int index) const {
  if (index < 0 || index >= GetImageCount() || m_width <= 0 || m_height <= 0) return nullptr;
  const std::size_t n = std::size_t(m_width) * std::size_t(m_height);
  std::vector<short>& copy = m_copies[std::size_t(index)];
  if (!m_target) {
    if (copy.size() != n) {
      copy.assign(n, 0);
      m_cube->C3dDataCube::ExtractPlane(m_slot, index, copy.data());
    }
    return &copy;
  }
  if (copy.empty() && IsCurrent()) {
    m_cube->BuildTargetSlice(m_slot, index);
    const S3dTargetImage* image = m_cube->GetTargetImage(m_slot, index);
    // The generation is checked again after the build, so pixels of a newer target are not stored
    // under the old frames. A copy left empty is tried again on the next call.
    if (image && image->built && image->pixels.size() == n && IsCurrent()) copy = image->pixels;
  }
  return copy.size() == n ? &copy : nullptr;
}

// Unlike pixels, depth is not copied: the pointer belongs to the cube's image, and a series that
// is out of date gets null.
const CMipTriangulationData* CMprSeries::Depth(int index) const {
  if (!m_target || index < 0 || index >= GetImageCount() || !IsCurrent()) return nullptr;
  const S3dTargetImage* image = m_cube->GetTargetImage(m_slot, index);
  return image && image->built ? image->depth.get() : nullptr;
}

int CMprSeries::FindNearestImage(const Vec3d& point) const {
  int best = -1;
  double distance = std::numeric_limits<double>::infinity();
  for (int i = 0; i < GetImageCount(); ++i) {
    // Only the distance along the slice normal counts, not the position within the image. With
    // distances 3, 1 and 1 the strict comparison keeps index 1; an empty series gives -1.
    const double d = std::fabs(Frame(i).WorldToSlice(point).z);
    if (d < distance) {
      distance = d;
      best = i;
    }
  }
  return best;
}

// With centre 40 and width 400, -160 gives 0, 40 gives 128 and 239 gives 255. Widths up to 1
// become a plain threshold at the centre, which keeps width - 1 from reaching zero.
std::uint8_t MprWindowGrey(int value, double centre, double width, bool inverted) {
  double g = 0;
  if (width <= 1) {
    g = value < centre ? 0 : 255;
  } else {
    g = (value - (centre - 0.5)) / (width - 1) + 0.5;
    g = std::clamp(g, 0.0, 1.0) * 255.0;
  }
  const int v = static_cast<int>(std::lround(g));
  return static_cast<std::uint8_t>(inverted ? 255 - v : v);
}

CMprDoc::CMprDoc(std::unique_ptr<CMprSeries> series, int plane)
    : m_series(std::move(series)), m_plane(plane) {}

void CMprDoc::SetSequence(std::unique_ptr<CMprSeries> series) {
  m_series = std::move(series);
  m_current = 0;
  ++refreshCount;
}

std::wstring CMprDoc::GetPlaneName() const {
  static const wchar_t* const kNames[] = {L"Coronal", L"Sagittal", L"Axial", L"Target"};
  return m_plane >= 0 && m_plane <= 3 ? kNames[m_plane] : L"";
}

int CMprDoc::PageOfNearestImage(const Vec3d& point) const {
  return m_series ? m_series->FindNearestImage(point) : -1;
}

// False means the page did not change: with ten images and page 9 showing, index 12 is clamped to
// 9 and refreshCount stays.
bool CMprDoc::SetCurrentIndex(int index) {
  const int n = GetImageCount();
  const int clamped = n > 0 ? std::clamp(index, 0, n - 1) : 0;
  if (clamped == m_current) return false;
  m_current = clamped;
  ++refreshCount;
  return true;
}

bool CMprDoc::GetCurrentFrame(C3dSliceOrientation& out) const {
  if (!m_series || m_current >= m_series->GetImageCount()) return false;
  out = m_series->Frame(m_current);
  return true;
}

void CMprDoc::ScrollPages(int delta) { SetCurrentIndex(m_current + delta); }

// Without a workspace this only turns pages. Otherwise the mode and the document's plane decide
// whether the index changes, a plane moves, or both.
void CMprDoc::OnPageScroll(int delta) {
  CMprPaletteImpl* w = m_workspace;
  if (!w) return ScrollPages(delta);
  C3dCube& cube = *w->GetCube();
  const int mode = w->GetMode();
  const int base = PlaneOfBaseViewCode(w->GetBaseViewCode());
  const int dominant = w->GetSourceDominantPlane();
  if (mode == CMprPaletteImpl::kMultiOblique) {
    // The oblique step: the document's own plane along its normal.
    const int which = m_plane == 3 ? w->GetBaseView() : m_plane;
    if (MprScrollNegates(EMprScrollKind::kOblique, which, dominant, cube)) delta = -delta;
    CInteractivePlane* plane = w->GetModePlane(m_plane == 3 ? 3 : m_plane);
    if (!plane) return;
    // The target plane starts from the shared centre held by plane 2. After the step, SetOrigin
    // gives the new point to plane 2 and both its partners, so all three must be rebuilt too.
    if (m_plane == 3) plane->origin = w->GetPlane(2)->origin;
    if (!StepPlaneAlongNormal(*plane, w->GetEffectiveSpacing(), delta, false)) return;
    if (m_plane == 3) {
      static_cast<CObliqueInteractivePlane*>(w->GetPlane(2))->SetOrigin(plane->origin);
      w->RebuildTargetFromBasePlane(0);
      w->RebuildOrthogonalTargets(0);
    } else {
      // The current plane follows to the new point before slot 3 is rebuilt; then the document's
      // own slot is renewed.
      w->GetCurrentPlane()->origin = plane->origin;
      w->RebuildTarget(3, 0);
      w->RebuildTarget(m_plane, 0);
    }
    w->BroadcastRefresh(nullptr, false);
    return;
  }
  if (m_plane == 3) {
    switch (mode) {
      case CMprPaletteImpl::kStandard: {
        // The target step.
        if (MprScrollNegates(EMprScrollKind::kTarget, base, dominant, cube)) delta = -delta;
        if (w->IsSeriesMode()) return ScrollPages(delta);
        // The sign is turned only for moving the plane; paging through a series above uses it as
        // it was.
        delta = -delta;
        CInteractivePlane* plane = w->GetCurrentPlane();
        if (plane && StepPlaneAlongNormal(*plane, w->GetEffectiveSpacing(), delta, true)) {
          w->RebuildTargetFromBasePlane(0);
          w->BroadcastRefresh(nullptr, false);
        }
        return;
      }
      case CMprPaletteImpl::kSpine:
        ScrollPages(delta);
        // Paging comes first, so the plane is selected by the clamped index.
        w->SelectPlaneBySlice(m_current);
        return;
      case CMprPaletteImpl::kCrossCurved:
        if (w->IsSeriesMode()) return ScrollPages(delta);
        w->GetCurvedCtrl().StepPosition(delta, w->GetEffectiveSpacing());
        w->RebuildTargetFromBasePlane(0);
        return;
      default:
        return ScrollPages(delta);
    }
  }
  if (MprScrollNegates(EMprScrollKind::kOther, base, dominant, cube)) delta = -delta;
  ScrollPages(delta);
  w->ApplyViewFramesToAllPlanes();
  if (!w->IsSeriesMode()) {
    // Recentre moves the centre to the common point of the plane and its two references, so the
    // view frames are applied before it and again after it.
    if (CInteractivePlane* plane = w->GetCurrentPlane()) plane->Recentre();
    w->ApplyViewFramesToAllPlanes();
    w->RebuildTargetFromBasePlane(0);
  }
  w->BroadcastRefresh(this, false);
}

void CMprDoc::AddCrossReferenceFrom(const CMprDoc& other) {
  C3dSliceOrientation frame;
  if (GetImageCount() == 0 || !other.GetCurrentFrame(frame)) return;
  // The frame is copied, so later scrolling in the other document does not move this reference.
  m_crossReferences.push_back(frame);
}

bool CMprDoc::RenderGrey(std::vector<std::uint8_t>& out, int& width, int& height) const {
  const std::vector<short>* values = m_series ? m_series->Image(m_current) : nullptr;
  if (!values) return false;
  width = m_series->GetWidth();
  height = m_series->GetHeight();
  double centre = windowCentre, w = windowWidth;
  // Without a usable width the whole range of short is shown: -32768 becomes 0 and 32767 becomes
  // 255.
  if (w <= 0) {
    centre = 0;
    w = 65536;
  }
  // The table is rebuilt only when the window or the inversion changes, so scrolling costs one
  // lookup per pixel.
  if (m_greyTable.empty() || centre != m_tableCentre || w != m_tableWidth || inverted != m_tableInverted) {
    m_greyTable.resize(65536);
    for (int v = -32768; v < 32768; ++v) m_greyTable[std::size_t(v + 32768)] = MprWindowGrey(v, centre, w, inverted);
    m_tableCentre = centre;
    m_tableWidth = w;
    m_tableInverted = inverted;
  }
  out.resize(values->size());
  // Points at the entry for 0, so signed pixels index it directly: -1 reads entry 32767 of the
  // table.
  const std::uint8_t* table = m_greyTable.data() + 32768;
  for (std::size_t i = 0; i < values->size(); ++i) out[i] = table[(*values)[i]];
  return true;
}
