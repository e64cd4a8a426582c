// Comparison copies of a sample CT frame and of a narrow image, rendered headless and compared
// with reference PNGs; cross-reference lines between images of one study.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/base/folders.h"
#include "platform/base/sysinfo.h"
#include "tessal/payloads/png_coding.h"
#include "viewer/model/image_envelope.h"
#include "viewer/model/image_model.h"
#include "viewer/model/local_image_ctrl.h"
#include "viewer/model/local_slice.h"
#include "viewer/model/slice_bitmap.h"
#include "viewer/model/study.h"
#include "viewer/model/tests/headless.h"
#include "viewer/model/tests/series_test_support.h"

namespace fs = std::filesystem;
namespace win = plat::ui::win;

namespace {

// Builds grey images in memory, lets an envelope make a comparison copy of each and checks the
// copy's pixels: a pure red label over otherwise unchanged grey, now stored as RGB. The copy is
// then rendered and compared with a PNG kept beside the tests. The fixture starts the headless
// presenter before any font or bitmap is needed and ties the series to a study, without which no
// copy is made. The last test uses slices for their positions only and checks where their planes
// cut each other.
std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// An 8-bit PGM's pixels.
std::vector<std::uint8_t> ReadPgm(const std::string& path, int& w, int& h) {
  const std::string all = Slurp(path);
  std::istringstream in(all);
  std::string magic;
  int maxValue = 0;
  in >> magic >> w >> h >> maxValue;
  // Only binary PGMs with 8 bits are taken. If a number of the header can't be read, maxValue
  // isn't 255 either, so that case ends here too.
  if (magic != "P5" || maxValue != 255) return {};
  // Exactly one whitespace byte follows the header's last number, and the pixels start right after
  // it.
  const std::size_t at = static_cast<std::size_t>(in.tellg()) + 1;
  // A file cut short gives an empty result rather than a read past its end.
  if (all.size() < at + static_cast<std::size_t>(w) * h) return {};
  return std::vector<std::uint8_t>(all.begin() + at, all.begin() + at + static_cast<std::size_t>(w) * h);
}

// Wraps grey bytes, one per pixel and top row first, in a slice. The buffer is sized from grey and
// not from w and h, so grey must hold w * h bytes.
std::unique_ptr<CLocalSlice> GreySlice(int w, int h, const std::vector<std::uint8_t>& grey, int idNumber) {
  SLocalImageCtrl ctrl;
  ctrl.columns = w;
  ctrl.rows = h;
  ctrl.pixelKind = 4;
  ctrl.bits = 8;
  ctrl.isUnsigned = true;
  ctrl.imageNumber = idNumber;
  ctrl.imageId = L"1.2.826.0.1.3680043.2.1125.5";
  EXPECT_TRUE(ctrl.pixels.Resize(grey.size(), false));
  std::memcpy(ctrl.pixels.Map(), grey.data(), grey.size());
  ctrl.pixels.Unmap();
  auto slice = std::make_unique<CLocalSlice>(SServerZavazuInfo{});
  SImageIdentity study;
  study.studyId = L"study-1";
  EXPECT_TRUE(slice->InitFromLocalImage(ctrl, study));
  slice->SetImageIdNumber(idNumber);
  // A window over the full range 0 to 255 leaves 8-bit greys as they are, so rendered values can
  // be compared with the source directly.
  SPalette window(0, 255);
  window.SetManual();
  window.SetWindow(0, 255);
  slice->SetPalette(window);
  return slice;
}

// The slice's rendering as top-down RGB.
std::vector<std::uint8_t> Rendered(CSlice& slice) {
  SliceBitmap* bitmap = slice.GetDisplayBitmap();
  if (!bitmap || !bitmap->IsRendered()) return {};
  LPCBM pin(bitmap);
  const win::BITMAPINFOHEADER& header = bitmap->Header();
  const int w = header.biWidth, h = std::abs(header.biHeight), bits = header.biBitCount;
  // Bitmap rows are padded to a multiple of 4 bytes: 101 pixels of 24 bits take 303 bytes, and the
  // next row starts at 304.
  const std::size_t stride = (static_cast<std::size_t>(w) * bits / 8 + 3) / 4 * 4;
  const std::uint8_t* section = bitmap->GetBits(false);
  std::vector<std::uint8_t> out;
  if (!section || bits < 24) return out;
  for (int y = 0; y < h; ++y) {
    // A positive height means that the rows are stored bottom-up, so row 0 of the output is the
    // last one in memory; a negative height means top-down.
    const std::uint8_t* row = section + stride * static_cast<std::size_t>(header.biHeight > 0 ? h - 1 - y : y);
    for (int x = 0; x < w; ++x) {
      const std::uint8_t* p = row + static_cast<std::size_t>(x) * (bits / 8);
      // The bitmap holds blue, green, red; a fourth byte at 32 bits is skipped.
      out.insert(out.end(), {p[2], p[1], p[0]});
    }
  }
  return out;
}

// Equal to the reference PNG beside the tests (written there when ZOR_WRITE_REFERENCES is set).
void ExpectReference(const std::string& name, int w, int h, const std::vector<std::uint8_t>& rgb) {
  const std::string path = std::string(ZOR_TEST_DATA) + "/" + name;
  // With the variable set, the file is written first and then read back below, so the comparison
  // only shows that the picture survives the PNG coding.
  if (std::getenv("ZOR_WRITE_REFERENCES")) {
    std::FILE* out = std::fopen(path.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    ASSERT_TRUE(WritePng(w, h, 24, 1, rgb.data(), out));
    std::fclose(out);
  }
  std::FILE* in = std::fopen(path.c_str(), "rb");
  ASSERT_NE(in, nullptr) << path;
  std::vector<std::uint8_t> reference(rgb.size());
  const bool read = ReadPng(3, 1, reference.size(), reference.data(), in);
  // Closed before the assertion, which would leave the function with the file still open.
  std::fclose(in);
  ASSERT_TRUE(read) << path;
  EXPECT_TRUE(reference == rgb) << name << " differs from its reference";
}

// Starts inside out, so the first red pixel sets all four edges. Right and bottom are exclusive: a
// single pixel at (3, 5) gives 3, 5, 4, 6. Without red pixels the count stays 0.
struct SRedBox {
  int left = 1 << 30, top = 1 << 30, right = -1, bottom = -1, count = 0;
};

// The red pixels' box; every other pixel is the source's grey.
SRedBox CheckLabel(const std::vector<std::uint8_t>& rgb, const std::vector<std::uint8_t>& grey, int w, int h) {
  SRedBox box;
  int others = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const std::uint8_t* p = &rgb[(static_cast<std::size_t>(y) * w + x) * 3];
      // Only pure red counts as label. A pixel blended at a letter's edge would land among the
      // others and fail the check, so the text must be drawn without smoothing.
      if (p[0] == 255 && p[1] == 0 && p[2] == 0) {
        box.left = std::min(box.left, x);
        box.top = std::min(box.top, y);
        box.right = std::max(box.right, x + 1);
        box.bottom = std::max(box.bottom, y + 1);
        ++box.count;
        continue;
      }
      const std::uint8_t g = grey[static_cast<std::size_t>(y) * w + x];
      if (p[0] != g || p[1] != g || p[2] != g) ++others;
    }
  EXPECT_EQ(others, 0);
  return box;
}

class ComparisonCopy : public ::testing::Test {
 protected:
  void SetUp() override {
    model_test::Headless();
    series.General().CreationRecord().owner = &study;
  }
  // The slice number 7, the switched-off fit and the zoom of 1.5 are values the tests look for
  // again in the copy.
  std::unique_ptr<CImageEnvelope> Source(int w, int h, const std::vector<std::uint8_t>& grey) {
    auto e = std::make_unique<CImageEnvelope>(GreySlice(w, h, grey, 7));
    e->SetOwnerSeries(&series);
    e->SetFitToView(false);
    e->SetZoom(1.5);
    return e;
  }
  // Declared before the series, which points to it, and therefore destroyed after it.
  series_test::CTestStudy study;
  CSequence series;
};

TEST_F(ComparisonCopy, ASampleCtFrame) {
  // The process number in the name keeps test runs at the same time out of each other's files.
  const fs::path dir = plat::TempDir() / ("zor_envelope_copy_" + std::to_string(plat::ProcessId()));
  fs::create_directories(dir);
  const std::string pgm = (dir / "ct.pgm").string();
  // The dcm2pnm tool has to be on the path; it turns the frame into 8-bit grey using the first
  // window stored in the file.
  ASSERT_EQ(std::system(("dcm2pnm -q +Wi 1 " + std::string(ZOR_SAMPLES_DIR) + "/CTPHANTOM/S1/IM0001.DCM " + pgm).c_str()), 0);
  int w = 0, h = 0;
  const std::vector<std::uint8_t> grey = ReadPgm(pgm, w, h);
  // The pixels are in memory by now, so the directory goes before an assertion can end the test.
  fs::remove_all(dir);
  ASSERT_EQ(w, 512);
  ASSERT_EQ(h, 512);
  std::unique_ptr<CImageEnvelope> source = Source(w, h, grey);
  std::unique_ptr<CImageEnvelope> copy = source->CreateComparisonCopy(L"requester", L"object");
  ASSERT_NE(copy, nullptr);
  auto* image = dynamic_cast<CLocalSlice*>(copy->GetSlice());
  ASSERT_NE(image, nullptr);
  const std::vector<std::uint8_t> pixels = CopySlicePixels(*image);
  // Three bytes for each of 512 * 512 pixels.
  EXPECT_EQ(pixels.size(), 786432u);
  EXPECT_TRUE(image->IsColor());
  // One more than the source's 7.
  EXPECT_EQ(image->GetImageIdNumber(), 8);
  EXPECT_TRUE(copy->IsCopy());
  EXPECT_TRUE(copy->IsLocalImage());
  EXPECT_EQ(copy->GetZoom(), 1.5);
  EXPECT_EQ(copy->GetOwnerRecord().textA, L"requester");
  const SRedBox box = CheckLabel(pixels, grey, w, h);
  EXPECT_GT(box.count, 500);
  EXPECT_LT(box.left, 12);
  EXPECT_LT(box.top, 30);
  EXPECT_LE(box.bottom, 80);  // one line of a 72-pixel font at the top
  const std::vector<std::uint8_t> rendered = Rendered(*image);
  ASSERT_EQ(rendered.size(), 786432u);
  EXPECT_TRUE(rendered == pixels) << "the copy shows its pixels as they are";
  ExpectReference("comparison_copy_ct.png", w, h, rendered);
}

TEST_F(ComparisonCopy, ANarrowImageGetsASmallerFont) {
  const int w = 100, h = 60;
  std::vector<std::uint8_t> grey(static_cast<std::size_t>(w) * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) grey[static_cast<std::size_t>(y) * w + x] = static_cast<std::uint8_t>(x + y);
  std::unique_ptr<CImageEnvelope> source = Source(w, h, grey);
  std::unique_ptr<CImageEnvelope> copy = source->CreateComparisonCopy(L"r", L"o");
  ASSERT_NE(copy, nullptr);
  const std::vector<std::uint8_t> pixels = CopySlicePixels(*copy->GetSlice());
  ASSERT_EQ(pixels.size(), static_cast<std::size_t>(w) * h * 3);
  const SRedBox box = CheckLabel(pixels, grey, w, h);
  EXPECT_GT(box.count, 20);
  EXPECT_LE(box.right, w);
  EXPECT_LT(box.bottom, 20);  // the text of a font well below 72
  ExpectReference("comparison_copy_narrow.png", w, h, Rendered(*copy->GetSlice()));
}

// The first envelope has no slice; the second has one but no series, and so no way to a study.
// Both give null.
TEST_F(ComparisonCopy, NoCopyWithoutSliceOrStudy) {
  CImageEnvelope empty;
  EXPECT_EQ(empty.CreateComparisonCopy(L"", L""), nullptr);
  CImageEnvelope noSeries(GreySlice(4, 4, std::vector<std::uint8_t>(16, 9), 1));
  EXPECT_EQ(noSeries.CreateComparisonCopy(L"", L""), nullptr);
}

// Two axial planes never cut each other; a sagittal one cuts an axial image along a column.
TEST_F(ComparisonCopy, CrossReferencesOfOneStudy) {
  // Makes an envelope whose slice has a place in space. The 100 pixel bytes are never filled,
  // since the lines depend on the geometry alone.
  auto plane = [&](double ox, double oy, double oz, S3dPoint row, S3dPoint column) {
    SLocalImageCtrl ctrl;
    ctrl.columns = ctrl.rows = 10;
    ctrl.pixelKind = 4;
    ctrl.bits = 8;
    ctrl.isUnsigned = true;
    ctrl.spacingX = ctrl.spacingY = 1;
    ctrl.position.Set(S3dPoint{ox, oy, oz}, row, column, 1);
    EXPECT_TRUE(ctrl.pixels.Resize(100, false));
    ctrl.pixels.Unmap();
    auto slice = std::make_unique<CLocalSlice>(SServerZavazuInfo{});
    EXPECT_TRUE(slice->InitFromLocalImage(ctrl, SImageIdentity{}));
    auto e = std::make_unique<CImageEnvelope>(std::move(slice));
    e->SetOwnerSeries(&series);
    return e;
  };
  // Row and column vectors span the image (10 pixels of 1 mm).
  auto axial = plane(0, 0, 0, {10, 0, 0}, {0, 10, 0});
  auto axial2 = plane(0, 0, 5, {10, 0, 0}, {0, 10, 0});
  auto sagittal = plane(4, 0, -5, {0, 10, 0}, {0, 0, 10});
  // The sagittal plane stands at x = 4 and reaches from z = -5 to 5, so it crosses the axial one
  // at z = 0 in a line along the whole column, y from 0 to 10.
  const SCrossReference cut = axial->GetCrossReference(*sagittal);
  ASSERT_TRUE(cut.set);
  EXPECT_NEAR(cut.x1, 4, 1e-9);
  EXPECT_NEAR(cut.x2, 4, 1e-9);
  // The absolute value leaves open at which end the line starts.
  EXPECT_NEAR(std::abs(cut.y2 - cut.y1), 10, 1e-9);
  // Both planes are axial, at z = 0 and z = 5, and so parallel.
  EXPECT_FALSE(axial->GetCrossReference(*axial2).set);
  EXPECT_NE(axial->GetActiveCrossReference(sagittal.get()), nullptr);
  // The active image's series in another frame of reference: no line.
  CSequence elsewhere;
  elsewhere.General().CreationRecord().hasKeyValues = true;
  elsewhere.General().CreationRecord().keyValues[L"Frame Of Reference"] = L"1.2.3.9";
  sagittal->SetOwnerSeries(&elsewhere);
  EXPECT_TRUE(DiffersInFrameOfReference(*axial, *sagittal));
  EXPECT_EQ(axial->GetActiveCrossReference(sagittal.get()), nullptr);
  // Back in the common series, so the next checks depend on the label alone. It also keeps the
  // envelope from pointing at elsewhere, which is destroyed before it.
  sagittal->SetOwnerSeries(&series);
  // Curved images give a record of validity 0; another study the empty record.
  sagittal->SetReformatLabel(L"Curved");
  EXPECT_FALSE(sagittal->GetCrossReference(*axial).set);
  EXPECT_EQ(sagittal->GetActiveCrossReference(axial.get()), nullptr);
  CStudy* other = study.GetStudy();
  axial2->SetStudy(other);
  EXPECT_FALSE(axial->GetCrossReference(*axial2).set);
}

}  // namespace
