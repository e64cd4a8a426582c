// The image collections' priority refresh beside a bare loop computing the same keys, and the
// viewer adapter's pass beside plain appends of the text it builds.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "tessal/adapter/image_collection.h"
#include "tessal/adapter/viewer_adapter_impl.h"
#include "tessal/engine/class_factory.h"
#include "tessal/engine/filter_interfaces.h"
#include "tessal/graph/tessal_graph.h"

namespace {
// Two pairs of measurements share this file: the priority refresh of one collection of 2000
// positions against a loop that only computes keys, and an adapter pass over 25,000 objects
// against string appends of the pass's text. The replaced operator new adds to this process-wide
// counter, and the pass benchmarks read it before and after the measured work, so only the
// difference counts. Both of those use one PassSetup, which is built once and refilled before each
// pass. A refill comes first, then the hosts are reported as posted, then the pass runs, and only
// then is the text read.
std::atomic<std::uint64_t> g_allocations{0};
}

// Counted allocations: the replaced operator new takes from malloc, so delete frees there.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t size) {
  // The library's default array and nothrow forms forward to this operator, so they are counted
  // too; allocations with extended alignment go through another overload and are not.
  ++g_allocations;
  // malloc may return null for zero bytes, which would be taken for a failure here, while operator
  // new has to return a distinct non-null pointer even for size 0.
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
// Sized deletes arrive here; free finds the block's size itself, so the argument is dropped.
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

using tsl::SObjectId;

// The answers are constants, so the owner adds next to nothing to the measured time. The
// collection is given its address, so the benchmarks declare it first and release the collection
// before it goes out of scope.
struct Owner : RQS::ICollectionOwner {
  bool TestAndAddRequested(const SObjectId&, bool) override { return false; }
  bool IsRequested(const SObjectId&) override { return true; }
  void NoteCollectionHost(std::int32_t, const SObjectId&) override {}
  std::int32_t GetBasePriority() override { return RQS::kBasePriority; }
};

// The bare key loop uses the same count, so the times per iteration compare directly.
constexpr int kPositions = 2000;

void BM_UpdatePrioritiesReadySet(benchmark::State& state) {
  Owner owner;
  auto* list = new tsl::CMasterObjectList();
  // The object is used through a raw pointer and this reference is given back by the release at
  // the end of the benchmark.
  list->NonDelegatingAddRef();
  auto* c = new RQS::CImageCollection(&owner, list, kPositions, 1, 0);
  c->NonDelegatingAddRef();
  std::vector<SObjectId> ids;
  std::vector<std::int32_t> pos;
  for (int i = 0; i < kPositions; ++i) {
    // A hundred objects share each first id: i = 250 gives {3, 50}.
    ids.push_back({1 + i / 100, i % 100});
    pos.push_back(i);
  }
  c->PlaceImages(ids.data(), pos.data(), kPositions, true);
  std::int32_t visible[] = {900, 901};
  c->SetVisiblePositions(visible, 2);
  c->Commit(RQS::CHANGE_V);
  // This refresh handles what the set-up left to do before timing starts, so the loop measures
  // refreshes that follow ten notifications each.
  c->UpdatePriorities(0);
  for (auto _ : state) {
    // The step of 197 spreads the ten ids over the whole range and stays inside it: the last index
    // is 9 * 197 = 1773. For k = 5 the index is 985, which is the id {10, 85}.
    for (int k = 0; k < 10; ++k) c->OnObjectNotify(ids[static_cast<std::size_t>(k * 197)].first,
                                                   ids[static_cast<std::size_t>(k * 197)].second);
    benchmark::DoNotOptimize(c->UpdatePriorities(0));
  }
  // The collection goes before the list it was constructed with.
  c->NonDelegatingRelease();
  list->NonDelegatingRelease();
}
BENCHMARK(BM_UpdatePrioritiesReadySet);

void BM_UpdatePrioritiesFull(benchmark::State& state) {
  Owner owner;
  auto* list = new tsl::CMasterObjectList();
  list->NonDelegatingAddRef();
  auto* c = new RQS::CImageCollection(&owner, list, kPositions, 1, 0);
  c->NonDelegatingAddRef();
  std::vector<SObjectId> ids;
  std::vector<std::int32_t> pos;
  for (int i = 0; i < kPositions; ++i) {
    ids.push_back({1 + i / 100, i % 100});
    pos.push_back(i);
  }
  c->PlaceImages(ids.data(), pos.data(), kPositions, true);
  for (auto _ : state) {
    // The mark is set again in each iteration, ahead of the refresh; no single object is notified
    // here, unlike in the ready-set benchmark.
    c->MarkPrioritiesDirty();
    benchmark::DoNotOptimize(c->UpdatePriorities(0));
  }
  c->NonDelegatingRelease();
  list->NonDelegatingRelease();
}
BENCHMARK(BM_UpdatePrioritiesFull);

// The anchor: the keys of 2000 positions in a bare __int128 loop.
void BM_BareInt128Keys(benchmark::State& state) {
  std::vector<__int128> keys(kPositions);
  for (auto _ : state) {
    for (int i = 0; i < kPositions; ++i) {
      // Position 900 plays the visible one: p is 25000 there and falls by one per position of
      // distance, down to 23901 at position 1999.
      const std::int64_t p = 25000 - std::abs(900 - i);
      // One step in p is worth 10000, more than the 1999 by which the last term can differ, so
      // distance decides and the lower position wins a tie (899 before 901). For i = 900 the key
      // is 2000000000000 + 250000000 + 24100 = 2000250024100.
      keys[static_cast<std::size_t>(i)] =
          static_cast<__int128>(2) * 1000000000000LL + static_cast<__int128>(p) * 10000 + (25000 - i);
    }
    benchmark::DoNotOptimize(keys.data());
    // Together with the escaped pointer this makes the compiler treat the stored keys as read, so
    // it can't drop the loop.
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_BareInt128Keys);

struct Callback : CZorUnknown, RQS::IViewerAdapterCallbackInterface {
  Callback() : CZorUnknown(L"Callback", nullptr) {}
  // The qualified name calls the base class's version; an unqualified call would come back to this
  // override and recurse without end.
  IUnknown* GetOwner() override { return CZorUnknown::GetOwner(); }
  HRESULT OnImageData(const void*, const void*) override { return S_OK; }
};

// 50 collections of 500 objects, one pass asking for all of them (a server-side adapter, so
// the pass posts nothing).
struct PassSetup {
  tsl::IGraphBuilder* graph = nullptr;
  RQS::CViewerAdapter* adapter = new RQS::CViewerAdapter();
  Callback* cb = new Callback();
  std::vector<std::vector<SObjectId>> ids;
  PassSetup() {
    // The classes are registered before the graph is created by its class id in the next step.
    tsl::TslRegisterGraphClasses();
    void* out = nullptr;
    TessalCreateInstance(CLSID_TessalGraph, nullptr, 1, tsl::IID_IGraphBuilder, &out);
    graph = static_cast<tsl::IGraphBuilder*>(out);
    void* fg = nullptr;
    graph->QueryInterface(tsl::IID_IFilterGraph, &fg);
    adapter->NonDelegatingAddRef();
    adapter->InitialiseWithServer(static_cast<tsl::IFilterGraph*>(fg), nullptr, 1);
    // This gives back the reference that QueryInterface added; the graph itself lives on through
    // the builder pointer until the destructor.
    static_cast<tsl::IFilterGraph*>(fg)->Release();
    cb->NonDelegatingAddRef();
    adapter->SetCallback(cb);
    for (int c = 0; c < 50; ++c) {
      ids.emplace_back();
      for (int i = 0; i < 500; ++i) {
        // The tokens differ only in the collection and object numbers: c = 3 and i = 7 ends in
        // st3*sop*1*7. That makes 25,000 different tokens.
        const std::wstring token = L"127.0.0.1*9***0**?Rk:node*arch*st" + std::to_wstring(c) +
                                   L"*sop*1*" + std::to_wstring(i);
        ids.back().push_back(adapter->RegisterToken(token.c_str()));
      }
    }
  }
  ~PassSetup() {
    // The adapter is reset and released while the callback and the graph it was given still exist;
    // those two go afterwards.
    adapter->ResetAdapter(false, false);
    adapter->NonDelegatingRelease();
    cb->NonDelegatingRelease();
    graph->Release();
  }
  // The state is cleared first, so each call starts over with the ids registered in the
  // constructor and the 50 collections don't pile up between passes.
  void Fill() {
    adapter->ClearState();
    for (auto& set : ids) {
      RQS::IImageCollection* c = nullptr;
      adapter->CreateImageCollection(&c, 500, 0, 0);
      std::vector<std::int32_t> pos(500);
      for (int i = 0; i < 500; ++i) pos[static_cast<std::size_t>(i)] = i;
      c->PlaceImages(set.data(), pos.data(), 500, true);
      // The local reference ends with the set-up of each collection; nothing here uses the pointer
      // afterwards.
      c->Release();
    }
  }
  std::string Text() {
    std::string all;
    for (const SHost& h : adapter->GetPendingHosts()) all += adapter->GetHostText(h);
    return all;
  }
};

// The first call pays for registering the tokens, and both callers make it ahead of their timed
// loops. The object is destroyed at program exit.
PassSetup& Setup() {
  static PassSetup setup;
  return setup;
}

void BM_RunPass(benchmark::State& state) {
  PassSetup& s = Setup();
  std::uint64_t allocations = 0;
  for (auto _ : state) {
    state.PauseTiming();
    s.Fill();
    for (const SHost& h : s.adapter->GetPendingHosts()) s.adapter->OnHostPosted(h);
    // The count is taken after the refill and the host reports, so their allocations stay out of
    // the result just as their time does.
    const std::uint64_t before = g_allocations.load();
    state.ResumeTiming();
    s.adapter->RunPass();
    allocations += g_allocations.load() - before;
  }
  // The sum over the run is divided by the iterations, giving allocations per pass.
  state.counters["allocations"] =
      benchmark::Counter(static_cast<double>(allocations), benchmark::Counter::kAvgIterations);
  // The text belongs to the last pass alone, because the refill clears the state before each one.
  state.counters["bytes"] = static_cast<double>(s.Text().size());
}
BENCHMARK(BM_RunPass)->Unit(benchmark::kMillisecond);

// The anchor: appending the same text, line by line, to a plain string.
void BM_PlainAppend(benchmark::State& state) {
  PassSetup& s = Setup();
  // A fill and a pass of its own make this benchmark independent of whether the other has run, for
  // instance under a name filter.
  s.Fill();
  for (const SHost& h : s.adapter->GetPendingHosts()) s.adapter->OnHostPosted(h);
  s.adapter->RunPass();
  std::vector<std::string> lines;
  std::istringstream in(s.Text());
  // getline removes the line end, so it is put back to keep the appended bytes equal to the
  // text's.
  for (std::string line; std::getline(in, line);) lines.push_back(line + "\n");
  std::uint64_t allocations = 0;
  for (auto _ : state) {
    const std::uint64_t before = g_allocations.load();
    // The string starts empty and without a reserve in each iteration, so its growth is part of
    // both the time and the allocation count.
    std::string out;
    for (const std::string& l : lines) out += l;
    benchmark::DoNotOptimize(out.data());
    allocations += g_allocations.load() - before;
  }
  state.counters["allocations"] =
      benchmark::Counter(static_cast<double>(allocations), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_PlainAppend)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
