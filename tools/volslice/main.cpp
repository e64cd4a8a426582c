// volslice: reads a folder of DICOM files as one local series, builds the volume cube and
// prints it (sizes, spacing, flips, frame); optionally writes an orthogonal plane, an oblique
// plane or slab, or a MIP, as raw signed 16-bit values or a 16-bit PGM (value + 32768), and
// prints its geometry.
//
//   volslice FOLDER
//   volslice FOLDER --plane KIND INDEX --out FILE [--pgm]
//   volslice FOLDER --frame OX,OY,OZ,AX,AY,AZ,BX,BY,BZ --size W,H --spacing S
//            [--thickness T] [--mode max|min|mean] [--quality Q] [--mip X0,Y0,Z0,X1,Y1,Z1]
//            --out FILE [--pgm]
//   (the frame: the first pixel's patient position, the row and column directions; the MIP
//    box in cube millimetres)
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "platform/base/text.h"
#include "viewer/model/data_cube.h"
#include "viewer/model/series_local.h"
#include "viewer/model/volume_source.h"
#include "viewer/model/volume_workers.h"
#include "viewer/print/volume_build.h"

namespace {

// Loads the folder as a series, builds one cube from it and prints the cube's facts before any
// pixel work. The message handler goes in first, then the series feeds a slice source, whose stack
// checks come from CheckWithStackInfo, and the source feeds the cube. With an output path, either
// the plane branch or the frame branch fills the same pixels, size and geometry, which are then
// printed and written. Bad arguments end with code 2, failures with 1.
int Usage() {
  std::fprintf(stderr,
               "usage: volslice FOLDER [--plane KIND INDEX | --frame O,A,B --size W,H --spacing S "
               "[--thickness T] [--mode max|min|mean] [--quality Q] [--mip BOX]] [--out FILE] [--pgm]\n");
  return 2;
}

// The source slices as the stack checks read them.
struct SStackSlice : IStackSlice {
  const I3dSourceSlice* slice = nullptr;
  CSlicePosition g;
  S3dPoint Position() const override { return g.Origin(); }
  S3dPoint RowEdge() const override { return g.Row(); }
  S3dPoint ColumnEdge() const override { return g.Column(); }
  S3dPoint Normal() const override { return g.Normal(); }
  int Orientation() const override { return PlaneOrientationOfNormal(g.Normal()); }
  bool ScalePair(double& first, double& second) const override {
    // The units text is required by the call but dropped here, as the stack checks want only the
    // two numbers.
    std::wstring units;
    return slice->Rescale(first, second, units);
  }
};

// Handed to the slice source as its check function. It wraps every slice, lets SStackInfo work on
// the list and copies the results into the check record.
void CheckWithStackInfo(const C3dSequenceSource& source, bool testRegular, S3dSeriesCheck& check) {
  // Sized once and never grown, because the list below keeps pointers to the elements and a
  // reallocation would leave them dangling.
  std::vector<SStackSlice> slices(static_cast<std::size_t>(source.GetSliceCount()));
  std::vector<const IStackSlice*> list;
  for (int i = 0; i < source.GetSliceCount(); ++i) {
    slices[std::size_t(i)].slice = source.GetSlice(i);
    slices[std::size_t(i)].g = source.GetSlice(i)->Geometry();
    list.push_back(&slices[std::size_t(i)]);
  }
  SStackInfo info;
  info.m_pSlices = &list;
  info.CheckBackSteps();
  info.ComputeScaleFactors();
  // The regularity test runs only when the caller asks for it; otherwise the result is simply
  // false.
  check.regular = testRegular && info.CheckRegularAxial();
  check.hasClosePairs = info.m_bHasBackSteps;
  check.closePairs = info.m_backSteps;
  check.slopeFactors = info.m_scaleFactors;
  check.commonSlope = info.m_dMaxScale;
}

// Parses a comma-separated list and succeeds only with exactly the expected count. With "1,2.5"
// and count 2, strtod stops at the comma, the scan resumes behind it, and 1 and 2.5 are stored.
// Empty text gives no numbers and so fails for the counts used here. After a failure the output
// may hold the numbers read so far.
bool Numbers(const char* text, std::vector<double>& out, std::size_t count) {
  out.clear();
  const char* p = text;
  while (*p) {
    char* end = nullptr;
    out.push_back(std::strtod(p, &end));
    // No progress means no number at this place, as in "1,,2"; without this test the loop would
    // never end.
    if (end == p) return false;
    p = *end == ',' ? end + 1 : end;
    if (*end && *end != ',') return false;
  }
  return out.size() == count;
}

void PrintGeometry(const CSlicePosition& g, double spacing, int width, int height) {
  std::printf("size %d %d\nspacing %.6f\n", width, height, spacing);
  std::printf("position %.6f %.6f %.6f\n", g.Origin().x, g.Origin().y, g.Origin().z);
  std::printf("row %.6f %.6f %.6f\n", g.Row().x, g.Row().y, g.Row().z);
  std::printf("column %.6f %.6f %.6f\n", g.Column().x, g.Column().y, g.Column().z);
}

// Writes the pixels raw in the machine's byte order, or as PGM, which wants unsigned samples with
// the high byte first.
bool Write(const std::string& path, const std::vector<short>& pixels, int width, int height, bool pgm) {
  std::ofstream f(path, std::ios::binary);
  if (!f) return false;
  if (pgm) {
    f << "P5\n" << width << " " << height << "\n65535\n";
    for (short v : pixels) {
      // The shift moves the signed range onto 0 to 65535: -32768 becomes 0, 0 becomes 32768 (bytes
      // 0x80 0x00) and 32767 becomes 65535. Widening to int first keeps the sum from overflowing.
      const unsigned u = unsigned(int(v) + 32768);
      const char bytes[2] = {char(u >> 8), char(u & 0xFF)};
      f.write(bytes, 2);
    }
  } else {
    f.write(reinterpret_cast<const char*>(pixels.data()), std::streamsize(pixels.size() * 2));
  }
  return static_cast<bool>(f);
}

int Fail(const char* text) {
  std::fprintf(stderr, "volslice: %s\n", text);
  return 1;
}

// Stands in for a message box: the text, or the number when there is no text, goes to stderr, and
// a fixed reply is returned so that nobody has to answer.
int Silent(unsigned id, const wchar_t* text, unsigned) {
  if (text) std::fprintf(stderr, "volslice: message %s\n", plat::WideToUtf8(text).c_str());
  else std::fprintf(stderr, "volslice: message %u\n", id);
  return 6;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  std::string out;
  bool pgm = false, haveFrame = false, mip = false;
  // A kind of -1 means that no plane was asked for; mode 2 is the mean, the default for slabs.
  int planeKind = -1, planeIndex = 0, quality = 1, mode = 2;
  std::vector<double> frame, size, box;
  double spacing = 0, thickness = 0;
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    // Options that need a value test this first, so one given last without its value falls through
    // to the usage text.
    const bool more = i + 1 < argc;
    if (a == "--pgm") pgm = true;
    else if (a == "--out" && more) out = argv[++i];
    else if (a == "--plane" && i + 2 < argc) planeKind = std::atoi(argv[++i]), planeIndex = std::atoi(argv[++i]);
    else if (a == "--frame" && more) haveFrame = Numbers(argv[++i], frame, 9);
    else if (a == "--size" && more) { if (!Numbers(argv[++i], size, 2)) return Usage(); }
    else if (a == "--spacing" && more) spacing = std::atof(argv[++i]);
    else if (a == "--thickness" && more) thickness = std::atof(argv[++i]);
    else if (a == "--quality" && more) quality = std::atoi(argv[++i]);
    else if (a == "--mode" && more) {
      const std::string m = argv[++i];
      mode = m == "max" ? 0 : m == "min" ? 1 : m == "mean" ? 2 : -1;
      if (mode < 0) return Usage();
    } else if (a == "--mip" && more) {
      // The flag stays true only if all six numbers were read, so the box can be indexed freely
      // later.
      mip = Numbers(argv[++i], box, 6);
      if (!mip) return Usage();
    } else {
      return Usage();
    }
  }
  SetVolumeMessageBox(Silent);
  CLocalFolderStudy study;
  std::wstring message;
  CSequence* series = study.LoadSeries(ListFolderFiles(plat::Utf8ToWide(argv[1])), &message);
  if (!series) return Fail("no series in the folder");
  const C3dSequenceSource source(*series, CheckWithStackInfo, plat::Utf8ToWide(argv[1]));
  if (source.GetSliceCount() == 0) return Fail("no image of the series has pixels and a position");
  C3dCube cube;
  if (!cube.AddSeries(&source)) return Fail("the series does not form a volume");
  const C3dDataVolume& v = cube.volume;
  const C3dOrientation& f = v.cubeToWorld;
  std::printf("images %d\ndims %u %u %u\nvoxel %.6f\nstep %.6f\n", source.GetSliceCount(), v.dimX, v.dimY,
              v.dimZ, v.spacing, cube.step);
  std::printf("flips %d %d %d\n", int(cube.flipX), int(cube.flipY), int(cube.flipZ));
  std::printf("origin %.6f %.6f %.6f\n", f.origin.x, f.origin.y, f.origin.z);
  std::printf("axes %.6f %.6f %.6f  %.6f %.6f %.6f  %.6f %.6f %.6f\n", f.axis0.x, f.axis0.y, f.axis0.z,
              f.axis1.x, f.axis1.y, f.axis1.z, f.axis2.x, f.axis2.y, f.axis2.z);
  std::printf("slice distance %.6f\n", cube.GetSliceDistance());
  // Without an output file the printed facts are the whole result, and any plane or frame options
  // have no effect.
  if (out.empty()) return 0;

  std::vector<short> pixels;
  CSlicePosition g;
  double pixelSpacing = 0;
  int width = 0, height = 0;
  // An orthogonal plane wins if both a plane and a frame were given.
  if (planeKind >= 0) {
    if (planeKind > 2 || planeIndex < 0 || unsigned(planeIndex) >= cube.GetPlaneCount(planeKind))
      return Fail("no such plane");
    cube.GetPlaneSize(planeKind, width, height);
    // The buffer must have its full size before the extraction, which gets only a bare pointer.
    pixels.assign(std::size_t(width) * std::size_t(height), 0);
    cube.ExtractPlane(planeKind, planeIndex, pixels.data());
    cube.GetPlaneGeometry(planeKind, planeIndex, g, pixelSpacing);
    std::printf("kind %d index %d\n", planeKind, planeIndex);
  } else if (haveFrame && size.size() == 2 && spacing > 0) {
    SBuildMipCtrl mipCtrl;
    SBuildSeriesCtrl seriesCtrl;
    // The reference lets both kinds of request share the filling below; only the MIP box needs the
    // derived type.
    SBuildSeriesCtrl& c = mip ? mipCtrl : seriesCtrl;
    C3dOrientation o;
    o.origin = {frame[0], frame[1], frame[2]};
    o.axis0 = {frame[3], frame[4], frame[5]};
    o.axis1 = {frame[6], frame[7], frame[8]};
    // Both directions are scaled to unit length before the cross product, so (2,0,0) and (0,3,0)
    // give (1,0,0), (0,1,0) and the normal (0,0,1). The normal has unit length only if the given
    // directions are perpendicular.
    Normalize3(o.axis0);
    Normalize3(o.axis1);
    o.axis2 = Cross3(o.axis0, o.axis1);
    c.frames = {o};
    c.width = width = int(size[0]);
    c.height = height = int(size[1]);
    c.spacing = spacing;
    c.thickness = thickness;
    c.quality = quality;
    c.slabMode = mode;
    if (mip) {
      mipCtrl.boxMin = {box[0], box[1], box[2]};
      mipCtrl.boxMax = {box[3], box[4], box[5]};
    }
    // The size is tested first, so a size such as 0.5, cut to 0 by the conversion, never reaches
    // the cube or the allocation.
    if (width <= 0 || height <= 0 || !cube.SetBuildCtrl(c, true)) return Fail("the build control was refused");
    pixels.assign(std::size_t(width) * std::size_t(height), 0);
    // Kind 3 lies outside the 0 to 2 that the plane option accepts and addresses the frames set by
    // the build control; index 0 is the single frame given above.
    cube.BuildTargetSlicePixels(3, 0, pixels.data(), nullptr);
    cube.GetPlaneGeometry(3, 0, g, pixelSpacing);
    std::printf("kind %s quality %d thickness %.6f mode %d\n", mip ? "mip" : "plane", quality, thickness, mode);
    if (mip) std::printf("box %.6f %.6f %.6f %.6f %.6f %.6f\n", box[0], box[1], box[2], box[3], box[4], box[5]);
  } else {
    // Reached when an output file was named but the request is incomplete, for example a frame
    // without a size or with a spacing of 0.
    return Usage();
  }
  PrintGeometry(g, pixelSpacing, width, height);
  if (!Write(out, pixels, width, height, pgm)) return Fail("cannot write the output");
  StopVolumeThreads();
  return 0;
}
