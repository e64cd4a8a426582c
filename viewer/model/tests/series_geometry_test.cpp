// Stack geometry and reformat checks on stacks written by DCMTK (dump2dcm, img2dcm), read as a
// local study, against values python3 computes from dcm2json.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "platform/base/text.h"
#include "platform/base/folders.h"
#include "platform/base/sysinfo.h"
#include "viewer/model/geometry.h"
#include "viewer/model/series_local.h"

namespace {

// A scratch folder for the whole suite, removed with the object.
class ScratchFolder {
 public:
  // Clears the folder first, since a process number can come round again and old files would be
  // loaded along with the new ones.
  explicit ScratchFolder(const std::string& prefix)
      : path_(plat::TempDir() / (prefix + "_" + std::to_string(plat::ProcessId()))) {
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  // Uses the overload that reports through an error code, because an exception must not leave a
  // destructor.
  ~ScratchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& Path() const { return path_; }
  std::string File(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

constexpr double kPi = 3.14159265358979323846;

// Returns the status of the command, 0 for success; the tools' messages on standard error are
// dropped.
int Shell(const std::string& command) { return std::system((command + " 2>/dev/null").c_str()); }

// The position of the first pixel and the directions of a row and a column, as they go into
// (0020,0032) and (0020,0037), with the thickness in millimetres.
struct SPlane {
  double p[3];
  double row[3];
  double col[3];
  double thickness;
};

// Joins the values with the backslash that separates values in DICOM. Twelve digits keep the
// angles exact enough and still fit the 16 characters of a DS value: -0.0261769483079, the sine of
// -1.5°, takes all 16.
std::string Numbers(const double* v, int n) {
  std::ostringstream s;
  s.precision(12);
  for (int i = 0; i < n; ++i) s << (i ? "\\" : "") << v[i];
  return s.str();
}

// One 8 x 8 16-bit image of the plane in dump2dcm's input form.
std::string Dump(const SPlane& plane, int number) {
  std::ostringstream d;
  d << "(0008,0016) UI [1.2.840.10008.5.1.4.1.1.2]\n"
    << "(0008,0018) UI [1.2.826.0.1.3680043.2.1125.9." << number << "]\n"
    << "(0008,0060) CS [CT]\n"
    << "(0018,0050) DS [" << plane.thickness << "]\n"
    << "(0020,000d) UI [1.2.826.0.1.3680043.2.1125.7]\n"
    << "(0020,0013) IS [" << number << "]\n"
    << "(0020,0032) DS [" << Numbers(plane.p, 3) << "]\n";
  double o[6] = {plane.row[0], plane.row[1], plane.row[2], plane.col[0], plane.col[1], plane.col[2]};
  d << "(0020,0037) DS [" << Numbers(o, 6) << "]\n"
    << "(0028,0002) US 1\n(0028,0004) CS [MONOCHROME2]\n(0028,0010) US 8\n(0028,0011) US 8\n"
    << "(0028,0030) DS [0.5\\0.5]\n(0028,0100) US 16\n(0028,0101) US 16\n(0028,0102) US 15\n"
    << "(0028,0103) US 0\n(7fe0,0010) OW ";
  // One word for each of the 8 x 8 pixels, all equal, since the tests look at geometry alone.
  for (int i = 0; i < 64; ++i) d << (i ? "\\" : "") << "0100";
  d << "\n";
  return d.str();
}

// Rotates v about the x axis by the angle (degrees).
void RotateX(double* v, double degrees) {
  // y and z are copied before v changes, because the second formula needs the old y.
  const double a = degrees * kPi / 180, y = v[1], z = v[2];
  v[1] = y * std::cos(a) - z * std::sin(a);
  v[2] = y * std::sin(a) + z * std::cos(a);
}

// Axial planes with the same corner, image i at z = i * pitch. The gap between neighbours is pitch
// less thickness, 5 - 3 = 2 for the usual stack.
std::vector<SPlane> Stack(int n, double pitch, double thickness) {
  std::vector<SPlane> planes;
  for (int i = 0; i < n; ++i) planes.push_back({{-20, -30, i * pitch}, {1, 0, 0}, {0, 1, 0}, thickness});
  return planes;
}

// Each case has six images. Its key is also the folder name and the name under which the expected
// values are read back, so it must contain no blanks.
std::map<std::string, std::vector<SPlane>> Cases() {
  std::map<std::string, std::vector<SPlane>> cases;
  cases["pitch5"] = Stack(6, 5, 3);
  cases["offline"] = Stack(6, 5, 3);
  // One image moved sideways by 0.2 mm takes the stack off its line while all planes stay
  // parallel.
  cases["offline"][2].p[0] += 0.2;
  cases["spread"] = Stack(6, 5, 3);
  for (int i = 0; i < 6; ++i) {
    // Neighbours tilt to opposite sides and are 3° apart, yet the expected spread is 1.5°. The
    // rows lie along the x axis, so turning them about it changes nothing; the columns make the
    // tilt.
    RotateX(cases["spread"][i].row, i % 2 ? 1.5 : -1.5);
    RotateX(cases["spread"][i].col, i % 2 ? 1.5 : -1.5);
  }
  cases["same"] = Stack(6, 0, 3);
  cases["oblique"] = Stack(6, 5, 3);
  for (SPlane& p : cases["oblique"]) {
    RotateX(p.row, 30);
    RotateX(p.col, 30);
  }
  cases["steep"] = Stack(6, 5, 3);
  // The columns alone are enough, as the rows lie along the axis of rotation. The normal ends up
  // 60° from z and closer to y.
  for (SPlane& p : cases["steep"]) RotateX(p.col, 60);
  std::vector<SPlane> sagittal;
  // Rows run along y and columns down z, so the stack advances along x. Pitch and thickness are
  // both 4, which leaves no gap.
  for (int i = 0; i < 6; ++i) sagittal.push_back({{i * 4.0, -30, 40}, {0, 1, 0}, {0, 0, -1}, 4});
  cases["sagittal"] = sagittal;
  return cases;
}

// The yes and no answers are whole numbers because they are read from text as 0 or 1.
struct SExpected {
  double spacing, gap;
  int collinear, plane;
  double spread;
  int same;
};

class SeriesGeometryStacks : public ::testing::Test {
 protected:
  // Runs once for all tests of the suite, since it starts dump2dcm 42 times, six images for each
  // of seven cases. The python script then computes the expected values from the same files, so
  // the folders have to be complete before it starts.
  static void SetUpTestSuite() {
    dir = new ScratchFolder("zor_series_geometry");
    for (const auto& [name, planes] : Cases()) {
      const std::string folder = dir->File(name);
      std::filesystem::create_directories(folder);
      for (std::size_t i = 0; i < planes.size(); ++i) {
        const std::string text = dir->File(name + "_" + std::to_string(i) + ".txt");
        std::ofstream(text) << Dump(planes[i], int(i) + 1);
        char file[32];
        std::snprintf(file, sizeof file, "/im%02zu.dcm", i);
        ASSERT_EQ(Shell("dump2dcm " + text + " " + folder + file), 0) << name;
      }
    }
    const std::string out = dir->File("expected.txt");
    ASSERT_EQ(Shell("python3 " + std::string(ZOR_TEST_DATA) + "/series_geometry_expected.py " +
                    dir->Path().string() + " > " + out),
              0);
    std::ifstream in(out);
    std::string name;
    SExpected e{};
    // The fields are read in the order of the script's columns. The loop stops at the first line
    // that does not fit, so a cut-off list shows as a smaller map.
    while (in >> name >> e.spacing >> e.gap >> e.collinear >> e.plane >> e.spread >> e.same)
      expected[name] = e;
  }
  static void TearDownTestSuite() {
    delete dir;
    dir = nullptr;
  }

  // The tests do not delete the returned series, and they keep the study alive for as long as they
  // use it.
  CSequence* Load(CLocalFolderStudy& study, const std::string& name) {
    return study.LoadSeries(ListFolderFiles(plat::Utf8ToWide(dir->File(name))));
  }

  static ScratchFolder* dir;
  static std::map<std::string, SExpected> expected;
};

ScratchFolder* SeriesGeometryStacks::dir = nullptr;
std::map<std::string, SExpected> SeriesGeometryStacks::expected;

TEST_F(SeriesGeometryStacks, SpacingGapCollinearityAndPlaneMatchTheHeaders) {
  // Without this an empty map would let the loop below pass without checking a thing.
  ASSERT_EQ(expected.size(), Cases().size());
  for (const auto& [name, e] : expected) {
    CLocalFolderStudy study;
    CSequence* s = Load(study, name);
    ASSERT_NE(s, nullptr) << name;
    ASSERT_EQ(s->GetCount(), 6) << name;
    EXPECT_NEAR(s->GetAverageSpacing(), e.spacing, 1e-6) << name;
    EXPECT_EQ(s->AreImagesCollinear(), e.collinear == 1) << name;
    EXPECT_EQ(s->GetDominantPlane(), e.plane) << name;
    const double gap = s->GetSliceGap();
    if (e.collinear)
      EXPECT_NEAR(gap, e.gap, 1e-6) << name;
    else
      EXPECT_TRUE(std::isnan(gap)) << name;  // not computed for a stack off its line
    std::wstring message;
    const bool parallel = s->CheckReformatSource(message, false);
    // Planes count as parallel up to a spread of 1 degree, so the case with 1.5 is refused.
    EXPECT_EQ(parallel, e.spread <= 1.0) << name << " spread " << e.spread;
    message.clear();
    const bool planes = s->CheckReformatSource(message, true);
    if (e.same) {
      EXPECT_FALSE(planes) << name;
      EXPECT_EQ(message, L"All slices occupy the same plane");
    }
  }
}

TEST_F(SeriesGeometryStacks, ThePitchAndSpreadCases) {
  ASSERT_TRUE(expected.count("pitch5"));
  EXPECT_NEAR(expected["pitch5"].gap, 2.0, 1e-9);
  EXPECT_NEAR(expected["spread"].spread, 1.5, 1e-6);
  CLocalFolderStudy study;
  CSequence* pitch = Load(study, "pitch5");
  ASSERT_NE(pitch, nullptr);
  EXPECT_NEAR(pitch->GetSliceGap(), 2.0, 1e-9);
  EXPECT_NEAR(pitch->GetSliceThickness(), 3.0, 1e-9);
  // From the first to the last image it is 25 mm in five steps.
  EXPECT_NEAR(pitch->GetEndToEndSpacing(), 5.0, 1e-9);
  std::wstring message;
  EXPECT_TRUE(pitch->CanReformat(message)) << plat::WideToUtf8(message);
  // Returns the series itself when it can be reformatted and null when it cannot, with the reason
  // in the message.
  EXPECT_EQ(pitch->CheckReformat(5, message), pitch) << plat::WideToUtf8(message);
  EXPECT_TRUE(pitch->AreAllImagesAxial(false));
  EXPECT_TRUE(pitch->HasSameOrientation());
  // The line runs along x at z = 0, within the plane of image 0.
  EXPECT_EQ(pitch->FindNearestImageToLine({0, 0, 0}, {1, 0, 0}), 0);
  // The slices lie at 0, 5, 10 and so on, so 11 is nearest to 10, index 2. With true the same
  // location is refused and gives -1.
  EXPECT_EQ(pitch->FindNearestImageByLocation(11, false), 2);
  EXPECT_EQ(pitch->FindNearestImageByLocation(11, true), -1);
  SNearestImage nearest;
  // The point is 2 mm inside the corner on both axes, within the 4 mm wide image, and z = 14 is 1
  // mm from image 3 at z = 15.
  EXPECT_EQ(pitch->FindNearestImage({-18, -28, 14}, &nearest), 3);
  EXPECT_NEAR(nearest.distance, 1.0, 1e-9);

  CSequence* spread = Load(study, "spread");
  ASSERT_NE(spread, nullptr);
  message.clear();
  EXPECT_FALSE(spread->CanReformat(message));
  EXPECT_EQ(message, L"Slices are not parallel to each other");
  EXPECT_EQ(spread->CheckReformat(0, message), nullptr);

  CSequence* same = Load(study, "same");
  ASSERT_NE(same, nullptr);
  message.clear();
  // Six planes in one place are parallel, so the first check passes; the second flag also asks for
  // different positions.
  EXPECT_TRUE(same->CheckReformatSource(message, false));
  EXPECT_FALSE(same->CheckReformatSource(message, true));
  EXPECT_EQ(message, L"All slices occupy the same plane");

  CSequence* sagittal = Load(study, "sagittal");
  ASSERT_NE(sagittal, nullptr);
  EXPECT_EQ(sagittal->GetDominantPlane(), PLANE_SAGITTAL);
  message.clear();
  EXPECT_EQ(sagittal->CheckReformat(5, message), nullptr);
  EXPECT_EQ(message, L"Not all images AXIAL");
}

TEST_F(SeriesGeometryStacks, FewImagesAndAnImageMadeByImg2dcm) {
  CLocalFolderStudy study;
  std::vector<std::wstring> files = ListFolderFiles(plat::Utf8ToWide(dir->File("pitch5")));
  // Four images are refused, while the full six of this case pass CanReformat in the test above.
  files.resize(4);
  CSequence* four = study.LoadSeries(files);
  ASSERT_NE(four, nullptr);
  std::wstring message;
  EXPECT_FALSE(four->HasEnoughImages(message));
  EXPECT_EQ(message, L"Too few images in original series");

  // A 24-bit BMP becomes an oblique RGB image with its plane given on the command line.
  const std::string bmp = dir->File("in.bmp");
  {
    // Four pixels of three bytes make a row of 12, already a multiple of four, so the BMP needs no
    // padding. The file has 54 bytes of headers and 24 of pixels, 78 in all.
    const int w = 4, h = 2, row = 12, size = 54 + row * h;
    std::string b(std::size_t(size), '\0');
    // Writes the lowest byte first, as BMP requires, whatever the byte order of the machine.
    auto put32 = [&](int at, int v) {
      for (int i = 0; i < 4; ++i) b[std::size_t(at + i)] = char((v >> (8 * i)) & 0xFF);
    };
    b[0] = 'B', b[1] = 'M';
    // File size, start of the pixels, size of the info header, width and height, at their fixed
    // offsets. Bytes not set stay 0, so the picture is black.
    put32(2, size), put32(10, 54), put32(14, 40), put32(18, w), put32(22, h);
    b[26] = 1, b[28] = 24;
    put32(34, row * h);
    std::ofstream(bmp, std::ios::binary) << b;
  }
  const std::string folder = dir->File("img2dcm");
  std::filesystem::create_directories(folder);
  for (int i = 0; i < 5; ++i) {
    const double z = i * 2.0;
    char keys[256];
    // Four backslashes in the source are two in the string, and the shell turns these into one
    // inside double quotes, the separator DICOM expects. The images move 2 mm along z, which is 2
    // * cos 60° = 1 mm along their normal.
    std::snprintf(keys, sizeof keys,
                  "-k \"ImagePositionPatient=0\\\\0\\\\%g\" -k \"ImageOrientationPatient=0\\\\1\\\\0\\\\0.5\\\\0\\\\-0.8660254\""
                  " -k \"SliceThickness=2\" -k \"PixelSpacing=1\\\\1\"",
                  z);
    ASSERT_EQ(Shell("img2dcm -i BMP " + std::string(keys) + " " + bmp + " " + folder + "/im" +
                    std::to_string(i) + ".dcm"),
              0);
  }
  CSequence* rgb = study.LoadSeries(ListFolderFiles(plat::Utf8ToWide(folder)));
  ASSERT_NE(rgb, nullptr);
  ASSERT_EQ(rgb->GetCount(), 5);
  // Normal (0, 1, 0) x (0.5, 0, -0.866): mostly along x, 60 degrees from the z axis.
  EXPECT_EQ(rgb->GetDominantPlane(), PLANE_SAGITTAL);
  message.clear();
  EXPECT_FALSE(rgb->CanReformat(message));
  EXPECT_EQ(message, L"Source data can not be of MIP, curved or color types");
}

TEST_F(SeriesGeometryStacks, APaletteForTheFirstOrientationOnly) {
  std::vector<std::wstring> files = ListFolderFiles(plat::Utf8ToWide(dir->File("pitch5")));
  // Three axial images come first and the six sagittal ones follow, so the first orientation
  // belongs to indexes 0 to 2.
  files.resize(3);
  for (const std::wstring& f : ListFolderFiles(plat::Utf8ToWide(dir->File("sagittal")))) files.push_back(f);
  CLocalFolderStudy study;
  CSequence* mixed = study.LoadSeries(files);
  ASSERT_NE(mixed, nullptr);
  ASSERT_EQ(mixed->GetCount(), 9);
  EXPECT_FALSE(mixed->HasSameOrientation());
  EXPECT_FALSE(mixed->HasSameOrientationLoaded());
  SPalette p(11, 22);
  p.SetManual();
  // With true the palette reaches the images oriented like the first one, and the others must keep
  // a different low value. With false, further down, all nine take it.
  mixed->ApplyToMatchingOrientation(p, true);
  for (int i = 0; i < 9; ++i)
    EXPECT_EQ(mixed->GetEnvelopeAt(i)->GetImagePalette().GetLow() == p.GetLow(), i < 3) << i;
  mixed->ApplyToMatchingOrientation(p, false);
  for (int i = 0; i < 9; ++i) EXPECT_EQ(mixed->GetEnvelopeAt(i)->GetImagePalette().GetLow(), p.GetLow()) << i;
}

}  // namespace
