// Slices computed from a volume: computed on the first draw or load, drawing never waiting
// for a computation, the targets' deferred flips and turns, the projection targets.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/sync/waitable.h"
#include "viewer/model/config_file_loader.h"
#include "viewer/model/volume_slice.h"

namespace {

// A volume of 6 x 4 slices of 16-bit samples; each sample tells its index, its position and
// the volume's generation. A computation can be held at a gate.
class CTestVolume : public I3dSliceVolume {
 public:
  // Plane 3, the one the projection targets use, has its own size of 5 x 3, so a mix-up of planes
  // shows in the sizes. The other planes follow columns_, which a test may change midway.
  void GetSliceSize(int plane, int& columns, int& rows) override {
    columns = plane == 3 ? 5 : columns_;
    rows = plane == 3 ? 3 : 4;
  }
  std::uint32_t GetSliceBytes(int plane) override {
    int c = 0, r = 0;
    GetSliceSize(plane, c, r);
    return static_cast<std::uint32_t>(c * r * 2);
  }
  void GetSliceSpacing(int, double& x, double& y) override {
    x = 0.5;
    y = 0.75;
  }
  // Slices lie 2 apart along z whatever the plane, so index 2 sits at z = 4.
  CSlicePosition GetSlicePosition(int, int index) override {
    CSlicePosition p;
    p.Set({0, 0, index * 2.0}, {3, 0, 0}, {0, 3, 0}, 2.0);
    return p;
  }
  // Sample n is generation * 1000 + index * 100 + n, stored low byte first: generation 3, index 1
  // starts at 3100. Holding comes before the first write, so the memory is untouched while the
  // gate is shut.
  bool ComputeSlice(int, int index, std::uint8_t* memory, std::uint32_t bytes) override {
    Hold();
    for (std::uint32_t i = 0; i + 1 < bytes; i += 2) {
      const int v = generation * 1000 + index * 100 + static_cast<int>(i / 2);
      memory[i] = static_cast<std::uint8_t>(v & 0xFF);
      memory[i + 1] = static_cast<std::uint8_t>((v >> 8) & 0xFF);
    }
    ++computations;
    return true;
  }
  // Targets get the same samples as ordinary slices, so a difference between the two can only come
  // from how they turn and flip them.
  bool ComputeTarget(C3dSliceTarget&, int plane, int index, std::uint8_t* memory,
                     std::uint32_t bytes) override {
    return ComputeSlice(plane, index, memory, bytes);
  }
  // Signals entered first, so a test can tell that the computation is under way, then blocks until
  // the test opens the gate.
  void Hold() {
    if (gated) {
      entered.Set();
      gate.Wait(INFINITE);
    }
  }

  int columns_ = 6;
  // Atomic because one test computes on a second thread while its own thread changes the
  // generation and the gate flag.
  std::atomic<int> generation{0};
  std::atomic<int> computations{0};
  std::atomic<bool> gated{false};
  plat::Event gate{true, false};
  plat::Event entered{true, false};
};

// Rebuilds signed 16-bit samples from the low and high bytes: 0x1C and 0x0C give 3100.
std::vector<int> Samples(CSlice& slice) {
  const std::vector<std::uint8_t> b = CopySlicePixels(slice);
  std::vector<int> out;
  for (std::size_t i = 0; i + 1 < b.size(); i += 2)
    out.push_back(static_cast<std::int16_t>(b[i] | (b[i + 1] << 8)));
  return out;
}

SImageIdentity Index(int index) {
  SImageIdentity id;
  id.imageIndex = index;
  return id;
}

// A manual palette with a fixed window. The tests choose it to cover the samples they draw: 0 to
// 400 for 200..223, and 0 to 4000 for both 100 and 3100.
SPalette Manual(double low, double high) {
  SPalette p(low, high);
  p.SetManual();
  p.SetWindow(low, high);
  return p;
}

// Checks the lazy order: InitFromVolume fills in the size, spacing and position alone, the first
// GetDisplayBitmap computes the pixels, and a later ComputePixels picks up a new slice size.
TEST(ModelVolumeSlice, ComputedOnFirstDrawWithTheVolumesGeometry) {
  CTestVolume volume;
  C3dSlice slice(SServerZavazuInfo{}, &volume, 1);
  ASSERT_TRUE(slice.InitFromVolume(Index(2), 4));
  EXPECT_FALSE(slice.IsComputed());
  // The counter rises at the end of ComputeSlice, so 0 shows that the geometry was obtained
  // without computing a slice.
  EXPECT_EQ(volume.computations, 0);
  EXPECT_EQ(slice.GetWidth(), 6);
  EXPECT_EQ(slice.GetHeight(), 4);
  EXPECT_EQ(slice.GetSpacingX(), 0.5);
  EXPECT_EQ(slice.GetSpacingY(), 0.75);
  EXPECT_EQ(slice.GetGeometrySource(), 3);
  EXPECT_EQ(slice.GetPosition().Origin().z, 4.0);
  EXPECT_TRUE(slice.GetInfo().GetText().rfind(L"DERIVED", 0) == 0);
  EXPECT_EQ(slice.GetImageOption(), 1);
  slice.SetPalette(Manual(0, 400));
  SliceBitmap* bitmap = slice.GetDisplayBitmap();
  ASSERT_NE(bitmap, nullptr);
  EXPECT_TRUE(slice.IsComputed());
  EXPECT_TRUE(bitmap->IsRendered());
  const std::vector<int> samples = Samples(slice);
  ASSERT_EQ(samples.size(), 24u);
  // Index 2 in generation 0 starts at 200, and the last of the 6 x 4 samples is 200 + 23.
  EXPECT_EQ(samples[0], 200);
  EXPECT_EQ(samples[23], 223);
  // A second draw computes nothing; a changed slice size resizes on the next computation.
  slice.GetDisplayBitmap();
  EXPECT_EQ(volume.computations, 1);
  // Changing the volume leaves the slice's old buffer in place until the next computation, which
  // then needs 8 x 4 x 2 = 64 bytes.
  volume.columns_ = 8;
  EXPECT_TRUE(slice.VolumeSizeChanged());
  ASSERT_TRUE(slice.ComputePixels());
  EXPECT_EQ(slice.GetPixelBytes(), 64u);
  EXPECT_EQ(slice.GetWidth(), 8);
  EXPECT_EQ(Samples(slice).size(), 32u);
}

// Holds a recomputation inside the volume on a second thread and draws meanwhile; the draws must
// return at once with the old bitmap, and the new pixels appear only after the computation ends.
TEST(ModelVolumeSlice, DrawingNeverWaitsForAComputation) {
  CTestVolume volume;
  C3dSlice slice(SServerZavazuInfo{}, &volume, 1);
  ASSERT_TRUE(slice.InitFromVolume(Index(1), 4));
  slice.SetPalette(Manual(0, 4000));
  ASSERT_NE(slice.GetDisplayBitmap(), nullptr);
  const std::vector<std::uint8_t> before = slice.GetDisplayBitmap()->CopyBits();
  ASSERT_FALSE(before.empty());

  // A new generation makes the recomputed samples start at 3100 instead of 100, so the old and new
  // bitmaps can be told apart.
  volume.generation = 3;
  volume.gated = true;
  std::thread computing([&] { slice.ComputePixels(); });
  // Without this wait the draws below could run before the computation has begun, and the test
  // would prove nothing.
  ASSERT_EQ(volume.entered.Wait(20000), WAIT_OBJECT_0);
  const auto start = std::chrono::steady_clock::now();
  SliceBitmap* shown = nullptr;
  // The gate opens only further down, so a draw that waited for the computation would hang here
  // rather than merely be slow.
  for (int i = 0; i < 20; ++i) shown = slice.GetDisplayBitmap();
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_LT(took, std::chrono::milliseconds(500));
  ASSERT_NE(shown, nullptr);
  EXPECT_EQ(shown->CopyBits(), before) << "the previous bitmap is shown";
  // The flag goes down before the gate opens, so the held computation is released and a later one
  // passes straight through.
  volume.gated = false;
  volume.gate.Set();
  computing.join();
  EXPECT_NE(slice.GetDisplayBitmap()->CopyBits(), before);
  EXPECT_EQ(Samples(slice)[0], 3100);
}

// Queues turns and a flip on a target that has no pixels yet, loads it, and compares the result
// with a slice that was loaded first and then given the same operations.
TEST(ModelVolumeSlice, TargetsReplayDeferredOperationsAfterComputing) {
  CTestVolume volume;
  C3dSliceTarget target(SServerZavazuInfo{}, &volume, 1);
  ASSERT_TRUE(target.InitFromVolume(Index(0), 4));
  target.TurnQuarter();
  EXPECT_TRUE(target.IsRotationPending());
  EXPECT_EQ(target.GetWidth(), 4);  // exchanged while the turn waits
  EXPECT_EQ(target.GetHeight(), 6);
  // Two quarter turns make a half turn, so width and height are back to 6 x 4 and no exchange is
  // pending.
  target.TurnQuarter();
  EXPECT_FALSE(target.IsRotationPending());
  EXPECT_EQ(target.GetWidth(), 6);
  EXPECT_EQ(target.GetHeight(), 4);
  target.FlipHorizontally();
  // The two turns and the flip are queued as three entries; the turns are not merged into one.
  EXPECT_EQ(target.GetDeferredCount(), 3u);
  // The pixel orientation still reads 0 because the queued operations have not been applied to
  // pixels.
  EXPECT_EQ(target.GetPixelOrientation().rotation, 0);
  ASSERT_TRUE(target.StartLoadImage(4));
  EXPECT_TRUE(target.IsComputed());
  EXPECT_EQ(target.GetDeferredCount(), 0u);
  // As a computed slice that did the same operations in the same order.
  C3dSlice reference(SServerZavazuInfo{}, &volume, 1);
  ASSERT_TRUE(reference.InitFromVolume(Index(0), 4));
  ASSERT_TRUE(reference.StartLoadImage(4));
  reference.TurnQuarter();
  reference.TurnQuarter();
  reference.FlipHorizontally();
  const auto same = [](const SSliceOrientation& a, const SSliceOrientation& b) {
    return a.rotation == b.rotation && a.flipHorizontal == b.flipHorizontal &&
           a.flipVertical == b.flipVertical;
  };
  EXPECT_TRUE(same(target.GetPixelOrientation(), reference.GetPixelOrientation()));
  // The bytes are compared as well as the orientation, since a matching orientation record alone
  // would not show that the samples were moved the same way.
  EXPECT_EQ(CopySlicePixels(target), CopySlicePixels(reference));
  // Once computed, operations apply at once.
  target.TurnQuarter();
  reference.TurnQuarter();
  EXPECT_EQ(target.GetDeferredCount(), 0u);
  EXPECT_TRUE(same(target.GetPixelOrientation(), reference.GetPixelOrientation()));

  // A copy from a computed target takes its size and geometry and loads.
  C3dSliceTarget copy(SServerZavazuInfo{}, &volume, 1);
  ASSERT_TRUE(copy.InitFromVolume(Index(0), 4));
  // The copy is never loaded by the test itself, so being computed afterwards is the work of this
  // call.
  copy.CopyDisplayStateFrom(target);
  EXPECT_TRUE(copy.IsComputed());
  EXPECT_EQ(copy.GetSpacingX(), 0.5);

  // A detached volume initialises to false.
  target.DetachVolume();
  EXPECT_EQ(target.GetVolume(), nullptr);
  EXPECT_FALSE(target.InitFromVolume(Index(0), 4));
}

TEST(ModelVolumeSlice, ProjectionTargetsHaveNoImageOption) {
  CTestVolume volume;
  C3dSliceTargetMip mip(SServerZavazuInfo{}, &volume);
  C3dSliceTargetCurved curved(SServerZavazuInfo{}, &volume);
  // The casts give the list a single element type, which the range-based loop needs to deduce it
  // from two different classes.
  for (C3dSliceTarget* t : {static_cast<C3dSliceTarget*>(&mip), static_cast<C3dSliceTarget*>(&curved)}) {
    EXPECT_EQ(t->GetPlane(), 3);
    EXPECT_EQ(t->GetImageOption(), 0);
    ASSERT_TRUE(t->InitFromVolume(Index(1), 4));
    EXPECT_EQ(t->GetWidth(), 5);
    ASSERT_TRUE(t->StartLoadImage(4));
    // Plane 3 has 5 x 3 samples.
    EXPECT_EQ(Samples(*t).size(), 15u);
  }
  // The section of a computed slice is kept without reading it.
  auto section = std::make_unique<CControlSection>();
  section->AddEntry(L"Image ID", std::wstring(L"ignored"));
  mip.SetControlSection(std::move(section));
  EXPECT_NE(mip.GetControlSection(), nullptr);
  EXPECT_NE(mip.GetImageId(), L"ignored");
}

}  // namespace
