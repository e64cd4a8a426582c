/*
 * Builds a block of 16-bit voxels from slice series and cuts orthogonal planes out of it. The
 * first series given to AddSeries sets axes, spacing, size and origin; a later one widens the
 * bounds, after which each series is filled in again. The transforms cubeToWorld and worldToCube
 * are inverses of each other, and ComputeFrames has to run after they change and before
 * FillFromSeries. AddSeries and FreeVolume stop a running build before they touch the volume. The
 * cube also answers the cache interface, with replies that do nothing.
 */
#include "viewer/model/data_cube.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "platform/base/sysinfo.h"
#include "platform/sync/thread.h"
#include "platform/sync/waitable.h"
#include "platform/ui/window.h"
#include "viewer/core/trans_box.h"

namespace {

constexpr unsigned kStyleMemory = 0x10030;
constexpr unsigned kStyleClosePairs = 0x34;
constexpr unsigned kStyleInvalid = 0x30;
constexpr unsigned kNoMemoryText = 30000;
constexpr unsigned kClosePairsText = 31007;
constexpr unsigned kInvalidVolumeText = 31008;
constexpr int kYes = 6;

int DefaultMessageBox(unsigned stringId, const wchar_t* text, unsigned style) {
  // A given text takes precedence over the string number, which is why FitAllSeries can pass 0 as
  // the number.
  return text ? TransAfxMessageBox(text, style, 0, 1) : TransAfxMessageBox(stringId, style, 0, 1);
}

VolumeMessageBox g_messageBox = DefaultMessageBox;

int Message(unsigned stringId, const wchar_t* text, unsigned style) {
  return g_messageBox(stringId, text, style);
}

Vec3d Scale(const Vec3d& v, double s) { return {v.x * s, v.y * s, v.z * s}; }
Vec3d Sum(const Vec3d& a, const Vec3d& b) { return AddVec3(a, b); }

bool FitsInMemory(std::uint64_t bytes) {
  // Keeps a tenth of the free physical memory in reserve: 512 x 512 x 400 voxels take 209715200
  // bytes and need about 233 million free.
  return static_cast<double>(bytes) <= 0.9 * static_cast<double>(plat::AvailablePhysicalMemory());
}

std::uint32_t RoundSize(double v) {
  const int n = RoundHalfAway(v);
  // Negative sizes become 0, so callers need to test for zero only.
  return n > 0 ? static_cast<std::uint32_t>(n) : 0u;
}

}  // namespace

// A null box restores the default, so g_messageBox is never null and Message can call it
// unchecked.
void SetVolumeMessageBox(VolumeMessageBox box) { g_messageBox = box ? box : DefaultMessageBox; }

// ---------------------------------------------------------------------------------------------
// C3dDataVolume

bool C3dDataVolume::Allocate(std::uint32_t x, std::uint32_t y, std::uint32_t z) {
  // The old block is released before the new one is requested, so the two never exist together.
  // The price is that a failure leaves the volume empty.
  Free();
  if (x == 0 || y == 0 || z == 0) return false;
  const std::uint64_t count = std::uint64_t(x) * y * z;
  try {
    // The trailing parentheses set each voxel to 0, which is the value of places that no slice
    // fills.
    block.reset(new short[count]());
    planes.resize(z);
    rows.resize(z);
    rowTable.resize(std::size_t(z) * y);
  } catch (const std::bad_alloc&) {
    // Also releases the block when it was obtained but one of the tables was not.
    Free();
    return false;
  }
  // The sizes are set only once all the memory is there. For 4 x 3 x 2 voxels, voxelCount is 24,
  // planeVoxels 12, byteCount 48 and rowBytes 8.
  dimX = x;
  dimY = y;
  dimZ = z;
  voxelCount = count;
  planeVoxels = std::uint64_t(x) * y;
  rowVoxels = x;
  byteCount = 2 * count;
  planeBytes = 2 * planeVoxels;
  rowBytes = 2 * x;
  // The tables point into the block: rows[k][j] is the first voxel of row j in plane k, at offset
  // k * planeVoxels + j * x. They become invalid together with the block.
  for (std::uint32_t k = 0; k < z; ++k) {
    planes[k] = block.get() + k * planeVoxels;
    rows[k] = rowTable.data() + std::size_t(k) * y;
    for (std::uint32_t j = 0; j < y; ++j) rows[k][j] = planes[k] + std::size_t(j) * x;
  }
  return true;
}

void C3dDataVolume::Free() {
  block.reset();
  planes.clear();
  planes.shrink_to_fit();
  rows.clear();
  rows.shrink_to_fit();
  rowTable.clear();
  rowTable.shrink_to_fit();
  // Spacing and transforms are not reset. FitAllSeries sets the transforms before it allocates and
  // depends on that.
  dimX = dimY = dimZ = 0;
  voxelCount = planeVoxels = byteCount = planeBytes = 0;
  rowVoxels = rowBytes = 0;
  // This lock guards filledPlanes only. The block itself is freed without one, so no thread may
  // still be using it.
  std::lock_guard<std::mutex> lock(filledPlanesLock);
  filledPlanes.clear();
}

std::uint64_t C3dDataVolume::AllocatedBytes() const {
  return byteCount + planes.capacity() * sizeof(short*) + rows.capacity() * sizeof(short**) +
         rowTable.capacity() * sizeof(short*);
}

// ---------------------------------------------------------------------------------------------
// C3dDataCube

bool C3dDataCube::Allocate(std::uint32_t x, std::uint32_t y, std::uint32_t z) {
  // Starting the product with 2ull keeps it in 64 bits. A refusal here leaves the present volume
  // intact, while a failure inside volume.Allocate leaves it empty.
  const std::uint64_t bytes = 2ull * x * y * z;
  if (!FitsInMemory(bytes)) {
    Message(kNoMemoryText, nullptr, kStyleMemory);
    return false;
  }
  return volume.Allocate(x, y, z);
}

void C3dDataCube::FreeVolume() { volume.Free(); }

void C3dDataCube::GetPlaneSize(int kind, int& width, int& height) {
  const int x = int(volume.dimX), y = int(volume.dimY), z = int(volume.dimZ);
  // Kind 0 has a fixed y, kind 1 a fixed x and kind 2 a fixed z; GetPlaneCount, GetPlaneGeometry
  // and ExtractPlane use the same numbering.
  switch (kind) {
    case 0: width = x, height = z; break;
    case 1: width = y, height = z; break;
    case 2: width = x, height = y; break;
    default: width = height = 0;
  }
}

unsigned C3dDataCube::GetPlaneCount(int kind) {
  if (step <= 0) return 0;
  // Planes are counted in steps, not voxels: 200 voxels of spacing 0.5 with step 2 give 200 * 0.25
  // = 50 planes. The conversion drops a fraction.
  const double r = volume.spacing / step;
  switch (kind) {
    case 0: return unsigned(volume.dimY * r);
    case 1: return unsigned(volume.dimX * r);
    case 2: return unsigned(volume.dimZ * r);
    default: return 0;
  }
}

int C3dDataCube::GetPlaneBytes(int kind) {
  int w = 0, h = 0;
  GetPlaneSize(kind, w, h);
  return w * h * 2;
}

double C3dDataCube::GetSpacing(int) { return volume.spacing; }

double C3dDataCube::GetStep(int) { return step; }

namespace {

// The voxel plane of orthogonal plane i, within the axis.
int PlaneVoxel(double step, double spacing, int index, std::uint32_t dim) {
  // The reverse of the ratio in GetPlaneCount: with step 2 and spacing 0.5, plane 10 lies at voxel
  // 40. The clamp needs dim to be at least 1, which the callers ensure by testing IsAllocated
  // first.
  const double r = spacing > 0 ? step / spacing : 0;
  const int d = static_cast<int>(index * r);
  return std::clamp(d, 0, int(dim) - 1);
}

}  // namespace

void C3dDataCube::GetPlaneGeometry(int kind, int index, CSlicePosition& out, double& pixelSpacing) {
  // On a wrong kind or an empty volume both outputs keep the values the caller gave them.
  if (kind < 0 || kind > 2 || !volume.IsAllocated()) return;
  const double X = volume.dimX, Y = volume.dimY, Z = volume.dimZ;
  Vec3d P, R, C;
  // P, R and C are the origin, row and column of the plane in voxels. Kind 0 counts from the
  // highest y, and kinds 0 and 1 run down from the highest z. ExtractPlane reads in the same
  // order; a change in only one of the two would put the pixels in the wrong place.
  if (kind == 0) {
    const int d = PlaneVoxel(step, volume.spacing, index, volume.dimY);
    P = {0, Y - 1 - d, Z - 1}, R = {X, 0, 0}, C = {0, 0, -Z};
  } else if (kind == 1) {
    const int d = PlaneVoxel(step, volume.spacing, index, volume.dimX);
    P = {double(d), 0, Z - 1}, R = {0, Y, 0}, C = {0, 0, -Z};
  } else {
    int d = PlaneVoxel(step, volume.spacing, index, volume.dimZ);
    if (flipZ) d = int(volume.dimZ) - 1 - d;
    P = {0, 0, double(d)}, R = {X, 0, 0}, C = {0, Y, 0};
  }
  const double s = volume.spacing;
  // The origin is transformed as a point, but row and column as vectors, so the cube's own origin
  // does not enter their directions and lengths.
  out.Set(volume.cubeToWorld.TransformPoint(Scale(P, s)),
          volume.cubeToWorld.TransformVector(Scale(R, s)),
          volume.cubeToWorld.TransformVector(Scale(C, s)));
  pixelSpacing = s;
}

void C3dDataCube::ExtractPlane(int kind, int index, short* out) {
  // The buffer must hold GetPlaneBytes(kind) bytes; its size cannot be checked here.
  if (kind < 0 || kind > 2 || !volume.IsAllocated() || !out) return;
  const std::uint32_t X = volume.dimX, Y = volume.dimY, Z = volume.dimZ;
  if (kind == 0) {
    const int d = PlaneVoxel(step, volume.spacing, index, Y);
    // Rows lie contiguous along x, so whole rows are copied. With Y = 100 and d = 10, each row
    // comes from y = 89.
    for (std::uint32_t j = 0; j < Z; ++j)
      std::copy_n(volume.Row(Z - 1 - j, Y - 1 - std::uint32_t(d)), X, out + std::size_t(j) * X);
  } else if (kind == 1) {
    const int d = PlaneVoxel(step, volume.spacing, index, X);
    // A plane of fixed x takes one voxel from each row, so nothing can be copied as a block.
    for (std::uint32_t j = 0; j < Z; ++j)
      for (std::uint32_t c = 0; c < Y; ++c) out[std::size_t(j) * Y + c] = volume.Voxel(d, c, Z - 1 - j);
  } else {
    int d = PlaneVoxel(step, volume.spacing, index, Z);
    if (flipZ) d = int(Z) - 1 - d;
    std::copy_n(volume.planes[std::size_t(d)], volume.planeVoxels, out);
  }
}

void C3dDataCube::BuildHalfResolution() {
  if (!volume.IsAllocated()) return;
  // An odd size loses its last layer: 5 voxels become 2, made from the first 4.
  const std::uint32_t hx = volume.dimX / 2, hy = volume.dimY / 2, hz = volume.dimZ / 2;
  halfVolume.Free();
  // Allocation also fails when a side of one voxel halves to 0; the half volume then stays empty.
  if (!halfVolume.Allocate(hx, hy, hz)) {
    halfVolume.Free();
  } else {
    for (std::uint32_t z = 0; z < hz; ++z)
      for (std::uint32_t y = 0; y < hy; ++y) {
        short* out = halfVolume.Row(z, y);
        const short* r[4] = {volume.Row(2 * z, 2 * y), volume.Row(2 * z, 2 * y + 1),
                             volume.Row(2 * z + 1, 2 * y), volume.Row(2 * z + 1, 2 * y + 1)};
        for (std::uint32_t x = 0; x < hx; ++x) {
          int sum = 0;
          // Sums the 2 x 2 x 2 voxels under one output voxel. The largest sum is 8 * 32767 =
          // 262136, so int is needed, and the mean fits a short again. The division rounds towards
          // zero.
          for (const short* row : r) sum += row[2 * x] + row[2 * x + 1];
          out[x] = static_cast<short>(sum / 8);
        }
      }
  }
  halfVolume.worldToCube = volume.worldToCube;
  halfVolume.cubeToWorld = volume.cubeToWorld;
  // Cube coordinates are voxel number times spacing, so with the doubled spacing the same two
  // transforms serve both resolutions.
  halfVolume.spacing = 2 * volume.spacing;
}

void C3dDataCube::FreeHalfResolution() { halfVolume.Free(); }

// The cache face: nothing is loaded or kept.
CFileInfo* C3dDataCube::GetFileInfo(const SFileRequest&) { return nullptr; }
// Reports success but leaves the voxels alone; FreeVolume is what releases them.
bool C3dDataCube::Clear() { return true; }
CFileInfo* C3dDataCube::GetFileInfoAt(int) { return nullptr; }
CFileInfo* C3dDataCube::FindFileInfoByName(const wchar_t*) { return nullptr; }
int C3dDataCube::GetFileCount() { return 0; }
const SServerZavazuInfo& C3dDataCube::GetLocation() { return m_cacheLocation; }
bool C3dDataCube::RecalcPriorities(bool) { return true; }
bool C3dDataCube::Request(const std::wstring&, std::vector<std::uint8_t>&) { return false; }
std::wstring C3dDataCube::RequestText(const std::wstring&) { return {}; }
bool C3dDataCube::IsConnected() { return true; }
bool C3dDataCube::GetStatistics(int&, int&, int&, int&) { return false; }
bool C3dDataCube::IsGlobalListenerSuppressed() { return false; }
void C3dDataCube::SuppressGlobalListener(bool) {}
bool C3dDataCube::RequestStream(const void*, std::uint32_t, SAsyncRequestListener*) { return false; }
CLayer* C3dDataCube::CreateLayer(CFileInfo*, int, int) { return nullptr; }
int C3dDataCube::GetCacheIndex() { return 0; }
void C3dDataCube::MarkEvent(int, bool) {}
void C3dDataCube::MarkThreadTime(int) {}
void C3dDataCube::AddCounter(int, std::int64_t) {}
std::wstring C3dDataCube::GetCompressionName(CLayer*) { return {}; }
void C3dDataCube::WakeLoadThread(bool) {}
void C3dDataCube::WakeProcessThread(bool) {}
CSync* C3dDataCube::GetListLock() { return nullptr; }
std::uint64_t C3dDataCube::GetThreadCpuTime() { return 0; }
CFileInfo* C3dDataCube::CreateFileInfoFor(const SFileRequest&) { return nullptr; }
void C3dDataCube::OnLoadStart(CLayer*) {}
void C3dDataCube::EndLoad(CLayer*) {}
void C3dDataCube::OnLayerData(CLayer*) {}
void C3dDataCube::OnLayerProcessed(CLayer*) {}
void C3dDataCube::PreProcessData(CLayer*) {}
void C3dDataCube::NotifyMetaData(CLayer*, const void*, std::size_t) {}
void C3dDataCube::AbortIfExpired(CLayer*) {}
bool C3dDataCube::StartThreads() { return true; }
void C3dDataCube::StopThreads() {}
CLayer* C3dDataCube::PickLayerToLoad() { return nullptr; }
CLayer* C3dDataCube::PickLayerToProcess() { return nullptr; }
void C3dDataCube::LoadFile(CLayer*) {}
void C3dDataCube::ProcessLayer(CLayer*) {}
CFileInfo* C3dDataCube::FindFileInfo(const wchar_t*) { return nullptr; }
CFileInfo* C3dDataCube::CreateFileInfo(const SFileRequest&) { return nullptr; }
bool C3dDataCube::NeedsLoading(CLayer*) { return false; }
bool C3dDataCube::IsReadyToProcess(CLayer*) { return false; }

// ---------------------------------------------------------------------------------------------
// C3dCube: series

C3dCube::C3dCube() : m_background(std::make_unique<SBackground>()) {
  for (auto& k : m_kernels) k.resize(64);
}

C3dCube::C3dCube(const SBox& box) : C3dCube() {
  // With a box, AddFirstSeries derives the spacing from the box and does not treat the stack as
  // regular.
  m_hasBox = true;
  m_box = box;
}

C3dCube::~C3dCube() {
  // The build has to end before members go away, otherwise it could write into freed memory.
  CancelBuild();
  WaitForBuild();
  FreeVolume();
}

bool C3dCube::SetOwner(const void* owner) {
  // The first owner stays: setting it again succeeds, another one or null is refused. AddSeries
  // compares it by address with the study of the series.
  if (m_owner && m_owner != owner) return false;
  m_owner = owner;
  return true;
}

int C3dCube::GetSeriesModality() const {
  return m_seriesOrder.empty() ? 0 : m_seriesOrder.front()->GetModality();
}

bool C3dCube::AddSeries(const I3dSourceSeries* series, IVolumeProgress* progress) {
  if (!series || series->GetSliceCount() == 0) return false;
  if (m_seriesUid.empty()) m_seriesUid = series->GetSeriesUid();
  if (m_seriesUid.empty()) return false;
  if (m_owner && series->GetStudy() != m_owner) return false;
  // Adding a known series again is a success without any work.
  if (m_series.count(series)) return true;
  // Both paths below change the volume and the series list, so a running build must have ended
  // first.
  CancelBuild();
  WaitForBuild();
  return m_series.empty() ? AddFirstSeries(series, progress) : AddAnotherSeries(series, progress);
}

void C3dCube::ComputeFrames(SSeriesEntry& entry) {
  const int n = entry.series->GetSliceCount();
  // Both lists are rebuilt from scratch, since the cube frames become stale whenever worldToCube
  // changes. Source frames are in world coordinates, cube frames are the same slices in cube
  // coordinates.
  entry.sourceFrames.assign(std::size_t(n), C3dSliceOrientation());
  entry.cubeFrames.assign(std::size_t(n), C3dSliceOrientation());
  for (int i = 0; i < n; ++i) {
    const I3dSourceSlice* slice = entry.series->GetSlice(i);
    const CSlicePosition g = slice->Geometry();
    double alongRow = 0, alongColumn = 0;
    slice->PixelSpacing(alongRow, alongColumn);
    C3dSliceOrientation& s = entry.sourceFrames[std::size_t(i)];
    s.origin = g.Origin();
    s.axis0 = g.Row();
    s.axis1 = g.Column();
    s.spacing = alongRow;
    s.Finalize();
    C3dSliceOrientation& c = entry.cubeFrames[std::size_t(i)];
    c.origin = volume.worldToCube.TransformPoint(g.Origin());
    c.axis0 = volume.worldToCube.TransformVector(g.Row());
    c.axis1 = volume.worldToCube.TransformVector(g.Column());
    c.spacing = alongRow;
    c.Finalize();
  }
}

namespace {

// The cube-coordinate box of every slice's four corners.
void GrowBounds(const I3dSourceSeries& series, const C3dOrientation& worldToCube, Vec3d& lo,
                Vec3d& hi, bool& first) {
  for (int i = 0; i < series.GetSliceCount(); ++i) {
    const CSlicePosition g = series.GetSlice(i)->Geometry();
    const Vec3d corners[4] = {g.Origin(), Sum(g.Origin(), g.Row()),
                              Sum(Sum(g.Origin(), g.Row()), g.Column()), Sum(g.Origin(), g.Column())};
    for (const Vec3d& corner : corners) {
      const Vec3d p = worldToCube.TransformPoint(corner);
      // The flag belongs to the caller, so several calls can grow one common box, as FitAllSeries
      // does. Without any slice, lo and hi stay as passed in.
      if (first) {
        lo = hi = p;
        first = false;
      }
      lo = {std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z)};
      hi = {std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z)};
    }
  }
}

// Unsigned slices with values above 32767 are filled at half scale.
bool HalvesUnsigned(const I3dSourceSeries& series) {
  for (int i = 0; i < series.GetSliceCount(); ++i) {
    const I3dSourceSlice* slice = series.GetSlice(i);
    if (!slice->IsUnsigned()) continue;
    const std::uint16_t* p = slice->Pixels();
    if (!p) continue;
    const std::size_t n = std::size_t(slice->Columns()) * std::size_t(slice->Rows());
    // Voxels are signed 16-bit values, so 32767 is the largest that fits. One higher pixel in one
    // slice is enough to halve the whole series.
    if (std::any_of(p, p + n, [](std::uint16_t v) { return v > 32767; })) return true;
  }
  return false;
}

}  // namespace

bool C3dCube::AddFirstSeries(const I3dSourceSeries* series, IVolumeProgress* progress) {
  const int n = series->GetSliceCount();
  S3dSeriesCheck check;
  series->CheckStack(!m_hasBox, check);
  // A box forces the resampled path, with cube axes along the world axes.
  if (m_hasBox) check.regular = false;
  const I3dSourceSlice* first = series->GetSlice(0);
  const I3dSourceSlice* last = series->GetSlice(n - 1);
  m_rescaleApplies = first->Rescale(m_intercept, m_slope, m_units);
  if (!m_rescaleApplies) m_slope = 1.0, m_intercept = 0;
  if (!check.slopeFactors.empty()) m_slope = check.commonSlope;
  if (HalvesUnsigned(*series)) {
    if (check.slopeFactors.empty()) check.slopeFactors.assign(std::size_t(n), 1.0);
    // Halving the factors and doubling the slope cancel out: a stored 40000 becomes voxel 20000,
    // and slope 2 instead of 1 leads back to the same value.
    for (double& f : check.slopeFactors) f *= 0.5;
    m_slope *= 2;
  }
  // Any answer but yes stops here, before the series is registered.
  if (check.hasClosePairs && Message(kClosePairsText, nullptr, kStyleClosePairs) != kYes)
    return false;
  m_series[series].series = series;
  m_seriesOrder.push_back(series);

  const CSlicePosition g0 = first->Geometry(), gn = last->Geometry();
  volume.cubeToWorld.SetIdentity();
  // In a regular stack the cube axes follow the slices, with the third along their normal, so that
  // slices lie in planes of constant cube z. Otherwise the axes stay those of the world.
  if (check.regular) {
    volume.cubeToWorld.axis0 = g0.Row();
    volume.cubeToWorld.axis1 = g0.Column();
    volume.cubeToWorld.axis2 = Cross3(g0.Row(), g0.Column());
    if (!volume.cubeToWorld.IsRightHanded()) return false;
    volume.cubeToWorld.NormalizeAxes();
  }
  volume.worldToCube = volume.cubeToWorld;
  volume.worldToCube.Invert();
  // Only the directions matter for measuring the extent. The real origin depends on the result and
  // is set after the allocation.
  volume.worldToCube.origin = {0, 0, 0};

  Vec3d lo, hi;
  bool firstCorner = true;
  GrowBounds(*series, volume.worldToCube, lo, hi, firstCorner);
  const Vec3d extent = Difference3(lo, hi);

  double alongRow = 0, alongColumn = 0;
  first->PixelSpacing(alongRow, alongColumn);
  double spacing = 0;
  if (!m_hasBox) {
    spacing = alongRow;
    // The step is never finer than the pixels: spacing 0.7 with thickness 3 gives step 3.
    step = std::max(alongRow, g0.Thickness());
  } else {
    spacing = n > 1 ? Distance3(g0.Origin(), gn.Origin()) / (n - 1) : 0;
    const double a[3] = {extent.x, extent.y, extent.y};
    for (int k = 0; k < 3; ++k) {
      const int c = m_box.columns[k], r = m_box.rows[k];
      if (c == 0 && r == 0) continue;
      const double byColumns = c ? a[k] / c : 0, byRows = r ? extent.z / r : 0;
      // Starts from the mean slice distance and can only get finer. From 1.0, a view with 300 /
      // 600 = 0.5 by columns and 200 / 500 = 0.4 by rows gives 0.5; the pixel spacing is then the
      // lower limit, so pixels of 0.7 bring it to 0.7.
      spacing = std::min(spacing, std::max(byColumns, byRows));
    }
    spacing = std::max(spacing, alongRow);
    step = spacing;
  }
  // An extent of 350 at spacing 0.7 gives 500 voxels. A single slice has no extent along its
  // normal, so in a cube aligned with it one size is 0 and it is refused below.
  const std::uint32_t dims[3] = {spacing > 0 ? RoundSize(extent.x / spacing) : 0,
                                 spacing > 0 ? RoundSize(extent.y / spacing) : 0,
                                 spacing > 0 ? RoundSize(extent.z / spacing) : 0};
  if (spacing <= 0 || !dims[0] || !dims[1] || !dims[2]) {
    Message(kInvalidVolumeText, nullptr, kStyleInvalid);
    return false;
  }
  if (!Allocate(dims[0], dims[1], dims[2])) return false;
  volume.spacing = spacing;

  if (check.regular) {
    const bool rising = gn.Origin().z > g0.Origin().z;
    // The origin belongs at the end where cube z starts. When the stack rises in world z and axis2
    // points up, or both are reversed, that is the first slice; when just one is reversed, it is
    // the last.
    volume.cubeToWorld.origin = rising != (volume.cubeToWorld.axis2.z < 0) ? g0.Origin() : gn.Origin();
  } else {
    // The axes are those of the world here and the offset was zero, so lo is already a world
    // point.
    volume.cubeToWorld.origin = lo;
  }
  // Inverted a second time because the origin is now known; ComputeFrames below needs the complete
  // transform.
  volume.worldToCube = volume.cubeToWorld;
  volume.worldToCube.Invert();

  SSeriesEntry& entry = m_series[series];
  ComputeFrames(entry);
  // The aligned path needs slices of the plane's size.
  if (check.regular && (std::uint32_t(first->Columns()) != volume.dimX ||
                        std::uint32_t(first->Rows()) != volume.dimY))
    check.regular = false;
  if (progress) progress->Begin(n);
  FillFromSeries(entry, check, progress);
  ComputeFlips();
  // The mean over the n - 1 gaps: 101 slices whose ends are 200 apart give 2.
  m_sliceDistance = n > 1 ? Distance3(g0.Origin(), gn.Origin()) / (n - 1) : 0;
  m_colourKind = first->ColourKind();
  return true;
}

bool C3dCube::FitAllSeries(const I3dSourceSeries* series, IVolumeProgress* progress) {
  if (m_series.empty()) return true;
  Vec3d lo, hi;
  bool first = true;
  GrowBounds(*series, volume.worldToCube, lo, hi, first);
  for (const auto& [s, entry] : m_series) GrowBounds(*s, volume.worldToCube, lo, hi, first);
  // Shifts the coordinates so that the lowest corner falls on 0: with lo.x = -20 and an old offset
  // of 5, the new offset is 25. Axes and spacing stay, only the size changes.
  volume.worldToCube.origin = Difference3(lo, volume.worldToCube.origin);
  volume.cubeToWorld = volume.worldToCube;
  volume.cubeToWorld.Invert();
  const Vec3d extent = Difference3(lo, hi);
  const double s = volume.spacing;
  const std::uint32_t x = RoundSize(extent.x / s), y = RoundSize(extent.y / s),
                      z = RoundSize(extent.z / s);
  if (progress) {
    // Progress counts the gaps between neighbouring slices: series of 50 and 30 slices make 49 +
    // 29 = 78 steps.
    int pairs = series->GetSliceCount() - 1;
    for (const auto& [other, entry] : m_series) pairs += other->GetSliceCount() - 1;
    progress->Begin(pairs);
    const double keep = volume.spacing;
    const bool done = Allocate(x, y, z);
    volume.spacing = keep;
    return done;
  }
  if (!FitsInMemory(2ull * x * y * z)) {
    Message(0,
            L"There is not enough memory.\n"
            L"System performance can be significally degraded.\n",
            kStyleMemory);
    return false;
  }
  return true;
}

bool C3dCube::AddAnotherSeries(const I3dSourceSeries* series, IVolumeProgress* progress) {
  // The half volume belongs to the old bounds and would no longer match.
  halfVolume.Free();
  if (!FitAllSeries(series, progress)) return false;
  m_series[series].series = series;
  m_seriesOrder.push_back(series);
  // The earlier series are filled again too, because the origin has moved and with it all their
  // cube frames.
  for (auto& [s, entry] : m_series) {
    ComputeFrames(entry);
    FillFromSeries(entry, S3dSeriesCheck(), nullptr);
  }
  ComputeFlips();
  return true;
}

void C3dCube::ComputeFlips() {
  // With no series or only one slice there is no direction, and the flags stay false.
  flipX = flipY = flipZ = false;
  const I3dSourceSeries* series = m_seriesOrder.empty() ? nullptr : m_seriesOrder.front();
  if (!series || series->GetSliceCount() < 2) return;
  const Vec3d v = Difference3(series->GetSlice(0)->Geometry().Centre(),
                              series->GetSlice(series->GetSliceCount() - 1)->Geometry().Centre());
  // The vector runs from the first slice to the last. If it points against cube z, flipZ makes
  // plane 0 of kind 2 the one at the high end, where the stack begins. The test for y has the
  // opposite sign; planes of kind 0 count down from the highest y.
  flipZ = Dot3(v, volume.cubeToWorld.TransformVector({0, 0, 1})) < 0;
  flipY = Dot3(v, volume.cubeToWorld.TransformVector({0, 1, 0})) > 0;
  flipX = Dot3(v, volume.cubeToWorld.TransformVector({1, 0, 0})) < 0;
}

bool C3dCube::Allocate(std::uint32_t x, std::uint32_t y, std::uint32_t z) {
  // Refused before the base class is called, because volume.Allocate would free the present block
  // before it noticed the zero.
  if (!x || !y || !z) return false;
  return C3dDataCube::Allocate(x, y, z);
}

void C3dCube::FreeVolume() {
  CancelBuild();
  WaitForBuild();
  C3dDataCube::FreeVolume();
  halfVolume.Free();
  FreeSculpting();
  // The series themselves are not deleted, only forgotten. Owner and series UID stay, so an
  // emptied cube still accepts series of its owner's study only.
  m_series.clear();
  m_seriesOrder.clear();
}

void C3dCube::BuildHalfResolution() { C3dDataCube::BuildHalfResolution(); }
