// A filter graph for the tests: the graph base with a count of parameter changes, a command
// that holds the command thread until released, and a recorder of listener calls.
#pragma once

#include <atomic>
#include <mutex>
#include <vector>

#include "tessal/engine/filter_graph.h"
#include "tessal/engine/sample_allocator.h"

namespace graphtest {

// TestGraph handles this command itself and does not pass it on to the base.
inline constexpr std::uint32_t kBlockCommand = 0x4711;

class TestGraph : public tsl::CFilterGraphBase {
 public:
  TestGraph() : CFilterGraphBase(L"TestGraph", nullptr, nullptr) { NonDelegatingAddRef(); }
  // Reset runs while the reference is still held. The release may destroy the graph, so it must
  // not be used afterwards.
  void Drop() {
    Reset();
    NonDelegatingRelease();
  }
  tsl::IFilterGraph* G() { return this; }
  HRESULT Reserved() override { return S_OK; }
  HRESULT OnGraphParametersChanged() override {
    ++parameterChanges;
    return S_OK;
  }
  // The block command signals blocked and then waits, so a test can wait for blocked, queue more
  // commands behind it and set release when ready. A test must set release, or the wait does not
  // end. The counter covers only the other commands and goes up before the base runs them.
  HRESULT ExecuteCommand(SCommandObject* command) override {
    if (command->nCode == kBlockCommand) {
      blocked.SetEvent();
      release.Wait();
      return S_OK;
    }
    executed.fetch_add(1);
    return CFilterGraphBase::ExecuteCommand(command);
  }
  std::atomic<int> parameterChanges{0};
  std::atomic<int> executed{0};
  CZorEvent blocked{true};
  CZorEvent release{true};
};

// An initialised sample allocator held by the test.
struct Allocator {
  // No samples are made in advance and there is no heap to fall back on; the page-file cap is 2 to
  // the power of 30 bytes, or 1 GiB.
  explicit Allocator(std::uint32_t size = 4096) : a(new tsl::CMediaSampleAllocator) {
    a->NonDelegatingAddRef();
    a->Initialize(L"", size, 0, nullptr, std::uint64_t{1} << 30, 0);
  }
  ~Allocator() { a->NonDelegatingRelease(); }
  tsl::IMediaSampleAllocator* I() { return a; }
  tsl::CMediaSampleAllocator* a;
};

struct Listener : CZorUnknown, tsl::IParentEventSink {
  Listener() : CZorUnknown(L"Listener", nullptr) { NonDelegatingAddRef(); }
  IUnknown* GetOwner() override { return CZorUnknown::GetOwner(); }
  HRESULT OnGraphEvent(std::uint32_t code, tsl::IFilterGraph* graph, std::int32_t p1,
                       std::int32_t p2, std::uint32_t lo, std::uint32_t hi, IUnknown*,
                       IUnknown*) override {
    // Calls may arrive on another thread, so the list is changed under the lock.
    std::lock_guard<std::mutex> g(lock);
    calls.push_back({code, p1, p2, lo, hi});
    lastGraph = graph;
    // Throws after recording, so the call is still in the list; unwinding frees the lock.
    if (throwing) throw 1;
    return S_OK;
  }
  struct Call {
    std::uint32_t code;
    std::int32_t p1, p2;
    std::uint32_t lo, hi;
  };
  std::mutex lock;
  std::vector<Call> calls;
  // Holds no reference, so it is valid only while the graph lives.
  tsl::IFilterGraph* lastGraph = nullptr;
  bool throwing = false;
};

}  // namespace graphtest
