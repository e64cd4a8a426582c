#include "platform/sync/waitable.h"

#include <algorithm>
#include <chrono>
#include <functional>

#include "platform/sync/internal.h"

namespace plat {
namespace detail {

namespace {

constexpr DWORD kNotYet = 0xFFFFFFFEu;

struct EventCore final : Core {
  bool manual;
  bool set;
  EventCore(bool m, bool s) : manual(m), set(s) {}

  bool Ready(const WaitCtx& c) const override {
    return set || (c.waiter && c.waiter->HasToken(this));
  }
  bool Take(const WaitCtx&) override {
    if (!manual) set = false;
    return false;
  }
};

struct SemaphoreCore final : Core {
  long count;
  long maximum;
  SemaphoreCore(long c, long m) : count(c), maximum(m) {}

  bool Ready(const WaitCtx&) const override { return count > 0; }
  bool Take(const WaitCtx&) override {
    --count;
    return false;
  }
};

}  // namespace

struct MutexCore final : Core {
  DWORD owner = 0;  // thread id, 0 when free
  unsigned long depth = 0;
  bool abandoned = false;

  bool Ready(const WaitCtx& c) const override { return owner == 0 || owner == c.tid; }
  bool Take(const WaitCtx& c) override {
    if (owner == c.tid) {
      ++depth;
      return false;
    }
    owner = c.tid;
    depth = 1;
    AddRef();
    c.self->owned.push_back(this);
    const bool was = abandoned;
    abandoned = false;
    return was;
  }
};

void AbandonMutexes(ThreadRec* rec) {
  std::vector<MutexCore*> owned;
  owned.swap(rec->owned);
  for (MutexCore* mc : owned) {
    {
      std::lock_guard<std::mutex> g(mc->m);
      if (mc->owner == rec->tid) {
        mc->owner = 0;
        mc->depth = 0;
        mc->abandoned = true;
        mc->WakeAll();
      }
    }
    mc->Release();
  }
}

DWORD CollectCores(Waitable* const* objects, DWORD count, DWORD max, bool all, Core** out) {
  if (!objects || count == 0 || count > max) return ERROR_INVALID_PARAMETER;
  for (DWORD i = 0; i < count; ++i) {
    if (!objects[i] || !objects[i]->core()) return ERROR_INVALID_HANDLE;
    out[i] = objects[i]->core();
  }
  if (all)
    for (DWORD i = 0; i < count; ++i)
      for (DWORD j = i + 1; j < count; ++j)
        if (out[i] == out[j]) return ERROR_INVALID_PARAMETER;
  return ERROR_SUCCESS;
}

DWORD WaitCores(Core* const* cores, DWORD n, bool all, DWORD timeout, WaitCtx& ctx) {
  // Locks are taken in address order, each object once.
  Core* uniq[kMaxWaitObjects + 1];
  std::copy(cores, cores + n, uniq);
  std::sort(uniq, uniq + n, std::less<Core*>());
  const DWORD u = static_cast<DWORD>(std::unique(uniq, uniq + n) - uniq);
  auto lockAll = [&] {
    for (DWORD i = 0; i < u; ++i) uniq[i]->m.lock();
  };
  auto unlockAll = [&] {
    for (DWORD i = u; i-- > 0;) uniq[i]->m.unlock();
  };
  auto check = [&]() -> DWORD {
    if (!all) {
      for (DWORD i = 0; i < n; ++i)
        if (cores[i]->Ready(ctx))
          return (cores[i]->Take(ctx) ? WAIT_ABANDONED_0 : WAIT_OBJECT_0) + i;
      return kNotYet;
    }
    for (DWORD i = 0; i < n; ++i)
      if (!cores[i]->Ready(ctx)) return kNotYet;
    DWORD abandonedAt = n;
    for (DWORD i = 0; i < n; ++i)
      if (cores[i]->Take(ctx) && abandonedAt == n) abandonedAt = i;
    return abandonedAt < n ? WAIT_ABANDONED_0 + abandonedAt : WAIT_OBJECT_0;
  };

  lockAll();
  DWORD r = check();
  if (r != kNotYet || timeout == 0) {
    unlockAll();
    return r != kNotYet ? r : WAIT_TIMEOUT;
  }

  using Clock = std::chrono::steady_clock;
  const bool infinite = timeout == INFINITE;
  const Clock::time_point deadline =
      infinite ? Clock::time_point::max() : Clock::now() + std::chrono::milliseconds(timeout);
  Waiter w;
  ctx.waiter = &w;
  for (DWORD i = 0; i < u; ++i) {
    uniq[i]->waiters.push_back(&w);
    uniq[i]->AddRef();
  }
  unlockAll();

  for (;;) {
    bool expired = false;
    {
      std::unique_lock<std::mutex> lk(w.m);
      while (!w.woken) {
        if (infinite) {
          w.cv.wait(lk);
        } else if (w.cv.wait_until(lk, deadline) == std::cv_status::timeout) {
          expired = !w.woken;
          break;
        }
      }
    }
    lockAll();
    {
      std::lock_guard<std::mutex> g(w.m);
      w.woken = false;
    }
    r = check();
    {
      std::lock_guard<std::mutex> g(w.m);
      w.tokens.clear();
    }
    if (r == kNotYet && !expired && !infinite && Clock::now() >= deadline) expired = true;
    if (r != kNotYet || expired) {
      for (DWORD i = 0; i < u; ++i) {
        auto& ws = uniq[i]->waiters;
        ws.erase(std::find(ws.begin(), ws.end(), &w));
      }
      unlockAll();
      for (DWORD i = 0; i < u; ++i) uniq[i]->Release();
      ctx.waiter = nullptr;
      return r != kNotYet ? r : WAIT_TIMEOUT;
    }
    unlockAll();
  }
}

}  // namespace detail

using detail::Core;

Waitable::~Waitable() {
  if (core_) core_->Release();
}

DWORD Waitable::Wait(DWORD timeout) {
  return WaitOne(this, timeout);
}

Event::Event(bool manualReset, bool initiallySet) {
  core_ = new detail::EventCore(manualReset, initiallySet);
}

bool Event::Set() {
  if (!core_) return detail::Fail(ERROR_INVALID_HANDLE);
  auto* e = static_cast<detail::EventCore*>(core_);
  std::lock_guard<std::mutex> g(e->m);
  e->set = true;
  e->WakeAll();
  return true;
}

bool Event::Reset() {
  if (!core_) return detail::Fail(ERROR_INVALID_HANDLE);
  auto* e = static_cast<detail::EventCore*>(core_);
  std::lock_guard<std::mutex> g(e->m);
  e->set = false;
  return true;
}

bool Event::Pulse() {
  if (!core_) return detail::Fail(ERROR_INVALID_HANDLE);
  auto* e = static_cast<detail::EventCore*>(core_);
  std::lock_guard<std::mutex> g(e->m);
  for (detail::Waiter* w : e->waiters) {
    {
      std::lock_guard<std::mutex> wg(w->m);
      w->tokens.push_back(e);
      w->woken = true;
      w->cv.notify_one();
    }
    if (!e->manual) break;  // waiters are kept in arrival order
  }
  e->set = false;
  return true;
}

Mutex::Mutex(bool initiallyOwned) {
  auto* mc = new detail::MutexCore;
  core_ = mc;
  if (initiallyOwned) {
    detail::WaitCtx ctx;
    ctx.self = detail::Self();
    ctx.tid = ctx.self->tid;
    std::lock_guard<std::mutex> g(mc->m);
    mc->Take(ctx);
  }
}

bool Mutex::Release() {
  if (!core_) return detail::Fail(ERROR_INVALID_HANDLE);
  auto* mc = static_cast<detail::MutexCore*>(core_);
  detail::ThreadRec* self = detail::Self();
  {
    std::lock_guard<std::mutex> g(mc->m);
    if (mc->owner != self->tid || mc->depth == 0) return detail::Fail(ERROR_NOT_OWNER);
    if (--mc->depth > 0) return true;
    mc->owner = 0;
    mc->WakeAll();
  }
  auto& owned = self->owned;
  auto it = std::find(owned.begin(), owned.end(), mc);
  if (it != owned.end()) {
    owned.erase(it);
    mc->Release();
  }
  return true;
}

Semaphore::Semaphore(long initial, long maximum) {
  if (maximum <= 0 || initial < 0 || initial > maximum) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return;
  }
  core_ = new detail::SemaphoreCore(initial, maximum);
}

bool Semaphore::Release(long count, long* previous) {
  if (!core_) return detail::Fail(ERROR_INVALID_HANDLE);
  if (count <= 0) return detail::Fail(ERROR_INVALID_PARAMETER);
  auto* s = static_cast<detail::SemaphoreCore*>(core_);
  std::lock_guard<std::mutex> g(s->m);
  if (count > s->maximum - s->count) return detail::Fail(ERROR_TOO_MANY_POSTS);
  if (previous) *previous = s->count;
  s->count += count;
  s->WakeAll();
  return true;
}

DWORD WaitOne(Waitable* object, DWORD timeout) {
  return WaitMany(&object, 1, false, timeout);
}

DWORD WaitMany(Waitable* const* objects, DWORD count, bool waitAll, DWORD timeout) {
  Core* cores[kMaximumWaitObjects];
  const DWORD err = detail::CollectCores(objects, count, kMaximumWaitObjects, waitAll, cores);
  if (err != ERROR_SUCCESS) return detail::FailWait(err);
  detail::WaitCtx ctx;
  ctx.self = detail::Self();
  ctx.tid = ctx.self->tid;
  return detail::WaitCores(cores, count, waitAll, timeout, ctx);
}

}  // namespace plat
