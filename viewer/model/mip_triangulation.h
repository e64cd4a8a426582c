// The depth data of a MIP image: while the projection is built, the patient point of the
// voxel that won each pixel (raw grid); afterwards each point's signed distance from the image
// plane (final grid), from which the 3D point under a pixel is found. Grids run column by
// column: pixel (c, r) is entry c × rows + r.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "viewer/model/geometry.h"

namespace MipTriangulation {

class CMipTriangulationData {
 public:
  virtual ~CMipTriangulationData() = default;

  // A raw grid of the no-point value everywhere; false when it cannot be had.
  bool AllocateRaw(int columns, int rows);
  bool HasRaw() const { return !m_raw.empty(); }
  bool HasFinal() const { return !m_final.empty(); }
  // The raw grid (null without one).
  S3dPoint* Raw() { return m_raw.empty() ? nullptr : m_raw.data(); }
  const S3dPoint* Raw() const { return m_raw.empty() ? nullptr : m_raw.data(); }
  // The final grid from the raw one, the raw one freed; only when the raw grid has the
  // image's size.
  bool Finalize(int columns, int rows, const S3dPlane& imagePlane);
  // 1e10 outside the image or where no voxel won.
  float GetDepth(double x, double y) const;
  // The point on the image plane at the pixel moved along the plane's normal by its depth;
  // the undefined point where no voxel won.
  S3dPoint PointAt(double x, double y, const S3dPoint& inPlane, const S3dPlane& imagePlane) const;
  // "float3d.dat" in the folder: the raw grid's bytes.
  bool SaveRaw(const std::wstring& folder) const;
  bool LoadRaw(const std::wstring& folder, int columns, int rows);
  int Columns() const { return m_columns; }
  int Rows() const { return m_rows; }

 private:
  std::vector<S3dPoint> m_raw;
  std::vector<float> m_final;
  int m_columns = 0;
  int m_rows = 0;
};

}  // namespace MipTriangulation

using MipTriangulation::CMipTriangulationData;
