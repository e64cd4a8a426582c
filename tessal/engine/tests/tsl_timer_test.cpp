/*
 * Runs timers against the real clock. Callbacks get a context struct in which they count calls and
 * signal an event, so the tests wait for an event instead of guessing how long a tick takes. The
 * contexts are declared after the timer and so destroyed before it, which is why Destroy must come
 * before the end of the scope.
 */
#include "tessal/engine/tsl_timer.h"

#include <gtest/gtest.h>

#include <atomic>

#include "platform/base/clock.h"
#include "platform/sync/waitable.h"

namespace {

constexpr DWORD kWait = 10000;

struct Ticks {
  std::atomic<int> count{0};
  int target = 3;
  plat::Event reached{true};
};

// Compares for equality, so the event is set just once, on the third call with the default target;
// later ticks only count.
void Tick(void* context, bool) {
  auto* t = static_cast<Ticks*>(context);
  if (++t->count == t->target) t->reached.Set();
}

void Unused(void*, bool) {}

TEST(TslTimer, FiresPeriodicallyUntilDestroyed) {
  CTslTimer timer;
  Ticks ticks;
  EXPECT_FALSE(timer.IsRunning());
  ASSERT_TRUE(timer.Create(&Tick, 5, &ticks));
  EXPECT_TRUE(timer.IsRunning());
  ASSERT_EQ(ticks.reached.Wait(kWait), WAIT_OBJECT_0);
  EXPECT_TRUE(timer.Destroy());
  EXPECT_FALSE(timer.IsRunning());
  // Read after Destroy, since ticks can still arrive until it returns.
  const int after = ticks.count.load();
  plat::Sleep(30);  // several periods: no further calls
  EXPECT_EQ(ticks.count.load(), after);
}

TEST(TslTimer, CreateAndDestroyRules) {
  CTslTimer timer;
  EXPECT_FALSE(timer.Destroy());  // no timer
  EXPECT_FALSE(timer.Create(nullptr, 10, nullptr));
  EXPECT_FALSE(timer.IsRunning());
  ASSERT_TRUE(timer.Create(&Unused, 1000, nullptr));
  EXPECT_FALSE(timer.Create(&Unused, 1000, nullptr));  // one runs already
  EXPECT_TRUE(timer.Destroy());
  EXPECT_FALSE(timer.Destroy());

  Ticks ticks;  // made again after Destroy
  ASSERT_TRUE(timer.Create(&Tick, 2, &ticks));
  ASSERT_EQ(ticks.reached.Wait(kWait), WAIT_OBJECT_0);
  EXPECT_TRUE(timer.Destroy());
}

struct Slow {
  plat::Event entered{true};
  std::atomic<bool> returned{false};
  std::atomic<int> calls{0};
};

// Only the first call signals and sleeps. Later calls return at once, so Destroy is measured
// against one known call.
void SlowTick(void* context, bool) {
  auto* s = static_cast<Slow*>(context);
  if (++s->calls > 1) return;
  s->entered.Set();
  plat::Sleep(50);
  s->returned = true;
}

TEST(TslTimer, DestroyWaitsForARunningCallback) {
  CTslTimer timer;
  Slow slow;
  ASSERT_TRUE(timer.Create(&SlowTick, 1, &slow));
  ASSERT_EQ(slow.entered.Wait(kWait), WAIT_OBJECT_0);
  EXPECT_TRUE(timer.Destroy());
  // Set 50 ms after entered, so it is true here because Destroy waited for the callback.
  EXPECT_TRUE(slow.returned);
}

// A new timer starts with no references: AddRef gives 1, QueryInterface 2, and the two releases
// lead back to 0, which deletes it.
TEST(TslTimer, OwnUnknownCountsTheObject) {
  const std::int32_t before = CZorBaseObject::ObjectsActive();
  auto* timer = new CTslTimer;
  EXPECT_EQ(CZorBaseObject::ObjectsActive(), before + 1);
  EXPECT_STREQ(timer->GetClassNameW(), L"CTslTimer");
  IUnknown* unk = timer->GetUnknown();
  EXPECT_EQ(unk->AddRef(), 1u);
  void* out = nullptr;
  ASSERT_EQ(unk->QueryInterface(IID_IUnknown, &out), S_OK);
  EXPECT_EQ(timer->GetRefCount(), 2);
  static_cast<IUnknown*>(out)->Release();
  EXPECT_EQ(unk->Release(), 0u);  // deletes the timer object
  EXPECT_EQ(CZorBaseObject::ObjectsActive(), before);
}

}  // namespace
