// The save job on slices loaded from the stand-in over HTTPS: the sample CT, MR and US written
// as JPEG lossless DICOM files whose pixels dcmdjpeg gives back as the source's dcmdump +W
// bytes, with web thumbnails that fit 128 x 128. The headers come one per image from the
// sample files (tools/dcmsave's road test takes them in one batch from the stand-in's
// streaming server).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "platform/base/clock.h"
#include "platform/base/folders.h"
#include "platform/base/format.h"
#include "platform/base/sysinfo.h"
#include "platform/base/text.h"
#include "platform/ipc/process.h"
#include "viewer/dicom/element_functions.h"
#include "viewer/foundation/control_file.h"
#include "viewer/foundation/control_section.h"
#include "viewer/model/media_compression_factory.h"
#include "viewer/model/slice.h"
#include "viewer/model/slice_save_image.h"
#include "viewer/transports/http_common.h"
#include "viewer/transports/libcurl_cache.h"

namespace fs = std::filesystem;

namespace {

// Each name is a server argument, a ready.ini key, a reply file stem and a folder below the
// samples.
const char* const kStudies[] = {"CTPHANTOM", "MRHEAD", "USABDOMEN"};

std::string Slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Returns what the command prints to standard output; error output is dropped and the exit status
// is not reported. Callers that need the status append "&& echo ok" and compare the text. When the
// shell cannot be started the result is empty.
std::string RunTool(const std::string& command) {
  std::string out;
  if (FILE* p = ::popen((command + " 2>/dev/null").c_str(), "r")) {
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
  }
  return out;
}

// One server for the whole process, started on first use and stopped by the exit handler. The
// object is never deleted, so that handler can still reach it.
struct Road {
  static Road& Get() {
    static Road* road = [] {
      auto* r = new Road;
      r->dir = plat::TempDir() / ("zor_save_road_" + std::to_string(plat::ProcessId()));
      fs::remove_all(r->dir);
      fs::create_directories(r->dir);
      plat::ProcessStart start;
      start.program = "python3";
      start.args = {(fs::path(ZOR_TEST_DATA) / "standin_road.py").wstring(),
                    fs::path(PACS_STANDIN_PROGRAM).wstring(), fs::path(ZOR_SAMPLES_DIR).wstring(),
                    r->dir.wstring()};
      for (const char* s : kStudies) start.args.push_back(plat::Utf8ToWide(s));
      if (r->process.Start(start) == ERROR_SUCCESS) {
        // Waits at most 120 s; if ready.ini does not appear, the port stays empty and the test's
        // first assertion fails.
        for (std::uint32_t t0 = plat::TickCount(); plat::TickCount() - t0 < 120000; plat::Sleep(20))
          if (fs::exists(r->dir / "ready.ini")) break;
      }
      r->ready.LoadControlFile((r->dir / "ready.ini").wstring(), false, true);
      std::atexit([] {
        Road& q = Get();
        std::ofstream((q.dir / "stop").string()).put('\n');
        // The server gets 20 s to end after the stop file is written, then it is terminated; only
        // after that is its folder removed.
        if (q.process.IsStarted() && q.process.Wait(20000) != WAIT_OBJECT_0) q.process.Terminate(1);
        std::error_code ignored;
        fs::remove_all(q.dir, ignored);
      });
      return r;
    }();
    return *road;
  }
  std::wstring Value(const wchar_t* key) {
    CBasicControlSection* s = ready.FindSection(L"ready");
    return s ? s->GetData(key, L"") : L"";
  }
  fs::path dir;
  plat::Process process;
  CBasicConfigFileLoader ready;
};

class CRoadSlice : public CSlice {
 public:
  CRoadSlice(const SServerZavazuInfo& location, IFileCache* cache) : CSlice(location), m_cache(cache) {}
  // Drops the load notification while the GetCache override is still in force, before the base
  // destructor runs.
  ~CRoadSlice() override { UnregisterLoadNotify(); }

 protected:
  IFileCache* GetCache() override { return m_cache; }

 private:
  IFileCache* m_cache;
};

class CJob : public CSaveSequenceDicom {};

class SaveRoad : public ::testing::TestWithParam<const char*> {};

// Saves up to three images per study, then checks each result with outside tools: the file is
// valid DICOM, it is JPEG lossless, it decodes to the source's pixels, and its thumbnail has the
// right size.
TEST_P(SaveRoad, LoadedSlicesAreSavedAsJpegLosslessWithThumbnails) {
  Road& road = Road::Get();
  ASSERT_FALSE(road.Value(L"port").empty()) << "the stand-in did not start";
  STransportSettings settings;
  settings.caFile = plat::WideToUtf8(road.Value(L"cert"));
  SetTransportSettings(settings);
  const std::wstring study = plat::Utf8ToWide(GetParam());
  SServerZavazuInfo location;
  location.transportKind = TRANSPORT_HTTPS;
  location.server = L"127.0.0.1:" + road.Value(L"port");
  location.imageServlet = L"getimage?exid=" + road.Value(study.c_str()) + L"&";
  location.memoryMode = 0;
  auto cache = std::make_unique<LibCurlCache>(location, 0);
  CBasicConfigFileLoader loader;
  ASSERT_TRUE(loader.LoadControlStream(plat::Utf8ToWide(Slurp(road.dir / (std::string(GetParam()) + ".txt"))), false));

  // The sample files by SOP Instance UID: the server's headers of the images.
  std::map<std::wstring, fs::path> files;
  // Files that are not DICOM are passed over. The map later serves both the header download and
  // the pixel comparison.
  for (const auto& f : fs::recursive_directory_iterator(fs::path(ZOR_SAMPLES_DIR) / GetParam())) {
    SDicomFileIds ids;
    if (f.is_regular_file() && DicomReadFileIds(f.path().wstring(), &ids)) files[ids.sopInstanceUid] = f.path();
  }
  std::vector<std::unique_ptr<CRoadSlice>> slices;
  for (CBasicControlSection* section : loader.FindSections(L"IMAGE#")) {
    if (slices.size() == 3) break;
    int series = 0, image = 0;
    ASSERT_EQ(std::swscanf(section->GetName().c_str(), L"IMAGE#%d#%d", &series, &image), 2);
    auto slice = std::make_unique<CRoadSlice>(location, cache.get());
    SImageIdentity id;
    id.loader = &loader;
    id.frameOffset = series - 1;
    id.imageIndex = image - 1;
    ASSERT_TRUE(slice->InitFromImageSection(id));
    slices.push_back(std::move(slice));
  }
  // Plays the server's part for the save job: it writes the sample file's bytes up to the pixel
  // data as the image's header, so the pixels in the saved file must come from the loaded slice.
  auto download = [&files](CSlice& slice, const std::wstring& path, std::wstring* error) {
    auto it = files.find(slice.GetImageId());
    if (it == files.end()) {
      *error = L"no such image";
      return false;
    }
    const std::string bytes = Slurp(it->second);
    // The bytes are the tag (7FE0,0010) in little-endian order. The length 4 is needed because the
    // last byte is zero. The search runs from the end, so an earlier occurrence, such as one
    // inside an icon image, does not cut the header short.
    const std::size_t at = bytes.rfind(std::string("\xE0\x7F\x10\x00", 4));
    std::ofstream(fs::path(plat::WideToUtf8(path)), std::ios::binary) << bytes.substr(0, at);
    return true;
  };
  std::vector<std::unique_ptr<CSliceSaveImage>> images;
  std::vector<ISaveJobImage*> list;
  for (std::size_t i = 0; i < slices.size(); ++i) {
    // The numbers 1 and i return in the name of the saved file, see the format below.
    images.push_back(std::make_unique<CSliceSaveImage>(slices[i].get(), download, 1, static_cast<int>(i)));
    // The list holds plain pointers; images owns the objects and must stay filled until SaveImages
    // returns.
    list.push_back(images.back().get());
  }
  const fs::path out = road.dir / ("out_" + std::string(GetParam()));
  // Creates both folders, since "web" lies inside the output folder.
  fs::create_directories(out / "web");
  CJob job;
  job.m_folder = out.wstring();
  job.m_webFolder = (out / "web").wstring();
  job.SetWebContent(true);
  job.m_compress = true;
  job.m_exportOptions.createCompression = [] { return CreateMediaCompression(0); };
  ASSERT_TRUE(job.SaveImages(list)) << plat::WideToUtf8(job.GetError());
  // The save images refer to the slices by plain pointer, so they are released first.
  images.clear();

  for (std::size_t i = 0; i < slices.size(); ++i) {
    SCOPED_TRACE(i);
    // Three digits and five digits: 1 and 2 give "00100002". The thumbnail has the same name in
    // the web folder.
    const std::string name = plat::WideToUtf8(plat::Format(L"%03d%05d", 1, static_cast<int>(i)));
    const fs::path file = out / name;
    // dcmftest begins its line with "yes" for a DICOM file; the path after it is cut off.
    EXPECT_EQ(RunTool("dcmftest " + file.string() + " | head -c 3"), "yes");
    EXPECT_EQ(RunTool("gdcminfo " + file.string() + " > /dev/null && echo ok"), "ok\n");
    EXPECT_NE(RunTool("dcmdump -q " + file.string()).find("JPEGLossless"), std::string::npos);
    const fs::path decoded = out / (name + ".d");
    ASSERT_EQ(RunTool("dcmdjpeg " + file.string() + " " + decoded.string() + " && echo ok"), "ok\n");
    auto pixelsOf = [&](const fs::path& f) {
      const fs::path scratch = out / "raw";
      // Emptied for each call, as every file found there is added to the result.
      fs::remove_all(scratch);
      fs::create_directories(scratch);
      // dcmdump writes the raw pixel files into the current folder, hence the cd; the path of f
      // must therefore be absolute.
      RunTool("cd " + scratch.string() + " && dcmdump -q +W . " + f.string() + " > /dev/null");
      std::string all;
      for (const auto& e : fs::directory_iterator(scratch)) all += Slurp(e.path());
      return all;
    };
    // Compared inside EXPECT_TRUE, so a mismatch does not print the pixel data of both files.
    EXPECT_TRUE(pixelsOf(decoded) == pixelsOf(files[slices[i]->GetImageId()]));
    // The second line of the PNM header holds width and height, for example "128 96".
    const std::string pnm = RunTool("jpegtopnm " + (out / "web" / name).string() + " | head -2 | tail -1");
    int w = 0, h = 0;
    ASSERT_EQ(std::sscanf(pnm.c_str(), "%d %d", &w, &h), 2) << pnm;
    EXPECT_LE(w, 128);
    EXPECT_LE(h, 128);
    // The longer side must fill the box exactly: 512 x 384 becomes 128 x 96, not something
    // smaller.
    EXPECT_TRUE(w == 128 || h == 128);
  }
  // Slices point into the cache, so they go before it.
  slices.clear();
  cache.reset();
}

// Without a name generator the tests are numbered: /0 is CTPHANTOM, /1 MRHEAD and /2 USABDOMEN.
INSTANTIATE_TEST_SUITE_P(Samples, SaveRoad, ::testing::ValuesIn(kStudies));

}  // namespace
