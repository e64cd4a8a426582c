// Filling the cube's voxels from consecutive pairs of source slices: every voxel between the
// two slice planes gets a value interpolated in-plane on each slice (quarter-pixel weights,
// fixed-point walk) and blended by distance; regular stacks whose slices are whole cube planes
// take the aligned path. The volume is split into bands of planes, each walking every pair in
// order, so a split fill writes what a one-thread fill writes.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "viewer/model/data_cube.h"
#include "viewer/model/volume_workers.h"

namespace {

struct SWeight {
  int w[4];
};
using WeightTable = SWeight[4][4];

// Weights go to a pixel, its right neighbour, the one below and the one below right, indexed by
// the quarter-pixel fraction in x, then y. They are exact and sum to 1024: fx = 1, fy = 2 gives
// 384, 128, 384, 128.
void BuildWeightTable(WeightTable& table) {
  for (int fx = 0; fx < 4; ++fx)
    for (int fy = 0; fy < 4; ++fy) {
      const double ax = fx / 4.0, ay = fy / 4.0;
      table[fx][fy].w[0] = int(1024 * (1 - ax) * (1 - ay));
      table[fx][fy].w[1] = int(1024 * ax * (1 - ay));
      table[fx][fy].w[2] = int(1024 * (1 - ax) * ay);
      table[fx][fy].w[3] = int(1024 * ax * ay);
    }
}

int Sign(double v) { return v > 0 ? 1 : v < 0 ? -1 : 0; }

int RoundToInt(double v) { return RoundHalfAway(v); }

// One slice of a pair: its pixels (or a scaled copy) and the walk along one voxel row.
class CSliceSampler {
 public:
  // With a factor other than 1 the pixels are scaled into m_scaled; otherwise the slice's own
  // memory is read and must outlive the sampler. m_pixels can point into m_scaled, so a copied
  // sampler would still read the first one's buffer.
  CSliceSampler(const WeightTable& table, const C3dSliceOrientation& frame,
                const I3dSourceSlice& slice, double factor)
      : m_table(table), m_frame(frame) {
    m_columns = slice.Columns();
    m_rows = slice.Rows();
    double alongRow = 0, alongColumn = 0;
    slice.PixelSpacing(alongRow, alongColumn);
    m_widthMm = m_columns * alongRow;
    m_heightMm = m_rows * alongColumn;
    const std::uint16_t* raw = slice.Pixels();
    if (raw && factor != 1.0) {
      const std::size_t n = std::size_t(m_columns) * std::size_t(m_rows);
      m_scaled.resize(n);
      const bool isUnsigned = slice.IsUnsigned();
      for (std::size_t i = 0; i < n; ++i) {
        const double v = isUnsigned ? double(raw[i]) : double(std::int16_t(raw[i]));
        m_scaled[i] = std::int16_t(std::clamp(RoundToInt(v * factor), -32768, 32767));
      }
      m_pixels = m_scaled.data();
    } else {
      m_pixels = reinterpret_cast<const std::int16_t*>(raw);
    }
  }

  bool HasPixels() const { return m_pixels != nullptr; }
  const std::int16_t* Pixels() const { return m_pixels; }
  int PixelCount() const { return m_columns * m_rows; }
  const C3dSliceOrientation& Frame() const { return m_frame; }

  // Takes the voxel row from p to q into slice coordinates, where z is the signed distance from
  // the plane; StartRow needs this first. Only rows with both ends beyond the same edge are
  // rejected. A slanted row that passes may still miss the slice, which Sample finds voxel by
  // voxel.
  bool Intersect(const Vec3d& p, const Vec3d& q) {
    m_start = m_frame.WorldToSlice(p);
    m_end = m_frame.WorldToSlice(q);
    if ((m_start.x < 0 && m_end.x < 0) || (m_start.y < 0 && m_end.y < 0) ||
        (m_start.x >= m_widthMm && m_end.x >= m_widthMm) ||
        (m_start.y >= m_heightMm && m_end.y >= m_heightMm))
      return false;
    m_side = Sign(m_start.z);
    m_sameSide = m_side == Sign(m_end.z);
    return true;
  }

  // Positions have 4096 steps per pixel, D being mm per pixel: a row crossing 256 pixels in 512
  // voxels advances 2048, half a pixel, per voxel. Adding J whole increments lands exactly where J
  // calls of Advance would, so a voxel's position does not depend on where the walk begins.
  void StartRow(int J, double D, int dimX) {
    const Vec3d s = {m_start.x / D, m_start.y / D, m_start.z / D};
    const Vec3d e = {m_end.x / D, m_end.y / D, m_end.z / D};
    m_pos[0] = RoundToInt(s.x * 4096);
    m_pos[1] = RoundToInt(s.y * 4096);
    m_pos[2] = RoundToInt(s.z * 4096);
    m_inc[0] = RoundToInt((e.x - s.x) * 4096 / dimX);
    m_inc[1] = RoundToInt((e.y - s.y) * 4096 / dimX);
    m_inc[2] = RoundToInt((e.z - s.z) * 4096 / dimX);
    for (int k = 0; k < 3; ++k) m_pos[k] += J * m_inc[k];
  }

  // 32 times the interpolated value and the distance from the plane in 1/128 pixel.
  bool Sample(int& value, int& weight) const {
    // Tested before dividing, since integer division cuts toward zero and -1 / 4096 would pass as
    // column 0.
    if (m_pos[0] < 0 || m_pos[1] < 0) return false;
    weight = std::abs(m_pos[2]) / 32;
    const int x = m_pos[0] / 4096, y = m_pos[1] / 4096;
    if (x >= m_columns - 1 || y >= m_rows - 1) return false;
    // The fraction is cut down to a quarter: position 7000 is in pixel 1, and 7000 / 1024 % 4 = 2
    // picks the half-pixel weights.
    const SWeight& w = m_table[(m_pos[0] / 1024) % 4][(m_pos[1] / 1024) % 4];
    const std::int16_t* p = m_pixels + std::size_t(y) * std::size_t(m_columns) + std::size_t(x);
    value = (p[0] * w.w[0] + p[1] * w.w[1] + p[m_columns] * w.w[2] + p[m_columns + 1] * w.w[3]) / 32;
    return true;
  }

  void Advance() {
    m_pos[0] += m_inc[0];
    m_pos[1] += m_inc[1];
    m_pos[2] += m_inc[2];
  }

  double StartZ() const { return m_start.z; }
  double EndZ() const { return m_end.z; }
  bool SameSide() const { return m_sameSide; }
  int Side() const { return m_side; }

 private:
  const WeightTable& m_table;
  C3dSliceOrientation m_frame;
  const std::int16_t* m_pixels = nullptr;
  std::vector<std::int16_t> m_scaled;
  int m_columns = 0, m_rows = 0;
  double m_widthMm = 0, m_heightMm = 0;
  Vec3d m_start, m_end;
  bool m_sameSide = false;
  int m_side = 0;
  int m_pos[3] = {0, 0, 0};
  int m_inc[3] = {0, 0, 0};
};

double Factor(const S3dSeriesCheck& check, int i) {
  return check.slopeFactors.size() > std::size_t(i) ? check.slopeFactors[std::size_t(i)] : 1.0;
}

int Fixed1024(double v) { return RoundToInt(v); }

// The pair's planes: the box of its eight corners with a margin of one voxel.
void PairPlanes(const C3dSliceOrientation* frames[2], const I3dSourceSlice* slices[2],
                double spacing, int dimZ, int& zFrom, int& zTo) {
  int lo = 0, hi = 0;
  bool first = true;
  for (int k = 0; k < 2; ++k) {
    double alongRow = 0, alongColumn = 0;
    slices[k]->PixelSpacing(alongRow, alongColumn);
    const C3dSliceOrientation& f = *frames[k];
    const double w = slices[k]->Columns() * alongRow, h = slices[k]->Rows() * alongColumn;
    const Vec3d corners[4] = {f.origin, f.TransformPoint({w, 0, 0}), f.TransformPoint({w, h, 0}),
                              f.TransformPoint({0, h, 0})};
    for (const Vec3d& c : corners) {
      const int z = Fixed1024(c.z * 1024 / spacing);
      if (first) lo = hi = z, first = false;
      lo = std::min(lo, z);
      hi = std::max(hi, z);
    }
  }
  // lo and hi are in 1/1024 plane and zTo is exclusive: corners from plane 2.5 to 5.5 are 2560 and
  // 5632, giving zFrom 1 and zTo 6, so planes 1 to 5 are visited.
  zFrom = std::max((lo - 1024) / 1024, 0);
  zTo = std::min((hi + 1024) / 1024, dimZ);
}

}  // namespace

// One object serves all bands at once. The table must be built before they start and is only read
// afterwards; samplers are local to each call, and a band writes only its own planes.
struct S3dFill {
  C3dCube& cube;
  const std::vector<C3dSliceOrientation>& frames;
  const I3dSourceSeries& series;
  const S3dSeriesCheck& check;
  WeightTable table;

  // For each voxel row, finds the part from J up to but not including K that lies between the two
  // slice planes, then walks both samplers along it in step. Voxels where either slice has no
  // sample keep their value, and a later pair overwrites an earlier one.
  void Pair(int a, int bandFrom, int bandTo) {
    C3dDataVolume& v = cube.volume;
    const I3dSourceSlice* slices[2] = {series.GetSlice(a), series.GetSlice(a + 1)};
    const C3dSliceOrientation* pairFrames[2] = {&frames[std::size_t(a)], &frames[std::size_t(a) + 1]};
    int zFrom = 0, zTo = 0;
    PairPlanes(pairFrames, slices, v.spacing, int(v.dimZ), zFrom, zTo);
    zFrom = std::max(zFrom, bandFrom);
    zTo = std::min(zTo, bandTo);
    if (zFrom >= zTo) return;
    CSliceSampler H(table, *pairFrames[0], *slices[0], Factor(check, a));
    CSliceSampler G(table, *pairFrames[1], *slices[1], Factor(check, a + 1));
    if (!H.HasPixels() || !G.HasPixels()) return;
    double D = 0, unused = 0;
    slices[1]->PixelSpacing(D, unused);
    if (D <= 0) return;
    const int dimX = int(v.dimX);
    const double s = v.spacing;
    for (int z = zFrom; z < zTo; ++z)
      for (std::uint32_t y = 0; y < v.dimY; ++y) {
        const Vec3d p = {0, y * s, z * s}, q = {dimX * s, y * s, z * s};
        if (!G.Intersect(p, q) || !H.Intersect(p, q)) continue;
        int J = 0, K = dimX;
        // Neither plane is crossed: equal sides put the whole row outside the pair, different
        // sides put it between. This needs both frames' normals to point the same way.
        if (G.SameSide() && H.SameSide()) {
          if (G.Side() == H.Side()) continue;
        } else {
          const double hp = H.StartZ() / D, hq = H.EndZ() / D, gp = G.StartZ() / D, gq = G.EndZ() / D;
          const bool startOutside = Sign(hp) * Sign(gp) != -1;
          if (G.SameSide()) {
            // The crossing by similar triangles: hp = -1, hq = 3 and dimX = 400 give voxel 100. A
            // row that starts outside is filled from there on, one that starts between the planes
            // up to there.
            const int xH = RoundToInt(dimX * hp / (hp - hq));
            if (startOutside) J = std::max(xH, 0), K = dimX;
            else J = 0, K = std::min(dimX, xH);
          } else if (H.SameSide()) {
            const int xG = RoundToInt(dimX * gp / (gp - gq));
            if (startOutside) J = std::max(xG, 0), K = dimX;
            else J = 0, K = std::min(dimX, xG);
          } else {
            const int xG = RoundToInt(dimX * gp / (gp - gq)), xH = RoundToInt(dimX * hp / (hp - hq));
            J = std::max(std::min(xG, xH), 0);
            K = std::min(dimX, std::max(xG, xH));
          }
        }
        if (J >= K) continue;
        H.StartRow(J, D, dimX);
        G.StartRow(J, D, dimX);
        short* row = v.Row(std::uint32_t(z), y);
        for (int x = J; x < K; ++x) {
          int vH = 0, dH = 0, vG = 0, dG = 0;
          if (H.Sample(vH, dH) && G.Sample(vG, dG)) {
            // Each value is weighted by the distance to the other plane, so the nearer slice
            // counts more: vH = 3200, vG = 6400, dH = 32, dG = 96 give 512000 / 32 / 128 = 125,
            // between 100 and 200. The products can exceed 32 bits.
            const std::int64_t total = std::int64_t(dG) + dH;
            row[x] = total == 0 ? 0
                                : short((std::int64_t(dG) * vH + std::int64_t(dH) * vG) / 32 / total);
          }
          H.Advance();
          G.Advance();
        }
      }
  }

  // Pixels map one to one onto the plane's voxels, so nothing is interpolated in-plane. A slice
  // whose pixel count differs from planeVoxels leaves the pair unwritten.
  void PairAligned(int a, int bandFrom, int bandTo) {
    C3dDataVolume& v = cube.volume;
    const I3dSourceSlice* slices[2] = {series.GetSlice(a), series.GetSlice(a + 1)};
    CSliceSampler A(table, frames[std::size_t(a)], *slices[0], Factor(check, a));
    CSliceSampler B(table, frames[std::size_t(a) + 1], *slices[1], Factor(check, a + 1));
    if (!A.HasPixels() || !B.HasPixels()) return;
    if (std::uint64_t(A.PixelCount()) != v.planeVoxels || std::uint64_t(B.PixelCount()) != v.planeVoxels)
      return;
    const double za = A.Frame().PixelToWorld(0, 0).z / v.spacing;
    const double zb = B.Frame().PixelToWorld(0, 0).z / v.spacing;
    const double lo = std::min(za, zb), hi = std::max(za, zb);
    // The end is exclusive. Slices at 2.5 and 5.2 give planes 2 to 5, and the range test in the
    // loop drops 2, which lies before the first slice.
    const int from = std::max({int(std::floor(lo)), 0, bandFrom});
    const int to = std::min({int(std::ceil(hi)), int(v.dimZ), bandTo});
    for (int z = from; z < to; ++z) {
      {
        // The lock is only tried, so bands do not wait for each other here; when it is busy the
        // plane is blended again. For the same reason filledPlanes can lack planes that were
        // written.
        std::unique_lock<std::mutex> lock(v.filledPlanesLock, std::try_to_lock);
        if (lock.owns_lock() &&
            std::find(v.filledPlanes.begin(), v.filledPlanes.end(), z) != v.filledPlanes.end())
          continue;
      }
      if (!(lo <= z && z <= hi)) continue;
      // Equal za and zb never get here, because no whole z is then both at least lo and below the
      // loop's end. The weights sum to 1: za = 2, zb = 4.5, z = 3 give 0.6 and 0.4.
      const float wa = float(std::fabs((zb - z) / (za - zb)));
      const float wb = float(std::fabs((za - z) / (za - zb)));
      short* out = v.planes[std::size_t(z)];
      const std::int16_t* pa = A.Pixels();
      const std::int16_t* pb = B.Pixels();
      for (std::uint64_t j = 0; j < v.planeVoxels; ++j) {
        const float value = pa[j] * wa + pb[j] * wb;
        out[j] = short(value >= -2147483648.0f && value < 2147483648.0f ? int(value) : INT32_MIN);
      }
      std::unique_lock<std::mutex> lock(v.filledPlanesLock, std::try_to_lock);
      if (lock.owns_lock()) v.filledPlanes.push_back(z);
    }
  }
};

void C3dCube::FillFromSeries(const SSeriesEntry& entry, const S3dSeriesCheck& check,
                             IVolumeProgress* progress) {
  S3dFill fill{*this, entry.cubeFrames, *entry.series, check, {}};
  BuildWeightTable(fill.table);
  {
    // Plane numbers left from an earlier fill would make PairAligned skip those planes.
    std::lock_guard<std::mutex> lock(volume.filledPlanesLock);
    volume.filledPlanes.clear();
  }
  const int n = entry.series->GetSliceCount();
  const int dimZ = int(volume.dimZ);
  const int bands = std::clamp(GetVolumeWorkerCount() + 1, 1, std::max(1, std::min(8, dimZ)));
  // The bands use fill and other locals by reference, so this call has to return only after the
  // last band is done.
  RunVolumeBands(bands, [&](int band) {
    // A band ends where the next begins: 10 planes in 4 bands split at 0, 2, 5, 7 and 10.
    const int from = int(std::int64_t(dimZ) * band / bands);
    const int to = int(std::int64_t(dimZ) * (band + 1) / bands);
    for (int a = 0; a + 1 < n; ++a) {
      const bool close = std::find(check.closePairs.begin(), check.closePairs.end(), a) !=
                         check.closePairs.end();
      if (!close) {
        if (check.regular) fill.PairAligned(a, from, to);
        else fill.Pair(a, from, to);
      }
      // One band reports for all, giving one step per pair, close ones included, with no two bands
      // calling Step at once.
      if (band == 0 && progress) progress->Step(1);
    }
  });
  if (progress) progress->End();
}
