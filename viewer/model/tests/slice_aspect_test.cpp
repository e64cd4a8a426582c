// Pixel-aspect correction: the line primitives and the slice's once-per-data correction of its
// cached pixels.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <numeric>

#include "platform/base/folders.h"
#include "platform/base/sysinfo.h"
#include "platform/base/text.h"
#include "platform/ipc/process.h"
#include "viewer/cache/file_cache.h"
#include "viewer/cache/file_info.h"
#include "viewer/foundation/control_file.h"
#include "viewer/foundation/control_section.h"
#include "viewer/model/slice.h"
#include "viewer/model/slice_line_zoom.h"

namespace {

constexpr DWORD kWait = 20000;

// A scratch folder per test, removed with the object.
struct ScratchDir {
  ScratchDir() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    path = plat::TempDir() / (std::string("zor_slice_") + std::to_string(plat::ProcessId()) +
                              "_" + info->test_suite_name() + "_" + info->name());
    std::filesystem::remove_all(path);
    std::filesystem::create_directories(path);
  }
  ~ScratchDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  operator const std::filesystem::path&() const { return path; }
  std::filesystem::path operator/(const std::string& name) const { return path / name; }
  std::filesystem::path path;
};

void WriteBytes(const std::filesystem::path& p, const std::vector<std::uint8_t>& bytes) {
  std::FILE* f = std::fopen(p.string().c_str(), "wb");
  ASSERT_NE(f, nullptr);
  if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

std::vector<std::uint8_t> Bytes(CLayer* layer) {
  ILayer::CView view(layer);
  const std::uint8_t* d = view.GetData();
  return d ? std::vector<std::uint8_t>(d, d + layer->GetSize()) : std::vector<std::uint8_t>();
}

std::vector<std::uint8_t> Samples16(const std::vector<std::uint16_t>& values) {
  std::vector<std::uint8_t> out;
  for (auto v : values) {
    out.push_back(static_cast<std::uint8_t>(v & 0xFF));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
  }
  return out;
}

// A slice served by the test's cache.
class CTestSlice : public CSlice {
 public:
  CTestSlice(const SServerZavazuInfo& location, IFileCache* cache) : CSlice(location), m_cache(cache) {
    AddChangeListener(&CTestSlice::Changed, this);
  }
  ~CTestSlice() override { UnregisterLoadNotify(); }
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

struct Fixture {
  explicit Fixture(const std::filesystem::path& root) {
    location.transportKind = TRANSPORT_LOCAL_FILES;
    location.server = plat::Utf8ToWide(root.string());
    cache = std::make_unique<CFileCache>(location, 0);
  }
  std::unique_ptr<CTestSlice> Slice(const std::wstring& lines, int index = 0) {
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
    if (!slice.StartLoadImage(4)) return false;
    CFileInfo* record = slice.GetFileInfo();
    return record && record->WaitForLoad(kWait);
  }

  SServerZavazuInfo location;
  std::unique_ptr<CFileCache> cache;
  CBasicConfigFileLoader loader;
};

std::vector<std::uint16_t> Ramp16(int n, int from, int step) {
  std::vector<std::uint16_t> v(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) v[i] = static_cast<std::uint16_t>(from + i * step);
  return v;
}

}  // namespace

TEST(SliceAspect, RowsShrinkToCentredResampledSamples) {
  // Two rows of 512: each becomes 256 resampled samples centred between 128 zeros each side.
  std::vector<std::uint16_t> rows = Ramp16(512, 1000, 2);
  const auto second = Ramp16(512, 3000, 2);
  rows.insert(rows.end(), second.begin(), second.end());
  ZoomRows16(rows.data(), 512, 2, 0.5, true);
  for (int r = 0; r < 2; ++r) {
    const std::uint16_t* row = rows.data() + r * 512;
    const int base = r == 0 ? 1000 : 3000;
    for (int i = 0; i < 128; ++i) ASSERT_EQ(row[i], 0) << i;
    for (int i = 384; i < 512; ++i) ASSERT_EQ(row[i], 0) << i;
    // First and last destination samples fall on the first and last source samples; a ramp
    // stays a ramp (cubic interpolation is exact on it, up to the integer weights).
    EXPECT_EQ(row[128], base);
    EXPECT_EQ(row[383], base + 511 * 2);
    for (int i = 129; i < 384; ++i) {
      const double expected = base + 2.0 * 511.0 / 255.0 * (i - 128);
      ASSERT_NEAR(row[i], expected, 3.0) << i;
    }
  }
}

TEST(SliceAspect, ColumnsShrinkCentredWithFill) {
  // 3 columns of 512 rows, x = 0.75: 384 resampled rows, 64 rows of fill above and below.
  const int w = 3, h = 512;
  std::vector<std::uint8_t> img(static_cast<std::size_t>(w) * h);
  for (int r = 0; r < h; ++r) {
    for (int c = 0; c < w; ++c) img[r * w + c] = static_cast<std::uint8_t>(c * 40 + r / 8);
  }
  ZoomColumns8(img.data(), w, h, 0.75, 7, true);
  for (int c = 0; c < w; ++c) {
    for (int r = 0; r < 64; ++r) ASSERT_EQ(img[r * w + c], 7) << r;
    for (int r = 448; r < h; ++r) ASSERT_EQ(img[r * w + c], 7) << r;
    EXPECT_EQ(img[64 * w + c], c * 40);
    EXPECT_EQ(img[447 * w + c], c * 40 + 511 / 8);
    for (int r = 65; r < 447; ++r) {
      // The source is a staircase (r / 8) and the division truncates: up to 2 below the line.
      const double line = c * 40 + 511.0 / 383.0 * (r - 64) / 8.0;
      ASSERT_NEAR(img[r * w + c], line - 1.0, 1.2) << r;
    }
  }
}

TEST(SliceAspect, FactorsOfOneAndShortLinesAndSignedness) {
  // A factor of 1 (or more) changes nothing.
  std::vector<std::uint8_t> same = {1, 2, 3, 4, 5, 6};
  const auto before = same;
  ZoomRows8(same.data(), 3, 2, 1.0);
  ZoomColumns8(same.data(), 3, 2, 1.5, 0);
  EXPECT_EQ(same, before);

  // Lines shorter than the four taps read nothing past their end.
  struct Case {
    std::vector<std::uint8_t> in;
    double x;
    std::vector<std::uint8_t> out;
  };
  const Case cases[] = {
      {{9, 4}, 0.5, {9, 0}},
      {{9, 4, 5}, 0.5, {0, 9, 0}},
      {{10, 20, 30, 40}, 0.5, {0, 10, 40, 0}},
      {{10, 20, 30, 40, 50}, 0.2, {0, 0, 10, 0, 0}},
  };
  for (const auto& c : cases) {
    auto row = c.in;
    ZoomRows8(row.data(), static_cast<int>(row.size()), 1, c.x, true);
    EXPECT_EQ(row, c.out) << c.in.size();
    auto column = c.in;
    ZoomColumns8(column.data(), 1, static_cast<int>(column.size()), c.x, 0, true);
    EXPECT_EQ(column, c.out) << c.in.size();
  }

  // Unsigned samples across 32768 interpolate as numbers, not as signed wrap-arounds.
  auto across = Ramp16(64, 32000, 25);
  ZoomRows16(across.data(), 64, 1, 0.5, true);
  for (int i = 17; i < 48; ++i) ASSERT_GE(across[i], across[i - 1]) << i;
  EXPECT_EQ(across[16], 32000);
  EXPECT_EQ(across[47], 32000 + 63 * 25);
  // Signed samples keep their sign: a ramp from -100 upward.
  std::vector<std::uint16_t> negative = Ramp16(8, -100, 30);
  ZoomRows16(negative.data(), 8, 1, 0.5, false);
  EXPECT_EQ(static_cast<std::int16_t>(negative[2]), -100);
  EXPECT_EQ(static_cast<std::int16_t>(negative[5]), -100 + 7 * 30);
}

TEST(SliceAspect, CorrectsTheCachedPixelsOncePerProcessedData) {
  const ScratchDir dir;
  // 4 columns, 2 rows.
  WriteBytes(dir / "img.raw", {10, 20, 30, 40, 50, 60, 70, 80});
  WriteBytes(dir / "col.raw", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16});
  WriteBytes(dir / "rgb.raw", std::vector<std::uint8_t>(4 * 2 * 3, 50));
  Fixture f(dir);
  auto slice =
      f.Slice(L"Rows=2\nColumns=4\nBits Allocated=8\nBits Stored=8\nImage File=img.raw\n", 0);
  ASSERT_TRUE(Fixture::Load(*slice));
  ASSERT_TRUE(slice->ConnectToCache(false));
  CFileInfo* record = slice->GetFileInfo();
  ASSERT_NE(record, nullptr);
  EXPECT_FALSE(record->IsImageDataAltered());
  slice->CorrectAspect(1, 2);  // rows to half
  EXPECT_TRUE(record->IsImageDataAltered());
  EXPECT_EQ(Bytes(slice->GetMainLayer()), (std::vector<std::uint8_t>{0, 10, 40, 0, 0, 50, 80, 0}));
  EXPECT_EQ(slice->GetWidth(), 4);
  slice->CorrectAspect(1.0, 2.0);  // the mark is set: nothing shrinks again
  EXPECT_EQ(Bytes(slice->GetMainLayer()), (std::vector<std::uint8_t>{0, 10, 40, 0, 0, 50, 80, 0}));
  // New processed data clear the mark.
  slice->ProcessFinished(slice->GetMainLayer());
  EXPECT_FALSE(record->IsImageDataAltered());

  // Columns: 4 columns of 4 rows by one half, centred; equal terms set the mark only.
  auto columns =
      f.Slice(L"Rows=4\nColumns=4\nBits Allocated=8\nBits Stored=8\nImage File=col.raw\n", 1);
  ASSERT_TRUE(Fixture::Load(*columns));
  ASSERT_TRUE(columns->ConnectToCache(false));
  columns->CorrectAspect(3, 3);
  EXPECT_TRUE(columns->GetFileInfo()->IsImageDataAltered());
  const auto original = Bytes(columns->GetMainLayer());
  EXPECT_EQ(original[0], 1);
  columns->GetFileInfo()->SetImageDataAltered(false);
  columns->CorrectAspect(4.0, 2.0);
  EXPECT_EQ(Bytes(columns->GetMainLayer()),
            (std::vector<std::uint8_t>{0, 0, 0, 0, 1, 2, 3, 4, 13, 14, 15, 16, 0, 0, 0, 0}));

  // 16-bit unsigned samples above 32767.
  WriteBytes(dir / "w16.raw", Samples16({40000, 41000, 42000, 43000}));
  auto wide = f.Slice(
      L"Rows=1\nColumns=4\nBits Allocated=16\nBits Stored=16\nPixel Representation=0\n"
      L"Image File=w16.raw\n",
      3);
  ASSERT_TRUE(Fixture::Load(*wide));
  ASSERT_TRUE(wide->ConnectToCache(false));
  wide->CorrectAspect(1, 2);
  EXPECT_EQ(Bytes(wide->GetMainLayer()), Samples16({0, 40000, 43000, 0}));

  // A colour image is never shrunk.
  auto colour = f.Slice(
      L"Rows=2\nColumns=4\nBits Allocated=8\nBits Stored=8\nSamples per Pixel=3\n"
      L"Photometric Interpretation=RGB\nImage File=rgb.raw\n",
      2);
  ASSERT_TRUE(Fixture::Load(*colour));
  ASSERT_TRUE(colour->ConnectToCache(false));
  ASSERT_TRUE(colour->IsColor());
  colour->CorrectAspect(1, 2);
  EXPECT_EQ(Bytes(colour->GetMainLayer()), std::vector<std::uint8_t>(24, 50));

  slice.reset();
  columns.reset();
  colour.reset();
  wide.reset();
}
