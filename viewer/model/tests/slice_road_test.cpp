// The real road: the stand-in PACS serves the sample studies over HTTPS; every image section of
// their start-up replies becomes a slice whose attributes and geometry are compared with what
// dcmdump says of the DICOM files, and whose frames, loaded through the libcurl cache, are
// compared with dcmdump +W.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/base/clock.h"
#include "platform/base/folders.h"
#include "platform/base/sysinfo.h"
#include "platform/base/text.h"
#include "platform/ipc/process.h"
#include "viewer/cache/file_info.h"
#include "viewer/foundation/control_file.h"
#include "viewer/foundation/control_section.h"
#include "viewer/model/slice.h"
#include "viewer/transports/http_common.h"
#include "viewer/transports/libcurl_cache.h"

namespace fs = std::filesystem;

namespace {

// Each name serves as an argument to the server script, as a key in ready.ini, as the stem of the
// start-up reply's .txt file and as the test parameter.
const char* const kStudies[] = {"CTPHANTOM", "MRHEAD", "USABDOMEN", "XACINE"};

// Gives an empty string when the file cannot be opened, so callers check the size or content
// instead of an error.
std::string Slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The test server and its folder, started by the first Get() and shared by all tests of the
// process, because starting it per test would be slow.
struct Road {
  static Road& Get() {
    // The object is never deleted, so the exit handler below can still use it whatever the order
    // of static destruction.
    static Road* road = [] {
      auto* r = new Road;
      // The process id keeps test programs running side by side apart; remove_all clears what an
      // earlier process with the same id may have left.
      r->dir = plat::TempDir() / ("zor_slice_road_" + std::to_string(plat::ProcessId()));
      fs::remove_all(r->dir);
      fs::create_directories(r->dir);
      plat::ProcessStart start;
      start.program = "python3";
      start.args = {(fs::path(ZOR_TEST_DATA) / "standin_road.py").wstring(),
                    fs::path(PACS_STANDIN_PROGRAM).wstring(), fs::path(ZOR_SAMPLES_DIR).wstring(),
                    r->dir.wstring()};
      for (const char* s : kStudies) start.args.push_back(plat::Utf8ToWide(s));
      if (r->process.Start(start) == ERROR_SUCCESS) {
        // Polls every 20 ms for at most 120 s. The unsigned difference stays right when the tick
        // counter wraps. After a timeout the code goes on, and SetUp reports the failure through
        // Port() being 0.
        for (std::uint32_t t0 = plat::TickCount(); plat::TickCount() - t0 < 120000; plat::Sleep(20)) {
          if (fs::exists(r->dir / "ready.ini")) break;
        }
      }
      r->ready.LoadControlFile((r->dir / "ready.ini").wstring(), false, true);
      r->expected.LoadControlFile((r->dir / "expected.ini").wstring(), false, true);
      // Asks the server to end by creating a "stop" file, and terminates it after 20 s without an
      // exit. The folder goes last because the stop file lies in it, and the error code keeps a
      // failed removal from throwing during exit.
      std::atexit([] {
        Road& q = Get();
        std::ofstream((q.dir / "stop").string()).put('\n');
        if (q.process.IsStarted() && q.process.Wait(20000) != WAIT_OBJECT_0) q.process.Terminate(1);
        std::error_code ignored;
        fs::remove_all(q.dir, ignored);
      });
      return r;
    }();
    return *road;
  }
  // 0 means that ready.ini has no "ready" section or no port in it, that is, the server did not
  // come up.
  int Port() {
    CBasicControlSection* s = ready.FindSection(L"ready");
    return s ? s->GetIntData(L"port") : 0;
  }
  std::wstring Value(const wchar_t* key) {
    CBasicControlSection* s = ready.FindSection(L"ready");
    return s ? s->GetData(key, L"") : L"";
  }

  fs::path dir;
  plat::Process process;
  CBasicConfigFileLoader ready;
  CBasicConfigFileLoader expected;
};

// A slice that loads through the test's own cache. The notification is dropped in this destructor,
// while the object is still a CRoadSlice; from the base destructor a virtual call would no longer
// reach this GetCache.
class CRoadSlice : public CSlice {
 public:
  CRoadSlice(const SServerZavazuInfo& location, IFileCache* cache) : CSlice(location), m_cache(cache) {}
  ~CRoadSlice() override { UnregisterLoadNotify(); }

 protected:
  IFileCache* GetCache() override { return m_cache; }

 private:
  // Not owned; the cache must outlive the slice.
  IFileCache* m_cache;
};

// Splits a multi-valued DICOM text at its backslashes. Empty parts are dropped, so an empty text
// gives an empty vector, which callers take as "attribute absent" and replace with a default.
std::vector<double> Numbers(const std::wstring& text) {
  std::vector<double> out;
  std::wstringstream in(text);
  std::wstring part;
  while (std::getline(in, part, L'\\')) {
    if (!part.empty()) out.push_back(std::wcstod(part.c_str(), nullptr));
  }
  return out;
}

// Any name other than these three gives -1.
int PhotometricCode(const std::wstring& name) {
  if (name == L"MONOCHROME1") return PHOTOMETRIC_MONOCHROME1;
  if (name == L"MONOCHROME2") return PHOTOMETRIC_MONOCHROME2;
  if (name == L"RGB") return PHOTOMETRIC_COLOR;
  return -1;
}

class SliceRoad : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    Road& road = Road::Get();
    ASSERT_NE(road.Port(), 0) << "the stand-in did not start";
    STransportSettings settings;
    // The certificate named in ready.ini becomes the CA file for the HTTPS transfers; it is set
    // before the cache is created.
    settings.caFile = plat::WideToUtf8(road.Value(L"cert"));
    SetTransportSettings(settings);
    const std::wstring study = plat::Utf8ToWide(GetParam());
    location.transportKind = TRANSPORT_HTTPS;
    location.server = L"127.0.0.1:" + std::to_wstring(road.Port());
    // The study's exid comes from ready.ini under the study's name; the trailing "&" lets further
    // parameters follow.
    location.imageServlet = L"getimage?exid=" + road.Value(study.c_str()) + L"&";
    location.memoryMode = 0;
    cache = std::make_unique<LibCurlCache>(location, 0);
    ASSERT_TRUE(loader.LoadControlStream(
        plat::Utf8ToWide(Slurp(road.dir / (std::string(GetParam()) + ".txt"))), false));
  }
  void TearDown() override {
    // Slices hold a plain pointer to the cache, so they must go first.
    slices.clear();
    cache.reset();
  }
  // Every image section of the reply as a slice.
  void MakeSlices() {
    for (CBasicControlSection* section : loader.FindSections(L"IMAGE#")) {
      int series = 0, image = 0;
      // Section names count from 1 and the identity from 0: IMAGE#2#5 becomes frameOffset 1 and
      // imageIndex 4.
      ASSERT_EQ(std::swscanf(section->GetName().c_str(), L"IMAGE#%d#%d", &series, &image), 2);
      auto slice = std::make_unique<CRoadSlice>(location, cache.get());
      SImageIdentity id;
      id.loader = &loader;
      id.frameOffset = series - 1;
      id.imageIndex = image - 1;
      ASSERT_TRUE(slice->InitFromImageSection(id)) << section->GetName();
      slice->UpdateGeometry();
      slices.push_back(std::move(slice));
    }
    // Without this check a reply with no images would let the loops over slices pass without
    // testing anything.
    ASSERT_FALSE(slices.empty());
  }
  // A frame of a multi-frame object is filed under its object's UID.
  CBasicControlSection* Expected(CSlice& slice) {
    const std::wstring source = slice.GetAttributeSection()->GetData(L"MF_ORIGINAL_SOP_UID", L"");
    return Road::Get().expected.FindSection(source.empty() ? slice.GetImageId() : source);
  }

  SServerZavazuInfo location;
  std::unique_ptr<LibCurlCache> cache;
  CBasicConfigFileLoader loader;
  std::vector<std::unique_ptr<CRoadSlice>> slices;
};

// Walks all slices of the study and compares what each parsed from the server's reply with
// expected.ini. No pixels are loaded here.
TEST_P(SliceRoad, AttributesAndCornersMatchDcmdump) {
  MakeSlices();
  for (auto& slice : slices) {
    CBasicControlSection* e = Expected(*slice);
    ASSERT_NE(e, nullptr) << slice->GetImageId();
    const std::wstring what = slice->GetImageId();
    const SSliceFormat& f = slice->GetFormat();
    EXPECT_EQ(f.rows, e->GetIntData(L"rows")) << what;
    EXPECT_EQ(f.columns, e->GetIntData(L"columns")) << what;
    const int photometric = PhotometricCode(e->GetData(L"photometric", L""));
    EXPECT_EQ(f.photometric, photometric) << what;
    // For colour only the three bytes per sample are compared; the bit depths and the sign are
    // checked for the other images.
    if (photometric == PHOTOMETRIC_COLOR) {
      EXPECT_EQ(f.bytesPerSample, 3) << what;
    } else {
      EXPECT_EQ(f.bitsAllocated, e->GetIntData(L"bitsAllocated")) << what;
      EXPECT_EQ(f.bitsStored, e->GetIntData(L"bitsStored")) << what;
      EXPECT_EQ(f.isUnsigned != 0, e->GetBoolData(L"unsigned")) << what;
    }
    const auto intercept = Numbers(e->GetData(L"intercept", L""));
    const auto slope = Numbers(e->GetData(L"slope", L""));
    // An absent intercept counts as 0 and an absent slope as 1, which leaves pixel values
    // unchanged. Of several values the first is used.
    EXPECT_EQ(slice->GetRescaleIntercept(), intercept.empty() ? 0.0 : intercept[0]) << what;
    EXPECT_EQ(slice->GetRescaleSlope(), slope.empty() ? 1.0 : slope[0]) << what;
    std::vector<int> centers, widths;
    // The slice keeps whole numbers, so the expected values are cut toward zero the same way: 40.7
    // becomes 40.
    for (double c : Numbers(e->GetData(L"centers", L""))) centers.push_back(static_cast<int>(c));
    for (double w : Numbers(e->GetData(L"widths", L""))) widths.push_back(static_cast<int>(w));
    EXPECT_EQ(slice->GetWindowCenters(), centers) << what;
    EXPECT_EQ(slice->GetWindowWidths(), widths) << what;
    const auto spacing = Numbers(e->GetData(L"spacing", L""));
    if (spacing.size() == 2) {
      EXPECT_EQ(slice->GetSpacingY(), spacing[0]) << what;  // row spacing first
      EXPECT_EQ(slice->GetSpacingX(), spacing[1]) << what;
    }
    const auto thickness = Numbers(e->GetData(L"thickness", L""));
    if (!thickness.empty() && slice->GetPosition().IsValid()) {
      EXPECT_EQ(slice->GetPosition().Thickness(), thickness[0]) << what;
    }
    // Corners are present only for images with a position in space; others skip the geometry
    // check.
    if (e->NodeExsist(L"corner0")) {
      ASSERT_TRUE(slice->GetPosition().IsValid()) << what;
      const int w = slice->GetWidth(), h = slice->GetHeight();
      // Outer corners in the order top left, top right, bottom left, bottom right. They lie at w
      // and h, not at w - 1 and h - 1, so the far edge of the last pixel is meant.
      const double corners[4][2] = {{0, 0}, {double(w), 0}, {0, double(h)}, {double(w), double(h)}};
      for (int i = 0; i < 4; ++i) {
        const auto c = Numbers(e->GetData(L"corner" + std::to_wstring(i), L""));
        ASSERT_EQ(c.size(), 3u);
        const S3dPoint p = slice->PixelToPatient(corners[i][0], corners[i][1]);
        EXPECT_NEAR(p.x, c[0], 1e-6) << what << " corner " << i;
        EXPECT_NEAR(p.y, c[1], 1e-6) << what << " corner " << i;
        EXPECT_NEAR(p.z, c[2], 1e-6) << what << " corner " << i;
      }
    }
    // Frames take their numbers from the ".fr<n>" of their file names.
    const int frame = slice->GetAttributeSection()->GetIntData(L"Frame Number", -1);
    // A slice without a "Frame Number" entry must report -1, the default read above.
    EXPECT_EQ(slice->GetFrameNumber(), frame) << what;
  }
}

// Loads frames through the cache and compares them byte for byte with the raw dump, which holds
// all frames of an object one after another.
TEST_P(SliceRoad, FramesLoadedOverHttpsEqualDcmdump) {
  MakeSlices();
  int compared = 0;
  for (auto& slice : slices) {
    CBasicControlSection* e = Expected(*slice);
    ASSERT_NE(e, nullptr);
    const std::wstring pixels = e->GetData(L"pixels", L"");
    if (pixels.empty()) continue;
    // Slices that are not frames report -1 and so pass this filter too.
    if (slice->GetFrameNumber() > 3) continue;  // three frames of a multi-frame object
    ASSERT_TRUE(slice->StartLoadImage(4)) << slice->GetImageId();
    CFileInfo* record = slice->GetFileInfo();
    ASSERT_NE(record, nullptr);
    // StartLoadImage only begins the transfer; the record may be read after this wait of at most
    // 60 s.
    ASSERT_TRUE(record->WaitForLoad(60000)) << slice->GetImageId();
    EXPECT_FALSE(slice->ErrorLoadingSlice()) << slice->GetLoadErrorText();
    const std::string all = Slurp(plat::WideToUtf8(pixels));
    const std::size_t frame = static_cast<std::size_t>(slice->GetFormat().frameBytes);
    // Frame numbers count from 1: frame 3 has index 2 and starts at byte 2 * frame of the dump.
    // The -1 of a single image maps to index 0.
    const std::size_t index = slice->GetFrameNumber() > 0 ? slice->GetFrameNumber() - 1 : 0;
    // Guards the memcmp below against reading past the end of a short dump.
    ASSERT_GE(all.size(), (index + 1) * frame);
    CLayer* header = record->GetHeaderLayer();
    ILayer::CView view(header);
    ASSERT_NE(view.GetData(), nullptr);
    ASSERT_EQ(header->GetSize(), frame) << slice->GetImageId();
    EXPECT_EQ(std::memcmp(view.GetData(), all.data() + index * frame, frame), 0) << slice->GetImageId();
    ++compared;
  }
  // Images without a dump are skipped above, so at least one real comparison is demanded.
  EXPECT_GE(compared, 1);
}

// An 8-bit binary PGM: width, height and the pixels, top row first; empty when unreadable.
std::vector<std::uint8_t> ReadPgm(const fs::path& path, int& width, int& height) {
  const std::string all = Slurp(path);
  std::istringstream in(all);
  std::string magic;
  int maxValue = 0;
  in >> magic >> width >> height >> maxValue;
  // Only one byte per sample is accepted. A header that does not parse, for example one with a
  // comment line, leaves the sizes unusable and ends here as well.
  if (magic != "P5" || maxValue != 255 || width <= 0 || height <= 0) return {};
  // Exactly one whitespace byte separates the header from the pixels; skipping more could eat
  // pixel bytes that look like blanks. With "P5", "512 512" and "255" on three lines the pixels
  // start at byte 15.
  in.get();
  const std::size_t at = static_cast<std::size_t>(in.tellg());
  const std::size_t n = static_cast<std::size_t>(width) * height;
  if (all.size() < at + n) return {};
  return std::vector<std::uint8_t>(all.begin() + at, all.begin() + at + n);
}

// Renders with a fixed window of centre 40 and width 400, that is -160 to 240, and compares the
// grey values with those dcm2pnm writes for the same window.
TEST_P(SliceRoad, ManualWindowRendersLikeDcm2pnm) {
  MakeSlices();
  int compared = 0;
  for (auto& slice : slices) {
    CBasicControlSection* e = Expected(*slice);
    ASSERT_NE(e, nullptr);
    const int photometric = PhotometricCode(e->GetData(L"photometric", L""));
    // Colour and MONOCHROME1 images are left out, and of a multi-frame object just the first frame
    // is used.
    if (photometric != PHOTOMETRIC_MONOCHROME2 || slice->GetFrameNumber() > 1) continue;
    ASSERT_TRUE(slice->StartLoadImage(4)) << slice->GetImageId();
    ASSERT_TRUE(slice->GetFileInfo()->WaitForLoad(60000)) << slice->GetImageId();
    SPalette window(40 - 200, 40 + 200);
    window.SetManual();
    window.SetWindow(40 - 200, 40 + 200);
    slice->SetPalette(window);
    SliceBitmap* bitmap = slice->GetDisplayBitmap();
    ASSERT_NE(bitmap, nullptr);
    ASSERT_TRUE(bitmap->valid) << plat::WideToUtf8(bitmap->label);

    const fs::path out = Road::Get().dir / (plat::WideToUtf8(slice->GetImageId()) + ".pgm");
    plat::ProcessStart start;
    start.program = "dcm2pnm";
    start.args = {L"+Ww", L"40", L"400",
                  (fs::path(ZOR_SAMPLES_DIR) / plat::WideToUtf8(e->GetData(L"file", L""))).wstring(),
                  out.wstring()};
    plat::Process dcm2pnm;
    ASSERT_EQ(dcm2pnm.Start(start), ERROR_SUCCESS);
    ASSERT_EQ(dcm2pnm.Wait(60000), WAIT_OBJECT_0);
    int w = 0, h = 0;
    const auto expected = ReadPgm(out, w, h);
    ASSERT_EQ(w, slice->GetWidth());
    ASSERT_EQ(h, slice->GetHeight());
    // Bitmap rows are padded to a multiple of four bytes, PGM rows are not: a width of 510 gives a
    // stride of 512.
    const std::size_t stride = (static_cast<std::size_t>(w) + 3) / 4 * 4;
    int worst = 0;
    const std::vector<std::uint8_t> bytes = bitmap->CopyBits();
    ASSERT_GE(bytes.size(), stride * h);
    for (int y = 0; y < h; ++y) {
      // The bitmap's rows are bottom-up.
      const std::uint8_t* row = bytes.data() + (h - 1 - y) * stride;
      for (int x = 0; x < w; ++x) {
        worst = std::max(worst, std::abs(row[x] - expected[static_cast<std::size_t>(y) * w + x]));
      }
    }
    // One grey level of difference is allowed for rounding.
    EXPECT_LE(worst, 1) << slice->GetImageId();
    // Two images per study are enough, as each one costs a run of dcm2pnm.
    if (++compared == 2) break;
  }
  // Other studies may have no image that passes the filter; the CT must.
  if (std::string(GetParam()) == "CTPHANTOM") {
    EXPECT_GE(compared, 1);
  }
}

TEST_P(SliceRoad, AMissingImageIsALoadError) {
  MakeSlices();
  CBasicControlSection* first = loader.FindSections(L"IMAGE#")[0];
  // Changed before the slice is initialised from the section, so that the slice requests a file
  // the server does not have.
  first->AddEntry(L"Image File", std::wstring(L"NOSUCH/S1/IM9999.DCM"));
  // A local slice, destroyed at the end of the test body and so before TearDown releases the
  // cache.
  CRoadSlice slice(location, cache.get());
  SImageIdentity id;
  id.loader = &loader;
  id.frameOffset = 0;
  id.imageIndex = 0;
  slice.InitFromImageSection(id);
  // Starting succeeds even for a file that does not exist; the error shows only once the load has
  // finished.
  ASSERT_TRUE(slice.StartLoadImage(4));
  ASSERT_TRUE(slice.GetFileInfo()->WaitForLoad(60000));
  EXPECT_TRUE(slice.ErrorLoadingSlice());
  EXPECT_FALSE(slice.GetLoadErrorText().empty());
}

// The generator puts the study name into the test name, so it must stay unique and free of
// punctuation.
INSTANTIATE_TEST_SUITE_P(Samples, SliceRoad, ::testing::ValuesIn(kStudies),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
