/*
 * Runs the save job against fake images, header batches and studies, then inspects the written
 * files with DICOM tools. The job gets headers from one batch request or, failing that, by one
 * download per image; it writes an image's file once the image reports that it is loaded. Loading
 * ends on a second thread in many tests, so the fakes use a lock and atomics. Headers and pixels
 * come from the MR sample under ZOR_SAMPLES_DIR, which has to be present. The tests also pin down
 * how cancelling, stalling and failing end a job, and with which text.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/base/format.h"
#include "platform/base/text.h"
#include "viewer/dicom/dicom_texts.h"
#include "viewer/cache/load_statistics.h"
#include "viewer/dicom/save_sequence.h"

namespace fs = std::filesystem;

namespace {

// The lookup that SetUp hands to the compression object; types other than 12 and 13 give 99.
int CodecOf(int type) { return type == 12 ? 13 : type == 13 ? 15 : 99; }

// Errors of the tool are thrown away, so a tool that cannot run looks like one that printed
// nothing and fails the comparison.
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

std::string Slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The MR sample's slices: headers as the server cuts them, pixels as the files hold them.
struct SSource {
  std::vector<std::uint8_t> header;
  std::string pixels;
};

const std::vector<SSource>& Sources() {
  // Read once per process and kept to its end, so the images can hold references into the list and
  // hand out pointers to the pixels.
  static const std::vector<SSource> sources = [] {
    std::vector<fs::path> files;
    for (const auto& f : fs::recursive_directory_iterator(fs::path(ZOR_SAMPLES_DIR) / "MRHEAD"))
      if (f.is_regular_file()) files.push_back(f.path());
    // Directory iteration has no fixed order, so sorting makes image 0 the same file on every run.
    // The sample needs at least four files, since resize would otherwise add empty paths.
    std::sort(files.begin(), files.end());
    files.resize(4);
    std::vector<SSource> out;
    for (const fs::path& f : files) {
      const std::string bytes = Slurp(f);
      // These bytes are the tag (7FE0,0010) in little-endian order. Searching from the end takes
      // the last occurrence, and the explicit length 4 is needed because the text contains a zero
      // byte.
      const std::size_t at = bytes.rfind(std::string("\xE0\x7F\x10\x00", 4));
      SSource s;
      s.header.assign(bytes.begin(), bytes.begin() + static_cast<long>(at));
      // In explicit VR the pixel element starts with 4 bytes of tag, 2 of VR, 2 reserved and 4 of
      // length, so the pixels begin 12 bytes further on. The header ends just before the tag.
      s.pixels = bytes.substr(at + 12);
      out.push_back(std::move(s));
    }
    return out;
  }();
  return sources;
}

// An image that loads when the test says so: nothing happens after StartLoading until
// FinishLoading is called. The public members choose the failures to play out and count the
// downloads. m_lock guards the listener, which the job sets and clears while the loader thread
// calls it.
class CFakeImage : public ISaveJobImage {
 public:
  explicit CFakeImage(int index) : m_index(index), m_source(Sources()[index % Sources().size()]) {}
  void GetPositionNumbers(int* first, int* second) const override {
    *first = 1;
    *second = m_index;
  }
  bool HasSlice() const override { return true; }
  bool StartLoading(std::function<void()> onChanged) override {
    if (!hasSource) return false;
    std::lock_guard<std::mutex> g(m_lock);
    m_listener = std::move(onChanged);
    return true;
  }
  // The listener runs under the same lock, so once this returns no call into the job is under way
  // or can follow. For the same reason the listener must not call StartLoading or StopLoading
  // itself, as the lock is not recursive.
  void StopLoading() override {
    std::lock_guard<std::mutex> g(m_lock);
    m_listener = nullptr;
  }
  bool IsFullyLoaded() const override { return loaded.load(); }
  // The slice's loading ends (on another thread, as the cache's would).
  void FinishLoading() {
    // The flag is set before the lock is taken. A listener registered earlier is called, and one
    // registered later finds loaded already true, so a job that checks the flag after registering
    // misses nothing.
    loaded = true;
    std::lock_guard<std::mutex> g(m_lock);
    if (m_listener) m_listener();
  }
  // The two failures differ in what they leave behind: a header error fills in its text, another
  // node returns false with no text and is recognised through IsServedByAnotherNode. Failed
  // attempts are counted as well.
  bool DownloadHeader(const std::wstring& path, std::wstring* error) override {
    ++downloads;
    if (!headerError.empty()) {
      *error = headerError;
      return false;
    }
    if (otherNode) return false;
    std::ofstream out(fs::path(path), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(m_source.header.data()),
              static_cast<std::streamsize>(m_source.header.size()));
    return true;
  }
  bool IsServedByAnotherNode() const override { return otherNode; }
  bool GetExportImage(SExportDicomImage* image) override {
    image->pixels = reinterpret_cast<const std::uint8_t*>(m_source.pixels.data());
    image->pixelSize = m_source.pixels.size();
    image->bitsAllocated = 16;
    image->facts.hasSlice = true;
    auto& d = image->facts.description;
    d.rows = d.columns = 256;
    // 256 by 256 pixels of two bytes each make 131072 bytes, which fits the 16 bits allocated
    // above.
    d.frameSize = 256 * 256 * 2;
    d.colourLayout = 4;
    return true;
  }
  bool WriteThumbnail(const std::wstring& path, bool* noPixels) override {
    *noPixels = false;
    std::ofstream(fs::path(path)) << "thumbnail";
    return true;
  }
  const SSource& Source() const { return m_source; }

  bool hasSource = true;
  bool otherNode = false;
  std::wstring headerError;
  std::atomic<bool> loaded{false};
  std::atomic<int> downloads{0};

 private:
  int m_index;
  const SSource& m_source;
  std::mutex m_lock;
  std::function<void()> m_listener;
};

class CBatch : public ISaveHeaderBatch {
 public:
  int Load(const std::vector<ISaveJobImage*>& images,
           std::vector<std::vector<std::uint8_t>>* headers) override {
    ++calls;
    // A non-zero result adds no headers, which leaves the job to fetch them by itself.
    if (result != 0) return result;
    for (ISaveJobImage* image : images) headers->push_back(static_cast<CFakeImage*>(image)->Source().header);
    return 0;
  }
  int result = 0;
  int calls = 0;
};

class CSequence : public ISaveJobSequence {
 public:
  CSequence(std::vector<ISaveJobImage*> images, bool excluded) : m_images(std::move(images)), m_excluded(excluded) {}
  std::vector<ISaveJobImage*> ImagesInDisplayOrder() override { return m_images; }
  bool IsExcluded() const override { return m_excluded; }

 private:
  std::vector<ISaveJobImage*> m_images;
  bool m_excluded;
};

class CStudy : public ISaveJobStudy {
 public:
  std::vector<ISaveJobSequence*> Sequences() override { return sequences; }
  std::vector<ISaveJobSequence*> sequences;
};

// The batch's images in the order the job asked for them.
class COrderBatch : public CBatch {
 public:
  int Load(const std::vector<ISaveJobImage*>& images,
           std::vector<std::vector<std::uint8_t>>* headers) override {
    // Cleared at each call, so order describes the latest save and not a running total.
    order.clear();
    for (ISaveJobImage* image : images) {
      int first = 0, second = 0;
      image->GetPositionNumbers(&first, &second);
      order.push_back(second);
    }
    return CBatch::Load(images, headers);
  }
  std::vector<int> order;
};

class CJob : public CDM_SaveSequence {
 public:
  // The name follows from the image's position alone, for example 1 and 2 give "00100002". Saving
  // the same images again therefore gives the same names, which the tests that save more than once
  // rely on.
  std::wstring GetFileName(const ISaveSequenceImage& image) override {
    int first = 0, second = 0;
    image.GetPositionNumbers(&first, &second);
    return plat::Format(L"%03d%05d", first, second);
  }
  // Returning false lets the job go on; the tests that finish with four files depend on it.
  bool OnFileCreated() override {
    ++files;
    return false;
  }
  void SetWeb(bool dicom, bool web) {
    m_writeDicom = dicom;
    m_writeWebContent = web;
  }
  std::atomic<int> files{0};
};

class SaveJob : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() /
          ("zor_savejob_" + std::to_string(::getpid()) + "_" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    // The web folder lies inside the job's folder, so counts of the entries in dir include it as
    // one.
    fs::create_directories(dir / "web");
    job.m_folder = dir.wstring();
    job.m_webFolder = (dir / "web").wstring();
    job.m_exportOptions.createCompression = [] { return std::make_unique<CMediaCompression>(&CodecOf); };
    for (int i = 0; i < 4; ++i) images.push_back(std::make_unique<CFakeImage>(i));
  }
  void TearDown() override { fs::remove_all(dir); }

  std::vector<ISaveJobImage*> List() {
    std::vector<ISaveJobImage*> list;
    for (auto& i : images) list.push_back(i.get());
    return list;
  }
  // Loads the images on another thread while the job runs.
  bool SaveLoadingLater() {
    // Images finish 20 ms apart, so the job usually has to wait for them. They stay loaded
    // afterwards, and a second call in the same test finds them ready.
    std::thread loader([this] {
      for (auto& i : images) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        i->FinishLoading();
      }
    });
    const bool ok = job.SaveImages(List());
    // The thread uses the fixture's images, so it has to end before the test may go on to change
    // or destroy them.
    loader.join();
    return ok;
  }

  fs::path dir;
  CJob job;
  std::vector<std::unique_ptr<CFakeImage>> images;
};

TEST_F(SaveJob, HeadersInOneBatchThenFilesAsImagesLoad) {
  CBatch batch;
  job.m_headerBatch = &batch;
  job.m_compress = true;
  images[0]->FinishLoading();  // loaded before the save: queued at once
  ASSERT_TRUE(SaveLoadingLater()) << std::string(job.GetError().begin(), job.GetError().end());
  EXPECT_EQ(batch.calls, 1);
  EXPECT_EQ(job.files.load(), 4);
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    // The headers came with the batch, so no image was asked for its own.
    EXPECT_EQ(images[i]->downloads.load(), 0);
    const fs::path file = dir / plat::WideToUtf8(plat::Format(L"001%05d", i));
    EXPECT_EQ(RunTool("dcmftest " + file.string() + " | head -c 3"), "yes");
    EXPECT_NE(RunTool("dcmdump -q " + file.string()).find("JPEGLossless"), std::string::npos);
  }
}

// A study's sequences that are there and not excluded, a sequence and a list of sequences, each
// in display order; the job's and the batch's progress events.
TEST_F(SaveJob, StudiesAndSequencesAreSavedInDisplayOrder) {
  COrderBatch batch;
  job.m_headerBatch = &batch;
  for (auto& i : images) i->FinishLoading();
  // The images are listed as 2 then 0, so a job that sorted by number instead of keeping the
  // display order would be noticed.
  CSequence a({images[2].get(), images[0].get()}, false), excluded({images[1].get()}, true),
      c({images[3].get()}, false);
  CStudy study;
  study.sequences = {&a, nullptr, &excluded, &c};
  // The event list is shared by the whole process, so events of earlier tests have to be cleared
  // before the kinds are compared.
  CLoadingProgress::ClearForTest();
  ASSERT_TRUE(job.SaveStudy(&study));
  EXPECT_EQ(batch.order, (std::vector<int>{2, 0, 3}));
  EXPECT_EQ(job.files.load(), 3);
  std::vector<int> kinds;
  for (const auto& e : CLoadingProgress::Events()) kinds.push_back(e.kind);
  EXPECT_EQ(kinds, (std::vector<int>{10, 6, 7, 11}));

  ASSERT_TRUE(job.SaveSequences({&c, nullptr, &excluded, &a}));
  EXPECT_EQ(batch.order, (std::vector<int>{3, 1, 2, 0}));  // an excluded sequence named is saved
  ASSERT_TRUE(job.SaveSequence(&a));
  EXPECT_EQ(batch.order, (std::vector<int>{2, 0}));
  EXPECT_FALSE(job.SaveStudy(nullptr));
  EXPECT_FALSE(job.SaveSequence(nullptr));
  // Three saves reached the batch with one request each; the two null calls were refused before
  // asking for headers.
  EXPECT_EQ(batch.calls, 3);
}

TEST_F(SaveJob, AFailedBatchFallsBackToOneRequestPerImage) {
  CBatch batch;
  // Any result other than 0 counts as a failed batch.
  batch.result = 87;
  job.m_headerBatch = &batch;
  ASSERT_TRUE(SaveLoadingLater());
  for (auto& i : images) EXPECT_EQ(i->downloads.load(), 1);
  const fs::path file = dir / "00100002";
  EXPECT_EQ(RunTool("gdcminfo " + file.string() + " > /dev/null && echo ok"), "ok\n");
  EXPECT_NE(RunTool("dcmdump -q " + file.string()).find("LittleEndianExplicit"), std::string::npos);
  // No downloaded header is left behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 5);
}

TEST_F(SaveJob, HeaderFailuresEndTheJobWithTheirText) {
  // No batch is set here, so the headers are downloaded one by one and image 2's failure ends the
  // job.
  images[2]->headerError = L"Session expired at the server";
  EXPECT_FALSE(SaveLoadingLater());
  EXPECT_EQ(job.GetError(), L"Session expired at the server");

  // Another node: the notice text, in the error for the media export, else shown.
  images[2]->headerError.clear();
  images[1]->otherNode = true;
  std::vector<std::wstring> shown;
  job.m_showMessage = [&shown](const std::wstring& text) { shown.push_back(text); };
  EXPECT_FALSE(SaveLoadingLater());
  EXPECT_EQ(shown, std::vector<std::wstring>{DicomText(31057)});
  // The notice is shown to the user, so the job's own error is the general text. In a media export
  // the notice itself becomes the error, as the last check has it. Each run replaces the error of
  // the one before.
  EXPECT_EQ(job.GetError(), DicomText(31009));
  job.m_mediaExport = true;
  EXPECT_FALSE(SaveLoadingLater());
  EXPECT_EQ(job.GetError(), DicomText(31057));
}

TEST_F(SaveJob, ACancelEndsTheJobWithin100Ms) {
  std::atomic<bool> cancel{false};
  job.SetCancelFlag(&cancel);
  std::chrono::steady_clock::time_point cancelledAt;
  std::thread canceller([&] {
    // The delay gives the job time to reach its wait for the images, so the cancel has to
    // interrupt a waiting job.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    cancelledAt = std::chrono::steady_clock::now();
    cancel = true;
  });
  EXPECT_FALSE(job.SaveImages(List()));  // the images never load
  // Measured before the join, so the thread's end does not count. The time was stored before the
  // flag was raised, so a job that returns on seeing the flag leaves it ready to read.
  const auto took = std::chrono::steady_clock::now() - cancelledAt;
  canceller.join();
  EXPECT_LT(took, std::chrono::milliseconds(100));
  EXPECT_EQ(job.GetError(), DicomText(31147));
}

TEST_F(SaveJob, AnImageThatStopsLoadingFailsAfterTheBound) {
  // The limit is shortened to 300 ms. Image 0 is written and the other three never load, so the
  // job has to give up by itself with one file made; the 5 seconds leave room for a slow machine.
  job.m_stallLimitMs = 300;
  const auto start = std::chrono::steady_clock::now();
  images[0]->FinishLoading();
  EXPECT_FALSE(job.SaveImages(List()));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_EQ(job.GetError(), DicomText(31058));
  EXPECT_EQ(job.files.load(), 1);
}

TEST_F(SaveJob, AFailingConverterGivesItsTextAndLeavesNoWorkingFile) {
  // "false" is the shell command that does nothing but fail, so the conversion step fails whatever
  // its input.
  job.m_exportOptions.converter = "false";
  EXPECT_FALSE(SaveLoadingLater());
  EXPECT_EQ(job.GetError(), plat::Format(DicomText(31011).c_str(), L"Dcmconv.exe"));
  // The web folder is the one entry allowed to remain: neither a downloaded header nor a half-made
  // file may stay.
  for (const auto& f : fs::directory_iterator(dir)) EXPECT_EQ(f.path().filename(), "web");
}

TEST_F(SaveJob, EmptyListsWebOnlyAndImagesWithoutASource) {
  // Nothing to save counts as success, not as an error.
  EXPECT_TRUE(job.SaveImages({}));
  job.SetWeb(false, true);
  ASSERT_TRUE(SaveLoadingLater());
  // Thumbnails need no DICOM header, so a web-only save downloads none. Without a web folder the
  // same save fails.
  for (auto& i : images) EXPECT_EQ(i->downloads.load(), 0);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir / "web"), fs::directory_iterator()), 4);
  EXPECT_TRUE(fs::exists(dir / "web" / "00100003"));
  job.m_webFolder.clear();
  EXPECT_FALSE(SaveLoadingLater());
  EXPECT_EQ(job.GetError(), DicomText(31065));

  job.SetWeb(true, false);
  images[3]->hasSource = false;
  // StartLoading refuses an image without a source, and the job reports it with the same text as
  // an image that stalls.
  EXPECT_FALSE(job.SaveImages(List()));
  EXPECT_EQ(job.GetError(), DicomText(31058));
}

TEST_F(SaveJob, ThumbnailsShareTheFileNamesOfTheirDicomFiles) {
  // The export's job never gives a name twice: each image is named once.
  CSaveSequenceDicom named;
  named.m_folder = dir.wstring();
  named.m_webFolder = (dir / "web").wstring();
  named.SetWebContent(true);
  for (auto& i : images) i->FinishLoading();
  ASSERT_TRUE(named.SaveImages(List()));
  for (int i = 0; i < 4; ++i) {
    const std::string name = plat::WideToUtf8(plat::Format(L"001%05d", i));
    EXPECT_TRUE(fs::exists(dir / name)) << name;
    EXPECT_TRUE(fs::exists(dir / "web" / name)) << name;
  }
}

}  // namespace
