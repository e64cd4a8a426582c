/*
 * Checks how filters are grouped into segments and how a graph joins the segments into one chain.
 * A segment creates its filters from a list and connects them among themselves; the graph then
 * links the last filter of one segment to the first of the next. Segments, graphs and the filters
 * they hand out are reference counted, so the tests release every pointer they get before COM is
 * shut down.
 */
#include <gtest/gtest.h>

#include "platform/com/activation.h"
#include "viewer/cine/filter_graph.h"

namespace {

// Stands for a class that isn't registered, so creating it has to fail. The partial-segment test
// depends on that.
const CLSID kMissingClass = [] {
  GUID g;
  plat::Guid::Parse(std::string_view("{00000000-1111-2222-3333-444444444444}"), g);
  return g;
}();

class FilterGraphTest : public ::testing::Test {
 protected:
  void SetUp() override { CoInitialize(nullptr); }
  void TearDown() override { CoUninitialize(); }
};

// Fills the segment in its constructor and keeps the result in a field, since a constructor can't
// return it. The null pair marks the end of the list.
class CTwoFilterSegment : public CGraphSegment {
 public:
  CTwoFilterSegment(const wchar_t* name, const CLSID& a, const CLSID& b) : CGraphSegment(name) {
    const SClassName list[] = {{&a, L"First"}, {&b, L"Second"}, {nullptr, nullptr}};
    built = AddFilters(list);
  }
  HRESULT built;
};

TEST_F(FilterGraphTest, SegmentFiltersAndLookUps) {
  auto* segment = new CTwoFilterSegment(L"Segment", CLSID_Colour, CLSID_VideoMixingRenderer);
  EXPECT_EQ(segment->built, S_OK);
  EXPECT_EQ(segment->GetFilterCount(), 2);
  EXPECT_EQ(segment->GetFilterName(1), L"Second");
  EXPECT_EQ(segment->GetFilterName(2), L"");
  EXPECT_EQ(segment->GetFilter(2), nullptr) << "index = count";
  EXPECT_TRUE(segment->HasFilterName(L"First"));
  EXPECT_FALSE(segment->HasFilterName(L"first")) << "names are case-sensitive";
  EXPECT_TRUE(segment->HasFilterClsid(CLSID_VideoMixingRenderer));
  EXPECT_FALSE(segment->HasFilterClsid(kMissingClass));
  EXPECT_EQ(segment->ConnectInternal(), S_OK);
  // The output of the last filter has nothing after it yet; ConnectInternal only joins filters
  // inside the segment.
  EXPECT_TRUE(segment->IsOutputConnected() == false);
  IBaseFilter* first = segment->GetFirstFilter();
  IBaseFilter* last = segment->GetLastFilter();
  EXPECT_TRUE(AreFiltersConnected(first, last));
  // Already connected: nothing more is connected, and no error.
  EXPECT_EQ(segment->ConnectInternal(), S_OK);
  segment->DisconnectAll();
  EXPECT_FALSE(AreFiltersConnected(first, last));
  first->Release();
  last->Release();
  void* out = nullptr;
  // A null result pointer is refused before the interface matters, even for IUnknown. An interface
  // the segment doesn't offer gives E_INVALIDARG, not the E_NOINTERFACE usual in COM.
  EXPECT_EQ(segment->QueryInterface(IID_IUnknown, nullptr), E_POINTER);
  EXPECT_EQ(segment->QueryInterface(IID_IBaseFilter, &out), E_INVALIDARG);
  segment->Release();

  auto* partial = new CTwoFilterSegment(L"Partial", CLSID_Colour, kMissingClass);
  EXPECT_TRUE(FAILED(partial->built)) << "stops at the class that cannot be made";
  EXPECT_EQ(partial->GetFilterCount(), 1) << "the filters before it stay";
  partial->Release();
}

TEST_F(FilterGraphTest, GraphOfSegmentsConnectsInOrder) {
  auto* graph = new CFilterGraph(L"Test Graph");
  ASSERT_EQ(graph->Create(), S_OK);
  ASSERT_NE(graph->GetMediaControl(), nullptr);
  auto* a = new CTwoFilterSegment(L"A", CLSID_Colour, CLSID_Colour);
  ASSERT_EQ(graph->AppendSegment(a), S_OK);
  // One segment: the invalid-state code and everything disconnected.
  EXPECT_EQ(graph->Connect(), kGraphInvalidState);
  IBaseFilter* a0 = a->GetFirstFilter();
  IBaseFilter* a1 = a->GetLastFilter();
  EXPECT_FALSE(AreFiltersConnected(a0, a1));
  auto* b = new CTwoFilterSegment(L"B", CLSID_Colour, CLSID_VideoMixingRenderer);
  // Both segments call their filters First and Second, and a name clash may be answered with a
  // success code other than S_OK, so only success is required.
  ASSERT_TRUE(SUCCEEDED(graph->AppendSegment(b))) << "its names get numbers in the graph";
  EXPECT_EQ(graph->GetSegmentCount(), 2);
  EXPECT_EQ(graph->GetSegment(2), nullptr);
  EXPECT_EQ(graph->Connect(), S_OK);
  IBaseFilter* b0 = b->GetFirstFilter();
  EXPECT_TRUE(AreFiltersConnected(a0, a1));
  EXPECT_TRUE(AreFiltersConnected(a1, b0));
  EXPECT_TRUE(b->IsInputConnected());
  IBaseFilter* firstLast = graph->GetFirstSegmentLastFilter();
  EXPECT_EQ(firstLast, a1) << "the last filter of the first segment";
  firstLast->Release();
  // The filters are in the graph under their names.
  IBaseFilter* found = nullptr;
  EXPECT_EQ(graph->GetGraph()->FindFilterByName(L"Second", &found), S_OK);
  found->Release();
  EXPECT_EQ(graph->DisconnectAll(), S_OK);
  EXPECT_FALSE(AreFiltersConnected(a1, b0));
  EXPECT_EQ(graph->RemoveSegment(a), S_OK);
  EXPECT_EQ(graph->GetSegmentCount(), 1);
  for (IBaseFilter* f : {a0, a1, b0}) f->Release();
  a->Release();
  // This drops the reference the test got from new. The segment is still in the graph at this
  // point, unlike the one removed above.
  b->Release();
  // A log handle of 0 is accepted even though no log was ever set.
  EXPECT_TRUE(graph->SetLogFile(0));
  graph->Release();
}

}  // namespace
