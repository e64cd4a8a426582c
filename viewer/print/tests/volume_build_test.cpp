// Volume building's worker control and stack checks.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <vector>

#include "viewer/print/volume_build.h"

namespace {

struct Slice : IStackSlice {
  S3dPoint position, row{256, 0, 0}, column{0, 256, 0}, normal{0, 0, -1};
  int orientation = 2;
  bool hasPair = true;
  double second = 1;
  S3dPoint Position() const override { return position; }
  S3dPoint RowEdge() const override { return row; }
  S3dPoint ColumnEdge() const override { return column; }
  S3dPoint Normal() const override { return normal; }
  int Orientation() const override { return orientation; }
  // Writes the outputs even when it returns false, so a test can show that the caller discards
  // them.
  bool ScalePair(double& a, double& b) const override {
    a = 0;
    b = second;
    return hasPair;
  }
};

// n axial slices going down by `step` millimetres.
std::vector<Slice> Stack(int n, double step = -5) {
  std::vector<Slice> s(static_cast<std::size_t>(n));
  // Stack(5) gives z = 0, -5, -10, -15, -20, all with the same x and y.
  for (int i = 0; i < n; ++i) s[static_cast<std::size_t>(i)].position = S3dPoint(-128, -128, step * i);
  return s;
}

// The result points into the given vector, which must therefore outlive it and must not be
// resized. The tests also keep the result in a named variable, because SStackInfo stores only its
// address.
std::vector<const IStackSlice*> Pointers(const std::vector<Slice>& s) {
  std::vector<const IStackSlice*> out;
  for (const Slice& x : s) out.push_back(&x);
  return out;
}

// Drops y, so x becomes left and right, and z becomes top and bottom.
struct Plane : IStackPlane {
  S2dPoint Project(const S3dPoint& p) const override { return S2dPoint(p.x, p.z); }
};

}  // namespace

TEST(VolumeBuild, WorkerCountFromTheAffinityMask) {
  struct Case {
    std::uint64_t mask;
    int workers;
  };
  // 0b100 has a single bit and 0xF00 has none among the lowest eight, so both give 0. 0x1FF has
  // nine bits, of which eight count.
  for (const Case& c : {Case{0, 0}, Case{1, 0}, Case{0b11, 2}, Case{0b100, 0}, Case{0xF00, 0},
                        Case{0xFF, 8}, Case{0x1FF, 8}, Case{0b1010, 2}})
    EXPECT_EQ(GetWorkerProcessorCount(c.mask), c.workers) << std::hex << c.mask;
}

TEST(VolumeBuild, BackStepsAndRegularAxialStacks) {
  std::vector<Slice> s = Stack(5);
  // The z values become 0, -5, -10, -10, -20. The step from slice 2 to slice 3 is zero, so index 2
  // is the one reported.
  s[3].position = s[2].position;  // a repeated position
  SStackInfo info;
  const std::vector<const IStackSlice*> p = Pointers(s);
  info.m_pSlices = &p;
  info.CheckBackSteps();
  EXPECT_TRUE(info.m_bHasBackSteps);
  EXPECT_EQ(info.m_backSteps, std::vector<int>{2});

  struct Case {
    const char* what;
    void (*change)(std::vector<Slice>&);
    bool regular;
  };
  // Slice 2 is expected at z = -10, so a shift of 0.2 fails and one of 0.05 passes. The tilted row
  // has y = 0.01 / 256, about 0.00004 after normalising, still far above the tolerance of 2^-23.
  const Case cases[] = {
      {"even", [](std::vector<Slice>&) {}, true},
      {"uneven beyond 0.1", [](std::vector<Slice>& v) { v[2].position.z += 0.2; }, false},
      {"uneven within 0.1", [](std::vector<Slice>& v) { v[2].position.z += 0.05; }, true},
      {"tilted row", [](std::vector<Slice>& v) { v[1].row = S3dPoint(256, 0.01, 0); }, false},
      {"not axial", [](std::vector<Slice>& v) { v[4].orientation = 1; }, false},
      {"normal up", [](std::vector<Slice>& v) { v[0].normal = S3dPoint(0, 0, 1); }, false},
      {"stack off the normal", [](std::vector<Slice>& v) {
         // The spacing stays even, so only the direction test can fail: the line runs 8 across and
         // 20 down, and its cosine with the normal is about 0.93.
         for (std::size_t i = 0; i < v.size(); ++i) v[i].position.x += 2.0 * static_cast<double>(i);
       }, false},
  };
  for (const Case& c : cases) {
    std::vector<Slice> stack = Stack(5);
    c.change(stack);
    const std::vector<const IStackSlice*> ptrs = Pointers(stack);
    SStackInfo check;
    check.m_pSlices = &ptrs;
    EXPECT_EQ(check.CheckRegularAxial(), c.regular) << c.what;
    // For the tilted row the check returns before it writes the flag, so the false seen here is
    // the initial value.
    EXPECT_EQ(check.m_bRegularAxial, c.regular) << c.what;
  }
  // A failing row test leaves the flag as it was; one slice and none are regular.
  std::vector<Slice> tilted = Stack(3);
  tilted[0].row = S3dPoint(0, 1, 0);
  const std::vector<const IStackSlice*> tp = Pointers(tilted);
  SStackInfo kept;
  // Starts as true, since a false flag could not show whether it was left alone.
  kept.m_bRegularAxial = true;
  kept.m_pSlices = &tp;
  EXPECT_FALSE(kept.CheckRegularAxial());
  EXPECT_TRUE(kept.m_bRegularAxial);
  std::vector<Slice> one = Stack(1);
  const std::vector<const IStackSlice*> op = Pointers(one);
  SStackInfo single;
  single.m_pSlices = &op;
  EXPECT_TRUE(single.CheckRegularAxial());
  // No slice list is set here at all: a null pointer counts as an empty stack.
  SStackInfo empty;
  EXPECT_TRUE(empty.CheckRegularAxial());
}

TEST(VolumeBuild, ScaleFactorsBoundsAndWorkRecords) {
  struct Case {
    std::vector<double> seconds;
    std::vector<double> factors;
    double max;
  };
  // The spread is the difference over the sum. 1.0 and 1.005 give about 0.0025, below 0.01, so no
  // factors are made; 1.0 and 2.0 give 0.33, and each value is divided by 2.
  const Case cases[] = {
      {{1.0, 1.005}, {}, 1.0},
      {{1.0, 2.0}, {0.5, 1.0}, 2.0},
      {{3.0, 3.0, 3.0}, {}, 1.0},
      {{4.0, 1.0, 2.0}, {1.0, 0.25, 0.5}, 4.0},
  };
  for (const Case& c : cases) {
    std::vector<Slice> s = Stack(static_cast<int>(c.seconds.size()));
    for (std::size_t i = 0; i < s.size(); ++i) s[i].second = c.seconds[i];
    const std::vector<const IStackSlice*> p = Pointers(s);
    SStackInfo info;
    info.m_pSlices = &p;
    info.ComputeScaleFactors();
    EXPECT_EQ(info.m_scaleFactors, c.factors);
    EXPECT_DOUBLE_EQ(info.m_dMaxScale, c.max);
  }
  // An image without a pair counts as (0, 1).
  std::vector<Slice> s = Stack(2);
  s[0].hasPair = false;
  // If this 7 were used, the factors would be 1 and about 0.29. The expected 0.5 and 1 come from 1
  // and 2.
  s[0].second = 7;
  s[1].second = 2;
  const std::vector<const IStackSlice*> p = Pointers(s);
  SStackInfo info;
  info.m_pSlices = &p;
  info.ComputeScaleFactors();
  EXPECT_EQ(info.m_scaleFactors, (std::vector<double>{0.5, 1.0}));

  // Bounds over the corners in the x/z plane, reset or grown.
  SStackBounds b{1000, 1000, 1000, 1000};
  // Without the reset, right and bottom would stay at 1000. The two slices span x from -128 to 128
  // and z from -5 to 0.
  ProjectStackBounds(p, b, Plane(), true);
  EXPECT_DOUBLE_EQ(b.left, -128);
  EXPECT_DOUBLE_EQ(b.right, 128);
  EXPECT_DOUBLE_EQ(b.top, -5);
  EXPECT_DOUBLE_EQ(b.bottom, 0);
  SStackBounds grown{0, 50, 0, 60};
  // The old bounds take part here: top falls from 50 to -5, while bottom keeps 60 because no
  // corner lies beyond it.
  ProjectStackBounds(p, grown, Plane(), false);
  EXPECT_DOUBLE_EQ(grown.top, -5);
  EXPECT_DOUBLE_EQ(grown.bottom, 60);
  SStackBounds untouched{1, 2, 3, 4};
  // An empty stack has no first position to reset to, so the bounds stay as they were even with
  // reset.
  ProjectStackBounds({}, untouched, Plane(), true);
  EXPECT_DOUBLE_EQ(untouched.right, 3);

  SVolumeWorkRecord r;
  r.count = 3;
  // Only the first three of the five vectors need entries for the ranges.
  r.vectors[0] = {5, 1, 9};
  r.vectors[1] = {2, 2, 2};
  r.vectors[2] = {-1, 4, 0};
  r.ComputeIndexRanges();
  EXPECT_EQ(r.minimum[0], 1);
  EXPECT_EQ(r.maximum[0], 9);
  EXPECT_EQ(r.minimum[2], -1);
  EXPECT_EQ(r.maximum[2], 4);
  r.vectors[1].pop_back();  // a vector short of the count: nothing computed
  r.minimum[0] = 77;
  r.ComputeIndexRanges();
  EXPECT_EQ(r.minimum[0], 77);
  r.ResetIndexRanges();
  EXPECT_EQ(r.count, 0);
  EXPECT_TRUE(r.vectors[0].empty());
  EXPECT_EQ(r.maximum[2], 0);
}

TEST(VolumeBuild, AWorkerStartsOnceAtIdlePriorityAndServesTheLatestCube) {
  // Static, so that the lambda can use them without a capture; a capturing lambda would not
  // convert to a plain thread procedure.
  static std::atomic<int> runs{0};
  static std::atomic<C3dCube*> seen{nullptr};
  SThreadCtrl ctrl;
  const auto proc = [](void* argument) -> DWORD {
    auto* c = static_cast<SThreadCtrl*>(argument);
    ++runs;
    // The worker reads the cube only after the start event, which leaves time for the second Start
    // to replace it.
    c->m_startEvent.Wait(10000);
    seen = c->m_pCube;
    c->m_doneEvent.Set();
    return 0;
  };
  // Made-up addresses that are compared but never dereferenced.
  auto* first = reinterpret_cast<C3dCube*>(0x10);
  auto* second = reinterpret_cast<C3dCube*>(0x20);
  ASSERT_TRUE(ctrl.Start(proc, first));
  const DWORD id = ctrl.m_nThreadId;
  EXPECT_NE(id, 0u);
  EXPECT_EQ(ctrl.m_thread.GetPriority(), plat::kPriorityIdle);
  // The second call keeps the running thread and its id and only swaps the cube.
  ASSERT_TRUE(ctrl.Start(proc, second));
  EXPECT_EQ(ctrl.m_nThreadId, id);
  ctrl.m_startEvent.Set();
  ASSERT_EQ(ctrl.m_doneEvent.Wait(10000), WAIT_OBJECT_0);
  EXPECT_EQ(seen.load(), second);
  // The thread works on the local control record, so it has to end before the record goes out of
  // scope.
  EXPECT_EQ(ctrl.m_thread.Join(10000), WAIT_OBJECT_0);
  EXPECT_EQ(runs.load(), 1);
}
