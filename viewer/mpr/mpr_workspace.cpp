/*
 * Runs the MPR workspace: it checks and loads a series into the cube, keeps one document per view
 * and rebuilds the Target when planes, curves or the mode change. Loading has two halves,
 * OpenSeries, which checks the series and requests its images, and LoadSeries, which fills the
 * cube and builds the views. RebuildTarget picks a builder by mode; the builder fills a build
 * control, and ShowTargetSeries gives it to the cube and puts the resulting series into the slot's
 * document. The cube, the planes and the documents are shared by these steps, so planes must be
 * reset before targets are built from them, and a background build must end before the views are
 * rebuilt.
 */
#include "viewer/mpr/mpr_workspace.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "viewer/model/geometry.h"
#include "viewer/mpr/target_geometry.h"
#include "viewer/mpr/window_sizing.h"

namespace {

Vec3d Add(const Vec3d& a, const Vec3d& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
Vec3d Sub(const Vec3d& a, const Vec3d& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vec3d Mul(const Vec3d& a, double s) { return {a.x * s, a.y * s, a.z * s}; }
Vec3d Unit(Vec3d v) {
  Normalize3(v);
  return v;
}

// A steady clock, so only differences between two readings mean anything, and a change of the
// system time does not disturb them.
std::uint64_t NowMs() {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::steady_clock::now().time_since_epoch())
                                        .count());
}

// The plane's four edge planes where it meets the volume box, so that its stacks and slices
// span the volume (the reference views' image edges).
void BoundToVolume(CInteractivePlane& plane) {
  // The plane must already know its volume. If it misses the box the section is empty and the
  // former edge planes stay; the negated tests also catch NaN.
  const SPlaneRect r = plane.GetVolumeRect(Plane3d(plane.origin, plane.axis2), false);
  if (!(r.width > 0) || !(r.height > 0)) return;
  const Vec3d a0 = r.frame.axis0, a1 = r.frame.axis1;
  // The four planes form two parallel pairs: one pair across axis 0, r.width apart, and one across
  // axis 1, r.height apart.
  plane.SetBoundingPlanes(Plane3d(r.frame.origin, a0), Plane3d(Add(r.frame.origin, Mul(a0, r.width)), a0),
                          Plane3d(r.frame.origin, a1), Plane3d(Add(r.frame.origin, Mul(a1, r.height)), a1));
}

// This is 45 degrees in radians, rounded down a little, so a direction at exactly 45 degrees to
// the z axis does not count as near it.
constexpr double kQuarterTurn = 0.78539815;

bool NearZAxis(const Vec3d& d) {
  const double angle = AngleBetween3(d, {0, 0, 1});
  return angle <= kQuarterTurn || angle >= 3.14159265358979 - kQuarterTurn;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The series check

bool CheckMprSeries(const I3dSourceSeries& series, std::wstring& reason) {
  // Two passes: the first rejects unusable slices and sums the unit normals, the second compares
  // each normal with the mean. The reason is written only on failure.
  const int n = series.GetSliceCount();
  if (n < 5) {
    reason = L"Too few images in original series";
    return false;
  }
  Vec3d mean{0, 0, 0};
  std::vector<Vec3d> normals;
  for (int i = 0; i < n; ++i) {
    const I3dSourceSlice* s = series.GetSlice(i);
    if (!s || s->ColourKind() != 0) {
      reason = L"Source data can not be of MIP, curved or color types";
      return false;
    }
    const CSlicePosition g = s->Geometry();
    Vec3d normal = Cross3(g.Row(), g.Column());
    // Row and column directions that are parallel or zero have a zero cross product, which cannot
    // be normalised.
    if (!Normalize3(normal)) {
      reason = L"Slice orientation is not defined for this series";
      return false;
    }
    normals.push_back(normal);
    mean = Add(mean, normal);
  }
  // Normals that cancel each other out, such as equal numbers of opposite ones, leave no mean
  // direction.
  if (!Normalize3(mean)) {
    reason = L"Slices are not parallel to each other";
    return false;
  }
  // The tolerance is one degree from the mean, so two slices may differ from each other by more
  // than that. A reversed normal is 180 degrees away and fails.
  for (const Vec3d& normal : normals)
    if (AngleBetween3(normal, mean) > 3.14159265358979 / 180) {
      reason = L"Slices are not parallel to each other";
      return false;
    }
  return true;
}

// ---------------------------------------------------------------------------------------------
// Curves and movies

void CMprCurvedSeriesCtrl::BuildDerivedCurves() {
  // The list ends up with one copy of the curve, or empty when the curve has fewer than two
  // points; BuildCurvedStack gives up on the empty list.
  derived.clear();
  if (curve.Count() < 2) return;
  derived.emplace_back();
  derived.back().CopyFrom(curve);
}

// Moves by a distance along the curve, not by a curve parameter, so steps are equally long however
// unevenly the points are spaced. With five points the position stays within 0 to 4, and a result
// that is not finite leaves it alone.
void CMprCurvedSeriesCtrl::StepPosition(int delta, double spacing) {
  if (curve.Count() < 2 || !(spacing > 0)) return;
  const double t = curve.ParameterAtDistance(position, delta * spacing);
  if (std::isfinite(t)) position = std::clamp(t, 0.0, double(curve.Count() - 1));
}

// Spreads the frames evenly about the start orientation: for an angle A and five frames the step
// is A/4 and the frames stand at −A/2, −A/4, 0, A/4 and A/2. A count below one is taken as one,
// whose step is 0 to avoid dividing by zero. Kind 1 reads entry 0 of the settings and other kinds
// read entry 1.
std::vector<C3dOrientation> CMipMovieCapturing::Frames(int kind) const {
  const int k = kind == 1 ? 0 : 1;
  const int n = std::max(frameCount[k], 1);
  std::vector<C3dOrientation> frames;
  C3dOrientation f = frame;
  const Vec3d axis = Unit(frame.axis1);
  const double step = n > 1 ? angle[k] / (n - 1) : 0;
  f.RotateAxes(axis, -angle[k] / 2);
  for (int i = 0; i < n; ++i) {
    frames.push_back(f);
    f.RotateAxes(axis, step);
  }
  return frames;
}

// ---------------------------------------------------------------------------------------------
// Construction

CMprPaletteImpl::CMprPaletteImpl(IMprWorkspaceHost& host) : m_host(host), m_cube(std::make_unique<C3dCube>()) {
  for (int i = 0; i < 3; ++i) m_orthogonal[i] = std::make_unique<CObliqueInteractivePlane>(i);
  // A second loop, because each plane's partners must exist first: plane 0 gets 1 and 2, plane 1
  // gets 2 and 0, plane 2 gets 0 and 1.
  for (int i = 0; i < 3; ++i)
    m_orthogonal[i]->SetPartners(m_orthogonal[(i + 1) % 3].get(), m_orthogonal[(i + 2) % 3].get());
  m_basePlane = std::make_unique<CInteractivePlane>();
  m_curvedCtrl.curveView = 2;
  m_curvedCtrl.weights[0] = 1;
  m_curvedCtrl.weights[1] = 0;
}

// Cancelling only asks the build to stop, so the wait must follow before members go away. An open
// image request carries this object's pointer and is withdrawn too.
CMprPaletteImpl::~CMprPaletteImpl() {
  if (m_cube) m_cube->CancelBuild();
  if (m_cube) m_cube->WaitForBuild();
  m_obliquePlanes.clear();
  if (m_waitRequestId) m_host.CancelWait(m_waitRequestId);
  for (auto& d : m_docs) d.reset();
}

// ---------------------------------------------------------------------------------------------
// Opening and loading

bool CMprPaletteImpl::HasValidGeometry(const I3dSourceSeries& series) const {
  for (int i = 0; i < series.GetSliceCount(); ++i) {
    const I3dSourceSlice* s = series.GetSlice(i);
    if (!s) return false;
    const CSlicePosition g = s->Geometry();
    Vec3d r = g.Row(), c = g.Column();
    // The cross product of two unit vectors has the sine of their angle as its length, so 0.001
    // rejects directions within about 0.06 degrees of parallel. A series without slices passes
    // here; LoadSeries turns it away beforehand.
    if (!Normalize3(r) || !Normalize3(c) || Length3(Cross3(r, c)) < 0.001) return false;
  }
  return true;
}

// A cube without an owner accepts any study; the first load sets the owner and so binds later ones
// to it.
bool CMprPaletteImpl::IsSameStudy(const I3dSourceSeries& series) const {
  return !m_cube->GetOwner() || series.GetStudy() == m_cube->GetOwner();
}

bool CMprPaletteImpl::CanLoadSeries(const IMprSourceSeries& series) const {
  return IsSameStudy(series) && HasValidGeometry(series);
}

// Nothing is loaded here. After the checks the host is asked for the images, and LoadSeries does
// the rest once they are there. The start tick is taken now, so the logged loading time includes
// the waiting.
void CMprPaletteImpl::OpenSeries(int, const IMprSourceSeries* series) {
  if (!series || series->GetSliceCount() == 0) return;
  m_requestedSeries = series;
  m_seriesOpened = true;
  m_loadStartTick = NowMs();
  std::wstring reason;
  if (!CheckMprSeries(*series, reason)) {
    std::wstring text = L"Cannot open this series in MPR mode\n";
    if (!reason.empty()) text += L"for the following reason:\n" + reason;
    m_host.MessageBox(text, kMprMbExclamation);
    return;
  }
  if (!m_studyDocument) m_studyDocument = series->GetStudy();
  if (!m_studyDocument) return;
  SMprWaitRequest request;
  request.series = series;
  request.quality = 4;
  // The request drops to quality 3 only when some image is loaded below 4 and the host's question
  // is answered with yes.
  if (series->LowestLoadedQuality() < 4 && m_host.AskLossySource()) request.quality = 3;
  request.wParam = this;
  request.lParam = series;
  if (!m_cube->FitAllSeries(series, nullptr)) return;
  m_waitRequestId = m_host.WaitForImages(request);
  // An id of zero means that no wait is running and so no notice will come; the ready message is
  // then posted from here, and both cases continue through the message queue.
  if (m_waitRequestId == 0) m_host.PostToWindow(kMprMsgSeriesReady, this, series);
}

// The checks and questions come before the cube's owner changes and the documents are dropped, so
// a refusal leaves the current views standing. If AddSeries fails after that point, the workspace
// has no documents.
bool CMprPaletteImpl::LoadSeries(const IMprSourceSeries* series) {
  m_waitRequestId = 0;
  m_host.EnableClose(false);
  // The destructor allows closing again on each way out, including the early returns.
  struct SCloseAgain {
    IMprWorkspaceHost& host;
    ~SCloseAgain() { host.EnableClose(true); }
  } closeAgain{m_host};
  if (!m_studyDocument || !series || series->GetSliceCount() == 0) return false;
  if (!HasValidGeometry(*series)) {
    m_host.MessageBox(L"The series can't be opened in MPR palette.", kMprMbExclamation);
    return false;
  }
  if (!IsSameStudy(*series)) {
    m_host.MessageBox(L"Can't render series of different studies.", kMprMbExclamation);
    return false;
  }
  if (!series->IsOriginalPrimary() &&
      m_host.MessageBox(L"Current series is not ORIGINAL/PRIMARY.\nMPR and MIP display of this series "
                        L"may exhibit undesired artifacts.\nDo you want to use this series?",
                        kMprMbExclamation | kMprMbYesNo) != kMprIdYes) {
    SetOpenedSeries(false);
    return false;
  }
  m_cube->SetOwner(m_studyDocument);
  // The documents show series made from the cube, so they go before its content changes.
  DetachAllViews();
  // The source's dominant plane: its first slice's normal's largest component.
  m_dominantPlane = -1;
  if (const I3dSourceSlice* first = series->GetSlice(0)) {
    const CSlicePosition g = first->Geometry();
    const Vec3d n = Cross3(g.Row(), g.Column());
    const double ax = std::fabs(n.x), ay = std::fabs(n.y), az = std::fabs(n.z);
    // A mostly z normal gives 2 (axial), y gives 0 (coronal) and x gives 1 (sagittal): (0.1, 0.2,
    // 0.97) gives 2. Ties prefer z, then y. A zero normal leaves −1.
    if (ax > 0 || ay > 0 || az > 0) m_dominantPlane = az >= ax && az >= ay ? 2 : ay >= ax ? 0 : 1;
  }
  m_requestedSeries = series;
  if (!m_cube->AddSeries(series, m_host.Progress())) return false;
  double spacing = 0;
  if (const I3dSourceSlice* first = series->GetSlice(0)) {
    double r = 0, c = 0;
    first->PixelSpacing(r, c);
    m_imageResolution = r > 0 ? r : 1.0;
  }
  spacing = m_cube->GetSliceDistance();
  // The slice's own thickness is preferred; the distance between slices stands in when it is not
  // positive.
  double thickness = spacing;
  if (const I3dSourceSlice* first = series->GetSlice(0))
    if (first->Geometry().Thickness() > 0) thickness = first->Geometry().Thickness();
  // Spacing and thickness are set before the views are rebuilt, because ResetPlane copies both
  // into the planes.
  SetSpacing(spacing);
  SetSlabThickness(thickness);
  RebuildViews();
  m_host.LogValue(L"MPR loading time (ms)", double(NowMs() - m_loadStartTick));
  return true;
}

// ---------------------------------------------------------------------------------------------
// Views and documents

CMprDoc* CMprPaletteImpl::GetViewDocument(int view) const {
  return view >= 0 && view < 4 ? m_docs[view].get() : nullptr;
}

// The kind is also the slot number, and a document already in that slot is destroyed.
void CMprPaletteImpl::CreateView(std::unique_ptr<CMprSeries> series, int kind) {
  m_docs[kind] = std::make_unique<CMprDoc>(std::move(series), kind);
  m_docs[kind]->SetWorkspace(this);
}

void CMprPaletteImpl::DetachView(int i) {
  if (i >= 0 && i < 4) m_docs[i].reset();
}

void CMprPaletteImpl::DetachAllViews() {
  for (int i = 0; i < 4; ++i) DetachView(i);
}

void CMprPaletteImpl::RebuildViews() {
  // Starts from nothing: oblique planes and documents go first, then series are created slot by
  // slot. In Multi Oblique mode the four slots are targets; otherwise 0 to 2 are plain orthogonal
  // stacks and only 3 is a target.
  RemoveAllObliquePlanes();
  DetachAllViews();
  const bool multi = m_mode == kMultiOblique;
  for (int i = 0; i < 4; ++i) {
    std::unique_ptr<CMprSeries> series =
        multi || i == 3 ? CMprSeries::Target(*m_cube, i) : CMprSeries::Orthogonal(*m_cube, i);
    // A missing series ends the loop in Multi Oblique mode and releases the four controls; in
    // other modes only that slot stays without a document.
    if (!series) {
      if (multi) {
        for (int s = 0; s < 4; ++s) m_cube->ReleaseBuildCtrl(s);
        break;
      }
      m_cube->ReleaseBuildCtrl(i);
      continue;
    }
    if (series->GetImageCount() == 0) continue;
    CreateView(std::move(series), i);
    // The view opens in the middle of its stack: image 20 of 41, counted from 0.
    m_docs[i]->SetCurrentIndex(m_docs[i]->GetImageCount() / 2);
    if (i < 3 && !multi) m_cube->ReleaseBuildCtrl(i);
  }
  if (multi) {
    // The three plane views show their own planes' targets: built from the default planes.
    ResetOrthogonalPlanes();
    ResetBasePlane();
  } else {
    ResetBasePlane();
  }
  // Planes and MIP geometry are reset before the targets are built, because the builders read
  // them.
  ResetMipGeometry(false);
  m_activePlane = m_basePlane.get();
  if (multi)
    RebuildOrthogonalTargets(0);
  else
    LinkOrthogonalViews();
  RebuildTargetFromBasePlane(0);
  BroadcastRefresh(nullptr, false);
}

void CMprPaletteImpl::LinkOrthogonalViews() {
  for (int i = 0; i < 3; ++i) {
    if (!m_docs[i]) continue;
    // Clearing first keeps repeated linking from adding the same references twice.
    m_docs[i]->ClearCrossReferences();
    for (int j = 0; j < 3; ++j)
      if (j != i && m_docs[j]) m_docs[i]->AddCrossReferenceFrom(*m_docs[j]);
  }
}

// The planes take the views' current frames before the counters go up, so whoever reacts to a
// counter finds them up to date. The sending document is left out; null leaves out none.
void CMprPaletteImpl::BroadcastRefresh(const CMprDoc* from, bool) {
  ApplyViewFramesToAllPlanes();
  for (auto& d : m_docs)
    if (d && d.get() != from) ++d->refreshCount;
}

// A negative page means that the stack has no image for the point, and that view stays where it
// is. The base view moves only on request, and its number is returned either way.
int CMprPaletteImpl::MoveViewsToPoint(const Vec3d& point, bool includeBase) {
  const int base = GetBaseView();
  for (int i = 0; i < 3; ++i) {
    if (!m_docs[i] || (i == base && !includeBase)) continue;
    const int index = m_docs[i]->PageOfNearestImage(point);
    if (index >= 0) m_docs[i]->SetCurrentIndex(index);
  }
  return base;
}

void CMprPaletteImpl::MoveTargetToPoint(const Vec3d& point) {
  if (!m_docs[3]) return;
  const int index = m_docs[3]->PageOfNearestImage(point);
  if (index >= 0) m_docs[3]->SetCurrentIndex(index);
}

// ---------------------------------------------------------------------------------------------
// Planes and the reference pair

CInteractivePlane* CMprPaletteImpl::GetPlane(int i) const {
  if (i >= 0 && i < 3) return m_orthogonal[i].get();
  return i == 3 ? m_basePlane.get() : nullptr;
}

// Spine mode ignores the index and works on the active plane, which is null when there are no
// oblique planes; callers have to test for that.
CInteractivePlane* CMprPaletteImpl::GetModePlane(int i) const {
  return m_mode == kSpine ? m_activePlane : GetPlane(i);
}

void CMprPaletteImpl::SelectReferencePair(int kind) {
  // Each pair leaves one view over as the base view: kind 0 leaves 2, kind 1 leaves 1 and kind 2
  // leaves 0.
  static const int kPairs[3][2] = {{0, 1}, {0, 2}, {1, 2}};
  if (kind < 0 || kind > 2) return;
  m_referenceView1 = kPairs[kind][0];
  m_referenceView2 = kPairs[kind][1];
  ResetBasePlane();
}

void CMprPaletteImpl::SetBaseView(int view) {
  // The inverse of the pair table: base view 0 needs kind 2, whose pair is 1 and 2. Views other
  // than 0 and 1 are treated as 2.
  const int kind = view == 0 ? 2 : view == 1 ? 1 : 0;
  ApplyReferencePair(kind);
  SetBaseViewChoice(kind);
}

// The pair is chosen first because that resets the base plane from which the Target is then
// rebuilt. Leaving series mode makes the new Target a single slice.
void CMprPaletteImpl::ApplyReferencePair(int kind) {
  SelectReferencePair(kind);
  SetSeriesMode(false);
  RebuildTargetFromBasePlane(0);
  BroadcastRefresh(nullptr, false);
}

int CMprPaletteImpl::GetBaseView() const {
  for (int i = 0; i < 3; ++i)
    if (!IsReferenceView(i)) return i;
  return 4;
}

int CMprPaletteImpl::GetBaseViewCode() const {
  const int base = GetBaseView();
  return base == 0 ? 2 : base == 1 ? 1 : 0;
}

int CMprPaletteImpl::GetReferenceView(int n) const {
  return n == 0 ? m_referenceView1 : n == 1 ? m_referenceView2 : 4;
}

// The value 4 means no view, here and in the other view lookups.
int CMprPaletteImpl::GetOtherReferenceView(int i) const {
  if (i == m_referenceView1) return m_referenceView2;
  if (i == m_referenceView2) return m_referenceView1;
  return 4;
}

// One spacing serves the three axes, since the cube's voxels are equally long each way: 512 voxels
// of 0.5 mm make 256 mm.
Vec3d CMprPaletteImpl::CubeSize() const {
  const C3dDataVolume& v = m_cube->volume;
  return {v.dimX * v.spacing, v.dimY * v.spacing, v.dimZ * v.spacing};
}

void CMprPaletteImpl::ApplyPlaneDefaults(CInteractivePlane& plane) {
  plane.SetCentreRefs(m_referenceView1, m_referenceView2);
  plane.SetVolume(CubeFrame(), CubeSize());
}

// Takes the middle slice of an orthogonal stack as the plane's frame. In Multi Oblique mode planes
// 0 to 2 use their own view's stack; otherwise the base view's stack serves. Without a volume or a
// stack the plane stays unchanged.
void CMprPaletteImpl::ResetPlane(int index) {
  CInteractivePlane* plane = GetPlane(index);
  if (!plane || !m_cube->volume.IsAllocated()) return;
  const int view = m_mode == kMultiOblique && index < 3 ? index : GetBaseView();
  if (view > 2) return;
  std::unique_ptr<CMprSeries> series = CMprSeries::Orthogonal(*m_cube, view);
  if (!series || series->GetImageCount() == 0) return;
  C3dOrientation frame = series->Frame(series->GetImageCount() / 2);
  if (m_mode != kMultiOblique) {
    const C3dDataVolume& v = m_cube->volume;
    // The shift is a tenth of the volume, perpendicular to the view: y for coronal, x for
    // sagittal, z for axial. A volume 200 mm deep gives 20 mm, so the plane does not coincide with
    // the view's middle slice.
    const Vec3d moves[3] = {{0, v.dimY * v.spacing / 10, 0}, {v.dimX * v.spacing / 10, 0, 0},
                            {0, 0, v.dimZ * v.spacing / 10}};
    frame.origin = Add(frame.origin, CubeFrame().TransformVector(moves[view]));
  }
  plane->SetFrame(frame);
  ApplyPlaneDefaults(*plane);
  // The plane's centre lies in the middle of the volume's section.
  const SPlaneRect r = plane->GetVolumeRect(Plane3d(plane->origin, plane->axis2), false);
  // A section of 100 × 80 mm puts the origin 50 mm along axis 0 and 40 mm along axis 1 from its
  // corner. If the plane misses the volume the origin stays.
  if (r.width > 0 && r.height > 0)
    plane->origin = Add(Add(r.frame.origin, Mul(r.frame.axis0, r.width / 2)), Mul(r.frame.axis1, r.height / 2));
  if (m_mode != kMultiOblique) ApplyViewFramesToPlane(*plane);
  plane->SetSpacing(GetEffectiveSpacing());
  plane->SetThickness(m_slabThickness);
  BoundToVolume(*plane);
}

void CMprPaletteImpl::ResetOrthogonalPlanes() {
  for (int i = 0; i < 3; ++i) ResetPlane(i);
}

// The documents' current frames become the plane's references, so this has to run again after a
// view pages. A document without a current frame ends the loop and leaves the remaining references
// as they were.
void CMprPaletteImpl::ApplyViewFramesToPlane(CInteractivePlane& plane) {
  if (m_mode == kMultiOblique) return;
  for (int i = 0; i < 3; ++i) {
    if (!m_docs[i]) continue;
    C3dSliceOrientation frame;
    if (!m_docs[i]->GetCurrentFrame(frame)) return;
    plane.SetReference(i, frame);
  }
}

void CMprPaletteImpl::ApplyViewFramesToAllPlanes() {
  for (int i = 0; i < 4; ++i) ApplyViewFramesToPlane(*GetPlane(i));
  for (auto& p : m_obliquePlanes) ApplyViewFramesToPlane(*p);
}

// ---------------------------------------------------------------------------------------------
// Oblique planes

CInteractivePlane* CMprPaletteImpl::AddObliquePlane(const Plane3d& where, const Vec3d& point) {
  auto plane = std::make_unique<CInteractivePlane>();
  plane->SetFromPlane(where, point);
  ApplyPlaneDefaults(*plane);
  // Set once more now that the plane has its volume and centre references.
  plane->SetFromPlane(where, point);
  plane->SetFrameCount(m_planeSliceCount);
  plane->SetSpacing(m_spineSpacing);
  plane->SetThickness(GetSlabThickness());
  for (int i = 0; i < 3; ++i) {
    if (!m_docs[i]) continue;
    C3dSliceOrientation frame;
    // Nothing has been stored yet, so the new plane is freed on return, and the list and the
    // active plane are unchanged.
    if (!m_docs[i]->GetCurrentFrame(frame)) return nullptr;
    plane->SetReference(i, frame);
  }
  BoundToVolume(*plane);
  m_obliquePlanes.push_back(std::move(plane));
  m_activePlane = m_obliquePlanes.back().get();
  return m_activePlane;
}

void CMprPaletteImpl::RemoveObliquePlane(CInteractivePlane* plane) {
  auto it = std::find_if(m_obliquePlanes.begin(), m_obliquePlanes.end(),
                         [&](const auto& p) { return p.get() == plane; });
  if (it == m_obliquePlanes.end()) return;
  // Ownership is held until the function ends, so the plane is still alive while the active
  // pointer is compared and moved to the first remaining plane.
  std::unique_ptr<CInteractivePlane> removed = std::move(*it);
  m_obliquePlanes.erase(it);
  if (m_activePlane == plane) m_activePlane = m_obliquePlanes.empty() ? nullptr : m_obliquePlanes.front().get();
  m_slabRanges.clear();
}

void CMprPaletteImpl::RemoveAllObliquePlanes() {
  m_obliquePlanes.clear();
  // The ranges hold bare plane pointers and must not outlive the planes.
  m_slabRanges.clear();
  m_activePlane = nullptr;
}

CInteractivePlane* CMprPaletteImpl::GetObliquePlane(int i) const {
  return i >= 0 && i < int(m_obliquePlanes.size()) ? m_obliquePlanes[std::size_t(i)].get() : nullptr;
}

// Maps an image of the spine Target back to its plane; a negative slice means the image now shown.
// The ranges are half open, and planes that do not contain the slice go back to index 0.
void CMprPaletteImpl::SelectPlaneBySlice(int slice) {
  if (slice < 0 && m_docs[3]) slice = m_docs[3]->GetCurrentIndex();
  for (const SSlabRange& r : m_slabRanges) {
    auto* plane = const_cast<CInteractivePlane*>(r.plane);
    if (r.first <= slice && slice < r.end) {
      m_activePlane = plane;
      // Images run opposite to the plane's own index: for a range from 10 up to 15, image 10 gives
      // index 4 and image 14 gives index 0.
      plane->SetActiveIndex(r.end - slice - 1);
    } else {
      plane->SetActiveIndex(0);
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Modes

void CMprPaletteImpl::SetMode(int mode) {
  if (mode == m_mode || mode < 0 || mode > 5) return;
  // Each mode remembers its own series setting: the old mode's is saved here, and the new mode's
  // is restored in the last line.
  m_seriesModeByMode[m_mode] = m_seriesMode;
  m_mode = mode;
  // The build runs in the background on the same cube, so it must have ended before the views are
  // rebuilt.
  m_cube->CancelBuild();
  m_cube->WaitForBuild();
  m_pendingMipBuild.reset();
  // Off during the rebuild, so single slices are built first; restoring the setting at the end
  // rebuilds the Target only if the mode had series on.
  m_seriesMode = false;
  if (m_cube->volume.IsAllocated()) RebuildViews();
  // Set after RebuildViews, because ShowTargetSeries clears the flag; set earlier, it would be
  // used up by the rebuild and not by the next Target.
  m_skipDisplayCarryOver = true;
  m_splitterLayoutFlag = mode != kMultiOblique;
  m_activePlane = mode == kSpine ? (m_obliquePlanes.empty() ? nullptr : m_obliquePlanes.front().get())
                                 : m_basePlane.get();
  if (mode == kStandard || mode == kMultiOblique) ClampSlabThickness();
  if (mode == kCrossCurved) CountCurvedSteps();
  if (mode != kMip && m_activePlane) MoveViewsToPoint(m_activePlane->origin, false);
  SetSeriesMode(m_seriesModeByMode[mode]);
}

void CMprPaletteImpl::SetSeriesMode(bool on) {
  const bool changed = on != m_seriesMode;
  m_seriesMode = on;
  // Applies the thickness again so that the current limit and the planes agree with it.
  SetSlabThickness(GetSlabThickness());
  if (on) {
    if (m_mode == kCrossCurved) {
      m_curvedCtrl.seriesMode = true;
      // Entering series mode selects the whole curve, from its first point to its last.
      m_curvedCtrl.startPosition = 0;
      m_curvedCtrl.endPosition = std::max(m_curvedCtrl.curve.Count() - 1, 0);
    }
  } else {
    m_curvedCtrl.seriesMode = false;
    for (auto& p : m_obliquePlanes) p->SetActiveIndex(0);
  }
  if (m_mode == kCrossCurved) CountCurvedSteps();
  if (changed && m_cube->volume.IsAllocated()) RebuildTargetFromBasePlane(0);
}

void CMprPaletteImpl::SetDraft(bool begin) {
  // Drafts nest: after two begins and one end the draft is still on. A surplus end is held at
  // zero, so it cannot cancel a later begin.
  m_draftCount += begin ? 1 : -1;
  if (m_draftCount < 0) m_draftCount = 0;
  const bool draft = m_draftCount > 0;
  if (m_docs[3]) m_docs[3]->draft = draft;
  if (m_mode == kMultiOblique)
    for (int i = 0; i < 3; ++i)
      if (m_docs[i]) m_docs[i]->draft = draft;
}

// ---------------------------------------------------------------------------------------------
// Spacing and slabs

double CMprPaletteImpl::GetModeSpacing() const {
  switch (m_mode) {
    case kStandard: return m_standardSpacing;
    case kSpine: return m_spineSpacing;
    case kCurved: return m_curvedSpacing;
    case kCrossCurved: return m_crossCurvedSpacing;
    case kMultiOblique: return m_multiObliqueSpacing;
    // Other modes, MIP among them, have no spacing of their own; zero makes GetEffectiveSpacing
    // fall back to the voxel spacing.
    default: return 0.0;
  }
}

double CMprPaletteImpl::GetEffectiveSpacing() const {
  // Never finer than the voxels: 0.3 mm asked for on 0.5 mm voxels gives 0.5.
  return std::max(GetModeSpacing(), m_cube->GetVoxelSpacing());
}

void CMprPaletteImpl::SetSpacing(double mm) {
  // One value for the five modes, so spacings chosen separately before are lost.
  m_standardSpacing = m_spineSpacing = m_curvedSpacing = m_crossCurvedSpacing = m_multiObliqueSpacing = mm;
  const double s = GetEffectiveSpacing();
  for (auto& p : m_obliquePlanes) p->SetSpacing(s);
  for (int i = 0; i < 4; ++i) GetPlane(i)->SetSpacing(s);
  if (m_mode == kCrossCurved) CountCurvedSteps();
  UpdateCurvedGeometry();
}

double CMprPaletteImpl::GetMaxSlabThickness() const {
  if (m_mode != kStandard && m_mode != kMultiOblique) return 100;
  // The slab may not be thicker than the base plane's reach: extents of 30 and 45 mm allow 75, and
  // 80 and 60 are held at 100.
  const double sum = std::fabs(m_basePlane->GetForwardExtent()) + std::fabs(m_basePlane->GetBackwardExtent());
  return std::min(sum, 100.0);
}

// Sets the oblique planes and the base plane; the three orthogonal planes take the stored value
// when ResetPlane runs.
void CMprPaletteImpl::SetSlabThickness(double mm) {
  m_slabThickness = std::clamp(mm, 0.0, GetMaxSlabThickness());
  for (auto& p : m_obliquePlanes) p->SetThickness(m_slabThickness);
  m_basePlane->SetThickness(m_slabThickness);
}

void CMprPaletteImpl::ClampSlabThickness() {
  const double clamped = std::clamp(m_slabThickness, 0.0, GetMaxSlabThickness());
  if (clamped != m_slabThickness) SetSlabThickness(clamped);
}

void CMprPaletteImpl::SetPlaneSliceCount(int n) {
  m_planeSliceCount = n;
  for (auto& p : m_obliquePlanes) p->SetFrameCount(n);
}

double CMprPaletteImpl::GetCoarseSpacing() const {
  // Coarse spacing serves the MIP preview: a resolution of 0.8 mm gives 2.0 mm, while the fine
  // spacing stays at 0.8 if the voxels are no larger. Outside MIP mode the two are equal.
  if (m_mode == kMip) return std::max({m_imageResolution * 2.5, 1.0, m_cube->GetVoxelSpacing()});
  return m_imageResolution;
}

double CMprPaletteImpl::GetFineSpacing() const {
  if (m_mode == kMip) return std::max(m_imageResolution, m_cube->GetVoxelSpacing());
  return m_imageResolution;
}

// The leading :: reaches the free function of the same name; without it the name would resolve to
// this member.
void CMprPaletteImpl::EnforceMinimumSize(plat::ui::Rect& rect, bool fromLeft, bool fromTop) const {
  ::EnforceMinimumSize(rect, fromLeft, fromTop, SMprAspect{});
}

// ---------------------------------------------------------------------------------------------
// The Target

void CMprPaletteImpl::RebuildTarget(int plane, int keep) {
  if (!m_cube->volume.IsAllocated()) return;
  // A waiting MIP build and the slab ranges describe the former Target, so they go before a
  // builder makes new ones. For stacks, keep 1 returns to the image nearest the former position
  // and keep 2 to the former index.
  m_pendingMipBuild.reset();
  m_slabRanges.clear();
  switch (m_mode) {
    case kStandard:
    case kMultiOblique:
      if (m_seriesMode)
        BuildPlaneStack(keep, plane);
      else
        BuildPlaneSlice(false, plane);
      break;
    case kSpine:
      if (m_seriesMode)
        BuildSpineStacks(keep);
      else
        BuildPlaneSlice(true, plane);
      break;
    case kCurved:
      if (m_seriesMode)
        BuildCurvedStack();
      else
        BuildCurvedSlice();
      break;
    case kCrossCurved:
      if (m_seriesMode)
        BuildCrossCurvedStack(keep);
      else
        BuildCrossCurvedSlice();
      break;
    case kMip:
      BuildMip();
      break;
    default:
      break;
  }
}

void CMprPaletteImpl::RebuildOrthogonalTargets(int keep) {
  for (int p : {2, 1, 0}) RebuildTarget(p, keep);
}

// The builders call this before they replace the sequence, because the position comes from the old
// first image.
Vec3d CMprPaletteImpl::GetTargetPosition() const {
  if (!m_docs[3] || m_docs[3]->GetImageCount() == 0) return {0, 0, 0};
  return m_docs[3]->GetSequence()->Frame(0).origin;
}

// The one way by which built images reach a document. With a null control it shows what the cube
// holds for slot 3, as after a background build. Failures return before the document's sequence is
// replaced, so the old image stays.
bool CMprPaletteImpl::ShowTargetSeries(const SBuildCtrl* ctrl, bool resetView, bool preview) {
  int slot = 3;
  if (ctrl) {
    slot = ctrl->slot;
    int w = 0, h = 0;
    ctrl->GetPlaneSize(w, h);
    if (w < 1 || h < 1) return false;
  }
  if (slot < 0 || slot > 3) return false;
  struct SDisplay {
    double zoom = 1.0, panX = 0.5, panY = 0.5, centre = 0, width = 0;
    bool inverted = false;
    int imageWidth = 0;
  } old;
  bool remembered = false;
  if (!m_skipDisplayCarryOver && m_docs[slot] && m_docs[slot]->GetImageCount() > 0) {
    const CMprDoc& d = *m_docs[slot];
    old = {d.zoom, d.panX, d.panY, d.windowCentre, d.windowWidth, d.inverted, d.GetSequence()->GetWidth()};
    remembered = true;
  }
  // The flag counts for one call and is used up even if a later step fails.
  m_skipDisplayCarryOver = false;
  // The control has to be set first, since the series is made from the cube's slot.
  if (ctrl && !m_cube->SetBuildCtrl(*ctrl, true)) return false;
  std::unique_ptr<CMprSeries> series = CMprSeries::Target(*m_cube, slot);
  if (!series) return false;
  const int newWidth = series->GetWidth();
  if (m_docs[slot]) {
    // The document object is kept and only its sequence is exchanged, so pointers to the document
    // stay valid.
    m_docs[slot]->SetSequence(std::move(series));
  } else {
    CreateView(std::move(series), slot);
  }
  CMprDoc& d = *m_docs[slot];
  if (remembered && d.GetImageCount() > 0 && newWidth > 0) {
    // Keeps zoom times width constant, so the image stays as large on screen: zoom 2 at 512 pixels
    // becomes 4 at 256.
    d.zoom = old.zoom * old.imageWidth / newWidth;
    d.panX = old.panX;
    d.panY = old.panY;
    d.inverted = old.inverted;
    d.windowCentre = old.centre;
    d.windowWidth = old.width;
  }
  // Comes after the carry-over, so it overrides zoom and pan but keeps the window values and
  // inversion.
  if (resetView) {
    d.zoom = 1.0;
    d.panX = d.panY = 0.5;
  }
  d.preview = preview;
  return true;
}

void CMprPaletteImpl::BuildPlaneSlice(bool fromLines, int planeIndex) {
  CInteractivePlane* plane = GetModePlane(planeIndex);
  if (!plane) return DetachView(planeIndex);
  if (fromLines) BoundToVolume(*plane);
  const double p = GetBuildSpacing();
  if (!(p > 0)) return;
  SBuildSeriesCtrl ctrl;
  const SPlaneRect r = plane->GetRect(true, false, true);
  C3dOrientation frame = r.frame;
  if (m_mode == kSpine) {
    SBuildSeriesCtrl stack;
    plane->AppendFrames(stack, r.width, r.height);
    const int i = plane->GetActiveIndex();
    // The active index counts from the end of the stack: with five frames index 0 picks frame 4.
    // This matches the reversal in SelectPlaneBySlice.
    if (i >= 0 && i < stack.GetCount()) frame = stack.frames[std::size_t(stack.GetCount() - 1 - i)];
  }
  ctrl.frames = {frame};
  ctrl.spacing = p;
  // Millimetres to pixels: 200 mm at 0.5 mm per pixel gives 400. The positive spacing was tested
  // above, so the division holds.
  ctrl.width = RoundHalfAway(r.width / p);
  ctrl.height = RoundHalfAway(r.height / p);
  ctrl.thickness = plane->GetThickness();
  ctrl.quality = IsDraft() ? 0 : 1;
  ctrl.slabMode = m_slabKind;
  ctrl.slot = planeIndex;
  ctrl.kind = 0;
  ShowTargetSeries(&ctrl, false, false);
}

void CMprPaletteImpl::BuildPlaneStack(int keep, int planeIndex) {
  // Read first, because ShowTargetSeries replaces the images it is taken from.
  const Vec3d position = GetTargetPosition();
  CInteractivePlane* plane = GetModePlane(planeIndex);
  if (!plane) return;
  BoundToVolume(*plane);
  SBuildSeriesCtrl ctrl;
  int index = plane->FillBuildCtrl(ctrl, GetBuildSpacing());
  if (keep == 2 && m_docs[3]) index = m_docs[3]->GetCurrentIndex();
  ctrl.kind = 0;
  ctrl.quality = IsDraft() ? 0 : 1;
  ctrl.slabMode = m_slabKind;
  ctrl.slot = planeIndex;
  // A draft is built without slab thickness and at quality 0, to keep it quick while something is
  // being dragged.
  if (IsDraft()) ctrl.thickness = 0;
  if (ctrl.frames.empty() || !ShowTargetSeries(&ctrl, false, false)) return;
  // Fetched after the build, which may have created the document.
  CMprDoc* d = m_docs[planeIndex].get();
  if (!d) return;
  if (keep == 1) {
    const int nearest = d->PageOfNearestImage(position);
    d->SetCurrentIndex(nearest >= 0 ? nearest : index);
  } else {
    d->SetCurrentIndex(index);
  }
}

void CMprPaletteImpl::BuildSpineStacks(int keep) {
  if (m_obliquePlanes.empty()) return;
  const Vec3d position = GetTargetPosition();
  const int formerIndex = m_docs[3] ? m_docs[3]->GetCurrentIndex() : 0;
  std::vector<CInteractivePlane*> planes;
  for (auto& p : m_obliquePlanes) {
    BoundToVolume(*p);
    planes.push_back(p.get());
  }
  SBuildSeriesCtrl ctrl;
  // Joins the stacks of the planes into one control and records which images belong to which
  // plane; SelectPlaneBySlice needs those ranges.
  if (!BuildSpineStacksCtrl(planes, GetBuildSpacing(), GetSlabThickness(), m_slabKind, ctrl, m_slabRanges))
    return;
  ctrl.slot = 3;
  if (!ShowTargetSeries(&ctrl, false, false) || !m_docs[3]) return;
  if (keep == 1) {
    const int nearest = m_docs[3]->PageOfNearestImage(position);
    if (nearest >= 0) {
      m_docs[3]->SetCurrentIndex(nearest);
      // The nearest image may belong to another plane than before, so the active plane follows it.
      SelectPlaneBySlice(nearest);
    }
  } else if (keep == 2) {
    m_docs[3]->SetCurrentIndex(formerIndex);
  }
}

// Mixes the two in-plane axes of the curve view's first image by the weights. The result is a unit
// vector, or zero when there is no image or the mix vanishes.
Vec3d CMprPaletteImpl::CurvedDirection() const {
  const CMprDoc* d = GetViewDocument(m_curvedCtrl.curveView);
  if (!d || d->GetImageCount() == 0) return {0, 0, 0};
  const C3dSliceOrientation& f = d->GetSequence()->Frame(0);
  const double s = f.spacing;
  Vec3d dir = Add(Mul(f.axis0, m_curvedCtrl.weights[0] * s), Mul(f.axis1, m_curvedCtrl.weights[1] * s));
  if (!Normalize3(dir)) return {0, 0, 0};
  // Directions near the z axis are turned to point towards +z, so (0, 0, −1) becomes (0, 0, 1).
  if (NearZAxis(dir) && dir.z < 0) dir = Mul(dir, -1);
  return dir;
}

Vec3d CMprPaletteImpl::CurvedStepVector() const {
  const C3dSpline& c = m_curvedCtrl.curve;
  if (c.Count() < 2) return {0, 0, 0};
  return ::CurvedStep(c.GetPoint(0), c.GetPoint(c.Count() - 1), CurvedDirection(), GetEffectiveSpacing());
}

void CMprPaletteImpl::UpdateCurvedGeometry() {
  Vec3d step = CurvedStepVector();
  // The step keeps its direction but is given the length of the effective spacing; a zero step
  // stays zero.
  m_curvedCtrl.stepVector = Normalize3(step) ? Mul(step, GetEffectiveSpacing()) : Vec3d{0, 0, 0};
}

// Counts the positions one effective spacing apart along the curve, over the chosen range in
// series mode and the whole curve otherwise. BuildCrossCurvedFrames takes the same range and
// spacing, and the two must stay alike.
void CMprPaletteImpl::CountCurvedSteps() {
  m_curvedCtrl.stepCount = 0;
  C3dSpline& c = m_curvedCtrl.curve;
  if (c.Count() < 2) return;
  const bool series = m_curvedCtrl.seriesMode;
  const double start = series ? m_curvedCtrl.startPosition : 0;
  const double end = series ? m_curvedCtrl.endPosition : c.Count() - 1;
  m_curvedCtrl.stepCount = int(CurvePositions(c, start, end, GetEffectiveSpacing()).size());
}

std::vector<C3dOrientation> CMprPaletteImpl::BuildCrossCurvedFrames() const {
  C3dSpline& c = const_cast<C3dSpline&>(m_curvedCtrl.curve);
  if (c.Count() < 2) return {};
  const bool series = m_curvedCtrl.seriesMode;
  const double start = series ? m_curvedCtrl.startPosition : 0;
  const double end = series ? m_curvedCtrl.endPosition : c.Count() - 1;
  return ::BuildCrossCurvedFrames(c, start, end, GetEffectiveSpacing());
}

// Kinds 0 and 1 use the axial view along its axis 1 and axis 0, kind 2 the sagittal view along its
// axis 1. Only the settings change; the caller has to rebuild.
void CMprPaletteImpl::SetCurvedAxis(int kind) {
  static const struct {
    int view;
    double w0, w1;
  } kAxes[3] = {{2, 0, 1}, {2, 1, 0}, {1, 0, 1}};
  if (kind < 0 || kind > 2) return;
  m_curvedCtrl.curveView = kAxes[kind].view;
  m_curvedCtrl.weights[0] = kAxes[kind].w0;
  m_curvedCtrl.weights[1] = kAxes[kind].w1;
}

void CMprPaletteImpl::SetCurveView(int view) {
  if (view == m_curvedCtrl.curveView) return;
  m_curvedCtrl.curveView = view;
  // The direction depends on the curve view, so the step vector is renewed before the rebuild.
  UpdateCurvedGeometry();
  RebuildTargetFromBasePlane(0);
  BroadcastRefresh(nullptr, false);
}

double CMprPaletteImpl::GetMinimumCurvedWidth(int paneWidth, int paneHeight) const {
  // A third of the pane's shorter side in millimetres, at least 25: a 900×600 pane at 0.5 mm gives
  // 100, and 300×300 at 0.2 mm would give 20 and is raised to 25.
  return std::max(std::min(paneWidth, paneHeight) * m_imageResolution / 3, 25.0);
}

namespace {

// The curve's path sampled in the cube's box; patient coordinates in and out.
bool SampleCurveInCube(const C3dDataVolume& v, double p, const C3dSpline& curve, const Vec3d& d,
                       std::vector<Vec3d>& path, double& extent) {
  // Sampling happens in cube coordinates, where the box runs from zero to its size along the axes.
  // The direction is transformed as a vector, without translation, and the path goes back to
  // patient coordinates at the end.
  C3dSpline local;
  for (int i = 0; i < curve.Count(); ++i) local.InsertPoint(i, v.worldToCube.TransformPoint(curve.GetPoint(i)));
  const Vec3d size{v.dimX * v.spacing, v.dimY * v.spacing, v.dimZ * v.spacing};
  const bool flag = SampleCurve(p, local, v.worldToCube.TransformVector(d), {0, 0, 0}, size, path, extent);
  for (Vec3d& s : path) s = v.cubeToWorld.TransformPoint(s);
  return flag;
}

}  // namespace

void CMprPaletteImpl::BuildCurvedSlice() {
  if (m_curvedCtrl.curve.Count() < 2) return DetachTargetView();
  SBuildCurvedSeriesCtrl ctrl;
  ctrl.spacing = GetBuildSpacing();
  ctrl.thickness = 0;
  ctrl.quality = IsDraft() ? 0 : 1;
  ctrl.sliceCount = 1;
  ctrl.slot = 3;
  ctrl.columnDirection = CurvedDirection();
  double extent = 0;
  // The sampler's flag is passed on as the request to reset zoom and pan.
  const bool reset = SampleCurveInCube(m_cube->volume, ctrl.spacing, m_curvedCtrl.curve, ctrl.columnDirection,
                                       ctrl.points, extent);
  if (!(ctrl.spacing > 0)) return;
  // Rounded down: an extent of 120.7 mm at 0.5 mm gives 241 pixels.
  ctrl.width = static_cast<int>(extent / ctrl.spacing);
  ClampCurvedWidth(ctrl);
  ShowTargetSeries(&ctrl, reset, false);
}

void CMprPaletteImpl::BuildCurvedStack() {
  // The copy is renewed at each build, so the stack follows the latest curve. Unlike the single
  // slice, the control also carries a slice count and the step from one slice to the next.
  m_curvedCtrl.BuildDerivedCurves();
  if (m_curvedCtrl.derived.empty()) return;
  SBuildCurvedSeriesCtrl ctrl;
  ctrl.spacing = GetBuildSpacing();
  ctrl.thickness = 0;
  ctrl.quality = IsDraft() ? 0 : 1;
  ctrl.sliceCount = m_curvedCtrl.sliceCount;
  ctrl.slot = 3;
  ctrl.columnDirection = CurvedDirection();
  ctrl.stackStep = CurvedStepVector();
  double extent = 0;
  const bool reset = SampleCurveInCube(m_cube->volume, ctrl.spacing, m_curvedCtrl.derived.front(),
                                       ctrl.columnDirection, ctrl.points, extent);
  if (!(ctrl.spacing > 0)) return;
  ctrl.width = static_cast<int>(extent / ctrl.spacing);
  ClampCurvedWidth(ctrl);
  ShowTargetSeries(&ctrl, reset, false);
}

void CMprPaletteImpl::BuildCrossCurvedSlice() {
  C3dSpline& c = m_curvedCtrl.curve;
  if (c.Count() < 2) return DetachTargetView();
  SBuildSeriesCtrl ctrl;
  ctrl.spacing = GetBuildSpacing();
  ctrl.thickness = IsDraft() ? 0 : GetSlabThickness();
  ctrl.quality = IsDraft() ? 0 : 1;
  ctrl.slabMode = m_slabKind;
  ctrl.slot = 3;
  // One section across the curve at the current position, with the tangent there setting its
  // orientation. The image is square, so one size serves as width and height.
  ctrl.frames = {CurveFrameAt(c.PointAt(m_curvedCtrl.position), c.TangentAt(m_curvedCtrl.position))};
  ctrl.width = ctrl.height = CentreFrames(ctrl.frames, m_curvedCtrl.width, ctrl.spacing);
  ShowTargetSeries(&ctrl, false, false);
}

void CMprPaletteImpl::BuildCrossCurvedStack(int keep) {
  if (m_curvedCtrl.curve.Count() < 2) return DetachTargetView();
  // Taken before the build replaces the sequence, for keep 2.
  const int formerIndex = m_docs[3] ? m_docs[3]->GetCurrentIndex() : 0;
  SBuildSeriesCtrl ctrl;
  ctrl.spacing = GetBuildSpacing();
  ctrl.thickness = IsDraft() ? 0 : GetSlabThickness();
  ctrl.quality = IsDraft() ? 0 : 1;
  ctrl.slabMode = m_slabKind;
  ctrl.slot = 3;
  ctrl.frames = BuildCrossCurvedFrames();
  ctrl.width = ctrl.height = CentreFrames(ctrl.frames, m_curvedCtrl.width, ctrl.spacing);
  if (ctrl.frames.empty() || !ShowTargetSeries(&ctrl, false, false)) return;
  if (keep == 2 && m_docs[3]) m_docs[3]->SetCurrentIndex(formerIndex);
}

SBuildMipCtrl CMprPaletteImpl::MipCtrlFor(double pixelSize, int quality) const {
  // The MIP orientation is kept relative to the volume, so it is brought into patient space before
  // the control is made.
  const C3dOrientation frame = CubeFrame().TransformOrientation(m_mipControl.viewToVolume);
  SBuildMipCtrl c = MakeMipCtrl(frame, m_mipControl.boxMin, m_mipControl.boxMax, m_mipControl.viewWidth,
                                m_mipControl.viewHeight, pixelSize, quality);
  c.slot = 3;
  return c;
}

// A small box is built at once at fine spacing. A larger one shows a coarse preview and leaves the
// fine control pending: StartPendingMipBuild hands it to the cube, and OnMipBuildFinished shows
// the result.
void CMprPaletteImpl::BuildMip() {
  const std::int64_t count = MipVoxelCount(m_mipControl.boxMin, m_mipControl.boxMax, m_cube->GetVoxelSpacing());
  if (count < kMipPreviewVoxels) {
    const SBuildMipCtrl ctrl = MipCtrlFor(GetFineSpacing(), 1);
    m_pendingMipBuild.reset();
    ShowTargetSeries(&ctrl, false, false);
    m_mipComplete = true;
    return;
  }
  const SBuildMipCtrl preview = MipCtrlFor(GetCoarseSpacing(), 0);
  m_pendingMipBuild = std::make_unique<SBuildMipCtrl>(MipCtrlFor(GetFineSpacing(), 1));
  m_pendingMipBuild->background = 1;
  m_pendingMipBuild->message = kMprMsgMipBuilt;
  ShowTargetSeries(&preview, false, true);
  m_mipComplete = false;
  // The Target view posts this after it painted the preview.
  m_host.PostToWindow(kMprMsgStartMipBuild, this, nullptr);
}

void CMprPaletteImpl::StartPendingMipBuild() {
  // A posted start message may arrive after the mode or the Target has changed, and is then
  // ignored.
  if (!m_pendingMipBuild || m_mipComplete || m_mode != kMip) return;
  // Moving the control out empties the member, so a second start message finds nothing to build.
  std::unique_ptr<SBuildMipCtrl> ctrl = std::move(m_pendingMipBuild);
  ctrl->window = m_host.Window();
  m_cube->SetBuildCtrl(*ctrl, true);
  // Without a window the cube has nobody to tell: the host is told at once and its
  // OnMipBuildFinished waits for the build.
  if (!ctrl->window) m_host.PostToWindow(kMprMsgMipBuilt, this, nullptr);
}

void CMprPaletteImpl::OnMipBuildFinished() {
  if (m_mode != kMip) return;
  // Returns only when the build is over, which also covers the case without a window, where the
  // message is posted before the build has ended.
  m_cube->WaitForBuild();
  if (ShowTargetSeries(nullptr, false, false)) m_mipComplete = true;
}

void CMprPaletteImpl::ResetMipGeometry(bool tilted) {
  const C3dDataVolume& v = m_cube->volume;
  const Vec3d e{v.dimX * v.spacing, v.dimY * v.spacing, v.dimZ * v.spacing};
  m_mipControl.volumeExtent = e;
  // The box leaves 5 percent free at each side: 200 mm becomes 10 to 190.
  m_mipControl.boxMin = Mul(e, 0.05);
  m_mipControl.boxMax = Mul(e, 0.95);
  // The view is as wide and high as the volume's diagonal, so the volume fits at any rotation: 200
  // × 200 × 100 mm gives 300 mm.
  m_mipControl.viewWidth = m_mipControl.viewHeight = std::sqrt(e.x * e.x + e.y * e.y + e.z * e.z);
  C3dOrientation m;
  // The untilted view looks along +y, with x to the right and −z downwards.
  m.axis0 = {1, 0, 0};
  m.axis1 = {0, 0, -1};
  m.axis2 = {0, 1, 0};
  if (tilted) {
    // Tilts by 0.5 radians, about 29 degrees, around axis 1 and then axis 0. Rotations do not
    // commute, so the order of the two steps matters.
    const double c = std::cos(-0.5), s = std::sin(-0.5);
    C3dOrientation r1, r2;
    r1.axis0 = {c, 0, s};
    r1.axis1 = {0, 1, 0};
    r1.axis2 = {-s, 0, c};
    r2.axis0 = {1, 0, 0};
    r2.axis1 = {0, c, s};
    r2.axis2 = {0, -s, c};
    m.ComposeInPlace(r1);
    m.ComposeInPlace(r2);
  }
  m_mipControl.viewToVolume = m;
  m_mipControl.Synchronise(true);
}

void CMprPaletteImpl::SetMipAxes(const Vec3d& dir0, const Vec3d& dir1) {
  const C3dOrientation& f = CubeFrame();
  C3dOrientation& m = m_mipControl.viewToVolume;
  // A direction is reversed when the cube's own axis points to negative patient coordinates. Axis
  // 2 is then derived from the other two, which keeps the system right-handed.
  m.axis0 = f.axis0.x < 0 ? Mul(dir0, -1) : dir0;
  m.axis1 = f.axis1.y < 0 ? Mul(dir1, -1) : dir1;
  m.axis2 = Cross3(m.axis0, m.axis1);
  m_mipControl.Synchronise(true);
  if (m_mode == kMip) RebuildTargetFromBasePlane(0);
}

// ---------------------------------------------------------------------------------------------
// Exports

bool CMprPaletteImpl::ExportCtrl(const SBuildCtrl& ctrl, const wchar_t* description) {
  // Built by the cube as a complete series of its own; the views keep their targets.
  std::unique_ptr<SBuildCtrl> copy = ctrl.Clone();
  // Exports are built at quality 1 even if the control was copied from a draft; working on a copy
  // leaves the caller's control alone.
  copy->quality = 1;
  S3dBuiltSeries built;
  if (!m_cube->BuildSeries(*copy, m_host.Progress(), true, built)) return false;
  auto series = std::make_unique<SMprDerivedSeries>();
  series->description = description;
  series->sourceStudy = GetSourceStudy();
  series->width = built.width;
  series->height = built.height;
  series->pixelSpacing = built.spacing;
  series->thickness = built.thickness;
  // The cube's rescale values go along, so the exported pixels convert to the same units as the
  // source.
  series->rescaleIntercept = m_cube->RescaleIntercept();
  series->rescaleSlope = m_cube->RescaleSlope();
  series->frames = std::move(built.frames);
  series->images = std::move(built.images);
  return PublishSeries(std::move(series), false);
}

void CMprPaletteImpl::ExportTargetSeries() {
  const SBuildCtrl* current = m_cube->GetBuildCtrl(3);
  if (!current || !m_docs[3]) return;
  // Exports what slot 3 was last built from, so the series matches the Target's geometry.
  std::unique_ptr<SBuildCtrl> copy = current->Clone();
  ExportCtrl(*copy, L"MPR");
}

void CMprPaletteImpl::BuildRotatingMipSeries() {
  if (m_rotatingMipFrames < 1 || !m_cube->volume.IsAllocated()) return;
  const C3dOrientation w = CubeFrame().TransformOrientation(m_mipControl.viewToVolume);
  const Vec3d centre = CubeFrame().TransformPoint(m_mipControl.BoxCentre());
  SBuildMipCtrl ctrl = MipCtrlFor(GetBuildSpacing(), 1);
  // Replaces the single frame from MipCtrlFor with one per rotation step; size and spacing stay
  // the same.
  ctrl.frames = RotatingMipFrames(w, centre, m_rotatingMipFrames, m_mipControl.viewWidth, m_mipControl.viewHeight);
  ExportCtrl(ctrl, L"Rotating MIP");
}

void CMprPaletteImpl::BuildMipMovieSeries() {
  if (!m_cube->volume.IsAllocated()) return;
  const Vec3d centre = CubeFrame().TransformPoint(m_mipControl.BoxCentre());
  SBuildMipCtrl ctrl = MipCtrlFor(GetBuildSpacing(), 1);
  // The movie starts from the orientation now shown, so the frames are spread around the current
  // view.
  m_movieCapturing.Reset(m_mipControl.viewToVolume);
  ctrl.frames.clear();
  for (const C3dOrientation& f : m_movieCapturing.Frames(m_movieSelector)) {
    C3dOrientation world = CubeFrame().TransformOrientation(f);
    // A frame's origin is its corner: half the width and half the height back from the box centre.
    // With a 300 mm view that is 150 mm along each axis, and the box centre stays in the middle of
    // each frame.
    world.origin = Sub(Sub(centre, Mul(world.axis0, m_mipControl.viewWidth / 2)),
                       Mul(world.axis1, m_mipControl.viewHeight / 2));
    ctrl.frames.push_back(world);
  }
  m_movieFrameCount = int(ctrl.frames.size());
  ExportCtrl(ctrl, L"MIP movie");
}

void CMprPaletteImpl::StartMipMovie() {
  if (m_mode != kMip) return;
  m_mipMovieRunning = true;
  m_movieCapturing.Reset(m_mipControl.viewToVolume);
  UpdateMovieFrameCount();
}

void CMprPaletteImpl::StopMipMovie() {
  if (m_mode == kMip && m_mipMovieRunning) m_mipMovieRunning = false;
}

void CMprPaletteImpl::UpdateMovieFrameCount() {
  // The same choice of entry as in Frames: selector 1 reads entry 0, others read entry 1.
  m_movieFrameCount = m_movieCapturing.frameCount[m_movieSelector == 1 ? 0 : 1];
}

void CMprPaletteImpl::EnsureCurvedWidth(int paneWidth, int paneHeight) {
  const double minimum = GetMinimumCurvedWidth(paneWidth, paneHeight);
  // The width only grows, so a wider value is kept. The rebuild uses keep 2, which leaves a series
  // on the same image.
  if (m_curvedCtrl.width >= minimum) return;
  m_curvedCtrl.width = minimum;
  if (m_mode == kCrossCurved) RebuildTargetFromBasePlane(2);
}

bool CMprPaletteImpl::PublishSeries(std::unique_ptr<SMprDerivedSeries> series, bool synchronous) {
  if (!series) return false;
  // A series that brings its own identifier keeps it. Others get the cube's with .9.1, .9.2 and so
  // on appended; the counter is not wound back if publishing fails, so a number is not given
  // twice.
  if (series->seriesUid.empty()) {
    series->seriesUid = m_cube->GetSeriesUid() + L".9." + std::to_wstring(++m_derivedCount);
  }
  return m_host.PublishSeries(std::move(series), synchronous);
}
