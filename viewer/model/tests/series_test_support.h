// Test frames for the series tests: envelopes over value buffers, with a live count, and a
// study envelope that records what the series ask of it.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cwctype>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "viewer/model/image_envelope.h"
#include "viewer/model/image_model.h"
#include "viewer/model/sequence.h"
#include "viewer/model/series_services.h"
#include "viewer/model/study_envelope.h"
#include "viewer/model/study_envelope_model.h"

namespace series_test {

// Counts envelopes alive and deletions, process-wide.
inline std::atomic<int> g_liveEnvelopes{0};
// Only ever grows, so a test compares it with a value read earlier; the live count falls again as
// frames die.
inline std::atomic<int> g_deletedEnvelopes{0};
// Counts palettes applied to a frame whose owner series is set but no longer registered.
inline std::atomic<int> g_windowsOnDeadSeries{0};

// A frame over a buffer of 16-bit values; a null image stands for a missing one.
class CBufferEnvelope : public CImageEnvelope {
 public:
  // The values run row by row and must number width times height, because Visit indexes them from
  // the dimensions alone. Without an image the base gets null and IsRealImage answers false, while
  // the values still count as pixel data.
  CBufferEnvelope(int width, int height, std::vector<std::uint16_t> values, bool withImage = true)
      : CImageEnvelope(withImage ? std::make_unique<CImageModel>() : nullptr),
        m_width(width),
        m_height(height),
        m_values(std::move(values)) {
    ++g_liveEnvelopes;
  }
  ~CBufferEnvelope() override {
    --g_liveEnvelopes;
    ++g_deletedEnvelopes;
    m_values.clear();
  }
  bool IsRealImage() const override { return GetImage() != nullptr; }
  // Readiness, quality level, memory size, range and distribution all hang on this answer, so an
  // empty buffer and a released one behave alike.
  bool HasPixelData() const override { return !m_released && !m_values.empty(); }
  int GetImageWidth() const override { return m_width; }
  int GetImageHeight() const override { return m_height; }
  // Two bytes for each 16-bit value: a 2 by 2 frame reports 8, and 0 once released.
  std::int64_t GetPixelMemorySize() const override {
    return HasPixelData() ? std::int64_t(m_values.size()) * 2 : 0;
  }
  // Only the flag changes. Values() still returns the buffer afterwards, and no method here clears
  // the flag again.
  void ReleasePixelMemory() override { m_released = true; }
  bool IsReady(int) const override { return HasPixelData(); }
  int GetQualityLevel() const override { return HasPixelData() ? 4 : 0; }
  bool HasRecommendedWindow() const override { return m_recommended; }
  // The first value visited overwrites lo and hi whatever they held. If the region misses the
  // frame, both keep their incoming values and the result is false, though the call is still
  // counted.
  bool GetRegionRange(const plat::ui::Rect* region, double& lo, double& hi) override {
    if (!HasPixelData()) return false;
    ++rangeCalls;
    bool any = false;
    Visit(region, [&](std::uint16_t v) {
      if (!any || v < lo) lo = v;
      if (!any || v > hi) hi = v;
      any = true;
    });
    return any;
  }
  // The caller sets minimum and maximum beforehand. Bins and count are added to and not cleared,
  // so several frames can be merged into one distribution.
  bool MergeDistribution(const plat::ui::Rect* region, SSeriesPixelDistribution& out) override {
    if (!HasPixelData()) return false;
    ++mergeCalls;
    const double range = out.maximum - out.minimum;
    // An empty or inverted range gives scale 0, which puts each value in bin 0 and avoids a
    // division by zero.
    const double scale = range > 0 ? SSeriesPixelDistribution::kBins / range : 0;
    Visit(region, [&](std::uint16_t v) {
      int bin = static_cast<int>((v - out.minimum) * scale);
      // The maximum itself computes to kBins, one past the end: with a range of 0 to 1000, the
      // value 1000 gives exactly kBins and is moved to the last bin. Values outside the range land
      // in the edge bins.
      bin = std::clamp(bin, 0, SSeriesPixelDistribution::kBins - 1);
      ++out.bins[bin];
      ++out.count;
    });
    return true;
  }
  // A frame without an owner series is not counted as a violation. The palette is stored and the
  // application counted in either case.
  void ApplyPalette(const SPalette& palette) override {
    // Never a window on a series that is gone.
    if (GetOwnerSeries() && !IsSequenceRegistered(GetOwnerSeries())) ++g_windowsOnDeadSeries;
    m_palette = palette;
    ++paletteApplications;
  }
  SPalette GetImagePalette() const override { return m_palette; }
  std::wstring GetUid() const override { return uid; }
  std::wstring GetImageKey() const override { return key; }
  std::wstring GetFrameKey() const override { return frameKey.empty() ? key : frameKey; }

  double GetSuvFactor(int) const override { return suvFactor; }
  void SetRecommended(bool on) { m_recommended = on; }
  double suvFactor = 0;
  const std::vector<std::uint16_t>& Values() const { return m_values; }

  std::wstring uid, key, frameKey;
  std::atomic<int> rangeCalls{0};
  std::atomic<int> mergeCalls{0};
  std::atomic<int> paletteApplications{0};

 private:
  // A null region means the whole frame. Right and bottom are exclusive and the region is clipped:
  // on a 4 by 4 frame, left -1, top 2, right 2, bottom 9 visits x 0 to 1 and y 2 to 3, four
  // values. A region outside the frame visits nothing.
  template <typename F>
  void Visit(const plat::ui::Rect* region, F f) const {
    int l = 0, t = 0, r = m_width, b = m_height;
    if (region) {
      l = std::max(0, region->left), t = std::max(0, region->top);
      r = std::min(m_width, region->right), b = std::min(m_height, region->bottom);
    }
    for (int y = t; y < b; ++y)
      for (int x = l; x < r; ++x) f(m_values[std::size_t(y) * m_width + x]);
  }

  int m_width, m_height;
  std::vector<std::uint16_t> m_values;
  bool m_released = false;
  bool m_recommended = false;
  SPalette m_palette{0, 255};
};

// Makes a ramp that starts over once i * step reaches 1000: Frame(2, 2, 10) holds 10, 11, 12, 13.
inline std::unique_ptr<CBufferEnvelope> Frame(int width, int height, std::uint16_t base,
                                              std::uint16_t step = 1) {
  std::vector<std::uint16_t> v(std::size_t(width) * height);
  for (std::size_t i = 0; i < v.size(); ++i) v[i] = static_cast<std::uint16_t>(base + (i * step) % 1000);
  return std::make_unique<CBufferEnvelope>(width, height, std::move(v));
}

// A study envelope that answers the series and records their calls.
class CTestStudy : public CStudyEnvelope, public CStudyEnvelopeModel {
 public:
  std::wstring GetStudyId() const override { return L"1.2.3"; }
  int GetSeriesCount() const override { return static_cast<int>(series.size()); }
  CSequence* GetSeries(int index) const override {
    return index >= 0 && index < GetSeriesCount() ? series[index] : nullptr;
  }
  const std::vector<CSeriesPlaceholder>& GetLayoutPlaceholders() const override { return m_placeholders; }
  void SetLayoutPlaceholders(const std::vector<CSeriesPlaceholder>& p) override { m_placeholders = p; }
  bool GetStudyInfoId(std::wstring& out) const override {
    out = L"1.2.3";
    return hasInfo;
  }
  // The presets are copied out even when the result is false, so a test can hand over a list and
  // declare it invalid.
  bool GetPresetPalettes(std::vector<SPalette>& out) const override {
    out = presets;
    return presetsValid;
  }
  // Only records the call. The list behind GetSeries and GetSeriesCount stays as the test filled
  // it.
  void AddSeries(CSequence* s, int) override {
    std::lock_guard<std::mutex> hold(lock);
    added.push_back(s);
  }
  void RemoveSeries(CSequence* s, bool) override {
    std::lock_guard<std::mutex> hold(lock);
    removed.push_back(s);
  }
  // Increments first, so the first copy number is 1.
  int NextCopyNumber() override {
    std::lock_guard<std::mutex> hold(lock);
    return ++copies;
  }
  // Ignores case. The sizes are compared first because std::equal reads as many characters of name
  // as p has.
  bool HasPermissionName(const std::wstring& name) const override {
    for (const auto& p : permissions)
      if (p.size() == name.size() && std::equal(p.begin(), p.end(), name.begin(), [](wchar_t a, wchar_t b) {
            return std::towlower(a) == std::towlower(b);
          }))
        return true;
    return false;
  }

  // Plain pointers that this class never deletes; the test keeps the series alive.
  std::vector<CSequence*> series;
  std::mutex lock;
  int copies = 0;
  std::vector<CSequence*> added, removed;
  std::vector<SPalette> presets;
  bool presetsValid = true;
  bool hasInfo = true;
  std::vector<std::wstring> permissions;

 private:
  std::vector<CSeriesPlaceholder> m_placeholders;
};

// A series whose frame list the test fills directly.
class CTestSeries : public CSequence {
 public:
  using CSequence::CSequence;
  // The pointer is taken before the move empties e. It owns nothing and is valid only while the
  // frame lives.
  CBufferEnvelope* Add(std::unique_ptr<CBufferEnvelope> e) {
    CBufferEnvelope* raw = e.get();
    AddImage(std::move(e), false);
    return raw;
  }
  // Replaces the order as given, with no check of the indices against the frames held.
  void SetOrder(std::vector<int> order) { m_displayOrder = std::move(order); }
  void AddReplaced(CImageEnvelope* e) { m_replacedEnvelopes.push_back(e); }
  void SetOwner(CStudyEnvelope* study) { General().SetOwningStudyEnvelope(study); }
};

}  // namespace series_test
