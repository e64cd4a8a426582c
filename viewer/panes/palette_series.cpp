#include "viewer/panes/palette_series.h"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>

#include "viewer/model/sequence.h"
#include "viewer/model/slice.h"
#include "viewer/series/envelope_views.h"

namespace {

std::atomic<PaletteSeriesResolver> g_resolver{nullptr};

// A study envelope's series: its images' slices take the steps and palettes.
class CEnvelopePaletteSeries final : public IPaletteSeries {
 public:
  explicit CEnvelopePaletteSeries(CEnvelopeViewSeries* series) : m_series(series) {}

  int GetPaletteModality() override {
    CSequence* model = m_series->GetModelSeries();
    return model ? model->GetModalityCode() : 0;
  }
  // The model keeps no link groups: every series of a modality is in one group.
  int GetLinkGroup(int) override { return 0; }
  void QueueStep(int mode, bool alt, int amount, IViewImage* image) override {
    // Event modes: 1 level, 0 width, 2 low, 3 high; the slice's kinds: 0 width, 1 level,
    // 2 low edge, 3 high edge.
    static const int kKinds[4] = {0, 1, 2, 3};
    if (mode < 0 || mode > 3 || amount == 0) return;
    CSlice::SWindowLevelCommand command;
    command.kind = kKinds[mode];
    command.unitStep = alt ? 1 : 0;
    command.amount = amount;
    (void)image;  // the series keeps one palette: every image follows it
    ForEachSlice([&](CSlice* slice) { slice->AddWindowLevelCommand(command); });
  }
  void SetSeriesPalette(const SPalette& palette) override {
    ForEachSlice([&](CSlice* slice) { slice->SetPalette(palette); });
  }
  SPalette GetImagePalette(IViewImage* image) override {
    SPalette out;
    if (CSlice* slice = SliceOf(image)) slice->GetPalette(out);
    return out;
  }
  void SetInverted(bool on) override {
    ForEachSlice([&](CSlice* slice) { slice->SetInverted(on); });
  }
  bool IsInverted(IViewImage* image) override {
    CSlice* slice = SliceOf(image);
    return slice && slice->IsInverted();
  }
  int GetWindowCount(IViewImage* image) override {
    CSlice* slice = SliceOf(image);
    return slice ? slice->GetWindowPresetCount() : 0;
  }
  int GetVoiLutCount(IViewImage* image) override {
    CSlice* slice = SliceOf(image);
    return slice ? slice->GetLutCount(CSlice::VOI_LUTS) : 0;
  }
  int GetDefaultWindowIndex(IViewImage* image) override {
    return GetWindowCount(image) > 0 ? 0 : -1;
  }
  int GetDefaultVoiLutIndex(IViewImage* image) override {
    return GetVoiLutCount(image) > 0 ? 0 : -1;
  }

 private:
  CSlice* SliceOf(IViewImage* image) {
    CEnvelopeViewImage* found = nullptr;
    const int count = m_series->GetImageCount();
    for (int i = 0; i < count && !found; ++i) {
      CEnvelopeViewImage* candidate = m_series->ImageAt(i);
      if (candidate && (!image || static_cast<IViewImage*>(candidate) == image)) found = candidate;
    }
    return found ? found->GetModelSlice() : nullptr;
  }
  template <typename Fn>
  void ForEachSlice(Fn fn) {
    const int count = m_series->GetImageCount();
    for (int i = 0; i < count; ++i)
      if (CEnvelopeViewImage* image = m_series->ImageAt(i))
        if (CSlice* slice = image->GetModelSlice()) fn(slice);
  }

  CEnvelopeViewSeries* m_series;
};

// The adapters hold nothing but their series' address, so one kept per address stays right
// even when a later series takes a former one's address.
CEnvelopePaletteSeries* EnvelopeAdapter(CEnvelopeViewSeries* series) {
  static std::mutex lock;
  static std::map<CEnvelopeViewSeries*, std::unique_ptr<CEnvelopePaletteSeries>> adapters;
  std::lock_guard<std::mutex> hold(lock);
  auto& slot = adapters[series];
  if (!slot) slot = std::make_unique<CEnvelopePaletteSeries>(series);
  return slot.get();
}

}  // namespace

void SetPaletteSeriesResolver(PaletteSeriesResolver resolver) {
  g_resolver = resolver;
}

IPaletteSeries* FindPaletteSeries(IViewSeries* series) {
  if (!series) return nullptr;
  if (auto* own = dynamic_cast<IPaletteSeries*>(series)) return own;
  if (PaletteSeriesResolver resolver = g_resolver.load())
    if (IPaletteSeries* found = resolver(series)) return found;
  if (auto* envelope = dynamic_cast<CEnvelopeViewSeries*>(series)) return EnvelopeAdapter(envelope);
  return nullptr;
}
