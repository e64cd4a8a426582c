/*
 * Covers two separate helpers. Notifiers register themselves on construction and leave on
 * destruction, and a call goes through a static function that takes the notifier's pointer, from
 * several threads at once if need be. Pixel distributions are histograms over a value range: they
 * merge into one another by pixel value, not by bin number, and yield a display window.
 */
#include "viewer/model/metadata_notifier.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <thread>
#include <vector>

#include "viewer/model/pixel_distribution.h"

namespace {

// The counter can be a plain int because each object is notified by the thread that made it.
class CCounting : public CMetaDataNotifier {
 public:
  void OnMetaDataReady(CSlice* slice) override {
    ++calls;
    last = slice;
  }
  int calls = 0;
  CSlice* last = nullptr;
};

TEST(ModelMetaDataNotifier, RegisteredForItsLifetime) {
  const CMetaDataNotifier* gone = nullptr;
  {
    CCounting n;
    EXPECT_TRUE(CMetaDataNotifier::IsRegistered(&n));
    // Registration goes by address, so a copy has to register itself as well.
    const CCounting copy(n);
    EXPECT_TRUE(CMetaDataNotifier::IsRegistered(&copy));
    auto* slice = reinterpret_cast<CSlice*>(&n);  // only passed through
    CMetaDataNotifier::NotifyMetaDataReady(&n, slice);
    EXPECT_EQ(n.calls, 1);
    EXPECT_EQ(n.last, slice);
    // A null notifier is accepted and nothing is called.
    CMetaDataNotifier::NotifyMetaDataReady(nullptr, slice);
    gone = &n;
  }
  // Asked with the address of an object that no longer exists, so the answer can rest on the
  // address alone.
  EXPECT_FALSE(CMetaDataNotifier::IsRegistered(gone));
}

TEST(ModelMetaDataNotifier, ManyThreadsRegisterAndNotify) {
  std::vector<std::thread> threads;
  std::atomic<int> total{0};
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&total] {
      // Each object is notified once while other threads add and remove theirs; 8 * 500 gives
      // 4000, and a lost or doubled call would change the sum.
      for (int i = 0; i < 500; ++i) {
        auto n = std::make_unique<CCounting>();
        CMetaDataNotifier::NotifyMetaDataReady(n.get(), nullptr);
        total += n->calls;
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(total.load(), 4000);
}

// One count in each bin. Over the range 0 to 1024 bin i stands for the value i.
CPixelDistribution Ramp(double low, double high) {
  CPixelDistribution d;
  d.low = low;
  d.high = high;
  for (int i = 0; i < CPixelDistribution::kBins; ++i) d.Counts()[i] = 1;
  return d;
}

TEST(ModelPixelDistribution, MergeMapsValuesIntoTheTargetRange) {
  CPixelDistribution target;
  EXPECT_EQ(target.low, 0);
  EXPECT_EQ(target.Counts()[1023], 0);
  const CPixelDistribution source = Ramp(0, 1024);
  target.Merge(source);  // an empty range takes nothing
  EXPECT_EQ(target.Counts()[0], 0);

  target.low = 0;
  target.high = 2048;
  target.Merge(source);                // value v lands in bin round(v / 2)
  EXPECT_EQ(target.Counts()[0], 1);    // 0
  EXPECT_EQ(target.Counts()[1], 2);    // 1 (0.5 rounds away from zero), 2
  EXPECT_EQ(target.Counts()[511], 2);  // 1021, 1022
  EXPECT_EQ(target.Counts()[512], 1);  // 1023
  EXPECT_EQ(target.Counts()[513], 0);
  EXPECT_EQ(target.low, 0);
  EXPECT_EQ(target.high, 2048);

  CPixelDistribution narrow;
  narrow.low = 100;
  narrow.high = 200;
  narrow.Merge(source);  // below and above the range: the end bins
  // The values 0 to 99 lie below the range and 100 on its edge, which makes 101. At the other end
  // 200 to 1023 make 824.
  EXPECT_EQ(narrow.Counts()[0], 1 + 100);
  EXPECT_EQ(narrow.Counts()[1023], 1024 - 200);
  CPixelDistribution copy(narrow);
  narrow.Reset();
  EXPECT_EQ(narrow.Counts()[0], 0);
  EXPECT_EQ(narrow.high, 0);
  EXPECT_EQ(copy.Counts()[0], 101);

  CPixelDistribution broken;
  broken.low = 0;
  // A range that is not a number takes nothing, just like an empty one.
  broken.high = std::nan("");
  broken.Merge(source);
  EXPECT_EQ(broken.Counts()[0], 0);
}

TEST(ModelPixelDistribution, BuildPaletteInPixelValues) {
  // Counts only in bins 256 .. 767 of the range -1000 .. 3096 (4 per bin).
  CPixelDistribution d;
  d.low = -1000;
  d.high = 3096;
  for (int i = 256; i < 768; ++i) d.Counts()[i] = 100;
  SPaletteTrim none;
  for (double& v : none.values) v = 0;
  SPalette palette;
  const SPalette built = d.BuildPalette(palette, none);
  // Bin 256 starts at 24 and bin 767 at 2068; the tolerance is one bin.
  EXPECT_NEAR(built.GetLow(), -1000 + 4 * 256, 4.0);
  EXPECT_NEAR(built.GetHigh(), -1000 + 4 * 767, 4.0);
  // The result is also written to the palette passed in.
  EXPECT_EQ(palette.GetLow(), built.GetLow());
  EXPECT_EQ(built.trim.values[2], 0);
  SPaletteTrim trim;
  // Trimming cuts off the tails, so the window may shrink but not grow.
  const SPalette trimmed = d.BuildPalette(palette, trim);
  EXPECT_GE(trimmed.GetLow(), built.GetLow());
  EXPECT_LE(trimmed.GetHigh(), built.GetHigh());
  EXPECT_EQ(trimmed.trim.values[0], 0.05);
}

}  // namespace
