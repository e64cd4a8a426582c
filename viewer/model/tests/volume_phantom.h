// Phantom source series for the volume tests: axial stacks (or any slice frame) sampled from
// a function of the patient point, and numpy run on arrays the tests write.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "platform/base/folders.h"
#include "platform/base/sysinfo.h"
#include "platform/ipc/process.h"
#include "viewer/model/data_cube.h"

namespace volume_test {

// A source slice whose data sit in plain public members, so a test can build one with MakeSlice
// and then alter a field, such as the slope, before handing the series over.
struct SPhantomSlice : I3dSourceSlice {
  CSlicePosition geometry;
  double spacing = 1;
  int columns = 0, rows = 0;
  std::vector<std::uint16_t> pixels;
  bool isUnsigned = false;
  double slope = 1;

  CSlicePosition Geometry() const override { return geometry; }
  void PixelSpacing(double& r, double& c) const override { r = c = spacing; }
  int Columns() const override { return columns; }
  int Rows() const override { return rows; }
  const std::uint16_t* Pixels() const override { return pixels.data(); }
  bool IsUnsigned() const override { return isUnsigned; }
  // The intercept is 0, so a stored sample times the slope is its value in HU: 50 stored with
  // slope 2 reads as 100.
  bool Rescale(double& intercept, double& s, std::wstring& units) const override {
    intercept = 0;
    s = slope;
    units = L"HU";
    return true;
  }
  int ColourKind() const override { return 0; }
};

// Owns its slices by value. GetSlice hands out pointers into the vector, so adding slices
// afterwards can leave earlier pointers dangling.
struct CPhantomSeries : I3dSourceSeries {
  std::vector<SPhantomSlice> slices;
  bool regular = false;
  const void* study = nullptr;

  int GetSliceCount() const override { return int(slices.size()); }
  const I3dSourceSlice* GetSlice(int i) const override { return &slices[std::size_t(i)]; }
  const void* GetStudy() const override { return study; }
  std::wstring GetSeriesUid() const override { return L"1.2.3.4"; }
  int GetModality() const override { return 2; }
  // Needs at least one slice, since it reads the front and the back. It appends to the lists in
  // check without clearing them, so pass a fresh one.
  void CheckStack(bool testRegular, S3dSeriesCheck& check) const override {
    check.regular = testRegular && regular;
    const int n = GetSliceCount();
    // Steps are measured against the direction from one end of the stack to the other, so a stack
    // running towards smaller z passes as well as one running towards larger z.
    const S3dPoint along = Difference3(slices.front().geometry.Origin(), slices.back().geometry.Origin());
    for (int b = 0; b + 1 < n; ++b) {
      const S3dPoint step = Difference3(slices[std::size_t(b)].geometry.Origin(),
                                        slices[std::size_t(b) + 1].geometry.Origin());
      // The product is the step times the whole length, not normalised. Origins at z 0, 2, 2, 4
      // give 8, 0, 8, so pair 1 is reported; a step backwards is negative and is reported too.
      if (Dot3(step, along) < 0.01) check.closePairs.push_back(b);
    }
    check.hasClosePairs = !check.closePairs.empty();
    double lo = slices.front().slope, hi = lo;
    for (const auto& s : slices) lo = std::min(lo, s.slope), hi = std::max(hi, s.slope);
    // Slopes count as different once their spread reaches 1% of the largest. Slopes 1 and 2 give a
    // common slope of 2 and factors 0.5 and 1; with equal slopes both results stay as the caller
    // left them.
    if (hi - lo >= 0.01 * hi) {
      check.commonSlope = hi;
      for (const auto& s : slices) check.slopeFactors.push_back(s.slope / hi);
    }
  }
};

using Field = std::function<int(const S3dPoint&)>;

// One slice with its first pixel at origin, rows along u, columns along v (unit vectors).
inline SPhantomSlice MakeSlice(const S3dPoint& origin, const S3dPoint& u, const S3dPoint& v,
                               int columns, int rows, double spacing, const Field& field) {
  SPhantomSlice s;
  s.columns = columns;
  s.rows = rows;
  s.spacing = spacing;
  // The edge vectors span the full width and height, not the distance between the first and last
  // pixel: 4 columns at spacing 0.5 give an edge of 2.
  s.geometry.Set(origin, {u.x * columns * spacing, u.y * columns * spacing, u.z * columns * spacing},
                 {v.x * rows * spacing, v.y * rows * spacing, v.z * rows * spacing}, spacing);
  s.pixels.resize(std::size_t(columns) * std::size_t(rows));
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < columns; ++c) {
      // The field is sampled at the pixel's own grid point, without a half-pixel shift, so pixel
      // (0, 0) lies exactly at origin.
      const S3dPoint p = {origin.x + (c * u.x + r * v.x) * spacing,
                          origin.y + (c * u.y + r * v.y) * spacing,
                          origin.z + (c * u.z + r * v.z) * spacing};
      // A negative field value wraps to its 16-bit pattern: -1000 is stored as 64536, which reads
      // back as -1000 while isUnsigned is false.
      s.pixels[std::size_t(r) * std::size_t(columns) + std::size_t(c)] = std::uint16_t(field(p));
    }
  return s;
}

// An axial stack: rows along +x, columns along +y, slice k at z = z0 + k·dz.
inline CPhantomSeries AxialStack(int columns, int rows, int count, double spacing, double z0,
                                 double dz, const Field& field, bool regular = true) {
  CPhantomSeries series;
  series.regular = regular;
  for (int k = 0; k < count; ++k)
    series.slices.push_back(MakeSlice({0, 0, z0 + k * dz}, {1, 0, 0}, {0, 1, 0}, columns, rows,
                                      spacing, field));
  return series;
}

// The process id keeps test processes running side by side from overwriting each other's files;
// within one process the same name gives the same path.
inline std::filesystem::path TestFile(const std::string& name) {
  return plat::TempDir() / ("zor_volume_" + std::to_string(plat::ProcessId()) + "_" + name);
}

// Writes the bare elements in the machine's byte order with no header, so the reader must already
// know the type and the shape.
template <typename T>
void WriteRaw(const std::filesystem::path& path, const T* data, std::size_t count) {
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(data), std::streamsize(count * sizeof(T)));
}

// Trailing bytes that don't fill a whole T are dropped: 10 bytes read as 32-bit values give 2
// elements. A file that can't be opened gives an empty vector.
template <typename T>
std::vector<T> ReadRaw(const std::filesystem::path& path) {
  std::ifstream f(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  std::vector<T> out(bytes.size() / sizeof(T));
  std::copy_n(bytes.data(), out.size() * sizeof(T), reinterpret_cast<char*>(out.data()));
  return out;
}

// Runs the numpy script with the arguments; true when it ended with 0.
inline bool RunNumpy(const std::string& script, const std::vector<std::wstring>& args) {
  const auto py = TestFile("script.py");
  {
    // The inner block closes the stream, so the script is fully written before the interpreter
    // opens it.
    std::ofstream f(py);
    f << "import sys\nimport numpy as np\n" << script;
  }
  plat::ProcessStart start;
  // The system interpreter carries Debian's numpy.
  start.program = std::filesystem::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
  start.args = {py.wstring()};
  // The arguments follow the script path, so the script finds the first of them in sys.argv[1].
  start.args.insert(start.args.end(), args.begin(), args.end());
  plat::Process p;
  bool done = false;
  if (p.Start(start) == ERROR_SUCCESS && p.Wait(120000) == WAIT_OBJECT_0) {
    // Starts at 1 so that an exit code that can't be read counts as a failure, as do a failed
    // start and a run beyond 120 seconds.
    DWORD code = 1;
    p.GetExitCode(&code);
    done = code == 0;
  }
  std::filesystem::remove(py);
  return done;
}

// The cube's voxels as a z, y, x array.
inline std::vector<short> Voxels(const C3dDataVolume& v) {
  return std::vector<short>(v.Data(), v.Data() + v.voxelCount);
}

}  // namespace volume_test
