/*
 * Collects one 3D point per pixel and turns the points into signed distances from the image plane.
 * AllocateRaw or LoadRaw sets the grid size, Finalize replaces the raw grid by the final one, and
 * GetDepth and PointAt read only the final one. SaveRaw has to run before Finalize, which frees
 * the points.
 */
#include "viewer/model/mip_triangulation.h"

#include <filesystem>
#include <fstream>
#include <new>

namespace MipTriangulation {

namespace {

constexpr float kNoDepth = 1e10f;

std::filesystem::path DataFile(const std::wstring& folder) {
  return std::filesystem::path(folder) / L"float3d.dat";
}

}  // namespace

bool CMipTriangulationData::AllocateRaw(int columns, int rows) {
  m_columns = columns;
  m_rows = rows;
  m_raw.clear();
  if (columns <= 0 || rows <= 0) return false;
  try {
    // Both factors are widened before the product, so that it is not computed in int.
    m_raw.assign(static_cast<std::size_t>(columns) * static_cast<std::size_t>(rows),
                 kUndefinedPoint3);
  } catch (const std::bad_alloc&) {
    m_raw.clear();
    return false;
  }
  return true;
}

bool CMipTriangulationData::Finalize(int columns, int rows, const S3dPlane& plane) {
  // The point grid is kept when the sizes differ; past this check it is freed whether or not the
  // final grid could be made.
  if (m_raw.empty() || columns != m_columns || rows != m_rows) return false;
  bool done = true;
  try {
    m_final.assign(m_raw.size(), kNoDepth);
    for (std::size_t i = 0; i < m_raw.size(); ++i)
      if (!(m_raw[i] == kUndefinedPoint3))
        m_final[i] = static_cast<float>(plane.SignedDistance(m_raw[i]));
  } catch (const std::bad_alloc&) {
    m_final.clear();
    done = false;
  }
  m_raw.clear();
  m_raw.shrink_to_fit();
  return done;
}

float CMipTriangulationData::GetDepth(double x, double y) const {
  // Written as a negated range test so that a NaN coordinate fails it too.
  if (!(x >= 0 && x < m_columns && y >= 0 && y < m_rows) || m_final.empty()) return kNoDepth;
  // Coordinates are truncated: with 4 rows, (2.7, 1.2) is column 2, row 1 and reads entry 2 × 4 +
  // 1 = 9.
  return m_final[static_cast<std::size_t>(static_cast<int>(x)) * static_cast<std::size_t>(m_rows) +
                 static_cast<std::size_t>(static_cast<int>(y))];
}

S3dPoint CMipTriangulationData::PointAt(double x, double y, const S3dPoint& inPlane,
                                        const S3dPlane& plane) const {
  if (m_final.empty()) return inPlane;
  const float depth = GetDepth(x, y);
  // An exact comparison works because the marker is stored and returned unchanged as a float.
  if (depth == kNoDepth) return kUndefinedPoint3;
  return {inPlane.x + plane.normal.x * depth, inPlane.y + plane.normal.y * depth,
          inPlane.z + plane.normal.z * depth};
}

bool CMipTriangulationData::SaveRaw(const std::wstring& folder) const {
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (!std::filesystem::is_directory(folder, error)) return false;
  std::ofstream file(DataFile(folder), std::ios::binary | std::ios::trunc);
  if (!file) return false;
  file.write(reinterpret_cast<const char*>(m_raw.data()),
             static_cast<std::streamsize>(m_raw.size() * sizeof(S3dPoint)));
  return static_cast<bool>(file);
}

bool CMipTriangulationData::LoadRaw(const std::wstring& folder, int columns, int rows) {
  std::error_code error;
  const auto path = DataFile(folder);
  const auto length = std::filesystem::file_size(path, error);
  if (error) return false;
  std::ifstream file(path, std::ios::binary);
  if (!file || !AllocateRaw(columns, rows)) return false;
  // The file holds no dimensions, so its byte length is checked against the requested grid.
  if (length != m_raw.size() * sizeof(S3dPoint)) {
    m_raw.clear();
    return false;
  }
  file.read(reinterpret_cast<char*>(m_raw.data()), static_cast<std::streamsize>(length));
  if (!file) {
    // A partly read grid is dropped, so HasRaw stays false after a failure.
    m_raw.clear();
    return false;
  }
  return true;
}

}  // namespace MipTriangulation
