// Media samples from the pool (allocate, lock, fill, unlock, return) beside malloc/free of the
// same sizes, and the dispatch rate of a prioritized bin fed by eight producer threads.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "platform/base/clock.h"
#include "tessal/base/zor_lock.h"
#include "tessal/engine/media_sample.h"
#include "tessal/engine/priority_thread.h"
#include "tessal/engine/sample_allocator.h"
#include "tessal/engine/work_bin.h"
#include "tessal/engine/work_item.h"

namespace {

// Measures two parts of the engine's work handling: getting and returning media samples, with
// malloc and free as the baseline, and running queued items on priority threads. The sample
// benchmarks copy the same small block whatever the buffer size, so differences between sizes come
// from the allocation and not from the copying. The dispatch benchmark builds a bin and its
// threads in each iteration, feeds the bin from several producers and waits until a shared counter
// shows that every item has run. Objects are reference counted, so each benchmark gives back the
// references it took.
constexpr std::size_t kTouched = 256;  // bytes written into each buffer

// Returns the allocator with one reference, which the caller gives back with NonDelegatingRelease.
tsl::CMediaSampleAllocator* MakeAllocator(std::uint32_t size) {
  auto* allocator = new tsl::CMediaSampleAllocator;
  allocator->NonDelegatingAddRef();
  allocator->Initialize(L"bench", size, 16, nullptr, 0, 0);
  return allocator;
}

void BM_SamplePoolRoundTrip(benchmark::State& state) {
  const auto size = static_cast<std::uint32_t>(state.range(0));
  tsl::CMediaSampleAllocator* allocator = MakeAllocator(size);
  std::uint8_t fill[kTouched];
  std::memset(fill, 0x5A, sizeof fill);
  for (auto _ : state) {
    tsl::IMediaSample* sample = nullptr;
    if (allocator->GetDefaultSample(&sample) != S_OK) {
      state.SkipWithError("no sample");
      break;
    }
    // The query adds a reference of its own, hence two Release calls below. The lock is held for
    // as long as the data pointer is in use.
    ILockable* lock = nullptr;
    sample->QueryInterface(IID_ILockable, reinterpret_cast<void**>(&lock));
    lock->Lock();
    std::uint8_t* data = nullptr;
    sample->GetPointer(&data);
    std::memcpy(data, fill, kTouched);
    benchmark::DoNotOptimize(data);
    sample->SetActualDataLength(kTouched);
    lock->Unlock();
    sample->Release();  // the query's reference
    // The benchmark's own reference is dropped last, so the sample is still held while the
    // allocator takes it back.
    allocator->ReturnSample(sample);
    sample->Release();
  }
  allocator->NonDelegatingRelease();
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SamplePoolRoundTrip)->Arg(4096)->Arg(65536)->Arg(1 << 20);

void BM_HeapSampleRoundTrip(benchmark::State& state) {
  const auto size = static_cast<std::uint32_t>(state.range(0));
  // The limits are set through the class, not through one allocator, so they would outlast this
  // benchmark. They are set before the allocator is made and put back to 0 at the end.
  tsl::CHeapMediaSample::SetHeapSampleLimits(65536, 16384);
  tsl::CMediaSampleAllocator* allocator = MakeAllocator(size);
  std::uint8_t fill[kTouched];
  std::memset(fill, 0x5A, sizeof fill);
  for (auto _ : state) {
    tsl::IMediaSample* sample = nullptr;
    if (allocator->GetDefaultSample(&sample) != S_OK) {
      state.SkipWithError("no sample");
      break;
    }
    sample->Write(fill, kTouched, 0, size);
    allocator->ReturnSample(sample);
    sample->Release();
  }
  allocator->NonDelegatingRelease();
  tsl::CHeapMediaSample::SetHeapSampleLimits(0, 0);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HeapSampleRoundTrip)->Arg(4096);

void BM_MallocFree(benchmark::State& state) {
  const auto size = static_cast<std::size_t>(state.range(0));
  std::uint8_t fill[kTouched];
  std::memset(fill, 0x5A, sizeof fill);
  for (auto _ : state) {
    auto* data = static_cast<std::uint8_t*>(std::malloc(size));
    std::memcpy(data, fill, kTouched);
    // Keeps the compiler from removing the malloc and free pair as unused.
    benchmark::DoNotOptimize(data);
    std::free(data);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MallocFree)->Arg(4096)->Arg(65536)->Arg(1 << 20);

// One step of work, then finished.
class BenchItem : public tsl::CPrioritizedObject {
 public:
  // The counter is borrowed, so it has to outlive every item that may still run.
  BenchItem(int ident, std::atomic<int>* done) : CPrioritizedObject(ident, 0), m_done(done) {}
  bool IsReadyFor(EWorkType type) override { return type == ETYP_SOURCE; }
  // Relaxed order is enough, since the counter only tells how many items ran and publishes no
  // other data. S_FALSE reports that the item has no further step.
  HRESULT Execute(EWorkType) override {
    m_done->fetch_add(1, std::memory_order_relaxed);
    return S_FALSE;
  }
  HRESULT GetWorkType(EWorkType* type) override {
    *type = ETYP_SOURCE;
    return S_OK;
  }

 private:
  std::atomic<int>* m_done;
};

// Eight producers add items of random keys to one bin; range(0) priority threads run them.
void BM_WorkBinDispatch(benchmark::State& state) {
  constexpr int kProducers = 8;
  constexpr int kPerProducer = 2000;
  const int consumers = static_cast<int>(state.range(0));
  for (auto _ : state) {
    auto* bin = new tsl::CPrioritizedBin;
    bin->NonDelegatingAddRef();
    bin->SetType(ETYP_SOURCE);
    std::vector<tsl::CPriorityThread*> threads;
    for (int i = 0; i < consumers; ++i) {
      auto* t = new tsl::CPriorityThread;
      t->NonDelegatingAddRef();
      t->Start(nullptr, CZorThread::PRIORITY_NORMAL);
      t->SetBin(bin);
      threads.push_back(t);
    }
    std::atomic<int> done{0};
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p) {
      producers.emplace_back([bin, p, &done] {
        std::mt19937 random(static_cast<unsigned>(p));
        for (int i = 0; i < kPerProducer; ++i) {
          // Idents do not overlap between producers: p = 3 and i = 5 give 6005, and the full range
          // is 0 to 15999.
          auto* item = new BenchItem(p * kPerProducer + i, &done);
          item->NonDelegatingAddRef();
          // 16000 items share 1000 possible keys, so equal priorities are common. Seeding by
          // producer number repeats the same keys in each iteration.
          item->SetPriority(PriorityKey(static_cast<std::int64_t>(random() % 1000)));
          bin->AddItem(item);
          item->NonDelegatingRelease();  // the bin holds it until it is done
        }
      });
    }
    // After the joins all items have been added, but some may not have run yet, so the main thread
    // goes on waiting until the counter reaches 16000.
    for (auto& t : producers) t.join();
    while (done.load() < kProducers * kPerProducer) std::this_thread::yield();
    for (auto* t : threads) {
      // Each thread is stopped and waited for before its reference goes. The bin is reset only
      // after this loop, when no priority thread is running on it any more.
      t->Terminate();
      t->WaitFor();
      t->NonDelegatingRelease();
    }
    bin->Reset();
    bin->NonDelegatingRelease();
  }
  state.SetItemsProcessed(state.iterations() * kProducers * kPerProducer);
}
// The items run on other threads, so wall-clock time is used; the main thread's CPU time would
// leave their work out.
BENCHMARK(BM_WorkBinDispatch)->Arg(1)->Arg(4)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
