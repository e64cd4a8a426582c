// A slice for the views tests: cache state flags, notifiers, and the notices a loading thread
// sends.
#pragma once

#include <mutex>
#include <set>
#include <vector>

#include "viewer/views/view_slice.h"

namespace viewstest {

// Holds notifiers as plain pointers that it does not own; one lock covers them and the cache
// state.
class FakeSlice final : public IViewSlice {
 public:
  explicit FakeSlice(int index = 0) : index_(index) {}
  ~FakeSlice() {
    // Tells those still registered, so that they can drop their pointer to this slice.
    for (IViewSliceNotifier* n : Notifiers()) n->OnSliceGone(this);
  }
  void SetCacheState(int flags, bool on) override {
    std::lock_guard<std::mutex> hold(lock_);
    state_ = on ? (state_ | flags) : (state_ & ~flags);
  }
  int GetCacheState() override {
    std::lock_guard<std::mutex> hold(lock_);
    return state_;
  }
  void AddNotifier(IViewSliceNotifier* n) override {
    std::lock_guard<std::mutex> hold(lock_);
    // A set, so adding a notifier twice registers it once, and removing an unknown one does
    // nothing.
    notifiers_.insert(n);
  }
  void RemoveNotifier(IViewSliceNotifier* n) override {
    std::lock_guard<std::mutex> hold(lock_);
    notifiers_.erase(n);
  }
  int GetSeriesIndex() override { return index_; }
  int GetImageSourceCount() override { return sourceCount; }
  int GetCacheImageNumber() override { return cacheNumber; }
  void GetPriorityPair(int& id, int& comp) override {
    id = pairId;
    comp = pairComp;
  }
  std::vector<std::pair<std::wstring, std::wstring>> GetCacheInfoPairs() override {
    return pairs;
  }
  bool GetPriorityWords(unsigned short words[8]) override {
    // Without a priority the caller's array is left untouched.
    if (!hasPriority) return false;
    for (int i = 0; i < 8; ++i) words[i] = priority[i];
    return true;
  }

  // Copies the set and releases the lock before any callback runs. A notifier may then call
  // RemoveNotifier on this slice from its callback; with the lock still held, that would block on
  // the non-recursive mutex.
  std::vector<IViewSliceNotifier*> Notifiers() {
    std::lock_guard<std::mutex> hold(lock_);
    return {notifiers_.begin(), notifiers_.end()};
  }
  bool HasNotifier(IViewSliceNotifier* n) {
    std::lock_guard<std::mutex> hold(lock_);
    return notifiers_.count(n) != 0;
  }
  // A loading thread's notices.
  void NotifyImageChanged(bool force) {
    for (IViewSliceNotifier* n : Notifiers()) n->OnSliceImageChanged(this, force);
  }
  // Runs the callbacks on the calling thread, so a test can call it from a thread of its own.
  void NotifyLoaded() {
    for (IViewSliceNotifier* n : Notifiers()) n->OnSliceLoadStateChanged(this, true);
  }

  int sourceCount = 1;
  int cacheNumber = -1;
  int pairId = -1, pairComp = -1;
  std::vector<std::pair<std::wstring, std::wstring>> pairs;
  bool hasPriority = false;
  unsigned short priority[8] = {};

 private:
  std::mutex lock_;
  int index_;
  int state_ = 0;
  std::set<IViewSliceNotifier*> notifiers_;
};

}  // namespace viewstest
