// A filter graph for the filter tests: the graph base with its own sample allocator that
// records every event raised on it.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "tessal/engine/engine_string.h"
#include "tessal/engine/filter_graph.h"
#include "tessal/engine/sample_allocator.h"

namespace filtertest {

struct Event {
  std::uint32_t code;
  std::int32_t p1, p2;
  std::int64_t p3;
  std::wstring text;
  IUnknown* sender;  // not referenced: compare only
};

class RecordingGraph : public tsl::CFilterGraphBase {
 public:
  explicit RecordingGraph(std::uint32_t sampleSize = 65536)
      : CFilterGraphBase(L"RecordingGraph", nullptr, nullptr),
        allocator_(new tsl::CMediaSampleAllocator) {
    NonDelegatingAddRef();
    allocator_->NonDelegatingAddRef();
    allocator_->Initialize(L"", sampleSize, 0, nullptr, std::uint64_t{4} << 30, 1);
    SetAllocator(allocator_);
  }
  ~RecordingGraph() override { allocator_->NonDelegatingRelease(); }
  void Drop() {
    Reset();
    NonDelegatingRelease();
  }
  HRESULT Reserved() override { return S_OK; }
  HRESULT OnGraphParametersChanged() override { return S_OK; }
  HRESULT Notify(std::uint32_t code, std::int32_t p1, std::int32_t p2, std::int64_t p3,
                 IUnknown* text, IUnknown* extra) override {
    {
      std::lock_guard<std::mutex> g(lock_);
      std::wstring t;
      if (auto* s = text ? dynamic_cast<tsl::IString*>(text) : nullptr) t = s->GetText();
      events_.push_back({code, p1, p2, p3, t, extra});
    }
    return CFilterGraphBase::Notify(code, p1, p2, p3, text, extra);
  }
  std::vector<Event> Events(std::uint32_t code) {
    std::lock_guard<std::mutex> g(lock_);
    std::vector<Event> out;
    for (const auto& e : events_)
      if (e.code == code) out.push_back(e);
    return out;
  }
  tsl::IMediaSampleAllocator* Allocator() { return allocator_; }

 private:
  std::mutex lock_;
  std::vector<Event> events_;
  tsl::CMediaSampleAllocator* allocator_;
};

}  // namespace filtertest
