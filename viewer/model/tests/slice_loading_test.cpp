// The slice's side of the load protocol, against the real file cache on a temporary folder.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "platform/base/folders.h"
#include "platform/base/sysinfo.h"
#include "platform/base/text.h"
#include "platform/ipc/process.h"
#include "viewer/cache/file_cache.h"
#include "viewer/cache/file_info.h"
#include "viewer/foundation/control_file.h"
#include "viewer/foundation/control_section.h"
#include "viewer/model/slice.h"

namespace {

constexpr DWORD kWait = 20000;

// A scratch folder per test, removed with the object.
struct ScratchDir {
  ScratchDir() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    path = plat::TempDir() / (std::string("zor_slice_") + std::to_string(plat::ProcessId()) +
                              "_" + info->test_suite_name() + "_" + info->name());
    // Clears what an earlier process with the same id may have left, so that each test starts with
    // an empty folder.
    std::filesystem::remove_all(path);
    std::filesystem::create_directories(path);
  }
  // The error_code form does not throw on a failed removal, which matters in a destructor. Tests
  // declare the folder before the cache, so the cache is gone by then.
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
  // An empty vector still creates the file; the write is skipped because data() may be null.
  if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

std::vector<std::uint8_t> Bytes(CLayer* layer) {
  // The bytes are copied while the view is open, so the result stays usable after it closes. A
  // layer without data gives an empty vector.
  ILayer::CView view(layer);
  const std::uint8_t* d = view.GetData();
  return d ? std::vector<std::uint8_t>(d, d + layer->GetSize()) : std::vector<std::uint8_t>();
}

std::vector<std::uint8_t> Samples16(const std::vector<std::uint16_t>& values) {
  std::vector<std::uint8_t> out;
  for (auto v : values) {
    // Low byte first, as the raw files hold 16-bit samples: 0xF123 becomes 23 F1.
    out.push_back(static_cast<std::uint8_t>(v & 0xFF));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
  }
  return out;
}

// A slice served by the test's cache.
class CTestSlice : public CSlice {
 public:
  CTestSlice(const SServerZavazuInfo& location, IFileCache* cache) : CSlice(location), m_cache(cache) {
    // Registered in the constructor, before a load can start, so that no notice is missed.
    AddChangeListener(&CTestSlice::Changed, this);
  }
  // Must happen in this destructor: by the time the base destructor runs, the counters and the
  // GetCache override are gone, and a late delivery would reach a half-destroyed slice.
  ~CTestSlice() override { UnregisterLoadNotify(); }
  // Atomic because the cache threads raise the counts while the test thread reads them.
  std::atomic<int> loadedNotices{0}, progressNotices{0};

 protected:
  IFileCache* GetCache() override { return m_cache; }

 private:
  // Static, since a listener is a plain function with a context pointer; the context brings back
  // the slice.
  static void Changed(void* context, CSlice*, bool loaded) {
    auto* self = static_cast<CTestSlice*>(context);
    (loaded ? self->loadedNotices : self->progressNotices)++;
  }
  IFileCache* m_cache;
};

// Bundles a cache on the scratch folder with the loader for the control texts. The slices it hands
// out use both, so a test must let them go before the fixture.
struct Fixture {
  explicit Fixture(const std::filesystem::path& root) {
    location.transportKind = TRANSPORT_LOCAL_FILES;
    // The location has to be complete before the cache is made from it.
    location.server = plat::Utf8ToWide(root.string());
    cache = std::make_unique<CFileCache>(location, 0);
  }
  std::unique_ptr<CTestSlice> Slice(const std::wstring& lines, int index = 0) {
    // Section numbers start at 1 and image indices at 0, so index 0 reads [IMAGE#1#1].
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
    // False covers three cases: the load was refused, there is no file record, or the load event
    // did not come within the wait.
    if (!slice.StartLoadImage(4)) return false;
    CFileInfo* record = slice.GetFileInfo();
    return record && record->WaitForLoad(kWait);
  }

  SServerZavazuInfo location;
  std::unique_ptr<CFileCache> cache;
  CBasicConfigFileLoader loader;
};

const wchar_t* const kGrey12 =
    L"Rows=2\nColumns=3\nBits Allocated=16\nBits Stored=12\nPixel Representation=0\n"
    L"Photometric Interpretation=MONOCHROME2\nImage File=ct.raw\n";

TEST(SliceLoading, LoadsThroughTheCacheAndMasksStoredBits) {
  const ScratchDir dir;
  // The file holds exactly one frame: 2 rows of 3 samples of 2 bytes, 12 bytes in all.
  WriteBytes(dir / "ct.raw", Samples16({0xF123, 0x1123, 0x0FFF, 0xFFFF, 0xF000, 0x0001}));
  Fixture f(dir);
  auto slice = f.Slice(kGrey12);
  ASSERT_TRUE(Fixture::Load(*slice));
  // Only samples whose four top bits are all set are masked at 12 bits stored.
  EXPECT_EQ(Bytes(slice->GetFileInfo()->GetHeaderLayer()),
            Samples16({0x0123, 0x1123, 0x0FFF, 0x0FFF, 0x0000, 0x0001}));
  EXPECT_TRUE(slice->IsProcessed());
  EXPECT_EQ(slice->loadedNotices, 1);
  EXPECT_FALSE(slice->ErrorLoadingSlice());
  EXPECT_TRUE(slice->ConnectToCache(true));
  EXPECT_TRUE(slice->IsReadyToDisplay());
  // The frame is 12 bytes because its rows are packed; rows padded to 4 bytes would make 16.
  EXPECT_EQ(slice->GetBitmapHeader().biSizeImage, 12u);
  EXPECT_TRUE(slice->IsMainLayerLoaded());
  EXPECT_TRUE(slice->HasCompleteFileData());
  bool onScreen = false, both = false;
  slice->SetVisibilityFlags(1, true);
  slice->GetFileInfo()->GetCombinedFlags(&onScreen, &both);
  EXPECT_TRUE(onScreen);
  EXPECT_TRUE(both);  // the slice registered for notifications
  slice.reset();  // before the cache
}

TEST(SliceLoading, MasksEveryTenAndEightBitSampleByItsRule) {
  // The rule depends on the bits stored. At 10 and 12 a sample is masked when all bits above are
  // set: 0xFC01 becomes 0x0001, but 0xF801 has bit 10 clear and stays. At 14 the upper two bits
  // are always cleared, so 0x4001 becomes 0x0001. At 16 nothing changes.
  struct Case {
    const wchar_t* lines;
    std::vector<std::uint16_t> in, out;
  };
  const Case cases[] = {
      {L"Bits Stored=10\n", {0xFC01, 0xF801, 0x03FF}, {0x0001, 0xF801, 0x03FF}},
      {L"Bits Stored=14\n", {0xFFFF, 0x4001, 0x3FFF}, {0x3FFF, 0x0001, 0x3FFF}},
      {L"Bits Stored=16\n", {0xFFFF, 0x4001, 0x3FFF}, {0xFFFF, 0x4001, 0x3FFF}},
      {L"Bits Stored=12\nOverlays Storage=inPixelData\n", {0xF123, 0x7123, 0x0123},
       {0x0123, 0x7123, 0x0123}},
  };
  int n = 0;
  const ScratchDir scratch;
  for (const auto& c : cases) {
    // The cases reuse one file name, so each gets its own folder and its own cache.
    const auto dir = scratch / std::to_string(n++);
    std::filesystem::create_directories(dir);
    WriteBytes(dir / "img.raw", Samples16(c.in));
    Fixture f(dir);
    auto slice = f.Slice(std::wstring(L"Rows=1\nColumns=3\nBits Allocated=16\nImage File=img.raw\n") +
                         c.lines);
    ASSERT_TRUE(Fixture::Load(*slice)) << c.lines;
    EXPECT_EQ(Bytes(slice->GetFileInfo()->GetHeaderLayer()), Samples16(c.out)) << c.lines;
  }
}

TEST(SliceLoading, OrientedPixelCopies) {
  const ScratchDir dir;
  // 3 columns, 2 rows: 1 2 3 / 4 5 6.
  WriteBytes(dir / "img.raw", {1, 2, 3, 4, 5, 6});
  Fixture f(dir);
  auto slice = f.Slice(L"Rows=2\nColumns=3\nBits Allocated=8\nBits Stored=8\nImage File=img.raw\n");
  EXPECT_TRUE(slice->GetOrientedPixelCopy().empty());  // nothing loaded
  ASSERT_TRUE(Fixture::Load(*slice));
  // The copy is taken from the cached pixels, so the slice connects to its record first.
  ASSERT_TRUE(slice->ConnectToCache(false));
  EXPECT_EQ(slice->GetOrientedPixelCopy(), (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6}));
  slice->FlipHorizontally();
  EXPECT_EQ(slice->GetOrientedPixelCopy(), (std::vector<std::uint8_t>{3, 2, 1, 6, 5, 4}));
  // Undoes the flip, so that the quarter turn starts from the order in the file.
  slice->ResetOrientation();
  slice->TurnQuarter();  // the table step: one turn and a horizontal flip
  EXPECT_EQ(slice->GetPixelOrientation().GetText(), L"1, 0, 1");
  // Transposed (2 columns, 3 rows: 1 4 / 2 5 / 3 6), then mirrored.
  EXPECT_EQ(slice->GetOrientedPixelCopy(), (std::vector<std::uint8_t>{4, 1, 5, 2, 6, 3}));
  slice.reset();
}

TEST(SliceLoading, ShortOrLongFramesAndFailedLoadsAreLoadErrors) {
  const ScratchDir dir;
  WriteBytes(dir / "short.raw", std::vector<std::uint8_t>(11, 1));  // one byte short
  WriteBytes(dir / "long.raw", std::vector<std::uint8_t>(14, 1));   // one sample too many
  WriteBytes(dir / "odd.raw", std::vector<std::uint8_t>(13, 1));    // one byte over: one frame
  Fixture f(dir);
  struct Case {
    // Two rows of three 16-bit samples need 12 bytes. One spare byte is tolerated, as it makes no
    // whole sample, but 14 bytes hold a seventh sample and are refused.
    const wchar_t* file;
    const wchar_t* error;  // null: none
  };
  const Case cases[] = {{L"short.raw", L"Invalid pixel data"},
                        {L"long.raw", L"Invalid pixel data"},
                        {L"odd.raw", nullptr},
                        {L"missing.raw", L""}};
  int index = 0;
  for (const auto& c : cases) {
    std::wstring lines = L"Rows=2\nColumns=3\nBits Allocated=16\nBits Stored=16\nImage File=";
    // The slices share one cache and one loader, so each case gets its own image index.
    auto slice = f.Slice(lines + c.file + L"\n", index++);
    // The result is ignored, since most of these loads are meant to end in an error.
    Fixture::Load(*slice);
    EXPECT_EQ(slice->ErrorLoadingSlice(), c.error != nullptr) << c.file;
    if (c.error && *c.error) {
      EXPECT_EQ(slice->GetLoadErrorText(), c.error) << c.file;
      // The error is recorded on the shared layer too, not just in the slice.
      EXPECT_EQ(slice->GetFileInfo()->GetHeaderLayer()->GetErrorCode(), -1);
      EXPECT_FALSE(slice->IsReadyToDisplay());
      EXPECT_EQ(slice->loadedNotices, 0) << c.file;
    }
    if (!c.error) {
      EXPECT_EQ(slice->loadedNotices, 1);
    }
  }
}

TEST(SliceLoading, DeferredProcessingIsReplayedOnceWhenTheHeaderArrives) {
  const ScratchDir dir;
  // One YBR_FULL pixel per case: grey, and a saturated blue-ish colour.
  const std::vector<std::uint8_t> ybr = {128, 128, 128, 29, 255, 107};
  WriteBytes(dir / "us.raw", ybr);
  Fixture f(dir);
  // Without Bits Allocated and Bits Stored the slice cannot process its pixels yet and waits for
  // them.
  auto slice = f.Slice(L"Rows=1\nColumns=2\nPhotometric Interpretation=YBR_FULL\nImage File=us.raw\n");
  ASSERT_TRUE(slice->IsWaitingForDisplayMetadata());
  ASSERT_TRUE(Fixture::Load(*slice));
  EXPECT_FALSE(slice->IsProcessed());
  CLayer* header = slice->GetFileInfo()->GetHeaderLayer();
  // The load is complete, but the layer must still hold the raw YBR bytes, because the conversion
  // works in place and waits for the missing attributes.
  EXPECT_EQ(Bytes(header), ybr);
  EXPECT_EQ(slice->GetDisplayBitmapWaiting(), true);

  // The header store fills in the bits, then the cache reports the header.
  CControlSectionModel* section = slice->GetAttributeSection();
  // The entries must be in the section before the slice is told, since SetDisplayMetadataReady
  // runs the deferred processing at once.
  section->AddEntry(L"Bits Allocated", 8);
  section->AddEntry(L"Bits Stored", 8);
  slice->SetDisplayMetadataReady(0, 1);  // ignored: sequence number 0
  EXPECT_TRUE(slice->IsWaitingForDisplayMetadata());
  slice->SetDisplayMetadataReady(3, 1);
  EXPECT_FALSE(slice->IsWaitingForDisplayMetadata());
  EXPECT_TRUE(slice->IsProcessed());
  EXPECT_EQ(slice->loadedNotices, 1);
  // For Y 29, Cb 255, Cr 107: red is 29 - 1.402 * 21, just below 0 and cut to 0; green comes out
  // near 0; blue is 29 + 1.772 * 127 = 254, within the tolerance of 255.
  const std::vector<std::uint8_t> rgb = {128, 128, 128, 0, 0, 255};
  const auto once = Bytes(header);
  for (std::size_t i = 0; i < rgb.size(); ++i) {
    EXPECT_NEAR(once[i], rgb[i], 2) << i;
  }
  // A further replay request finds nothing pending: the pixels are converted once.
  slice->ProcessPending();
  EXPECT_EQ(Bytes(header), once);
  EXPECT_EQ(slice->loadedNotices, 1);
  slice.reset();
}

// Runs a tool and waits for it; true when it ended with 0.
bool RunTool(const std::string& program, const std::vector<std::filesystem::path>& args,
             const std::filesystem::path& directory) {
  plat::ProcessStart start;
  start.program = program;
  for (const auto& a : args) start.args.push_back(a.wstring());
  // The tools run inside the scratch folder, so the tests can pass bare file names.
  start.directory = directory;
  plat::Process process;
  if (process.Start(start) != ERROR_SUCCESS || process.Wait(60000) != WAIT_OBJECT_0) return false;
  // Starts as a failure, so an exit code that is never filled in does not count as success.
  DWORD code = 1;
  process.GetExitCode(&code);
  return code == 0;
}

std::vector<std::uint8_t> ReadFile(const std::filesystem::path& p) {
  std::vector<std::uint8_t> out(std::filesystem::file_size(p));
  std::FILE* f = std::fopen(p.string().c_str(), "rb");
  if (f) {
    // A short read gives an empty vector, which the size check in the test then catches.
    if (std::fread(out.data(), 1, out.size(), f) != out.size()) out.clear();
    std::fclose(f);
  }
  return out;
}

TEST(SliceLoading, YbrPixelsShowAsDcmdjpegsRgb) {
  // A colour JPEG made into DICOM by img2dcm, decompressed by dcmdjpeg once without colour
  // conversion (YBR_FULL) and once to RGB; the slice converts the YBR pixels when they arrive.
  const ScratchDir dir;
  const int w = 16, h = 8;
  std::string ppm = "P6\n16 8\n255\n";
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      // The pattern varies smoothly and each channel stays within a byte: at most 240, 224 and
      // 176.
      ppm += static_cast<char>(x * 16);
      ppm += static_cast<char>((y * 32) & 0xFF);
      ppm += static_cast<char>((x + y) * 8);
    }
  }
  WriteBytes(dir / "in.ppm", std::vector<std::uint8_t>(ppm.begin(), ppm.end()));
  // The shell is needed for the redirection into in.jpg.
  ASSERT_TRUE(RunTool("sh", {"-c", "pnmtojpeg in.ppm > in.jpg"}, dir));
  ASSERT_TRUE(RunTool("img2dcm", {"in.jpg", "c.dcm"}, dir));
  ASSERT_TRUE(RunTool("dcmdjpeg", {"+cn", "c.dcm", "ybr.dcm"}, dir));
  ASSERT_TRUE(RunTool("dcmdjpeg", {"c.dcm", "rgb.dcm"}, dir));
  // Each dump gets its own folder for the raw pixel file that dcmdump +W writes.
  std::filesystem::create_directories(dir / "y");
  std::filesystem::create_directories(dir / "r");
  ASSERT_TRUE(RunTool("dcmdump", {"-q", "+W", "y", "ybr.dcm"}, dir));
  ASSERT_TRUE(RunTool("dcmdump", {"-q", "+W", "r", "rgb.dcm"}, dir));
  const auto rgb = ReadFile(dir / "r" / "rgb.dcm.0.raw");
  ASSERT_EQ(rgb.size(), static_cast<std::size_t>(w * h * 3));
  // Moved to the folder the cache serves, under the name given as Image File below.
  std::filesystem::rename(dir / "y" / "ybr.dcm.0.raw", dir / "ybr.raw");

  Fixture f(dir);
  auto slice = f.Slice(L"Rows=8\nColumns=16\nBits Allocated=8\nBits Stored=8\n"
                       L"Samples Per Pixel=3\nPhotometric Interpretation=YBR_FULL\n"
                       L"Image File=ybr.raw\n");
  ASSERT_TRUE(Fixture::Load(*slice));
  EXPECT_FALSE(slice->ErrorLoadingSlice()) << plat::WideToUtf8(slice->GetLoadErrorText());
  const auto shown = Bytes(slice->GetFileInfo()->GetHeaderLayer());
  ASSERT_EQ(shown.size(), rgb.size());
  for (std::size_t i = 0; i < rgb.size(); ++i) {
    // The slice and dcmdjpeg round the colour conversion separately, so values may differ by up to
    // 2.
    ASSERT_NEAR(shown[i], rgb[i], 2) << i;
  }
  slice.reset();
}

TEST(SliceLoading, FiveHundredSlicesUnderLoadEachToldOnce) {
  const ScratchDir dir;
  constexpr int kCount = 500;
  for (int i = 0; i < kCount; ++i) {
    // The upper four bits are set and i stays below 0x1000, so masking at 12 bits leaves i itself:
    // a different, checkable value for each file.
    WriteBytes(dir / ("f" + std::to_string(i)), Samples16(std::vector<std::uint16_t>(64, 0xF000 | i)));
  }
  Fixture f(dir);
  std::vector<std::unique_ptr<CTestSlice>> slices;
  for (int i = 0; i < kCount; ++i) {
    slices.push_back(f.Slice(L"Rows=8\nColumns=8\nBits Allocated=16\nBits Stored=12\nImage File=f" +
                                 std::to_wstring(i) + L"\n",
                             i));
  }
  // Listeners attach and detach while the cache threads deliver.
  std::atomic<bool> stop{false};
  std::atomic<int> extra{0};
  auto count = [](void* c, CSlice*, bool) { static_cast<std::atomic<int>*>(c)->fetch_add(1); };
  auto notifier = std::make_unique<CSliceNotifier>();
  // The vector is complete before this thread starts and is not changed until it is joined; just
  // the listener lists inside the slices are contended.
  std::thread attacher([&] {
    while (!stop) {
      for (auto& s : slices) {
        s->AddChangeListener(count, &extra);
        s->RegisterNotifier(notifier.get());
        s->RemoveChangeListener(count, &extra);
      }
      for (auto& s : slices) s->UnregisterNotifier(notifier.get());
    }
  });
  for (auto& s : slices) ASSERT_TRUE(s->StartLoadImage(4));
  for (auto& s : slices) ASSERT_TRUE(s->GetFileInfo()->WaitForLoad(kWait));
  // A finished file load does not yet mean that the slice has processed it, so this polls for up
  // to 2000 * 5 ms. Running out of time is not an error here; the checks below would show it.
  for (int spin = 0; spin < 2000; ++spin) {
    bool all = true;
    for (auto& s : slices) all = all && s->IsProcessed();
    if (all) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  stop = true;
  // The thread uses the notifier and the slices, so it must end before either is destroyed.
  attacher.join();
  // The attacher's last pass left all slices unregistered, so they are attached again to give the
  // notifier's destructor someone to tell.
  for (auto& s : slices) s->RegisterNotifier(notifier.get());
  notifier.reset();  // every slice is told and forgets it
  for (auto& s : slices) EXPECT_EQ(s->GetNotifierCount(), 0u);
  for (int i = 0; i < kCount; ++i) {
    EXPECT_EQ(slices[i]->loadedNotices, 1) << i;
    // The low byte comes first, so for i = 300 (0x12C) the first byte is 0x2C.
    EXPECT_EQ(Bytes(slices[i]->GetFileInfo()->GetHeaderLayer())[0], i & 0xFF) << i;
  }
  slices.clear();
}

}  // namespace
