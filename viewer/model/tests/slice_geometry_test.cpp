/*
 * Checks how a slice gets its plane in patient space from control attributes and keeps it in step
 * with the pixels. ParseGeometry reads spacing, orientation and position; after that pixels map to
 * patient points, points project back onto the plane, and flips and turns rewrite the plane so
 * that each pixel keeps its place in the patient. The last tests compare planes and check the
 * first display orientation.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "viewer/foundation/control_file.h"
#include "viewer/model/slice.h"

namespace {

// Rows and columns differ by default, so a mix-up of the two axes changes the expected numbers.
struct Image {
  explicit Image(const std::wstring& lines, int rows = 100, int columns = 200) {
    loader.LoadControlStream(L"[IMAGE#1#1]\nRows=" + std::to_wstring(rows) + L"\nColumns=" +
                                 std::to_wstring(columns) +
                                 L"\nBits Allocated=16\nBits Stored=16\n" + lines,
                             false);
    slice = std::make_unique<CSlice>(SServerZavazuInfo());
    SImageIdentity id;
    id.loader = &loader;
    id.frameOffset = 0;
    slice->InitFromImageSection(id);
  }
  CBasicConfigFileLoader loader;
  std::unique_ptr<CSlice> slice;
};

const wchar_t* const kAxial =
    L"Pixel Spacing=0.5\\0.25\nImage Orientation (Patient)=1\\0\\0\\0\\1\\0\n"
    L"Image Position Patient=-25\\-40\\12.5\nSlice Thickness=2.5\n";

void ExpectPoint(const S3dPoint& p, double x, double y, double z) {
  EXPECT_NEAR(p.x, x, 1e-9);
  EXPECT_NEAR(p.y, y, 1e-9);
  EXPECT_NEAR(p.z, z, 1e-9);
}

TEST(SliceGeometry, ReadsThePlaneOnceAndProjects) {
  Image image(kAxial);
  CSlice& s = *image.slice;
  EXPECT_EQ(s.GetOrientationClass(), 3);  // before the geometry is read
  // The result says whether the plane had been read before, not whether this call worked: the
  // first call reads it and still gives false.
  EXPECT_FALSE(s.ParseGeometry());
  EXPECT_TRUE(s.ParseGeometry());  // read once
  EXPECT_EQ(s.GetSpacingX(), 0.25);
  EXPECT_EQ(s.GetSpacingY(), 0.5);
  EXPECT_EQ(s.GetGeometrySource(), 3);
  ExpectPoint(s.GetPosition().Row(), 50, 0, 0);     // 200 columns x 0.25
  ExpectPoint(s.GetPosition().Column(), 0, 50, 0);  // 100 rows x 0.5
  EXPECT_EQ(s.GetPosition().Thickness(), 2.5);
  EXPECT_EQ(s.GetOrientationClass(), 2);
  EXPECT_EQ(s.GetPlaneClass(), 2);
  ExpectPoint(s.PixelToPatient(0, 0), -25, -40, 12.5);
  ExpectPoint(s.PixelToPatient(200, 100), 25, 10, 12.5);
  // 20 columns of 0.25 and 10 rows of 0.5 are 5 mm each way from the corner at (-25, -40).
  ExpectPoint(s.PixelToPatient(20, 10), -20, -35, 12.5);
  EXPECT_NEAR(s.GetLocationAlongAxis(), 12.5, 1e-9);
  CSlice::SProjection projection;
  // The result is the distance from the plane, 20 - 12.5. In the plane the point lies at (-20.1 +
  // 25) / 0.25 = 19.6 columns, which rounds to pixel 20, and at 5 / 0.5 = 10 rows.
  EXPECT_NEAR(s.ProjectPoint({-20.1, -35, 20}, projection), 7.5, 1e-9);
  EXPECT_NEAR(projection.position.x, 19.6, 1e-9);
  EXPECT_EQ(projection.x, 20);
  EXPECT_EQ(projection.y, 10);
  const int expected[4] = {2, 1, 5, 6};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(s.GetEdgeLabels()[i], expected[i]) << i;
  int transverse[4] = {0, 0, 0, 0};
  // For an axial slice the transverse labels are the slice's own.
  ASSERT_TRUE(s.GetTransverseEdgeLabels(transverse));
  for (int i = 0; i < 4; ++i) EXPECT_EQ(transverse[i], expected[i]) << i;
}

TEST(SliceGeometry, MissingPartsLeaveNoPlane) {
  Image noPosition(L"Pixel Spacing=0.5\\0.5\nImage Orientation (Patient)=1\\0\\0\\0\\1\\0\n");
  EXPECT_FALSE(noPosition.slice->ParseGeometry());
  EXPECT_FALSE(noPosition.slice->ParseGeometry());  // read again every time
  // The spacing is kept although the position is missing; just the plane stays invalid.
  EXPECT_TRUE(noPosition.slice->HasSpacing());
  EXPECT_FALSE(noPosition.slice->GetPosition().IsValid());
  int labels[4];
  EXPECT_FALSE(noPosition.slice->GetTransverseEdgeLabels(labels));
}

TEST(SliceGeometry, FlipsAndTurnsMoveThePlaneWithThePixels) {
  Image image(kAxial);
  CSlice& s = *image.slice;
  s.ParseGeometry();
  // Taken before any change, as the reference for the checks after the turn back.
  const S3dPoint corner = s.PixelToPatient(200, 100);
  s.FlipHorizontally();
  // The origin moves to the other end of the row vector: -25 + 50 = 25. The row then runs
  // backwards, so pixel (0, 0) now shows the former right edge.
  ExpectPoint(s.GetPosition().Origin(), 25, -40, 12.5);
  ExpectPoint(s.PixelToPatient(0, 0), 25, -40, 12.5);
  // The first two edge labels were 2 and 1; the flip exchanges them.
  EXPECT_EQ(s.GetEdgeLabels()[0], 1);
  s.FlipHorizontally();
  // Compared exactly, since two flips must leave no rounding behind.
  EXPECT_EQ(s.GetPosition().Origin(), (S3dPoint{-25, -40, 12.5}));
  EXPECT_EQ(s.GetPosition().Row(), (S3dPoint{50, 0, 0}));
  // A quarter turn: the pixel now at the top-left was the bottom-left one.
  s.TurnQuarter();
  EXPECT_EQ(s.GetWidth(), 100);
  EXPECT_EQ(s.GetHeight(), 200);
  // The old bottom-left corner is 100 rows of 0.5 below the origin: -40 + 50 = 10.
  ExpectPoint(s.PixelToPatient(0, 0), -25, 10, 12.5);
  ExpectPoint(s.PixelToPatient(100, 0), -25, -40, 12.5);
  s.TurnQuarterBack();
  ExpectPoint(s.PixelToPatient(200, 100), corner.x, corner.y, corner.z);
  // The first-read position stays.
  ExpectPoint(s.PixelToPatientFirstRead(200, 100), corner.x, corner.y, corner.z);
}

TEST(SliceGeometry, SimilarPlanesByClassOrAngle) {
  // An oblique frame turned about its row vector: the normals differ by the angle.
  auto oblique = [](double degrees) {
    const double a = degrees * 3.14159265358979323846 / 180;
    const double r = std::sqrt(0.5), c3 = 1 / std::sqrt(3.0), c6 = 1 / std::sqrt(6.0);
    // The column vector turns between two unit vectors that are both at right angles to the row
    // vector. The row stays fixed, so the normal turns by exactly the given angle.
    const double cx = -c3 * std::cos(a) + c6 * std::sin(a);
    const double cy = c3 * std::cos(a) - c6 * std::sin(a);
    const double cz = c3 * std::cos(a) + 2 * c6 * std::sin(a);
    wchar_t text[256];
    std::swprintf(text, 256,
                  L"Pixel Spacing=1\\1\nImage Orientation (Patient)=%.12f\\%.12f\\0\\%.12f\\%.12f\\%.12f\n"
                  L"Image Position Patient=0\\0\\0\n",
                  r, r, cx, cy, cz);
    auto image = std::make_unique<Image>(text);
    image->slice->ParseGeometry();
    return image;
  };
  auto base = oblique(0);
  // Class 3 is the oblique one. Sharing it is not enough to be similar, so the angle decides, with
  // the limit between 19 and 21 degrees.
  ASSERT_EQ(base->slice->GetPlaneClass(), 3);
  EXPECT_TRUE(base->slice->IsSimilarPlane(*oblique(19)->slice));
  EXPECT_FALSE(base->slice->IsSimilarPlane(*oblique(21)->slice));
  Image axial(kAxial);
  axial.slice->ParseGeometry();
  // The column vector is tilted by about 12.5 degrees (atan of 0.2 / 0.9), and spacing and
  // position differ too; the planes still count as similar.
  Image axial2(L"Pixel Spacing=1\\1\nImage Orientation (Patient)=1\\0\\0\\0\\0.9\\0.2\n"
               L"Image Position Patient=0\\0\\50\n");
  axial2.slice->ParseGeometry();
  EXPECT_TRUE(axial.slice->IsSimilarPlane(*axial2.slice));
}

TEST(SliceGeometry, DisplayOrientationIsSetUpOnce) {
  Image image(kAxial);
  CSlice& s = *image.slice;
  // ParseGeometry is not called first: this one call must read the plane and set the display
  // orientation, leaving the origin where it was read.
  s.UpdateGeometry();
  EXPECT_TRUE(s.IsOrientationInitialised());
  EXPECT_EQ(s.GetDisplayOrientation().GetText(), L"0, 0, 0");
  EXPECT_EQ(s.GetPosition().Origin(), (S3dPoint{-25, -40, 12.5}));
}

}  // namespace
