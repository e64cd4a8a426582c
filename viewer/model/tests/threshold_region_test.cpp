// The threshold region measurement on spheres and tubes of known voxel counts, sampled at
// factors 1 and 2, and through a series.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "viewer/model/image_envelope.h"
#include "viewer/model/image_model.h"
#include "viewer/model/series_local.h"
#include "viewer/model/threshold_region.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

// A frame of values; the finer grid takes each pixel's value.
class CVolumeFrame : public IRegionFrame {
 public:
  CVolumeFrame(int w, int h, double spacing) : values(std::size_t(w) * h, 0), m_w(w), m_h(h), m_spacing(spacing) {}
  int GetWidth() const override { return m_w; }
  int GetHeight() const override { return m_h; }
  double GetPixelSpacing() const override { return m_spacing; }
  bool GetValueImage(int width, int height, std::vector<std::int32_t>& out) override {
    ++prepared;
    if (!offersValues) return false;
    out.resize(std::size_t(width) * height);
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x)
        out[std::size_t(y) * width + x] = values[std::size_t(y * m_h / height) * m_w + x * m_w / width];
    return true;
  }
  std::vector<std::int32_t> values;
  bool offersValues = true;
  int prepared = 0;

 private:
  int m_w, m_h;
  double m_spacing;
};

struct SVolume {
  std::vector<std::unique_ptr<CVolumeFrame>> frames;
  std::int64_t inside = 0;  // voxels of the shape
  std::vector<IRegionFrame*> Pointers() const {
    std::vector<IRegionFrame*> out;
    for (const auto& f : frames) out.push_back(f.get());
    return out;
  }
};

// A ball of radius r around (cx, cy, cz) in frames of w x h, value 1000 inside (100 outside);
// voxels of the shape peak at the centre with 1500.
SVolume Ball(int w, int h, int depth, double cx, double cy, double cz, double r) {
  SVolume v;
  for (int z = 0; z < depth; ++z) {
    auto f = std::make_unique<CVolumeFrame>(w, h, 1.0);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const double d2 = (x - cx) * (x - cx) + (y - cy) * (y - cy) + (z - cz) * (z - cz);
        const bool in = d2 <= r * r;
        f->values[std::size_t(y) * w + x] = in ? (d2 == 0 ? 1500 : 1000) : 100;
        v.inside += in;
      }
    v.frames.push_back(std::move(f));
  }
  return v;
}

// A tube of radius r along the frames from first to last (inclusive).
SVolume Tube(int w, int h, int depth, double cx, double cy, double r, int first, int last) {
  SVolume v;
  for (int z = 0; z < depth; ++z) {
    auto f = std::make_unique<CVolumeFrame>(w, h, 0.5);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const bool in = z >= first && z <= last && (x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r;
        f->values[std::size_t(y) * w + x] = in ? 800 : 0;
        v.inside += in;
      }
    v.frames.push_back(std::move(f));
  }
  return v;
}

TEST(ThresholdRegion, SpheresAndTubesAtBothSamplingFactors) {
  struct Case {
    const char* name;
    bool ball;
    int factor;
  };
  const Case cases[] = {{"ball f1", true, 1}, {"ball f2", true, 2}, {"tube f1", false, 1}, {"tube f2", false, 2}};
  for (const Case& c : cases) {
    const double r = c.ball ? 10 : 6;
    SVolume v = c.ball ? Ball(40, 40, 30, 20, 20, 15, r) : Tube(32, 32, 24, 16, 16, r, 2, 21);
    CRegionGrowMeasurement m;
    m.samplingFactor = c.factor;
    m.frameSpacing = c.ball ? 1.0 : 2.0;
    const int seedFrame = c.ball ? 15 : 10;
    ASSERT_TRUE(m.Compute(v.Pointers(), seedFrame, c.ball ? 20 : 16, c.ball ? 20 : 16, 500)) << c.name;
    EXPECT_EQ(m.acceptedCount, v.inside * c.factor * c.factor) << c.name;
    const double s = c.ball ? 1.0 : 0.5;
    EXPECT_NEAR(m.volume, double(v.inside) * s * s * m.frameSpacing, 1e-6) << c.name;
    const double analytic = c.ball ? 4.0 / 3.0 * kPi * r * r * r : kPi * r * r * 20 * s * s * m.frameSpacing;
    EXPECT_NEAR(m.volume / analytic, 1.0, 0.06) << c.name;  // sampling error of the grid
    ASSERT_FALSE(m.outlines.empty()) << c.name;
    for (const auto& o : m.outlines) EXPECT_GE(o.points.size(), 11u) << c.name;
    EXPECT_EQ(m.threshold, 500);
    if (c.ball) {
      EXPECT_EQ(m.peakExcess, 1000) << c.name;
      EXPECT_EQ(m.peakX, 20) << c.name;
      EXPECT_EQ(m.peakY, 20) << c.name;
      EXPECT_NEAR(m.diameter, 2 * r, 2.0) << c.name;
    } else {
      // From the first to the last frame of the tube, in whole millimetres.
      EXPECT_GE(m.diameter, 19 * m.frameSpacing) << c.name;
      EXPECT_EQ(m.outlines.size(), 20u) << c.name;
    }
    // Frames beyond the shape were reached only as neighbours; the rest stay untouched.
    if (!c.ball) {
      EXPECT_EQ(v.frames[0]->prepared, 0) << c.name;
    }
  }
}

TEST(ThresholdRegion, SeedRulesAndEarlierResults) {
  SVolume v = Ball(24, 24, 12, 12, 12, 6, 4);
  CRegionGrowMeasurement m;
  EXPECT_FALSE(m.Compute(v.Pointers(), 12, 5, 5, 500));   // no such frame
  EXPECT_FALSE(m.Compute(v.Pointers(), -1, 5, 5, 500));
  EXPECT_FALSE(m.Compute(v.Pointers(), 6, 24, 5, 500));   // outside the frame
  EXPECT_FALSE(m.Compute(v.Pointers(), 6, 5, -1, 500));
  ASSERT_TRUE(m.Compute(v.Pointers(), 6, 12, 12, 500));
  const double volume = m.volume;
  const auto outlines = m.outlines.size();
  EXPECT_GT(volume, 0);
  // A seed below the threshold grows nothing and keeps the earlier results.
  ASSERT_TRUE(m.Compute(v.Pointers(), 6, 0, 0, 500));
  EXPECT_EQ(m.acceptedCount, 0);
  EXPECT_EQ(m.volume, volume);
  EXPECT_EQ(m.outlines.size(), outlines);
  // Threshold 0 takes the seed's own value: the background grows over the whole volume.
  ASSERT_TRUE(m.Compute(v.Pointers(), 6, 0, 0, 0));
  EXPECT_EQ(m.threshold, 100);
  EXPECT_EQ(m.acceptedCount, 24 * 24 * 12);
  // A seed frame without a value image grows nothing.
  v.frames[6]->offersValues = false;
  CRegionGrowMeasurement none;
  ASSERT_TRUE(none.Compute(v.Pointers(), 6, 12, 12, 500));
  EXPECT_EQ(none.acceptedCount, 0);
  EXPECT_TRUE(none.outlines.empty());
}

TEST(ThresholdRegion, OneFrameRegionsAndTheBorder) {
  // A bar along the right edge of one frame: it does not wrap into the next row.
  auto f = std::make_unique<CVolumeFrame>(10, 20, 1.0);
  for (int y = 0; y < 20; ++y) f->values[std::size_t(y) * 10 + 9] = 900;
  f->values[std::size_t(5) * 10 + 0] = 900;  // the next row's first pixel
  std::vector<IRegionFrame*> frames{f.get()};
  CRegionGrowMeasurement m;
  ASSERT_TRUE(m.Compute(frames, 0, 9, 0, 500));
  EXPECT_EQ(m.acceptedCount, 20);
  ASSERT_EQ(m.outlines.size(), 1u);
  EXPECT_EQ(m.outlines[0].points.size(), 40u);  // first and last sample of each row
  EXPECT_EQ(m.diameter, 0);                     // one outline
}

class CView : public ISeriesView {
 public:
  int GetCurrentFrameIndex() const override { return frame; }
  S3dPoint ViewToPatient(double x, double y) const override { return {x, y, 0}; }
  int frame = 0;
};

TEST(ThresholdRegion, ThroughTheSeries) {
  CSequence series;
  for (int z = 0; z < 8; ++z) {
    std::vector<std::int32_t> values(16 * 16, 0);
    for (int y = 4; y < 12; ++y)
      for (int x = 4; x < 12; ++x) values[std::size_t(y) * 16 + x] = z >= 2 && z < 6 ? 700 : 0;
    series.AddImage(std::make_unique<CLocalImageEnvelope>(std::make_unique<CImageModel>(), 16, 16,
                                                          std::move(values), 0.5),
                    false);
  }
  CRegionGrowMeasurement m;
  CView view;
  view.frame = 3;
  SThresholdRegionRequest request{&m, &view, 8, 8, 600};
  ASSERT_TRUE(series.MeasureThresholdRegion(request));
  EXPECT_EQ(m.acceptedCount, 64 * 4);
  EXPECT_NEAR(m.volume, 256 * 0.25 * 0.5, 1e-9);  // no positions: the pixel spacing is the pitch
  EXPECT_FALSE(series.MeasureThresholdRegion({nullptr, &view, 8, 8, 600}));
  EXPECT_FALSE(series.MeasureThresholdRegion({&m, nullptr, 8, 8, 600}));
  CSequence empty;
  EXPECT_FALSE(empty.MeasureThresholdRegion(request));
}

}  // namespace
