/*
 * Checks the filter base through small test filters: joining and leaving a graph, filter info, pin
 * lookup by identity, default return codes and event delivery, and then the file source's name and
 * media type. The tests count references by hand. What QueryFilterInfo, GetPin and
 * FindPinByIdentity hand out is released in the test, and each filter's own reference goes last,
 * after the graph has been dropped where there is one.
 */
#include "tessal/engine/base_filter.h"

#include <gtest/gtest.h>

#include <string>

#include "tessal/engine/source_filter.h"
#include "tessal/engine/tests/graph_test_filters.h"
#include "tessal/engine/tests/test_graph.h"

using namespace graphtest;

TEST(BaseFilterTest, JoinRefusesTheSameGraphAndLeavingDisconnectsAndClearsTheName) {
  auto* graph = new TestGraph;
  auto* a = Make<TestTransform>();
  auto* b = Make<TestTransform>();
  ASSERT_EQ(graph->AddFilter(a, L"first"), S_OK);
  ASSERT_EQ(graph->AddFilter(b, nullptr), S_OK);
  // The filter is already in this graph, so joining it again is refused and, as the next query
  // shows, the first name stays.
  EXPECT_EQ(a->JoinFilterGraph(graph, L"again"), static_cast<HRESULT>(ERROR_INVALID_STATE));

  tsl::SFilterInfo info;
  ASSERT_EQ(a->QueryFilterInfo(&info), S_OK);
  EXPECT_EQ(std::wstring(info.achName), L"first");
  EXPECT_EQ(info.pGraph, static_cast<tsl::IFilterGraph*>(graph));
  EXPECT_EQ(info.nKind, 1);
  // QueryFilterInfo adds a reference to the graph it reports. The query after RemoveFilter reports
  // null, so nothing is released there.
  info.pGraph->Release();
  EXPECT_EQ(a->QueryFilterInfo(nullptr), E_POINTER);

  tsl::IPin* out = nullptr;
  tsl::IPin* in = nullptr;
  a->GetPin(0, 1, &out);
  b->GetPin(0, 0, &in);
  dynamic_cast<tsl::CBaseOutputPin*>(out)->SetIdentEx(4, 4);
  tsl::SMediaType mt;
  ASSERT_EQ(out->Connect(in, &mt, nullptr), S_OK);

  EXPECT_EQ(graph->RemoveFilter(a), S_OK);  // leaves: pins disconnected on both sides, name gone
  tsl::IPin* peer = nullptr;
  in->ConnectedTo(&peer);
  EXPECT_EQ(peer, nullptr);
  ASSERT_EQ(a->QueryFilterInfo(&info), S_OK);
  EXPECT_EQ(info.achName[0], L'\0');
  EXPECT_EQ(info.pGraph, nullptr);
  // Outside a graph the current graph is null, so joining null counts as joining the same graph
  // again.
  EXPECT_EQ(a->JoinFilterGraph(nullptr, nullptr), static_cast<HRESULT>(ERROR_INVALID_STATE));
  out->Release();
  in->Release();
  graph->Drop();
  a->NonDelegatingRelease();
  b->NonDelegatingRelease();
}

// The name field holds 128 characters and a name of 200 fills it completely. The comparison passes
// the length explicitly, because building a string from the bare array would read past its end in
// search of a terminator.
TEST(BaseFilterTest, LongNameFillsTheFieldWithoutTerminator) {
  auto* graph = new TestGraph;
  auto* a = Make<TestTransform>();
  const std::wstring name(200, L'x');
  graph->AddFilter(a, name.c_str());
  tsl::SFilterInfo info;
  a->QueryFilterInfo(&info);
  EXPECT_EQ(std::wstring(info.achName, 128), std::wstring(128, L'x'));
  info.pGraph->Release();
  graph->Drop();
  a->NonDelegatingRelease();
}

TEST(BaseFilterTest, FindPinByIdentity) {
  auto* f = Make<TestSharedTransform>();
  std::int32_t in = -1, outs[1] = {-1};
  // Builds three input pins with identities (12, 0), (12, 1) and (12, 2). AddPins writes the new
  // pin's index to in, which GetPin then uses.
  for (int sub = 0; sub < 3; ++sub) {
    ASSERT_EQ(f->AddPins(0, 1, &in, outs), S_OK);
    tsl::IPin* pin = nullptr;
    f->GetPin(in, 0, &pin);
    dynamic_cast<tsl::CBaseInputPin*>(pin)->SetIdentEx(12, sub);
    pin->Release();
  }
  tsl::IPin* found = nullptr;
  EXPECT_EQ(f->FindPinByIdentity(0, 0, 1, &found), static_cast<HRESULT>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(f->FindPinByIdentity(0, -1, 1, &found), static_cast<HRESULT>(ERROR_INVALID_PARAMETER));
  // A valid identity that no pin has gives S_FALSE, which is a success code, so the hit below is
  // tested against S_OK exactly.
  EXPECT_EQ(f->FindPinByIdentity(0, 12, 7, &found), S_FALSE);
  EXPECT_EQ(f->FindPinByIdentity(0, 12, 1, nullptr), E_POINTER);
  ASSERT_EQ(f->FindPinByIdentity(0, 12, 2, &found), S_OK);
  EXPECT_EQ(IdentOf(found), Identity(12, 2));
  found->Release();
  f->NonDelegatingRelease();
}

TEST(BaseFilterTest, BaseOperationsOfTheFrameworkAnswerTheirCodes) {
  auto* f = Make<TestTransform>();
  // The qualified names call the base versions directly, past any override in the test filter.
  EXPECT_EQ(f->tsl::CBaseFilter::CancelByIdentity(1, 2), E_FAIL);
  EXPECT_EQ(f->tsl::CBaseFilter::AddPins(0, 1, nullptr, nullptr), E_FAIL);
  std::int32_t n = 0;
  EXPECT_EQ(f->tsl::CBaseFilter::GetPinCount(0, &n),
            static_cast<HRESULT>(ERROR_CALL_NOT_IMPLEMENTED));
  EXPECT_EQ(f->NotifyEvent(7, 0, 0, 0, L"x", nullptr), E_NOTIMPL);  // no graph, no sink
  f->NonDelegatingRelease();
}

TEST(BaseFilterTest, FinishedEventCarriesTheRaisingFilter) {
  auto* graph = new TestGraph;
  auto* listener = new Listener;
  auto* f = Make<TestTransform>();
  graph->AddFilter(f, nullptr);
  graph->AddEventListener(listener);
  graph->SetEventListenerCode(listener, tsl::EC_OBJECT_FINISHED, 1);
  graph->SetEventListenerCode(listener, 77, 1);
  EXPECT_EQ(f->NotifyEvent(tsl::EC_OBJECT_FINISHED, 1, 2, 99, nullptr, nullptr), S_OK);
  EXPECT_EQ(f->NotifyEvent(77, 1, 2, 99, L"text", nullptr), S_OK);
  ASSERT_EQ(listener->calls.size(), 2u);
  // For EC_OBJECT_FINISHED the value 99 is replaced by the filter's address, split into two 32-bit
  // halves; event 77 passes 99 through. The cast matters because the IBaseFilter part may lie at
  // another address than the object itself. Widening to 64 bits keeps the shift by 32 valid where
  // pointers have 32 bits.
  const auto self = reinterpret_cast<std::uintptr_t>(static_cast<tsl::IBaseFilter*>(f));
  EXPECT_EQ(listener->calls[0].lo, static_cast<std::uint32_t>(self));
  EXPECT_EQ(listener->calls[0].hi, static_cast<std::uint32_t>(std::uint64_t{self} >> 32));
  EXPECT_EQ(listener->calls[1].lo, 99u);
  graph->Drop();
  listener->NonDelegatingRelease();
  f->NonDelegatingRelease();
}

namespace {

// The smallest concrete file source, without pins. The constructor takes the first reference,
// which the test gives back with NonDelegatingRelease.
class FileSource : public tsl::CFileSourceFilter {
 public:
  FileSource() : CFileSourceFilter(L"FileSource", nullptr, nullptr) { NonDelegatingAddRef(); }
  std::int32_t GetFilterKind() override { return 1; }
  std::int32_t GetOutputPinCount() override { return 0; }
  tsl::IPin* GetOutputPin(std::int32_t) override { return nullptr; }

 protected:
  void OnReset() override {}
};

}  // namespace

TEST(FileSourceFilterTest, LoadAndGetCurFile) {
  auto* f = new FileSource;
  tsl::SMediaType mt;
  mt.kind = 6;
  mt.width = 3;
  EXPECT_EQ(f->Load(L"c:\\images\\a.dcm", &mt), S_OK);
  std::uint32_t length = 0;
  EXPECT_EQ(f->GetCurFile(nullptr, &length, nullptr), S_OK);
  // The path has 15 characters, plus one for the terminator.
  EXPECT_EQ(length, 16u);
  std::wstring buffer(length, L'?');
  tsl::SMediaType got;
  EXPECT_EQ(f->GetCurFile(buffer.data(), &length, &got), S_OK);
  EXPECT_EQ(std::wstring(buffer.c_str()), L"c:\\images\\a.dcm");
  EXPECT_EQ(got, mt);
  // A buffer shorter than the name takes only what fits, terminated.
  wchar_t small[4] = {L'?', L'?', L'?', L'?'};
  // Length goes in as the room and comes out as the full size: 4 lets three characters and a
  // terminator through, and 16 is written back.
  length = 4;
  EXPECT_EQ(f->GetCurFile(small, &length, nullptr), S_OK);
  EXPECT_EQ(std::wstring(small), L"c:\\");
  EXPECT_EQ(f->GetCurFile(nullptr, nullptr, nullptr), E_POINTER);
  EXPECT_EQ(f->Load(nullptr, nullptr), S_OK);  // keeps the name, clears the type
  f->GetCurFile(nullptr, &length, &got);
  EXPECT_EQ(length, 16u);
  EXPECT_TRUE(got.IsZero());

  std::int32_t n = 0;
  // Direction 0 is refused outright, while direction 1 succeeds even with no pins; only asking for
  // pin 0 then fails.
  EXPECT_EQ(f->GetPinCount(0, &n), static_cast<HRESULT>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(f->GetPinCount(1, &n), S_OK);
  tsl::IPin* pin = nullptr;
  EXPECT_EQ(f->GetPin(0, 1, &pin), static_cast<HRESULT>(ERROR_INVALID_PARAMETER));
  f->NonDelegatingRelease();
}
