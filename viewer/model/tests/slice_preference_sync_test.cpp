/*
 * Checks the shared list of objects waiting for user preferences: NotifyAll calls
 * ApplyUserPreferences once per registration and leaves the list empty. The test slice takes
 * itself off the list when destroyed, so it may vanish before or during a notification without
 * being called. Both tests use the same singleton, so a registration left behind would leak into
 * the next one.
 */
#include "viewer/model/slice_preference_sync.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

namespace {

class CWaitingSlice : public ISynchUserPrefTarget {
 public:
  void ApplyUserPreferences() override {
    ++applied;
    if (registerAgain) CSynchUserPref::GetInstance()->Register(this);
    if (destroyOther) destroyOther->reset();
  }
  ~CWaitingSlice() { CSynchUserPref::GetInstance()->Unregister(this); }
  int applied = 0;
  bool registerAgain = false;
  std::unique_ptr<CWaitingSlice>* destroyOther = nullptr;
};

TEST(ModelSynchUserPref, WaitingSlicesAreToldOnce) {
  CSynchUserPref* sync = CSynchUserPref::GetInstance();
  EXPECT_EQ(sync, CSynchUserPref::GetInstance());
  sync->NotifyAll(true);  // an empty list: nothing
  CWaitingSlice twice, again;
  auto gone = std::make_unique<CWaitingSlice>();
  sync->Register(&twice);
  sync->Register(gone.get());
  sync->Register(&twice);
  sync->Register(&again);
  again.registerAgain = true;
  gone.reset();  // destroyed before the preferences arrive
  sync->NotifyAll(false);
  // Two registrations of one slice are both kept, hence two calls.
  EXPECT_EQ(twice.applied, 2);
  EXPECT_EQ(again.applied, 1);
  EXPECT_EQ(sync->GetWaitingCount(), 0u);  // the new registration went with the list

  // A slice that an earlier call destroys is not called.
  CWaitingSlice first;
  auto second = std::make_unique<CWaitingSlice>();
  first.destroyOther = &second;
  sync->Register(&first);
  sync->Register(second.get());
  sync->NotifyAll(true);
  EXPECT_EQ(first.applied, 1);
  EXPECT_FALSE(second);
}

TEST(ModelSynchUserPref, RegistersFromManyThreads) {
  CSynchUserPref* sync = CSynchUserPref::GetInstance();
  // Sized up front, so the registered addresses stay valid. Thread 3 takes slices 24 to 31; no
  // slice is shared.
  std::vector<CWaitingSlice> slices(64);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 8; ++i) sync->Register(&slices[t * 8 + i]);
    });
  for (auto& t : threads) t.join();
  sync->NotifyAll(true);
  for (const CWaitingSlice& s : slices) EXPECT_EQ(s.applied, 1);
}

}  // namespace
