#include "tessal/engine/graph_builder.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "platform/base/clock.h"
#include "tessal/engine/object_list.h"
#include "tessal/engine/pipeline_rules.h"
#include "tessal/engine/work_bin.h"
#include "tessal/engine/tests/graph_test_filters.h"
#include "tessal/engine/tests/test_graph.h"

using namespace graphtest;

namespace {

// Linux keeps one directory entry per thread of the process under /proc/self/task. Adding
// e.exists() instead of 1 leaves out a thread that ended while the directory was being read.
int ThreadCount() {
  int n = 0;
  for (auto& e : std::filesystem::directory_iterator("/proc/self/task")) n += e.exists();
  return n;
}

// Polls every 2 ms. The condition is tested before the deadline, so one that already holds returns
// true without sleeping, and a false result means it failed a test made just before the time ran
// out.
bool WaitFor(const std::function<bool()>& done, std::uint64_t ms = 120000) {
  const std::uint64_t until = plat::TickCount64() + ms;
  while (!done()) {
    if (plat::TickCount64() > until) return false;
    plat::Sleep(2);
  }
  return true;
}

// The kind field carries the code by which the rules choose a pipeline; the 64 by 64, 8 bit, one
// sample geometry is the same for each test.
tsl::SMediaType TypeOfCode(std::uint32_t code) {
  tsl::SMediaType mt;
  mt.kind = code;
  mt.width = 64;
  mt.height = 64;
  mt.bits = 8;
  mt.samples = 1;
  return mt;
}

class BuilderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_journal = &journal;
    // The builder creates filters by class id, so registering a Create function under an id puts
    // the test filter in that place of the pipeline.
    regs.emplace_back(new ClassRegistration(CLSID_FileLinkSourceFilter, &TestFileSource::Create));
    regs.emplace_back(
        new ClassRegistration(CLSID_RLEDecompressTransformFilter, &TestTransform::Create));
    regs.emplace_back(new ClassRegistration(
        CLSID_XalCompressTransformFilter, &TestTransformAs<&CLSID_XalCompressTransformFilter>::Create));
    regs.emplace_back(new ClassRegistration(CLSID_NetworkRenderer,
                                            &TestRenderer<&CLSID_NetworkRenderer>::Create));
    regs.emplace_back(
        new ClassRegistration(CLSID_RQSRenderer, &TestRenderer<&CLSID_RQSRenderer>::Create));
    regs.emplace_back(new ClassRegistration(CLSID_J2KSourceFilter,
                                            &TestMultiSource<&CLSID_J2KSourceFilter>::Create));
    regs.emplace_back(
        new ClassRegistration(CLSID_J2KDecompressFilter, &TestSharedTransform::Create));
    // Taken after the registrations and before the graph exists, so that whatever graph, rules and
    // filters create must be gone again when TearDown compares.
    objectsAtStart = CZorBaseObject::ObjectsActive();
    threadsAtStart = ThreadCount();
    graph = new tsl::CGraphBuilderBase(L"TestBuilder", nullptr, nullptr);
    // The fixture's own reference, given back by NonDelegatingRelease in TearDown; the rules are
    // held the same way.
    graph->NonDelegatingAddRef();
    rules = new tsl::CPipelineRules;
    rules->NonDelegatingAddRef();
    alloc = std::make_unique<Allocator>(256);
    graph->GetMasterObjectList(&list);
  }
  void TearDown() override {
    // Order matters: the list reference goes first, Reset stops the graph, and only then are the
    // strings, the graph and the rules released. The allocator follows the graph, which was given
    // its interface in Start. The object count is meaningful only after all of these.
    if (list) list->Release();
    graph->Reset();
    for (auto* z : held) z->NonDelegatingRelease();
    held.clear();
    graph->NonDelegatingRelease();
    rules->NonDelegatingRelease();
    alloc.reset();
    EXPECT_EQ(CZorBaseObject::ObjectsActive(), objectsAtStart);
    // Threads may still be ending after the last release, so the count is polled for up to 10
    // seconds rather than compared once.
    EXPECT_TRUE(WaitFor([&] { return ThreadCount() == threadsAtStart; }, 10000))
        << ThreadCount() << " threads, " << threadsAtStart << " at start";
    regs.clear();
    // Cleared last, because filters write to the journal through this pointer for as long as they
    // live.
    g_journal = nullptr;
  }
  // Rules, allocator and the parameter block of the graph mode (which makes the renderer).
  void Start(std::int32_t mode) {
    ASSERT_EQ(graph->SetRules(rules), S_OK);
    graph->SetAllocator(alloc->I());
    std::uint8_t block[tsl::kGraphParametersSize] = {};
    // The mode fills the first four bytes, lowest byte first: mode 7 gives 7, 0, 0, 0. The rest of
    // the block stays zero.
    for (int i = 0; i < 4; ++i) block[i] = static_cast<std::uint8_t>(mode >> (8 * i));
    ASSERT_EQ(graph->SetGraphParameters(block), S_OK);
  }
  std::int32_t Filters() {
    // Starts at -1 so that a call that stores nothing cannot pass for an empty graph.
    std::int32_t n = -1;
    graph->GetFilterCount(&n);
    return n;
  }
  // Any object will do where the test filters take a zavazuor.
  IUnknown* Zavazuor() {
    auto* s = new tsl::CTslString(L"zavazuor");
    // The reference kept in held lasts until TearDown, so a test may pass the result straight to
    // Render or AddSource and forget it.
    s->NonDelegatingAddRef();
    held.push_back(s);
    return static_cast<tsl::IString*>(s);
  }

  Journal journal;
  std::vector<std::unique_ptr<ClassRegistration>> regs;
  std::vector<tsl::CTslString*> held;
  std::int32_t objectsAtStart = 0;
  int threadsAtStart = 0;
  tsl::CGraphBuilderBase* graph = nullptr;
  tsl::CPipelineRules* rules = nullptr;
  tsl::IMasterObjectList* list = nullptr;
  std::unique_ptr<Allocator> alloc;
};

}  // namespace

// Mode 7 ("LAN") with pipeline code 1 is source + two transforms into the network renderer.
TEST_F(BuilderTest, SourceTwoTransformsAndSinkMoveThousandsOfSamplesThenTearDownCleanly) {
  constexpr int kIdentities = 8;
  constexpr std::uint32_t kSamples = 1000;
  // Must equal the sample count given to Render below: the renderer reports an identity as
  // finished when its 1000th sample arrives, and with a larger number the waits would time out.
  journal.perIdentity = kSamples;
  Start(7);
  const tsl::SMediaType mt = TypeOfCode(1);
  for (int id = 1; id <= kIdentities; ++id)
    ASSERT_EQ(graph->Render(Zavazuor(), id, 0, &mt, nullptr, kSamples), S_OK) << id;
  EXPECT_EQ(Filters(), 1 + 3 * kIdentities);  // the renderer and three filters per identity

  // Two waits are needed. The renderer pin raises finished before it sends its event to the graph,
  // so the list can mark an object complete a little later than the journal does.
  ASSERT_TRUE(WaitFor([&] { return journal.finished.load() == kIdentities; }));
  ASSERT_TRUE(WaitFor([&] {
    for (int id = 1; id <= kIdentities; ++id)
      if (!list->IsComplete(id, 0)) return false;
    return true;
  }));
  EXPECT_EQ(journal.duplicates, 0);
  for (int id = 1; id <= kIdentities; ++id) {
    // Read without the journal's lock, since by now the full number of samples has arrived for
    // each identity.
    std::vector<std::uint32_t> got = journal.received[{id, 0}];
    ASSERT_EQ(got.size(), kSamples) << id;
    for (std::uint32_t k = 0; k < kSamples; ++k) ASSERT_EQ(got[k], k) << id;  // in order
  }
  tsl::IBaseFilter* renderer = nullptr;
  ASSERT_EQ(graph->GetRenderer(&renderer), S_OK);
  std::int32_t pins = 0;
  renderer->GetPinCount(0, &pins);
  // TestRenderer adds one input pin for each connection, so eight identities give eight pins.
  EXPECT_EQ(pins, kIdentities);
  renderer->Release();
}

TEST_F(BuilderTest, RenderBuildsTheWholeChainOfAFileSourceAndRegistersItsWork) {
  Start(7);
  const tsl::SMediaType mt = TypeOfCode(1);
  ASSERT_EQ(graph->Render(Zavazuor(), 3, 0, &mt, nullptr, 0), S_OK);
  std::int32_t n = 0;
  // Without an array the call just counts the matching filters.
  graph->FindFiltersByClass(nullptr, &CLSID_XalCompressTransformFilter, &n);
  EXPECT_EQ(n, 1);
  tsl::IPrioritizedBin* bin = nullptr;
  EXPECT_EQ(graph->GetBin(ETYP_SOURCE, &bin), S_OK);  // the source pin, under its general object
  if (bin) bin->Release();
  IUnknown* general = nullptr;
  EXPECT_EQ(list->GetObject(3, 0, &general, nullptr), S_OK);
  if (general) general->Release();
  EXPECT_EQ(graph->GetPipelineCount(), 1u);
}

// Each refusal must leave the graph as it was. The first AddSource succeeds and occupies identity
// (5, -1), which is what makes the identical second call fail.
TEST_F(BuilderTest, AddSourceRefusals) {
  Start(7);
  tsl::SMediaType mt = TypeOfCode(1);
  EXPECT_EQ(graph->AddSource(Zavazuor(), 5, -1, &mt, nullptr, nullptr, 0), S_OK);
  EXPECT_EQ(graph->AddSource(Zavazuor(), 5, -1, &mt, nullptr, nullptr, 0),
            tsl::TSL_E_PIPELINE_EXISTS);
  const std::int32_t before = Filters();
  mt = TypeOfCode(8);  // not listed in mode 7
  EXPECT_EQ(graph->AddSource(Zavazuor(), 6, -1, &mt, nullptr, nullptr, 0), tsl::TSL_E_NO_PIPELINE);
  EXPECT_EQ(Filters(), before);
  // The type still has the unlisted code 8, so getting E_POINTER here shows that the null zavazuor
  // is noticed before the pipeline is looked up.
  EXPECT_EQ(graph->AddSource(nullptr, 7, -1, &mt, nullptr, nullptr, 0), E_POINTER);
  // Rules cannot change while the graph holds filters.
  EXPECT_EQ(graph->SetRules(nullptr), static_cast<HRESULT>(ERROR_INVALID_STATE));
}

TEST_F(BuilderTest, SourceGetsThePipelineNumberAndTheResumeRecord) {
  Start(7);
  const tsl::SMediaType mt = TypeOfCode(1);
  // Of these twelve bytes, 0x10 at offset 1 must come back as ResumeClass and the 9 at offset 8 as
  // resumeExtra.
  const std::uint8_t resume[12] = {0, 0x10, 1, 0, 4, 0, 0, 0, 9, 0, 0, 0};
  tsl::IBaseFilter* source = nullptr;
  ASSERT_EQ(graph->AddSource(Zavazuor(), 8, 0, &mt, resume, &source, 0), S_OK);
  tsl::IPin* pin = nullptr;
  source->GetPin(0, 1, &pin);
  tsl::SMediaType offered;
  ASSERT_EQ(pin->EnumMediaTypes(&offered, 0, nullptr, nullptr), S_OK);
  // The expected number comes from the same rules object, asked for mode 7 and code 1, so the test
  // does not depend on how pipelines are numbered.
  EXPECT_EQ(offered.PipelineNumber(), rules->GetPipelineId(rules->GetPipeline(7, 1)));
  EXPECT_EQ(offered.ResumeClass(), 0x10);
  EXPECT_EQ(offered.resumeExtra, 9u);
  EXPECT_EQ(IdentOf(source), Identity(8, 0));
  pin->Release();
  source->Release();
}

TEST_F(BuilderTest, ProxyModeRendersNothing) {
  Start(9);
  const std::int32_t before = Filters();
  const tsl::SMediaType mt = TypeOfCode(1);
  // Render still answers S_OK in mode 9; the unchanged filter count is what shows that no chain
  // was built.
  EXPECT_EQ(graph->Render(Zavazuor(), 1, 0, &mt, nullptr, 0), S_OK);
  EXPECT_EQ(Filters(), before);
}

// The filters are created and connected by hand, so Start is not called and no rules are set. The
// same output pin is tried with no type, with two and with one.
TEST_F(BuilderTest, ConnectNeedsExactlyOneOfferedType) {
  auto* a = new TestTransform;
  auto* b = new TestTransform;
  a->NonDelegatingAddRef();
  b->NonDelegatingAddRef();
  tsl::IPin* out = nullptr;
  tsl::IPin* in = nullptr;
  a->GetPin(0, 1, &out);
  b->GetPin(0, 0, &in);
  auto* output = dynamic_cast<tsl::CBaseOutputPin*>(out);
  output->SetIdentEx(1, 0);
  EXPECT_EQ(graph->Connect(out, in), static_cast<HRESULT>(ERROR_INVALID_PARAMETER));  // none
  const tsl::SMediaType two[2] = {TypeOfCode(1), TypeOfCode(2)};
  output->SetMediaTypes(two, 2, nullptr);
  EXPECT_EQ(graph->Connect(out, in), tsl::VFW_E_NO_ACCEPTABLE_TYPES);
  tsl::IPin* peer = nullptr;
  out->ConnectedTo(&peer);
  // The refused attempt must not leave the output pin half connected, or the later attempt with
  // one type would not start from a free pin.
  EXPECT_EQ(peer, nullptr);
  output->SetMediaTypes(two, 1, nullptr);
  EXPECT_EQ(graph->Connect(out, in), S_OK);
  EXPECT_EQ(graph->Connect(nullptr, in), E_POINTER);
  a->DisconnectAllPins();
  out->Release();
  in->Release();
  std::int32_t index = -1;
  // A shared transform has no pins until AddPins is called, so ConnectFilters finds no output here
  // to connect to b.
  auto* shared = new TestSharedTransform;
  shared->NonDelegatingAddRef();
  EXPECT_EQ(graph->ConnectFilters(shared, b, &index), E_FAIL);
  shared->NonDelegatingRelease();
  a->NonDelegatingRelease();
  b->NonDelegatingRelease();
}

// Mode 1, code 10: a kind-4 source and the shared kind-2 decompressor into the viewer renderer.
TEST_F(BuilderTest, MultiOutputSourceGrowsChainsWhenItAnnouncesPinsAndSharesTheDecompressor) {
  // Matches the 50 samples per pin passed to Announce, so each sub-identity raises finished once
  // and the wait below ends at 3.
  journal.perIdentity = 50;
  Start(1);
  const tsl::SMediaType mt = TypeOfCode(10);
  tsl::IBaseFilter* renderer = nullptr;
  graph->GetRenderer(&renderer);
  ASSERT_EQ(graph->Render(Zavazuor(), 4, 0, &mt, nullptr, 0), S_OK);
  EXPECT_EQ(Filters(), 2);  // renderer and source: no chain before pins are announced
  std::int32_t n = 0;
  tsl::IBaseFilter* sources[1] = {};
  // On input n is the room in sources, on output the number found. The filter comes back with a
  // reference, released at the end of the test.
  n = 1;
  graph->FindFiltersByClass(sources, &CLSID_J2KSourceFilter, &n);
  ASSERT_EQ(n, 1);
  // Announce belongs to the test class and to no interface, so the concrete type is needed.
  auto* source = dynamic_cast<TestMultiSource<&CLSID_J2KSourceFilter>*>(sources[0]);
  ASSERT_NE(source, nullptr);
  // Adds pins for (4, 0), (4, 1) and (4, 2) and notifies the graph, which only then builds the
  // chains to the renderer.
  source->Announce(4, {0, 1, 2}, mt, 50);

  ASSERT_TRUE(WaitFor([&] { return journal.finished.load() == 3; }));
  EXPECT_EQ(journal.duplicates, 0);
  for (int sub = 0; sub < 3; ++sub) EXPECT_EQ(journal.Count({4, sub}), 50u);
  graph->FindFiltersByClass(nullptr, &CLSID_J2KDecompressFilter, &n);
  EXPECT_EQ(n, 1);  // one decompressor serves every sub-identity
  std::int32_t pins = 0;
  renderer->GetPinCount(0, &pins);
  EXPECT_EQ(pins, 3);
  ASSERT_TRUE(WaitFor([&] { return list->IsComplete(4, 2); }));
  sources[0]->Release();
  renderer->Release();
}

TEST_F(BuilderTest, FailedImageIsReportedAndItsExclusiveFiltersRemoved) {
  Start(7);
  const tsl::SMediaType mt = TypeOfCode(1);
  // Set before Render because the source may take its first step as soon as the chain is built.
  // The first source pin to run clears the code again, so just one step fails.
  journal.failSource = static_cast<int>(E_FAIL);
  ASSERT_EQ(graph->Render(Zavazuor(), 2, 0, &mt, nullptr, 10), S_OK);
  const std::int32_t before = Filters();
  ASSERT_TRUE(WaitFor([&] { return list->IsFailed(2, 0); }));
  ASSERT_TRUE(WaitFor([&] { return Filters() == before - 1; }));  // the source, which has no input
  // RenderError appends to errors under this lock and may run on another thread.
  std::lock_guard<std::mutex> g(journal.lock);
  ASSERT_EQ(journal.errors.size(), 1u);
  EXPECT_EQ(journal.errors[0].first, Identity(2, 0));
  EXPECT_EQ(journal.errors[0].second, L"Inner Execute failed");
}

TEST_F(BuilderTest, ErrorEventsAndCancellationEdges) {
  Start(7);
  // A whole-object failure (second value -1) reaches the list but not the renderer.
  graph->OnErrorEvent(5, 0, -1, 11, nullptr, nullptr);
  EXPECT_TRUE(list->IsFailed(11, -1));
  EXPECT_TRUE(journal.errors.empty());
  EXPECT_EQ(graph->OnErrorEvent(5, 0, -1, -1, nullptr, nullptr), S_OK);  // no identity: ignored

  const tsl::SMediaType mt = TypeOfCode(1);
  tsl::IBaseFilter* source = nullptr;
  ASSERT_EQ(graph->AddSource(Zavazuor(), 12, 0, &mt, nullptr, &source, 0), S_OK);
  const std::int32_t before = Filters();
  // The source carries identity (12, 0), so asking with (12, 1) is refused, as is a null filter;
  // neither may remove anything.
  EXPECT_EQ(graph->CancelPipeline(12, 1, source), static_cast<HRESULT>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(graph->CancelPipeline(12, 0, nullptr), static_cast<HRESULT>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(Filters(), before);
  EXPECT_EQ(graph->CancelPipeline(12, 0, source), S_OK);
  // AddSource created the source alone, so cancelling takes out one filter. The object itself
  // lives on through the reference released below.
  EXPECT_EQ(Filters(), before - 1);
  source->Release();
}

TEST_F(BuilderTest, ResetGraphRefusesBuildingAndReleaseNeedsNewRules) {
  Start(7);
  graph->Reset();
  // A non-null marker that is never dereferenced: it lets the next check show that GetRenderer
  // stores null even when it fails.
  tsl::IBaseFilter* renderer = reinterpret_cast<tsl::IBaseFilter*>(1);
  EXPECT_EQ(graph->GetRenderer(&renderer), E_FAIL);
  EXPECT_EQ(renderer, nullptr);
  const tsl::SMediaType mt = TypeOfCode(1);
  EXPECT_EQ(graph->Render(Zavazuor(), 1, 0, &mt, nullptr, 0),
            static_cast<HRESULT>(ERROR_INVALID_STATE));
  // While reset, AddSource and Notify decline with S_FALSE, whereas Render reports
  // ERROR_INVALID_STATE; callers have to tell the two apart.
  EXPECT_EQ(graph->AddSource(Zavazuor(), 1, 0, &mt, nullptr, nullptr, 0), S_FALSE);
  EXPECT_EQ(graph->Notify(7, 0, 0, 0, nullptr, nullptr), S_FALSE);
  graph->ReleaseReset();
  tsl::IPipelineRules* r = nullptr;
  // Reset dropped the rules and ReleaseReset does not bring them back, so Start has to run again
  // before anything can be rendered.
  EXPECT_EQ(graph->GetRules(&r), S_FALSE);
  journal.perIdentity = 5;
  Start(7);
  ASSERT_EQ(graph->Render(Zavazuor(), 1, 0, &mt, nullptr, 5), S_OK);
  ASSERT_TRUE(WaitFor([&] { return list->IsComplete(1, 0); }));
}

TEST_F(BuilderTest, RenderFileOpensFilesWindowsAndFolders) {
  // Process id and test name keep test processes running side by side out of each other's files.
  const std::string dir = "/tmp/zor_builder_" + std::to_string(getpid()) + "_" +
                          ::testing::UnitTest::GetInstance()->current_test_info()->name();
  std::filesystem::create_directories(dir + "/folder");
  {
    std::ofstream f(dir + "/image.bin", std::ios::binary);
    f << std::string(100, 'z');
    std::ofstream g(dir + "/folder/a.dcm", std::ios::binary);
    g << "abc";
  }
  Start(7);
  const tsl::SMediaType mt = TypeOfCode(1);
  // Widens character by character, which is enough because the path is plain ASCII.
  const std::wstring file(dir.begin(), dir.end());
  EXPECT_EQ(graph->RenderFile((file + L"/image.bin").c_str(), 1, &mt, nullptr), S_OK);
  // The source records the size while RenderFile builds the chain, so no wait is needed.
  EXPECT_EQ(journal.lastSourceSize.load(), 100);
  EXPECT_EQ(graph->RenderFile((file + L"/image.bin,10,20").c_str(), 2, &mt, nullptr), S_OK);
  // The last number after the commas becomes the size of the source: 20 instead of the file's 100
  // bytes.
  EXPECT_EQ(journal.lastSourceSize.load(), 20);
  // Back to the starting value; the 20 left from the previous call would satisfy the check for
  // more than 3 even if the folder never reached a source.
  journal.lastSourceSize = -2;
  EXPECT_EQ(graph->RenderFile((file + L"/folder/").c_str(), 3, &mt, nullptr), S_OK);
  EXPECT_GT(journal.lastSourceSize.load(), 3);  // the folder stream holds a header and the file
  EXPECT_EQ(graph->RenderFile((file + L"/image.bin").c_str(), -1, &mt, nullptr),
            static_cast<HRESULT>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(graph->RenderFile(L"", 4, &mt, nullptr), static_cast<HRESULT>(ERROR_INVALID_PARAMETER));
  // The graph is stopped before the files its sources were opened on are deleted.
  graph->Reset();
  std::filesystem::remove_all(dir);
}
