// The parsing work items over multi-frame values in files, reporting to a recording graph.
#include "tessal/graph/parse_work_items.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/base/folders.h"
#include "tessal/engine/file_link.h"
#include "tessal/filters/tests/filter_test_graph.h"
#include "tessal/graph/multi_frame_file.h"
#include "tessal/server/tessal_config.h"

using namespace tsl;
using filtertest::RecordingGraph;

namespace {

// A value on disk with an open reader, for the lifetime of the object. Work items that read from
// it have to be let go before it goes out of scope.
struct File {
  explicit File(const std::vector<std::uint8_t>& bytes) {
    static int serial = 0;
    path = plat::TempDir() / ("zor-pwi-" + std::to_string(::getpid()) + "-" + std::to_string(++serial));
    // The temporary stream closes at the end of the statement, which puts the bytes in the file
    // before the link below is made.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    link = new CFileLink(path.wstring().c_str());
    link->NonDelegatingAddRef();
    link->GetZavazuor(&zavazuor);
  }
  ~File() {
    // The reader is released before its link, and the file is removed after both.
    if (zavazuor) zavazuor->Release();
    link->NonDelegatingRelease();
    std::filesystem::remove(path);
  }
  std::filesystem::path path;
  CFileLink* link;
  IFileZavazuor* zavazuor = nullptr;
};

// A 16 x 8 frame of 16-bit native pixels.
SMediaType Native() {
  // With these numbers one frame is 16 * 8 * 2 = 256 bytes, the size that the frame counts in the
  // tests are built on.
  SMediaType mt;
  mt.kind = 6;
  mt.width = 16;
  mt.height = 8;
  mt.bits = 16;
  mt.samples = 1;
  return mt;
}

std::vector<std::uint8_t> Frames(int n) {
  std::vector<std::uint8_t> v(static_cast<std::size_t>(n) * 16 * 8 * 2);
  // The added i / 256 makes frames differ: byte 0 of frame k is k, where a plain counter would
  // repeat the same 256 bytes in every frame.
  for (std::size_t i = 0; i < v.size(); ++i) v[i] = static_cast<std::uint8_t>(i / 256 + i);
  return v;
}

// What a render file event's record held when it was raised (the record lives only as long
// as the event).
struct SRecord {
  std::uint32_t code = 0;
  std::int32_t number = 0, index = 0;
  std::uint32_t valueA = 0, kind = 0;
  SMediaType mt;
  bool hasSource = false;
};

// Copies the record out of an event while the event is being raised and then passes the event on,
// so a test can ask for both the plain events and the records behind them.
class KeepingGraph : public RecordingGraph {
 public:
  HRESULT Notify(std::uint32_t code, std::int32_t p1, std::int32_t p2, std::int64_t p3,
                 IUnknown* text, IUnknown* extra) override {
    void* p = nullptr;
    // Events without a render file record fail this query and are passed on without being kept. A
    // successful query gives a reference, which is returned below once the fields are copied.
    if (extra && extra->QueryInterface(IID_IRenderFileInfo, &p) == S_OK && p) {
      auto* info = static_cast<IRenderFileInfo*>(p);
      SRecord r;
      r.code = code;
      XUnknown* source = nullptr;
      info->GetFileInfo(&source, &r.number, nullptr, nullptr, &r.index, &r.valueA, nullptr, &r.mt,
                        &r.kind, nullptr);
      r.hasSource = source != nullptr;
      // The source comes back with a reference of its own. Whether there was one is noted first,
      // since the pointer is not kept.
      if (source) source->Release();
      info->Release();
      // The lock covers just the list and is let go at the end of this block, before the base
      // class is called with the event.
      std::lock_guard<std::mutex> g(lock);
      records.push_back(r);
    }
    return RecordingGraph::Notify(code, p1, p2, p3, text, extra);
  }
  // Gives a copy made under the lock, so the caller can walk it while further events arrive.
  std::vector<SRecord> Records(std::uint32_t code) {
    std::lock_guard<std::mutex> g(lock);
    std::vector<SRecord> out;
    for (const auto& r : records)
      if (r.code == code) out.push_back(r);
    return out;
  }
  std::mutex lock;
  std::vector<SRecord> records;
};

struct Rig {
  Rig() : graph(new KeepingGraph) {
    parent = new CPrioritizedObject(1, 0);
    parent->NonDelegatingAddRef();
    // Gives the parent a definite key, so that an item attached to it has a starting priority to
    // compare with later.
    parent->SetPriority(PriorityKey(1000000));
  }
  ~Rig() {
    parent->NonDelegatingRelease();
    graph->Drop();
  }
  // The frame indexes of the frame-file events, in order.
  std::vector<std::int32_t> FrameIndexes() {
    std::vector<std::int32_t> out;
    for (const auto& r : graph->Records(EC_FRAME_FILE_READY)) out.push_back(r.index);
    return out;
  }
  KeepingGraph* graph;
  CPrioritizedObject* parent;
};

TEST(ParseWorkItemsTest, ThreeFramesFinishInOneExecution) {
  Rig rig;
  File file(Frames(3));
  auto* item = new CPrioritizedEncodedPixelParserObject;
  item->NonDelegatingAddRef();
  const SMediaType mt = Native();
  // The identifier 42 and the count of 3 from this first call have to survive the second call,
  // which answers S_OK but is ignored.
  ASSERT_EQ(item->Initialize(rig.graph, 42, 3, L"study", L"sop", &mt, file.zavazuor, nullptr), S_OK);
  // A second call changes nothing.
  EXPECT_EQ(item->Initialize(rig.graph, 7, 1, L"x", L"y", &mt, file.zavazuor, nullptr), S_OK);
  std::int32_t ident = 0;
  item->GetIdent(&ident);
  EXPECT_EQ(ident, 42);
  // S_FALSE means the work is finished and S_OK means another execution is wanted. Three frames
  // fit in one execution, which takes five at most in the next test.
  EXPECT_EQ(item->Execute(ETYP_ENCODED_PXL_PARSE), S_FALSE);
  EXPECT_EQ(rig.FrameIndexes(), (std::vector<std::int32_t>{0, 1, 2}));
  // The end of the walk is one event whose first parameter is the result of the walk, zero for
  // success.
  const auto done = rig.graph->Events(EC_PIXEL_WALK_DONE);
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].p1, 0);
  EXPECT_TRUE(rig.graph->Events(EC_WORK_FAILED).empty());
  item->Reset();
  item->NonDelegatingRelease();
}

// At five frames an execution, twelve frames go 5, 5 and 2. The first two executions answer S_OK
// and the third S_FALSE.
TEST(ParseWorkItemsTest, TwelveFramesTakeThreeExecutionsAndLowerThePriority) {
  Rig rig;
  File file(Frames(12));
  auto* item = new CPrioritizedEncodedPixelParserObject;
  item->NonDelegatingAddRef();
  // The item needs a parent here because the test compares its priority before and after an
  // execution.
  item->SetParent(rig.parent);
  const SMediaType mt = Native();
  ASSERT_EQ(item->Initialize(rig.graph, 5, 12, L"s", L"i", &mt, file.zavazuor, nullptr), S_OK);
  PriorityKey start;
  item->GetPriority(&start);
  EXPECT_EQ(item->Execute(ETYP_ENCODED_PXL_PARSE), S_OK);
  EXPECT_EQ(rig.FrameIndexes().size(), 5u);
  PriorityKey after;
  item->GetPriority(&after);
  // Checks that the key changed after an unfinished execution. It does not check the size of the
  // step.
  EXPECT_NE(after, start);
  EXPECT_EQ(item->Execute(ETYP_ENCODED_PXL_PARSE), S_OK);
  EXPECT_EQ(item->Execute(ETYP_ENCODED_PXL_PARSE), S_FALSE);
  std::vector<std::int32_t> expected(12);
  for (int i = 0; i < 12; ++i) expected[static_cast<std::size_t>(i)] = i;
  // The indexes run on across executions, so no frame is repeated or left out where one execution
  // stops and the next begins.
  EXPECT_EQ(rig.FrameIndexes(), expected);
  EXPECT_EQ(item->FramesRegistered(), 12u);
  EXPECT_EQ(rig.graph->Events(EC_PIXEL_WALK_DONE).size(), 1u);
  item->Reset();
  item->NonDelegatingRelease();
}

TEST(ParseWorkItemsTest, MetadataIsRegisteredOncePerObject) {
  Rig rig;
  // Twelve frames need several executions, which is what would reveal metadata registered again at
  // the start of each one.
  File file(Frames(12));
  File extra(std::vector<std::uint8_t>(300, 0x41));
  auto* item = new CPrioritizedEncodedPixelParserObject;
  item->NonDelegatingAddRef();
  const SMediaType mt = Native();
  ASSERT_EQ(item->Initialize(rig.graph, 5, 12, L"s", L"i", &mt, file.zavazuor, extra.zavazuor), S_OK);
  // Runs until the answer is anything but S_OK, so a failure ends the loop as well as S_FALSE
  // does. The count of twelve frames below tells the two apart.
  while (item->Execute(ETYP_ENCODED_PXL_PARSE) == S_OK) {
  }
  const auto meta = rig.graph->Records(EC_META_FILE_READY);
  ASSERT_EQ(meta.size(), 1u);
  // Metadata belongs to the object and not to a frame, hence number -1 with index 0. The media
  // type in the record has kind 16, while the separate kind field keeps the 6 of the pixel data.
  EXPECT_EQ(meta[0].number, -1);
  EXPECT_EQ(meta[0].index, 0);
  EXPECT_EQ(meta[0].mt.kind, 16u);
  EXPECT_EQ(meta[0].kind, 6u);
  EXPECT_TRUE(meta[0].hasSource);
  EXPECT_EQ(rig.graph->Records(EC_FRAME_FILE_READY).size(), 12u);
  item->Reset();
  item->NonDelegatingRelease();
}

TEST(ParseWorkItemsTest, FailuresAreReportedWithTheirTexts) {
  Rig rig;
  auto* item = new CPrioritizedEncodedPixelParserObject;
  item->NonDelegatingAddRef();
  const SMediaType mt = Native();
  // A missing graph is refused, and the item stays uninitialized, which the next check relies on.
  EXPECT_EQ(item->Initialize(nullptr, 1, 1, L"", L"", &mt, nullptr, nullptr), E_POINTER);
  // Not initialized: no parser.
  EXPECT_EQ(item->Execute(ETYP_ENCODED_PXL_PARSE), E_FAIL);
  item->NonDelegatingRelease();

  // Native data that is not a whole number of frames: the parser's 87 ends the walk.
  File file(std::vector<std::uint8_t>(16 * 8 * 2 + 3));
  item = new CPrioritizedEncodedPixelParserObject;
  item->NonDelegatingAddRef();
  ASSERT_EQ(item->Initialize(rig.graph, 9, 1, L"", L"", &mt, file.zavazuor, nullptr), S_OK);
  // The same code has to come out in two ways, as the answer of the execution and as the first
  // parameter of the end event. One failure event goes with it.
  EXPECT_EQ(item->Execute(ETYP_ENCODED_PXL_PARSE), ERROR_INVALID_PARAMETER);
  ASSERT_EQ(rig.graph->Events(EC_PIXEL_WALK_DONE).size(), 1u);
  EXPECT_EQ(rig.graph->Events(EC_PIXEL_WALK_DONE)[0].p1, ERROR_INVALID_PARAMETER);
  EXPECT_EQ(rig.graph->Events(EC_WORK_FAILED).size(), 1u);
  item->Reset();
  item->NonDelegatingRelease();

  // This setting is shared by the whole process. It makes the walk fail on good data and is
  // cleared right after the execution, so that later walks run normally.
  Conf::Application.m_nDebugRandomFail = Conf::RANDOM_FAIL_PIXEL_WALK_ALL;
  File good(Frames(2));
  item = new CPrioritizedEncodedPixelParserObject;
  item->NonDelegatingAddRef();
  ASSERT_EQ(item->Initialize(rig.graph, 9, 2, L"", L"", &mt, good.zavazuor, nullptr), S_OK);
  EXPECT_EQ(item->Execute(ETYP_ENCODED_PXL_PARSE), E_FAIL);
  Conf::Application.m_nDebugRandomFail = 0;
  const auto failed = rig.graph->Events(EC_WORK_FAILED);
  ASSERT_FALSE(failed.empty());
  // The graph still holds the failure of the odd-sized value above, so the newest event is the one
  // to look at.
  EXPECT_EQ(failed.back().text, L"Fake Pixel walk Error");
  item->Reset();
  item->NonDelegatingRelease();
}

TEST(ParseWorkItemsTest, GeneratorRegistersTenRecordsPerExecution) {
  Rig rig;
  File source(std::vector<std::uint8_t>(64, 1));
  struct Case {
    std::uint32_t total;
    std::vector<HRESULT> results;
  };
  // A total of 23 goes 10, 10 and 3. A total of exactly 10 ends in its first execution, without an
  // empty second one, and a total of 0 also finishes at once.
  for (const Case& c : std::vector<Case>{{0, {S_FALSE}}, {10, {S_FALSE}}, {23, {S_OK, S_OK, S_FALSE}}}) {
    // A new graph for each case lets the event counts start from zero.
    auto* graph = new KeepingGraph;
    auto* item = new CPrioritizedMetadataGenerator;
    item->NonDelegatingAddRef();
    SMediaType mt;
    mt.kind = 16;
    ASSERT_EQ(item->Initialize(graph, 3, c.total, L"a", L"b", &mt, source.zavazuor), S_OK);
    for (HRESULT expected : c.results) EXPECT_EQ(item->Execute(ETYP_META_GENERATE), expected) << c.total;
    const auto ready = graph->Records(EC_META_RECORD_READY);
    EXPECT_EQ(ready.size(), c.total);
    for (std::size_t i = 0; i < ready.size(); ++i) {
      // Each record carries its own index, the total and the identifier given to Initialize, and
      // the indexes run on from one execution to the next.
      EXPECT_EQ(ready[i].index, static_cast<std::int32_t>(i));
      EXPECT_EQ(ready[i].valueA, c.total);
      EXPECT_EQ(ready[i].number, 3);
    }
    // The end is reported once in each case, also when there was nothing to generate.
    EXPECT_EQ(graph->Events(EC_META_GENERATE_DONE).size(), 1u);
    item->Reset();
    item->NonDelegatingRelease();
    graph->Drop();
  }
}

}  // namespace
