// The file-link source filters over real files: their pins connected to a capturing input in
// a recording graph whose bins run them.
#include "tessal/filters/file_sources.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <memory>

#include "tessal/channels/tests/wire_test_util.h"
#include "tessal/codecs/clarvex_module.h"
#include "tessal/codecs/image_info.h"
#include "tessal/codecs/tests/clarvex_test_util.h"
#include "tessal/codecs/tests/codec_test_util.h"
#include "tessal/engine/class_factory.h"
#include "tessal/engine/file_link.h"
#include "tessal/filters/sample_header.h"
#include "tessal/filters/tests/filter_test_graph.h"

using namespace tsl;
using filtertest::RecordingGraph;
using wiretest::WaitFor;

namespace {

// Writes a byte pattern or a compressed image to a temporary file, lets a source filter send it,
// and checks the samples that reach a pin that copies them. Rig owns the file, graph, link, filter
// and pin: its constructor builds them, Start sets the source and identity and then connects, and
// its destructor takes them down in order. Samples can arrive on another thread, so the captured
// list is read under the pin's lock and the tests poll before they compare. A sample is a 58-byte
// header followed by file bytes.
class CapturePin : public CBaseInputPin {
 public:
  CapturePin() : CBaseInputPin(0xFFFFFFFFu, L"CapturePin", nullptr, nullptr) {}
  HRESULT GetFilter(IBaseFilter** filter) override {
    *filter = nullptr;
    return S_OK;
  }
  HRESULT ReceiveMultiple(IMediaSample** samples, std::int32_t count,
                          std::int32_t* processed) override {
    for (std::int32_t i = 0; i < count; ++i) {
      CSampleAccess access(samples[i]);
      std::lock_guard<std::mutex> g(lock);
      // Keeps a copy of the valid bytes, header included, so the test can read them after the
      // sample itself has been reused.
      got.emplace_back(access.Data(), access.Data() + samples[i]->GetActualDataLength());
    }
    if (processed) *processed = count;
    return S_OK;
  }
  std::size_t Count() {
    std::lock_guard<std::mutex> g(lock);
    return got.size();
  }
  std::mutex lock;
  std::vector<std::vector<std::uint8_t>> got;

 protected:
  void OnReset() override { ResetPin(); }
};

// The term i * 31 alone repeats after 256 bytes; i >> 9 adds one for each further 512-byte block,
// so byte 512 is 1 where byte 0 is 0, and data read from a neighbouring block fails the
// comparison.
std::vector<std::uint8_t> Pattern(std::size_t n) {
  std::vector<std::uint8_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(i * 31 + (i >> 9));
  return v;
}

// A step table of (threshold, value) bands.
std::vector<std::uint8_t> Bands(const std::vector<std::pair<double, std::int64_t>>& bands) {
  // Eight bytes of head with the count at offset 4, then 16 bytes per band: the threshold as a
  // double and the value as a 64-bit integer. Two bands make 40 bytes, with the second threshold
  // at 24 and its value at 32.
  std::vector<std::uint8_t> t(8 + 16 * bands.size(), 0);
  const auto count = static_cast<std::uint32_t>(bands.size());
  std::memcpy(t.data() + 4, &count, 4);
  for (std::size_t i = 0; i < bands.size(); ++i) {
    std::memcpy(t.data() + 8 + 16 * i, &bands[i].first, 8);
    std::memcpy(t.data() + 16 + 16 * i, &bands[i].second, 8);
  }
  return t;
}

// One filter of the given kind on a file with the given bytes, its pin captured.
template <class Filter>
struct Rig {
  Rig(const std::vector<std::uint8_t>& bytes, const std::vector<std::uint8_t>* table = nullptr)
      : graph(new RecordingGraph(1 << 21)) {
    static int serial = 0;
    path = plat::TempDir() / ("zor-filesrc-" + std::to_string(::getpid()) + "-" +
                              std::to_string(++serial));
    // The temporary stream closes at the end of this statement, so the bytes are written out
    // before the link is given the path.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    link = new CFileLink(path.wstring().c_str());
    link->NonDelegatingAddRef();
    EXPECT_EQ(link->GetZavazuor(&zavazuor), S_OK);
    filter = new Filter;
    filter->NonDelegatingAddRef();
    if (table) filter->SetProgressTable(table->data());
    graph->AddFilter(filter, L"FileSource");
    capture = new CapturePin;
    capture->NonDelegatingAddRef();
  }
  // The source and the identity go in before the connection, since samples can flow once the pins
  // are joined. A failed ASSERT leaves just this method, so the calling test goes on to its own
  // checks.
  void Start() {
    SMediaType mt;
    mt.kind = 6;
    EXPECT_EQ(filter->SetFileSource(zavazuor, &mt, 0), S_OK);
    filter->SetIdentEx(11, 2);
    IPin* out = nullptr;
    ASSERT_EQ(filter->GetPin(0, PINDIR_OUTPUT, &out), S_OK);
    ASSERT_EQ(out->Connect(capture, &mt, nullptr), S_OK);
    out->Release();
  }
  // The filter is reset first so that it stops sending before the capture pin goes, and the graph
  // is dropped after its filter has left it. The file is removed last, when the link to it has
  // been released.
  ~Rig() {
    filter->Reset();
    capture->Reset();
    filter->LeaveGraph();
    filter->NonDelegatingRelease();
    capture->NonDelegatingRelease();
    if (zavazuor) zavazuor->Release();
    link->NonDelegatingRelease();
    graph->Drop();
    std::filesystem::remove(path);
  }
  std::vector<SSampleHeader> Headers() {
    std::lock_guard<std::mutex> g(capture->lock);
    std::vector<SSampleHeader> out;
    for (const auto& s : capture->got) out.push_back(SSampleHeader::Read(s.data()));
    return out;
  }
  // Drops the 58 header bytes of each sample and joins the rest in order of arrival; a sample
  // shorter than its header would break this.
  std::vector<std::uint8_t> Joined() {
    std::lock_guard<std::mutex> g(capture->lock);
    std::vector<std::uint8_t> out;
    for (const auto& s : capture->got) out.insert(out.end(), s.begin() + 58, s.end());
    return out;
  }
  std::filesystem::path path;
  RecordingGraph* graph;
  CFileLink* link;
  IFileZavazuor* zavazuor = nullptr;
  Filter* filter;
  CapturePin* capture;
};

TEST(FileSourceTest, PlainPinSendsTheWholeFileOnce) {
  const auto bytes = Pattern(300000);
  Rig<CFileLinkSourceFilter> rig(bytes);
  rig.Start();
  ASSERT_TRUE(WaitFor([&] { return rig.capture->Count() == 1; }));
  // The wait ends at the first sample; this pause gives a repeated one time to arrive, which the
  // size check then catches.
  plat::Sleep(50);
  const auto h = rig.Headers();
  ASSERT_EQ(h.size(), 1u);
  EXPECT_EQ(h[0].flags, 0x1320u);
  EXPECT_EQ(h[0].payloadLength, bytes.size());
  EXPECT_EQ(h[0].endOffset, bytes.size());
  EXPECT_EQ(h[0].objectLength2, bytes.size());
  EXPECT_EQ(h[0].first, 11);
  EXPECT_EQ(h[0].second, 2);
  EXPECT_EQ(rig.Joined(), bytes);
}

struct ChunkCase {
  const char* name;
  std::size_t size;
  // Empty means that the filter is given no table at all.
  std::vector<std::pair<double, std::int64_t>> bands;
  std::vector<std::uint64_t> ends;  // the chunk ends in order
  // Runs parallel to ends: flags[i] belongs to the chunk that stops at ends[i].
  std::vector<std::uint32_t> flags;
};

class IncrementalChunkTest : public ::testing::TestWithParam<ChunkCase> {};

TEST_P(IncrementalChunkTest, ChunksEndWhereTheBandsSay) {
  const ChunkCase& c = GetParam();
  const auto bytes = Pattern(c.size);
  const auto table = Bands(c.bands);
  Rig<CIncrementalFileLinkSourceFilter> rig(bytes, c.bands.empty() ? nullptr : &table);
  rig.Start();
  ASSERT_TRUE(WaitFor([&] { return rig.capture->Count() == c.ends.size(); }));
  plat::Sleep(50);
  const auto h = rig.Headers();
  ASSERT_EQ(h.size(), c.ends.size());
  std::uint64_t start = 0;
  for (std::size_t i = 0; i < h.size(); ++i) {
    // Each chunk has to begin where the one before it ended, so a gap or an overlap fails here.
    EXPECT_EQ(h[i].offset, start) << i;
    EXPECT_EQ(h[i].endOffset, c.ends[i]) << i;
    EXPECT_EQ(h[i].flags, c.flags[i]) << i;
    EXPECT_EQ(h[i].objectLength, c.size);
    start = c.ends[i];
  }
  EXPECT_EQ(rig.Joined(), bytes);
}

// In TwoBands, 0.1 of 1048576 bytes is 104857.6, expected as an end of 104858; in BandsBehind the
// second threshold comes to 52428.8, which has already been sent. A file sent whole carries 0x320,
// while a split one has 0x204 and then 0x304. The names become part of the test names, so they
// must be distinct and free of spaces.
INSTANTIATE_TEST_SUITE_P(
    Chunks, IncrementalChunkTest,
    ::testing::Values(
        // The 4096-byte minimum exceeds the file: one complete chunk.
        ChunkCase{"SmallFile", 100, {{0.25, 0}}, {100}, {0x320}},
        ChunkCase{"TwoBands", 1 << 20, {{0.1, 5}, {1.0, 0}}, {104858, 1 << 20}, {0x204, 0x304}},
        ChunkCase{"NoTable", 5000, {}, {5000}, {0x320}},
        // A table whose bands end before what went out: the rest in one chunk.
        ChunkCase{"BandsBehind", 1 << 20, {{0.1, 0}, {0.05, 0}}, {104858, 1 << 20}, {0x204, 0x304}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FileSourceTest, AnEmptyFileFinishesTheIncrementalPinAndFailsThePlainOne) {
  {
    Rig<CIncrementalFileLinkSourceFilter> rig({});
    rig.Start();
    // There is no sample to wait for, so a fixed pause has to show that none comes.
    plat::Sleep(200);
    EXPECT_EQ(rig.capture->Count(), 0u);
    EXPECT_TRUE(rig.graph->Events(3).empty());
  }
  Rig<CFileLinkSourceFilter> rig({});
  rig.Start();
  ASSERT_TRUE(WaitFor([&] { return !rig.filter->Pin()->LastErrorText().empty(); }));
  EXPECT_EQ(rig.filter->Pin()->LastErrorText().rfind(L"File error: ", 0), 0u);
  EXPECT_EQ(rig.capture->Count(), 0u);
}

TEST(FileSourceTest, SetFileSourceWithoutAZavazuorKeepsThePrevious) {
  const auto bytes = Pattern(1000);
  Rig<CFileLinkSourceFilter> rig(bytes);
  SMediaType mt;
  EXPECT_EQ(rig.filter->SetFileSource(rig.zavazuor, &mt, 0), S_OK);
  EXPECT_EQ(rig.filter->SetFileSource(nullptr, &mt, 0), E_POINTER);
  // The getter hands out a reference, released below. The pointer must still be the first source,
  // as the refused null call may not clear it.
  IFileZavazuor* z = rig.filter->Zavazuor();
  EXPECT_EQ(z, rig.zavazuor);
  if (z) z->Release();
  const GUID* id = nullptr;
  EXPECT_EQ(rig.filter->GetClassID(&id), S_OK);
  EXPECT_TRUE(*id == ::CLSID_FileLinkSourceFilter);
}

// A Clarvex stream of a CT-like image, made by the codec module.
std::vector<std::uint8_t> ClarvexStream(int rows, int cols) {
  codectest::Bytes pixels = codectest::CtImage(rows, cols, 12, false, 5);
  ImageInfo info = cvtest::MakeImage(rows, cols, 12, false);
  uint8_t* in = pixels.data();
  tsl::CodecSize inSize = pixels.size();
  // A null output leaves the allocation to Compress; the array is then owned here and freed after
  // the copy. If nothing was produced, the result is an empty vector.
  uint8_t* out = nullptr;
  tsl::CodecSize outSize = 0;
  tsl::SCompDecompData record{};
  record.ppInput = &in;
  record.pInputSize = &inSize;
  record.ppOutput = &out;
  record.pOutputSize = &outSize;
  record.pMediaType = &info;
  CClarvexModule module;
  EXPECT_EQ(module.Compress(&record), S_OK);
  std::unique_ptr<uint8_t[]> owned(out);
  return out ? std::vector<std::uint8_t>(out, out + outSize) : std::vector<std::uint8_t>();
}

TEST(FileSourceTest, CvxChunksEndAtTheLevelOffsets) {
  const auto stream = ClarvexStream(256, 256);
  ASSERT_GT(stream.size(), 100u);
  std::vector<std::size_t> sizes;
  ASSERT_GT(CClarvexModule::GetLayerSize(stream.data(), sizes), 1u);
  Rig<CCvxIncrementalFLSourceFilter> rig(stream);
  rig.Start();
  // Smallest level first, each chunk ending at the next level's end.
  std::vector<std::uint64_t> ends;
  // Equal or smaller levels add no chunk, and an end is capped at the file size. With sizes 900,
  // 400, 400, 100 and a stream of 1000 bytes the loop gives 100, 400, 900, and the next line adds
  // 1000 for the tail.
  for (auto it = sizes.rbegin(); it != sizes.rend(); ++it)
    if (ends.empty() || *it > ends.back()) ends.push_back(std::min<std::uint64_t>(*it, stream.size()));
  if (ends.back() < stream.size()) ends.push_back(stream.size());
  ASSERT_TRUE(WaitFor([&] { return rig.capture->Count() == ends.size(); }));
  plat::Sleep(50);
  const auto h = rig.Headers();
  ASSERT_EQ(h.size(), ends.size());
  for (std::size_t i = 0; i < h.size(); ++i) {
    EXPECT_EQ(h[i].endOffset, ends[i]) << i;
    EXPECT_EQ(h[i].PacketType(), ends.size() == 1 ? 0x20u : 0x10u) << i;
    EXPECT_EQ((h[i].flags & FLAG_LAST) != 0, i + 1 == h.size()) << i;
  }
  EXPECT_EQ(rig.Joined(), stream);
}

TEST(FileSourceTest, ShortAndTruncatedCvxFilesAreErrors) {
  {
    Rig<CCvxIncrementalFLSourceFilter> rig(Pattern(7));
    rig.Start();
    ASSERT_TRUE(WaitFor([&] { return !rig.filter->Pin()->LastErrorText().empty(); }));
    EXPECT_EQ(rig.filter->Pin()->LastErrorText(),
              L"CCvxIncrementalFileSourcePin::InnerExecute(): Invalid input file");
  }
  // The header promises levels the file does not hold: a read error, never "finished".
  auto stream = ClarvexStream(128, 128);
  std::vector<std::size_t> sizes;
  ASSERT_GT(CClarvexModule::GetLayerSize(stream.data(), sizes), 0u);
  ASSERT_GT(stream.size(), 200u);
  // Cut inside the last level, past the smallest one.
  stream.erase(stream.end() - 10, stream.end());
  Rig<CCvxIncrementalFLSourceFilter> rig(stream);
  rig.Start();
  ASSERT_TRUE(WaitFor([&] { return !rig.filter->Pin()->LastErrorText().empty(); }));
  EXPECT_EQ(rig.filter->Pin()->LastErrorText(), L"File read error");
  // Chunks sent before the read failed are allowed, but none may be flagged as last, or a receiver
  // would take the short image for a whole one.
  bool sawLast = false;
  for (const auto& h : rig.Headers()) sawLast |= (h.flags & FLAG_LAST) != 0;
  EXPECT_FALSE(sawLast);
  EXPECT_FALSE(rig.graph->Events(3).empty());  // the executor reported the failure
}

}  // namespace
