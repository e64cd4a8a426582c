// Slice pixels through the real pixel functions: rendering through the window into the bitmap,
// the render rule, pins, the local copy, the automatic window and region statistics.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <filesystem>

#include "platform/base/folders.h"
#include "platform/base/sysinfo.h"
#include "platform/base/text.h"
#include "platform/ipc/process.h"
#include "viewer/cache/file_cache.h"
#include "viewer/cache/file_info.h"
#include "viewer/foundation/control_file.h"
#include "viewer/foundation/control_section.h"
#include "viewer/model/modality.h"
#include "viewer/model/slice.h"

namespace {

// The limit for a load in Fixture::Load, so a load that never ends fails the test instead of
// hanging it.
constexpr DWORD kWait = 20000;

// A scratch folder per test, removed with the object.
struct ScratchDir {
  // Works only inside a running test, whose names make up the path. The process id keeps parallel
  // runs apart, and anything left under the same name is removed before the folder is made.
  ScratchDir() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    path = plat::TempDir() / (std::string("zor_slice_") + std::to_string(plat::ProcessId()) +
                              "_" + info->test_suite_name() + "_" + info->name());
    std::filesystem::remove_all(path);
    std::filesystem::create_directories(path);
  }
  // The error_code form does not throw on a file system error, which would end the program if it
  // left a destructor. The tests declare the folder first, so it goes last, after the fixture and
  // its slices.
  ~ScratchDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  operator const std::filesystem::path&() const { return path; }
  std::filesystem::path operator/(const std::string& name) const { return path / name; }
  std::filesystem::path path;
};

// The assertion leaves this helper but not the calling test. An empty vector makes an empty file
// without passing fwrite a pointer that may be null.
void WriteBytes(const std::filesystem::path& p, const std::vector<std::uint8_t>& bytes) {
  std::FILE* f = std::fopen(p.string().c_str(), "wb");
  ASSERT_NE(f, nullptr);
  if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

// Copies the layer's bytes while the view is held. A layer without data gives an empty vector.
std::vector<std::uint8_t> Bytes(CLayer* layer) {
  ILayer::CView view(layer);
  const std::uint8_t* d = view.GetData();
  return d ? std::vector<std::uint8_t>(d, d + layer->GetSize()) : std::vector<std::uint8_t>();
}

std::vector<std::uint8_t> Samples16(const std::vector<std::uint16_t>& values) {
  std::vector<std::uint8_t> out;
  for (auto v : values) {
    // Low byte first: 1000, which is 0x03E8, becomes E8 03.
    out.push_back(static_cast<std::uint8_t>(v & 0xFF));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
  }
  return out;
}

// A slice served by the test's cache.
class CTestSlice : public CSlice {
 public:
  // Registers a static function with this object as its context, so the notices can be counted per
  // slice. The cache is borrowed and has to outlive the slice.
  CTestSlice(const SServerZavazuInfo& location, IFileCache* cache) : CSlice(location), m_cache(cache) {
    AddChangeListener(&CTestSlice::Changed, this);
  }
  // Done here and not left to the base class: once this destructor ends, the counters are gone and
  // GetCache() no longer reaches the override below.
  ~CTestSlice() override { UnregisterLoadNotify(); }
  // Atomic, so that notices arriving on another thread can be counted while the test runs.
  std::atomic<int> loadedNotices{0}, progressNotices{0};

 protected:
  IFileCache* GetCache() override { return m_cache; }

 private:
  static void Changed(void* context, CSlice*, bool loaded) {
    auto* self = static_cast<CTestSlice*>(context);
    (loaded ? self->loadedNotices : self->progressNotices)++;
  }
  IFileCache* m_cache;
};

// Holds the cache, the control loader and the location that a test's slices depend on. Slices are
// given pointers to the first two, so they must be gone before the fixture is.
struct Fixture {
  explicit Fixture(const std::filesystem::path& root) {
    location.transportKind = TRANSPORT_LOCAL_FILES;
    // For local files the server name is the folder itself, so the Image File names in the
    // sections resolve to what WriteBytes put there.
    location.server = plat::Utf8ToWide(root.string());
    cache = std::make_unique<CFileCache>(location, 0);
  }
  std::unique_ptr<CTestSlice> Slice(const std::wstring& lines, int index = 0) {
    // Section numbers start at 1 while imageIndex starts at 0: index 1 reads [IMAGE#1#2]. Slices
    // of one fixture share the loader, so each needs an index of its own.
    loader.LoadControlStream(L"[IMAGE#1#" + std::to_wstring(index + 1) + L"]\n" + lines, false);
    auto slice = std::make_unique<CTestSlice>(location, cache.get());
    SImageIdentity id;
    id.loader = &loader;
    id.frameOffset = 0;
    id.imageIndex = index;
    slice->InitFromImageSection(id);
    return slice;
  }
  // Loads and waits for the record; true when the load event came.
  static bool Load(CSlice& slice) {
    // A refused start returns at once without waiting. The result tells of the load event and not
    // of the pixels; the test of a broken file ignores it and asks ErrorLoadingSlice() instead.
    if (!slice.StartLoadImage(4)) return false;
    CFileInfo* record = slice.GetFileInfo();
    return record && record->WaitForLoad(kWait);
  }

  SServerZavazuInfo location;
  std::unique_ptr<CFileCache> cache;
  CBasicConfigFileLoader loader;
};

// Bitmap row y (bottom-up, as the DIB section holds it) of an 8-bit bitmap.
std::vector<std::uint8_t> BitmapRow(SliceBitmap* b, int y) {
  const int w = b->Header().biWidth;
  // Rows of a DIB are padded to multiples of 4 bytes: 2 pixels take 4 bytes, 5 take 8. The padding
  // is not returned.
  const std::size_t stride = (static_cast<std::size_t>(w) + 3) / 4 * 4;
  const std::vector<std::uint8_t> bytes = b->CopyBits();
  // Too few bytes give an empty row, so the comparison fails instead of reading past the end.
  if (bytes.size() < (y + 1) * stride) return {};
  const std::uint8_t* row = bytes.data() + y * stride;
  return std::vector<std::uint8_t>(row, row + w);
}

// Marks the palette as manual so that the window given here is used; an automatic one would be
// replaced by a window from the histogram.
SPalette Manual(double low, double high) {
  SPalette p(low, high);
  p.SetManual();
  p.SetWindow(low, high);
  return p;
}

// Describes 2 x 4 pixels of one byte, so img.raw must hold 8 bytes.
const wchar_t* const kGrey8 =
    L"Rows=2\nColumns=4\nBits Allocated=8\nBits Stored=8\nPixel Representation=0\n"
    L"Photometric Interpretation=MONOCHROME2\nImage File=img.raw\n";

}  // namespace

TEST(SlicePixels, RendersThroughTheWindowBottomUpAndKeepsTheBitmap) {
  const ScratchDir dir;
  // Top row 0 50 100 150, bottom row 200 250 255 10.
  WriteBytes(dir / "img.raw", {0, 50, 100, 150, 200, 250, 255, 10});
  Fixture f(dir);
  auto slice = f.Slice(kGrey8);
  ASSERT_TRUE(Fixture::Load(*slice));
  // The full 8-bit range, through which the pixels come out as stored.
  slice->SetPalette(Manual(0, 255));
  // The bitmap belongs to the slice. The test fetches the pointer again after a change instead of
  // keeping the old one.
  SliceBitmap* b = slice->GetDisplayBitmap();
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(slice->GetRenderCount(), 1);
  EXPECT_EQ(b->Header().biBitCount, 8);
  // The first section row is the image's bottom row.
  EXPECT_EQ(BitmapRow(b, 0), (std::vector<std::uint8_t>{200, 250, 255, 10}));
  EXPECT_EQ(BitmapRow(b, 1), (std::vector<std::uint8_t>{0, 50, 100, 150}));
  // Nothing changed: the same bitmap, not rendered again.
  EXPECT_EQ(slice->GetDisplayBitmap(), b);
  EXPECT_EQ(slice->GetRenderCount(), 1);

  // A narrower window: 0 at or below low, 255 at or above high, linear between.
  slice->SetPalette(Manual(100, 200));
  b = slice->GetDisplayBitmap();
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(slice->GetRenderCount(), 2);
  // 100 sits on the lower limit and gives 0. 150 gives (150 - 100) * 256 / 100 = 128.
  EXPECT_EQ(BitmapRow(b, 1), (std::vector<std::uint8_t>{0, 0, 0, 128}));
  // 200 sits on the upper limit and already gives 255; 10 is below the window.
  EXPECT_EQ(BitmapRow(b, 0), (std::vector<std::uint8_t>{255, 255, 255, 0}));

  // Inverted: white to black.
  slice->SetPalette(Manual(0, 255));
  slice->SetInverted(true);
  b = slice->GetDisplayBitmap();
  ASSERT_NE(b, nullptr);
  EXPECT_TRUE(slice->IsInverted());
  // The stored 0 now shows as 255, and the stored 255, third in the bottom row, as 0.
  EXPECT_EQ(BitmapRow(b, 1)[0], 255);
  EXPECT_EQ(BitmapRow(b, 0)[2], 0);

  // A window/level command renders again.
  const int before = slice->GetRenderCount();
  // The palette is not touched here, so the command by itself must make the kept bitmap stale.
  slice->AddWindowLevelCommand({0, 1, 5});
  ASSERT_NE(slice->GetDisplayBitmap(), nullptr);
  EXPECT_EQ(slice->GetRenderCount(), before + 1);

  // After a modifying unpin the pin count is back and the next bitmap is rendered again.
  const int pins = slice->GetPinCount();
  slice->LockPixelData();
  EXPECT_EQ(slice->GetPinCount(), pins + 1);
  slice->UnlockPixelDataModified();
  EXPECT_EQ(slice->GetPinCount(), pins);
  // Read after the unpin, so the extra render is the one caused by the next request for the
  // bitmap.
  const int afterPin = slice->GetRenderCount();
  ASSERT_NE(slice->GetDisplayBitmap(), nullptr);
  EXPECT_EQ(slice->GetRenderCount(), afterPin + 1);
  // Unloaded, nothing derived from the pixels is kept.
  slice->Unload();
  EXPECT_EQ(slice->GetPixelFunction(), nullptr);  // the format was reset with the load state
  EXPECT_TRUE(slice->GetDisplayLut().empty());
  slice.reset();
}

TEST(SlicePixels, Monochrome1ShowsWhiteToBlackAndSixteenBitWindows) {
  const ScratchDir dir;
  WriteBytes(dir / "m1.raw", {0, 255, 128, 64});
  WriteBytes(dir / "ct.raw", Samples16({0, 1000, 2000, 4095}));
  Fixture f(dir);
  auto m1 = f.Slice(L"Rows=2\nColumns=2\nBits Allocated=8\nBits Stored=8\n"
                    L"Photometric Interpretation=MONOCHROME1\nImage File=m1.raw\n", 0);
  ASSERT_TRUE(Fixture::Load(*m1));
  m1->SetPalette(Manual(0, 255));
  SliceBitmap* b = m1->GetDisplayBitmap();
  ASSERT_NE(b, nullptr);
  // Row 1 is the top row, stored 0 and 255: in MONOCHROME1 the lowest value is white. The row is
  // padded to 4 bytes, and BitmapRow returns the first two.
  EXPECT_EQ(BitmapRow(b, 1), (std::vector<std::uint8_t>{255, 0}));

  // 12 bits stored, rescale slope 1 intercept -1024: a window of 0..2000 HU in modality units.
  auto ct = f.Slice(L"Rows=1\nColumns=4\nBits Allocated=16\nBits Stored=12\n"
                    L"Pixel Representation=0\nRescale Slope=1\nRescale Intercept=-1024\n"
                    L"Photometric Interpretation=MONOCHROME2\nImage File=ct.raw\n", 1);
  ASSERT_TRUE(Fixture::Load(*ct));
  // Given in rescaled units; the renderer works on stored values and has to subtract the intercept
  // of -1024.
  ct->SetPalette(Manual(0, 2000));
  b = ct->GetDisplayBitmap();
  ASSERT_NE(b, nullptr);
  // Stored 1024..3024 is the window: 0 -> 0, 1000 -> 0, 2000 -> (976*256/2000), 4095 -> 255.
  EXPECT_EQ(BitmapRow(b, 0), (std::vector<std::uint8_t>{0, 0, 124, 255}));
  // Here the limits come back in stored units: 0 + 1024 and 2000 + 1024. 1000 lies just below the
  // window and shows black.
  EXPECT_NEAR(ct->GetDisplayLow(), 1024, 1e-9);
  EXPECT_NEAR(ct->GetDisplayHigh(), 3024, 1e-9);
  m1.reset();
  ct.reset();
}

TEST(SlicePixels, EmptyWhileWaitingErrorBitmapForFailedLoads) {
  const ScratchDir dir;
  WriteBytes(dir / "img.raw", {1, 2, 3, 4, 5, 6, 7, 8});
  WriteBytes(dir / "short.raw", {1, 2, 3});
  Fixture f(dir);
  auto waiting = f.Slice(kGrey8, 0);
  ASSERT_TRUE(Fixture::Load(*waiting));
  // The pixels are already loaded, so the null bitmap comes from the missing metadata alone.
  waiting->SetDisplayMetadataAvailable(false);
  EXPECT_EQ(waiting->GetDisplayBitmap(), nullptr);
  waiting->SetDisplayMetadataAvailable(true);
  EXPECT_NE(waiting->GetDisplayBitmap(), nullptr);

  auto broken = f.Slice(L"Rows=2\nColumns=4\nBits Allocated=8\nBits Stored=8\n"
                        L"Image File=short.raw\n", 1);
  // The result is ignored on purpose: this load is expected to fail, which the next line checks.
  Fixture::Load(*broken);
  ASSERT_TRUE(broken->ErrorLoadingSlice());
  // A failed load still gives a bitmap, unlike a waiting one. It is marked not valid and carries
  // the reason and the file name for display.
  SliceBitmap* b = broken->GetDisplayBitmap();
  ASSERT_NE(b, nullptr);
  EXPECT_FALSE(b->valid);
  EXPECT_NE(b->label.find(L"Invalid pixel data"), std::wstring::npos) << b->label;
  EXPECT_NE(b->label.find(L"short.raw"), std::wstring::npos) << b->label;
  EXPECT_DOUBLE_EQ(b->loadedFraction, 3.0 / 8) << "three of the frame's eight bytes came";
  // The error bitmap is not counted as a rendering of pixels.
  EXPECT_EQ(broken->GetRenderCount(), 0);
  waiting.reset();
  broken.reset();
}

TEST(SlicePixels, SecondaryBitmapCoverage) {
  const ScratchDir dir;
  WriteBytes(dir / "img.raw", std::vector<std::uint8_t>(8, 9));
  Fixture f(dir);
  auto slice = f.Slice(kGrey8);
  ASSERT_TRUE(Fixture::Load(*slice));
  EXPECT_TRUE(slice->NeedsSecondaryBitmap(4, 2, 0, 0, 2, 1));  // not in use
  // Holds columns 1 to 2 and both rows of a frame shown at 4 x 2.
  ASSERT_TRUE(slice->SetUpSecondaryBitmap({1, 0, 3, 2}, 4, 2));
  struct Case {
    int fw, fh, l, t, r, b;
    bool needs;
  };
  // Each case gives a frame size and the rectangle wanted from it. The held bitmap serves when the
  // frame size is the same and the rectangle lies inside 1,0,3,2. A zero size, a doubled frame
  // showing the same part, or one more column on either side calls for a new bitmap.
  const Case cases[] = {
      {4, 2, 1, 0, 3, 2, false}, {4, 2, 2, 1, 3, 2, false}, {0, 2, 1, 0, 3, 2, true},
      {4, 0, 1, 0, 3, 2, true},  {8, 4, 2, 0, 6, 4, true},  {4, 2, 0, 0, 3, 2, true},
      {4, 2, 1, 0, 4, 2, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(slice->NeedsSecondaryBitmap(c.fw, c.fh, c.l, c.t, c.r, c.b), c.needs)
        << c.fw << "," << c.fh << " " << c.l << "," << c.t << "," << c.r << "," << c.b;
  }
  // Just the part from 1 to 3 is stored, not the whole frame width of 4.
  EXPECT_EQ(slice->GetSecondaryBitmap()->Header().biWidth, 2);
  slice->InvalidateSecondaryBitmap();
  // The same rectangle was covered a moment ago, so this shows the invalidation.
  EXPECT_TRUE(slice->NeedsSecondaryBitmap(4, 2, 1, 0, 3, 2));
  slice.reset();
}

TEST(SlicePixels, LocalCopyInterleavesPlanarColourAndFollowsTheTurn) {
  const ScratchDir dir;
  // Two pixels, planes R R G G B B.
  WriteBytes(dir / "planar.raw", {10, 11, 20, 21, 30, 31});
  WriteBytes(dir / "packed.raw", {10, 20, 30, 11, 21, 31});
  WriteBytes(dir / "grey.raw", {1, 2, 3, 4, 5, 6});
  Fixture f(dir);
  auto planar = f.Slice(L"Rows=1\nColumns=2\nBits Allocated=8\nBits Stored=8\n"
                        L"Photometric Interpretation=RGB\nPlanar Configuration=1\n"
                        L"Image File=planar.raw\n", 0);
  ASSERT_TRUE(Fixture::Load(*planar));
  ASSERT_TRUE(planar->ConnectToCache(false));
  ASSERT_TRUE(planar->RefreshProcessedPixels());
  // The first pixel takes the first byte of each plane, 10, 20 and 30, the second the bytes after
  // them.
  EXPECT_EQ(planar->GetLocalCopy(), (std::vector<std::uint8_t>{10, 20, 30, 11, 21, 31}));
  // The cached layer keeps its planes.
  EXPECT_EQ(Bytes(planar->GetMainLayer()), (std::vector<std::uint8_t>{10, 11, 20, 21, 30, 31}));
  auto packed = f.Slice(L"Rows=1\nColumns=2\nBits Allocated=8\nBits Stored=8\n"
                        L"Photometric Interpretation=RGB\nImage File=packed.raw\n", 1);
  ASSERT_TRUE(Fixture::Load(*packed));
  ASSERT_TRUE(packed->ConnectToCache(false));
  ASSERT_TRUE(packed->RefreshLocalCopy());
  // Already interleaved, the bytes reach the copy in file order.
  EXPECT_EQ(packed->GetLocalCopy(), (std::vector<std::uint8_t>{10, 20, 30, 11, 21, 31}));
  // Colour renders as 24 bits.
  SliceBitmap* b = packed->GetDisplayBitmap();
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->Header().biBitCount, 24);

  // A grey image keeps no copy until it is turned; turned, the copy is transposed.
  auto grey = f.Slice(L"Rows=2\nColumns=3\nBits Allocated=8\nBits Stored=8\n"
                      L"Image File=grey.raw\n", 2);
  ASSERT_TRUE(Fixture::Load(*grey));
  ASSERT_TRUE(grey->ConnectToCache(false));
  ASSERT_TRUE(grey->RefreshProcessedPixels());
  // Empty means that the cached layer can be used directly.
  EXPECT_TRUE(grey->GetLocalCopy().empty());
  grey->TurnQuarter();
  // The turn needs a refresh before the copy exists. The rows 1 2 3 and 4 5 6 become 1 4, 2 5 and
  // 3 6, in memory of the slice's own.
  ASSERT_TRUE(grey->RefreshProcessedPixels());
  EXPECT_EQ(grey->GetLocalCopy(), (std::vector<std::uint8_t>{1, 4, 2, 5, 3, 6}));
  planar.reset();
  packed.reset();
  grey.reset();
}

TEST(SlicePixels, AutomaticWindowAndRegionStatistics) {
  const ScratchDir dir;
  // Top row 10 20 30 40, bottom row 50 60 70 80.
  WriteBytes(dir / "ct.raw", Samples16({10, 20, 30, 40, 50, 60, 70, 80}));
  Fixture f(dir);
  auto slice = f.Slice(L"Rows=2\nColumns=4\nBits Allocated=16\nBits Stored=16\n"
                       L"Pixel Representation=0\nImage File=ct.raw\n");
  // The region texts below take their HU unit from this modality.
  slice->SetModalityCode(MODALITY_CT);
  ASSERT_TRUE(Fixture::Load(*slice));
  ASSERT_TRUE(slice->ConnectToCache(false));
  slice->ComputePixelRange();
  EXPECT_EQ(slice->GetPixelMinimum(), 10);
  EXPECT_EQ(slice->GetPixelMaximum(), 80);
  // The requested palette is automatic: the window comes from the histogram.
  ASSERT_NE(slice->GetDisplayBitmap(), nullptr);
  // Just bounds are checked, because the automatic window may cut off some of the darkest and
  // brightest pixels.
  EXPECT_GE(slice->GetDisplayLow(), 10);
  EXPECT_LE(slice->GetDisplayHigh(), 80);
  EXPECT_LT(slice->GetDisplayLow(), slice->GetDisplayHigh());
  SPalette range;
  // With no rectangle given the whole image counts, and this window spans its full range, 10 to
  // 80.
  slice->ComputeHistogramRangeWindow(range, nullptr);
  EXPECT_EQ(range.GetLow(), 10);
  EXPECT_EQ(range.GetHigh(), 80);

  // Region texts take image rows from the top; the first two pixels of the top row.
  EXPECT_EQ(slice->GetRegionText({0, 0, 2, 1}, CSlice::kRegionStatistics, false),
            L"15 \u00b1 5 HU ");
  // Right and bottom are exclusive, so this covers 70 and 80. The deviation divides by the count:
  // sqrt((25 + 25) / 2) = 5, where dividing by count - 1 would give 7.
  EXPECT_EQ(slice->GetRegionText({2, 1, 4, 2}, CSlice::kRegionStatistics, false),
            L"75 \u00b1 5 HU ");
  SRegionStatistics stats;
  int minimum = 0, maximum = 0;
  ASSERT_TRUE(slice->GetRectStatistics({0, 0, 4, 2}, stats, &minimum, &maximum));
  EXPECT_EQ(stats.count, 8);
  // 10 + 20 + ... + 80 = 360, summed over stored values.
  EXPECT_EQ(stats.sum, 360);
  EXPECT_EQ(minimum, 10);
  EXPECT_EQ(maximum, 80);
  slice.reset();
}

TEST(SlicePixels, FreehandDistributionAndSuvStatistics) {
  const ScratchDir dir;
  WriteBytes(dir / "flat.raw", Samples16(std::vector<std::uint16_t>(64, 7)));
  WriteBytes(dir / "ramp.raw", Samples16({10, 20, 30, 40, 50, 60, 70, 80}));
  Fixture f(dir);
  auto flat = f.Slice(L"Rows=8\nColumns=8\nBits Allocated=16\nBits Stored=16\n"
                      L"Pixel Representation=0\nImage File=flat.raw\nSUV factor=2\n", 0);
  flat->SetModalityCode(MODALITY_CT);
  ASSERT_TRUE(Fixture::Load(*flat));
  ASSERT_TRUE(flat->ConnectToCache(false));

  // A contour inside the image: every pixel is 7; the caller's points stay as they were.
  CContourSpline contour;
  // A square well inside the 8 x 8 image, so the contour takes in no edge.
  const S2dPoint corners[] = {{1, 1}, {6, 1}, {6, 6}, {1, 6}};
  for (int i = 0; i < 4; ++i) contour.InsertPoint(i, corners[i]);
  contour.SetClosed(true);
  EXPECT_EQ(flat->GetFreehandText(contour, 1.0, false), L"7.0 \u00b1 0.0 HU ");
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(contour.GetPoint(i).x, corners[i].x);
    EXPECT_EQ(contour.GetPoint(i).y, corners[i].y);
  }
  // With the last argument true the text opens with a different part; just its label is compared
  // here.
  EXPECT_EQ(flat->GetFreehandText(contour, 2.0, true).substr(0, 2), L"A:");

  // Not a PET image: the attribute factor 2 multiplies; a factor of 0 is not valid.
  CSlice::SSuvStatistics suv = flat->GetSuvStatistics({4, 4}, 4, true, 5);
  EXPECT_TRUE(suv.valid);
  // The stored 7 times the factor 2 from the section. All pixels are equal, so mean and maximum
  // agree.
  EXPECT_EQ(suv.mean, 14);
  EXPECT_EQ(suv.maximum, 14);
  // No spacing: a radius of 5 pixels, clipped to the image.
  EXPECT_EQ(suv.rect, (plat::ui::Rect{0, 0, 8, 8}));
  auto ramp = f.Slice(L"Rows=2\nColumns=4\nBits Allocated=16\nBits Stored=16\n"
                      L"Pixel Representation=0\nRescale Slope=2\nRescale Intercept=-5\n"
                      L"Image File=ramp.raw\n", 1);
  ASSERT_TRUE(Fixture::Load(*ramp));
  ASSERT_TRUE(ramp->ConnectToCache(false));
  // This section has no SUV factor line, so the result is marked invalid instead of being scaled
  // by nothing.
  EXPECT_FALSE(ramp->GetSuvStatistics({2, 1}, 2, false, 3).valid);

  // The distribution covers the rescaled automatic window in 1024 bins.
  const CSlice::CPixelDistribution* d = ramp->GetPixelDistribution(nullptr);
  ASSERT_NE(d, nullptr);
  EXPECT_LT(d->low, d->high);
  // The bounds are rescaled values: stored 10 gives 2 * 10 - 5 = 15 and stored 80 gives 155.
  EXPECT_GE(d->low, 2 * 10 - 5);
  EXPECT_LE(d->high, 2 * 80 - 5);
  long long total = 0;
  for (int b : d->bins) total += b;
  EXPECT_GT(total, 0);
  // Pixels outside the automatic window fall into no bin, so the total may be below the 8 pixels
  // of the image.
  EXPECT_LE(total, 8);
  EXPECT_EQ(ramp->GetPixelDistribution(nullptr), d);  // the same rectangle: kept
  std::vector<std::int32_t> histogram;
  SPalette palette;
  int smallest = -1;
  ASSERT_TRUE(ramp->ComputeRawHistogram(histogram, palette, nullptr, smallest));
  // 0 although the darkest pixel is 10: it is the value the first bin stands for, not the image's
  // minimum. That makes the bin index equal to the stored value below.
  EXPECT_EQ(smallest, 0);
  // One bin for each 16-bit value, 2 to the 16th, in stored and not rescaled units.
  EXPECT_EQ(histogram.size(), 65536u);
  EXPECT_EQ(histogram[10], 1);
  EXPECT_EQ(histogram[80], 1);
  flat.reset();
  ramp.reset();
}

TEST(SlicePixels, EllipseStatisticsTexts) {
  const ScratchDir dir;
  WriteBytes(dir / "flat.raw", Samples16(std::vector<std::uint16_t>(100, 30)));
  Fixture f(dir);
  // Slope 2 and intercept -10 turn the stored 30 into 50, so a text built from stored values would
  // show.
  auto slice = f.Slice(L"Rows=10\nColumns=10\nBits Allocated=16\nBits Stored=16\n"
                       L"Pixel Representation=0\nRescale Slope=2\nRescale Intercept=-10\n"
                       L"Image File=flat.raw\n");
  slice->SetModalityCode(MODALITY_CT);
  ASSERT_TRUE(Fixture::Load(*slice));
  CSlice::SPlacement at;
  // Puts the ellipse at the middle of the 10 x 10 image, where radii of 3 and 2 stay clear of the
  // edges.
  at.dx = 5;
  at.dy = 5;
  CSlice::SEllipseDetail detail;
  // Every pixel is 30 stored, 50 rescaled.
  EXPECT_EQ(slice->GetEllipseStatisticsText(3, 2, 0, at, &detail), L"50 \u00b1 0.0 HU ");
  // The exact count is left open, since it depends on how edge pixels are taken; the sums below
  // are therefore checked relative to it.
  ASSERT_GE(detail.count, 2);
  EXPECT_EQ(detail.minimum, 50);
  EXPECT_EQ(detail.maximum, 50);
  EXPECT_DOUBLE_EQ(detail.sum, 50.0 * detail.count);
  // Squares are taken after rescaling: 50 * 50 = 2500 per pixel.
  EXPECT_DOUBLE_EQ(detail.sumSquares, 2500.0 * detail.count);
  // A degenerate ellipse at the origin of the placement: one pixel, the mean only.
  CSlice::SPlacement point;
  point.dx = 0;
  point.dy = 10;  // the top row, bottom-up row 0
  // A single pixel has no spread to report, so the text drops the deviation, and with it the
  // trailing space of the longer form.
  EXPECT_EQ(slice->GetEllipseStatisticsText(0, 0, 0, point), L"50 HU");
  slice.reset();
}
