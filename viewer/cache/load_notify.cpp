/*
 * Lets threads call receivers that other threads may be destroying. Receivers enter a shared set
 * on construction; CallLive counts a call in under the lock, runs it unlocked and counts it out,
 * and UnregisterLoadNotify waits for those counts before removing the receiver.
 */
#include "viewer/cache/load_notify.h"

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <vector>

namespace {

struct SLiveSet {
  std::mutex lock;
  std::condition_variable idle;
  std::map<ILoadNotify*, int> calls;  // receiver -> calls under way
};

SLiveSet& Live() {
  static SLiveSet* set = new SLiveSet;  // outlives every static receiver
  return *set;
}

// Receivers this thread is calling now, with one entry for each nested call.
thread_local std::vector<ILoadNotify*> t_calling;

}  // namespace

ILoadNotify::ILoadNotify() {
  SLiveSet& s = Live();
  std::lock_guard<std::mutex> hold(s.lock);
  s.calls.emplace(this, 0);
}

// Derived parts are already destroyed here, so a receiver whose callbacks use its own members must
// unregister earlier.
ILoadNotify::~ILoadNotify() { UnregisterLoadNotify(); }

void ILoadNotify::UnregisterLoadNotify() {
  SLiveSet& s = Live();
  const int own = static_cast<int>(std::count(t_calling.begin(), t_calling.end(), this));
  std::unique_lock<std::mutex> hold(s.lock);
  auto it = s.calls.find(this);
  if (it == s.calls.end()) return;
  // A receiver may unregister from inside its own callback. With 3 calls under way, 1 of them on
  // this thread, the wait ends at 1; waiting for 0 would never finish.
  s.idle.wait(hold, [&] {
    auto at = s.calls.find(this);
    return at == s.calls.end() || at->second <= own;
  });
  s.calls.erase(this);
}

bool ILoadNotify::IsLive(ILoadNotify* receiver) {
  if (!receiver) return false;
  SLiveSet& s = Live();
  std::lock_guard<std::mutex> hold(s.lock);
  // The answer can be outdated once the lock is released; CallLive checks and calls in one step.
  return s.calls.count(receiver) != 0;
}

bool ILoadNotify::CallLive(ILoadNotify* receiver, const std::function<void(ILoadNotify*)>& call) {
  if (!receiver) return false;
  SLiveSet& s = Live();
  {
    std::lock_guard<std::mutex> hold(s.lock);
    auto it = s.calls.find(receiver);
    if (it == s.calls.end()) return false;
    ++it->second;
  }
  t_calling.push_back(receiver);
  struct SDone {
    SLiveSet& s;
    ILoadNotify* r;
    // Runs even if the call throws. The entry may be gone by then, when the callback unregistered
    // its receiver.
    ~SDone() {
      t_calling.pop_back();
      std::lock_guard<std::mutex> hold(s.lock);
      auto it = s.calls.find(r);
      if (it != s.calls.end()) --it->second;
      s.idle.notify_all();
    }
  } done{s, receiver};
  call(receiver);
  return true;
}
