// The cube's target slots and the slice passes that build their pixels: the planar pass for
// oblique stacks and slabs, the MIP projection and the curved pass. Planar and curved slices
// are built in bands of rows, MIPs in bands of volume planes (each into its own buffer, joined
// by maximum in band order so the first winner keeps its pixel, as in one pass).
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <tuple>

#include "platform/sync/thread.h"
#include "platform/ui/window.h"
#include "viewer/model/data_cube.h"
#include "viewer/model/volume_workers.h"

namespace {

Vec3d Scale(const Vec3d& v, double s) { return {v.x * s, v.y * s, v.z * s}; }

// Converts a length to 1/4096 of a voxel, rounded to the nearest quarter voxel (1024 units). With
// a spacing of 1, 1.3 mm gives 5.2 quarters, then 5, then 5120, which is voxel 1 plus one quarter.
int Quarter4096(double mm, double spacing) { return RoundHalfAway(mm * 4 / spacing) * 1024; }

C3dSliceOrientation FrameOf(const CSlicePosition& g, int width, int height, double spacing) {
  C3dSliceOrientation f;
  f.origin = g.Origin();
  f.axis0 = width > 0 ? Scale(g.Row(), 1.0 / (width * spacing)) : g.Row();
  // The position's edge vectors span the whole image, so dividing by pixel count times spacing
  // leaves a direction of length 1. A 512-pixel edge at 0.5 mm is divided by 256. An empty side
  // keeps its vector, which avoids dividing by zero.
  f.axis1 = height > 0 ? Scale(g.Column(), 1.0 / (height * spacing)) : g.Column();
  f.spacing = spacing;
  f.Finalize();
  return f;
}

// Gives SliceFrames and CubeSliceFrames something lasting to refer to when the slot number is out
// of range.
const std::vector<C3dSliceOrientation> kNoFrames;

}  // namespace

// ---------------------------------------------------------------------------------------------
// Slot plane operations

void C3dCube::GetPlaneSize(int slot, int& width, int& height) {
  // A slot with a build control answers from that control; one without falls back to the base
  // cube's own planes. The count, spacing, step and geometry queries below choose in the same way.
  if (const SBuildCtrl* c = GetBuildCtrl(slot)) return c->GetPlaneSize(width, height);
  C3dDataCube::GetPlaneSize(slot, width, height);
}

unsigned C3dCube::GetPlaneCount(int slot) {
  // A negative count is raised to 0 first, since the conversion to unsigned would turn it into a
  // huge number.
  if (const SBuildCtrl* c = GetBuildCtrl(slot)) return unsigned(std::max(c->GetCount(), 0));
  return C3dDataCube::GetPlaneCount(slot);
}

double C3dCube::GetSpacing(int slot) {
  if (const SBuildCtrl* c = GetBuildCtrl(slot)) return c->spacing;
  return C3dDataCube::GetSpacing(slot);
}

double C3dCube::GetStep(int slot) {
  if (const SBuildCtrl* c = GetBuildCtrl(slot)) return c->thickness;
  return C3dDataCube::GetStep(slot);
}

void C3dCube::GetPlaneGeometry(int slot, int index, CSlicePosition& out, double& pixelSpacing) {
  if (const SBuildCtrl* c = GetBuildCtrl(slot)) {
    c->GetGeometry(index, out);
    pixelSpacing = c->spacing;
    return;
  }
  C3dDataCube::GetPlaneGeometry(slot, index, out, pixelSpacing);
}

void C3dCube::ExtractPlane(int slot, int index, short* out) {
  // Leaves `out` untouched for slot 3, whose pixels come from the build passes instead.
  if (slot == 3) return;
  C3dDataCube::ExtractPlane(slot, index, out);
}

const SBuildCtrl* C3dCube::GetBuildCtrl(int slot) const {
  // Null means either a slot number outside 0 to 3 or a slot without a control, so callers need a
  // single check.
  return slot >= 0 && slot < 4 ? m_slots[slot].ctrl.get() : nullptr;
}

const std::vector<C3dSliceOrientation>& C3dCube::SliceFrames(int slot) const {
  return slot >= 0 && slot < 4 ? m_slots[slot].sliceFrames : kNoFrames;
}

const std::vector<C3dSliceOrientation>& C3dCube::CubeSliceFrames(int slot) const {
  return slot >= 0 && slot < 4 ? m_slots[slot].cubeSliceFrames : kNoFrames;
}

// ---------------------------------------------------------------------------------------------
// Build controls and targets

bool C3dCube::SetBuildCtrl(const SBuildCtrl& ctrl, bool force) {
  if (!volume.IsAllocated()) return false;
  if (dynamic_cast<const SBuildMipCtrl*>(&ctrl) || dynamic_cast<const SBuildSeriesCtrl*>(&ctrl))
    return StartBuild(ctrl, force);
  if (const auto* curved = dynamic_cast<const SBuildCurvedSeriesCtrl*>(&ctrl)) {
    const double length = Dot3(curved->columnDirection, curved->columnDirection);
    // The column direction has to be a unit vector, because the pass multiplies it by the spacing
    // to get its step per column. A curve without points, or a zero spacing, width or count, is
    // refused before the running build is disturbed.
    if (curved->points.empty() || curved->spacing == 0 || curved->width == 0 ||
        curved->sliceCount == 0 || std::fabs(length - 1) >= 1e-5)
      return false;
    CancelBuild();
    // A curved target is only set up here; its pixels are made later, when a slice is asked for.
    return SetDestinationInfo(ctrl);
  }
  return false;
}

void C3dCube::ReleaseBuildCtrl(int slot) {
  if (slot < 0 || slot > 3) return;
  // The builder thread reads the control throughout its pass, so the build is stopped and its
  // thread joined before the control is freed.
  CancelBuild();
  WaitForBuild();
  m_slots[slot].ctrl.reset();
}

bool C3dCube::SetDestinationInfo(const SBuildCtrl& ctrl) {
  if (!volume.IsAllocated() || ctrl.slot < 0 || ctrl.slot > 3) return false;
  // The slot owns a clone, so the caller's control may go away after this call. CreateTarget reads
  // the clone and therefore comes second.
  m_slots[ctrl.slot].ctrl = ctrl.Clone();
  CreateTarget(ctrl.slot);
  return true;
}

void C3dCube::CreateTarget(int slot) {
  STargetSlot& s = m_slots[slot];
  ++s.generation;
  s.sliceFrames.clear();
  s.cubeSliceFrames.clear();
  std::lock_guard<std::mutex> lock(s.imagesLock);
  // Images that are replaced live on for two more targets, because GetTargetImage hands out bare
  // pointers to them. An image moves to retired[0] at the first replacement, to retired[1] at the
  // second, and is freed at the third.
  s.retired[1] = std::move(s.retired[0]);
  s.retired[0] = std::move(s.images);
  s.images.clear();
  const SBuildCtrl& c = *s.ctrl;
  int width = 0, height = 0;
  c.GetPlaneSize(width, height);
  for (int i = 0; i < c.GetCount(); ++i) {
    CSlicePosition g;
    c.GetGeometry(i, g);
    C3dSliceOrientation f = FrameOf(g, width, height, c.spacing);
    if (c.kind == 2) {
      // A curved slice's rows are along its column direction.
      f.axis0 = static_cast<const SBuildCurvedSeriesCtrl&>(c).columnDirection;
      f.Finalize();
    }
    s.sliceFrames.push_back(f);
    C3dSliceOrientation cf;
    // Each slice has two frames: the one in world coordinates gives the planar pass its pixel
    // positions, the one in cube coordinates serves the kernels and the MIP projection. Both lists
    // and the images share the same index.
    cf.origin = volume.worldToCube.TransformPoint(f.origin);
    cf.axis0 = volume.worldToCube.TransformVector(f.axis0);
    cf.axis1 = volume.worldToCube.TransformVector(f.axis1);
    cf.spacing = f.spacing;
    cf.Finalize();
    s.cubeSliceFrames.push_back(cf);
    // The image starts without pixels; BuildTargetSlice allocates and fills it on first use.
    s.images.push_back(std::make_unique<S3dTargetImage>());
  }
  // Comes after the loop because the kernels are grouped by comparing the finished cube frames.
  if (c.GetCount() > 0) PrepareKernels(slot);
}

bool C3dCube::StartBuild(const SBuildCtrl& ctrl, bool force) {
  const auto* mip = dynamic_cast<const SBuildMipCtrl*>(&ctrl);
  if (mip) {
    // The half volume has to exist before the target is set up, since SelectedVolume falls back to
    // the full one without it, and the kernels depend on that choice.
    if (!halfVolume.IsAllocated()) BuildHalfResolution();
    const auto* current = dynamic_cast<const SBuildMipCtrl*>(GetBuildCtrl(3));
    // An equal MIP already in slot 3 is kept, so its finished images are not thrown away. Force or
    // a stale mark overrides this.
    if (!force && ctrl.slot == 3 && current && current->Equals(*mip) && !m_mipStale) return true;
    if (!m_runsValid) {
      m_runsValid = true;
      m_activeRuns = nullptr;
    }
  }
  // The old build must be over before SetDestinationInfo replaces the control, frames and kernels
  // it reads.
  CancelBuild();
  WaitForBuild();
  if (!SetDestinationInfo(ctrl)) return false;
  // Without a background build the target is ready but its images are still empty.
  if (!ctrl.background) return true;
  StartBackground(ctrl);
  if (mip) m_mipStale = false;
  return true;
}

unsigned long C3dCube::BuildThreadProc(void* argument) {
  auto* cube = static_cast<C3dCube*>(argument);
  plat::SetCurrentThreadPriority(plat::kPriorityIdle);
  {
    // The lock is held for the whole build. CancelBuild waits on it, while GetTargetImage and
    // BuildSeries try it and give up if it is taken.
    std::lock_guard<std::recursive_mutex> lock(cube->m_buildLock);
    cube->m_builderThread = plat::CurrentThreadId();
    // Signalled only once the lock is held. StartBackground waits for this, so a CancelBuild that
    // follows really does wait for this build instead of slipping in ahead of it.
    cube->m_background->started.Set();
    cube->BuildTargetSlices(cube->m_background->slot);
    cube->m_builderThread = 0;
  }
  // The message is posted after the build lock is released, so a window that reacts at once can
  // fetch its image. CancelBuild may already have reset m_abort by now; the window it cleared
  // still stops the message.
  if (!cube->m_abort) {
    std::lock_guard<std::mutex> lock(cube->m_notifyLock);
    if (cube->m_notifyWindow && plat::ui::IsWindow(cube->m_notifyWindow))
      plat::ui::PostMessage(cube->m_notifyWindow, cube->m_notifyMessage, cube->m_notifyWParam,
                            cube->m_notifyLParam);
    cube->m_notifyWindow = nullptr;
    cube->m_notifyMessage = cube->m_notifyWParam = cube->m_notifyLParam = 0;
  }
  return 0;
}

void C3dCube::StartBackground(const SBuildCtrl& ctrl) {
  {
    std::lock_guard<std::mutex> lock(m_notifyLock);
    m_notifyWindow = ctrl.window;
    m_notifyMessage = ctrl.message;
    m_notifyWParam = ctrl.wParam;
    m_notifyLParam = ctrl.lParam;
  }
  // The slot and the message target are set before the thread exists, because the thread reads
  // them without further handover.
  m_background->slot = ctrl.slot;
  if (!m_background->thread.Create(
          [](void* argument) -> DWORD { return DWORD(BuildThreadProc(argument)); }, this)) {
    // If no thread can be created, the slices are built here, before the call returns.
    BuildTargetSlices(ctrl.slot);
    return;
  }
  m_building = true;
  m_background->started.Wait();
}

void C3dCube::CancelBuild() {
  {
    std::lock_guard<std::mutex> lock(m_notifyLock);
    // The window is cleared before the abort is raised, so a build that is just finishing cannot
    // announce a cancelled target.
    m_notifyWindow = nullptr;
    m_notifyMessage = m_notifyWParam = m_notifyLParam = 0;
  }
  // The passes poll this flag and return early. Taking and releasing the lock waits for the
  // builder to leave, and only then may the flag go back to false; reset sooner, the builder could
  // miss it. The thread itself is joined in WaitForBuild.
  m_abort = true;
  { std::lock_guard<std::recursive_mutex> lock(m_buildLock); }
  m_abort = false;
}

void C3dCube::WaitForBuild() {
  // The exchange lets a single caller do the join, even if several arrive together.
  if (m_building.exchange(false)) m_background->thread.Join(INFINITE);
}

void C3dCube::BuildTargetSlice(int slot, int index) {
  if (slot < 0 || slot > 3 || !m_slots[slot].ctrl) return;
  STargetSlot& s = m_slots[slot];
  S3dTargetImage* image = nullptr;
  {
    // This lock covers just the lookup. The long pass below runs under the image's own lock, so
    // other slices of the slot stay reachable meanwhile.
    std::lock_guard<std::mutex> lock(s.imagesLock);
    if (index < 0 || std::size_t(index) >= s.images.size()) return;
    image = s.images[std::size_t(index)].get();
  }
  std::lock_guard<std::mutex> building(image->lock);
  // A second thread asking for the same slice waits on the image lock and then finds it finished
  // here.
  if (image->built) return;
  int width = 0, height = 0;
  s.ctrl->GetPlaneSize(width, height);
  // Zeroed because the planar pass skips pixels whose position is negative and leaves them as they
  // are.
  image->pixels.assign(std::size_t(std::max(width, 0)) * std::size_t(std::max(height, 0)), 0);
  // Depth data is kept for a MIP (kind 1) of quality 1. The pass fills its raw points, and
  // Finalize then works on them with the slice's plane.
  const bool depth = s.ctrl->kind == 1 && s.ctrl->quality == 1;
  if (depth) {
    image->depth = std::make_unique<CMipTriangulationData>();
    image->depth->AllocateRaw(width, height);
  }
  BuildTargetSlicePixels(slot, index, image->pixels.data(), image->depth.get());
  if (depth) {
    const C3dSliceOrientation& f = s.sliceFrames[std::size_t(index)];
    image->depth->Finalize(width, height, f.GetPlane());
  }
  // An aborted pass leaves a partial image, so the flag stays false and the next call starts again
  // from zeroed pixels.
  image->built = !m_abort;
}

void C3dCube::BuildTargetSlices(int slot) {
  const int count = int(GetPlaneCount(slot));
  for (int i = 0; i < count && !m_abort; ++i) BuildTargetSlice(slot, i);
}

bool C3dCube::BuildSeries(const SBuildCtrl& ctrl, IVolumeProgress* progress, bool force, S3dBuiltSeries& out) {
  out = S3dBuiltSeries();
  // Tries the lock merely to find out whether another thread is building, and refuses if so. It is
  // released again because the cancel and the waits below handle it themselves.
  std::unique_lock<std::recursive_mutex> building(m_buildLock, std::try_to_lock);
  if (!building.owns_lock() || !volume.IsAllocated()) return false;
  building.unlock();
  CancelBuild();
  WaitForBuild();
  // Slot 3 as it is: control, target images, frames, pass tables, generation.
  STargetSlot& s = m_slots[3];
  // Slot 3 is borrowed as a workspace. What SetBuildCtrl replaces there is moved or copied aside
  // and put back at the end, so viewers of the slot keep their images. With its control gone, the
  // shortcut for an equal MIP in StartBuild cannot apply.
  std::unique_ptr<SBuildCtrl> savedCtrl = std::move(s.ctrl);
  std::vector<C3dSliceOrientation> savedFrames = std::move(s.sliceFrames);
  std::vector<C3dSliceOrientation> savedCubeFrames = std::move(s.cubeSliceFrames);
  std::vector<std::unique_ptr<S3dTargetImage>> savedImages, savedRetired[2];
  {
    std::lock_guard<std::mutex> lock(s.imagesLock);
    savedImages = std::move(s.images);
    savedRetired[0] = std::move(s.retired[0]);
    savedRetired[1] = std::move(s.retired[1]);
  }
  const std::vector<SKernel> savedKernels = m_kernels[3];
  const std::vector<int> savedGroups = m_kernelGroups[3];
  const std::uint64_t savedGeneration = s.generation.load();
  std::unique_ptr<SBuildCtrl> copy = ctrl.Clone();
  copy->slot = 3;
  // With background off and no window, SetBuildCtrl just prepares the target. The slices are then
  // built in the loop below, on the calling thread and straight into `out`.
  copy->background = 0;
  copy->window = nullptr;
  bool built = SetBuildCtrl(*copy, force);
  const int count = built ? int(GetPlaneCount(3)) : 0;
  if (built && count > 0) {
    copy->GetPlaneSize(out.width, out.height);
    out.spacing = copy->spacing;
    out.thickness = copy->thickness;
    out.kind = copy->kind;
    out.frames = s.sliceFrames;
    if (progress) progress->Begin(count);
    for (int i = 0; i < count && !m_abort; ++i) {
      out.images.emplace_back(std::size_t(std::max(out.width, 0)) * std::size_t(std::max(out.height, 0)), 0);
      BuildTargetSlicePixels(3, i, out.images.back().data(), nullptr);
      if (progress) progress->Step(1);
    }
    if (progress) progress->End();
    // A build aborted between slices has fewer images than planned and counts as failed; `out` is
    // then emptied.
    built = int(out.images.size()) == count;
  } else {
    built = false;
  }
  // The slot comes back as it was.
  s.ctrl = std::move(savedCtrl);
  s.sliceFrames = std::move(savedFrames);
  s.cubeSliceFrames = std::move(savedCubeFrames);
  {
    std::lock_guard<std::mutex> lock(s.imagesLock);
    s.images = std::move(savedImages);
    s.retired[0] = std::move(savedRetired[0]);
    s.retired[1] = std::move(savedRetired[1]);
  }
  m_kernels[3] = savedKernels;
  m_kernelGroups[3] = savedGroups;
  // The old generation number returns with the old images, so the slot does not look changed to
  // code that compares it.
  s.generation = savedGeneration;
  if (!built) out = S3dBuiltSeries();
  return built;
}

const S3dTargetImage* C3dCube::GetTargetImage(int slot, int index) {
  if (slot < 0 || slot > 3) return nullptr;
  std::unique_lock<std::recursive_mutex> building(m_buildLock, std::try_to_lock);
  // Null while another thread is building, rather than making the caller wait. A pointer that is
  // returned stays owned by the cube, and its image may not be built yet.
  if (!building.owns_lock()) return nullptr;
  STargetSlot& s = m_slots[slot];
  std::lock_guard<std::mutex> lock(s.imagesLock);
  if (index < 0 || std::size_t(index) >= s.images.size()) return nullptr;
  return s.images[std::size_t(index)].get();
}

const C3dDataVolume& C3dCube::SelectedVolume(int slot) const {
  const SBuildCtrl* c = GetBuildCtrl(slot);
  // The half volume is used if the control asks for it and it has been allocated; otherwise the
  // full one.
  return c && c->UseHalfResolution() && halfVolume.IsAllocated() ? halfVolume : volume;
}

// ---------------------------------------------------------------------------------------------
// Kernels

void C3dCube::TargetVoxelExtent(int slot, int index, double extent[3]) {
  extent[0] = extent[1] = extent[2] = 0;
  const auto& frames = CubeSliceFrames(slot);
  const C3dDataVolume& v = SelectedVolume(slot);
  if (index < 0 || std::size_t(index) >= frames.size() || v.spacing <= 0) return;
  const C3dOrientation& inverse = frames[std::size_t(index)].inverse;
  double lo[3] = {0, 0, 0}, hi[3] = {0, 0, 0};
  // Turns the eight corners of one voxel into the slice's axes and takes the size of the box
  // around them, in voxels. An aligned slice gives 1, 1, 1; one turned by 45 degrees about one
  // axis gives about 1.414 along the other two.
  for (int corner = 0; corner < 8; ++corner) {
    const Vec3d c = {corner & 1 ? v.spacing : 0, corner & 2 ? v.spacing : 0, corner & 4 ? v.spacing : 0};
    const Vec3d p = inverse.TransformVector(c);
    const double q[3] = {p.x, p.y, p.z};
    for (int k = 0; k < 3; ++k) {
      lo[k] = corner ? std::min(lo[k], q[k]) : q[k];
      hi[k] = corner ? std::max(hi[k], q[k]) : q[k];
    }
  }
  for (int k = 0; k < 3; ++k) extent[k] = (hi[k] - lo[k]) / v.spacing;
}

void C3dCube::PrepareKernels(int slot) {
  const C3dDataVolume& v = SelectedVolume(slot);
  const SBuildCtrl* c = GetBuildCtrl(slot);
  const auto& frames = CubeSliceFrames(slot);
  if (!c || v.spacing <= 0 || frames.empty()) return;
  // One table per orientation among the slices (a concatenated or cross-curved stack turns);
  // a curved pass keeps the first slice's.
  std::vector<int>& groups = m_kernelGroups[slot];
  groups.assign(frames.size(), 0);
  std::vector<std::size_t> firsts = {0};
  // Two orientations are the same if each pair of axes differs by at most 1e-9 in length; the test
  // compares squares, hence 1e-18.
  auto same = [](const C3dSliceOrientation& l, const C3dSliceOrientation& r) {
    for (int i = 0; i < 3; ++i) {
      const Vec3d d = Difference3(l.Axis(i), r.Axis(i));
      if (Dot3(d, d) > 1e-18) return false;
    }
    return true;
  };
  if (c->kind != 2)
    for (std::size_t i = 1; i < frames.size(); ++i) {
      // Finds the first group with this orientation or opens a new one. Slices oriented A, A, B, A
      // get groups 0, 0, 1, 0, and B's table starts at entry 64.
      std::size_t g = 0;
      while (g < firsts.size() && !same(frames[firsts[g]], frames[i])) ++g;
      if (g == firsts.size()) firsts.push_back(i);
      groups[i] = int(g);
    }
  // A group has 64 kernels, one for each combination of quarter-voxel offsets in x, y and z (4 x 4
  // x 4).
  m_kernels[slot].assign(64 * firsts.size(), SKernel());
  for (std::size_t g = 0; g < firsts.size(); ++g) PrepareKernelGroup(slot, int(firsts[g]), int(g));
}

void C3dCube::PrepareKernelGroup(int slot, int frameIndex, int group) {
  const C3dDataVolume& v = SelectedVolume(slot);
  const SBuildCtrl* c = GetBuildCtrl(slot);
  double e[3];
  TargetVoxelExtent(slot, frameIndex, e);
  const double ex = e[0], ey = e[1], ez = e[2];
  // Slab thickness in voxels, at least one, so a thickness below the voxel spacing still covers a
  // full voxel.
  const double t = std::max(v.spacing, c->thickness) / v.spacing, h = t / 2;
  const bool thin = ez > h;
  const C3dSliceOrientation& f = CubeSliceFrames(slot)[std::size_t(frameIndex)];
  const Vec3d a[3] = {f.axis0, f.axis1, f.axis2};
  for (int index = 0; index < 64; ++index) {
    SKernel& k = m_kernels[slot][std::size_t(64 * group + index)];
    k = SKernel();
    // The index packs the three quarter offsets as 16x + 4y + z, and the planar pass must pack
    // them alike. Index 27 is 1, 2, 3 and stands for the offset (0.25, 0.5, 0.75).
    const Vec3d P = {(index / 16) / 4.0, ((index / 4) % 4) / 4.0, (index % 4) / 4.0};
    struct STap {
      int dx, dy, dz;
      std::int64_t w;
    };
    std::vector<STap> taps;
    if (c->quality == 0 && c->thickness == 0) {
      // Quality 0 without thickness reads one voxel, the one that contains the position, with no
      // blending.
      taps.push_back({0, 0, 0, 1});
    } else {
      double lo[3], hi[3];
      const double P3[3] = {P.x, P.y, P.z};
      for (int d = 0; d < 3; ++d) lo[d] = hi[d] = P3[d];
      // Collects a box of candidate voxels around the position, with a margin of one; the distance
      // tests in the loop decide which of them become taps.
      const double reach[3] = {ex, ey, h};
      for (int axis = 0; axis < 3; ++axis)
        for (int sign = -1; sign <= 1; sign += 2) {
          const Vec3d q = AddVec3(P, Scale(a[axis], sign * reach[axis]));
          const double q3[3] = {q.x, q.y, q.z};
          for (int d = 0; d < 3; ++d) lo[d] = std::min(lo[d], q3[d]), hi[d] = std::max(hi[d], q3[d]);
        }
      int from[3], to[3];
      for (int d = 0; d < 3; ++d) from[d] = int(std::floor(lo[d])) - 1, to[d] = int(std::ceil(hi[d])) + 1;
      for (int dx = from[0]; dx <= to[0]; ++dx)
        for (int dy = from[1]; dy <= to[1]; ++dy)
          for (int dz = from[2]; dz <= to[2]; ++dz) {
            const Vec3d r = {dx - P.x, dy - P.y, dz - P.z};
            const double u = std::fabs(Dot3(r, a[0])), vv = std::fabs(Dot3(r, a[1])),
                         w = std::fabs(Dot3(r, a[2]));
            if (!(u < ex && vv < ey)) continue;
            double depth = 0;
            if (thin) {
              // Thin slab: the weight falls in a straight line from ez at the plane to 0 at
              // distance ez.
              if (!(w < ez)) continue;
              depth = ez - w;
            } else {
              if (w > (t + ez) / 2) continue;
              // Thick slab: the weight is flat at ez inside the slab and falls to 0 across its
              // border. With t = 4 and ez = 1 it is 1 up to a distance of 1.5, 0.5 at 2, and 0 at
              // 2.5.
              depth = w > (t - ez) / 2 ? (t + ez) / 2 - w : ez;
            }
            // The three distances multiply into one integer weight, with 256 as unit. With extents
            // of 1 in a thin slab, a voxel at the exact position gets 256, and one a quarter voxel
            // away along one axis gets 192.
            const std::int64_t weight = std::llround((ex - u) * (ey - vv) * depth * 256);
            if (weight > 0) taps.push_back({dx, dy, dz, weight});
          }
      std::int64_t largest = 0;
      for (const STap& tap : taps) largest = std::max(largest, tap.w);
      // Scales large weights so that the biggest becomes 256, keeping their ratios up to
      // truncation. With a largest weight of 512, 300 becomes 150, and 1 becomes 0 and is dropped.
      if (largest > 300) {
        for (STap& tap : taps) tap.w = tap.w * 256 / largest;
        taps.erase(std::remove_if(taps.begin(), taps.end(), [](const STap& tap) { return tap.w == 0; }),
                   taps.end());
      }
    }
    // Taps in memory order (sums, minima and maxima do not depend on it).
    std::stable_sort(taps.begin(), taps.end(), [&](const STap& l, const STap& r) {
      return std::tie(l.dz, l.dy, l.dx) < std::tie(r.dz, r.dy, r.dx);
    });
    for (const STap& tap : taps) {
      k.dx.push_back(tap.dx);
      k.dy.push_back(tap.dy);
      k.dz.push_back(tap.dz);
      // The offset from the kernel's base voxel in one flat array, which works only if the
      // volume's rows and planes follow each other in memory. With dimX = 100, the tap (-1, 1, 0)
      // gives 99.
      k.linear.push_back(int(std::int64_t(tap.dy) * v.dimX + std::int64_t(tap.dz) * std::int64_t(v.planeVoxels) + tap.dx));
      k.weights.push_back(int(tap.w));
      k.weightSum += tap.w;
      // The first tap sets the bounds, so they do not wrongly include offset 0 when no tap lies
      // there.
      if (k.tapCount == 0) {
        k.bounds[0] = k.bounds[1] = tap.dx;
        k.bounds[2] = k.bounds[3] = tap.dy;
        k.bounds[4] = k.bounds[5] = tap.dz;
      }
      k.bounds[0] = std::min(k.bounds[0], tap.dx), k.bounds[1] = std::max(k.bounds[1], tap.dx);
      k.bounds[2] = std::min(k.bounds[2], tap.dy), k.bounds[3] = std::max(k.bounds[3], tap.dy);
      k.bounds[4] = std::min(k.bounds[4], tap.dz), k.bounds[5] = std::max(k.bounds[5], tap.dz);
      ++k.tapCount;
    }
  }
}

short C3dCube::EvaluateKernel(const SKernel& k, int x, int y, int z, int mode) const {
  const C3dDataVolume& v = volume;
  const int X = int(v.dimX), Y = int(v.dimY), Z = int(v.dimZ);
  if (k.tapCount == 0) return 0;
  // A single tap returns its voxel directly, in any mode, and 0 outside the volume.
  if (k.tapCount == 1) {
    const int px = x + k.dx[0], py = y + k.dy[0], pz = z + k.dz[0];
    if (px < 0 || py < 0 || pz < 0 || px >= X || py >= Y || pz >= Z) return 0;
    return v.Voxel(std::uint32_t(px), std::uint32_t(py), std::uint32_t(pz));
  }
  // If the kernel's bounds fit in the volume, no tap needs its own check and the flat offsets can
  // be used. At the edge they could wrap into a neighbouring row, so the other branch goes by dx,
  // dy and dz.
  const bool inside = x + k.bounds[0] >= 0 && x + k.bounds[1] < X && y + k.bounds[2] >= 0 &&
                      y + k.bounds[3] < Y && z + k.bounds[4] >= 0 && z + k.bounds[5] < Z;
  std::int64_t sum = 0, weights = 0;
  int lowest = std::numeric_limits<int>::max(), highest = std::numeric_limits<int>::min();
  bool used = false;
  if (inside) {
    const short* base = v.Row(std::uint32_t(z), std::uint32_t(y)) + x;
    const int* linear = k.linear.data();
    const int* w = k.weights.data();
    const int n = k.tapCount;
    // Mode 2 is the weighted mean, mode 1 the minimum, and other values give the maximum. The
    // division cuts towards zero.
    if (mode == 2) {
      for (int i = 0; i < n; ++i) sum += std::int64_t(w[i]) * base[linear[i]];
      return k.weightSum == 0 ? short(0) : short(sum / k.weightSum);
    }
    for (int i = 0; i < n; ++i) {
      const int value = base[linear[i]];
      lowest = std::min(lowest, value);
      highest = std::max(highest, value);
    }
    return short(mode == 1 ? lowest : highest);
  } else {
    for (int i = 0; i < k.tapCount; ++i) {
      const int px = x + k.dx[std::size_t(i)], py = y + k.dy[std::size_t(i)], pz = z + k.dz[std::size_t(i)];
      if (px < 0 || py < 0 || pz < 0 || px >= X || py >= Y || pz >= Z) continue;
      const int value = v.Voxel(std::uint32_t(px), std::uint32_t(py), std::uint32_t(pz));
      // Taps outside the volume are left out of both sums, so the mean is not darkened at the
      // edge. With weights 256 and 128 and the second tap outside, the sum is divided by 256, not
      // 384.
      sum += std::int64_t(k.weights[std::size_t(i)]) * value;
      weights += k.weights[std::size_t(i)];
      lowest = std::min(lowest, value);
      highest = std::max(highest, value);
      used = true;
    }
  }
  if (!used) return 0;
  if (mode == 2) return weights == 0 ? short(0) : short(sum / weights);
  return short(mode == 1 ? lowest : highest);
}

// ---------------------------------------------------------------------------------------------
// Passes

struct S3dPass {
  // Planar and curved row loop over rows [first, end).
  static void Flat(C3dCube& cube, int slot, int index, int first, int end, short* out) {
    const SBuildCtrl& c = *cube.m_slots[slot].ctrl;
    const C3dDataVolume& v = cube.volume;
    int width = 0, height = 0;
    c.GetPlaneSize(width, height);
    if (width <= 0 || height <= 0) return;
    const double s = v.spacing;
    const auto* series = dynamic_cast<const SBuildSeriesCtrl*>(&c);
    // Minimum and maximum apply to series slabs; a curved slice uses the weighted mean.
    const int mode = series ? series->slabMode : 2;
    int start[3] = {0, 0, 0}, colStep[3] = {0, 0, 0}, rowStep[3] = {0, 0, 0};
    const auto* curved = dynamic_cast<const SBuildCurvedSeriesCtrl*>(&c);
    auto fixed = [&](const Vec3d& world, int f[3]) {
      const Vec3d p = v.worldToCube.TransformPoint(world);
      f[0] = Quarter4096(p.x, s), f[1] = Quarter4096(p.y, s), f[2] = Quarter4096(p.z, s);
    };
    if (curved) {
      // The step per column in 1/4096 voxel. A curved spacing half the voxel spacing gives 2048
      // along an aligned direction. Unlike a row's start it is not rounded to quarter voxels,
      // which would bend the line.
      const Vec3d d = Scale(v.worldToCube.TransformVector(curved->columnDirection), curved->spacing / s * 4);
      colStep[0] = RoundHalfAway(d.x * 1024), colStep[1] = RoundHalfAway(d.y * 1024);
      colStep[2] = RoundHalfAway(d.z * 1024);
    } else {
      const C3dSliceOrientation& f = cube.m_slots[slot].sliceFrames[std::size_t(index)];
      int a[3], b[3], e[3];
      fixed(f.PixelToWorld(0, 0), a);
      fixed(f.PixelToWorld(width, 0), b);
      fixed(f.PixelToWorld(0, height), e);
      for (int k = 0; k < 3; ++k) {
        start[k] = a[k];
        // Dividing the full width's span keeps the lost fraction below one unit per column, where
        // rounding a single pixel's step to quarter voxels would be far coarser. A span of 409600
        // units over 512 columns gives 800.
        colStep[k] = (b[k] - a[k]) / width;
        rowStep[k] = (e[k] - a[k]) / height;
      }
    }
    const C3dCube::SKernel* kernels = cube.KernelTable(slot, index);
    const int X = int(v.dimX), Y = int(v.dimY), Z = int(v.dimZ);
    for (int r = first; r < end; ++r) {
      int pos[3];
      if (curved) {
        // Rows beyond the last curve point keep the content they came with, which the callers set
        // to zero.
        if (std::size_t(r) >= curved->points.size()) break;
        fixed(curved->CurvePoint(index, r), pos);
      } else {
        for (int k = 0; k < 3; ++k) pos[k] = start[k] + r * rowStep[k];
      }
      short* row = out + std::size_t(r) * std::size_t(width);
      for (int col = 0; col < width; ++col) {
        // A negative position is skipped and its pixel stays as it was. Positions past the far
        // side go on to EvaluateKernel, which ignores taps outside the volume.
        if (pos[0] >= 0 && pos[1] >= 0 && pos[2] >= 0) {
          // Splits the position: bits 10 and 11 are the quarter offset and the bits from 12 up the
          // voxel. 5120 gives voxel 1 and quarter 1. The packing matches the index in
          // PrepareKernelGroup.
          const int ki = 16 * ((pos[0] >> 10) & 3) + 4 * ((pos[1] >> 10) & 3) + ((pos[2] >> 10) & 3);
          const C3dCube::SKernel& k = kernels[ki];
          const int x = pos[0] >> 12, y = pos[1] >> 12, z = pos[2] >> 12;
          // The weighted mean of a kernel wholly inside the volume, inline; the rest through
          // the general evaluation.
          if (mode == 2 && k.tapCount > 1 && x + k.bounds[0] >= 0 && x + k.bounds[1] < X &&
              y + k.bounds[2] >= 0 && y + k.bounds[3] < Y && z + k.bounds[4] >= 0 &&
              z + k.bounds[5] < Z && k.weightSum != 0) {
            const short* base = v.rows[std::size_t(z)][y] + x;
            const int* linear = k.linear.data();
            const int* w = k.weights.data();
            std::int64_t sum = 0;
            for (int i = 0; i < k.tapCount; ++i) sum += std::int64_t(w[i]) * base[linear[i]];
            row[col] = short(sum / k.weightSum);
          } else {
            row[col] = cube.EvaluateKernel(k, x, y, z, mode);
          }
        }
        // Moves on for skipped pixels too, since a row can enter the volume partway along.
        pos[0] += colStep[0];
        pos[1] += colStep[1];
        pos[2] += colStep[2];
      }
      // Checked once per row, so a cancel takes effect soon without costing time at each pixel.
      if (cube.m_abort) return;
    }
  }

  // MIP of the job's planes [zFrom, zTo) of the box into out (starting at -32768), with the
  // winners' patient points in raw.
  static void Mip(C3dCube& cube, int slot, int index, const SMipVoxelBox& box, short* out,
                  S3dPoint* raw) {
    const auto& c = static_cast<const SBuildMipCtrl&>(*cube.m_slots[slot].ctrl);
    const C3dDataVolume& v = cube.SelectedVolume(slot);
    const C3dSliceOrientation& F = cube.m_slots[slot].cubeSliceFrames[std::size_t(index)];
    const double s = v.spacing, p = c.spacing;
    if (p <= 0) return;
    // Projects voxels forward onto the image instead of following a ray per pixel. The projection
    // is linear, so the image position of voxel 0 and one step per voxel axis are enough.
    const Vec3d o = F.WorldToSlice({0, 0, 0});
    const Vec3d sx = Difference3(o, F.WorldToSlice({s, 0, 0}));
    const Vec3d sy = Difference3(o, F.WorldToSlice({0, s, 0}));
    const Vec3d sz = Difference3(o, F.WorldToSlice({0, 0, s}));
    // Image positions are integers in 1/1024 pixel. Voxels of 1 mm on pixels of 0.5 mm step by
    // 2048, two pixels, along an aligned axis.
    auto fx = [p](double mm) { return std::int64_t(RoundHalfAway(mm / p * 1024)); };
    const std::int64_t O[2] = {fx(o.x), fx(o.y)}, Sx[2] = {fx(sx.x), fx(sx.y)},
                       Sy[2] = {fx(sy.x), fx(sy.y)}, Sz[2] = {fx(sz.x), fx(sz.y)};
    const std::int64_t W = std::int64_t(c.width) * 1024, H = std::int64_t(c.height) * 1024;
    for (int z = box.from[2]; z < box.to[2]; ++z)
      for (int y = box.from[1]; y < box.to[1]; ++y) {
        const short* row = v.Row(std::uint32_t(z), std::uint32_t(y));
        // Removed runs of the line (on the half volume those of its full-resolution line).
        const bool half = &v == &cube.halfVolume;
        const C3dCube::SegmentList* runs =
            half ? cube.SculptedRuns(std::uint32_t(2 * y), std::uint32_t(2 * z))
                 : cube.SculptedRuns(std::uint32_t(y), std::uint32_t(z));
        for (int x = box.from[0]; x < box.to[0]; ++x) {
          if (runs) {
            bool moved = true;
            // Starts over after each jump, because the voxel reached may lie in another run, even
            // one earlier in the list. Both run ends are inclusive: with runs 3 to 7 and 5 to 9, x
            // goes from 3 to 8 and then to 10.
            while (moved && x < box.to[0]) {
              moved = false;
              for (const C3dCube::SSegment& seg : *runs) {
                const int start = half ? seg.start / 2 : seg.start, end = half ? seg.end / 2 : seg.end;
                if (start <= x && x <= end) {
                  x = end + 1;
                  moved = true;
                  break;
                }
              }
            }
            if (x >= box.to[0]) break;
          }
          const std::int64_t col = O[0] + x * Sx[0] + y * Sy[0] + z * Sz[0];
          const std::int64_t rw = O[1] + x * Sx[1] + y * Sy[1] + z * Sz[1];
          // Tested before dividing by 1024, which would cut a slightly negative position to 0 and
          // pull it into the first row or column.
          if (col < 0 || col >= W || rw < 0 || rw >= H) continue;
          const std::size_t pixel = std::size_t(rw / 1024) * std::size_t(c.width) + std::size_t(col / 1024);
          // Strictly greater, so the first of several equal voxels keeps the pixel and its point.
          // The point array runs column by column, unlike the image: with height 100, column 2,
          // row 5 is entry 205.
          if (row[x] > out[pixel]) {
            out[pixel] = row[x];
            if (raw)
              raw[std::size_t(col / 1024) * std::size_t(c.height) + std::size_t(rw / 1024)] =
                  v.cubeToWorld.TransformPoint({x * s, y * s, z * s});
          }
        }
        if (cube.m_abort) return;
      }
  }
};

void C3dCube::BuildTargetSlicePixels(int slot, int index, short* out, CMipTriangulationData* depth) {
  const SBuildCtrl* c = GetBuildCtrl(slot);
  // Nothing is written for a bad index or a slot without a control, so `out` then keeps what the
  // caller put there.
  if (!c || !out || index < 0 || index >= c->GetCount()) return;
  int width = 0, height = 0;
  c->GetPlaneSize(width, height);
  if (width <= 0 || height <= 0) return;
  const std::size_t pixels = std::size_t(width) * std::size_t(height);
  const int workers = GetVolumeWorkerCount();
  if (c->kind == 1) {
    const auto& mip = static_cast<const SBuildMipCtrl&>(*c);
    const C3dDataVolume& v = SelectedVolume(slot);
    const int dims[3] = {int(v.dimX), int(v.dimY), int(v.dimZ)};
    const SMipVoxelBox box = MipVoxelBox(mip, v.spacing, dims, 0, int(v.dimZ));
    const int planes = std::max(box.to[2] - box.from[2], 0);
    // One band per worker plus one for the calling thread's share, at most 8 and at most one per
    // plane. The upper limit is kept at 1 or more, because std::clamp requires it not to be below
    // the lower.
    const int bands = std::clamp(std::min(workers + 1, 8), 1, std::max(planes, 1));
    std::vector<std::vector<short>> buffers(std::size_t(bands), std::vector<short>(pixels, -32768));
    // Point buffers are set up only if raw depth is wanted; otherwise the bands get null and skip
    // that work.
    std::vector<std::vector<S3dPoint>> points(std::size_t(depth && depth->HasRaw() ? bands : 0),
                                              std::vector<S3dPoint>(pixels, kUndefinedPoint3));
    RunVolumeBands(bands, [&](int band) {
      SMipVoxelBox part = box;
      // Neighbouring bands compute their shared border with the same formula, so no plane is
      // missed or done twice. Ten planes in four bands split at 0, 2, 5, 7 and 10.
      part.from[2] = box.from[2] + int(std::int64_t(planes) * band / bands);
      part.to[2] = box.from[2] + int(std::int64_t(planes) * (band + 1) / bands);
      S3dPass::Mip(*this, slot, index, part, buffers[std::size_t(band)].data(),
                   points.empty() ? nullptr : points[std::size_t(band)].data());
    });
    S3dPoint* raw = depth && depth->HasRaw() ? depth->Raw() : nullptr;
    for (std::size_t i = 0; i < pixels; ++i) {
      short best = -32768;
      int winner = -1;
      for (int b = 0; b < bands; ++b)
        if (buffers[std::size_t(b)][i] > best) best = buffers[std::size_t(b)][i], winner = b;
      // A pixel that no voxel reached becomes 0 instead of the starting value -32768, and its raw
      // point is left alone.
      out[i] = winner < 0 ? short(0) : best;
      if (raw && winner >= 0) {
        const std::size_t column = i % std::size_t(width), row = i / std::size_t(width);
        const std::size_t entry = column * std::size_t(height) + row;
        raw[entry] = points[std::size_t(winner)][entry];
      }
    }
    // The cube's images are signed 16-bit: their brightest value is 32767.
    if (mip.drawOrientationCube)
      DrawOrientationCube(out, width, height, mip.frames[std::size_t(index)], 32767);
    return;
  }
  // Planar and curved bands write separate rows of the same buffer, so they need neither buffers
  // of their own nor a joining step.
  const int bands = std::clamp(std::min(workers + 1, 8), 1, height);
  RunVolumeBands(bands, [&](int band) {
    const int first = int(std::int64_t(height) * band / bands);
    const int end = int(std::int64_t(height) * (band + 1) / bands);
    S3dPass::Flat(*this, slot, index, first, end, out);
  });
}

// ---------------------------------------------------------------------------------------------
// The computed slices' volume face

void C3dCube::GetSliceSize(int plane, int& columns, int& rows) { GetPlaneSize(plane, columns, rows); }

std::uint32_t C3dCube::GetSliceBytes(int plane) { return std::uint32_t(GetPlaneBytes(plane)); }

void C3dCube::GetSliceSpacing(int plane, double& x, double& y) { x = y = GetSpacing(plane); }

CSlicePosition C3dCube::GetSlicePosition(int plane, int index) {
  CSlicePosition position;
  double spacing = 0;
  GetPlaneGeometry(plane, index, position, spacing);
  return position;
}

bool C3dCube::ComputeSlice(int plane, int index, std::uint8_t* memory, std::uint32_t bytes) {
  if (!memory || plane < 0 || plane > 2 || bytes < std::uint32_t(GetPlaneBytes(plane))) return false;
  ExtractPlane(plane, index, reinterpret_cast<short*>(memory));
  return true;
}

bool C3dCube::ComputeTarget(C3dSliceTarget&, int plane, int index, std::uint8_t* memory,
                            std::uint32_t bytes) {
  // The size is checked against the whole plane before anything is written, because the passes do
  // not know the length of the memory.
  if (!memory || bytes < std::uint32_t(GetPlaneBytes(plane)) || !GetBuildCtrl(plane)) return false;
  // Cleared first because the planar pass leaves skipped pixels untouched. After an abort the
  // memory may be partly filled, and the result is false.
  std::fill_n(memory, bytes, std::uint8_t(0));
  BuildTargetSlicePixels(plane, index, reinterpret_cast<short*>(memory), nullptr);
  return !m_abort;
}

// ---------------------------------------------------------------------------------------------
// The orientation cube of a MIP image

namespace {

struct SPixel {
  int x, y;
};

void DrawLine(short* out, int width, int height, SPixel from, SPixel to, short value) {
  const int dx = from.x - to.x, dy = from.y - to.y;
  // One step per pixel along the longer direction leaves no gaps. The line starts at `to` and
  // stops just before `from`: from (4, 2) to (0, 0) it sets (0, 0), (1, 0), (2, 1) and (3, 1).
  const int n = std::max(std::abs(dx), std::abs(dy));
  auto put = [&](int x, int y) {
    if (x >= 0 && y >= 0 && x < width && y < height) out[std::size_t(y) * std::size_t(width) + std::size_t(x)] = value;
  };
  // Two equal ends would make no steps at all, so the single dot is set here.
  if (n == 0) return put(to.x, to.y);
  for (int k = 0; k < n; ++k) put(to.x + dx * k / n, to.y + dy * k / n);
}

}  // namespace

void DrawOrientationCube(short* out, int width, int height, const C3dBasicOrientation& frame, short value) {
  static const int kCorners[8][3] = {{-20, -20, -20}, {20, -20, -20}, {20, 20, -20}, {-20, 20, -20},
                                     {-20, -20, 20},  {20, -20, 20},  {20, 20, 20},  {-20, 20, 20}};
  static const int kEdges[12][2] = {{0, 1}, {1, 2}, {2, 3}, {3, 0}, {4, 5}, {5, 6},
                                    {6, 7}, {7, 4}, {0, 4}, {1, 5}, {2, 6}, {3, 7}};
  static const int kFaces[6][4] = {{0, 4, 3, 7}, {1, 5, 2, 6}, {2, 6, 3, 7}, {0, 1, 5, 4}, {1, 2, 3, 0}, {4, 5, 6, 7}};
  static const int kGlyphs[6][6][2] = {
      {{0, 9}, {0, 0}, {7, 0}, {7, 9}, {7, 5}, {0, 5}}, {{0, 0}, {0, 9}, {7, 9}, {7, 9}, {7, 9}, {7, 9}},
      {{0, 9}, {0, 0}, {0, 5}, {7, 5}, {7, 9}, {7, 0}}, {{0, 9}, {0, 0}, {7, 0}, {0, 0}, {0, 5}, {5, 5}},
      {{0, 9}, {3, 0}, {6, 9}, {4, 6}, {2, 6}, {2, 6}}, {{0, 9}, {0, 0}, {7, 0}, {7, 5}, {0, 5}, {0, 5}}};
  SPixel pixel[8];
  double depth[8];
  int hidden = 0;
  for (int i = 0; i < 8; ++i) {
    const Vec3d c(kCorners[i][0], kCorners[i][1], kCorners[i][2]);
    // Projects the corners straight onto the image axes, around a centre 60 pixels in from the
    // right and bottom edges. With unit axes a corner lies at most about 35 pixels from that
    // centre.
    pixel[i] = {int(Dot3(c, frame.axis0)) + width - 60, int(Dot3(c, frame.axis1)) + height - 60};
    depth[i] = Dot3(c, frame.axis2);
    // Leaves before the first line is drawn, so an image too small for the cube gets none rather
    // than a part of one.
    if (pixel[i].x < 0 || pixel[i].y < 0 || pixel[i].x >= width || pixel[i].y >= height) return;
    // The corner farthest along the third axis counts as hidden; of equals, the first is taken.
    // Three edges and three faces meet in it, so nine edges and three labelled faces remain to be
    // drawn.
    if (depth[i] > depth[hidden]) hidden = i;
  }
  for (const auto& e : kEdges)
    if (e[0] != hidden && e[1] != hidden) DrawLine(out, width, height, pixel[e[0]], pixel[e[1]], value);
  auto inside = [&](SPixel p) { return p.x >= 0 && p.y >= 0 && p.x < width && p.y < height; };
  for (int f = 0; f < 6; ++f) {
    if (std::find(std::begin(kFaces[f]), std::end(kFaces[f]), hidden) != std::end(kFaces[f])) continue;
    int sx = 0, sy = 0;
    for (int c : kFaces[f]) sx += pixel[c].x, sy += pixel[c].y;
    // The mean of the four corners is the middle of the face; the shift by 4 roughly centres a
    // glyph up to 7 wide and 9 high on it.
    const SPixel centre{sx / 4 - 4, sy / 4 - 4};
    // Six points make five strokes. Shorter glyphs repeat their last point, and such a stroke of
    // no length sets just a dot that is already part of the glyph.
    for (int k = 0; k + 1 < 6; ++k) {
      const SPixel a{centre.x + kGlyphs[f][k][0], centre.y + kGlyphs[f][k][1]};
      const SPixel b{centre.x + kGlyphs[f][k + 1][0], centre.y + kGlyphs[f][k + 1][1]};
      if (inside(a) && inside(b)) DrawLine(out, width, height, a, b, value);
    }
  }
}
