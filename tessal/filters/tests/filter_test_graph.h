// A filter graph for the filter tests: the graph base with its own sample allocator that
// records every event raised on it.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "tessal/engine/engine_string.h"
#include "tessal/engine/filter_graph.h"
#include "tessal/engine/sample_allocator.h"
#include "tessal/engine/work_item.h"

#include <map>
#include <utility>

namespace filtertest {

// Gives filter tests a working graph they can question afterwards: each notification is copied
// into a list before the base class handles it. Notifications may come from other threads, so the
// list is guarded by a lock and Events returns a copy. Add supplies the parent that a node needs,
// from a map the graph owns. The graph holds a reference on itself from construction until Drop,
// which must be the caller's last use of it.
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
  // Resets the graph before the general objects go, so that they are still there while it shuts
  // down, and releases the graph last, since that may delete it.
  void Drop() {
    Reset();
    for (auto& [id, general] : generals_) {
      general->Reset();
      general->NonDelegatingRelease();
    }
    generals_.clear();
    NonDelegatingRelease();
  }
  HRESULT Reserved() override { return S_OK; }
  HRESULT OnGraphParametersChanged() override { return S_OK; }
  HRESULT Notify(std::uint32_t code, std::int32_t p1, std::int32_t p2, std::int64_t p3,
                 IUnknown* text, IUnknown* extra) override {
    {
      // The lock covers just the recording: the mutex is not recursive, and a further event raised
      // during the base call would otherwise block on it.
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

  // Puts a node under one general object per identity first, as the graph builder does, so
  // that it has a priority in its bin.
  HRESULT Add(std::int32_t type, tsl::IPrioritizedObject* object) override {
    void* n = nullptr;
    if (object && object->QueryInterface(tsl::IID_IPrioritizedObjectNode, &n) == S_OK) {
      auto* node = static_cast<tsl::IPrioritizedObjectNode*>(n);
      tsl::IPrioritizedObject* parent = nullptr;
      if (node->GetParent(&parent) == S_OK) {
        parent->Release();
      } else {
        std::int32_t id = -1, id2 = -1;
        tsl::ReadImageIdentity(object, &id, &id2);
        // A new key yields a null pointer inside the map, so the reference lets the assignment
        // below fill the entry, and later nodes of the same identity share that object.
        tsl::CPrioritizedObject*& general = generals_[{id, id2}];
        if (!general) {
          general = new tsl::CPrioritizedObject(id, id2);
          general->NonDelegatingAddRef();
          general->SetPriority(PriorityKey(kDefaultPriority));
        }
        node->SetParent(general);
      }
      node->Release();
    }
    return CFilterGraphBase::Add(type, object);
  }

 private:
  std::mutex lock_;
  std::vector<Event> events_;
  tsl::CMediaSampleAllocator* allocator_;
  std::map<std::pair<std::int32_t, std::int32_t>, tsl::CPrioritizedObject*> generals_;
};

}  // namespace filtertest
