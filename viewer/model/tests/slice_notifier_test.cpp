/*
 * Exercises the link between notifiers and the slices listening to them, then the geometry of
 * slice positions. A fake slice records each attachment from inside Attach and removes it when the
 * notifier tells it to detach, so its books reveal missed or repeated calls. Liveness is checked
 * by address, which lets the tests query a notifier after its destruction. The threaded test runs
 * the same cycle with slices shared between threads and compares the totals after joining.
 */
#include "viewer/model/slice_notifier.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <map>
#include <thread>
#include <vector>

namespace {

// A slice as the notifier sees it: counts how often each notifier told it.
class FakeSlice : public ISliceNotifierListener {
 public:
  // Runs on whichever thread destroys or empties the notifier, hence the lock around the records.
  void DetachNotifier(CSliceNotifier* notifier) override {
    std::lock_guard<std::mutex> lock(m_lock);
    ++told[notifier];
    // Told once per attachment: a second call for the same attachment finds nothing.
    if (attached.erase(notifier) == 0) ++toldUnattached;
  }
  // The insertion is done in the callback, not after Attach returns; otherwise a detach call
  // arriving in between would count as unattached and the late insertion would leave a stale
  // entry.
  bool AttachTo(CSliceNotifier* notifier) {
    return CSliceNotifier::Attach(notifier, this, [&] {
      std::lock_guard<std::mutex> lock(m_lock);
      attached.insert(notifier);
    });
  }
  std::mutex m_lock;
  std::map<CSliceNotifier*, int> told;
  std::set<CSliceNotifier*> attached;
  // Counts detach calls that found no recorded attachment; the threaded test requires it to stay
  // 0.
  int toldUnattached = 0;
};

class CountingNotifier : public CSliceNotifier {
 public:
  using CSliceNotifier::CSliceNotifier;
};

TEST(ModelSliceNotifier, DestructionTellsEachSliceOnceAfterEmptyingTheSet) {
  FakeSlice a, b;
  auto* notifier = new CountingNotifier;
  ASSERT_TRUE(a.AttachTo(notifier));
  ASSERT_TRUE(b.AttachTo(notifier));
  ASSERT_TRUE(a.AttachTo(notifier));  // a set: once
  EXPECT_EQ(notifier->ListenerCount(), 2u);
  EXPECT_TRUE(IsNotifierAlive(notifier));
  // Kept purely as an address, used as a map key and to ask about a notifier that no longer
  // exists.
  CSliceNotifier* gone = notifier;
  delete notifier;
  EXPECT_FALSE(IsNotifierAlive(gone));
  EXPECT_EQ(a.told[gone], 1);
  EXPECT_EQ(b.told[gone], 1);
  EXPECT_TRUE(a.attached.empty());
  // Attach and Detach must refuse a dead address by returning false.
  EXPECT_FALSE(a.AttachTo(gone));
  EXPECT_FALSE(CSliceNotifier::Detach(gone, &a));
  EXPECT_FALSE(IsNotifierAlive(nullptr));
}

TEST(ModelSliceNotifier, UnregisteredNotifiersAreAliveUntilDestroyed) {
  FakeSlice a;
  CSliceNotifier* gone = nullptr;
  {
    CountingNotifier unregistered(true);
    EXPECT_TRUE(unregistered.IsUnregistered());
    EXPECT_TRUE(IsNotifierAlive(&unregistered));
    EXPECT_TRUE(a.AttachTo(&unregistered));
    // Detach removes the slice without calling DetachNotifier, which is why told is still 1 after
    // the later DetachAll.
    EXPECT_TRUE(CSliceNotifier::Detach(&unregistered, &a));
    EXPECT_EQ(unregistered.ListenerCount(), 0u);
    EXPECT_TRUE(a.AttachTo(&unregistered));
    unregistered.DetachAll();
    EXPECT_EQ(a.told[&unregistered], 1);
    gone = &unregistered;
  }
  EXPECT_FALSE(IsNotifierAlive(gone));
  EXPECT_EQ(a.told[gone], 1);  // DetachAll had emptied the set
}

TEST(ModelSliceNotifier, ThreadsAttachAndDestroy) {
  constexpr int kThreads = 8, kRounds = 200, kSlices = 16;
  // Sized once and never grown: FakeSlice holds a mutex and cannot be moved, and the notifiers
  // keep the addresses of these elements.
  std::vector<FakeSlice> slices(kSlices);
  std::atomic<int> attachedTotal{0};
  std::vector<std::thread> threads;
  std::mutex doneLock;
  std::vector<CSliceNotifier*> destroyed;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < kRounds; ++round) {
        // Every third round uses an unregistered notifier, so both kinds are created and destroyed
        // concurrently.
        auto* notifier = new CountingNotifier(round % 3 == 0);
        // Slices of other threads may attach to it while it lives: share it briefly.
        for (int s = 0; s < kSlices; s += 1 + (t + round) % 3)
          if (slices[s].AttachTo(notifier)) ++attachedTotal;
        // Succeeds only if the stride above reached slice t; with stride 3, slice 4 is skipped. As
        // Detach does not tell the slice, its record has to be erased by hand, or the final check
        // for empty sets would fail.
        if (round % 2 && CSliceNotifier::Detach(notifier, &slices[t])) {
          std::lock_guard<std::mutex> lock(slices[t].m_lock);
          slices[t].attached.erase(notifier);
        }
        delete notifier;
        EXPECT_FALSE(IsNotifierAlive(notifier));
        std::lock_guard<std::mutex> lock(doneLock);
        destroyed.push_back(notifier);
      }
    });
  }
  // After joining, no thread touches the slices any more, so they are read below without their
  // locks.
  for (auto& th : threads) th.join();
  int told = 0;
  for (FakeSlice& s : slices) {
    EXPECT_TRUE(s.attached.empty());
    EXPECT_EQ(s.toldUnattached, 0);
    for (const auto& [notifier, count] : s.told) told += count;  // addresses are reused
  }
  // Every attachment ended in one detach call except those removed by Detach beforehand.
  EXPECT_LE(told, attachedTotal.load());
  EXPECT_GT(told, 0);
}

TEST(ModelSlicePosition, FrameAndClasses) {
  CSlicePosition axial;
  EXPECT_FALSE(axial.IsValid());
  // Origin, row vector and column vector, then thickness. The centre is the origin plus half of
  // each vector: (10 + 100, 20 + 50, 30).
  axial.Set({10, 20, 30}, {200, 0, 0}, {0, 100, 0}, 2.5);
  EXPECT_TRUE(axial.IsValid());
  EXPECT_EQ(axial.Centre(), S3dPoint(110, 70, 30));
  EXPECT_EQ(axial.Normal(), S3dPoint(0, 0, -1));  // column x row
  EXPECT_NEAR(axial.Plane().SignedDistance({0, 0, 30}), 0, 1e-12);
  EXPECT_EQ(axial.GetOrientationClass(), PLANE_AXIAL);
  EXPECT_EQ(axial.GetPlaneClass(), PLANE_AXIAL);
  S3dPoint a, b, c;
  // Yields three corners of a unit square: the origin, the end of the row, and the end of row plus
  // column.
  axial.GetUnitFrame(a, b, c);
  EXPECT_EQ(a, S3dPoint());
  EXPECT_EQ(b, S3dPoint(1, 0, 0));
  EXPECT_EQ(c, S3dPoint(1, 1, 0));

  CSlicePosition copy(axial);
  EXPECT_EQ(copy.Centre(), axial.Centre());
  EXPECT_EQ(copy.Thickness(), 2.5);

  CSlicePosition sagittal;
  sagittal.Set({0, 0, 0}, {0, 1, 0}, {0, 0, -1});
  EXPECT_EQ(sagittal.GetOrientationClass(), PLANE_SAGITTAL);
  EXPECT_EQ(sagittal.GetPlaneClass(), PLANE_SAGITTAL);
  CSlicePosition coronal;
  coronal.Set({0, 0, 0}, {1, 0, 0}, {0, 0, -1});
  EXPECT_EQ(coronal.GetOrientationClass(), PLANE_CORONAL);
  EXPECT_EQ(coronal.GetPlaneClass(), PLANE_CORONAL);
  CSlicePosition oblique;
  // The normal points along (1, -1, 0), halfway between the sagittal and coronal directions, so
  // neither class applies.
  oblique.Set({0, 0, 0}, {1, 1, 0}, {0, 0, -1});
  EXPECT_EQ(oblique.GetOrientationClass(), PLANE_OBLIQUE);

  // Tilted about x from axial: 20° stays axial, 60° is oblique.
  for (const auto& [degrees, expected] : {std::pair{20.0, PLANE_AXIAL}, {60.0, PLANE_OBLIQUE}}) {
    const double r = degrees * M_PI / 180;
    CSlicePosition tilted;
    // The normal is (0, sin, -cos). At 60° that is (0, 0.87, -0.5), only 30° from the coronal
    // direction, and it still counts as oblique.
    tilted.Set({0, 0, 0}, {1, 0, 0}, {0, std::cos(r), std::sin(r)});
    EXPECT_EQ(tilted.GetPlaneClass(), expected) << degrees;
  }

  // Clearing also resets the plane, so no old normal survives in an invalid position.
  axial.Clear();
  EXPECT_FALSE(axial.IsValid());
  EXPECT_EQ(axial.Plane().normal, S3dPoint());
  CSlicePosition undefinedOrigin;
  // Valid row and column vectors are not enough; an undefined origin alone makes the position
  // invalid.
  undefinedOrigin.Set(kUndefinedPoint3, {1, 0, 0}, {0, 1, 0});
  EXPECT_FALSE(undefinedOrigin.IsValid());

  EXPECT_TRUE(IsNearPoint({1, 2, 3}, {1.05, 2, 3}, 0.1));
  // A difference equal to the nominal tolerance already counts as not near.
  EXPECT_FALSE(IsNearPoint({1, 2, 3}, {1, 2, 3.1}, 0.1));
  // The sign is ignored and the magnitude decides: 1e-7 is treated as zero, while 1e-6 is not.
  EXPECT_EQ(IsNonZero(1e-7), 0);
  EXPECT_EQ(IsNonZero(-1e-6), 1);
}

}  // namespace
